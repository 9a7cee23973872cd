#pragma once

// The target prelude of a common-mover frame, run by
// `CommonMoverFrameMachine::start` before any motion. It checks the actor's
// tracked target against what the caller looked up for it this frame, ends
// the frame at once when the tracked entity is dying or gone, leads a moving
// target by its velocity, and, when the actor drives the wrong way, either
// turns it (actors with component I) or sends it on a random detour of
// 1.5 s. It only plans: the caller commits the plan (`CommitTargetPrelude`).
//
// Its draws come from the random source of the frame machine's instance;
// every draw is one step of the world generator, and the number of draws is
// part of the plan (`rng_draw_count`), since every later draw of the frame
// depends on it.

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_collision_state.hpp"
#include "qel_game/families/common/common_mover/frame_block.hpp"
#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game::common_mover::target_prelude {

using entity_collision_state::CommonMoverComponentTopology;
using entity_collision_state::RetailStateWord;
using entity_collision_state::SubAPropulsionDescriptor;
using frame_machine::CommonMoverFrameBlock;
using wander_near_location::RawPositionWords;
using wander_near_location::WanderNearPrivateState;

// The state of an actor's Sub-A runtime as the frame machine reads it.
namespace sub_a_state {
inline constexpr std::int32_t RESOLVED = 0;
inline constexpr std::int32_t TARGET_SPEED_UNRESOLVED = 1;
inline constexpr std::int32_t MISSING = 2;
inline constexpr std::int32_t UNRESOLVED = 3;
}  // namespace sub_a_state

// An actor's Sub-A runtime: its state, target speed (0: no propulsion this
// frame), drive scale (+1 or -1, the direction it drives in) and gain.
struct CommonMoverSubARuntime {
  std::int32_t state = sub_a_state::MISSING;
  std::int32_t target_speed_raw = 0;
  std::int32_t drive_scale = 1;
  std::int32_t gain_raw = 0;
  friend constexpr bool operator==(const CommonMoverSubARuntime&, const CommonMoverSubARuntime&) = default;
};

// What the caller found for the tracked entity's handle this frame.
struct CommonMoverTrackedTargetLookup {
  enum class Kind : std::uint8_t { NotLookedUp = 0, Found = 1, Unresolved = 2, Failed = 3 };
  Kind kind = Kind::NotLookedUp;
  // The tracked entity's state word; a failed lookup carries its block in
  // these two words instead (`failed`).
  RetailStateWord state_word{};
  RawPositionWords position_raw{};
  RawPositionWords velocity_raw{};

  static CommonMoverTrackedTargetLookup not_looked_up() { return {}; }
  static CommonMoverTrackedTargetLookup found(RetailStateWord state, RawPositionWords position,
                                              RawPositionWords velocity) {
    return {.kind = Kind::Found, .state_word = state, .position_raw = position, .velocity_raw = velocity};
  }
  static CommonMoverTrackedTargetLookup unresolved() { return {.kind = Kind::Unresolved}; }
  static CommonMoverTrackedTargetLookup failed(const CommonMoverFrameBlock& block) {
    const auto words = block.words();
    return {.kind = Kind::Failed, .state_word = {words[0], words[1]}};
  }
  friend constexpr bool operator==(const CommonMoverTrackedTargetLookup&,
                                   const CommonMoverTrackedTargetLookup&) = default;
};

// The heading step of a detour and the angle words after it.
struct CommonMoverSubDReversalWrite {
  std::int32_t step_raw = 0;
  std::uint16_t heading_raw = 0;
  std::uint16_t roll_raw = 0;
  friend constexpr bool operator==(const CommonMoverSubDReversalWrite&, const CommonMoverSubDReversalWrite&) = default;
};

struct CommonMoverTargetPreludePlan {
  std::optional<CommonMoverSubDReversalWrite> sub_d_reversal_write;
  // State MISSING: the actor's Sub-A runtime is not to be written.
  CommonMoverSubARuntime sub_a_runtime{};
  std::optional<RawPositionWords> sub_l_target_write;
  // The record with its new direction, timer and target (the frame's target).
  WanderNearPrivateState target_state{};
  std::uint16_t heading_raw = 0;
  std::uint16_t roll_raw = 0;
  bool tracked_target_extrapolated = false;
  bool mismatch_applied = false;
  bool timer_expired = false;
  std::optional<bool> sub_f_reverse_write;
  std::optional<bool> sub_g_reverse_write;
  std::uint8_t direction_propagation_count = 0;
  std::uint8_t rng_draw_count = 0;

  const RawPositionWords& target() const { return target_state.target_position_raw; }
  friend constexpr bool operator==(const CommonMoverTargetPreludePlan&, const CommonMoverTargetPreludePlan&) = default;
};

// The frame ends before any motion: marker 0 when the tracked entity is dying,
// 1 when it is gone (its state word known and zero); with its state word.
struct CommonMoverFrameEnded {
  std::uint32_t marker = 0;
  RetailStateWord tracked_state{};
  friend constexpr bool operator==(const CommonMoverFrameEnded&, const CommonMoverFrameEnded&) = default;
};

// Where the prelude's draws come from. The frame machine's instances differ
// only in it:
//   reference        native ground actors, the shared target route, the K/L
//                    intro2 mover and the intro2 families 10, 16, 17, 26, 57,
//                    58 and 94
//   trash_furniture  the trash-furniture tick and type 26's world tick
//   chase            chase target, the intro2 type-47 and type-13 movers,
//                    type 47's guard acquisition and wander near
//   follow_beacons   the follow-beacons callback
// all of them drawing from the world generator; and the two movers of a dying
// actor, which own no generator: a frame of theirs that would need a draw (a
// detour, or a detour's end that redraws the target speed) stops the program.
class TargetPreludeRandom {
 public:
  using WorldRandom = qel_formats::world_random::WorldRandom;

  static TargetPreludeRandom reference(WorldRandom& random) { return TargetPreludeRandom(&random, nullptr); }
  static TargetPreludeRandom trash_furniture(WorldRandom& random) { return reference(random); }
  static TargetPreludeRandom chase(WorldRandom& random) { return reference(random); }
  static TargetPreludeRandom follow_beacons(WorldRandom& random) { return reference(random); }
  static TargetPreludeRandom dying_retained_kl_mover() {
    return TargetPreludeRandom(nullptr, "class12 NULL target cannot enter target RNG");
  }
  static TargetPreludeRandom dying_planned_mover() {
    return TargetPreludeRandom(nullptr, "class12 null target cannot enter target RNG");
  }
  // Draws that read as 0 without stepping anything: a detour's end then
  // restores the target speed base unchanged (the people's Main-Base mover).
  static TargetPreludeRandom without_generator() { return TargetPreludeRandom(nullptr, nullptr); }

  // One step of the generator, its new state.
  std::uint32_t draw();
  // Whether draws step a generator (and count as draws).
  bool steps() const { return random_ != nullptr; }

 private:
  TargetPreludeRandom(WorldRandom* random, const char* refusal) : random_(random), refusal_(refusal) {}

  WorldRandom* random_;
  const char* refusal_;  // the stop of a source that may not draw
};

struct TargetPreludeInput {
  WanderNearPrivateState record{};
  CommonMoverTrackedTargetLookup lookup{};
  CommonMoverComponentTopology topology{};
  std::optional<SubAPropulsionDescriptor> sub_a_descriptor;
  std::int32_t steering_divisor_raw = 0;
  std::optional<bool> couple_yaw_into_roll_raw;  // absent: the type has no Sub-D descriptor
  std::uint32_t elapsed_micros = 0;
  CommonMoverSubARuntime sub_a{};  // from the actor's snapshot
  std::uint16_t heading_raw = 0;
  std::uint16_t roll_raw = 0;
  RawPositionWords position_raw{};
  // Whether a failed lookup's block ends the prelude; the people's mover,
  // which runs the prelude's target steps alone, leaves it to the caller.
  bool failed_lookup_blocks = true;
};

using TargetPreludeResult = std::variant<CommonMoverTargetPreludePlan, CommonMoverFrameEnded>;

// Every block is found before the first draw: a blocked prelude has drawn nothing.
std::expected<TargetPreludeResult, CommonMoverFrameBlock> plan_target_prelude(const TargetPreludeInput& input,
                                                                              TargetPreludeRandom& random);

// What stopped a prelude planned in place: nothing (the plan is written),
// the tracked target ending the frame, or a block.
using TargetPreludeStop = std::variant<std::monostate, CommonMoverFrameEnded, CommonMoverFrameBlock>;

// `plan_target_prelude` writing its plan where the caller keeps it (the frame
// machine's awaited action), so that the plan is never copied on its way
// out. `plan` holds the plan only when nothing stopped the prelude.
TargetPreludeStop plan_target_prelude_in_place(const TargetPreludeInput& input, TargetPreludeRandom& random,
                                               CommonMoverTargetPreludePlan& plan);

// A detour lasts this long.
inline constexpr std::int32_t DETOUR_MS = 1500;

}  // namespace qel_game::common_mover::target_prelude
