/*
 * Builds a store in which people have already become workers, then delivers those workers to the
 * factory one at a time. The constructor does the whole setup in order: type records, spawns,
 * store, conversion, and a list of the resulting worker ids. A test then passes ids from that list
 * to the delivery call and reads the factory's block. Conversion and deliveries share the same
 * store, effects and notifications, so their results accumulate. Any setup failure throws, so a
 * constructed world is ready for use.
 */
#pragma once

// The first world's Main Base with people touching it and a working factory
// with room for two, half the workers' job reach away on the base's z, the
// people converted into workers walking to the factory: for the tests and
// the benchmark of the scientists' arrival. Header only.

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "qel_game/families/factory_production/factory_activation_live.hpp"
#include "qel_game/families/main_base_conversion/main_base_conversion_live.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/level_one_types.hpp"
#include "testkit/main_base_world.hpp"
#include "testkit/working_factory_world.hpp"

namespace testkit {

inline constexpr std::uint16_t ARRIVAL_FACTORY_X = MAIN_BASE_X - 0x800;

struct ArrivalWorld {
  // This and the next constant are entity types, not ids; the lookups below take ids, such as
  // those in the worker list.
  static constexpr std::uint32_t PERSON = 9;
  static constexpr std::uint32_t WORKER = 8;

  qel_formats::terrain::TerrainGrid terrain = qel_game::entity::test_world::land_with_bay();
  std::vector<qel_game::entity::EntityTypeRuntimeMetadata> types;
  qel_game::resource_cache::ResourceCache cache = effect_model_cache(1, {210, 225, 286, 558, 559}, 559, 67, 160);
  qel_game::world_fx::WorldFx fx;
  qel_game::gameplay_notifications::GameplayNotifications notifications;
  qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  qel_game::entity::EntityManager store;
  qel_game::main_base_person_contact::FirstWorldMainBaseConversionHost host;
  std::uint32_t factory = 0;
  std::vector<std::uint32_t> workers;

  // The world's types; the working factory's is the type-66 record with
  // the models and class word of `factory_type` (66, 82 or 125).
  static std::vector<qel_game::entity::EntityTypeRuntimeMetadata> arrival_types(std::uint32_t factory_type) {
    // The table must reach index factory_type, which is written below: type 66 gives 67 entries,
    // 82 gives 83 and 125 gives 126.
    auto out = qel_game::entity::test_world::authored_types(
        std::max<std::uint32_t>(67, factory_type + 1),
        {{6, level_one_main_base_type()},
         {8, canonical_worker_type()},
         {9, level_one_person_type()},
         {61, level_one_power_up_type()},
         {static_cast<std::uint16_t>(factory_type), level_one_working_factory_type()}});
    qel_game::entity::EntityTypeRuntimeMetadata& factory = out[factory_type];
    // Type 66 matches neither branch and keeps its record unchanged.
    if (factory_type == 82) {
      factory.model_slots = {210, 210, 210, 210};
      factory.initializer->state_policy = 0x21005;
    } else if (factory_type == 125) {
      factory.model_slots = {231, 225, 231, 225};
    }
    return out;
  }

  // `factory_type` is the working factory's type.
  explicit ArrivalWorld(std::size_t people, std::uint32_t factory_type = 66)
      : types(arrival_types(factory_type)) {
    // The factory has to stay first, because the next statement sets its type through the front of
    // the list.
    std::vector<LevelDescWriter::Spawn> spawns{
        working_factory_spawn(5, ARRIVAL_FACTORY_X, MAIN_BASE_Z, {.capacity = 2}), main_base_spawn()};
    spawns.front().entity_type(factory_type);
    for (std::size_t i = 0; i < people; ++i) {
      // People stand 0x40 apart along x, starting 0x100 above the base's centre: offsets 0x100,
      // 0xC0, 0x80, and the fifth person exactly on the base's x. Their numbers run from 7 so that
      // they differ from one another.
      const auto x = static_cast<std::uint16_t>(MAIN_BASE_X + 0x100 - 0x40 * i);
      spawns.push_back(qel_game::entity::test_world::spawn(PERSON, 7 + i, x, 0, MAIN_BASE_Z));
    }
    auto built = build_campaign_store(spawns, types, terrain);
    if (!built) throw std::runtime_error(built.error().debug());
    store = std::move(*built);
    for (qel_game::entity::Entity& e : store.entities()) {
      // Clears the receipt before the conversion runs, so the conversion meets people without one.
      if (e.entity_type == PERSON) e.type9_native_receipt.reset();
      if (e.entity_type == factory_type) factory = e.id;
    }
    // Must follow the move above, which replaces the whole store and would overwrite a flag set
    // earlier.
    store.fresh_level_one_construction = true;
    auto converted = qel_game::main_base_conversion_live::resolve_first_world_main_base_conversions(
        {.store = store, .scheduler = scheduler, .cache = cache, .fx = fx, .notifications = notifications,
         .terrain = &terrain, .tick = 100, .conversion_class = 1},
        host);
    if (!converted) throw std::runtime_error("the people are converted");
    // Worker ids are gathered after the conversion, in the store's own order, which need not be
    // the order of the spawns. The count check below turns a partial conversion into an error.
    for (const qel_game::entity::Entity& e : store.entities())
      if (e.entity_type == WORKER) workers.push_back(e.id);
    if (workers.size() != people) throw std::runtime_error("a worker for every person");
  }

  // The id must be present in the store, since the lookup's result is dereferenced directly.
  qel_game::entity::Entity& at(std::uint32_t id) { return *store.find_entity(id); }
  // Looks the factory up afresh on each call, so it shows the state after the latest delivery.
  const qel_game::factory_production::BaseFactoryRuntimeState& block() { return *at(factory).factory_block; }
  qel_game::factory_activation_live::FactoryDeliveryWorld delivery() { return {fx, notifications, 200}; }
  // Prepares and applies the arrival of `worker` at the factory.
  auto deliver(std::uint32_t worker) {
    namespace fal = qel_game::factory_activation_live;
    using Result = std::expected<fal::FactoryScientistDeliveryOutcome, fal::FactoryActivationLiveError>;
    // A failed preparation returns its error and nothing is applied. The prepared arrival is moved
    // into the second step, so each delivery prepares its own against the current store.
    auto prepared = fal::prepare_factory_scientist_arrival(store, factory, worker);
    if (!prepared) return Result(std::unexpected(prepared.error()));
    return fal::apply_prepared_factory_scientist_arrival(store, delivery(), std::move(*prepared));
  }
};

}  // namespace testkit
