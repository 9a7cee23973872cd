#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qel_formats::system {

// Sections 0 and 1: plain arrays of 32-bit values. The loader keeps them as they
// are; the system overlays use them as data tables (system values and layout points).
struct FixupTable {
  std::vector<std::uint32_t> entries;

  friend bool operator==(const FixupTable&, const FixupTable&) = default;
};

// One entry per complete 4-byte group of `payload`; trailing bytes are ignored.
FixupTable parse_fixup_table(std::span<const std::uint8_t> payload);

}  // namespace qel_formats::system
