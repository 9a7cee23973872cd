#pragma once

// What the weapon family gathers for a guided missile before its tick: where
// every entity stands, which bodies it may lock on, and how old its relation
// to its shooter is.

#include <cstdint>
#include <expected>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/native_entity_weapons/guided.hpp"
#include "qel_game/scheduler/native_weapon_outcome.hpp"

namespace qel_game::native_entity_weapons {

// A body related to the missile more recently than this is no candidate, in µs.
inline constexpr std::uint32_t GUIDED_MISSILE_RELATION_GRACE_US = 750'000;

// The lists the inputs view; kept from frame to frame so that no tick allocates.
struct GuidedMissileBuffers {
  std::vector<GuidedMissilePosition> positions;
  std::vector<GuidedMissileCandidate> candidates;
  GuidedMissileLockableBuffers lockable;
};

// The inputs of missile `missile_id` (views of `buffers`). Fails with
// "guided missile relation age" when the missile's relation is not known,
// "guided missile candidate state" when a body that may be a candidate does
// not show its state bits 0xC000, and "guided missile candidate relation"
// when a candidate's relation is not known.
std::expected<GuidedMissileInputs, specialized_actor_task_production::EntityWeaponBlock> guided_missile_inputs(
    const entity::EntityManager& store, std::uint32_t missile_id, GuidedMissileBuffers& buffers);

}  // namespace qel_game::native_entity_weapons
