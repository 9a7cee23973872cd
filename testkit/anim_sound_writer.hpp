#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "qel_formats/anim_sound.hpp"
#include "testkit/ovl_writer.hpp"

namespace testkit {

// Section 11: the slot table, a slot of an unknown kind that ends it, then the
// audio data that sample slots address.
class AnimSoundWriter {
 public:
  // A sample slot over `pcm` (mono 16-bit), with 16.16 factors c and d.
  AnimSoundWriter& sample(std::vector<std::uint8_t> pcm, std::uint32_t c = 0x10000, std::uint32_t d = 0x10000);
  AnimSoundWriter& alias(std::uint32_t target, std::uint32_t b = 0, std::uint32_t c = 0x10000,
                         std::uint32_t d = 0x10000);
  AnimSoundWriter& unused() { return slot(0, 0, 0, 0, 0); }
  AnimSoundWriter& slot(std::uint32_t kind, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d);
  // Leaves out the slot that ends the table.
  AnimSoundWriter& unterminated() {
    terminated_ = false;
    return *this;
  }

  SectionBytes section() const;
  // The section as the reader reads it back: a table for the sound pool. (Kept
  // in the header: the test kit itself does not link the readers.)
  qel_formats::anim_sound::AnimSoundTable table() const {
    return qel_formats::anim_sound::parse_anim_sound(section().payload);
  }

 private:
  struct Slot {
    std::uint32_t kind, a, b, c, d;
    int sample = -1;  // index into samples_, whose offset is known only at the end
  };
  std::vector<Slot> slots_;
  std::vector<std::vector<std::uint8_t>> samples_;
  bool terminated_ = true;
};

// Mono 16-bit PCM values as the little-endian bytes a sample slot addresses.
std::vector<std::uint8_t> pcm16(std::span<const std::int16_t> values);

// A short tone as mono 16-bit PCM, kept below every marker byte pattern.
std::vector<std::uint8_t> tone(std::size_t samples, unsigned period);

}  // namespace testkit
