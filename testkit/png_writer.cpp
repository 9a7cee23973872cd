/*
 * Turns the settings gathered by the writer into a PNG held in memory. The pixel rows are brought
 * to the size the header implies, filtered, deflated as one stream and only then cut into IDAT
 * pieces, each framed by png_chunk. Dimensions, depth and colour type go into the header
 * unchecked, so a combination that PNG forbids is written as given.
 */
#include "testkit/png_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace testkit {

namespace {

void put_u32_be(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Samples per pixel. Grey and indexed rows hold one, and an unknown type is also counted as one,
// so row sizes stay defined for it.
std::uint8_t channels_of(std::uint8_t colour_type) {
  switch (colour_type) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

// Picks the neighbour nearest to a + b - c, with ties going to a, then b, as the reader must do
// too. For 10, 20 and 15 the estimate is 15, so c wins.
std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int p = int{a} + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// The rows with their filter bytes, each filtered with `type`.
std::vector<std::uint8_t> filtered(std::span<const std::uint8_t> rows, std::size_t row_bytes, std::size_t height,
                                   std::size_t bpp, std::uint8_t type) {
  std::vector<std::uint8_t> out;
  out.reserve(height * (row_bytes + 1));
  for (std::size_t y = 0; y < height; ++y) {
    out.push_back(type);
    const std::uint8_t* row = rows.data() + y * row_bytes;
    const std::uint8_t* above = y > 0 ? row - row_bytes : nullptr;
    for (std::size_t x = 0; x < row_bytes; ++x) {
      const std::uint8_t a = x >= bpp ? row[x - bpp] : 0;
      const std::uint8_t b = above ? above[x] : 0;
      const std::uint8_t c = above && x >= bpp ? above[x - bpp] : 0;
      std::uint8_t predicted = 0;
      switch (type) {
        case 1:
          predicted = a;
          break;
        case 2:
          predicted = b;
          break;
        case 3:
          // Added as int: 200 and 100 give 150, where a byte sum would wrap first.
          predicted = static_cast<std::uint8_t>((int{a} + b) / 2);
          break;
        case 4:
          predicted = paeth(a, b, c);
          break;
        default:
          break;
      }
      // Wraps modulo 256: 5 less a predicted 10 is stored as 251, and the reader's addition wraps
      // back to 5. Predictions come from the unfiltered rows, never from `out`.
      out.push_back(static_cast<std::uint8_t>(row[x] - predicted));
    }
  }
  return out;
}

std::vector<std::uint8_t> deflated(std::span<const std::uint8_t> raw, int level) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> out(size);
  if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level) != Z_OK)
    throw std::runtime_error("PngWriter: zlib refused the image data");
  // compress2 has replaced the worst-case bound in `size` with the length really written.
  out.resize(size);
  return out;
}

}  // namespace

std::vector<std::uint8_t> png_chunk(std::string_view type, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out;
  put_u32_be(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  // The CRC covers type and data but not the length.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()));
  // zlib takes a null buffer as a request for the initial value.
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  put_u32_be(out, static_cast<std::uint32_t>(crc));
  return out;
}

std::size_t PngWriter::row_bytes() const {
  // Rounds up to whole bytes: nine 1-bit pixels take two.
  return (std::size_t{width_} * channels_of(colour_type_) * bit_depth_ + 7) / 8;
}

std::vector<std::uint8_t> PngWriter::bytes() const {
  std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto append = [&](std::string_view type, std::span<const std::uint8_t> data) {
    const auto chunk = png_chunk(type, data);
    out.insert(out.end(), chunk.begin(), chunk.end());
  };
  std::vector<std::uint8_t> header;
  put_u32_be(header, width_);
  put_u32_be(header, height_);
  header.insert(header.end(), {bit_depth_, colour_type_, 0, 0, interlace_});
  append("IHDR", header);
  if (palette_) append("PLTE", *palette_);
  if (transparency_) append("tRNS", *transparency_);

  // The filters look back at least one byte, even where a pixel is smaller.
  const std::size_t bpp = std::max<std::size_t>(1, std::size_t{channels_of(colour_type_)} * bit_depth_ / 8);
  std::vector<std::uint8_t> rows = pixels_;
  // Missing pixels become zeros and surplus ones are dropped; `filtered` reads exactly this many
  // bytes.
  rows.resize(row_bytes() * height_);
  const auto stream = deflated(filtered(rows, row_bytes(), height_, bpp, filter_), level_);
  const std::size_t pieces = std::max<std::size_t>(1, idat_chunks_);
  // Rounded up, so ten bytes in four pieces go 3, 3, 3, 1. A stream shorter than the count ends in
  // empty chunks.
  const std::size_t piece = (stream.size() + pieces - 1) / pieces;
  for (std::size_t i = 0; i < pieces; ++i) {
    const std::size_t begin = std::min(stream.size(), i * piece);
    const std::size_t end = std::min(stream.size(), begin + piece);
    append("IDAT", std::span(stream).subspan(begin, end - begin));
  }
  append("IEND", {});
  return out;
}

}  // namespace testkit
