/*
 * Builds a small live world, takes snapshots of it and checks by value that neither side can
 * disturb the other. One test changes the live world after the capture and compares the snapshot
 * with copies taken before. The other draws two forks with the paused-frame helper, which performs
 * the world-writing parts of a redraw, and expects equal results with the snapshot and the live
 * world untouched.
 */
#include "qel_game/presentation/frozen_world_presentation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel_game/presentation/entity_view_detail.hpp"
#include "qel_game/scheduler/view_detail_owners.hpp"
#include "qel_game/world_fx/terrain_light_weather.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::frozen_world_presentation::frozen_world_presentation_test {
namespace {

using entity::Entity;
using entity::EntityManager;
using specialized_actor_task_production::SpecializedActorTaskFamily;
using specialized_actor_task_production::SpecializedActorTaskScheduler;
using world_fx::WorldFx;

using Snapshot = FrozenWorldPresentationSnapshot;

struct LiveWorld {
  EntityManager entities;
  WorldFx world_fx;
  SpecializedActorTaskScheduler scheduler;
};

// Six entities with ids 1 to 6 stand in a row from z 129 to z 134, with entity 2 as the player.
// The random state and the weather are set before the particles are spawned, because spawning
// works on them. The owners come last, since the second one takes its lease from entity 5, which
// must already be in the store.
LiveWorld live_world() {
  LiveWorld w;
  w.entities.lease_high_word = 3;
  for (std::uint32_t id = 1; id <= 6; ++id) {
    Entity e = Entity::unresolved_port_entity(id, 5, 9, 9);
    e.position = {128.0f, 1.0f, 128.0f + static_cast<float>(id)};
    e.state_flags = {0x800, 0x800};
    w.entities.append_live_entity(std::move(e));
  }
  w.entities.player_id = 2;
  w.world_fx.random.state = 99;
  w.world_fx.weather = {.phase = 500, .particle_budget = 12 << 10, .live_particles = 0, .flash_countdown = 0};
  terrain_light_weather::spawn_weather_particles(w.world_fx, {0x8000, 0x400, 0x8000});
  w.scheduler.owners = {testkit::stub_owner(SpecializedActorTaskFamily::Type17CommonDying, 4),
                        testkit::stub_owner(SpecializedActorTaskFamily::Intro2Type16, 5, w.entities.actor_lease(5))};
  w.scheduler.reported_hive_diagnostics = {"hive 3"};
  return w;
}

// A paused frame's drawing, as far as it writes into the world it is given:
// the view-detail refresh and the weather of a paused redraw.
void draw_paused_frame(Snapshot& frame) {
  // The owners are bound to the fork's own scheduler and entities, so the refresh writes into this
  // frame and not into the snapshot it came from.
  specialized_actor_task_production::SchedulerViewDetailOwners owners(frame.scheduler, frame.entities);
  const auto context = entity_view_detail::RetailViewDetailContext::from_world({128.0f, 1.0f, 126.0f}, 0.2f, 52, 30);
  entity_view_detail::refresh_presented_view_detail(frame.entities, owners, context);
  terrain_light_weather::TerrainLightWindow window;
  window.begin_world_frame(0x8000, 0x7E00);
  terrain_light_weather::apply_level_weather(
      window, frame.world_fx, level_weather::LevelWeather{true, true, true, true}, true, {0x8000, 0x100, 0x7E00});
}

TEST(FrozenWorldPresentation, CaptureIsIndependentOfTheLiveWorld) {
  LiveWorld live = live_world();
  // The scheduler is forked through its families' own forks.
  testkit::StubFamilies families;
  // One family is registered, and its stub records the entity ids it was asked to fork. The owner
  // of entity 4 belongs to another family, so 5 is the single id expected here.
  const testkit::StubFamily& type16 = families.add(SpecializedActorTaskFamily::Intro2Type16);
  const Snapshot snapshot = Snapshot::capture(live.entities, live.world_fx, live.scheduler, families.table);
  EXPECT_EQ(type16.forked, std::vector<std::uint32_t>{5});

  // Value copies taken before the live world changes; comparing the snapshot with the live world
  // later would prove nothing, as the two are meant to differ by then.
  const std::vector<Entity> entities_then(snapshot.entities.entities().begin(), snapshot.entities.entities().end());
  const world_fx::ParticlePool pool_then = snapshot.world_fx.pool;
  const auto random_then = snapshot.world_fx.random;
  const auto weather_then = snapshot.world_fx.weather;
  // A pool without particles would make the later pool comparison pass without testing anything.
  ASSERT_EQ(pool_then.live_count, 3u);

  // The live world plays on.
  live.entities.find_entity(3)->position.set(0, 10.0f);
  live.entities.find_entity(5)->state_flags.value |= 0x6000000;
  live.entities.remove_live_entity_ids(std::vector<std::uint32_t>{1});
  live.entities.append_live_entity(Entity::unresolved_port_entity(40, 5, 9, 9));
  live.entities.player_id = 40;
  live.world_fx.weather.phase += 20;
  live.world_fx.weather.particle_budget = 40 << 10;
  terrain_light_weather::spawn_weather_particles(live.world_fx, {0x1000, 0x400, 0x1000});
  // Freeing a slot in the live pool shows that the snapshot's pool has storage of its own.
  live.world_fx.pool.release(0);
  // One owner is replaced and the other removed, so a scheduler sharing its owner list would fail
  // both the size check and the element checks below.
  live.scheduler.owners[0] = testkit::stub_owner(SpecializedActorTaskFamily::Type17CommonDying, 6);
  live.scheduler.owners.pop_back();
  live.scheduler.reported_hive_diagnostics.clear();

  EXPECT_EQ(std::vector<Entity>(snapshot.entities.entities().begin(), snapshot.entities.entities().end()),
            entities_then);
  EXPECT_EQ(snapshot.entities.player_id, 2u);
  EXPECT_EQ(snapshot.entities.lease_high_word, 3u);
  EXPECT_EQ(snapshot.world_fx.pool, pool_then);
  EXPECT_EQ(snapshot.world_fx.random, random_then);
  EXPECT_EQ(snapshot.world_fx.weather, weather_then);
  ASSERT_EQ(snapshot.scheduler.owners.size(), 2u);
  EXPECT_EQ(snapshot.scheduler.owners[0], testkit::stub_owner(SpecializedActorTaskFamily::Type17CommonDying, 4));
  EXPECT_EQ(snapshot.scheduler.owners[1].entity_id(), 5u);
  EXPECT_EQ(snapshot.scheduler.reported_hive_diagnostics, std::vector<std::string>{"hive 3"});
}

TEST(FrozenWorldPresentation, EveryPausedFrameStartsFromTheFreeze) {
  const LiveWorld live = live_world();
  // No table is passed, so this capture and the forks below go through the default family table.
  const Snapshot snapshot = Snapshot::capture(live.entities, live.world_fx, live.scheduler);
  const std::vector<Entity> frozen(snapshot.entities.entities().begin(), snapshot.entities.entities().end());

  Snapshot first = snapshot.fork();
  EXPECT_EQ(first.scheduler.owners, live.scheduler.owners);
  draw_paused_frame(first);
  Snapshot second = snapshot.fork();
  draw_paused_frame(second);

  // The frames drew into their forks alike...
  const std::vector<Entity> drawn(first.entities.entities().begin(), first.entities.entities().end());
  // Guards the test itself: if drawing changed no entity, the equalities below would hold even for
  // shared state.
  EXPECT_NE(drawn, frozen);
  // Equal results need the second fork to start from the same flags, pool and random state as the
  // first, which fails if the first drawing leaks into the snapshot.
  EXPECT_EQ(std::vector<Entity>(second.entities.entities().begin(), second.entities.entities().end()), drawn);
  EXPECT_EQ(second.world_fx.pool, first.world_fx.pool);
  EXPECT_EQ(second.world_fx.random, first.world_fx.random);
  // ...and left the snapshot and the live world as the freeze found them.
  EXPECT_EQ(std::vector<Entity>(snapshot.entities.entities().begin(), snapshot.entities.entities().end()), frozen);
  EXPECT_EQ(std::vector<Entity>(live.entities.entities().begin(), live.entities.entities().end()), frozen);
  // Weather drawing works on the particle pool too, so the pool is compared separately from the
  // entities.
  EXPECT_EQ(snapshot.world_fx.pool, live.world_fx.pool);
}

}  // namespace
}  // namespace qel_game::frozen_world_presentation::frozen_world_presentation_test
