/*
 * Runs a gun turret's task: it picks a target, turns towards it, and hands a fire request and the
 * joint angles to the host. The tick checks the task, works on a copy of its state inside a task
 * visit, and writes the copy back before the visit ends. Two timers steer a run: the reacquire
 * countdown decides when to scan again, and the lifetime countdown runs while no target is locked
 * and ends the task at zero. Steps return an error when a needed fact is unknown, false to carry
 * on and true when the lifetime is over.
 */
#include "qel_game/families/intro2_gun_turret/task.hpp"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/intro2_gun_turret/profile.hpp"
#include "qel_game/families/intro2_gun_turret/task/math.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_gun_turret {

namespace {

namespace fm = qel_formats::fixed_math;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using Kind = TurretTaskBlock::Kind;

// Inclusive: a candidate at 5119 still counts, and there `5120 - d` is 1, so a candidate in range
// scores at least 1.
constexpr std::uint32_t TARGET_RANGE = 5119;
// Separates classes, not distances. A class weight of 131,072 at the far edge gives 131,072 - 5119
// + 5120 = 131,073, still a lock; a weight of 65,536 reaches at most 70,656 and does not lock.
constexpr std::int32_t LOCK_SCORE = 131'072;
constexpr std::uint32_t RECENT_RELATION_MICROS = 750'000;
constexpr std::uint32_t LIFETIME_MICROS = 6'000'000;


Entity* find(std::span<Entity> entities, std::uint32_t id) {
  for (Entity& e : entities)
    if (e.id == id) return &e;
  return nullptr;
}

TurretTaskBlock runtime(std::string_view m) { return TurretTaskBlock::runtime(m); }

// Whether a slot is empty or refers to a wrapper without a state.
bool empty_slot(const Entity& e, ActorTaskSlot slot) { return e.actor_task_state(slot) == nullptr; }

// `Unknown` is kept apart from `Old` so that a missing age can end in an error instead of passing
// for an expired link.
enum class TimerClass : std::uint8_t { Unknown, Recent, Old };

TimerClass timer_class(const Entity& e) {
  const auto* age = e.attachment_age_micros.known_value();
  if (age == nullptr) return TimerClass::Unknown;
  // An age of 749,999 is recent; 750,000 is already old.
  return *age < RECENT_RELATION_MICROS ? TimerClass::Recent : TimerClass::Old;
}

// The relation filter of a candidate: keep it, skip it, or fail.
std::expected<bool, TurretTaskBlock> relation_keeps(const Entity& turret, const Entity& c) {
  // A recent link in either direction drops the candidate, an old one does not. Missing facts
  // bring the error unless a known recent link has already settled the answer.
  const auto error = std::unexpected(runtime("turret target relation"));
  const auto* turret_relation = turret.attached_entity_handle.known_value();
  const bool turret_names_c = turret_relation != nullptr && *turret_relation == c.id;
  const TimerClass turret_class = timer_class(turret);
  const auto* c_relation = c.attached_entity_handle.known_value();
  const bool c_names_turret = c_relation != nullptr && *c_relation == turret.id;
  const TimerClass c_class = timer_class(c);
  // The candidate's side cannot be judged here. The one way to an answer is a recent link from the
  // turret to it, which drops the candidate whatever its own side says.
  if (c_relation == nullptr || (c_names_turret && c_class == TimerClass::Unknown)) {
    if (!turret_names_c) return error;
    if (turret_class == TimerClass::Recent) return false;
    return error;
  }
  // Comes before the turret's own relation is required, since this link is enough to drop the
  // candidate.
  if (c_names_turret && c_class == TimerClass::Recent) return false;
  if (turret_relation == nullptr) return error;
  if (turret_names_c) {
    if (turret_class == TimerClass::Recent) return false;
    if (turret_class == TimerClass::Unknown) return error;
    return true;
  }
  return true;
}

// Each lane's difference wraps to 16 bits, so distance is measured the short way round the
// coordinate range: from 0xFFF0 to 0x0010 is 32, not 65,504.
std::int32_t raw_distance(std::uint64_t a, std::uint64_t b) {
  std::array<std::int32_t, 3> d{};
  for (unsigned c = 0; c < 3; ++c)
    d[c] = fm::wrap_cast<std::int16_t>(static_cast<std::uint16_t>(b >> (16 * c)) - static_cast<std::uint16_t>(a >> (16 * c)));
  return task::math::octagonal_distance(d);
}

// The packed raw position of an entity as the 16-bit lanes of the aim.
std::uint64_t packed16(std::uint64_t raw) { return raw & 0xFFFF'FFFF'FFFFull; }

// Lanes come out signed, in the order x, height, z; a z of 0xE400 reads as -7168.
std::array<std::int16_t, 3> lanes(std::uint64_t raw) {
  return {fm::wrap_cast<std::int16_t>(raw), fm::wrap_cast<std::int16_t>(raw >> 16), fm::wrap_cast<std::int16_t>(raw >> 32)};
}

// One run of the task with its state held apart: timers, target, aim, fire.
TurretStep body(entity::EntityManager& manager, std::uint32_t id, GunTurretTaskState& s,
                const TurretTaskContext& context, world_fx::WorldFx& fx, const GunTurretHost& host) {
  const std::uint32_t elapsed = context.elapsed;
  Entity* turret = manager.find_entity(id);
  if (turret == nullptr) return std::unexpected(TurretTaskBlock::of(Kind::Allocation));
  // Cleared ahead of the checks, so the turret stands still even on a run that stops early.
  turret->velocity = {};
  if (!word_bit(turret->state_flags.known_mask, 12)) return std::unexpected(runtime("turret state"));
  // With bit 12 set the run ends before either countdown is touched; the task clock has already
  // been advanced by the caller.
  if (word_bit(turret->state_flags.value, 12)) return false;

  // Scans once the countdown falls below zero: 10 left and 16 elapsed gives -6 and a scan, while
  // exactly 0 waits for the next run. `acquire` sets a fresh countdown, so the overshoot is not
  // carried over.
  const std::int32_t left = fm::wrap_sub(s.reacquire_countdown, static_cast<std::int32_t>(elapsed));
  if (left >= 0) {
    s.reacquire_countdown = left;
  } else if (auto acquired = acquire(manager.entities(), id, s, fx); !acquired) {
    return acquired;
  }
  // Read after a possible scan, so a new lock counts at once. A target lost further down sets the
  // field for the next run and leaves this value alone.
  const bool unlocked = s.countdown_active != 0;
  if (unlocked) {
    // The test includes equality and comes before the subtraction, which keeps the unsigned
    // countdown from wrapping: 16 left and 16 elapsed ends the task.
    if (s.lifetime_countdown <= elapsed) return true;
    s.lifetime_countdown -= elapsed;
  }

  std::optional<std::array<std::int32_t, 3>> aim;
  const Entity* target = s.target_id == 0 ? nullptr : manager.find_entity(s.target_id);
  if (target == nullptr) {
    // A target that was being followed has gone, so the countdown drops to 0 and the next run with
    // any elapsed time scans. If nothing had been followed, the countdown runs its course.
    if (s.track_time != 0) {
      s.reacquire_countdown = 0;
      s.target_id = 0;
    }
    s.track_time = 0;
    s.countdown_active = 1;
  } else {
    const auto target_position = lanes(target->position_raw());
    const auto target_velocity = lanes(target->velocity_raw());
    turret = manager.find_entity(id);
    if (turret == nullptr) return std::unexpected(TurretTaskBlock::of(Kind::Allocation));
    if (!turret->body_basis) return std::unexpected(runtime("turret body basis"));
    if (turret->entity_type >= manager.type_metadata.size()) return std::unexpected(runtime("turret metadata"));
    const auto* emitter = std::as_const(manager.type_metadata)[turret->entity_type].projectile_emitter.known_value();
    if (emitter == nullptr || !emitter->has_value()) return std::unexpected(runtime("turret descriptor"));
    const auto speed = emitter_descriptor::EmitterFields::from(**emitter).launch_speed;
    // The speed serves as a divisor when the lead is worked out, so zero has to stop here.
    if (speed == 0) return std::unexpected(runtime("turret lead divisor"));
    task::math::TrackInput in{};
    in.basis = {turret->body_basis->lateral, turret->body_basis->up, turret->body_basis->forward};
    in.yaw = s.yaw;
    in.pitch = s.pitch;
    in.elapsed = elapsed;
    in.tick = context.tick;
    in.turret = lanes(turret->position_raw());
    in.target = target_position;
    in.target_velocity = target_velocity;
    in.speed = speed;
    in.drop = s.drop != 0;
    const task::math::TrackOutput out = task::math::track(in);
    s.yaw = out.yaw;
    s.pitch = out.pitch;
    s.track_time += elapsed;
    // An unlocked turret goes on turning towards its target, but an aim for a shot is passed on
    // only under a lock.
    if (!unlocked && out.fire) aim = out.aim;
  }

  // The fire stage, through the host.
  const auto aim_block = [](TurretAimBlock::Kind k, std::string_view m = {}) {
    return std::unexpected(TurretTaskBlock{Kind::Aim, {}, TurretAimBlock{k, m}});
  };
  if (!host.manager_authenticates(manager, id)) return aim_block(TurretAimBlock::Kind::Allocation);
  turret = manager.find_entity(id);
  const auto descriptor = host.descriptor(*turret);
  if (turret->entity_type >= manager.type_metadata.size() || !descriptor)
    return aim_block(TurretAimBlock::Kind::Descriptor);
  const auto* row = std::as_const(manager.type_metadata)[turret->entity_type].projectile_emitter.known_value();
  // Tracking took its launch speed from the type's row, while the request below is filled from the
  // host's descriptor. They must be equal, or the turret would lead for one shot and fire another.
  if (row == nullptr || !row->has_value() || !(**row == *descriptor)) return aim_block(TurretAimBlock::Kind::Descriptor);
  bool feedback_flag = false;
  // Bit 26 matters only to turrets with capability bit 3; for the others the flag stays false and
  // an unknown bit is no error.
  if (word_bit(turret->capability_flags, 3)) {
    if (!word_bit(turret->state_flags.known_mask, 26))
      return aim_block(TurretAimBlock::Kind::Runtime, "4147A0 firing feedback state");
    feedback_flag = word_bit(turret->state_flags.value, 26);
  }
  const auto fields = emitter_descriptor::EmitterFields::from(*descriptor);
  TurretFireRequest request{};
  request.frame_step = context.frame_step;
  request.aim = aim;
  request.method = fields.method;
  request.fire_interval = fields.cadence;
  request.speed = fields.launch_speed;
  request.alternate = fields.muzzle1 != 0;
  request.companion = fields.auxiliary != 0;
  request.fx = &fx;
  request.feedback_flag = feedback_flag;
  request.network_session = context.network_session;
  request.feedback = context.feedback;
  request.tick = context.tick;
  request.turret_id = id;
  request.turret_position = packed16(turret->position_raw());
  // Called without a shot to take as well; `aim` is then empty, and the frame step still reaches
  // the host.
  const auto fired = host.with_aim(*turret, request);
  if (!fired) {
    if (std::holds_alternative<AimCustody>(fired.error())) return aim_block(TurretAimBlock::Kind::QueueCustody);
    return aim_block(TurretAimBlock::Kind::Runtime, std::get<AimRuntime>(fired.error()).message);
  }
  // Low half the negated yaw, high half the pitch. The 16-bit casts keep a negative angle out of
  // the other half: yaw 0x100 and pitch 0x20 give 0x0020FF00.
  const std::uint32_t word =
      std::uint32_t{static_cast<std::uint16_t>(-s.yaw)} | std::uint32_t{static_cast<std::uint16_t>(s.pitch)} << 16;
  if (!host.store_l_outputs(*turret, word)) return std::unexpected(TurretTaskBlock::of(Kind::Allocation));
  return false;
}

}  // namespace

std::string debug_text(const TurretTaskBlock& block) {
  switch (block.kind) {
    case Kind::Allocation:
      return "Allocation";
    case Kind::Graph:
      return "Graph";
    case Kind::Runtime:
      return fmt::format("Runtime(\"{}\")", block.message);
    case Kind::Aim:
      break;
  }
  // Indexed by the enumerator's value, so the names must stay in the order of
  // `TurretAimBlock::Kind`.
  constexpr std::string_view AIM_NAMES[] = {"Allocation", "Descriptor", "QueueCustody", "Runtime"};
  const auto k = static_cast<std::size_t>(block.aim.kind);
  if (block.aim.kind == TurretAimBlock::Kind::Runtime) return fmt::format("Aim(Runtime(\"{}\"))", block.aim.message);
  return fmt::format("Aim({})", AIM_NAMES[k]);
}

// Holds when the context has the turret's style, the turret task sits in the tertiary slot and the
// other two slots are empty. An entity without a context fails at the style, since an empty
// optional equals no value.
bool graph_authenticates(const Entity& e) {
  if (context_style(e) != TURRET_PROGRAM_STYLE) return false;
  const auto* tertiary = e.actor_task_state(ActorTaskSlot::Tertiary);
  return tertiary != nullptr && tertiary->family() == ActorTaskRuntimeFamily::Intro2GunTurret &&
         empty_slot(e, ActorTaskSlot::Primary) && empty_slot(e, ActorTaskSlot::Secondary);
}

// Scans the entities in store order for the best score and records the winner in `s`. It starts
// out unlocked, and a lock is granted only after the whole scan, so an error midway leaves the
// turret unlocked with its old target.
TurretStep acquire(std::span<Entity> entities, std::uint32_t turret_id, GunTurretTaskState& s, world_fx::WorldFx& fx) {
  s.countdown_active = 1;
  // At least half a second, plus four times the draw's upper part. The draw precedes every check,
  // so the shared generator advances even on a call that fails.
  s.reacquire_countdown = static_cast<std::int32_t>(500'000 + 4 * (fx.random.next() >> 16));
  Entity* turret = find(entities, turret_id);
  if (turret == nullptr) return std::unexpected(TurretTaskBlock::of(Kind::Allocation));
  if (!word_bit(turret->state_flags.known_mask, 13)) return std::unexpected(runtime("turret state"));
  std::array<std::int32_t, 3> weights{};
  if (word_bit(turret->state_flags.value, 13)) {
    // Clears bits 2, 3 and 12 and then sets bit 3. The branch below undoes this from the snapshot
    // once state bit 13 is clear, and marks state bit 0x100 if the flags really changed.
    turret->capability_flags = (turret->capability_flags & ~0x100Cu) | 8u;
    weights = {0, 196'608, 131'072};
  } else {
    if (turret->capability_flags != s.type_flags_snapshot) turret->state_flags.commit(0x100, 0x100);
    turret->capability_flags = s.type_flags_snapshot;
    weights = s.prefer == 0 ? std::array<std::int32_t, 3>{131'072, 65'536, 0}
                            : std::array<std::int32_t, 3>{0, 196'608, 131'072};
  }
  const std::uint64_t at = turret->position_raw();
  std::int32_t best = 0;
  // Defaults to the present target, so a scan that finds nobody keeps it, though without a lock.
  std::uint32_t best_id = s.target_id;
  for (const Entity& c : entities) {
    if (c.id == turret_id) continue;
    // 0xD is bits 0, 2 and 3, the three classes that `cls` tells apart below.
    if ((c.capability_flags & 0xD) == 0) continue;
    if (!word_bit(c.state_flags.known_mask, 14)) return std::unexpected(runtime("turret state"));
    if (word_bit(c.state_flags.value, 14)) continue;
    if (c.state_flags.value == 0) {
      // A zero value proves nothing while some bits are unknown, so the candidate is skipped only
      // when the whole word is known.
      if (c.state_flags.known_mask != 0xFFFF'FFFFu) return std::unexpected(runtime("turret target nonzero state"));
      continue;
    }
    const auto keeps = relation_keeps(*turret, c);
    if (!keeps) return std::unexpected(keeps.error());
    if (!*keeps) continue;
    if (!word_bit(c.state_flags.known_mask, 15)) return std::unexpected(runtime("turret state"));
    if (!word_bit(c.state_flags.value, 15)) continue;
    std::int32_t d = raw_distance(at, c.position_raw());
    // The present target counts as half as far again: 3000 becomes 4500, and 3600 becomes 5400,
    // which is out of range. A rival of the same class can therefore win from somewhat further
    // off.
    if (c.id == s.target_id) d = 6 * d / 4;
    if (d > static_cast<std::int32_t>(TARGET_RANGE)) continue;
    const std::size_t cls = word_bit(c.capability_flags, 3) ? 0 : word_bit(c.capability_flags, 0) ? 1 : 2;
    // Weights differ by at least 65,536 and distance shifts a score by at most 5119, so class
    // decides first and distance only within a class.
    const std::int32_t score = weights[cls] - d + 5120;
    // Strictly greater, so on a tie the entity that comes first in the store wins.
    if (score > best) {
      best = score;
      best_id = c.id;
      if (score > LOCK_SCORE - 1)
        s.reacquire_countdown = static_cast<std::int32_t>(2'500'000 + ((fx.random.next() >> 12) & ~15u));
    }
  }
  s.target_id = best_id;
  if (best > LOCK_SCORE) {
    s.countdown_active = 0;
    // A lock stops the lifetime countdown and refills it, so losing the target later leaves the
    // full six seconds.
    s.lifetime_countdown = LIFETIME_MICROS;
  }
  return false;
}

TurretStep tick_intro2_gun_turret_task(entity::EntityManager& manager, std::uint32_t turret_id,
                                       const TurretTaskContext& context, world_fx::WorldFx& fx,
                                       const GunTurretHost& host) {
  Entity* turret = manager.find_entity(turret_id);
  if (turret == nullptr) return std::unexpected(TurretTaskBlock::of(Kind::Graph));
  switch (host.task_authenticates(manager, *turret)) {
    case GunTurretHost::TaskCheck::Holds:
      break;
    case GunTurretHost::TaskCheck::Graph:
      return std::unexpected(TurretTaskBlock::of(Kind::Graph));
    case GunTurretHost::TaskCheck::Allocation:
      return std::unexpected(TurretTaskBlock::of(Kind::Allocation));
  }
  const auto task = turret->actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
  const auto* wrapper = task ? turret->actor_tasks.wrappers().find(*task) : nullptr;
  // `in_callback` bars a second entry while a visit to this task is still open.
  if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state)
    return std::unexpected(TurretTaskBlock::of(Kind::Graph));
  const auto* held = wrapper->state->get_if<ActorTaskRuntimeFamily::Intro2GunTurret>();
  if (held == nullptr) qel_core::fatal_stop("internal error: entered unreachable code: turret task state");
  if (held->prefer > 1) return std::unexpected(TurretTaskBlock::of(Kind::Graph));

  // The run changes this copy, not the task's stored state, which is replaced in one go at the end
  // of the visit.
  GunTurretTaskState copy = *held;
  actor_task_owner::advance_task_clock(copy.timer, context.elapsed);
  std::exception_ptr stopped;
  TurretStep result = false;
  turret->actor_tasks.begin_exact_visit_with(ActorTaskSlot::Tertiary, *task, [&](auto& state) {
    try {
      result = body(manager, turret_id, copy, context, fx, host);
    } catch (const qel_core::FatalStop&) {
      // The state goes back and the visit ends before the stop goes on.
      stopped = std::current_exception();
    }
    // Also reached after an error or a caught stop, so timers and random-driven countdowns from a
    // broken run are kept.
    if (auto* s = state.template get_if<ActorTaskRuntimeFamily::Intro2GunTurret>()) *s = copy;
  });
  turret = manager.find_entity(turret_id);
  if (turret == nullptr) return std::unexpected(TurretTaskBlock::of(Kind::Allocation));
  const bool alive = turret->actor_tasks.finish_exact_visit(*task);
  if (stopped) std::rethrow_exception(stopped);
  // If the task did not survive its visit the answer is false, even when the run returned an
  // error.
  if (!result || !*result || !alive) return alive ? result : TurretStep{false};
  if (!word_bit(turret->state_flags.known_mask, 12)) return std::unexpected(runtime("turret state"));
  // The lifetime ran out; this is reported as true only while state bit 12 is still clear after
  // the run.
  return !word_bit(turret->state_flags.value, 12);
}

}  // namespace qel_game::intro2_gun_turret
