#pragma once

// One frame of a type-13 gunner's common mover: the shared frame machine with
// the type-13 components, steering by component D toward the visit's target,
// flying by component G (the hover over the terrain, its wing beats and
// their cue sound), and leaning and turning its model by K and L.

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/common_mover/target_prelude.hpp"
#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game::intro2_type13 {

// Why a frame could not be moved, by the step that failed (see the codes in
// `evaluate_type13_common_mover`).
struct Type13CommonMoverBlock {
  std::uint8_t code = 0;
  std::uint32_t detail = 0;
  friend constexpr bool operator==(const Type13CommonMoverBlock&, const Type13CommonMoverBlock&) = default;
};

struct Type13MoverInput {
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  const entity_collision_state::EntityTypeRuntimeMetadata* metadata = nullptr;
  std::uint32_t elapsed_micros = 0;
};

struct Type13MoverResult {
  std::uint8_t result = 1;  // 0: the frame ended with a transition request; 1: normally
  std::optional<sub_g_runtime::Type13SubGSound> sound;
};

// Moves the gunner one frame toward `target` (changed by the frame's
// prelude). Codes: 0 metadata (detail 0 not type 13, 1 no topology, 2 not D,
// E, G, K, L, 3/4 the GKL payloads absent or different), 1 no metadata, 2 no
// steering record, 3 a steering record not the type's, 4 the machine refused
// or ended on a protocol error, 5 a resume failed, 6 no body basis when
// steering is asked, 7 the steering refused, 8 the flight planner refused,
// 10 an unexpected component or action.
std::expected<Type13MoverResult, Type13CommonMoverBlock> evaluate_type13_common_mover(
    entity::Entity& gunner, const Type13MoverInput& input, wander_near_location::WanderNearPrivateState& target,
    const common_mover::target_prelude::CommonMoverTrackedTargetLookup& tracked,
    qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::intro2_type13
