/*
 * Converts the variable banks to and from their 384-byte little-endian form, builds the child
 * orientation matrix for an axis code, and looks up vertex kind counts by name.
 */
#include "qel_formats/models/variables.hpp"

#include <algorithm>

namespace qel_formats::models {

// Each byte is widened to 32 bits before its shift, so a top byte of 0x80 or more never reaches
// the sign bit of an int.
VariableBanks VariableBanks::from_bytes(std::span<const std::uint8_t, VARIABLE_BANKS_BYTES> bytes) {
  VariableBanks banks;
  for (std::size_t i = 0; i < VARIABLE_SLOTS; ++i) {
    const std::size_t at = 4 * i;
    banks.slots[i] = static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
                     static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
  }
  for (std::size_t i = 0; i < VARIABLE_SLOTS; ++i) {
    const std::size_t at = 256 + 2 * i;
    banks.words[i] = static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
  }
  return banks;
}

// Exact inverse of from_bytes: the two banks together cover all 384 bytes.
std::array<std::uint8_t, VARIABLE_BANKS_BYTES> VariableBanks::to_bytes() const {
  std::array<std::uint8_t, VARIABLE_BANKS_BYTES> bytes{};
  for (std::size_t i = 0; i < VARIABLE_SLOTS; ++i) {
    for (std::size_t k = 0; k < 4; ++k) bytes[4 * i + k] = static_cast<std::uint8_t>(slots[i] >> (8 * k));
    bytes[256 + 2 * i] = static_cast<std::uint8_t>(words[i]);
    bytes[256 + 2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
  }
  return bytes;
}

// The sign belongs to the axis, not to the row it lands in: code 0x21 negates x, and permutation 1
// puts x in the second row, which becomes (-1, 0, 0).
Mat3 axis_frame(std::uint16_t axis_code) {
  const double sx = (axis_code & 0x20u) != 0 ? -1.0 : 1.0;
  const double sy = (axis_code & 0x10u) != 0 ? -1.0 : 1.0;
  const double sz = (axis_code & 0x08u) != 0 ? -1.0 : 1.0;
  const Vec3d x = {sx, 0.0, 0.0};
  const Vec3d y = {0.0, sy, 0.0};
  const Vec3d z = {0.0, 0.0, sz};
  switch (axis_code & 0x07u) {
    case 1:
      return {z, x, y};
    case 2:
      return {y, z, x};
    case 3:
      return {z, y, x};
    case 4:
      return {y, x, z};
    case 5:
      return {x, z, y};
    default:
      return {x, y, z};
  }
}

// A name that is not in NAMES reads as 0, just like a kind that was never counted.
std::uint32_t VertexKindCounts::operator[](std::string_view name) const {
  const auto* it = std::find(NAMES.begin(), NAMES.end(), name);
  return it == NAMES.end() ? 0 : counts_[static_cast<std::size_t>(it - NAMES.begin())];
}

std::map<std::string, std::uint32_t> VertexKindCounts::as_map() const {
  std::map<std::string, std::uint32_t> out;
  for (std::size_t i = 0; i < NAME_COUNT; ++i) {
    if (counts_[i] != 0) out.emplace(std::string(NAMES[i]), counts_[i]);
  }
  return out;
}

}  // namespace qel_formats::models
