#pragma once

// The walking families' mover step (types 16/128, 58 and 94): one frame of
// the common mover toward the target the actor's task keeps, the frame
// machine driven to its end (at most 23 actions before it completes, a 24th
// is "01430 did not terminate"), every commit written into the actor as it
// goes. The family's row says what differs: its checks and their order, its
// component topology, whether it samples the waves, and where the actor
// keeps its steering state. The steering state is worked on as a copy and
// goes back into the actor however the frame ends.
//
// The retarget step that walks a wandering actor is written once over the
// same row: the task's clock, a new target now and then about where the
// actor stands, the mover inside an exact visit of the task.

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/common_mover/frame_script.hpp"
#include "qel_game/families/common/native_ground_actor/mover.hpp"
#include "qel_game/families/intro2_type16/frame_block.hpp"

namespace qel_game::intro2_type16::mover {

using native_ground_actor::mover::TrackedTargetSnapshot;
using wander_near_location::WanderNearPrivateState;

// What a frame hands its steps.
struct WalkerFrameContext {
  const entity_collision_state::EntityTypeRuntimeMetadata& metadata;
  const qel_formats::terrain::TerrainGrid& terrain;  // the newest loaded level's
  std::uint32_t elapsed_micros = 0;                  // the time the timing plan granted
  std::uint32_t sub_d_micros = 0;                    // the frame's own time, Sub-D's time base
  bool mover_flag = false;                           // the actor is out of view
  std::optional<std::uint32_t> wave_clock;           // the game tick, for a family that samples the waves
  // A fixed part to play instead of the frame machine; none in a real frame.
  common_mover::frame_machine::CommonMoverFrameScript* script = nullptr;
};

// One family's row.
struct WalkerMoverRow {
  entity_collision_state::CommonMoverComponentTopology topology{};
  bool samples_waves = false;
  // Preflight: the allocation check before the metadata check (types 16/128),
  // or after it (58 and 94).
  bool allocation_first = false;
  bool (*metadata)(const entity::Entity&, const entity_collision_state::EntityTypeRuntimeMetadata&) = nullptr;
  bool (*allocation)(const entity::Entity&) = nullptr;
  WalkerSteering* (*steering)(entity::Entity&) = nullptr;  // null: the actor keeps none
  std::optional<std::uint64_t> (*spawn_index)(const entity::Entity&) = nullptr;
};

// The rows of the three families.
const WalkerMoverRow& type16_mover_row();
const WalkerMoverRow& type58_mover_row();
const WalkerMoverRow& type94_mover_row();

using WalkerStepResult = std::expected<bool, WalkerFrameBlock>;

// One frame toward `target` (rewritten when the machine hands a new one),
// `followed` the entity tracked (none for a wander). True: the frame ran to
// its final commit; false: it completed at its start without motion. The
// checks change nothing; an empty steering slot is `Allocation`.
WalkerStepResult run_walker_mover(const WalkerMoverRow& row, entity::Entity& actor, const WalkerFrameContext& frame,
                                  qel_formats::world_random::WorldRandom& random, WanderNearPrivateState& target,
                                  const TrackedTargetSnapshot& followed = {});

// The retarget step of the actor's Primary task: a shared retarget, or (with
// `serves_wander`, types 16/128) an infection wander first. An empty slot is
// false and touches nothing. True when the behaviour is to be chosen again:
// the frame completed at its start, or the task has run past its limit.
WalkerStepResult tick_walker_retarget(const WalkerMoverRow& row, entity::Entity& actor, const WalkerFrameContext& frame,
                                      qel_formats::world_random::WorldRandom& random, bool serves_wander);

}  // namespace qel_game::intro2_type16::mover
