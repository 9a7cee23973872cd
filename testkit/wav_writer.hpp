#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace testkit {

// The first 16 bytes of a `fmt ` chunk, plus any extension bytes after them.
// The defaults are the CD's format: PCM, 44100 Hz, stereo, 16-bit.
struct WavFormat {
  std::uint16_t format_tag = 1;
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 44100;
  std::uint32_t byte_rate = 176400;
  std::uint16_t block_align = 4;
  std::uint16_t bits = 16;
  std::vector<std::uint8_t> extension;
};

std::vector<std::uint8_t> wav_fmt_payload(const WavFormat& format);

// Samples as little-endian bytes.
std::vector<std::uint8_t> pcm16_bytes(std::span<const std::int16_t> samples);

// RIFF/WAVE writer: chunks in the order given. By default the RIFF size is the
// true one; size_field() writes another value for damaged files.
class WavWriter {
 public:
  WavWriter& fmt(const WavFormat& format) { return chunk("fmt ", wav_fmt_payload(format)); }
  WavWriter& data(std::span<const std::uint8_t> bytes) { return chunk("data", bytes); }
  WavWriter& data(std::span<const std::int16_t> samples) { return chunk("data", pcm16_bytes(samples)); }
  WavWriter& chunk(std::string_view id, std::span<const std::uint8_t> payload);
  // Raw bytes after the chunks (inside the RIFF body unless the size says otherwise).
  WavWriter& tail(std::span<const std::uint8_t> bytes);
  WavWriter& size_field(std::uint32_t riff_size) {
    size_field_ = riff_size;
    return *this;
  }

  std::vector<std::uint8_t> bytes() const;

 private:
  std::vector<std::uint8_t> body_;
  std::optional<std::uint32_t> size_field_;
};

// A well-formed CD-format file holding `samples` (interleaved stereo).
std::vector<std::uint8_t> cd_wav(std::span<const std::int16_t> samples);

}  // namespace testkit
