#pragma once

// A type-13 gunner's queued shots become combat projectiles of class 38
// while the world is drawn (emitter family 3): method 10, muzzle 0, 2,400
// raw units a frame, leaving with the forward part of the gunner's velocity.

#include <cstdint>
#include <expected>
#include <string>

#include "qel_game/families/common/intro2_projectiles.hpp"
#include "qel_game/families/common/queued_shot_drain.hpp"

namespace qel_game::intro2_type13 {

using Type13ShotDrainCode = queued_shot_drain::ShotDrainCode;
using Type13ShotDrainError = queued_shot_drain::ShotDrainError;
using queued_shot_drain::debug_text;

// The number of shots made. The whole queue is checked before anything is
// made; a request of the wrong form (or one the shot math cannot launch) is
// dropped and named under --verbose, never blocking those behind it.
std::expected<std::uint64_t, Type13ShotDrainError> drain_type13_shots(entity::EntityManager& entities,
                                                                       world_fx::WorldFx& fx,
                                                                       const intro2_projectiles::DrainContext& context,
                                                                       std::uint32_t entity_id);

inline constexpr std::uint8_t TYPE13_EMITTER_FAMILY = 3;
const intro2_projectiles::EmitterFamilyDrain& type13_emitter_family();

}  // namespace qel_game::intro2_type13
