#pragma once

// The guard of a type-10-family actor: the acquiring graph it holds while it
// guards its place (the Guard Location behaviour in its watching style, a
// wander about its guard anchor and the guard-location acquisition beside
// it, nothing aimed).

#include <cstdint>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/intro2_type10/live.hpp"

namespace qel_game::intro2_type10::guard {

// The callback identity of the watching style.
inline constexpr std::uint32_t WATCHING_STYLE = 0x4C7BB8;

bool acquiring_graph_authenticates(const entity::Entity& entity);

// One frame of the guard's look-out in the secondary slot: true when it took
// a candidate and now pursues it.
Type10Step<bool> acquire(entity::EntityManager& manager, std::uint32_t entity_id, world_fx::WorldFx& world);

}  // namespace qel_game::intro2_type10::guard
