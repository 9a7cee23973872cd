#pragma once

// The first world's Main Base with captured people standing on its z at given raw x,
// built by the level construction, the base's, the people's and the workers'
// models each one collision sphere, for the tests and the benchmark of
// the Main Base's conversion of the people that touch it. Header only.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "qel_game/families/main_base_conversion/main_base_conversion_live.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/level_one_types.hpp"
#include "testkit/main_base_world.hpp"

namespace testkit {

inline constexpr std::uint32_t PERSON_TYPE = 9;
inline constexpr std::uint32_t WORKER_TYPE = 8;

// The first world's Main Base with people at the given raw x (on the base's
// z), built by the level construction; the level's conversion class makes
// workers (type 8) of a worker's own record.
struct ConversionWorld {
  qel_formats::terrain::TerrainGrid terrain = qel_game::entity::test_world::land_with_bay();
  std::vector<qel_game::entity::EntityTypeRuntimeMetadata> types = qel_game::entity::test_world::authored_types(
      16, {{6, level_one_main_base_type()}, {8, canonical_worker_type()}, {9, level_one_person_type()}});
  // The Main Base's models (225, 286), the people's (558) and the workers'
  // (559), each one collision sphere.
  qel_game::resource_cache::ResourceCache cache = effect_model_cache(1, {225, 286, 558, 559}, 559, 16, 160);
  qel_game::world_fx::WorldFx fx;
  qel_game::gameplay_notifications::GameplayNotifications notifications;
  qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  qel_game::entity::EntityManager store;
  std::uint32_t base = 0;
  std::vector<std::uint32_t> people;
  qel_game::main_base_person_contact::FirstWorldMainBaseConversionHost host;

  explicit ConversionWorld(const std::vector<std::uint16_t>& xs, bool with_base = true) {
    std::vector<LevelDescWriter::Spawn> spawns;
    if (with_base) spawns.push_back(main_base_spawn());
    std::uint64_t record = 7;
    for (const std::uint16_t x : xs) spawns.push_back(qel_game::entity::test_world::spawn(PERSON_TYPE, record++, x, 0, MAIN_BASE_Z));
    auto built = build_campaign_store(spawns, types, terrain);
    if (!built) throw std::runtime_error(built.error().debug());
    store = std::move(*built);
    // The people are the ones the first world hands over captured: no
    // birth receipt of their own, so no task owner answers for them.
    for (qel_game::entity::Entity& e : store.entities()) {
      if (e.entity_type == PERSON_TYPE) e.type9_native_receipt.reset();
    }
    // The store as the first world's own construction leaves it.
    store.fresh_level_one_construction = true;
    for (const qel_game::entity::Entity& e : store.entities()) {
      if (e.entity_type == 6) base = e.id;
      if (e.entity_type == PERSON_TYPE) people.push_back(e.id);
    }
  }

  qel_game::main_base_conversion_live::MainBaseConversionInputs inputs(std::optional<std::uint32_t> conversion_class = 1, std::uint32_t tick = 100) {
    return {.store = store,
            .scheduler = scheduler,
            .cache = cache,
            .fx = fx,
            .notifications = notifications,
            .terrain = &terrain,
            .tick = tick,
            .conversion_class = conversion_class};
  }
  auto run(std::optional<std::uint32_t> conversion_class = 1, std::uint32_t tick = 100) {
    return qel_game::main_base_conversion_live::resolve_first_world_main_base_conversions(inputs(conversion_class, tick), host);
  }
  bool pending(std::uint32_t id) const {
    return std::ranges::find(store.main_base_conversion_queue, id) != store.main_base_conversion_queue.end();
  }
  std::vector<std::uint32_t> workers() const {
    std::vector<std::uint32_t> ids;
    for (const qel_game::entity::Entity& e : store.entities())
      if (e.entity_type == WORKER_TYPE) ids.push_back(e.id);
    return ids;
  }
};

}  // namespace testkit
