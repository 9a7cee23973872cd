#pragma once

// Divers: the type-7 native workers that the first world's Main Base makes of
// delivered people and that factories produce. A diver's body is a native
// worker body; its first task is the root task of the type-86 family, planned
// before the body is built and applied to it. Planning and building change
// nothing in the store; appending takes the next entity id.

#include <cstdint>
#include <expected>

#include "qel_formats/terrain.hpp"
#include "qel_game/population/native_worker_services.hpp"
#include "qel_game/population/type8_construction.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::entity::diver_construction {

inline constexpr std::uint32_t DIVER_TYPE = 7;

struct BuiltDiver {
  Entity entity;
  DiverBirthExtras extras;
};

// Plans the diver's root task at `at` (its height from the terrain when the
// type asks for it) against every entity of the store.
std::expected<DiverRootPlan, MainBaseScientistSpawnError> prepare_diver_root(
    const EntityManager& manager, RawPosition at, const qel_formats::terrain::TerrainGrid* terrain,
    NativeWorkerServices& services);

// Builds the diver planned at `at` (the place the plan was made for) under
// the store's next entity id.
std::expected<BuiltDiver, MainBaseScientistSpawnError> build_diver(EntityManager& manager, RawPosition at,
                                                                   const qel_formats::terrain::TerrainGrid* terrain,
                                                                   std::uint32_t surface_bits_given,
                                                                   std::uint32_t surface_bits,
                                                                   const DiverRootPlan& plan, WorldFxAccess world_fx,
                                                                   NativeWorkerServices& services);

// Appends the built diver under the next entity id (which it must bear) and
// keeps its constructor receipt for the caller. Returns its id.
std::uint32_t append_diver(EntityManager& manager, Entity diver, const DiverBirthExtras& extras);

}  // namespace qel_game::entity::diver_construction
