/*
 * Lays out parameter records as a fixed table followed by their variable lists, and display modes
 * as a bare table.
 */
#include "testkit/params_writer.hpp"

#include <stdexcept>

#include "testkit/byte_writer.hpp"

namespace testkit {

SectionBytes ParamsWriter::section() const {
  ByteWriter lists;
  std::vector<std::array<std::uint32_t, 16>> words;
  const std::size_t table = records_.size() * 64;
  for (const Record& r : records_) {
    // Word 2 is the one count for both lists, so they must match.
    if (r.values.size() != r.palette.size()) throw std::invalid_argument("params lists differ in length");
    auto w = r.words;
    w[2] = static_cast<std::uint32_t>(r.palette.size());
    // Offsets run from the payload's start and are taken before each list is appended. With two
    // records the table is 128 bytes; one palette item puts the first record's lists at 128 and
    // 136, the second's palette at 140.
    w[14] = static_cast<std::uint32_t>(table + lists.size());
    for (const auto& item : r.palette) lists.u16(item[0]).u16(item[1]).u16(item[2]).u16(item[3]);
    w[15] = static_cast<std::uint32_t>(table + lists.size());
    for (std::uint32_t v : r.values) lists.u32(v);
    words.push_back(w);
  }
  ByteWriter out;
  for (const auto& w : words)
    for (std::uint32_t v : w) out.u32(v);
  out.bytes(lists.bytes());
  return SectionBytes{0, std::move(out).bytes()};
}

SectionBytes display_modes_section(const std::vector<std::array<std::uint32_t, 5>>& modes) {
  ByteWriter w;
  for (const auto& m : modes)
    for (std::uint32_t v : m) w.u32(v);
  return SectionBytes{0, std::move(w).bytes()};
}

}  // namespace testkit
