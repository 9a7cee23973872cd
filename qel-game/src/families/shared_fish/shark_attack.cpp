/*
 * Runs a shark's hunt as a small state machine: phase 0 picks a prey, 1 approaches it, 2 swims
 * away to gain distance and 3 charges. publish_shark_attack installs the task, and tick_shark then
 * gathers positions, lets step_shark_phases update the state and hands speed, depth and target to
 * the swimming for one frame. pair_hook changes the same state when the shark meets another actor.
 * Adding, dropping or moving a random draw shifts the numbers for every later draw from that
 * generator.
 */
#include "qel_game/families/shared_fish/shark_attack.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "qel_formats/fixed_math.hpp"

namespace qel_game::shark_attack {

namespace {

namespace fm = qel_formats::fixed_math;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using shared_fish_tasks::FishTaskOutcome;
using Kind = FishTaskOutcome::Kind;

constexpr std::uint32_t SA_PLAYER_KIND = 1;
constexpr std::int32_t SA_RING_RAW = 1400;
constexpr std::uint32_t SA_RUN_UP_RAW = 5600;
constexpr std::uint32_t SA_LOST_RAW = 12600;
constexpr std::uint32_t SA_APPROACH_TIMER = 4'000'000;
constexpr std::uint32_t SA_CHARGE_TIMER = 10'000'000;
constexpr std::uint32_t SA_RECHARGE_TIMER = 2'000'000;
constexpr std::int32_t SA_SURFACE_MARGIN_RAW = 128;
constexpr std::int32_t SA_DIVE_THRESHOLD_RAW = 17;

// Differences wrap at 16 bits and so take the short way round: -32768 minus 32767 gives 1, not
// -65535.
std::int32_t sa_delta(std::int32_t a, std::int32_t b) { return fm::wrap_cast<std::int16_t>(a - b); }

// Random parts of a timer: the first spans 0 to 8,388,480 microseconds in steps of 128, the second
// 0 to 4,194,240 in steps of 64.
std::uint32_t sa_timer_9(std::uint32_t state) { return (state >> 9) & 0xFFFFFF80u; }
std::uint32_t sa_timer_10(std::uint32_t state) { return (state >> 10) & 0xFFFFFFC0u; }

const SharkPrey* sa_find(std::span<const SharkPrey> prey, std::uint32_t id) {
  const auto it = std::ranges::find(prey, id, &SharkPrey::id);
  return it != prey.end() ? &*it : nullptr;
}

// The target height above or below the prey, by how far it is.
std::int32_t sa_target_height(std::int32_t prey_y, std::int32_t own_y, std::uint32_t distance) {
  // Overshoots the prey's height by the gap still to close, then shifts by -32 at distance 0, by 0
  // at 1400 and by 96 at 5600. With prey_y -1000, own_y -1200 and distance 2800 the result is
  // -2000 + 1200 + 64 - 32 = -768.
  return 2 * prey_y - own_y + static_cast<std::int32_t>(32 * distance / SA_RING_RAW) - 32;
}

}  // namespace

std::optional<std::int16_t> shark_speed_base(const entity_collision_state::EntityTypeRuntimeMetadata& metadata) {
  const auto* swimming = metadata.sub_f.known_value();
  if (swimming == nullptr || !*swimming) return std::nullopt;
  return fm::wrap_cast<std::int16_t>((*swimming)->raw_word_at_0x04);
}

FishTaskOutcome publish_shark_attack(entity::Entity& shark, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                                     qel_formats::world_random::WorldRandom& random) {
  const std::optional<std::int16_t> base = shark_speed_base(metadata);
  // Refused before anything is touched: the slots keep their tasks and no random number is used.
  if (!base) return FishTaskOutcome::of(Kind::Unsupported);
  shark.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  shark.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  SharkAttackTaskState state;
  for (std::int32_t& speed : state.speeds) {
    // Each speed has its own draw and lands between 128/256 and 191/256 of the base; a base of 200
    // gives 100 to 149.
    const std::uint32_t r = random.next();
    speed = fm::floor_shr(std::int32_t{*base} * static_cast<std::int32_t>(128 + ((r >> 16) & 63)), 8);
  }
  const entity::RawPosition p = entity::raw_position(shark);
  state.target.target_position_raw = {static_cast<std::int16_t>(p.x), p.y, static_cast<std::int16_t>(p.z)};
  shark.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                                     ActorTaskRuntime::make<ActorTaskRuntimeFamily::SharkAttack>(state));
  return FishTaskOutcome::done();
}

std::uint32_t estimate_3d(std::int32_t dx, std::int32_t dy, std::int32_t dz) {
  const std::uint32_t ax = static_cast<std::uint32_t>(std::abs(dx));
  const std::uint32_t ay = static_cast<std::uint32_t>(std::abs(dy));
  const std::uint32_t az = static_cast<std::uint32_t>(std::abs(dz));
  // The longest axis plus half of the others: 300, 400 and 0 give 400 + 150 = 550, where the true
  // length is 500. The distance limits of the phases are compared with such estimates, not with
  // true lengths.
  const std::uint32_t m = std::max({ax, ay, az});
  return ((ax + ay + az - m) >> 1) + m;
}

std::uint32_t estimate_plane(std::int32_t dx, std::int32_t dz) {
  const std::uint32_t ax = static_cast<std::uint32_t>(std::abs(dx));
  const std::uint32_t az = static_cast<std::uint32_t>(std::abs(dz));
  return std::max(ax, az) + (std::min(ax, az) >> 1);
}

std::optional<std::int32_t> step_shark_phases(SharkAttackTaskState& s, std::span<const SharkPrey> prey,
                                              const SharkStepInput& in, qel_formats::world_random::WorldRandom& random) {
  const std::int32_t x = in.own[0], y = in.own[1], z = in.own[2];
  auto& target = s.target.target_position_raw;
  // 3. Choosing: the nearest player-kind actor, the earlier on a tie.
  if (s.phase == 0) {
    std::uint32_t best = 65535;
    for (const SharkPrey& p : prey) {
      if ((p.kind_word & SA_PLAYER_KIND) == 0) continue;
      const std::uint32_t e = estimate_3d(sa_delta(p.position_raw[0], x), sa_delta(p.position_raw[1], y),
                                          sa_delta(p.position_raw[2], z));
      if (e >= best) continue;
      s.prey = p.id;
      s.phase = 1;
      // Each nearer actor draws a timer again, so the number of draws depends on the order of the
      // prey list.
      s.timer_micros = sa_timer_9(random.next());
      best = e;
    }
  }
  // 4. The timer.
  const bool expired = s.timer_micros <= in.elapsed_micros;
  // Held at 0 so the unsigned value cannot wrap; a timer left at 0 counts as expired again in the
  // next step.
  s.timer_micros = expired ? 0 : s.timer_micros - in.elapsed_micros;

  const std::int32_t s0 = s.speeds[0];
  const std::int32_t s1 = s.speeds[1];
  if (s.phase == 1 || s.phase == 2) {
    // 5. Approaching and retreating: a point 1400 from the prey, or from the shark.
    const SharkPrey* p = sa_find(prey, s.prey);
    if (p == nullptr) {
      s.phase = 0;
    } else {
      const std::int32_t ax = fm::wrap_cast<std::int16_t>(x + in.velocity[0]);
      const std::int32_t az = fm::wrap_cast<std::int16_t>(z + in.velocity[1]);
      const std::int32_t ex = sa_delta(ax, p->position_raw[0]);
      const std::int32_t ez = sa_delta(az, p->position_raw[2]);
      const std::uint32_t d = estimate_plane(ex, ez);
      const auto di = static_cast<std::int32_t>(d);
      std::int32_t tx = ax;
      std::int32_t tz = az;
      if (s.phase == 1) {
        // Scales the offset from the prey to 1400, multiplying first because ex / di alone would
        // keep only -1, 0 or 1. An offset of 2800 along x gives the prey's x + 1400. At d == 0
        // there is no direction to scale.
        if (d != 0) {
          tx = p->position_raw[0] + ex * SA_RING_RAW / di;
          tz = p->position_raw[2] + ez * SA_RING_RAW / di;
        }
        s.speed = s1 / 2 + s0;
        if (expired) {
          s.phase = 2;
          s.timer_micros = sa_timer_10(random.next()) + SA_APPROACH_TIMER;
        }
      } else {
        if (d != 0) {
          tx = x + ex * SA_RING_RAW / di;
          tz = z + ez * SA_RING_RAW / di;
        }
        if (d > SA_RUN_UP_RAW) {
          s.phase = 3;
          s.timer_micros = sa_timer_10(random.next()) + SA_CHARGE_TIMER;
        } else {
          // Fastest beside the prey, slowing to s0 at 5600: with speeds 100 and 120, d = 2800
          // gives 220 - 60 = 160.
          s.speed = s0 + s1 - fm::wrap_mul(s1, di) / static_cast<std::int32_t>(SA_RUN_UP_RAW);
          if (expired) s.timer_micros = sa_timer_10(random.next()) + SA_APPROACH_TIMER;
        }
      }
      target = {fm::wrap_cast<std::int16_t>(tx), fm::wrap_cast<std::int16_t>(sa_target_height(p->position_raw[1], y, d)),
                fm::wrap_cast<std::int16_t>(tz)};
      // Has to follow the phase changes above, because beyond 12600 it also cancels a charge begun
      // in this same step.
      if (d > SA_LOST_RAW) s.phase = 0;
    }
  } else if (s.phase == 3) {
    // 6. Charging at the prey itself.
    const SharkPrey* p = sa_find(prey, s.prey);
    if (p == nullptr) {
      s.phase = 0;
    } else {
      const std::int32_t dx = sa_delta(p->position_raw[0], x);
      const std::int32_t dy = sa_delta(p->position_raw[1], y);
      const std::int32_t dz = sa_delta(p->position_raw[2], z);
      const std::uint32_t e = estimate_3d(dx, dy, dz);
      target = {p->position_raw[0], fm::wrap_cast<std::int16_t>(sa_target_height(p->position_raw[1], y, e)),
                p->position_raw[2]};
      const std::int32_t dot = fm::wrap_add(fm::wrap_add(fm::mul_q31(in.forward[2], dz), fm::mul_q31(in.forward[0], dx)),
                                            fm::mul_q31(in.forward[1], dy));
      // Near the prey and no longer facing it, the shark has swum past. The timer is not reset, so
      // the approach that follows starts with the time the charge had left.
      if (e < static_cast<std::uint32_t>(SA_RING_RAW) && dot < 1) {
        s.phase = 1;
        s.speed = s0;
      } else {
        // Expiry counts only from 1400 outwards; closer in, a prey still ahead keeps being
        // charged. Farther out the charge gets a new timer, and becomes an approach if the prey is
        // not ahead.
        if (e >= static_cast<std::uint32_t>(SA_RING_RAW) && expired) {
          if (dot < 1) s.phase = 1;
          s.timer_micros = sa_timer_9(random.next()) + SA_RECHARGE_TIMER;
        }
        s.speed = s0;
        // The more squarely the shark faces the prey, the more of s1 it gets: with speeds 100 and
        // 120, e = 2800 and dot = 1400 give 60 + 100 = 160.
        if (dot > 0 && e != 0) s.speed = fm::wrap_mul(dot, s1) / static_cast<std::int32_t>(e) + s0;
      }
    }
  }
  // 7. Never above half a world unit below the sea; a dive or a climb of 17
  // or more sets the swimming depth.
  const std::int32_t cap = std::int32_t{in.sea_level} - SA_SURFACE_MARGIN_RAW;
  if (target[1] > cap) target[1] = fm::wrap_cast<std::int16_t>(cap);
  // During a charge, or within 16 of the target height, no depth is returned and tick_shark leaves
  // the earlier one in place.
  if (s.phase != 3 && std::abs(target[1] - y) >= SA_DIVE_THRESHOLD_RAW) {
    return std::int32_t{target[1]} - 32 * std::int32_t{in.cell_height};
  }
  return std::nullopt;
}

SharkTouch pair_hook(SharkAttackTaskState& state, const SharkBasisSnapshot& basis, std::uint32_t counterpart_id,
                     const std::array<std::int16_t, 3>& counterpart_raw, qel_formats::world_random::WorldRandom& random) {
  constexpr std::uint32_t BITE_TIMER = 100'000;
  std::int64_t dot = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    dot += fm::floor_shr(std::int64_t{sa_delta(counterpart_raw[i], basis.position_raw[i])} * basis.forward[i], 31);
  }
  // Tested before the prey's id, so any actor behind a charging shark turns it away, prey or not.
  if (dot < 0) {
    if (state.phase != 3) return SharkTouch::Ignored;
    state.phase = 2;
    state.timer_micros = sa_timer_10(random.next()) + SA_APPROACH_TIMER;
    return SharkTouch::TurnedAway;
  }
  if (counterpart_id != state.prey) return SharkTouch::NotPrey;
  // Replaces whatever time was left, so a bite during an approach leads to the retreat about a
  // tenth of a second later.
  state.timer_micros = BITE_TIMER;
  return SharkTouch::Bite;
}

FishTaskOutcome tick_shark(entity::EntityManager& manager, entity::Entity& shark, SharkAttackTaskState& state,
                           const shared_fish_tasks::FishTaskFrame& frame) {
  // 1. and 2. The prey list and the shark's raw values.
  if (!shark.body_basis) return FishTaskOutcome::failed("shark basis");
  std::vector<SharkPrey> prey;
  prey.reserve(manager.entities().size());
  for (const entity::Entity& e : manager.entities()) {
    // Actors that are not live stay out of the list, so a chosen prey that stops being live sends
    // the shark back to phase 0.
    if (e.live != 1) continue;
    const entity::RawPosition p = entity::raw_position(e);
    prey.push_back({e.id, e.capability_flags,
                    {static_cast<std::int16_t>(p.x), p.y, static_cast<std::int16_t>(p.z)}});
  }
  const entity::RawPosition own = entity::raw_position(shark);
  const hover::RawVelocity v = entity::raw_velocity(shark);
  const SharkStepInput input{.own = {static_cast<std::int16_t>(own.x), own.y, static_cast<std::int16_t>(own.z)},
                             .velocity = {v[0], v[2]},
                             .forward = shark.body_basis->forward,
                             .elapsed_micros = frame.elapsed_micros,
                             .sea_level = frame.sea_level,
                             .cell_height = frame.cell_height};
  const std::optional<std::int32_t> depth = step_shark_phases(state, prey, input, frame.random);
  // 8. The swimming takes the speed and the depth; one frame of the mover.
  if (!shark.fish_runtime) return FishTaskOutcome::of(Kind::Missing);
  // Speed and depth are set before run_frame so that they are in place for this frame's movement.
  shark.fish_runtime->swimming.target_speed_raw = state.speed;
  if (depth) shark.fish_runtime->swimming.depth_target_raw = *depth;
  const auto moved = shared_fish_tasks::run_frame(shark, frame, &state.target);
  if (!moved) return FishTaskOutcome::blocked(moved.error());
  return FishTaskOutcome::done();
}

}  // namespace qel_game::shark_attack
