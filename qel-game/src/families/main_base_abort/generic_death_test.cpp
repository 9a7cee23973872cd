// The generic death: the terrain snapshot it takes, the hive's answers, and
// the dispatch of every other victim with what a failed one hands back.
#include "qel_game/families/main_base_abort/generic_death.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/main_base_runtime/live.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "testkit/ground_type_level.hpp"
#include "testkit/hive_entity.hpp"
#include "testkit/portable_radar_world.hpp"
#include "testkit/main_base_world.hpp"

namespace qel_game::main_base_abort_production {
namespace {

using entity::Entity;
using entity::EntityManager;
using Diagnostic = MainBaseAbortProductionDiagnostic;

// The Main Base world with its terrain installed as the current level's.
struct BaseOnTerrain : testkit::MainBaseWorld {
  // Every death in the fixture is handed this scheduler, and the tests look in it afterwards to
  // see whether the victim still has its owner.
  sched::SpecializedActorTaskScheduler scheduler;

  BaseOnTerrain() {
    // Only the mask of known bits is widened. The flag values stay as the world set them, so both
    // bits now count as resolved with the value they already had.
    base().state_flags.known_mask |= 0x80000000u | entity::state_bit::DEAD;
    resource_cache::LevelState level;
    // The terrain is copied, so the fixture's own `terrain` stays a clean baseline that the
    // snapshot test can alter and reset from.
    level.terrain = terrain;
    cache.append_level(std::move(level));
    // The base needs an owner before any death runs, since the owner checks after a completed and
    // after a refused death both rely on this registration.
    scheduler.register_main_base(*main_base_runtime::live::adopt(manager, id));
  }
  // Looks the base up by id on each call, so no reference is held across a death that works on the
  // same store.
  Entity& base() { return *manager.find_entity(id); }
  std::expected<bool, GenericDeathBlock> die(std::uint32_t victim) {
    // The context, the family table and `callback_death` keep their defaults, so an actor bound to
    // its family's callback would be refused through this helper.
    return run_generic_death({.store = manager, .cache = cache, .fx = effects, .scheduler = scheduler}, victim);
  }
};

TEST(GenericDeath, AMainBaseVictimDiesAsTheAbortWouldKillIt) {
  BaseOnTerrain w;
  const auto died = w.die(w.id);
  ASSERT_TRUE(died.has_value()) << died.error().debug();
  // False is not a failure here: having a value means the death completed, and the bool inside is
  // only the radial custody's flag.
  EXPECT_FALSE(*died);
  EXPECT_EQ(*w.base().health_state.known_value(), 10'000'000u);
  ASSERT_NE(w.scheduler.find_owner(w.id), nullptr);
  EXPECT_EQ(w.scheduler.find_owner(w.id)->family(), sched::SpecializedActorTaskFamily::MainBase);
}

TEST(GenericDeath, AnOwnerAFailedDispatchHandsBackIsRegisteredAgain) {
  BaseOnTerrain w;
  // Set after the constructor has registered the base, so the refusal comes from the dispatch and
  // not from a missing owner.
  w.base().base_factory_progression.clock_micros = -1;  // its death refuses
  const auto died = w.die(w.id);
  ASSERT_FALSE(died.has_value());
  ASSERT_TRUE(died.error().owner);
  EXPECT_EQ(died.error().owner->kind, Diagnostic::Kind::ActorCallbackBlocked);
  ASSERT_TRUE(died.error().owner->error);
  // The error's reason is a plain byte that holds the route, so the enum is cast to the same width
  // before the comparison.
  EXPECT_EQ(died.error().owner->error->reason, static_cast<std::uint8_t>(MainBaseAbortRoute::MainBase));
  ASSERT_NE(w.scheduler.find_owner(w.id), nullptr) << "the base keeps its owner";
  EXPECT_EQ(w.scheduler.find_owner(w.id)->family(), sched::SpecializedActorTaskFamily::MainBase);
}

TEST(GenericDeath, WithoutTheLevelTerrainNoVictimButTheHiveDies) {
  testkit::MainBaseWorld w;  // its cache holds no level
  sched::SpecializedActorTaskScheduler scheduler;
  const GenericDeathInputs in{.store = w.manager, .cache = w.cache, .fx = w.effects, .scheduler = scheduler};
  // The base exists in this store, so the lack of terrain is what stops its death.
  const auto died = run_generic_death(in, w.id);
  ASSERT_FALSE(died.has_value());
  EXPECT_EQ(died.error().debug(), "Owner(MissingCurrentLevelTerrain)");
  // The same inputs with an id that is not in the store give ActorMissing, so a missing victim is
  // reported ahead of missing terrain.
  EXPECT_EQ(run_generic_death(in, 12345).error().kind, GenericDeathBlock::Kind::ActorMissing);

  // The hive's own answers need no terrain.
  w.manager.append_live_entity(testkit::ready_hive_entity(30));
  Entity& hive = *w.manager.find_entity(30);
  // The first word is the flag values and the second the mask of known bits: 0x4000 is set, while
  // 0x2000 and 0x80000000 are known to be clear.
  hive.state_flags = {0x4000, 0x80006000};  // already dying
  const Entity before = hive;
  const auto dying = run_generic_death(in, 30);
  ASSERT_TRUE(dying.has_value()) << dying.error().debug();
  EXPECT_FALSE(*dying);
  // Compares the whole entity with the copy taken before the call, so a write to any compared
  // field would fail the test.
  EXPECT_EQ(*w.manager.find_entity(30), before);
  EXPECT_TRUE(w.effects.events.empty()) << "no sound, no burst";
  // Bit 0x80000000 is no longer in the known mask, so the hive's state cannot be decided. Reason 2
  // in the expected text is StateUnresolved.
  hive.state_flags = {0, 0x6000};
  EXPECT_EQ(run_generic_death(in, 30).error().debug(), "Hive { reason: 2, entity_id: 30 }");
}

// A creature bound to its family's callback, killed by the generic death in
// the form the factory broadcast and the class-0 callbacks run it: without
// the writable cache its class-49 death cannot run, the dispatch refuses and
// nothing changes; with it the creature dies on the context's store, and
// dying already, a second death does not apply and changes nothing.
TEST(GenericDeath, ACallbackBoundVictimDiesItsClass49DeathWhereTheCacheIsWritable) {
  testkit::GroundTypeLevel level(12, 1);
  EntityManager& store = level.world.manager;
  // Makes each flag bit of each entity known, so that no step of the death can stop on an
  // unresolved flag and hide what the test is after.
  for (Entity& e : store.entities()) e.state_flags.known_mask = 0xFFFFFFFFu;
  sched::SpecializedActorTaskScheduler scheduler;
  // Copies the level's owners, which lets the refused death below be checked by comparing the
  // scheduler's whole owner list.
  scheduler.owners = level.owners;
  static_damage::StaticDamageScheduler burns;
  gameplay_notifications::GameplayNotifications notifications;
  const sched::PassPlayerWorld player{};
  // The context carries the cache twice, once for reading and once as the writable pointer. Only
  // the pointer varies between the calls, so it alone explains the different results.
  const auto context = [&](resource_cache::ResourceCache* writable) {
    return sched::GenericDeathContext{.store = store,
                                      .world_fx = level.world.world_fx,
                                      .resource_cache = level.world.cache,
                                      .static_damage = burns,
                                      .player_world = player,
                                      .scheduler = scheduler,
                                      .notifications = notifications,
                                      .tick = 77,
                                      .radar_cache = writable};
  };
  constexpr std::uint32_t id = 10;
  ASSERT_NE(store.find_entity(id), nullptr);
  GenericDeathServices services;
  {
    SCOPED_TRACE("no writable cache");
    const Entity before = *store.find_entity(id);
    const auto owners = scheduler.owners;
    const auto refused = services.run_generic_death(id, context(nullptr));
    ASSERT_FALSE(refused.has_value());
    // The text is pinned in full because this form of the service hands back the block only as its
    // debug string, with no kind or reason left to compare.
    EXPECT_EQ(refused.error().text,
              "Owner(ActorCallbackBlocked { entity_id: 10, error: Native(GunTurret): the class-49 standard death does not "
              "run in the abort })");
    EXPECT_EQ(*store.find_entity(id), before);
    EXPECT_EQ(scheduler.owners, owners);
  }
  const auto died = services.run_generic_death(id, context(&level.world.cache));
  ASSERT_TRUE(died.has_value()) << died.error().text;
  // True here, where the Main Base death gives false: both deaths completed, and the flag tells
  // them apart.
  EXPECT_TRUE(*died) << "the class-49 death ran";
  const Entity* dying = store.find_entity(id);
  ASSERT_NE(dying, nullptr);
  // Compares against a known zero, so a health that had merely become unknown would not pass.
  EXPECT_EQ(dying->health_state, entity::RetailRuntimeValue<std::uint32_t>::known(0));
  EXPECT_NE(dying->state_flags.value & STANDARD_DEATH_BIT, 0u) << "dying";

  const Entity before = *store.find_entity(id);
  // The victim is still in the store and already dying. The second call succeeds with false
  // instead of returning a block, so a caller must not take false for an error.
  const auto again = services.run_generic_death(id, context(&level.world.cache));
  ASSERT_TRUE(again.has_value()) << again.error().text;
  EXPECT_FALSE(*again);
  EXPECT_EQ(*store.find_entity(id), before);
}

// A portable radar standing in its level is bound to its callback while its
// record stands: the generic death explodes it by its class-49 death, and
// its scheduler owner goes on to play the explosion out.
TEST(GenericDeath, APortableRadarExplodesByItsClass49Death) {
  testkit::PortableRadarLevel level;
  static_damage::StaticDamageScheduler burns;
  gameplay_notifications::GameplayNotifications notifications;
  const sched::PassPlayerWorld player{};
  // Uses the scheduler that belongs to the radar's level, not a fresh one, because the radar's
  // owner is registered there.
  const sched::GenericDeathContext context{.store = level.store(),
                                           .world_fx = level.world.world_fx,
                                           .resource_cache = level.world.cache,
                                           .static_damage = burns,
                                           .player_world = player,
                                           .scheduler = level.scheduler,
                                           .notifications = notifications,
                                           .tick = 5,
                                           .radar_cache = &level.world.cache};
  const auto died = GenericDeathServices{}.run_generic_death(level.ID, context);
  ASSERT_TRUE(died.has_value()) << died.error().text;
  EXPECT_TRUE(*died);
  EXPECT_TRUE(class49_death::finished_terminal_hit_authenticates(level.store(), level.ID));
  EXPECT_NE(level.radar().state_flags.value & STANDARD_DEATH_BIT, 0u) << "dying";
}

// The edits to `changed` build up until it is reset, so the order of the steps matters: the
// ignored change in cell 700 is still present when cell 900 is reported.
TEST(GenericDeathSnapshot, NamesTheFirstCellThatChanged) {
  BaseOnTerrain w;
  const auto snapshot = take_geometry_snapshot(w.cache);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().debug();
  EXPECT_EQ(snapshot->cells.size(), 196'608u);
  qel_formats::terrain::TerrainGrid changed = w.terrain;
  EXPECT_FALSE(compare_geometry_snapshot(*snapshot, changed));
  changed.cells[700][1] ^= 0xFF;  // the object byte is not compared
  EXPECT_FALSE(compare_geometry_snapshot(*snapshot, changed));
  // Two cells now differ, and the lower index, 900, must be the one named. Flipping 0x10 in byte 2
  // is what makes the two type bits in the diagnostic disagree.
  changed.cells[900][2] ^= 0x10;
  changed.cells[901][0] ^= 0x01;
  const auto differs = compare_geometry_snapshot(*snapshot, changed);
  ASSERT_TRUE(differs);
  EXPECT_EQ(differs->kind, Diagnostic::Kind::GeometrySnapshotStableCellMismatch);
  EXPECT_EQ(differs->cell, 900u);
  EXPECT_NE(differs->current_type_bit_10, differs->snapshot_type_bit_10);
  // Back to the unaltered terrain, so the header byte is the only difference left to report.
  changed = w.terrain;
  changed.header[3] ^= 1;
  EXPECT_EQ(compare_geometry_snapshot(*snapshot, changed)->kind, Diagnostic::Kind::GeometrySnapshotHeaderMismatch);

  qel_formats::terrain::TerrainGrid small = w.terrain;
  // Leaves 100 cells where a full terrain has 196,608. The snapshot is refused, and the diagnostic
  // carries the count it found.
  small.cells.resize(100);
  resource_cache::LevelState level;
  level.terrain = small;
  // The fixture's first level still has its full terrain, so the refusal also shows that the level
  // appended last is the one the snapshot reads.
  w.cache.append_level(std::move(level));
  EXPECT_EQ(take_geometry_snapshot(w.cache).error().debug(), "CurrentLevelTerrainCellCount(100)");
}

}  // namespace
}  // namespace qel_game::main_base_abort_production
