#pragma once

// The live type-57 actor as the scheduler runs it: its owner view, the frame
// driver (the type-10 family's airborne frame with type 57's own steps), and
// the reselection that always names the one search behaviour type 57 knows.

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_type10/live.hpp"
#include "qel_game/families/intro2_type57/records.hpp"
#include "qel_game/scheduler/owners/intro2_type57_owner.hpp"

namespace qel_game::intro2_type57 {

namespace ecs = entity_collision_state;
using intro2_type10::Intro2Type10Block;
using intro2_type10::Intro2Type10Error;
using intro2_type10::Intro2Type10TickInput;
using intro2_type10::Intro2Type10TickOutcome;
using intro2_type10::Type10Step;
using qel_formats::world_random::WorldRandom;

struct Intro2Type57TickResult {
  std::optional<Intro2Type57Owner> successor;
  Intro2Type10TickOutcome outcome;
};

// The owner view of a live type-57 actor in its search behaviour:
// `Allocation` (its allocation check) or `Graph` (another program, or none).
// A leased actor is not tested against the store's lease word.
Type10Step<Intro2Type57Owner> adopt(const entity::EntityManager& manager, std::uint32_t entity_id);
// The same view parked.
Type10Step<Intro2Type57Owner> adopt_blocked_prefix(const entity::EntityManager& manager, std::uint32_t entity_id);

Intro2Type57TickResult tick_intro2_type57(entity::EntityManager& manager, const Intro2Type57Owner& view,
                                          const Intro2Type10TickInput& input, WorldRandom& random);

namespace live {

// The frame's reselection: the search behaviour again, its two first tasks
// republished from the actor's place.
Type10Step<void> reselect(entity::EntityManager& manager, std::uint32_t entity_id,
                          const ecs::EntityTypeRuntimeMetadata& metadata, WorldRandom& random);

// The chase primary when the actor holds no chase: the shared retarget.
Type10Step<bool> tick_retarget_primary(entity::EntityManager& manager, std::uint32_t entity_id,
                                       const intro2_type10::Intro2Type10FrameContext& frame, WorldRandom& random);

}  // namespace live

namespace native {

// The reselection the impact code runs on the actor itself: the class-7
// program, row 0 and the generator's draw.
std::expected<intro2_type10::Type10Selection, Intro2Type10Error> reselect_acquiring(
    entity::Entity& entity, const ecs::EntityTypeRuntimeMetadata& metadata, WorldRandom& random);

// The new behaviour context in place, the class-7 flags merged, the search
// record reset, the tertiary task retired and the two acquiring tasks
// published.
void publish_acquiring(entity::Entity& entity, const entity_behavior::BehaviorContextRuntime& context,
                       WorldRandom& random);

}  // namespace native

}  // namespace qel_game::intro2_type57
