#pragma once

// One ground creature's frame. The family tick calls it once a scheduler
// tick for an actor whose owner view it has just confirmed: the frame checks
// the actor and what it was lent, lets the entity scheduler decide whether
// the actor steps now, and then either commits its motion alone or runs the
// whole frame: the primary step its Primary-slot task asks for, the sounds
// of finished limb steps, a reselection when the step asks for one, the
// secondary acquisitions, the Tertiary slot's step and last the world step.
// Captors differ in the primary step: a carrying captor in a carry variant
// carries, and runs the capture root when the carry ends.
//
// The frame is written once; `run_frame<P>` binds the profile's constants
// and operations and hands them to the shared body. Nothing is rolled back:
// once the scheduler's plan is written, `prefix_committed` says so.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qel_game/families/common/native_ground_actor/behavior.hpp"
#include "qel_game/families/common/native_ground_actor/confirmed_actor.hpp"
#include "qel_game/families/common/native_ground_actor/frame_steps.hpp"
#include "qel_game/families/common/native_ground_actor/world.hpp"

namespace qel_game::native_ground_actor::live {

// The frame's result; its codes follow the block tags.
struct NativeGroundFrameOutcome {
  static constexpr std::uint32_t NOT_SCHEDULED = 40;
  static constexpr std::uint32_t RAN = 41;
  static constexpr std::uint32_t BLOCKED = 45;

  std::uint32_t code = BLOCKED;
  std::uint32_t entity_id = 0;     // NotScheduled, Ran
  std::uint32_t step_micros = 0;   // Ran
  bool world_finished = false;     // Ran: false for a motion-only frame
  std::optional<NativeGroundActorBlock> block;  // Blocked

  // Built by constructors, not as an aggregate: an aggregate begun with an
  // empty block is cleared whole before its words are written, once a frame.
  NativeGroundFrameOutcome() = default;
  static NativeGroundFrameOutcome not_scheduled(std::uint32_t id) { return {NOT_SCHEDULED, id, 0, false}; }
  static NativeGroundFrameOutcome ran(std::uint32_t id, std::uint32_t step, bool world_finished) {
    return {RAN, id, step, world_finished};
  }
  static NativeGroundFrameOutcome blocked(NativeGroundActorBlock block) { return NativeGroundFrameOutcome{std::move(block)}; }
  friend bool operator==(const NativeGroundFrameOutcome&, const NativeGroundFrameOutcome&) = default;

 private:
  NativeGroundFrameOutcome(std::uint32_t c, std::uint32_t id, std::uint32_t step, bool world)
      : code(c), entity_id(id), step_micros(step), world_finished(world) {}
  explicit NativeGroundFrameOutcome(NativeGroundActorBlock b) : block(std::move(b)) {}
};
// `NotScheduled(5)`, `Ran(5, 20000, world)`, `Blocked(Runtime("terrain"))`.
std::string debug_text(const NativeGroundFrameOutcome& outcome);

// Plays the finished limb steps' sounds of the actor `entity_id` in the
// order they finished, each at its own rate, locally (never sent to peers),
// and empties the list. Nothing for an actor without a known limb runtime.
void flush_sub_h_completion_sounds(entity::EntityManager& manager, std::uint32_t entity_id,
                                   world_fx::WorldFx& world_fx);

// --- the profile's part ----------------------------------------------------------------

// The turret step's record.
struct TurretStepRecord {
  const void* scheduler_record = nullptr;
  std::uint32_t step_micros = 0;
  std::uint32_t elapsed_micros = 0;
  std::uint32_t game_tick = 0;
  std::uint8_t custody_flag = 0;
};

using ProfileStepResult = std::expected<bool, NativeGroundActorBlock>;  // success: reselect

// The optional operations of a profile.
template <class P>
concept HasCapturePrimary = requires(entity::EntityManager& m, std::uint32_t id, const NativeGroundStepInput& in,
                                     world_fx::WorldFx& fx) {
  { P::tick_capture_primary(m, id, in, fx) } -> std::same_as<ProfileStepResult>;
};
template <class P>
concept HasAim = requires(entity::EntityManager& m, std::uint32_t id, std::uint32_t step, bool draw,
                          world_fx::WorldFx& fx) {
  { P::tick_aim(m, id, step, draw, fx) } -> std::same_as<ProfileStepResult>;
};
// Type 53's aim is not handed the world effects.
template <class P>
concept HasAimWithoutEffects = requires(entity::EntityManager& m, std::uint32_t id, std::uint32_t step, bool draw) {
  { P::tick_aim(m, id, step, draw) } -> std::same_as<ProfileStepResult>;
};
template <class P>
concept HasTurret = requires(entity::EntityManager& m, std::uint32_t id, const TurretStepRecord& r,
                             world_fx::WorldFx& fx) {
  { P::tick_turret(m, id, r, fx) } -> std::same_as<ProfileStepResult>;
};

// Types 12, 127 and 40 pursue people; 53, 122, 18 and 28 also carry them.
bool pursuing_captor_type(std::uint32_t entity_type);
bool carrying_captor_type(std::uint32_t entity_type);

// What the shared body needs of one profile.
struct FrameProfileOps {
  std::uint32_t entity_type = 0;
  GroundCustodyKind custody = GroundCustodyKind::NoCustody;
  bool wander_anchor = false;
  bool (*metadata_authenticates)(const EntityTypeRuntimeMetadata&) = nullptr;
  bool (*manager_authenticates)(const entity::EntityManager&, std::uint32_t) = nullptr;
  world::EffectiveFlagsResult (*effective_flags)(const entity::Entity&) = nullptr;
  // Null where the profile has no such step.
  ProfileStepResult (*capture_primary)(entity::EntityManager&, std::uint32_t, const NativeGroundStepInput&,
                                       world_fx::WorldFx&) = nullptr;
  ProfileStepResult (*aim)(entity::EntityManager&, std::uint32_t, std::uint32_t, bool, world_fx::WorldFx&) = nullptr;
  ProfileStepResult (*turret)(entity::EntityManager&, std::uint32_t, const TurretStepRecord&,
                              world_fx::WorldFx&) = nullptr;
  behavior::StepResult (*reselect)(entity::EntityManager&, std::uint32_t, std::uint32_t, world_fx::WorldFx&,
                                   const resource_cache::ResourceCache&) = nullptr;
  behavior::StepResult (*secondary)(entity::EntityManager&, std::uint32_t, std::uint32_t, world_fx::WorldFx&) = nullptr;
  world::WorldStepResult (*finish)(entity::EntityManager&, std::uint32_t, const EntityTypeRuntimeMetadata&,
                                   const NativeGroundFrameContext&, std::uint32_t, std::uint32_t, std::uint32_t,
                                   NativeGroundTerminalSlot&) = nullptr;
  // The profile's part of the ground mover step, handed to the walking steps.
  const mover::GroundMoverProfile* mover = nullptr;
};

template <sealed::Sealed P>
FrameProfileOps frame_profile_ops() {
  FrameProfileOps o;
  o.entity_type = P::ENTITY_TYPE;
  o.custody = P::CUSTODY_KIND;
  o.wander_anchor = P::HAS_WANDER_ANCHOR;
  // The mover's own check, so that the walking steps need not repeat it.
  o.metadata_authenticates = mover::ground_mover_profile<P>().metadata_authenticates;
  o.manager_authenticates = [](const entity::EntityManager& m, std::uint32_t id) {
    return P::manager_authenticates(m, id);
  };
  o.effective_flags = [](const entity::Entity& actor) { return world::effective_flags<P>(actor); };
  if constexpr (HasCapturePrimary<P>) {
    o.capture_primary = [](entity::EntityManager& m, std::uint32_t id, const NativeGroundStepInput& in,
                           world_fx::WorldFx& fx) { return P::tick_capture_primary(m, id, in, fx); };
  }
  if constexpr (HasAim<P>) {
    o.aim = [](entity::EntityManager& m, std::uint32_t id, std::uint32_t step, bool draw, world_fx::WorldFx& fx) {
      return P::tick_aim(m, id, step, draw, fx);
    };
  } else if constexpr (HasAimWithoutEffects<P>) {
    o.aim = [](entity::EntityManager& m, std::uint32_t id, std::uint32_t step, bool draw, world_fx::WorldFx&) {
      return P::tick_aim(m, id, step, draw);
    };
  }
  if constexpr (HasTurret<P>) {
    o.turret = [](entity::EntityManager& m, std::uint32_t id, const TurretStepRecord& r, world_fx::WorldFx& fx) {
      return P::tick_turret(m, id, r, fx);
    };
  }
  o.reselect = [](entity::EntityManager& m, std::uint32_t id, std::uint32_t tick, world_fx::WorldFx& fx,
                  const resource_cache::ResourceCache& cache) {
    return behavior::reselect<P>(m, id, tick, fx.random, &cache, false);
  };
  o.secondary = [](entity::EntityManager& m, std::uint32_t id, std::uint32_t tick, world_fx::WorldFx& fx) {
    return behavior::secondary<P>(m, id, tick, fx);
  };
  o.finish = &world::finish<P>;
  o.mover = &mover::ground_mover_profile<P>();
  return o;
}

// The shared body of every profile's frame, for the actor the caller has
// just found and confirmed.
NativeGroundFrameOutcome run_frame_with(const FrameProfileOps& ops, NativeGroundFrameSteps& steps,
                                        entity::EntityManager& manager, const ConfirmedActor& confirmed,
                                        NativeGroundFrameContext& context, bool& prefix_committed,
                                        NativeGroundTerminalSlot& terminal_slot);
// The same for the actor `entity_id`, which the caller has confirmed (its
// absence stops the program).
NativeGroundFrameOutcome run_frame_with(const FrameProfileOps& ops, NativeGroundFrameSteps& steps,
                                        entity::EntityManager& manager, std::uint32_t entity_id,
                                        NativeGroundFrameContext& context, bool& prefix_committed,
                                        NativeGroundTerminalSlot& terminal_slot);

// Profile P's frame of the actor the caller has just confirmed.
template <sealed::Sealed P>
NativeGroundFrameOutcome run_frame(entity::EntityManager& manager, const ConfirmedActor& confirmed,
                                   NativeGroundFrameContext& context, bool& prefix_committed,
                                   NativeGroundTerminalSlot& terminal_slot,
                                   NativeGroundFrameSteps& steps = shipped_frame_steps()) {
  static const FrameProfileOps ops = frame_profile_ops<P>();
  return run_frame_with(ops, steps, manager, confirmed, context, prefix_committed, terminal_slot);
}

// Bits of the state word the frame reads.
inline constexpr std::uint32_t FRAME_STATE_BITS = 0x8A8E5000;
inline constexpr std::uint32_t NOT_LOCAL_LIVING_BITS = 0x80005000;
inline constexpr std::uint32_t FULL_FRAME_BIT = 1u << 17;

// Follow-beacons callbacks that keep the behaviour.
inline constexpr std::uint32_t FOLLOWING_KEEPS_BEHAVIOR_A = 0x4BE114;
inline constexpr std::uint32_t FOLLOWING_KEEPS_BEHAVIOR_B = 0x4BE116;

}  // namespace qel_game::native_ground_actor::live
