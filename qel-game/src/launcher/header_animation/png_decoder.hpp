#pragma once

// A PNG reader for the banner atlas: it hands over the image's samples as the
// file stores them, with no colour transformation, so that each byte of an
// 8-bit indexed image is its palette index. The header step reads everything
// up to the image data and judges nothing the caller wants to judge itself
// (the palette's length, transparency, the colour type).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qel_game::launcher::header_animation::png_decoder {

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bit_depth = 0;
  std::uint8_t colour_type = 0;
  std::uint8_t interlace = 0;
  std::optional<std::vector<std::uint8_t>> palette;  // the PLTE chunk's bytes
  bool transparency = false;                         // a tRNS chunk came before the image data
  std::size_t image_data = 0;                        // offset of the first IDAT chunk
};

inline constexpr std::uint8_t kIndexedColour = 3;

// The signature, IHDR and the chunks before the first IDAT, each checked
// against its CRC.
std::expected<PngHeader, std::string> read_header(std::span<const std::uint8_t> png);

// Bytes per row of samples, without the filter byte.
std::uint64_t row_bytes(const PngHeader& header);

// The image's rows, unfiltered and packed, row after row: row_bytes × height
// bytes. Interlaced images are refused.
std::expected<std::vector<std::uint8_t>, std::string> decode(std::span<const std::uint8_t> png,
                                                             const PngHeader& header);

}  // namespace qel_game::launcher::header_animation::png_decoder
