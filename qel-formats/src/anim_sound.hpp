#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qel_formats::anim_sound {

inline constexpr std::size_t SLOT_SIZE = 20;
inline constexpr std::size_t MAX_SLOTS = 500;

enum SlotTag : std::uint8_t { Unused = 0, Sample = 1, Alias = 2 };

// One sound slot. A sample's `a` and `b` are the offset and length of its audio
// in the table's data; an alias's `a` is the slot it stands for; `c` and `d`
// are 16.16 factors.
struct SoundSlot {
  std::size_t index = 0;
  std::uint32_t kind = 0;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t c = 0;
  std::uint32_t d = 0;
  std::uint8_t tag = Unused;

  friend bool operator==(const SoundSlot&, const SoundSlot&) = default;
};

// Section 11.
struct AnimSoundTable {
  std::vector<SoundSlot> slots;
  std::vector<std::uint8_t> data;  // the whole payload; samples are addressed in it
};

// At most 500 slots; a slot of kind other than 0, 1 or 5 ends the table. Never fails.
AnimSoundTable parse_anim_sound(std::span<const std::uint8_t> payload);

}  // namespace qel_formats::anim_sound
