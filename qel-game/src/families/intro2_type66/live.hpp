#pragma once

// The working factory's tick, as far as it stands on its own: the
// under-attack notification a recent hit raises, and when the dormant wreck's
// timer publishes it again.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/intro2_type66/production.hpp"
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

inline constexpr std::uint32_t OWNER_DEFAULT_BITS = 0x82021000;
inline constexpr std::uint32_t MOTION_BITS = 0x88c0000;

enum class Intro2Type66TickStatus : std::uint8_t { NotDue, Stepped, Blocked, Pending, Stale };

// What one tick did.
struct Intro2Type66TickReport {
  std::vector<std::uint64_t> effects;  // the explosions the model effects emitted
  std::optional<Intro2Type66Owner> owner;  // the owner to keep
  Intro2Type66TickStatus status = Intro2Type66TickStatus::Stale;
  std::uint32_t entity_id = 0;
  std::uint32_t step_micros = 0;
  bool callback_ran = false;
  std::optional<Intro2Type66Block> refusal;
  bool presentation_requested = false;
  bool terrain_changed = false;
};

void tick_intro2_type66_owner(Intro2Type66TickReport& report, entity::EntityManager& manager,
                              const Intro2Type66Owner& owner, const WorkingFactoryFrame& frame);

// The dormant wreck's timer.
std::expected<void, Intro2Type66Block> run_dormant(entity::EntityManager& manager, std::uint32_t id,
                                                   actor_task_owner::ActorTaskId task, std::uint32_t step_micros);

// The production frame: the owner machine driven to its end, each action
// carried out in the world.
std::expected<void, Intro2Type66Block> run_factory(entity::EntityManager& manager, std::uint32_t id,
                                                   actor_task_owner::ActorTaskId task, const WorkingFactoryFrame& frame,
                                                   std::uint32_t step_micros, bool ambient_sound,
                                                   Intro2Type66TickReport& report);

// The end-of-frame world step: the ambient sound, the ground snap (type 82:
// its basis) and the surface timer.
std::expected<void, Intro2Type66Block> finish_world(entity::EntityManager& manager, std::uint32_t id,
                                                    const WorkingFactoryFrame& frame, std::uint32_t step_micros,
                                                    bool ambient_sound);

// One stage of the staged explosions over the factory's shown model.
std::expected<void, Intro2Type66Block> dispatch_model_effect(entity::EntityManager& manager, std::uint32_t id,
                                                             const WorkingFactoryFrame& frame, std::int32_t stage_code,
                                                             std::vector<std::uint64_t>& effects);

}  // namespace qel_game::intro2_type66
