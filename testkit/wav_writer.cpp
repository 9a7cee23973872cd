#include "testkit/wav_writer.hpp"

#include "testkit/byte_writer.hpp"

namespace testkit {

std::vector<std::uint8_t> wav_file(const WavSpec& spec) {
  const std::uint16_t align = static_cast<std::uint16_t>(spec.channels * spec.bits / 8);
  const std::uint32_t data_size = spec.frames * align;
  ByteWriter w;
  w.text("RIFF").u32(4 + 8 + 16 + 8 + data_size).text("WAVE");
  w.text("fmt ")
      .u32(16)
      .u16(spec.format_tag)
      .u16(spec.channels)
      .u32(spec.rate)
      .u32(spec.rate * align)
      .u16(align)
      .u16(spec.bits);
  w.text("data").u32(data_size).zeros(data_size);
  return std::move(w).bytes();
}

}  // namespace testkit
