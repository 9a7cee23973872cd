#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "qel_core/error.hpp"

namespace qel_formats::ovl {

using qel_core::QelError;
using qel_core::QelResult;

inline constexpr std::size_t SECTION_COUNT = 15;
// "abcd" read as a little-endian u32.
inline constexpr std::uint32_t MARKER = 0x64636261;

struct OvlSection {
  std::size_t index = 0;
  std::size_t marker_offset = 0;
  std::uint32_t header_value = 0;
  std::vector<std::uint8_t> data;
};

struct OvlFile {
  std::vector<OvlSection> sections;  // exactly SECTION_COUNT, in file order

  static QelResult<OvlFile> parse(std::span<const std::uint8_t> bytes);
};

// The name a section number is printed with ("fixup_data" ... "linkage").
std::string_view section_name(std::size_t index);

// Offsets of every "abcd" marker in `bytes`, in order. Matches never overlap.
std::vector<std::size_t> scan_markers(std::span<const std::uint8_t> bytes);

// Bounds-checked little-endian reads; a short read is QelError::Truncated.
QelResult<std::uint32_t> read_u32(std::span<const std::uint8_t> bytes, std::size_t offset);
QelResult<std::uint16_t> read_u16(std::span<const std::uint8_t> bytes, std::size_t offset);

}  // namespace qel_formats::ovl
