#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace testkit {

// One Microsoft Video 1 frame (16-bit form), block by block: blocks go left to
// right, bottom block row first; flag bit 0 is the bottom-left pixel of a block,
// bit 15 the top-right one. A set flag picks the first colour of its pair.
class Msv1Frame {
 public:
  // Keeps `count` blocks (1 to 1023) as they are.
  Msv1Frame& skip(std::uint16_t count);
  // The whole block in one 15-bit colour. Colours whose high byte would read as
  // a skip code (red component 1) cannot be filled; they throw.
  Msv1Frame& fill(std::uint16_t rgb555);
  // Two colours; flag bit 15 must be clear (it would make the code a fill).
  Msv1Frame& two_colour(std::uint16_t flags, std::uint16_t first, std::uint16_t second);
  // One colour pair per 2x2 quadrant: bottom-left, bottom-right, top-left, top-right.
  Msv1Frame& eight_colour(std::uint16_t flags, const std::array<std::uint16_t, 8>& colours);
  Msv1Frame& raw(std::span<const std::uint8_t> bytes);

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  Msv1Frame& word(std::uint16_t v);
  std::vector<std::uint8_t> bytes_;
};

// Encodes a top-down RGB555 picture (width and height multiples of 4) with fill
// and two-colour codes, losslessly; a block with more than two colours throws.
std::vector<std::uint8_t> encode_msvideo1(std::span<const std::uint16_t> rgb555, std::uint32_t width,
                                          std::uint32_t height);

// The decoder's colour rule: 5-bit components widened to 8 bits, alpha 255.
std::array<std::uint8_t, 4> rgba_from_rgb555(std::uint16_t v);

struct AviAudioFormat {
  std::uint16_t format_tag = 1;
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 22050;
  std::uint16_t bits = 8;
};

// RIFF/AVI writer: hdrl (avih, a video strl, an optional audio strl), then movi
// with the frames as "00dc" and the audio as "01wb" chunks, interleaved in the
// order they were added.
class AviWriter {
 public:
  AviWriter(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {}

  AviWriter& microseconds_per_frame(std::uint32_t us) {
    us_per_frame_ = us;
    return *this;
  }
  // Frame rate in the stream header as rate / scale (0 / 0 leaves it unset).
  AviWriter& stream_rate(std::uint32_t rate, std::uint32_t scale) {
    rate_ = rate;
    scale_ = scale;
    return *this;
  }
  // Four characters, or "" for a zero code.
  AviWriter& handler(std::string fourcc) {
    handler_ = std::move(fourcc);
    return *this;
  }
  AviWriter& compression(std::string fourcc) {
    compression_ = std::move(fourcc);
    return *this;
  }
  // The value written in the video format's height field (negative = top-down).
  AviWriter& format_height(std::int32_t h) {
    format_height_ = h;
    return *this;
  }
  // The main header's total frame count; by default the number of frames.
  AviWriter& total_frames(std::uint32_t n) {
    total_frames_ = n;
    return *this;
  }
  AviWriter& audio(const AviAudioFormat& format) {
    audio_ = format;
    return *this;
  }
  AviWriter& frame(std::vector<std::uint8_t> payload);
  AviWriter& audio_chunk(std::vector<std::uint8_t> payload);

  std::vector<std::uint8_t> bytes() const;

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  std::uint32_t us_per_frame_ = 66666;
  std::uint32_t rate_ = 15;
  std::uint32_t scale_ = 1;
  std::string handler_ = "MSVC";
  std::string compression_ = "MSVC";
  std::optional<std::int32_t> format_height_;
  std::optional<std::uint32_t> total_frames_;
  std::optional<AviAudioFormat> audio_;
  std::uint32_t frame_count_ = 0;
  std::vector<std::uint8_t> movi_;
};

}  // namespace testkit
