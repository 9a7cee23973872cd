/*
 * Builds Video 1 frames and an AVI file in memory, from the innermost part outwards. The frame
 * methods append little-endian 16-bit codes to one buffer, and the encoder picks a fill or
 * two-colour code for each block. Chunks go into the movi buffer in call order as frames and audio
 * are added. The headers are made only when the file's bytes are asked for, so settings may change
 * until then.
 */
#include "testkit/avi_writer.hpp"

#include <stdexcept>

#include "testkit/byte_writer.hpp"
#include "testkit/riff_writer.hpp"

namespace testkit {

namespace {

// Writes exactly four bytes or throws, so the header fields after the code keep their offsets.
ByteWriter& fourcc(ByteWriter& w, const std::string& code) {
  if (code.empty()) return w.u32(0);
  if (code.size() != 4) throw std::invalid_argument("a four-character code has four characters");
  return w.text(code);
}

}  // namespace

Msv1Frame& Msv1Frame::word(std::uint16_t v) {
  bytes_.push_back(static_cast<std::uint8_t>(v));
  bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
  return *this;
}

// The count sits in the low ten bits: 1 gives 0x8401 and 1023 gives 0x87ff. One more would carry
// into 0x8800, which reads as a fill.
Msv1Frame& Msv1Frame::skip(std::uint16_t count) {
  if (count == 0 || count > 0x3ff) throw std::invalid_argument("a skip code covers 1 to 1023 blocks");
  return word(static_cast<std::uint16_t>(0x8400 + count));
}

Msv1Frame& Msv1Frame::fill(std::uint16_t rgb555) {
  const auto code = static_cast<std::uint16_t>((rgb555 & 0x7fff) | 0x8000);
  // The mask matches high bytes 0x84 to 0x87, the whole range of skip codes.
  if ((code >> 8 & 0xfc) == 0x84) throw std::invalid_argument("this colour reads as a skip code");
  return word(code);
}

Msv1Frame& Msv1Frame::two_colour(std::uint16_t flags, std::uint16_t first, std::uint16_t second) {
  if ((flags & 0x8000) != 0) throw std::invalid_argument("flag bit 15 must be clear");
  // Bit 15 is cleared in the first colour because a set bit there would announce eight colours.
  return word(flags).word(first & 0x7fff).word(second & 0x7fff);
}

Msv1Frame& Msv1Frame::eight_colour(std::uint16_t flags, const std::array<std::uint16_t, 8>& colours) {
  if ((flags & 0x8000) != 0) throw std::invalid_argument("flag bit 15 must be clear");
  // Bit 15 of the first colour tells this code from a two-colour one; the other seven are written
  // with it clear.
  word(flags).word(colours[0] | 0x8000);
  for (std::size_t i = 1; i < 8; ++i) word(colours[i] & 0x7fff);
  return *this;
}

Msv1Frame& Msv1Frame::raw(std::span<const std::uint8_t> bytes) {
  append(bytes_, bytes);
  return *this;
}

std::vector<std::uint8_t> encode_msvideo1(std::span<const std::uint16_t> rgb555, std::uint32_t width,
                                          std::uint32_t height) {
  if (width % 4 != 0 || height % 4 != 0) throw std::invalid_argument("picture size must be a multiple of 4");
  if (rgb555.size() != std::size_t{width} * height) throw std::invalid_argument("picture size mismatch");
  Msv1Frame frame;
  for (std::uint32_t row = 0; row < height / 4; ++row) {
    const std::uint32_t bottom = height - 1 - row * 4;  // top-down index of the block's bottom pixel row
    for (std::uint32_t col = 0; col < width / 4; ++col) {
      std::uint16_t pixels[16];
      for (std::uint32_t i = 0; i < 16; ++i) {
        // Pixel 0 is the block's bottom-left and rows go upwards: with height 8, block row 0 reads
        // picture rows 7, 6, 5 and 4.
        pixels[i] = rgb555[std::size_t{bottom - i / 4} * width + col * 4 + i % 4] & 0x7fff;
      }
      // The top-right pixel (flag bit 15) takes the second colour.
      const std::uint16_t second = pixels[15];
      std::optional<std::uint16_t> first;
      std::uint16_t flags = 0;
      for (std::uint32_t i = 0; i < 16; ++i) {
        // Pixel 15 equals the second colour by definition, so flag bit 15 stays clear as the code
        // requires.
        if (pixels[i] == second) continue;
        if (first && *first != pixels[i]) throw std::invalid_argument("block holds more than two colours");
        first = pixels[i];
        flags = static_cast<std::uint16_t>(flags | 1u << i);
      }
      // A solid block with red component 1 can't be a fill, so it becomes a two-colour code with
      // no flags and the same colour twice.
      const bool fillable = (((second | 0x8000) >> 8) & 0xfc) != 0x84;
      if (!first && fillable) {
        frame.fill(second);
      } else {
        frame.two_colour(flags, first.value_or(second), second);
      }
    }
  }
  return frame.bytes();
}

std::array<std::uint8_t, 4> rgba_from_rgb555(std::uint16_t v) {
  // The top three bits are repeated at the bottom, so 31 becomes 255 and 16 becomes 132.
  auto c = [](unsigned x) { return static_cast<std::uint8_t>((x & 31) << 3 | (x & 31) >> 2); };
  return {c(v >> 10), c(v >> 5), c(v), 255};
}

AviWriter& AviWriter::frame(std::vector<std::uint8_t> payload) {
  append(movi_, riff_chunk("00dc", payload));
  // Only video chunks count as frames; audio leaves the header totals alone.
  ++frame_count_;
  return *this;
}

AviWriter& AviWriter::audio_chunk(std::vector<std::uint8_t> payload) {
  append(movi_, riff_chunk("01wb", payload));
  return *this;
}

std::vector<std::uint8_t> AviWriter::bytes() const {
  const std::uint32_t streams = audio_ ? 2 : 1;
  ByteWriter avih;
  avih.u32(us_per_frame_).u32(0).u32(0).u32(0x10);
  // An override changes this total only; the video stream header still gives the real count.
  avih.u32(total_frames_.value_or(frame_count_)).u32(0).u32(streams).u32(0);
  avih.u32(width_).u32(height_).zeros(16);

  ByteWriter vstrh;
  vstrh.text("vids");
  fourcc(vstrh, handler_).u32(0).u16(0).u16(0).u32(0).u32(scale_).u32(rate_).u32(0).u32(frame_count_);
  vstrh.u32(0).u32(0xffffffff).u32(0).zeros(8);

  ByteWriter vstrf;  // BITMAPINFOHEADER
  // An overridden height changes this field alone, not the image size computed below.
  vstrf.u32(40).u32(width_).i32(format_height_.value_or(static_cast<std::int32_t>(height_))).u16(1).u16(16);
  fourcc(vstrf, compression_).u32(width_ * height_ * 2).u32(0).u32(0).u32(0).u32(0);

  std::vector<std::uint8_t> strl;
  append(strl, riff_chunk("strh", vstrh.bytes()));
  append(strl, riff_chunk("strf", vstrf.bytes()));
  std::vector<std::uint8_t> hdrl;
  append(hdrl, riff_chunk("avih", avih.bytes()));
  append(hdrl, riff_list("LIST", "strl", strl));

  if (audio_) {
    const auto& a = *audio_;
    // Bytes per sample frame, with at least one byte per channel: 16-bit stereo gives 4, and 4-bit
    // mono gives 1.
    const std::uint32_t align = static_cast<std::uint32_t>(a.channels) * (a.bits / 8 == 0 ? 1 : a.bits / 8);
    ByteWriter astrh;
    astrh.text("auds").u32(0).u32(0).u16(0).u16(0).u32(0).u32(align).u32(a.sample_rate * align).u32(0).u32(0);
    astrh.u32(0).u32(0xffffffff).u32(align).zeros(8);
    ByteWriter astrf;  // WAVEFORMATEX
    astrf.u16(a.format_tag).u16(a.channels).u32(a.sample_rate).u32(a.sample_rate * align);
    astrf.u16(static_cast<std::uint16_t>(align)).u16(a.bits).u16(0);
    std::vector<std::uint8_t> astrl;
    append(astrl, riff_chunk("strh", astrh.bytes()));
    append(astrl, riff_chunk("strf", astrf.bytes()));
    append(hdrl, riff_list("LIST", "strl", astrl));
  }

  std::vector<std::uint8_t> body;
  append(body, riff_list("LIST", "hdrl", hdrl));
  append(body, riff_list("LIST", "movi", movi_));
  return riff_list("RIFF", "AVI ", body);
}

}  // namespace testkit
