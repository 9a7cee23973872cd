/*
 * Builds section payloads through ByteWriter and pairs each with its header value.
 */
#include "testkit/strings_writer.hpp"

#include "testkit/byte_writer.hpp"

namespace testkit {

SectionBytes strings_section(const std::vector<std::string>& texts) {
  ByteWriter w;
  for (const auto& t : texts) w.cstr(t);
  // The size is read before the move; braced initialisers run left to right.
  return SectionBytes{static_cast<std::uint32_t>(w.size()), std::move(w).bytes()};
}

SectionBytes fixup_section(const std::vector<std::uint32_t>& entries) {
  SectionBytes s = u32_section(entries);
  // Bytes, not entries: three entries give 12.
  s.header = static_cast<std::uint32_t>(s.payload.size());
  return s;
}

SectionBytes u32_section(const std::vector<std::uint32_t>& values) {
  ByteWriter w;
  for (std::uint32_t v : values) w.u32(v);
  return SectionBytes{0, std::move(w).bytes()};
}

}  // namespace testkit
