#pragma once

// PNG files as the launcher's banner reader takes them apart: a signature,
// then chunks of a big-endian length, a four-letter type, the data and the
// CRC of type and data. The image data is one zlib stream of filtered rows,
// cut into as many IDAT chunks as asked.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace testkit {

class PngWriter {
 public:
  // Colour types by their numbers in the header.
  static constexpr std::uint8_t GREY = 0;
  static constexpr std::uint8_t RGB = 2;
  static constexpr std::uint8_t INDEXED = 3;
  static constexpr std::uint8_t RGBA = 6;

  PngWriter(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth = 8, std::uint8_t colour_type = INDEXED)
      : width_(width), height_(height), bit_depth_(bit_depth), colour_type_(colour_type) {}

  // The PLTE chunk's bytes: red, green and blue of each colour (any length, to
  // write bad palettes too).
  PngWriter& palette(std::vector<std::uint8_t> rgb) {
    palette_ = std::move(rgb);
    return *this;
  }
  // A tRNS chunk with these bytes.
  PngWriter& transparency(std::vector<std::uint8_t> bytes) {
    transparency_ = std::move(bytes);
    return *this;
  }
  // The rows' bytes without their filter bytes, packed as the header says,
  // row after row.
  PngWriter& pixels(std::vector<std::uint8_t> rows) {
    pixels_ = std::move(rows);
    return *this;
  }
  // The filter every row is written with: 0 none, 1 sub, 2 up, 3 average, 4 Paeth.
  PngWriter& filter(std::uint8_t type) {
    filter_ = type;
    return *this;
  }
  PngWriter& idat_chunks(std::size_t count) {
    idat_chunks_ = count;
    return *this;
  }
  PngWriter& compression_level(int level) {
    level_ = level;
    return *this;
  }
  PngWriter& interlace(std::uint8_t method) {
    interlace_ = method;
    return *this;
  }

  // Bytes per row without the filter byte.
  std::size_t row_bytes() const;

  std::vector<std::uint8_t> bytes() const;

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  std::uint8_t bit_depth_;
  std::uint8_t colour_type_;
  std::uint8_t interlace_ = 0;
  std::uint8_t filter_ = 0;
  std::size_t idat_chunks_ = 1;
  int level_ = 6;
  std::optional<std::vector<std::uint8_t>> palette_;
  std::optional<std::vector<std::uint8_t>> transparency_;
  std::vector<std::uint8_t> pixels_;
};

// One chunk: length, type, data and CRC.
std::vector<std::uint8_t> png_chunk(std::string_view type, std::span<const std::uint8_t> data);

}  // namespace testkit
