#pragma once

// The target prelude's planning, for a planner that reads its input where it
// keeps it. `In` names each part of the prelude's input as `TargetPreludeInput`
// holds it, by accessor: `record()`, `lookup()`, `topology()`,
// `sub_a_descriptor()`, `steering_divisor_raw()`, `couple_yaw_into_roll_raw()`,
// `elapsed_micros()`, `sub_a()`, `heading_raw()`, `roll_raw()`,
// `position_raw()` and `failed_lookup_blocks()` (an optional part as
// `std::optional` or `qel_core::PlainOptional`). The frame machine and its
// straight run read the frame's request and state in place; everyone else
// goes through `plan_target_prelude_in_place`.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/common/common_mover/target_prelude.hpp"

namespace qel_game::common_mover::target_prelude {

namespace prelude_plan {

namespace fm = qel_formats::fixed_math;
using frame_machine::CommonMoverRequiredDescriptor;
using frame_machine::CommonMoverTargetPreludeBlock;
using Lookup = CommonMoverTrackedTargetLookup;
using Kind = CommonMoverFrameBlock::Kind;

inline constexpr std::uint32_t DYING_BIT = 0x4000;
inline constexpr std::uint16_t SUB_I_TURN = 8192;
inline constexpr std::int32_t DETOUR_NEAR_RAW = 1536;  // closer than this along an axis: the detour stays by the target
inline constexpr std::int32_t DETOUR_MIN_SPEED = 50;
inline constexpr std::int32_t REVERSAL_STEP_BASE = 125000;

inline TargetPreludeStop unresolved_target(std::uint32_t handle) {
  return CommonMoverFrameBlock::target_prelude(CommonMoverTargetPreludeBlock::unresolved_tracked_target(handle));
}

inline std::int16_t word(std::int32_t v) { return fm::wrap_cast<std::int16_t>(v); }

// How far apart two coordinates lie, as the 16-bit magnitude the detour tests.
inline std::uint16_t separation(std::int16_t a, std::int16_t b) {
  return static_cast<std::uint16_t>(fm::unsigned_abs(std::int32_t{a} - b));
}

// `make_plan()` builds a fresh plan where the caller keeps it and returns it;
// it is called once, when nothing stops the prelude, and not at all when
// something does.
template <class In, class MakePlan>
  requires std::is_invocable_r_v<CommonMoverTargetPreludePlan&, MakePlan&>
TargetPreludeStop plan_target_prelude_from(const In& in, TargetPreludeRandom& random, MakePlan&& make_plan) {
  const WanderNearPrivateState& record = in.record();
  const Lookup& lookup = in.lookup();
  const CommonMoverComponentTopology& topology = in.topology();
  // Whether the type steers (its Sub-D descriptor is there), and whether it
  // rolls as it turns.
  const auto& coupling = in.couple_yaw_into_roll_raw();
  const bool steers = topology.sub_d && coupling.has_value();
  const bool rolls_into_turns = steers && *coupling;
  const std::uint32_t handle = record.tracked_entity_handle;

  // The tracked entity: a dying one ends the frame, a gone one (its state
  // known to be empty) too; one whose state cannot be read blocks it.
  const RetailStateWord& tracked = lookup.state_word;
  if (handle != 0) {
    if (lookup.kind == Lookup::Kind::Unresolved) return unresolved_target(handle);
    if (lookup.kind == Lookup::Kind::Found || lookup.kind == Lookup::Kind::Failed) {
      if ((tracked.known_mask & DYING_BIT) == 0) return unresolved_target(handle);
      if ((tracked.value & DYING_BIT) != 0) return CommonMoverFrameEnded{0, tracked};
      if (tracked.value == 0) {
        if (tracked.known_mask == 0xFFFFFFFFu) return CommonMoverFrameEnded{1, tracked};
        return unresolved_target(handle);
      }
    }
  }

  std::int32_t state = in.sub_a().state;
  if (topology.sub_a) {
    if (state == sub_a_state::MISSING) return TargetPreludeStop(CommonMoverFrameBlock::of(Kind::MissingSubARuntime));
    if (state == sub_a_state::UNRESOLVED) {
      return TargetPreludeStop(CommonMoverFrameBlock::of(Kind::UnresolvedSubARuntime));
    }
  } else {
    state = sub_a_state::MISSING;
  }
  const bool mismatch = state != sub_a_state::MISSING && record.direction != in.sub_a().drive_scale;
  if (topology.sub_d && !topology.sub_i && mismatch && !steers) {
    return TargetPreludeStop(CommonMoverFrameBlock::missing_required_descriptor(CommonMoverRequiredDescriptor::SubD));
  }
  if (in.failed_lookup_blocks() && lookup.kind == Lookup::Kind::Failed) {
    return TargetPreludeStop(CommonMoverFrameBlock::from_words(tracked.value, tracked.known_mask));
  }

  // A fresh plan, made where it is kept (not made aside and copied over).
  CommonMoverTargetPreludePlan& plan = make_plan();
  plan.heading_raw = in.heading_raw();
  plan.roll_raw = in.roll_raw();
  std::int32_t target_speed = in.sub_a().target_speed_raw;
  std::int32_t direction = record.direction;
  std::int32_t timer = record.reversal_timer_ms;
  std::uint8_t draws = 0;
  const auto draw = [&] {
    ++draws;
    return random.draw();
  };

  // A live tracked entity is led by its velocity, except during a detour.
  RawPositionWords target = record.target_position_raw;
  if (handle != 0 && lookup.kind == Lookup::Kind::Found && tracked.value != 0 && (tracked.value & DYING_BIT) == 0 &&
      direction == 1 && timer == 0) {
    const std::int64_t lead = std::int64_t{fm::wrap_mul(static_cast<std::int32_t>(in.elapsed_micros()), 4096)};
    for (std::size_t i = 0; i < 3; ++i) {
      target[i] = word(std::int32_t{lookup.position_raw[i]} + fm::floor_shr(lookup.velocity_raw[i] * lead, 31));
    }
    plan.tracked_target_extrapolated = true;
  }

  const auto& descriptor = in.sub_a_descriptor();
  const std::int32_t base = descriptor ? std::int32_t{word(descriptor->target_speed_base_raw)} : 0;
  if (mismatch) {
    const std::int32_t divisor = in.steering_divisor_raw();
    const bool reverses_sub_d = steers && !topology.sub_i;
    if (reverses_sub_d && static_cast<std::uint32_t>(divisor / 4 * 4) < 4) {
      return TargetPreludeStop(CommonMoverFrameBlock::target_prelude(
          CommonMoverTargetPreludeBlock::invalid_sub_d_reversal_divisor(divisor)));
    }
    if (topology.sub_i) {
      // An animated walker simply turns about.
      plan.heading_raw = static_cast<std::uint16_t>(plan.heading_raw + SUB_I_TURN);
    } else {
      if (descriptor) {
        const std::uint32_t first = draw();
        target_speed = DETOUR_MIN_SPEED;
        if (base - static_cast<std::int32_t>(first >> 23) >= DETOUR_MIN_SPEED) {
          target_speed = base - static_cast<std::int32_t>(draw() >> 23);
        }
        state = sub_a_state::RESOLVED;
      }
      if (reverses_sub_d) {
        const std::int32_t quarter = divisor / 4;
        if (quarter == 0) qel_core::fatal_stop("preflight checked");
        const auto step = static_cast<std::uint32_t>(fm::wrap_div(REVERSAL_STEP_BASE, quarter)) >> 2;
        plan.heading_raw = static_cast<std::uint16_t>(plan.heading_raw - step);
        if (rolls_into_turns) plan.roll_raw = static_cast<std::uint16_t>(plan.roll_raw - step);
        plan.sub_d_reversal_write = CommonMoverSubDReversalWrite{
            std::int32_t{fm::wrap_cast<std::int16_t>(step)}, plan.heading_raw, plan.roll_raw};
      }
      // The detour point: near the target, a little short of it; far from
      // it, somewhere around the actor.
      const std::uint32_t r1 = draw();
      const std::uint32_t r2 = draw();
      const std::uint32_t s = r1 >> 16;
      const RawPositionWords& at = in.position_raw();
      target[0] = separation(at[0], target[0]) < DETOUR_NEAR_RAW
                      ? word(std::int32_t{target[0]} - static_cast<std::int32_t>(s >> 8))
                      : word(std::int32_t{at[0]} + static_cast<std::int32_t>(s >> 6) - 512);
      target[2] = separation(at[2], target[2]) < DETOUR_NEAR_RAW
                      ? word(std::int32_t{target[2]} - static_cast<std::int32_t>(r2 >> 24))
                      : word(std::int32_t{at[2]} + static_cast<std::int32_t>(r2 >> 22));
      target[1] = at[1];
      timer = DETOUR_MS;
      direction = -direction;
    }
    plan.mismatch_applied = true;
    if (topology.sub_f) plan.sub_f_reverse_write = direction == -1;
    if (topology.sub_g) plan.sub_g_reverse_write = direction == -1;
  }

  plan.direction_propagation_count = plan.mismatch_applied ? 1 : 0;
  if (timer != 0) {
    timer = fm::wrap_sub(timer, static_cast<std::int32_t>(in.elapsed_micros() / 1000));
    if (timer < 1) {
      // The detour is over: forward again, at a fresh speed a little above the base.
      if (state != sub_a_state::MISSING && descriptor) {
        target_speed = base + base * static_cast<std::int32_t>(draw() >> 24) / 2560;
        state = sub_a_state::RESOLVED;
      }
      plan.timer_expired = true;
      direction = 1;
      timer = 0;
      if (topology.sub_f) plan.sub_f_reverse_write = false;
      if (topology.sub_g) plan.sub_g_reverse_write = false;
      plan.direction_propagation_count = plan.mismatch_applied ? 2 : 1;
    }
  }

  plan.sub_a_runtime = {state, target_speed, direction, in.sub_a().gain_raw};
  if (topology.sub_l) plan.sub_l_target_write = target;
  plan.target_state = {target, handle, direction, timer};
  plan.rng_draw_count = random.steps() ? draws : 0;
  return {};
}

// The same, with the plan written over `plan` (which keeps its old value when
// something stops the prelude).
template <class In>
TargetPreludeStop plan_target_prelude_from(const In& in, TargetPreludeRandom& random, CommonMoverTargetPreludePlan& plan) {
  return plan_target_prelude_from(in, random, [&plan]() -> CommonMoverTargetPreludePlan& {
    std::destroy_at(&plan);
    return *std::construct_at(&plan);
  });
}

}  // namespace prelude_plan

using prelude_plan::plan_target_prelude_from;

}  // namespace qel_game::common_mover::target_prelude
