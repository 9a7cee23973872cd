#pragma once

// The working factory's tick, as far as it stands on its own: the
// under-attack notification a recent hit raises, and when the dormant wreck's
// timer publishes it again.

#include <cstdint>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"

namespace qel_game::intro2_type66 {

// A hit less than this many level ticks old counts as an attack.
inline constexpr std::uint32_t UNDER_ATTACK_WINDOW_TICKS = 250;
inline constexpr std::uint64_t UNDER_ATTACK_TEXT = 211;
// The dormant wreck publishes itself again once its timer passes this.
inline constexpr std::uint32_t DORMANT_REPUBLISH_MS = 9000;

enum class UnderAttackNotification : std::uint8_t {
  NoAttackAndLatchCleared,
  AlreadyLatched,
  SuppressedByMainBaseAbort,
  NotificationRequested,
};

// Raises "under attack" (text 211) once per attack: the latch holds it back
// while hits keep coming and lets go once the last hit is a window old. In
// the first window of a level no hit counts, and while the Main Base's abort
// runs none is announced. A notification 217 on the line is not replaced,
// but the attack is latched all the same.
inline UnderAttackNotification notify_under_attack(bool& latched, std::uint32_t level_tick, std::uint32_t last_hit_tick,
                                                   bool main_base_abort,
                                                   gameplay_notifications::GameplayNotifications& notifications) {
  const std::uint32_t since_hit = level_tick - last_hit_tick;
  if (level_tick < UNDER_ATTACK_WINDOW_TICKS || since_hit >= UNDER_ATTACK_WINDOW_TICKS) {
    latched = false;
    return UnderAttackNotification::NoAttackAndLatchCleared;
  }
  if (latched) return UnderAttackNotification::AlreadyLatched;
  if (main_base_abort) return UnderAttackNotification::SuppressedByMainBaseAbort;
  gameplay_notifications::post_notification(notifications, UNDER_ATTACK_TEXT,
                                            qel_formats::fixed_math::wrap_cast<std::int32_t>(level_tick));
  latched = true;
  return UnderAttackNotification::NotificationRequested;
}

inline bool dormant_timer_due(std::uint32_t elapsed_ms) { return elapsed_ms > DORMANT_REPUBLISH_MS; }

}  // namespace qel_game::intro2_type66
