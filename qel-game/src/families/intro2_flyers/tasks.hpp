#pragma once

// The flyer task machine: once the flyer's tick has decided that an active
// flyer acts this frame, it recognises the flyer's task graph, runs the
// graph's Primary step (one frame of the flyer's common mover toward the
// task's target), queues the step's sound, and reselects the flyer's
// behaviour when the step says its task is over. The flyer mover frame is
// the one-frame run of the common mover machine (steering D, flight G, the
// alternate model's lean K) that every moving flyer task uses.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_flyers/records.hpp"
#include "qel_game/families/common/chase_target.hpp"
#include "qel_game/families/common/common_mover/target_prelude.hpp"
#include "qel_game/families/common/search_attack_live.hpp"
#include "qel_game/families/common/wander_near_location.hpp"
#include "qel_game/families/intro2_flyers/aim_tick.hpp"
#include "qel_game/scheduler/owners/intro2_flyer_scheduler_owner.hpp"
#include "qel_game/world_fx/infection_listeners.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::intro2_flyers {

using qel_formats::world_random::WorldRandom;
using wander_near_location::WanderNearPrivateState;

// The runtime block's debug form: `World(UnsupportedWindMode, 3)`, `CommonMover(SubG)`.
std::string debug_text(const Intro2FlyerRuntimeBlock& block);

// What the tick hands the task machine for one frame.
struct FlyerTaskFrameInputs {
  const resource_cache::ResourceCache* resources = nullptr;
  const entity_collision_state::EntityTypeRuntimeMetadata& metadata;  // the flyer's copy
  const qel_formats::terrain::TerrainGrid& terrain;
  std::uint16_t model_word = 0;      // the active model
  std::uint32_t attached_mass = 0;
  std::uint32_t elapsed_micros = 0;  // the step's
  std::uint32_t context_word = 0;    // passed through to every frame request
  std::uint32_t current_tick = 0;    // 20 ms ticks: the reselection's last-hit test reads it
  bool detailed_sound_off = false;   // state bit 25 is clear
  world_fx::WorldFx* effects = nullptr;
  // The flight table authenticate_flyer_mover_metadata gave for the flyer's
  // type and `metadata` this frame; none: the mover frame checks them itself.
  const entity_collision_state::SubGDescriptor* flight_table = nullptr;
  // The tick authenticated the flyer's identity this frame, and nothing has
  // changed it since: the task machine's first graph checks do not repeat it.
  bool identity_authenticated = false;
};

// The outcomes of the flyer's tick and of its task machine, by their codes.
enum class FlyerTickOutcomeKind : std::uint8_t {
  SchedulerWaiting = 0,
  CallbackDisabled = 1,
  B6c0Visit = 2,
  PursuingVisit = 3,
  AimlessVisit = 4,
  Type14Visit = 5,
  Type41Visit = 6,
  Blocked = 7,
  Dropped = 8,
};
enum class FlyerDropReason : std::uint8_t { EntityUnavailable = 0, GraphMismatch = 1 };

// How the Primary step chose its target.
enum class FlyerRetargetDecision : std::uint8_t { NearTarget, AxisRandomGate, Retained };

struct FlyerTickOutcome {
  FlyerTickOutcomeKind kind = FlyerTickOutcomeKind::SchedulerWaiting;
  std::uint32_t entity_id = 0;
  std::optional<Intro2FlyerRuntimeBlock> block;  // Blocked
  FlyerDropReason reason = FlyerDropReason::EntityUnavailable;  // Dropped
  std::uint32_t callback_elapsed_micros = 0;  // CallbackDisabled
  // The visits: the Primary step's retarget decision, whether its frame ended
  // in the plain commit, and whether the behaviour was reselected.
  std::optional<FlyerRetargetDecision> retarget;
  bool plain_commit = false;
  bool reselected = false;
  // A pursuing flyer's chase: its tagged result, and whether it asked for a new behaviour.
  std::optional<chase_target::ChaseTargetIdentity> chase;
  bool chase_due = false;
  // The tail's search for a target and the pursuing flyer's aim (none: no aim ran).
  search_attack_live::SearchAttackLiveAcquisitionOutcome::Kind acquisition =
      search_attack_live::SearchAttackLiveAcquisitionOutcome::Kind::NotApplicable;
  std::optional<FlyerAimTickOutcome> aim;
  // Types 14 and 41: the flock search published a route; the infection step
  // named a cell for the scheduler to infect; the dying type 41 was removed.
  bool joined_flock = false;
  std::optional<infection_listeners::InfectionCellWrite> infection_write;
  bool terminal = false;

  static FlyerTickOutcome of(FlyerTickOutcomeKind kind, std::uint32_t id) {
    FlyerTickOutcome o;
    o.kind = kind;
    o.entity_id = id;
    return o;
  }
  static FlyerTickOutcome blocked(std::uint32_t id, const Intro2FlyerRuntimeBlock& block) {
    FlyerTickOutcome o = of(FlyerTickOutcomeKind::Blocked, id);
    o.block = block;
    return o;
  }
  static FlyerTickOutcome dropped(std::uint32_t id, FlyerDropReason reason) {
    FlyerTickOutcome o = of(FlyerTickOutcomeKind::Dropped, id);
    o.reason = reason;
    return o;
  }
  friend constexpr bool operator==(const FlyerTickOutcome&, const FlyerTickOutcome&) = default;
};

struct FlyerTickResult {
  std::optional<Intro2FlyerSchedulerOwner> successor;  // none: the scheduler drops the flyer
  FlyerTickOutcome outcome;
};

// The flyer's task slots for one frame.
FlyerTickResult tick_flyer_tasks(entity::EntityManager& store, const Intro2FlyerSchedulerOwner& owner,
                                 const FlyerTaskFrameInputs& frame, WorldRandom& random);

// The shared retarget step of the aimless and acquiring graphs (type 41's
// too): one mover frame toward a point near the flyer, due once the counter
// passes the task's period or the frame did not end in the plain commit.
struct FlyerPrimaryVisit {
  FlyerRetargetDecision retarget = FlyerRetargetDecision::Retained;
  bool plain_commit = false;
  bool due = false;
};
std::expected<FlyerPrimaryVisit, Intro2FlyerRuntimeBlock> flyer_shared_retarget_step(entity::EntityManager& store,
                                                                                     std::uint32_t flyer_id,
                                                                                     const FlyerTaskFrameInputs& frame,
                                                                                     WorldRandom& random);

// The task machine's answers: the owner parked with a block, or given up.
FlyerTickResult flyer_parked(const Intro2FlyerSchedulerOwner& owner, const Intro2FlyerRuntimeBlock& block);
FlyerTickResult flyer_dropped(std::uint32_t id, FlyerDropReason reason);

// The shared retarget step's choice of target from the flyer's own raw
// position `own` (x, y, z): the stored target is kept while it is at least
// 768 raw units away on both horizontal axes and the one-in-64 gate stays
// shut; else a new point within ±4096 raw units is drawn (two more draws).
FlyerRetargetDecision retarget_flyer_target(WanderNearPrivateState& target,
                                            const wander_near_location::RawPositionWords& own, WorldRandom& random);

// One frame of the flyer's common mover toward `target` (its final target
// state is written back into it). True when the frame ended in the plain
// commit. The flyer is written as the frame proceeds. `tracked` is the
// chased entity as the chase saw it (the prelude leads a live one by its
// velocity); the wandering steps hand in none.
std::expected<bool, Intro2FlyerRuntimeBlock> run_flyer_mover_frame(
    entity::Entity& flyer, FlyerBody& body, const FlyerTaskFrameInputs& frame, WanderNearPrivateState& target,
    WorldRandom& random,
    const common_mover::target_prelude::CommonMoverTrackedTargetLookup& tracked = {});

// The chase of a pursuing flyer for one frame: one mover frame toward its
// target, and whether the chase is over (target gone, dying or out of the
// type's chase range, reached with the flyer standing still, or chased for
// more than 5000 ms).
struct FlyerChaseVisit {
  std::optional<chase_target::ChaseTargetIdentity> tagged;
  bool lifetime_over = false;
  bool transition_due = false;
  friend constexpr bool operator==(const FlyerChaseVisit&, const FlyerChaseVisit&) = default;
};
std::expected<FlyerChaseVisit, Intro2FlyerRuntimeBlock> tick_flyer_chase(entity::EntityManager& store,
                                                                         std::uint32_t flyer_id,
                                                                         const FlyerTaskFrameInputs& frame,
                                                                         WorldRandom& random);

}  // namespace qel_game::intro2_flyers
