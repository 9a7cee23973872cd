/*
 * Serialises the overlay sections in index order behind their markers, then rescans the result to
 * prove that a reader would find exactly that many.
 */
#include "testkit/ovl_writer.hpp"

#include <cstring>
#include <stdexcept>
#include <string>

#include "testkit/byte_writer.hpp"

namespace testkit {

OvlWriter& OvlWriter::section(std::size_t index, SectionBytes section) {
  if (index >= kSections) throw std::out_of_range("overlay section index " + std::to_string(index));
  sections_[index] = std::move(section);
  return *this;
}

std::vector<std::uint8_t> OvlWriter::bytes() const {
  ByteWriter w;
  w.bytes(prefix_);
  for (const auto& s : sections_) w.text("abcd").u32(s.header).bytes(s.payload);
  std::vector<std::uint8_t> out = std::move(w).bytes();
  // The scan covers the whole output, so "abcd" in the prefix counts too: one payload holding it
  // gives 16 against 15 and throws.
  if (check_markers_ && count_markers(out) != kSections)
    throw std::logic_error("overlay payload forms an extra 'abcd' marker");
  return out;
}

std::size_t count_markers(const std::vector<std::uint8_t>& bytes) {
  std::size_t n = 0;
  // Adding to p, not subtracting from the size, keeps buffers under 4 bytes from wrapping.
  for (std::size_t p = 0; p + 4 <= bytes.size();) {
    if (std::memcmp(bytes.data() + p, "abcd", 4) == 0) {
      ++n;
      p += 4;
    } else {
      ++p;
    }
  }
  return n;
}

}  // namespace testkit
