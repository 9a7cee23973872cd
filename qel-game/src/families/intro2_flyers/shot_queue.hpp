#pragma once

// A shooting flyer's queued shots: the 36-byte requests its aim appends to
// its aim runtime, and the world's drain (emitter family 5) that turns them
// into the world's shots while the world is drawn.

#include <cstdint>
#include <expected>
#include <string>

#include "qel_game/families/common/intro2_projectiles.hpp"
#include "qel_game/families/common/queued_shot_drain.hpp"
#include "qel_game/families/common/shot_request.hpp"
#include "qel_game/families/intro2_flyers/records.hpp"

namespace qel_game::intro2_flyers {

// A request in the order its 36 bytes hold it: kind, speed, source, owner,
// method, direction, time offset, muzzle, combat flag, spare byte.
FlyerShotRequest pack_flyer_shot(const shot_request::GenericEmitterAppendRequest& shot);
shot_request::GenericEmitterAppendRequest unpack_flyer_shot(const FlyerShotRequest& bytes);

// The speed a flyer's targeted shot carries: its record's launch-speed word,
// or its method row's default where that word is 0.
std::uint16_t flyer_shot_speed(const FlyerAimRuntime& runtime);

using FlyerShotDrainCode = queued_shot_drain::ShotDrainCode;
using FlyerShotDrainError = queued_shot_drain::ShotDrainError;
using queued_shot_drain::debug_text;

// The flyer's queued shots become the world's shots; the number taken. The
// whole queue is checked before anything is emitted; a request of the wrong
// form is dropped and named, never blocking those behind it.
std::expected<std::uint64_t, FlyerShotDrainError> drain_flyer_shots(entity::EntityManager& entities,
                                                                     world_fx::WorldFx& fx,
                                                                     const intro2_projectiles::DrainContext& context,
                                                                     std::uint32_t entity_id);

inline constexpr std::uint8_t FLYER_EMITTER_FAMILY = 5;
const intro2_projectiles::EmitterFamilyDrain& flyer_emitter_family();

}  // namespace qel_game::intro2_flyers
