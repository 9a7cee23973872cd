/*
 * Lays out WAV bytes for tests: each chunk is appended to a growing body, and bytes() wraps that
 * body in the RIFF header without changing the writer.
 */
#include "testkit/wav_writer.hpp"

#include "testkit/byte_writer.hpp"
#include "testkit/riff_writer.hpp"

namespace testkit {

std::vector<std::uint8_t> wav_fmt_payload(const WavFormat& f) {
  ByteWriter w;
  w.u16(f.format_tag).u16(f.channels).u32(f.sample_rate).u32(f.byte_rate).u16(f.block_align).u16(f.bits);
  w.bytes(f.extension);
  return std::move(w).bytes();
}

std::vector<std::uint8_t> pcm16_bytes(std::span<const std::int16_t> samples) {
  ByteWriter w;
  for (auto s : samples) w.i16(s);
  return std::move(w).bytes();
}

WavWriter& WavWriter::chunk(std::string_view id, std::span<const std::uint8_t> payload) {
  append(body_, riff_chunk(id, payload));
  return *this;
}

WavWriter& WavWriter::tail(std::span<const std::uint8_t> bytes) {
  append(body_, bytes);
  return *this;
}

std::vector<std::uint8_t> WavWriter::bytes() const {
  auto out = riff_list("RIFF", "WAVE", body_);
  if (!size_field_) return out;
  ByteWriter w;
  // The RIFF size stands at byte 4, right after the four-letter id. Only that word is overwritten,
  // so the body keeps its full length whatever size is claimed.
  w.bytes(out).put_u32_at(4, *size_field_);
  return std::move(w).bytes();
}

std::vector<std::uint8_t> cd_wav(std::span<const std::int16_t> samples) {
  return WavWriter().fmt(WavFormat{}).data(samples).bytes();
}

}  // namespace testkit
