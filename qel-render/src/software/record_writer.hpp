#pragma once

// Writes the fields of a primitive record: little-endian values at byte
// offsets of the record's layout.

#include <cstddef>
#include <cstdint>
#include <span>

namespace qel_render::software {

class RecordWriter {
 public:
  explicit RecordWriter(std::span<std::uint8_t> bytes) : bytes_(bytes) {}

  void u8(std::size_t at, std::uint8_t v) { bytes_[at] = v; }
  void u16(std::size_t at, std::uint16_t v) {
    bytes_[at] = static_cast<std::uint8_t>(v);
    bytes_[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  void i16(std::size_t at, std::int16_t v) { u16(at, static_cast<std::uint16_t>(v)); }
  void u32(std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) bytes_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void i32(std::size_t at, std::int32_t v) { u32(at, static_cast<std::uint32_t>(v)); }
  // Corner `corner` of a polygon: x and y at 4 x corner.
  void corner(std::size_t corner, std::int16_t x, std::int16_t y) {
    i16(4 * corner, x);
    i16(4 * corner + 2, y);
  }

  std::span<std::uint8_t> bytes() const { return bytes_; }

 private:
  std::span<std::uint8_t> bytes_;
};

}  // namespace qel_render::software
