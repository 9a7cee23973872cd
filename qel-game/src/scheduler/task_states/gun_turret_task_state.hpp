#pragma once

#include <cstdint>

namespace qel_game {

// The gun turret's task state: its clocks, target, gun angles and the
// countdowns that decide when it looks for a target again and when a turret
// without a locked target asks for another behaviour.
struct GunTurretTaskState {
  std::uint32_t timer = 0;  // ms run so far
  std::uint32_t target_id = 0;
  std::uint32_t track_time = 0;  // µs tracking the current target
  std::int32_t yaw = 0;
  std::int32_t pitch = 0;  // kept in [-16383, 4096]
  std::int32_t reacquire_countdown = 0;
  std::uint32_t type_flags_snapshot = 0;
  std::uint32_t lifetime_countdown = 6'000'000;
  std::uint8_t countdown_active = 0;  // 1 while no target is locked
  std::uint8_t drop = 0;              // the aim adds a gravity drop
  std::uint8_t prefer = 0;            // bit 3 of the snapshot: the alternative target weights
  friend bool operator==(const GunTurretTaskState&, const GunTurretTaskState&) = default;
};

}  // namespace qel_game
