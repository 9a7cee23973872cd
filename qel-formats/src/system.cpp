/*
 * Reads a payload as 32-bit values; 10 bytes give two entries, dropping the rest.
 */
#include "qel_formats/system.hpp"

#include "qel_formats/bytes.hpp"

namespace qel_formats::system {

FixupTable parse_fixup_table(std::span<const std::uint8_t> payload) {
  FixupTable table;
  bytes::append_u32s(table.entries, payload.data(), payload.size() / 4);
  return table;
}

}  // namespace qel_formats::system
