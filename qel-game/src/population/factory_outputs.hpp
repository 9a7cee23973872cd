#pragma once

// What a staffed factory produces: a pickup lying at the factory, a converted
// output (a worker, or a diver) and, later, a link step that records the
// factory as the output's owner; and the queue of scientists a factory
// absorbed. A spawn gives the output's allocation handle, or none when
// nothing was built (the caller words its own failure); nothing is appended
// then, but the counters a step used before the refusal stay moved.

#include <cstdint>
#include <optional>

#include "qel_formats/terrain.hpp"
#include "qel_game/population/construction.hpp"
#include "qel_game/population/family_services.hpp"
#include "qel_game/population/native_worker_services.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::entity {

// A pickup's or materialiser's behaviour: only an always-weighing entry
// counts, the generator steps once even for an empty table, and only the
// table's first entry may be chosen.
struct FactoryBehaviorDraw {
  const entity_behavior::BehaviorProgram* program = nullptr;
  std::uint16_t draw_word = 0;
};
std::optional<FactoryBehaviorDraw> factory_behavior_draw(std::span<const entity_behavior::BehaviorChoice> choices,
                                                         qel_formats::world_random::WorldRandom& random);

// The entity the version names, while its production still runs under that
// allocation and state version; else null.
const Entity* find_factory(const EntityManager& manager, const FactoryProductionEntityVersion& version,
                           NativeWorkerServices& services);

std::optional<std::uint64_t> append_factory_pickup(EntityManager& manager,
                                                   const FactoryProductionEntityVersion& factory,
                                                   const FactoryOutputDescriptor& output, WorldFxAccess world_fx,
                                                   LevelFamilyServices& families, NativeWorkerServices& services);

std::optional<std::uint64_t> append_factory_converted_output(EntityManager& manager,
                                                             const FactoryProductionEntityVersion& factory,
                                                             const FactoryOutputDescriptor& output, std::uint32_t tick,
                                                             const qel_formats::terrain::TerrainGrid& terrain,
                                                             WorldFxAccess world_fx, NativeWorkerServices& services);

std::optional<std::uint64_t> append_factory_output_materialiser(EntityManager& manager,
                                                                const FactoryProductionEntityVersion& factory,
                                                                const FactoryOutputDescriptor& output,
                                                                const qel_formats::terrain::TerrainGrid& terrain,
                                                                WorldFxAccess world_fx, NativeWorkerServices& services);

// Each link succeeds once per output: a linked output is not linked again.
bool link_factory_pickup_owner(EntityManager& manager, std::uint64_t pickup_handle, std::uint32_t pickup_id,
                               const FactoryProductionEntityVersion& factory, NativeWorkerServices& services);
bool link_factory_converted_output_owner(EntityManager& manager, std::uint64_t output_handle, std::uint32_t output_id,
                                         const FactoryProductionEntityVersion& factory, NativeWorkerServices& services);

// Hands a factory's converted output to the materialiser that delivers it;
// `world` only goes on to the link's commit.
bool link_factory_materialiser_output(EntityManager& manager, std::uint64_t materialiser_handle,
                                      std::uint32_t materialiser_id, std::uint64_t output_handle,
                                      std::uint32_t output_id, WorldFxAccess world, NativeWorkerServices& services);

// Takes an absorbed scientist out of the world at the end of the frame.
bool queue_factory_scientist_destroy(EntityManager& manager, std::uint32_t scientist_id,
                                     NativeWorkerServices& services);

}  // namespace qel_game::entity
