#pragma once

// A type-47 gunner's queued shots (and its type-71 variant's) become the
// world's descriptor particles while the world is drawn (emitter family 4):
// one method per type from muzzle 0, each leaving from the origin its draw
// stamped on it, else from the stamped muzzle, else from the gunner.

#include <cstdint>
#include <expected>

#include "qel_game/families/common/intro2_projectiles.hpp"
#include "qel_game/families/shared_type47/live.hpp"

namespace qel_game::shared_type47 {

// The number of shots made. The whole queue is checked before anything is
// made; a request of the wrong form (or one the shot math cannot launch) is
// dropped and named under --verbose, never blocking those behind it.
std::expected<std::uint64_t, OrdinaryType47LiveError> drain_type47_shots(
    entity::EntityManager& entities, world_fx::WorldFx& fx, const intro2_projectiles::DrainContext& context,
    std::uint32_t entity_id);

inline constexpr std::uint8_t TYPE47_EMITTER_FAMILY = 4;
const intro2_projectiles::EmitterFamilyDrain& type47_emitter_family();

}  // namespace qel_game::shared_type47
