#pragma once

#include <array>
#include <cstdint>

namespace qel_game {

// The private part of an Aim And Fire task. The aim-and-fire step owns these
// fields; the mover prefix stays raw bytes (its first u32 is the target's
// entity id) until the mover's target record is defined.
struct AimAndFirePrivateState {
  std::array<std::uint8_t, 20> mover_prefix{};
  std::uint32_t optional_sound_id_raw = 0;  // 0: no aim sound
  std::int32_t sound_period_us_raw = 0;

  friend bool operator==(const AimAndFirePrivateState&, const AimAndFirePrivateState&) = default;
};

}  // namespace qel_game
