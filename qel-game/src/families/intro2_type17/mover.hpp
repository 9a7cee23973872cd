#pragma once

// The type-17 actor's flee step: one frame of the ground creatures' mover
// (the common-mover frame driven to its end, at most 24 rounds) with the
// type's own hooks. Its steering state comes out of the actor's custody and
// goes back under it however the frame ends; it has no K/L components and
// refuses their work; its segment chain may not sound a completed step; its
// surface is the bare terrain under it, never the waves.

#include <cstdint>
#include <expected>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/common_mover/frame_script.hpp"
#include "qel_game/families/common/native_ground_actor/run_away.hpp"
#include "qel_game/families/intro2_type17/records.hpp"

namespace qel_game::intro2_type17::mover {

// What the type-17 tick holds for its actors' frames.
struct Intro2Type17TickContext {
  const entity_collision_state::EntityTypeRuntimeMetadata& metadata;
  const qel_formats::terrain::TerrainGrid& terrain;
  std::uint32_t elapsed_micros = 0;
  std::uint32_t sub_d_step_scale = 0;  // Sub-D's yaw step is taken over this time
  bool mover_mode = false;             // bit 25 of the actor's state is clear
  // The frame has already found `metadata` to be the type's own: the mover
  // does not compare it again.
  bool metadata_authenticated = false;
  // A fixed part to play instead of the frame machine; none in a real frame.
  common_mover::frame_machine::CommonMoverFrameScript* script = nullptr;
  // The frame has already found the actor to be its record's allocation, and
  // nothing before the mover touches what that compares: the mover does not
  // compare it again.
  bool allocation_authenticated = false;
};

using Intro2Type17StepResult = std::expected<bool, Intro2Type17Block>;

// One frame of the flee toward the threat (`direct`) or toward the route
// state's target as the callback set it. `record` is the actor's type-17
// record. True when the frame ran to its end, false when the tracked threat
// ended it at the prelude. The metadata, allocation and custody checks change
// nothing; after them the steering state is written back, custody word 1, on
// every way out, and the frame's commits stay.
Intro2Type17StepResult run_flee_step(entity::Entity& actor, Intro2Type17Record& record,
                                     native_ground_actor::run_away::RunAwayWorldCell& cell,
                                     const Intro2Type17TickContext& context,
                                     wander_near_location::WanderNearPrivateState& route,
                                     const native_ground_actor::run_away::RunAwayThreatRecord& threat, bool direct);

// One frame of the walk toward `route`'s target (the wandering target of the
// type's default primary step), nothing tracked; the same checks and custody
// as the flee.
Intro2Type17StepResult run_walk_step(entity::Entity& actor, Intro2Type17Record& record,
                                     const Intro2Type17TickContext& context,
                                     wander_near_location::WanderNearPrivateState& route,
                                     qel_formats::world_random::WorldRandom& random);

// One frame of the walk after the entity `target` (a beacon followed, a
// person pursued), which the frame's start carries forward by its velocity;
// the same checks and custody as the flee.
Intro2Type17StepResult run_tracking_step(entity::Entity& actor, Intro2Type17Record& record,
                                         const Intro2Type17TickContext& context,
                                         wander_near_location::WanderNearPrivateState& route,
                                         const native_ground_actor::mover::TrackedTargetSnapshot& target,
                                         qel_formats::world_random::WorldRandom& random);

// The same walk for one of the first world's beacon followers, which the
// level's own construction built and which keeps no birth record: its follow
// owner's checks stand for the record's.
Intro2Type17StepResult run_follower_tracking_step(entity::Entity& actor, Intro2Type17Record& record,
                                                  const Intro2Type17TickContext& context,
                                                  wander_near_location::WanderNearPrivateState& route,
                                                  const native_ground_actor::mover::TrackedTargetSnapshot& target,
                                                  qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::intro2_type17::mover
