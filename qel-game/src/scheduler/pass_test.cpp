/*
 * Runs whole passes over small stores of stub entities and checks what each pass ticks, reports
 * and keeps. `PassWorld` holds the long-lived state and builds fresh inputs for each pass; the
 * stub families record the ids they tick and play back scripted steps, through which a test
 * reaches into a running walk. Doubles stand in for the class-0 callback's services, the opening
 * level's deaths and the hive's services. A test first registers the families, then adds owners
 * and scripts, then calls `pass()` and compares ticked ids, outcome texts and remaining owners, in
 * most cases with their order.
 */
#include "qel_game/scheduler/pass.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/scheduler/class0_callback.hpp"
#include "qel_game/scheduler/intro2_radial.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/hive.hpp"
#include "testkit/doubles/playing_radial.hpp"
#include "testkit/scheduler_family_stubs.hpp"
#include "testkit/std_capture.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::specialized_actor_task_production::pass_test {
namespace {

using entity::Entity;
using enum SpecializedActorTaskFamily;
using testkit::stub_entity;
using testkit::stub_owner;
using testkit::StubStep;

constexpr std::uint32_t LEASE = 3;

// `NoTerrain` and `NoCollision` each leave out one of the two pieces a pass needs before it can
// walk, so a test can tell which one stopped it. `None` appends no level at all.
enum class Level { None, NoTerrain, NoCollision, Whole };

resource_cache::ResourceCache cache_with(Level shape) {
  resource_cache::ResourceCache cache({});
  if (shape == Level::None) return cache;
  level::LevelState level;
  if (shape != Level::NoTerrain) level.terrain = testkit::terrain_grid(testkit::flat_terrain(-2, 0));
  // An empty level descriptor is enough for the collision context. Without one the pass is blocked
  // on the collision context even though the terrain is there.
  if (shape != Level::NoCollision) level.level_desc.emplace();
  cache.append_level(std::move(level));
  return cache;
}

// A level in play: a store of stub entities, their scheduler and the frame's inputs.
struct PassWorld {
  resource_cache::ResourceCache cache;
  world_fx::WorldFx fx;
  static_damage::StaticDamageScheduler static_damage;
  gameplay_notifications::GameplayNotifications notifications;
  entity::EntityManager store;
  SpecializedActorTaskScheduler scheduler;
  testkit::StubFamilies families;
  // Empty unless a test fills it, and then the pass gets a null hive context. A filled one holds
  // plain pointers to its services and writer, which have to outlive the pass.
  std::optional<PassHiveContext> hive;
  // Empty stands for the opening story level. A test of the playing world has to set it, or the
  // class-0 callback refuses its requests.
  std::optional<PassPlayerWorld> player_world;

  explicit PassWorld(std::vector<Entity> entities, Level level = Level::Whole)
      : cache(cache_with(level)), store(testkit::stub_store(LEASE, std::move(entities))) {}

  // The inputs are built anew on each call, so a test can change `hive` or `player_world` between
  // two passes. The tick stays at 7 however often this runs, and the step of 20,000 microseconds
  // equals one 20 ms tick. `live_terrain` and `radar_cache` keep their null defaults.
  SpecializedActorTaskProductionPass pass() {
    const ActorTaskPassInputs inputs{
        .player_world = player_world,
        .resource_cache = cache,
        .world_fx = fx,
        .static_damage = static_damage,
        .hive_context = hive ? &*hive : nullptr,
        .frame_micros = 20000,
        .step_micros = 20000,
        .tick = 7,
        .quiet = false,
        .birth_row_selector = false,
    };
    return tick_with_random(scheduler, store, inputs, notifications, families.table);
  }
  // Appends without any check, which the tests rely on: an entity may get a second owner, and an
  // id the store does not hold is taken too. List order matters, since of two owners for one
  // entity the earlier is ticked.
  void own(SpecializedActorTaskFamily family, std::uint32_t id) {
    scheduler.owners.push_back(stub_owner(family, id, store.actor_lease(id)));
  }
};

// Keeps the order of the outcomes, so comparing the texts also checks when each outcome was
// reported: those of the walk first, then the drops of owners the walk left over.
std::vector<std::string> outcome_texts(const SpecializedActorTaskProductionPass& pass) {
  std::vector<std::string> texts;
  for (const auto& o : pass.outcomes) texts.push_back(debug_text(o));
  return texts;
}

TEST(ActorTaskPass, WithoutOwnersOrHivesTheResultIsEmpty) {
  // The store has an entity and the cache has no level, yet no block is expected: with neither
  // owners nor a hive context the pass ends before a missing level counts.
  PassWorld world({stub_entity(1, 18)}, Level::None);
  EXPECT_EQ(world.pass(), SpecializedActorTaskProductionPass{});
}

TEST(ActorTaskPass, LevelWithoutTerrainOrCollisionContextTicksNothing) {
  struct Case {
    Level level;
    SpecializedActorTaskProductionBlock block;
  };
  // A missing level and a level without terrain give the same block. The third case has terrain,
  // so it gets past that check and stops at the collision context.
  constexpr Case CASES[] = {
      {Level::None, SpecializedActorTaskProductionBlock::CurrentLevelTerrainUnavailable},
      {Level::NoTerrain, SpecializedActorTaskProductionBlock::CurrentLevelTerrainUnavailable},
      {Level::NoCollision, SpecializedActorTaskProductionBlock::CurrentLevelCollisionContextUnavailable},
  };
  for (const Case& c : CASES) {
    PassWorld world({stub_entity(1, 18), stub_entity(2, 12)}, c.level);
    world.families.add(NativeType18);
    world.own(NativeType18, 1);
    // A parked owner beside an ordinary one. Even this one leaves no outcome in a blocked pass, as
    // the result must equal the bare block.
    world.scheduler.owners.push_back(SpecializedActorTaskOwner::native_contact_prefix(stub_owner(NativeType12Family, 2),
                                                                                      world.store.actor_lease(2), 2));
    const auto before = world.scheduler.owners;
    // Repeated passes would show an owner lost, doubled or reordered by a blocked frame; the list
    // is compared with its first state after the fiftieth.
    for (int frame = 0; frame < 50; ++frame) {
      EXPECT_EQ(world.pass(), SpecializedActorTaskProductionPass::blocked(c.block)) << frame;
    }
    EXPECT_TRUE(world.families[NativeType18].ticked.empty());
    EXPECT_EQ(world.scheduler.owners, before);
  }
}

TEST(ActorTaskPass, WalksInStoreOrderAndKeepsSuccessors) {
  PassWorld world({stub_entity(1, 18), stub_entity(2, 40), stub_entity(3, 5), stub_entity(4, 18)});
  world.families.add(NativeType18);
  world.families.add(NativeType40);
  // Owners are listed for entities 2, 4, 1 while the store runs 1, 2, 3, 4. The expected ticks
  // follow the store, and entity 3, which has no owner, leaves no outcome.
  world.own(NativeType40, 2);
  world.own(NativeType18, 4);
  world.own(NativeType18, 1);
  // The step is ticked but hands back no successor, so entity 4 appears among the ticked ids and
  // as a dropped outcome, and its owner is gone afterwards.
  world.families[NativeType18].script_ticks(4, {StubStep::dropped()});
  const auto pass = world.pass();
  EXPECT_EQ(world.families[NativeType18].ticked, (std::vector<std::uint32_t>{1, 4}));
  EXPECT_EQ(outcome_texts(pass), (std::vector<std::string>{"NativeType18(Advanced { entity_id: 1 })",
                                                           "NativeType40(Advanced { entity_id: 2 })",
                                                           "NativeType18(Dropped { entity_id: 4 })"}));
  EXPECT_EQ(testkit::owner_list(world.scheduler.owners),
            testkit::owner_list(std::vector{stub_owner(NativeType18, 1, world.store.actor_lease(1)),
                                            stub_owner(NativeType40, 2, world.store.actor_lease(2))}));
  EXPECT_FALSE(pass.block);
}

TEST(ActorTaskPass, OnlyTheFirstOwnerOfAnEntityIsTicked) {
  // Owners listed against store order, one entity with two owners.
  std::vector<Entity> entities;
  for (std::uint32_t id = 1; id <= 40; ++id) entities.push_back(stub_entity(id, 18));
  PassWorld world(std::move(entities));
  world.families.add(NativeType18);
  world.families.add(NativeType40);
  // Unsigned countdown: it ends when `id` reaches 0 and `0 >= 1` fails, before the value could
  // wrap around.
  for (std::uint32_t id = 40; id >= 1; --id) world.own(NativeType18, id);
  // Entity 7 already has a type-18 owner further up the list, so this one comes second. The walk
  // takes the first and leaves this one over.
  world.own(NativeType40, 7);
  const auto pass = world.pass();
  std::vector<std::uint32_t> all;
  for (std::uint32_t id = 1; id <= 40; ++id) all.push_back(id);
  EXPECT_EQ(world.families[NativeType18].ticked, all);
  EXPECT_TRUE(world.families[NativeType40].ticked.empty());
  // Forty advanced outcomes from the walk and one drop. The leftover owner is dropped after the
  // walk, so its outcome is the last, though entity 7 stands early in the store.
  ASSERT_EQ(pass.outcomes.size(), 41u);
  EXPECT_EQ(debug_text(pass.outcomes.back()), "NativeType40(Dropped { entity_id: 7 })");
  std::vector<std::uint32_t> kept;
  for (const auto& o : world.scheduler.owners) kept.push_back(o.entity_id());
  EXPECT_EQ(kept, all);
}

TEST(ActorTaskPass, OwnersAddedToTheCurrentListDuringTheWalkAreTickedWhenReached) {
  // Each class-0 actor hands on a second class-0 owner for the actor after it,
  // so the walk's own owners grow from one to twenty.
  std::vector<Entity> entities;
  for (std::uint32_t id = 1; id <= 20; ++id) entities.push_back(stub_entity(id, 5));
  PassWorld world(std::move(entities));
  world.families.add(Class0Actor);
  world.own(Class0Actor, 1);
  // Entities 1 to 19 each hand on an owner for the next id. Entity 20 keeps the stub's default
  // step, since there is no entity 21 to hand on to.
  for (std::uint32_t id = 1; id < 20; ++id) {
    FamilyTickRequests requests;
    // The new owner's entity is still ahead, so it goes to the current list. On the next list it
    // would wait a frame, and this pass would tick entity 1 alone instead of twenty.
    requests.second_class0 = stub_owner(Class0Actor, id + 1, world.store.actor_lease(id + 1));
    world.families[Class0Actor].script_ticks(id, {StubStep::asking(std::move(requests))});
  }
  const auto pass = world.pass();
  std::vector<std::uint32_t> all;
  for (std::uint32_t id = 1; id <= 20; ++id) all.push_back(id);
  EXPECT_EQ(world.families[Class0Actor].ticked, all);
  EXPECT_EQ(pass.outcomes.size(), 20u);
  EXPECT_EQ(world.scheduler.owners.size(), 20u);
}

// A tick that, through the pass's custody, ends the owners of an actor still
// ahead and of one already ticked and installs a new owner for another
// actor ahead: the ended owners are neither ticked nor kept, the new owner is
// ticked once when its actor is reached, and the survivors keep walk order.
TEST(ActorTaskPass, OwnersEndedAndInstalledDuringTheWalkThroughTheCustody) {
  std::vector<Entity> entities;
  for (std::uint32_t id = 1; id <= 6; ++id) entities.push_back(stub_entity(id, 18));
  PassWorld world(std::move(entities));
  world.families.add(NativeType18);
  world.families.add(Intro2CommonDying);
  for (std::uint32_t id = 1; id <= 6; ++id) world.own(NativeType18, id);
  // Kept outside the step so that the last check can compare the installed owner with this very
  // record, lease included.
  const OwnerRecord<Intro2CommonDying> dying{.frame_token = world.store.actor_lease(5), .entity_id = 5};
  StubStep step;
  bool had_custody = false;
  // The step captures locals by reference, so they have to live until the pass is over. The
  // custody's presence is noted in a flag and asserted afterwards, because an `ASSERT` in here
  // would leave only this lambda and not the test.
  step.during = [&](entity::EntityManager&, FamilyTickContext& context) {
    had_custody = context.custody != nullptr;
    if (!had_custody) return;
    DynamicRadialLiveOutcome outcome;
    // Entity 4 is still ahead, so its owner is taken out of the current list before the walk gets
    // there.
    outcome.death_publications.push_back(death_publication::NativeGroundDeferred{.entity_id = 4});
    // Entity 5 has a type-18 owner at this point. Installing replaces it, which is why type 18
    // does not tick 5 and the dying family does, in the same pass.
    outcome.death_publications.push_back(death_publication::Installing<Intro2CommonDying>{dying});
    // Entity 1 was ticked before entity 2, so its owner already sits on the next list. Ending it
    // has to reach that list too, or it would come back next frame.
    outcome.death_publications.push_back(death_publication::NativeGroundDeferred{.entity_id = 1});
    context.custody->retain_dynamic_result(outcome);
  };
  world.families[NativeType18].script_ticks(2, {std::move(step)});
  (void)world.pass();
  ASSERT_TRUE(had_custody);
  EXPECT_EQ(world.families[NativeType18].ticked, (std::vector<std::uint32_t>{1, 2, 3, 6}));
  EXPECT_EQ(world.families[Intro2CommonDying].ticked, (std::vector<std::uint32_t>{5}));
  std::vector<std::uint32_t> kept;
  for (const auto& o : world.scheduler.owners) kept.push_back(o.entity_id());
  EXPECT_EQ(kept, (std::vector<std::uint32_t>{2, 3, 5, 6}));
  // Index 2 is entity 5 in the kept order 2, 3, 5, 6: the installed owner takes its place by walk
  // order and not at the end.
  EXPECT_EQ(world.scheduler.owners[2], SpecializedActorTaskOwner::make<Intro2CommonDying>(dying));
}

TEST(ActorTaskPass, NetworkBodiesParkedOwnersAndStrangers) {
  Entity remote = stub_entity(2, 18);
  // An entity with a network body is not ticked here. Its owner stays untaken in the current list
  // and is dropped after the walk, just like the owner of id 9.
  remote.network_body.emplace();
  PassWorld world({stub_entity(1, 18), std::move(remote), stub_entity(3, 12)});
  world.families.add(NativeType18);
  world.own(NativeType18, 2);
  world.own(NativeType18, 9);  // no such entity
  world.scheduler.owners.push_back(SpecializedActorTaskOwner::native_contact_prefix(stub_owner(NativeType12Family, 3),
                                                                                    world.store.actor_lease(3), 3));
  world.own(NativeType18, 1);
  const auto pass = world.pass();
  EXPECT_EQ(world.families[NativeType18].ticked, (std::vector<std::uint32_t>{1}));
  // The walk reports entities 1 and 3 in store order. The drops follow in the order the owners
  // were listed, 2 before 9.
  EXPECT_EQ(outcome_texts(pass), (std::vector<std::string>{
                                     "NativeType18(Advanced { entity_id: 1 })",
                                     "NativeContactPrefixBlocked { entity_id: 3, family: NativeType12Family }",
                                     "NativeType18(Dropped { entity_id: 2 })",
                                     "NativeType18(Dropped { entity_id: 9 })",
                                 }));
  ASSERT_EQ(world.scheduler.owners.size(), 2u);
  // The parked owner is kept in its parked form, with its contact prefix, and not turned back into
  // the type-12 owner inside it.
  EXPECT_EQ(world.scheduler.owners[1].contact_prefix()->entity_id, 3u);
  // The parked owner survives every pass.
  const auto again = world.pass();
  // The owners of 2 and 9 went in the first pass, so no drops follow the walk this time and the
  // parked owner's outcome is the last.
  EXPECT_EQ(again.outcomes.back(),
            SpecializedActorTaskProductionOutcome::native_contact_prefix_blocked(3, NativeType12Family));
}

TEST(ActorTaskPass, TickRemovingItsOwnEntityEndsTheWalkAndLaterActorsWait) {
  PassWorld world({stub_entity(1, 18), stub_entity(2, 18), stub_entity(3, 18), stub_entity(4, 40)});
  world.families.add(NativeType18);
  world.families.add(NativeType40);
  for (const std::uint32_t id : {1u, 2u, 3u}) world.own(NativeType18, id);
  world.own(NativeType40, 4);
  world.own(NativeType18, 8);  // an entity long gone
  // The tick removes the entity it runs for, and with it the walk's place in the store. The step
  // still counts as advanced and its successor is kept; the walk just cannot go on from there.
  world.families[NativeType18].script_ticks(2, {StubStep::doing([](entity::EntityManager& store, FamilyTickContext&) {
                                              const std::uint32_t self[] = {2};
                                              store.remove_live_entity_ids(self);
                                            })});
  testkit::StdCapture capture;
  const auto pass = world.pass();
  capture.stop();
  EXPECT_EQ(capture.err(),
            "actor2: current allocation removed before13500 successor read; remaining callbacks skipped\n");
  // Entities 3 and 4 leave no outcome, since the walk neither took them up nor dropped them. Owner
  // 8 is dropped even in a cut-short walk, because its entity is not in the store.
  EXPECT_EQ(outcome_texts(pass), (std::vector<std::string>{"NativeType18(Advanced { entity_id: 1 })",
                                                           "NativeType18(Advanced { entity_id: 2 })",
                                                           "NativeType18(Dropped { entity_id: 8 })"}));
  // Actors 3 and 4 keep their owners, behind the owners that were ticked, and tick next frame.
  std::vector<std::uint32_t> kept;
  for (const auto& o : world.scheduler.owners) kept.push_back(o.entity_id());
  // Owner 2 is still kept after this pass although its entity is gone.
  EXPECT_EQ(kept, (std::vector<std::uint32_t>{1, 2, 3, 4}));
  world.pass();
  // The ids add up over both passes: 1 and 2 in the first, 1 and 3 in the second. Entity 2 no
  // longer exists, so its kept owner is not ticked again, and the walk now gets as far as 4.
  EXPECT_EQ(world.families[NativeType18].ticked, (std::vector<std::uint32_t>{1, 2, 1, 3}));
  EXPECT_EQ(world.families[NativeType40].ticked, (std::vector<std::uint32_t>{4}));
}

// One actor of a world: its entity's type and the family owning it; the
// actors' ids count from 1.
struct Actor {
  SpecializedActorTaskFamily family;
  std::uint32_t type;
};

// Numbers the entities by position, as `own_each` numbers the owners, so both have to be given the
// same span to match up.
std::vector<Entity> entities_of(std::span<const Actor> actors) {
  std::vector<Entity> entities;
  for (std::size_t at = 0; at < actors.size(); ++at) {
    entities.push_back(stub_entity(static_cast<std::uint32_t>(at + 1), actors[at].type));
  }
  return entities;
}

// Has to come before a scene scripts its steps, as it registers the stub families that the scripts
// are set on.
void own_each(PassWorld& world, std::span<const Actor> actors) {
  for (std::size_t at = 0; at < actors.size(); ++at) {
    // A family is added at its first actor only, so the four type-18 actors of a scene share one
    // stub and one list of ticked ids.
    if (world.families.table.find(actors[at].family) == nullptr) world.families.add(actors[at].family);
    world.own(actors[at].family, static_cast<std::uint32_t>(at + 1));
  }
}

// The entities whose owners a pass kept, in order, and its dropped outcomes.
void expect_kept_and_dropped(const PassWorld& world, const SpecializedActorTaskProductionPass& pass,
                             const std::vector<std::uint32_t>& kept, const std::vector<std::string>& dropped,
                             const char* name) {
  std::vector<std::uint32_t> owners;
  for (const auto& o : world.scheduler.owners) owners.push_back(o.entity_id());
  EXPECT_EQ(owners, kept) << name;
  std::vector<std::string> drops;
  for (const auto& o : pass.outcomes) {
    // Picks out the drops by their text and passes over the rest, so a case names just the owners
    // it lost. Order still counts.
    if (debug_text(o).find("Dropped") != std::string::npos) drops.push_back(debug_text(o));
  }
  EXPECT_EQ(drops, dropped) << name;
}

// A tick that lends out every owner (entity 3's) gets each back where its
// return puts it: on the next list when the walk has passed its entity, else
// on the current one, its own entity's other owners dropped; most such ticks
// never look at the owners they were lent, and the owners have to come back
// the same all the same.
TEST(ActorTaskPass, ALendingTickGivesBackEveryOwnerWhereTheWalkStands) {
  // The lending actor stands in the middle: entities 1 and 2 are behind the walk when it ticks, 4
  // and 5 ahead, so each case can aim at either side.
  constexpr Actor ACTORS[] = {{NativeType18, 18}, {NativeType18, 18}, {NativeType38Family, 38},
                              {NativeType18, 18}, {NativeType18, 18}};
  struct Case {
    const char* name;
    std::function<void(PassWorld&)> scene;
    std::vector<std::uint32_t> kept;           // the owners' entities after the pass
    std::vector<std::string> dropped;          // the pass's dropped outcomes
    // The default lets a case leave this out when no type-40 owner is ticked in it.
    std::vector<std::uint32_t> type40_ticked = {};
  };
  // The id is captured by value, because the step runs long after this call has returned.
  const auto remove = [](std::uint32_t id) {
    return StubStep::doing([id](entity::EntityManager& store, FamilyTickContext&) {
      const std::uint32_t ids[] = {id};
      store.remove_live_entity_ids(ids);
    });
  };
  const auto dropped = [](SpecializedActorTaskFamily family, std::uint32_t id) {
    return debug_text(SpecializedActorTaskProductionOutcome::dropped(family, id));
  };
  // In the second case entity 1 has two owners. The first is ticked and the other stays in the
  // current list until entity 3 lends the owners out. On their return entity 1 is already behind
  // the walk, so the other owner goes to the next list and survives. Without a lending tick such
  // an owner is dropped at the end, as entity 7's is further up. In the third case the surplus
  // owner is entity 3's own and vanishes without an outcome.
  const std::vector<Case> cases = {
      {"nothing changed", [](PassWorld&) {}, {1, 2, 3, 4, 5}, {}},
      {"a second owner of an entity walked already goes on to the next frame",
       [](PassWorld& w) { w.own(NativeType18, 1); },
       {1, 1, 2, 3, 4, 5},
       {}},
      {"the ticked entity's other owner is dropped",
       [](PassWorld& w) { w.own(NativeType38Family, 3); },
       {1, 2, 3, 4, 5},
       {}},
      {"an entity walked already and removed in the tick loses its owner",
       [&](PassWorld& w) { w.families[NativeType38Family].script_ticks(3, {remove(1)}); },
       {2, 3, 4, 5},
       {dropped(NativeType18, 1)}},
      {"an entity ahead removed in the tick is not reached",
       [&](PassWorld& w) { w.families[NativeType38Family].script_ticks(3, {remove(5)}); },
       {1, 2, 3, 4},
       {dropped(NativeType18, 5)}},
      {"the ticked entity itself gone ends the walk",
       [&](PassWorld& w) { w.families[NativeType38Family].script_ticks(3, {remove(3)}); },
       {3, 4, 5, 1, 2},
       {}},
      {"an owner handed on for an entity ahead waits for it",
       [](PassWorld& w) {
         // Entity 2 hands on an owner for 5, which goes to the next list as any successor does.
         // When entity 3's owners come back, 5 is still ahead, so that owner moves to the current
         // list beside the one 5 already had. One of the two is ticked and the other dropped, and
         // entity 2 is left without an owner.
         w.families[NativeType18].script_ticks(
             2, {StubStep::succeeded_by(stub_owner(NativeType18, 5, w.store.actor_lease(5)))});
       },
       {1, 3, 4, 5},
       {dropped(NativeType18, 5)}},
      {"an owner the tick installs for an entity ahead is ticked when reached",
       [](PassWorld& w) {
         // The step refers to the world it is installed in; that world lives to the end of the
         // loop's round, so the reference is good while the pass runs.
         w.families[NativeType38Family].script_ticks(3, {StubStep::doing([&w](entity::EntityManager&,
                                                                               FamilyTickContext& context) {
           // Entity 4 already has a type-18 owner. Installing replaces it instead of adding a
           // second, so 4 is ticked once, by type 40, and no drop is reported.
           context.scheduler->owners.install(stub_owner(NativeType40, 4, w.store.actor_lease(4)));
         })});
       },
       {1, 2, 3, 4, 5},
       {},
       {4}},
  };
  for (const Case& c : cases) {
    PassWorld world(entities_of(ACTORS));
    own_each(world, ACTORS);
    world.families.add(NativeType40);
    // Runs last on purpose: its scripts need the stubs registered above, and an owner it adds then
    // stands behind the five regular ones, which makes it the second owner of its entity.
    c.scene(world);
    // Holds back the line the pass prints when entity 3 removes itself. The text is not compared
    // here.
    testkit::StdCapture capture;
    const auto pass = world.pass();
    capture.stop();
    expect_kept_and_dropped(world, pass, c.kept, c.dropped, c.name);
    // The lending actor is ticked once in each case, also when its own tick removes it or when it
    // has a second owner.
    EXPECT_EQ(world.families[NativeType38Family].ticked, std::vector<std::uint32_t>{3}) << c.name;
    EXPECT_EQ(world.families[NativeType40].ticked, c.type40_ticked) << c.name;
  }
}

// Two lending ticks, entity 2's and entity 4's: what changed between them
// counts at the second, though the first left everything where it stood.
TEST(ActorTaskPass, ALaterLendingTickSeesWhatChangedSinceTheLastOne) {
  // Entity 3 stands between the two lending ticks, so its class-0 tick can change the lists after
  // the first return and before the second.
  constexpr Actor ACTORS[] = {{NativeType18, 18}, {NativeType38Family, 38}, {Class0Actor, 5},
                              {NativeType38Family, 38}, {NativeType18, 18}};
  struct Case {
    const char* name;
    std::function<void(PassWorld&)> scene;
    std::vector<std::uint32_t> kept;
    std::vector<std::string> dropped;
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](PassWorld&) {}, {1, 2, 3, 4, 5}, {}},
      {"an entity walked before the first removed in the second",
       [](PassWorld& w) {
         // Entity 1's owner was in place on the next list when the first lending tick gave it
         // back. The second must look at it again, or the owner of a removed entity would go on to
         // the next frame.
         w.families[NativeType38Family].script_ticks(
             4, {StubStep::doing([](entity::EntityManager& store, FamilyTickContext&) {
               const std::uint32_t ids[] = {1};
               store.remove_live_entity_ids(ids);
             })});
       },
       {2, 3, 4, 5},
       {debug_text(SpecializedActorTaskProductionOutcome::dropped(NativeType18, 1))}},
      {"an owner added between them for an entity walked before the first",
       [](PassWorld& w) {
         // The class-0 request carries a type-18 owner for entity 1, which the walk has passed. It
         // gets no tick in this pass; the lending tick of entity 4 then puts it on the next list,
         // so entity 1 ends with two owners and nothing is dropped.
         FamilyTickRequests requests;
         requests.second_class0 = stub_owner(NativeType18, 1, w.store.actor_lease(1));
         w.families[Class0Actor].script_ticks(3, {StubStep::asking(std::move(requests))});
       },
       {1, 1, 2, 3, 4, 5},
       {}},
  };
  for (const Case& c : cases) {
    PassWorld world(entities_of(ACTORS));
    own_each(world, ACTORS);
    c.scene(world);
    const auto pass = world.pass();
    expect_kept_and_dropped(world, pass, c.kept, c.dropped, c.name);
    EXPECT_EQ(world.families[NativeType38Family].ticked, (std::vector<std::uint32_t>{2, 4})) << c.name;
  }
}

TEST(ActorTaskPass, BirthsBecomeOwnersBeforeTheWalk) {
  PassWorld world({stub_entity(1, 69), stub_entity(2, 18)});
  world.families.add(NativeType69);
  world.families.add(NativeType18);
  world.own(NativeType18, 1);  // replaced by the type-69 birth
  // Queued before the pass and consumed at its start, so the new type-69 owner is ticked in this
  // same pass.
  world.store.pending_type69_births.push_back({1});
  world.pass();
  EXPECT_TRUE(world.store.pending_type69_births.empty());
  EXPECT_EQ(world.families[NativeType69].ticked, (std::vector<std::uint32_t>{1}));
  EXPECT_TRUE(world.families[NativeType18].ticked.empty());

  // A weapon birth that no longer matches its weapon is reported and lost.
  world.store.pending_entity_weapon_births.push_back({.entity_id = 2});
  testkit::StdCapture capture;
  world.pass();
  capture.stop();
  EXPECT_EQ(capture.err(), "Native meteor 2 owner registration blocked: OwnerUnavailable\n");
  EXPECT_TRUE(world.store.pending_entity_weapon_births.empty());
}

TEST(ActorTaskPass, FamilyWithoutATickKeepsItsOwnerWaiting) {
  // No stub is added, so the family table has no tick for type 18. That gives a waiting outcome
  // with the owner kept, unlike a dropped one, whose owner is lost.
  PassWorld world({stub_entity(1, 18)});
  world.own(NativeType18, 1);
  const auto pass = world.pass();
  EXPECT_EQ(outcome_texts(pass), std::vector<std::string>{"NativeType18(Waiting { entity_id: 1 })"});
  EXPECT_EQ(world.scheduler.owners.size(), 1u);
}

// The outside services of the class-0 callback: the static radial answers
// the hits or the error it is given, the generic death its flag or block.
class Class0ServicesDouble final : public Class0CallbackServices {
 public:
  // Empty by default: the static part succeeds and hits nothing. An error in its place stops the
  // megablast before it is done.
  std::expected<std::vector<std::uint8_t>, qel_core::DebugVerbatim> static_hits = std::vector<std::uint8_t>{};
  // `true` ends up as the pass's `terrain_changed`; an error stops the sweep and leaves that flag
  // false.
  std::expected<bool, qel_core::DebugVerbatim> death = false;
  testkit::RadialServicesDouble live;
  // Filled before the answer is given, so a death that is set to fail is recorded as well.
  std::vector<std::uint32_t> deaths;

  std::expected<std::vector<std::uint8_t>, qel_core::DebugVerbatim> apply_static_radial_damage(
      world_fx::WorldFx&, static_damage::StaticDamageScheduler&, const resource_cache::ResourceCache&, std::uint64_t,
      const radial_damage::RadialDamageTemplate&) override {
    // Returns a copy of the set answer whatever the request holds, so repeated calls get the same
    // hits.
    return static_hits;
  }
  playing_radial::PlayingRadialServices& playing_radial() override { return live; }
  std::expected<bool, qel_core::DebugVerbatim> run_generic_death(std::uint32_t id,
                                                                 const GenericDeathContext&) override {
    deaths.push_back(id);
    return death;
  }
};

// A class-0 actor (entity 1, of `type`) whose tick makes one request of the
// callback; the answer, or "no callback", is kept.
struct Class0Scene {
  PassWorld world;
  Class0ServicesDouble services;
  std::string answer;

  // Entity 4 has no owner, so the pass does not tick it; it serves as the victim of the death
  // requests. The scripted step captures `this`, and the family table is given the `services`
  // member, so a scene has to stay where it was built until its last pass.
  Class0Scene(std::uint32_t type, std::function<std::expected<void, std::string_view>(Class0Callback&)> request)
      : world({stub_entity(1, type), stub_entity(2, 18), stub_entity(4, 18)}) {
    world.families.add(Class0Actor);
    world.families.add(NativeType18);
    world.families.table.set_class0_callback(services);
    world.own(Class0Actor, 1);
    world.own(NativeType18, 2);
    world.families[Class0Actor].script_ticks(
        1, {StubStep::doing([this, request](entity::EntityManager&, FamilyTickContext& context) {
          // A missing callback is an expected result for some actor types, so it is noted as an
          // answer instead of being followed.
          if (context.class0_callback == nullptr) {
            answer = "no callback";
          } else if (auto done = request(*context.class0_callback); !done) {
            answer = done.error();
          } else {
            answer = "done";
          }
        })});
  }
};

Class0RadialRequest megablast() { return {.centre_raw = 0x0040'0000'0040, .parameters = {}}; }

TEST(ActorTaskPass, Class0CallbackOnlyUnderCustody) {
  // A class-0 actor of another type than 65 or 110 ticks without the
  // callback and without the scheduler's owners.
  Class0Scene plain(5, [](Class0Callback& c) { return c.radial(megablast()); });
  plain.world.player_world = PassPlayerWorld{};
  plain.world.pass();
  EXPECT_EQ(plain.answer, "no callback");
  // The owners are not lent to this tick either: its context has no scheduler to reach them
  // through.
  EXPECT_EQ(plain.world.families[Class0Actor].contexts.at(0).scheduler, nullptr);
  EXPECT_EQ(plain.world.families[NativeType18].ticked, std::vector<std::uint32_t>{2});

  // Outside the playing world both requests fail.
  for (const bool radial : {true, false}) {
    // Type 110 does get the callback. The refusal comes from the request itself, since this scene
    // sets no player world, and its text is the same for a radial and a death request.
    Class0Scene queen(
        110, [radial](Class0Callback& c) { return radial ? c.radial(megablast()) : c.death(Class0DeathRequest{4}); });
    queen.world.pass();
    EXPECT_EQ(queen.answer, "Queen death sweep: no player world");
    // The owners it held come back: the later actor is still ticked.
    EXPECT_EQ(queen.world.families[NativeType18].ticked, std::vector<std::uint32_t>{2});
  }
}

TEST(ActorTaskPass, Class0MegablastReportsWhereItStopped) {
  struct Case {
    const char* name;
    std::function<void(Class0ServicesDouble&)> setup;
    std::string answer;
    std::string err;
    bool terrain_changed;
  };
  // The same value goes into the double and into the expected text, so the check is that the block
  // reaches standard error unchanged.
  const DynamicRadialLiveBlock live_block{2, 4, true, 1};
  const std::vector<Case> cases = {
      {"static hits of kinds 1 and 5",
       [](Class0ServicesDouble& s) {
         // Compare the next case: with 3 in place of 5 the terrain counts as unchanged, so here it
         // is the hit of kind 5 that sets the flag.
         s.static_hits = std::vector<std::uint8_t>{1, 5};
       },
       "done", "", true},
      {"static hits of kinds 1 and 3",
       [](Class0ServicesDouble& s) {
         // Hits alone do not mean changed terrain. The request is done, yet kinds 1 and 3 leave
         // the flag false.
         s.static_hits = std::vector<std::uint8_t>{1, 3};
       },
       "done", "", false},
      {"static lookup error",
       [](Class0ServicesDouble& s) {
         // The actor's tick gets just the name of the stage that stopped; the reason goes to
         // standard error.
         s.static_hits = std::unexpected(qel_core::DebugVerbatim{"MissingGlobalModel { model_id: 3 }"});
       },
       "Megablast radial: static cells", "Megablast radial: static cells stopped: MissingGlobalModel { model_id: 3 }\n",
       false},
      {"live target stopped",
       [live_block](Class0ServicesDouble& s) {
         // The static part succeeds in this case, so the stop comes from the live list. The
         // terrain is reported as changed although the request as a whole fails.
         s.static_hits = std::vector<std::uint8_t>{2};
         s.live.native.insert(2);
         s.live.live_blocks[2] = live_block;
       },
       "Megablast radial: live list",
       "Megablast radial: live list stopped: " +
           playing_radial::debug_text(playing_radial::PlayingRadialBlock{live_block}) + "\n",
       true},
  };
  for (const Case& c : cases) {
    // Type 65 is the other type that ticks with the callback; the death sweep below uses 110.
    Class0Scene queen(65, [](Class0Callback& cb) { return cb.radial(megablast()); });
    // Needed for the request to get as far as the static cells; without it the answer would be the
    // refusal for a missing player world.
    queen.world.player_world = PassPlayerWorld{};
    c.setup(queen.services);
    testkit::StdCapture capture;
    const auto pass = queen.world.pass();
    capture.stop();
    EXPECT_EQ(queen.answer, c.answer) << c.name;
    EXPECT_EQ(capture.err(), c.err) << c.name;
    EXPECT_EQ(pass.terrain_changed, c.terrain_changed) << c.name;
  }
}

TEST(ActorTaskPass, Class0DeathSweepRunsTheGenericDeath) {
  Class0Scene queen(110, [](Class0Callback& c) { return c.death(Class0DeathRequest{4}); });
  queen.world.player_world = PassPlayerWorld{};
  // Set after the scene was built and still seen by the pass, because the table works with this
  // object and not with a copy of it.
  queen.services.death = true;
  EXPECT_TRUE(queen.world.pass().terrain_changed);
  EXPECT_EQ(queen.answer, "done");
  EXPECT_EQ(queen.services.deaths, std::vector<std::uint32_t>{4});

  queen.services.death = std::unexpected(qel_core::DebugVerbatim{"VictimGone"});
  // A second script for the same actor. It is played in the next pass, after the constructor's
  // script was used up in the first.
  queen.world.families[Class0Actor].script_ticks(1, {StubStep::doing([&](entity::EntityManager&, FamilyTickContext& c) {
                                                   auto done = c.class0_callback->death(Class0DeathRequest{4});
                                                   queen.answer = done ? "done" : std::string(done.error());
                                                 })});
  testkit::StdCapture capture;
  const auto pass = queen.world.pass();
  capture.stop();
  // The answer names no victim; the id and the reason appear in the printed line only.
  EXPECT_EQ(queen.answer, "Queen death sweep: a victim's FUN_00410C10 stopped");
  EXPECT_EQ(capture.err(), "Queen death sweep: 10C10 on actor 4 stopped: VictimGone\n");
  // The first pass reported changed terrain. The flag belongs to one pass's result and does not
  // carry over.
  EXPECT_FALSE(pass.terrain_changed);
}

// The opening level's deaths as a test scripts them: the cohort's ids, the
// adoptions refused with their error, the meteor deaths completed.
class OpeningDeathsDouble final : public OpeningDeathServices {
 public:
  std::set<std::uint32_t> cohort;
  std::map<std::uint32_t, std::string> refused;
  std::vector<std::uint32_t> meteor_deaths;

  // Goes by id alone. The test can so have type-47 actors both inside and outside the cohort.
  bool type47_cohort(const Entity& e) const override { return cohort.contains(e.id); }
  std::expected<OwnerRecord<Intro2CommonDying>, qel_core::DebugVerbatim> adopt_intro2_common_dying(
      const entity::EntityManager& store, std::uint32_t id) const override {
    // A refusal wins over adoption, so an id can be in the cohort and still be turned down.
    if (auto refusal = refused.find(id); refusal != refused.end()) {
      return std::unexpected(qel_core::DebugVerbatim{refusal->second});
    }
    return OwnerRecord<Intro2CommonDying>{.frame_token = store.actor_lease(id), .entity_id = id};
  }
  CommonFamilyOutcome complete_intro2_meteor_death(const Intro2MeteorDeathRequest& request,
                                                   Intro2MeteorDeathContext&) override {
    meteor_deaths.push_back(request.entity_id);
    // Answers pending, which differs from the tick's own advanced outcome, so the two can be told
    // apart in the text.
    return CommonFamilyOutcome::pending(request.entity_id);
  }
};

TEST(ActorTaskPass, OpeningCohortType47DyingOwnersContinueAsCommonDying) {
  PassWorld world({stub_entity(1, 47), stub_entity(2, 47), stub_entity(3, 47)});
  world.families.add(Type47CommonDying);
  world.families.add(Intro2CommonDying);
  OpeningDeathsDouble deaths;
  // Three type-47 dying owners take three ways. Entity 1 is adopted and ticked by the new family.
  // Entity 2 is in the cohort but refused: it is ticked by neither family, reported as blocked and
  // keeps its old owner. Entity 3 is outside the cohort and ticks as before.
  deaths.cohort = {1, 2};
  deaths.refused[2] = "NotDying";
  world.families.table.set_opening_deaths(deaths);
  for (const std::uint32_t id : {1u, 2u, 3u}) world.own(Type47CommonDying, id);
  const auto pass = world.pass();
  EXPECT_EQ(outcome_texts(pass),
            (std::vector<std::string>{
                "Intro2CommonDying(Advanced { entity_id: 1 })",
                "Intro2CommonDying(Blocked { entity_id: 2, reason: NotDying, prefix_committed: false })",
                "Type47CommonDying(Advanced { entity_id: 3 })",
            }));
  EXPECT_EQ(world.families[Intro2CommonDying].ticked, std::vector<std::uint32_t>{1});
  EXPECT_EQ(world.families[Type47CommonDying].ticked, std::vector<std::uint32_t>{3});
  // Order follows the store: 1 with its new family, then 2 and 3 with the family they had.
  std::vector<SpecializedActorTaskFamily> kept;
  for (const auto& o : world.scheduler.owners) kept.push_back(o.family());
  EXPECT_EQ(kept, (std::vector{Intro2CommonDying, Type47CommonDying, Type47CommonDying}));
}

// A ground actor that began to die in its frame: the tick hands back its
// dying owner beside the successor. The families that hand over keep the
// dying owner and not the successor; the type-12 family, whose ticks hand
// nothing over, keeps its successor.
TEST(ActorTaskPass, AGroundActorsDyingHandOverWinsOverItsSuccessor) {
  struct Case {
    SpecializedActorTaskFamily family;
    std::uint32_t type;
    SpecializedActorTaskFamily kept;
  };
  constexpr Case CASES[] = {{NativeType30, 30, Intro2CommonDying},
                            {NativeType31Family, 31, Intro2CommonDying},
                            {NativeType76Family, 76, Intro2CommonDying},
                            {NativeType12Family, 12, NativeType12Family}};
  for (const Case& c : CASES) {
    PassWorld world({stub_entity(1, c.type)});
    world.families.add(c.family);
    world.own(c.family, 1);
    // Carries the actor's present lease and id, so it differs from the successor in family but
    // names the same entity.
    const OwnerRecord<Intro2CommonDying> dying{.frame_token = world.store.actor_lease(1), .entity_id = 1};
    FamilyTickRequests handed;
    handed.terminal = native_ground::NativeGroundTerminal{dying};
    // The step both advances and hands over a dying owner, so the pass has two candidates to
    // continue entity 1.
    world.families[c.family].script_ticks(1, {StubStep::asking(std::move(handed))});
    (void)world.pass();
    // Exactly one owner may remain. With both kept, the actor would have two owners in the next
    // frame.
    ASSERT_EQ(world.scheduler.owners.size(), 1u) << debug_name(c.family);
    EXPECT_EQ(world.scheduler.owners[0].family(), c.kept) << debug_name(c.family);
    EXPECT_EQ(world.scheduler.owners[0].entity_id(), 1u) << debug_name(c.family);
    if (c.kept == Intro2CommonDying) {
      // The dying owner is kept as it was handed over, not made anew from the entity.
      EXPECT_EQ(world.scheduler.owners[0], SpecializedActorTaskOwner::make<Intro2CommonDying>(dying));
    }
  }
}

TEST(ActorTaskPass, MeteorTerminalTickCompletesItsDeath) {
  PassWorld world({stub_entity(1, 34), stub_entity(2, 34)});
  world.families.add(Intro2Meteor);
  OpeningDeathsDouble deaths;
  world.families.table.set_opening_deaths(deaths);
  world.own(Intro2Meteor, 1);
  world.own(Intro2Meteor, 2);
  FamilyTickRequests terminal;
  // Only entity 1 asks for its death to be completed, so the second meteor shows the plain case,
  // with no death in its outcome and no call to the service.
  terminal.meteor_death = Intro2MeteorDeathRequest{1};
  world.families[Intro2Meteor].script_ticks(1, {StubStep::asking(std::move(terminal))});
  const auto pass = world.pass();
  EXPECT_EQ(deaths.meteor_deaths, std::vector<std::uint32_t>{1});
  EXPECT_EQ(outcome_texts(pass),
            (std::vector<std::string>{
                "Intro2Meteor { outcome: Advanced { entity_id: 1 }, death: Some(Pending { entity_id: 1 }) }",
                "Intro2Meteor { outcome: Advanced { entity_id: 2 }, death: None }",
            }));
}

// Bears one child of type 18 at the end of the store per construction, with
// its owner.
class BearingHive final : public hive::HiveServices {
 public:
  // Accepts whatever entity it is shown, so the hive's component is not turned away before it can
  // bear a child.
  bool live_component_authenticates(const Entity&, const entity::EntityTypeRuntimeMetadata*) const override {
    return true;
  }
  std::expected<hive::HiveChildOutcome, qel_core::DebugVerbatim> construct_hive_child(hive::HiveBirthManagerHost& host,
                                                                                      std::int32_t, std::uint64_t,
                                                                                      std::uint8_t,
                                                                                      std::uint32_t) override {
    // The order matters: the id is taken first, the entity appended under it, and the lease read
    // for an entity the store then holds. Appending at the end puts the child behind the whole
    // walk's remaining entities, so it is still ahead.
    const std::uint32_t id = host.store.take_next_entity_id();
    host.store.append_live_entity(stub_entity(id, 18));
    // The owner reaches the pass through the host's births, not through the scheduler, whose
    // owners are out during the walk.
    host.births.push_back({stub_owner(NativeType18, id, host.store.actor_lease(id))});
    return hive::HiveChildOutcome{hive::HiveChildOutcome::CHILD_CREATED, id, {}};
  }
  std::expected<void, qel_core::DebugVerbatim> eject(hive::HiveBirthManagerHost&, entity_emitters::HiveBirthRuntime&,
                                                     std::uint32_t, std::uint32_t) override {
    return {};
  }
  void finish_authored_hive_component(entity::EntityManager&, std::uint32_t, std::uint32_t, bool,
                                      world_fx::WorldFx&) override {}
};

Entity breeding_hive(std::uint32_t id) {
  Entity hive = Entity::unresolved_port_entity(id, 5, 67, 67);
  hive.position = {64.0f, 2.0f, 80.0f};
  entity_emitters::AuthoredRadialEmitterController component;
  component.authored = 1;
  component.authored_timer_on = 1;
  // The rows live in the birth runtime, so it has to exist before one is added.
  component.birth_runtime.emplace();
  entity_emitters::HiveBirthRowRuntime row;
  row.birth_kind = 18;
  // The delays come to one second plus a range of five, while a pass lasts 20,000 microseconds.
  // The child is still born in the first pass, so these delays do not hold back the first birth.
  row.minimum_delay_micros = 1000000;
  row.delay_range_micros = 5000000;
  row.maximum_living_children = 3;
  component.birth_runtime->rows.push_back(row);
  hive.radial_emitter = std::move(component);
  return hive;
}

TEST(ActorTaskPass, HiveChildBornForALaterEntityIsTickedInTheSamePass) {
  PassWorld world({breeding_hive(5), stub_entity(6, 12)});
  // The hive is of type 67 and the metadata is indexed by type, so 68 entries are the fewest that
  // make index 67 valid.
  world.store.type_metadata.resize(68);
  world.store.type_metadata[67].initial_health = 400;
  world.families.add(NativeType18);
  BearingHive services;
  testkit::RecordingInfectionWriter writer;
  std::int32_t hive_word = 0;
  // Holds pointers to the three locals above, which therefore have to outlive the pass. The
  // scheduler has no owners at all, so this context alone is what makes the pass walk.
  world.hive = PassHiveContext{{&hive_word, {0x4000, 0x200, 0x5000, 0, 4, 4}}, &services, &writer};
  const auto pass = world.pass();
  ASSERT_EQ(world.store.entities().size(), 3u);
  // The child stands third, behind entities 5 and 6. Its id is read from the store because the
  // store hands it out.
  const std::uint32_t child = world.store.entities()[2].id;
  EXPECT_EQ(world.families[NativeType18].ticked, std::vector<std::uint32_t>{child});
  // Neither the hive nor entity 6 has an owner, so what remains is the child's successor, ready
  // for the next frame.
  ASSERT_EQ(world.scheduler.owners.size(), 1u);
  EXPECT_EQ(world.scheduler.owners[0].entity_id(), child);
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::pass_test
