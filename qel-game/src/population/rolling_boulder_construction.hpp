#pragma once

// A smaller rolling boulder that a breaking one (type 3, or type 27 in its
// flagged form) leaves behind: built from the split's request, checked against
// the game data's own record of its type, published by the boulder family and
// handed back as its owner.

#include <cstdint>
#include <expected>
#include <string>

#include "qel_game/families/rolling_boulder/native.hpp"
#include "qel_game/population/family_services.hpp"
#include "qel_game/population/split_child.hpp"
#include "qel_game/scheduler/owners/rolling_boulder_owner.hpp"

namespace qel_game::entity::rolling_boulder_construction {

inline constexpr std::uint32_t BOULDER_TYPE = 3;
inline constexpr std::uint32_t FLAGGED_BOULDER_TYPE = 27;
inline constexpr std::uint32_t BOULDER_MODEL = 648;
inline constexpr std::uint32_t FLAGGED_BOULDER_MODEL = 647;
inline constexpr std::uint32_t BOULDER_STATE = 0x06078801;

using split_child::SplitChildRequest;

// Why a boulder was not born: the boulder family's own failure.
using RollingBoulderBlock = qel_game::rolling_boulder::RollingBoulderBlock;
using qel_game::rolling_boulder::debug_text;

// Builds the boulder. From its allocation on, the allocation counter stays
// moved; after its append the boulder stays in the store, with the next id
// moved on, even when its owner refuses it.
std::expected<RollingBoulderOwner, RollingBoulderBlock> construct_native_rolling_boulder(
    EntityManager& manager, const SplitChildRequest& request, const resource_cache::ResourceCache& cache,
    world_fx::WorldFx& world_fx, std::uint32_t tick, LevelFamilyServices& families = shipped_family_services());

}  // namespace qel_game::entity::rolling_boulder_construction
