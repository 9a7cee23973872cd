#pragma once

// How an actor that does not explode enters its common dying: the death
// publishers of the ground actors, native flyers and sharks build a
// `CommonDyingSetupPlan` and apply it to the actor's task owner. Applying it
// empties and publishes slots in the plan's order and, at the publication,
// carries out the dying constructor's one-time effects through the member's
// sink, in a fixed order: bracket, motion reset, attitude, timer, the
// upward push of 500 raw, timer arm, bracket off, settle. A member applies
// only the effects it was built for; any other is a program error.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/actors/native_flyer_records.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::common_dying {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTasks;
using actor_task_owner::ActorTaskSlot;

struct CommonDyingPlanEntry {
  static constexpr std::uint8_t EMPTY = 0;
  static constexpr std::uint8_t PUBLISH = 1;
  static constexpr std::uint8_t END = 2;
  std::uint8_t action = END;
  std::uint8_t slot = 0;  // ActorTaskSlot
  std::uint32_t entity_id = 0;  // the publisher's own words; apply does not read them
  std::uint32_t value = 0;
  friend constexpr bool operator==(const CommonDyingPlanEntry&, const CommonDyingPlanEntry&) = default;
};

// The dying constructor's effect switches and the task state it publishes.
struct PreparedCommonDyingPublication {
  std::optional<ActorTaskRuntime> state;  // taken by the publication
  std::uint8_t bracket = 0;
  std::uint32_t motion_mode = 0;  // bit 0: reset; exactly 1: also the final settle
  std::int16_t motion_base = 0;
  std::int32_t motion_reset_argument = 0;
  std::uint8_t attitude = 0;
  std::uint8_t timer_start = 0;
  std::int16_t timer_duration = 0;
  std::uint8_t timer_arm = 0;

  // A publication of a fresh common-dying task (elapsed 0) with these switches.
  static PreparedCommonDyingPublication common_dying_task();
};

// The dying constructor's effect commands, by number.
enum class DyingEffect : std::uint8_t {
  Bracket = 0,
  MotionHold = 1,  // and, with argument 1 at the end, the settle
  MotionBase = 2,
  MotionReset = 3,
  MotionCheck = 4,
  AttitudeClear = 5,
  AttitudeSet = 6,
  TimerArm = 7,
  TimerStart = 8,
  VerticalVelocity = 9,
};

// What a member's commands edit; each member stops the program on a command
// it was not built for, with its own message.
class DyingEffectSink {
 public:
  virtual ~DyingEffectSink() = default;
  virtual void apply(DyingEffect effect, std::int32_t argument) = 0;
};

struct CommonDyingSetupPlan {
  std::array<CommonDyingPlanEntry, 3> entries{};

  // The plan of `publish_common_dying`: empty Secondary, empty Tertiary, publish into Primary.
  static CommonDyingSetupPlan ground(std::uint32_t entity_id);

  void apply(ActorTasks& owner, world_fx::WorldFx& fx, DyingEffectSink& sink,
             PreparedCommonDyingPublication& prepared) const;
};

// --- the members --------------------------------------------------------------

inline constexpr std::string_view GROUND_CONSTRUCTOR_STOP =
    "internal error: entered unreachable code: authenticated A/H class12 constructor";
inline constexpr std::string_view FLYER_CONSTRUCTOR_STOP =
    "internal error: entered unreachable code: authenticated D/G class12 constructor";
inline constexpr std::string_view SHARK_CONSTRUCTOR_STOP =
    "internal error: entered unreachable code: authenticated B/D/F class12 constructor";

inline constexpr std::int16_t DYING_LIFT_RAW = 500;

// A ground actor: its dying timer, its bracket flag and its velocity.
struct GroundDyingTimer {
  std::uint32_t phase = 0;
  std::int32_t duration = 0;
  std::uint32_t armed = 0;
  friend constexpr bool operator==(const GroundDyingTimer&, const GroundDyingTimer&) = default;
};
class GroundDyingEffects final : public DyingEffectSink {
 public:
  GroundDyingEffects(GroundDyingTimer& timer, std::uint8_t& bracket, hover::RawVelocity& velocity)
      : timer_(&timer), bracket_(&bracket), velocity_(&velocity) {}
  void apply(DyingEffect effect, std::int32_t argument) override;

 private:
  GroundDyingTimer* timer_;
  std::uint8_t* bracket_;
  hover::RawVelocity* velocity_;
};

// A native flyer: its motion record (the entity keeps it) and velocity.
using FlyerDyingMotion = native_flyer_records::FlyerDyingMotionRecord;
class FlyerDyingEffects final : public DyingEffectSink {
 public:
  FlyerDyingEffects(FlyerDyingMotion& motion, hover::RawVelocity& velocity) : motion_(&motion), velocity_(&velocity) {}
  void apply(DyingEffect effect, std::int32_t argument) override;

 private:
  FlyerDyingMotion* motion_;
  hover::RawVelocity* velocity_;
  std::optional<std::int32_t> kept_base_;
};

// A shark: two attitude words and its velocity.
class SharkDyingEffects final : public DyingEffectSink {
 public:
  SharkDyingEffects(std::uint16_t& cleared, std::uint16_t& set, hover::RawVelocity& velocity)
      : cleared_(&cleared), set_(&set), velocity_(&velocity) {}
  void apply(DyingEffect effect, std::int32_t argument) override;

 private:
  std::uint16_t* cleared_;
  std::uint16_t* set_;
  hover::RawVelocity* velocity_;
};

}  // namespace qel_game::common_dying
