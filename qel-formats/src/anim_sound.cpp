#include "qel_formats/anim_sound.hpp"

#include <algorithm>

#include "qel_formats/bytes.hpp"

namespace qel_formats::anim_sound {

AnimSoundTable parse_anim_sound(std::span<const std::uint8_t> payload) {
  AnimSoundTable table;
  table.data.assign(payload.begin(), payload.end());
  const std::size_t count = std::min(payload.size() / SLOT_SIZE, MAX_SLOTS);
  table.slots.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = payload.data() + i * SLOT_SIZE;
    SoundSlot slot{i,
                   bytes::load_u32(p),
                   bytes::load_u32(p + 4),
                   bytes::load_u32(p + 8),
                   bytes::load_u32(p + 12),
                   bytes::load_u32(p + 16),
                   Unused};
    if (slot.kind == 1) {
      slot.tag = Sample;
    } else if (slot.kind == 5) {
      slot.tag = Alias;
      slot.a &= 0xffff;  // the target slot
    } else if (slot.kind != 0) {
      break;
    }
    table.slots.push_back(slot);
  }
  return table;
}

}  // namespace qel_formats::anim_sound
