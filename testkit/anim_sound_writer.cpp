/*
 * Collects slots and audio separately, then lays them out as one section: slot table, optional end
 * slot, audio. Sample offsets depend on the final table length, so they are worked out only when
 * the section is built.
 */
#include "testkit/anim_sound_writer.hpp"

#include "qel_formats/fixed_math.hpp"
#include "testkit/byte_writer.hpp"

namespace testkit {

AnimSoundWriter& AnimSoundWriter::sample(std::vector<std::uint8_t> pcm, std::uint32_t c, std::uint32_t d) {
  // The offset stays 0 for now; the index recorded is the one pcm takes in samples_ next, and its
  // size must be read before the move.
  slots_.push_back(Slot{1, 0, static_cast<std::uint32_t>(pcm.size()), c, d, static_cast<int>(samples_.size())});
  samples_.push_back(std::move(pcm));
  return *this;
}

AnimSoundWriter& AnimSoundWriter::alias(std::uint32_t target, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return slot(5, target, b, c, d);
}

AnimSoundWriter& AnimSoundWriter::slot(std::uint32_t kind, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                       std::uint32_t d) {
  slots_.push_back(Slot{kind, a, b, c, d});
  return *this;
}

SectionBytes AnimSoundWriter::section() const {
  std::vector<std::uint32_t> offsets;
  // Offsets count from the section's start: two slots plus the end slot put the first sample at 3
  // * 20 = 60.
  std::size_t at = (slots_.size() + (terminated_ ? 1 : 0)) * 20;
  for (const auto& s : samples_) {
    offsets.push_back(static_cast<std::uint32_t>(at));
    at += s.size();
  }
  ByteWriter w;
  for (const Slot& s : slots_) {
    const std::uint32_t a = s.sample >= 0 ? offsets[static_cast<std::size_t>(s.sample)] : s.a;
    w.u32(s.kind).u32(a).u32(s.b).u32(s.c).u32(s.d);
  }
  if (terminated_) w.u32(0xffffffff).zeros(16);
  for (const auto& s : samples_) w.bytes(s);
  return SectionBytes{0, std::move(w).bytes()};
}

std::vector<std::uint8_t> pcm16(std::span<const std::int16_t> values) {
  ByteWriter w;
  for (std::int16_t v : values) w.i16(v);
  return std::move(w).bytes();
}

std::vector<std::uint8_t> tone(std::size_t samples, unsigned period) {
  ByteWriter w;
  for (std::size_t i = 0; i < samples; ++i) {
    // The cast wraps the angle once per period: with period 100, samples 25 and 125 both give
    // 16384. The period must not be zero.
    const auto angle = static_cast<std::uint16_t>(i * 65536 / period);
    w.i16(static_cast<std::int16_t>(qel_formats::fixed_math::sin16(angle) / 2));  // below 0x6100
  }
  return std::move(w).bytes();
}

}  // namespace testkit
