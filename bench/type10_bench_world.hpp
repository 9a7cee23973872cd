#pragma once

// The type-10 family among 1,000 entities, as its benches measure it: 200 of
// its actors (types 5, 80, 55 and 29) in the air over the land, each born by
// the family's birth and adopted by its owner; the others plain entities.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/search_attack_live.hpp"
#include "qel_game/families/intro2_type10/birth.hpp"
#include "qel_game/families/intro2_type10/identity.hpp"
#include "qel_game/families/intro2_type10/live.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/model_program_writer.hpp"
#include "testkit/type10_family_types.hpp"

namespace type10_bench {

namespace t10 = qel_game::intro2_type10;
namespace ent = qel_game::entity;
using qel_formats::world_random::WorldRandom;

constexpr std::uint32_t ENTITIES = 1000;
constexpr std::uint32_t AIRBORNE = 200;
constexpr t10::Intro2Type10Slot BENCH_SLOTS[] = {1, 2, 4, 6};
constexpr int FRAMES = 600;
constexpr std::uint32_t FRAME_MICROS = 20'000;
constexpr std::uint32_t SHOOTER = 1;
constexpr std::uint32_t TARGET = ENTITIES + 1;

// System overlay 3 with every model of the family's slots, each an empty box
// (or, given a radius, a sphere), and a level (with `terrain` when given).
inline qel_game::resource_cache::ResourceCache type10_bench_cache(
    std::uint16_t sphere_radius = 0, const qel_formats::terrain::TerrainGrid* terrain = nullptr) {
  qel_game::resource_cache::LevelState overlay;
  overlay.system_id = 3;
  overlay.models.emplace();
  std::uint16_t last = 0;
  for (t10::Intro2Type10Slot slot = 0; slot < t10::SLOT_COUNT; ++slot) last = std::max(last, t10::slot_record(slot)->model);
  for (std::uint16_t m = 0; m <= last; ++m) {
    overlay.models->entries.push_back(
        sphere_radius == 0
            ? testkit::collision_model(testkit::CollisionProgramWriter().end().bytes(), {})
            : testkit::collision_model(
                  testkit::CollisionProgramWriter().sphere(sphere_radius, testkit::slot_id(0)).end().bytes(),
                  {testkit::slots::point(0, 0, 0)}, sphere_radius));
  }
  std::vector<qel_game::resource_cache::LevelState> preload;
  preload.push_back(std::move(overlay));
  qel_game::resource_cache::ResourceCache cache(std::move(preload));
  // The level whose world settings the frames read (a calm sea).
  qel_game::resource_cache::LevelState level;
  level.level_desc.emplace();
  if (terrain != nullptr) level.terrain = *terrain;
  cache.append_level(level);
  return cache;
}

// One of the world's other entities, a plain one on the ground.
inline void append_plain_bench_entity(ent::EntityManager& store, std::uint32_t id) {
  ent::Entity other;
  other.id = id;
  other.position = {static_cast<float>(id % 250), 0.0f, static_cast<float>(id % 97)};
  other.state_flags = {0x0, 0xFFFF'FFFFu};
  store.append_live_entity(std::move(other));
}

struct Type10BenchWorld {
  ent::EntityManager store;
  qel_formats::terrain::TerrainGrid terrain = qel_game::entity::test_world::land_with_bay();
  qel_game::resource_cache::ResourceCache cache = type10_bench_cache();
  qel_game::world_fx::WorldFx fx;
  std::vector<std::optional<qel_game::Intro2Type10Owner>> owners;
  std::string why;  // what stopped an actor, once one stops
  bool born = true;

  // `pursuit`: the first actor (a type 5) pursues a target 6 world units ahead.
  explicit Type10BenchWorld(bool pursuit = false) {
    store.lease_high_word = 9;
    store.type_metadata.resize(128);
    for (t10::Intro2Type10Slot slot = 0; slot < t10::SLOT_COUNT; ++slot) {
      store.type_metadata[t10::slot_record(slot)->type] =
          testkit::metadata_from_entry(testkit::type10_family_collision_type(slot));
    }
    for (std::uint32_t id = 1; id <= ENTITIES; ++id) {
      if (id <= AIRBORNE) {
        const t10::Intro2Type10Slot slot = BENCH_SLOTS[(id - 1) % std::size(BENCH_SLOTS)];
        born = born && born_actor(slot, id);
      } else {
        append_plain_bench_entity(store, id);
      }
    }
    if (pursuit && born) {
      ent::Entity target;
      target.id = TARGET;
      target.entity_type = 46;
      target.capability_flags = 1;
      target.position = shooter().position;
      target.position.set(0, target.position[0] + 6.0f);
      target.state_flags = {0x1, 0xFFFF'FFFFu};
      store.append_live_entity(std::move(target));
      namespace sal = qel_game::search_attack_live;
      born = sal::apply_search_attack_c7d0_c6b0_without_mover(shooter(), TARGET).has_value() &&
             sal::apply_search_attack_ade0_without_mover(shooter(), store.type_metadata[5], TARGET, fx) ==
                 sal::SEARCH_ATTACK_PUBLISHED;
    }
    for (std::uint32_t id = 1; id <= AIRBORNE && born; ++id) {
      auto adopted = t10::adopt(store, id);
      if (!adopted) born = false;
      owners.emplace_back(adopted ? std::optional(*adopted) : std::nullopt);
    }
  }

  // An actor of `slot` born in the air over the land, its lease the store's.
  bool born_actor(t10::Intro2Type10Slot slot, std::uint32_t id) {
    testkit::Type10FreshBody fresh = testkit::type10_fresh_body(slot, id);
    ent::Entity e = std::move(fresh.e);
    t10::Intro2Type10Body body;
    body.sub_g = fresh.sub_g;
    body.search = fresh.search;
    e.creation_kind = 1;
    e.authored_spawn_index = 100 + id;
    const std::uint64_t x = 0x3000 + (id % 20) * 0x600, z = 0x3000 + (id / 20) * 0x600;
    e.set_position_raw(x | std::uint64_t{0x1400} << 16 | z << 32);
    WorldRandom random{id};
    if (!t10::native::publish_birth(slot, e, body, 100 + id, t10::SubDFirstQuery::with_counter(3),
                                    t10::Type10Lease{store.actor_lease(id), id}, random)) {
      return false;
    }
    e.type10_body = std::move(body);
    e.state_flags = {0x20000, 0xFFFF'FFFFu};
    e.scheduler_clock = qel_game::entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
    e.scheduler_step_timer = qel_game::entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
    e.scheduler_secondary_timer = qel_game::entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
    e.scheduler_mode = {.tag = 0, .unit_step = 0};
    store.append_live_entity(std::move(e));
    return true;
  }
  ent::Entity& shooter() { return *store.find_entity(SHOOTER); }

  // One frame of every airborne actor; false when one stopped.
  bool frame(std::uint32_t tick) {
    const t10::Intro2Type10TickInput input{
        .resources = &cache, .world = &fx, .terrain = &terrain, .frame_micros = FRAME_MICROS, .game_rule_tick = tick};
    for (auto& owner : owners) {
      if (!owner) return false;
      t10::Intro2Type10TickResult ticked = t10::tick_intro2_type10(store, *owner, input, fx.random);
      if (ticked.outcome.kind == t10::Intro2Type10TickOutcome::Kind::Blocked ||
          ticked.outcome.kind == t10::Intro2Type10TickOutcome::Kind::Dropped || !ticked.successor) {
        why = ticked.outcome.reason ? t10::debug_text(*ticked.outcome.reason) : "dropped";
        return false;
      }
      owner = std::move(ticked.successor);
    }
    // The frame drains what the ticks queued (their sounds), as the game's does.
    fx.events.clear();
    return true;
  }
};

}  // namespace type10_bench
