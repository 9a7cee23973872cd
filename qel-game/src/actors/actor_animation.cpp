#include "qel_game/actors/actor_animation.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"

namespace qel_game::actor_animation {

namespace fm = qel_formats::fixed_math;

std::uint8_t direction_sector(std::uint16_t heading_word) {
  // Shift by half a sector so that each sector starts on a multiple of 0x2000;
  // the sectors then run 6, 5, 4, ... downwards with the angle.
  const unsigned slice = static_cast<std::uint16_t>(heading_word + 0x1000u) >> 13;
  return static_cast<std::uint8_t>((14u - slice) & 7u);
}

bool ActorAnimationController::advance(std::uint32_t elapsed_micros, std::uint16_t heading_word, bool linked) {
  countdown_millis = fm::wrap_sub(countdown_millis, static_cast<std::int32_t>(elapsed_micros / 1000u));
  if (countdown_millis < 0) {
    // The overshoot is dropped: the next frame lasts a full period.
    countdown_millis = reload_millis;
    if (special_mode != 0) {
      phase = std::min<std::uint8_t>(phase == 255 ? 255 : static_cast<std::uint8_t>(phase + 1), 3);
    } else {
      phase = static_cast<std::uint8_t>(phase + 1);
      if (phase == 4) phase = 0;
    }
  }
  const auto p = static_cast<std::uint16_t>(std::min<std::uint8_t>(phase, 3));
  const std::uint16_t g = frames_per_direction();
  const auto frame = [&](unsigned row, unsigned extra) {
    return static_cast<std::uint16_t>(row * g + extra + p);  // 16-bit, as drawn
  };
  if (special_mode != 0) {
    output = frame(9, 2);
    return false;
  }
  if (linked) {
    output = frame(8, 0);
    return false;
  }
  if (forced_stop != 0) {
    output = frame(8, 0);
    return true;
  }
  cached_direction = direction_sector(heading_word);
  output = frame(cached_direction, 0);
  return false;
}

}  // namespace qel_game::actor_animation
