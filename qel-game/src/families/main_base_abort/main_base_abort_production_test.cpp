// The abort dispatch of one actor: a fixture actor per route the game has,
// the terminal origin, and the typed abort deaths' refusals; the abort as one
// transaction, the machine that leads it, and the hive mouths, which kill by
// the same dispatch.
#include "qel_game/families/main_base_abort/main_base_abort_production.hpp"
#include "qel_game/families/main_base_abort/hive_mouth.hpp"
#include "qel_game/families/main_base_abort/main_base_abort.hpp"
#include "qel_game/families/main_base_abort/main_base_abort_transaction.hpp"
#include "qel_game/families/main_base_abort/type61_abort_live.hpp"
#include "qel_game/world_fx/static_damage.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "qel_game/families/common/native_flying_surface_contact.hpp"
#include "qel_game/families/intro2_type10/live.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "qel_game/families/ordinary_type47/test_gunner.hpp"
#include "qel_game/families/intro2_type16/live.hpp"
#include "qel_game/families/intro2_type16/native.hpp"
#include "qel_game/families/intro2_type16/walker_family.hpp"
#include "qel_game/families/intro2_type58/construction.hpp"
#include "qel_game/families/intro2_type58/live.hpp"
#include "qel_game/families/intro2_type94/live.hpp"
#include "qel_game/families/intro2_type94/native.hpp"
#include "qel_game/families/intro2_type13/live.hpp"
#include "qel_game/families/intro2_type57/live.hpp"
#include "qel_game/families/main_base_runtime/live.hpp"
#include "qel_game/families/player_craft/player_dying.hpp"
#include "qel_game/families/intro2_flyers/death.hpp"
#include "qel_game/families/native_type40/death.hpp"
#include "qel_game/families/native_type31/death.hpp"
#include "qel_game/families/native_type56/death.hpp"
#include "qel_game/families/ordinary_type47/test_gunner.hpp"
#include "qel_game/families/rolling_boulder/death.hpp"
#include "qel_game/scheduler/radial_custody.hpp"
#include "qel_game/families/rolling_boulder/native.hpp"
#include "qel_game/families/shared_fish/death.hpp"
#include "qel_game/families/shared_fish/dying.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/class0_world.hpp"
#include "testkit/doubles/custody.hpp"
#include "testkit/ground_type_level.hpp"
#include "testkit/level_one_factory.hpp"
#include "testkit/lit_level_cache.hpp"
#include "testkit/main_base_world.hpp"
#include "testkit/rolling_boulder_world.hpp"
#include "testkit/scheduler_family_stubs.hpp"
#include "testkit/swimmer_world.hpp"
#include "testkit/type57_born_actor.hpp"
#include "testkit/terrain_effects_world.hpp"
#include "testkit/type10_born_actor.hpp"
#include "testkit/type17_follower_world.hpp"
#include "testkit/type17_world.hpp"
#include "testkit/type13_type.hpp"
#include "testkit/type43_world.hpp"
#include "testkit/flyer_class_world.hpp"
#include "testkit/tractor_beam_world.hpp"
#include "testkit/walker_world.hpp"
#include "testkit/working_factory_world.hpp"

namespace qel_game::main_base_abort_production {
namespace {

using entity::Entity;
using entity::EntityManager;
using Family = sched::SpecializedActorTaskFamily;
using Block = MainBaseAbortActorCallbackBlock;

constexpr std::uint32_t REMOTE = 0x80000000u;
constexpr std::uint32_t DEAD = entity::state_bit::DEAD;

// One dispatch of the store's actor `id` with the transaction's records.
struct Dispatch {
  EntityManager& store;
  sched::SpecializedActorTaskScheduler scheduler;
  world_fx::WorldFx fx;
  GeometrySnapshot snapshot;
  MainBaseAbortRadialCustody custody;
  MainBaseAbortCounters counters;
  std::optional<MainBaseAbortActorLease> origin;
  const resource_cache::ResourceCache* cache = nullptr;
  MainBaseAbortCallbackDeath* callback_death = nullptr;

  explicit Dispatch(EntityManager& s) : store(s) {}

  MainBaseAbortDispatch operator()(std::uint32_t id, const sched::SpecializedActorTaskFamilyTable& families =
                                                         sched::shipped_family_table()) {
    const auto observed = entity::main_base_abort_actor_observation(store, id);
    const MainBaseAbortActorObservation actor =
        observed.value_or(MainBaseAbortActorObservation{.lease = {store.actor_lease(id), id}});
    return dispatch_ordinary_actor({.actor = actor,
                                    .terminal_origin = origin,
                                    .store = store,
                                    .snapshot = snapshot,
                                    .custody = custody,
                                    .fx = fx,
                                    .scheduler = scheduler,
                                    .counters = counters,
                                    .families = families,
                                    .cache = cache,
                                    .callback_death = callback_death});
  }
};

const Ok& ok(const MainBaseAbortDispatch& d) {
  static const Ok NONE{};
  const Ok* result = std::get_if<Ok>(&d);
  EXPECT_NE(result, nullptr) << std::get<DispatchFailure>(d).debug();
  return result != nullptr ? *result : NONE;
}

std::optional<Block> block_of(const MainBaseAbortDispatch& d) {
  const DispatchFailure* failure = std::get_if<DispatchFailure>(&d);
  if (failure == nullptr) return std::nullopt;
  return failure->block;
}

// A plain actor of `type`, dispatchable (the live pair marked and clear).
Entity actor(std::uint32_t id, std::uint32_t type) {
  Entity e = Entity::unresolved_port_entity(id, 5, type, type);
  e.state_flags = {0, LIVE_PAIR};
  return e;
}

struct PublishedBase : testkit::MainBaseWorld {
  PublishedBase() { base().state_flags.known_mask |= REMOTE | DEAD; }
  Entity& base() { return *manager.find_entity(id); }
};

TEST(MainBaseAbortDispatch, TheMainBaseDiesItsStandardDeathUnderANewOwner) {
  PublishedBase w;
  Dispatch dispatch(w.manager);
  dispatch.scheduler.register_main_base(*main_base_runtime::live::adopt(w.manager, w.id));
  const MainBaseAbortDispatch d = dispatch(w.id);
  EXPECT_EQ(ok(d).action_code, 3);
  EXPECT_TRUE(ok(d).still_present);
  EXPECT_EQ(*w.base().health_state.known_value(), 10'000'000u);
  EXPECT_EQ(dispatch.counters, (MainBaseAbortCounters{.main_base_owners = 1}));
  ASSERT_NE(dispatch.scheduler.find_owner(w.id), nullptr);
  EXPECT_EQ(dispatch.scheduler.find_owner(w.id)->family(), Family::MainBase);
  EXPECT_EQ(dispatch.scheduler.owners.size(), 1u);
}

TEST(MainBaseAbortDispatch, ARefusedMainBaseDeathHandsItsOwnerBack) {
  PublishedBase w;
  w.base().base_factory_progression.clock_micros = -1;  // spent: the death refuses
  Dispatch dispatch(w.manager);
  dispatch.scheduler.register_main_base(*main_base_runtime::live::adopt(w.manager, w.id));
  const MainBaseAbortDispatch d = dispatch(w.id);
  const auto& failure = std::get<DispatchFailure>(d);
  ASSERT_TRUE(failure.block);
  EXPECT_EQ(failure.block->reason, static_cast<std::uint8_t>(MainBaseAbortRoute::MainBase));
  ASSERT_TRUE(failure.unscheduled);
  EXPECT_EQ(failure.unscheduled->owner.family(), Family::MainBase);
  EXPECT_FALSE(dispatch.scheduler.has_owner(w.id)) << "the owner is the caller's to put back";
  EXPECT_EQ(dispatch.counters, MainBaseAbortCounters{});
}

TEST(MainBaseAbortDispatch, AWorkingFactoryWithItsRuntimeDiesUnderItsOwnOwner) {
  testkit::WorkingFactoryWorld w({testkit::working_factory_spawn(4, 0x5000, 0x3C00, {.capacity = 2})});
  const std::uint32_t id = w.factory().id;

  // Nobody runs it: the custody refuses and the factory is untouched.
  {
    Dispatch unowned(w.manager);
    EXPECT_EQ(block_of(unowned(id)), Block::native(MainBaseAbortRoute::Type66, "owner custody"));
    EXPECT_EQ(*w.factory().health_state.known_value(), 99'999u);
    EXPECT_EQ(unowned.counters, MainBaseAbortCounters{});
  }

  Dispatch dispatch(w.manager);
  dispatch.scheduler.register_intro2_type66(*intro2_type66::adopt(w.manager, id));
  const MainBaseAbortDispatch d = dispatch(id);
  EXPECT_EQ(ok(d).action_code, 35);
  EXPECT_TRUE(ok(d).still_present);
  EXPECT_EQ(*w.factory().health_state.known_value(), 10'000'000u);
  EXPECT_EQ(w.factory().factory_block->progressive_death_clock, 1);
  EXPECT_EQ(dispatch.counters, (MainBaseAbortCounters{.type66_owners = 1, .last = 1}));
  ASSERT_NE(dispatch.scheduler.find_owner(id), nullptr);
  EXPECT_EQ(dispatch.scheduler.find_owner(id)->family(), Family::Intro2Type66);
  EXPECT_EQ(dispatch.scheduler.owners.size(), 1u) << "the death's owner replaces the one it had";
}

// A type-35 actor under its owner dies its standard death: dying, back in
// its acquiring behaviour under a fresh type-43 owner. Asked again, it is
// already dying and nothing is registered; a row that is not type 35's
// refuses the death on the type-35 route.
TEST(MainBaseAbortDispatch, ATypeThirtyFiveDiesItsStandardDeathUnderAFreshOwner) {
  constexpr std::uint32_t ID = 6;
  constexpr std::uint32_t DYING = 1u << 14;
  testkit::Type43World w;
  w.born(ID, 35);
  Dispatch dispatch(w.store);
  dispatch.scheduler.register_type43(*native_type43::adopt(w.store, ID));
  const MainBaseAbortDispatch d = dispatch(ID);
  EXPECT_EQ(ok(d).action_code, 28);
  EXPECT_TRUE(ok(d).still_present);
  EXPECT_EQ(dispatch.counters, (MainBaseAbortCounters{.last = 1}));
  const Entity& e = *w.store.find_entity(ID);
  EXPECT_NE(e.state_flags.value & DYING, 0u);
  constexpr std::uint32_t ACQUIRING_STYLE = 0x4C7A50;
  const auto* context = e.behavior_context.known_value();
  ASSERT_TRUE(context != nullptr && context->has_value());
  const auto* style = (*context)->active_style.audited();
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(style->frame_address, ACQUIRING_STYLE);
  ASSERT_NE(dispatch.scheduler.find_owner(ID), nullptr);
  EXPECT_EQ(dispatch.scheduler.find_owner(ID)->family(), Family::NativeType43);
  EXPECT_EQ(dispatch.scheduler.owners.size(), 1u);

  const MainBaseAbortDispatch again = dispatch(ID);
  EXPECT_EQ(ok(again).action_code, 28);
  EXPECT_EQ(dispatch.counters, (MainBaseAbortCounters{.last = 1}));

  testkit::Type43World other;
  other.born(ID, 35);
  other.store.type_metadata[35] = other.metadata(43);
  Dispatch refused(other.store);
  refused.scheduler.register_type43(*native_type43::adopt(other.store, ID));
  const std::optional<Block> block = block_of(refused(ID));
  ASSERT_TRUE(block);
  EXPECT_EQ(block->debug(), "Native(Type35): Metadata");
  EXPECT_EQ(other.store.find_entity(ID)->state_flags.value & DYING, 0u);
}

TEST(MainBaseAbortDispatch, AWorkerDiesThroughItsFamilysStandardDeath) {
  EntityManager store;
  store.append_live_entity(actor(4, 8));
  store.append_live_entity(actor(5, 80));
  testkit::CaptureServicesDouble capture;
  testkit::StubFamily workers(Family::Intro2Type8);
  sched::SpecializedActorTaskFamilyTable table;
  table.install(workers);
  table.set_capture(capture);

  // Without its family's runtime a worker has no route of its own.
  {
    Dispatch dispatch(store);
    EXPECT_EQ(block_of(dispatch(4, table)), Block::of(Block::UnsupportedOrdinaryType, 8));
  }
  capture.native_runtimes = {4};
  capture.completed_deaths[4] = testkit::stub_owner(Family::Intro2Type8, 4, store.actor_lease(4));
  Dispatch dispatch(store);
  dispatch.scheduler.register_owner(testkit::stub_owner(Family::Intro2Type8, 4, store.actor_lease(4)));
  const MainBaseAbortDispatch d = dispatch(4, table);
  EXPECT_EQ(ok(d).action_code, 6);
  EXPECT_EQ(ok(d).successor.kind, AbortSuccessorKind::SuccessorCandidate);
  EXPECT_EQ(ok(d).successor.entity_id, 5u);
  EXPECT_EQ(dispatch.counters, (MainBaseAbortCounters{.type8_owners = 1, .last = 1}));

  // Its owner not at rest: the custody refuses and nothing dies.
  workers.boundary[4] = false;
  Dispatch held(store);
  held.scheduler.register_owner(testkit::stub_owner(Family::Intro2Type8, 4, store.actor_lease(4)));
  EXPECT_EQ(block_of(held(4, table)), Block::native(MainBaseAbortRoute::Type8, "owner custody"));
  EXPECT_EQ(held.counters, MainBaseAbortCounters{});
}

// A shark and a schooling fish under their owners: the shark turns over
// and keeps a fresh owner for its dying frames, the fish leaves at the end of
// the frame; a fish no owner holds at rest is refused and left alive.
TEST(MainBaseAbortDispatch, FishDieTheirStandardDeathsUnderTheirOwners) {
  testkit::SwimmerWorld w({{.type = 25}, {.type = 22, .z = 0x8480}, {.type = 22, .z = 0x8880}});
  Dispatch dispatch(w.manager);
  dispatch.scheduler.adopt_shared_fish(w.manager, sched::shipped_family_table());
  sched::remove_entity_owners(dispatch.scheduler.owners, w.id(2));
  const std::uint32_t shark = w.id(0), fish = w.id(1), unowned = w.id(2);

  const Ok turned = ok(dispatch(shark));
  EXPECT_EQ(turned.action_code, 28);
  EXPECT_TRUE(turned.still_present);
  EXPECT_TRUE(shared_fish::dying::is_dying_shark(w.swimmer(0)));
  ASSERT_NE(w.swimmer(0).health_state.known_value(), nullptr);
  EXPECT_EQ(*w.swimmer(0).health_state.known_value(), 0u);
  const auto* owner = dispatch.scheduler.find_owner(shark);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->bare_family(), Family::SharedFish);
  EXPECT_TRUE(dispatch.scheduler.shared_fish_completed_owner(w.manager, shark, sched::shipped_family_table()))
      << "the shark's owner is adopted from the dead shark";
  EXPECT_EQ(std::ranges::count(w.manager.actor_terminal_queue, shark), 0) << "a dying shark keeps its body";

  ok(dispatch(fish));
  EXPECT_TRUE(shared_fish::death::completed_shared_fish_death(w.manager, fish));

  // A second sweep of the dead finds them dying and changes nothing.
  const Entity shark_before = w.swimmer(0);
  ok(dispatch(shark));
  EXPECT_EQ(w.swimmer(0).actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary),
            shark_before.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary));

  const Entity alive = w.swimmer(2);
  EXPECT_EQ(block_of(dispatch(unowned)),
            Block::native(MainBaseAbortRoute::Fish, "Failed(\"completed native allocation/task custody\")"));
  EXPECT_EQ(w.swimmer(2).state_flags, alive.state_flags);
  EXPECT_EQ(w.swimmer(2).health_state, alive.health_state);

  // A fish without its record (its mover has it out) has no route: no arm
  // takes its type.
  w.swimmer(2).fish_runtime.reset();
  const Entity bare = w.swimmer(2);
  EXPECT_EQ(block_of(dispatch(unowned)), Block::of(Block::UnsupportedOrdinaryType, 22));
  EXPECT_EQ(w.swimmer(2), bare);
}

// An owner held aside for a death that consumed nothing goes back to the
// scheduler, off the sweep's list and its entry off the store's (the others
// keep their order); a missing entry or owner is the diagnostic, and an
// owner whose entry is missing stays held.
TEST(MainBaseAbortDispatch, AHeldOwnerIsRestoredOnceAfterANonConsumingDeath) {
  testkit::SwimmerWorld w(std::vector<testkit::SwimmerPlace>{{.type = 22}});
  sched::SpecializedActorTaskScheduler scheduler;
  scheduler.adopt_shared_fish(w.manager, sched::shipped_family_table());
  const std::uint32_t id = w.id();
  ASSERT_NE(scheduler.find_owner(id), nullptr);
  std::vector<HeldSelectedOwner> held{{id + 1, std::nullopt}, {id, *scheduler.find_owner(id)}};
  sched::remove_entity_owners(scheduler.owners, id);
  auto& entries = w.manager.initial_people_records;
  entries = {{.entity_id = id + 7}, {.entity_id = id + 1}};

  // No entry for the person: nothing moves.
  const auto unlisted = restore_ordinary_type9_selected_after_nonconsuming_death(w.manager, scheduler, held, id);
  ASSERT_TRUE(unlisted && unlisted->diagnostic);
  EXPECT_EQ(unlisted->diagnostic->kind, MainBaseAbortProductionDiagnostic::Kind::OrdinaryType9SelectedOwnerMissingAfterNoOp);
  EXPECT_EQ(scheduler.find_owner(id), nullptr);
  EXPECT_EQ(held.size(), 2u);

  entries.insert(entries.begin() + 1, {.entity_id = id});
  EXPECT_EQ(restore_ordinary_type9_selected_after_nonconsuming_death(w.manager, scheduler, held, id), std::nullopt);
  EXPECT_NE(scheduler.find_owner(id), nullptr);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(entries, (std::vector<entity::InitialPersonRecord>{{.entity_id = id + 7}, {.entity_id = id + 1}}));
  entries.push_back({.entity_id = id});
  for (const std::uint32_t again : {id, id + 1}) {
    const auto missing = restore_ordinary_type9_selected_after_nonconsuming_death(w.manager, scheduler, held, again);
    ASSERT_TRUE(missing && missing->diagnostic) << again;
    EXPECT_EQ(missing->diagnostic->debug(),
              fmt::format("OrdinaryType9SelectedOwnerMissingAfterNoOp {{ entity_id: {} }}", again));
  }
  EXPECT_TRUE(held.empty());
}

// A person whose initial production the store already lists keeps its owner
// and does not die; the dispatch reports the conflict. An owner that cannot
// go back together is handed back as it was taken.
TEST(MainBaseAbortDispatch, AListedPersonGetsItsOwnerBackAndDoesNotDie) {
  struct Case {
    const char* what;
    bool listed;
    bool route;
    std::optional<MainBaseAbortProductionDiagnostic::Kind> diagnostic;
    bool handed_back;
  };
  using K = MainBaseAbortProductionDiagnostic::Kind;
  const Case cases[] = {
      {"listed", true, true, K::OrdinaryType9SelectedSidecarRestoreConflict, false},
      {"listed, a wander owner without its route", true, false, K::OrdinaryType9SelectedOwnerReconstitutionFailed,
       true},
      // Not listed: the death runs, refuses this plain person, and the owner
      // goes back.
      {"not listed", false, true, std::nullopt, false},
  };
  for (const Case& c : cases) {
    EntityManager store;
    store.append_live_entity(actor(7, 9));
    if (c.listed) store.initial_people_records.push_back({.entity_id = 7});
    const Entity alive = *store.find_entity(7);
    testkit::StubFamilies families;
    families.add(Family::OrdinaryType9Wander);
    Dispatch dispatch(store);
    sched::SpecializedActorTaskOwner owner = testkit::stub_owner(Family::OrdinaryType9Wander, 7, store.actor_lease(7));
    owner.get_if<Family::OrdinaryType9Wander>()->lease_word = 77;
    if (c.route) owner.get_if<Family::OrdinaryType9Wander>()->target_route = OrdinaryType9TargetRoute{};
    dispatch.scheduler.owners.push_back(owner);

    const MainBaseAbortDispatch d = dispatch(7, families.table);
    const auto* failure = std::get_if<DispatchFailure>(&d);
    ASSERT_NE(failure, nullptr) << c.what;
    if (c.diagnostic) {
      ASSERT_TRUE(failure->diagnostic) << c.what;
      EXPECT_EQ(failure->diagnostic->kind, *c.diagnostic) << c.what;
      EXPECT_EQ(failure->diagnostic->entity_id, 7u) << c.what;
      // The block names the person's custody, as every failure the
      // transaction records must.
      EXPECT_EQ(failure->block, Block::of(Block::Type9, 0, "selected owner")) << c.what;
    } else {
      EXPECT_EQ(failure->diagnostic, std::nullopt) << failure->debug() << ": " << c.what;
      EXPECT_EQ(block_of(d).value_or(Block{}).reason, Block::Type9) << failure->debug() << ": " << c.what;
    }
    if (c.handed_back) {
      ASSERT_TRUE(failure->unscheduled) << c.what;
      EXPECT_EQ(failure->unscheduled->owner, owner) << c.what;
      EXPECT_EQ(dispatch.scheduler.find_owner(7), nullptr) << c.what;
    } else {
      EXPECT_EQ(failure->unscheduled, std::nullopt) << c.what;
      ASSERT_NE(dispatch.scheduler.find_owner(7), nullptr) << c.what;
      EXPECT_EQ(*dispatch.scheduler.find_owner(7), owner) << c.what;
    }
    EXPECT_EQ(store.find_entity(7)->state_flags, alive.state_flags) << c.what;
    // The listed entry stays as it was; an unlisted person's entry, standing
    // while the death ran, is gone again.
    EXPECT_EQ(store.initial_people_records,
              c.listed ? std::vector<entity::InitialPersonRecord>{{.entity_id = 7}}
                       : std::vector<entity::InitialPersonRecord>{})
        << c.what;
  }
}

// A level of one ground actor (id 10) of `type`, every state bit known, its
// owners in the dispatch's scheduler and the level's records lent.
struct GroundAbortDispatch {
  testkit::GroundTypeLevel level;
  Dispatch dispatch{level.world.manager};
  explicit GroundAbortDispatch(std::uint32_t type) : level(type, 1) {
    for (Entity& e : store().entities()) e.state_flags.known_mask = 0xFFFFFFFFu;
    dispatch.cache = &level.world.cache;
    dispatch.scheduler.owners = level.owners;
  }
  EntityManager& store() { return level.world.manager; }
};

// A type-56 actor, split from a dying type 40 with its owner in the
// scheduler, dies quietly: its owners go with the retired death, and a second
// dispatch finds its death finished and retires nothing.
TEST(MainBaseAbortDispatch, ASplitChildDiesQuietlyAndItsOwnersGo) {
  GroundAbortDispatch w(40);
  testkit::GroundTypeLevel& level = w.level;
  EntityManager& store = w.store();
  Dispatch& dispatch = w.dispatch;
  {
    sched::SchedulerTaskCustody custody(dispatch.scheduler);
    ASSERT_TRUE(std::holds_alternative<single_type_ground::death::DeathPublished>(
        native_type40::death::begin_type40_standard_death(store, 10, {level.world.cache, level.world.world_fx, custody, 7})));
  }
  std::vector<std::uint32_t> children;
  for (const Entity& e : store.entities()) {
    if (e.entity_type == 56) children.push_back(e.id);
  }
  ASSERT_GE(children.size(), 2u);
  const std::uint32_t child = children.front();
  store.find_entity(child)->state_flags.known_mask = 0xFFFFFFFFu;
  ASSERT_TRUE(dispatch.scheduler.has_owner(child));

  EXPECT_EQ(ok(dispatch(child)).action_code, 28);
  EXPECT_FALSE(dispatch.scheduler.has_owner(child));
  EXPECT_TRUE(native_type56::death::finished_terminal_authenticates(store, child));
  EXPECT_TRUE(dispatch.scheduler.has_owner(children[1]));
  const auto owners = dispatch.scheduler.owners;
  EXPECT_EQ(ok(dispatch(child)).action_code, 28);
  EXPECT_EQ(dispatch.scheduler.owners, owners);

  // A child whose state is not known refuses with its death's block and
  // keeps its owner.
  const std::uint32_t unknown = children[1];
  store.find_entity(unknown)->state_flags.known_mask = 0;
  const Entity before = *store.find_entity(unknown);
  const auto refused = block_of(dispatch(unknown));
  ASSERT_TRUE(refused);
  EXPECT_EQ(static_cast<std::uint8_t>(refused->reason), static_cast<std::uint8_t>(MainBaseAbortRoute::Type56));
  EXPECT_EQ(*store.find_entity(unknown), before);
}

// The ground actors whose deaths split them (type 40 into type-56 actors,
// type 31 into its family's smaller members) die through their routes with
// the level's records: the actor's owners go, each child comes with an owner
// of its own, the children's rise is counted in its own counter and nowhere
// else, and a second dispatch finds the death finished and changes nothing.
TEST(MainBaseAbortDispatch, AGroundActorThatSplitsDiesThroughItsRouteAndCountsItsChildren) {
  struct Case {
    std::uint32_t type;
    std::uint32_t child_type;
    std::uint64_t MainBaseAbortCounters::*increase;
    bool (*finished)(const EntityManager&, std::uint32_t);
  };
  const Case cases[] = {
      {40, 56, &MainBaseAbortCounters::type56_increase, &native_type40::death::finished_terminal_authenticates},
      {31, 105, &MainBaseAbortCounters::type105_increase, &native_type31::death::finished_terminal_authenticates},
  };
  for (const Case& c : cases) {
    GroundAbortDispatch w(c.type);
    EntityManager& store = w.store();
    Dispatch& dispatch = w.dispatch;
    ASSERT_TRUE(dispatch.scheduler.has_owner(10)) << c.type;

    EXPECT_EQ(ok(dispatch(10)).action_code, 28) << c.type;
    EXPECT_FALSE(dispatch.scheduler.has_owner(10)) << c.type;
    EXPECT_TRUE(c.finished(store, 10)) << c.type;
    std::uint64_t children = 0;
    for (const Entity& e : store.entities()) {
      if (e.entity_type != c.child_type) continue;
      ++children;
      EXPECT_TRUE(dispatch.scheduler.has_owner(e.id)) << c.type << ": child " << e.id;
    }
    EXPECT_GE(children, 1u) << c.type;
    MainBaseAbortCounters expected;
    expected.*c.increase = children;
    EXPECT_EQ(dispatch.counters, expected) << c.type;

    const auto owners = dispatch.scheduler.owners;
    const auto entities = store.entities().size();
    EXPECT_EQ(ok(dispatch(10)).action_code, 28) << c.type;
    EXPECT_EQ(dispatch.scheduler.owners, owners) << c.type;
    EXPECT_EQ(store.entities().size(), entities) << c.type;
    EXPECT_EQ(dispatch.counters, expected) << c.type;
  }
}

// The family's smaller members die quietly: no child, no counter.
TEST(MainBaseAbortDispatch, AType31FamilyMemberDiesQuietlyThroughItsRoute) {
  GroundAbortDispatch w(73);
  EntityManager& store = w.store();
  Dispatch& dispatch = w.dispatch;
  ASSERT_TRUE(dispatch.scheduler.has_owner(10));
  const auto entities = store.entities().size();

  EXPECT_EQ(ok(dispatch(10)).action_code, 28);
  EXPECT_FALSE(dispatch.scheduler.has_owner(10));
  EXPECT_TRUE(native_type31::death::finished_terminal_authenticates(store, 10));
  EXPECT_EQ(store.entities().size(), entities);
  EXPECT_EQ(dispatch.counters, MainBaseAbortCounters{});
}

// A refused ground death leaves the actor and its owner as they were and
// raises no counter: a splitting death outside a sweep (no level records),
// an actor whose state is not known, and a member whose block names another
// actor.
TEST(MainBaseAbortDispatch, ARefusedGroundDeathLeavesTheActorAndItsOwner) {
  struct Case {
    const char* what;
    std::uint32_t type;
    bool cache;
    void (*spoil)(Entity&);
    const char* block;
  };
  const auto unknown = [](Entity& e) { e.state_flags.known_mask = 0; };
  const Case cases[] = {
      {"type 40 without the level's records", 40, false, [](Entity&) {}, "Native(Type40): no level resources"},
      {"type 31 without the level's records", 31, false, [](Entity&) {}, "Native(Type31): no level resources"},
      {"type 40 in an unknown state", 40, true, unknown, "Native(Type40): Runtime(terminal entry state)"},
      {"type 31 in an unknown state", 31, true, unknown, "Native(Type31): Runtime(terminal entry state)"},
      {"type 73 in an unknown state", 73, true, unknown, "Native(Type31): Runtime(terminal entry state)"},
      {"type 73 whose block names another actor", 73, true,
       [](Entity& e) { e.type31_runtime->allocation_entity_id = 99; }, "Native(Type31): Allocation"},
  };
  for (const Case& c : cases) {
    GroundAbortDispatch w(c.type);
    EntityManager& store = w.store();
    Dispatch& dispatch = w.dispatch;
    c.spoil(*store.find_entity(10));
    if (!c.cache) dispatch.cache = nullptr;
    const Entity before = *store.find_entity(10);
    const auto entities = store.entities().size();

    const auto refused = block_of(dispatch(10));
    ASSERT_TRUE(refused) << c.what;
    EXPECT_EQ(refused->debug(), c.block) << c.what;
    EXPECT_EQ(*store.find_entity(10), before) << c.what;
    EXPECT_EQ(store.entities().size(), entities) << c.what;
    EXPECT_EQ(dispatch.scheduler.owners, w.level.owners) << c.what;
    EXPECT_EQ(dispatch.counters, MainBaseAbortCounters{}) << c.what;
  }
}

// A large boulder, every state bit known, and a dispatch over its scheduler.
struct BoulderAbortDispatch {
  testkit::RollingBoulderLevel level{1, 1};
  Dispatch dispatch{level.store()};
  BoulderAbortDispatch() {
    level.store().find_entity(testkit::RollingBoulderLevel::ID)->state_flags.known_mask = 0xFFFFFFFFu;
    dispatch.scheduler = level.scheduler;
  }
  // Splits the large boulder through its route and gives one of its small
  // children, every state bit known; 0 when the split left none.
  std::uint32_t small_child() {
    dispatch.cache = &level.world.cache;
    const MainBaseAbortDispatch split = dispatch(testkit::RollingBoulderLevel::ID);
    if (!std::holds_alternative<Ok>(split) || std::get<Ok>(split).action_code != 28) return 0;
    std::uint32_t small = 0;
    for (Entity& e : level.store().entities()) {
      if (e.entity_type != 3) continue;
      e.state_flags.known_mask = 0xFFFFFFFFu;
      small = e.id;
    }
    return small;
  }
};

// The large boulder splits through its route into small boulders, counted
// as they come; without the level's records it refuses and stays whole.
TEST(MainBaseAbortDispatch, ALargeBoulderSplitsThroughItsRouteAndCountsItsChildren) {
  BoulderAbortDispatch w;
  testkit::RollingBoulderLevel& level = w.level;
  EntityManager& store = level.store();
  Dispatch& dispatch = w.dispatch;
  const Entity before = level.boulder();
  const auto refused = block_of(dispatch(testkit::RollingBoulderLevel::ID));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->debug(), "Native(Type27): no level resources");
  EXPECT_EQ(level.boulder(), before);
  EXPECT_EQ(dispatch.scheduler.owners, level.scheduler.owners);

  dispatch.cache = &level.world.cache;
  EXPECT_EQ(ok(dispatch(testkit::RollingBoulderLevel::ID)).action_code, 28);
  EXPECT_FALSE(dispatch.scheduler.has_owner(testkit::RollingBoulderLevel::ID));
  EXPECT_TRUE(rolling_boulder::death::finished_split_authenticates(store, testkit::RollingBoulderLevel::ID));
  std::uint64_t children = 0;
  for (const Entity& e : store.entities()) {
    if (e.entity_type != 3) continue;
    ++children;
    EXPECT_TRUE(dispatch.scheduler.has_owner(e.id)) << "child " << e.id;
  }
  EXPECT_EQ(children, 2u);
  MainBaseAbortCounters expected;
  expected.type3_increase = 2;
  EXPECT_EQ(dispatch.counters, expected);
}

// A callback death that leaves `rings` exploding rings and `power_ups`
// power-ups behind and marks its actor dying, or refuses with `refusal`.
class LeavingCallbackDeath final : public MainBaseAbortCallbackDeath {
 public:
  int rings = 0;
  int power_ups = 0;
  std::uint8_t flag = 0;
  std::optional<std::string> refusal;
  std::vector<std::uint32_t> calls;

  std::expected<std::uint8_t, std::string> run(EntityManager& store, world_fx::WorldFx&, std::uint32_t id,
                                               const MainBaseAbortRequestContext&) override {
    calls.push_back(id);
    if (refusal) return std::unexpected(*refusal);
    store.find_entity(id)->state_flags.value |= STANDARD_DEATH_BIT;
    for (int i = 0; i < rings + power_ups; ++i) {
      const std::uint32_t left = store.take_next_entity_id();
      const std::uint32_t type = i < rings ? 60 : 61;
      store.append_live_entity(Entity::unresolved_port_entity(left, 5, type, type));
    }
    return flag;
  }
};

// A small boulder still rolling plays its death out in its own callback: it
// takes that route before any other, its class-49 death runs once, the rings
// and power-ups it leaves are counted in their own counters and nowhere else,
// and the death's flag reaches the custody record. A refused death, or one the
// abort cannot run, leaves the boulder, its owner and the counters as they were.
TEST(MainBaseAbortDispatch, ARollingSmallBoulderDiesThroughItsCallback) {
  BoulderAbortDispatch w;
  EntityManager& store = w.level.store();
  Dispatch& dispatch = w.dispatch;
  const std::uint32_t small = w.small_child();
  ASSERT_NE(small, 0u);
  ASSERT_TRUE(store.find_entity(small)->rolling_boulder);
  ASSERT_TRUE(dispatch.scheduler.has_owner(small));
  const MainBaseAbortCounters split = dispatch.counters;

  const auto unchanged = [&](const Entity& before, const std::vector<sched::SpecializedActorTaskOwner>& owners,
                             std::size_t size) {
    EXPECT_EQ(*store.find_entity(small), before);
    EXPECT_EQ(dispatch.scheduler.owners, owners);
    EXPECT_EQ(store.entities().size(), size);
    EXPECT_EQ(dispatch.counters, split);
    EXPECT_EQ(dispatch.custody.flag, 0);
  };
  {
    SCOPED_TRACE("no callback death in the abort");
    const Entity before = *store.find_entity(small);
    const auto owners = dispatch.scheduler.owners;
    EXPECT_EQ(block_of(dispatch(small))->debug(), "Native(GunTurret): the class-49 standard death does not run in the abort");
    unchanged(before, owners, store.entities().size());
  }
  LeavingCallbackDeath death;
  dispatch.callback_death = &death;
  {
    SCOPED_TRACE("a refused death");
    death.refusal = "Death(Metadata(\"boulder\"))";
    const Entity before = *store.find_entity(small);
    const auto owners = dispatch.scheduler.owners;
    EXPECT_EQ(block_of(dispatch(small))->debug(), "Native(GunTurret): Death(Metadata(\"boulder\"))");
    unchanged(before, owners, store.entities().size());
    death.refusal.reset();
  }
  {
    SCOPED_TRACE("a lease of another generation");
    const Entity before = *store.find_entity(small);
    const auto owners = dispatch.scheduler.owners;
    const MainBaseAbortActorObservation stale{.lease = {store.actor_lease(small) ^ (1ull << 32), small}};
    const MainBaseAbortDispatch refused =
        dispatch_ordinary_actor({.actor = stale,
                                 .terminal_origin = dispatch.origin,
                                 .store = store,
                                 .snapshot = dispatch.snapshot,
                                 .custody = dispatch.custody,
                                 .fx = dispatch.fx,
                                 .scheduler = dispatch.scheduler,
                                 .counters = dispatch.counters,
                                 .callback_death = &death});
    EXPECT_EQ(block_of(refused)->debug(), "Native(ActorLeaseMismatch): actor lease");
    unchanged(before, owners, store.entities().size());
  }
  EXPECT_EQ(death.calls.size(), 1u) << "only the refused death ran";

  death.rings = 2;
  death.power_ups = 1;
  death.flag = 4;
  const Ok done = ok(dispatch(small));
  EXPECT_EQ(done.action_code, 31);
  EXPECT_TRUE(done.still_present);
  EXPECT_EQ(death.calls, (std::vector<std::uint32_t>{small, small}));
  MainBaseAbortCounters expected = split;
  expected.type60_increase = 2;
  expected.type61_increase = 1;
  EXPECT_EQ(dispatch.counters, expected);
  EXPECT_EQ(dispatch.custody.flag, 4);

  // Its death begun, it needs no custody: the death is asked again and
  // leaving nothing, counts nothing.
  death.rings = death.power_ups = 0;
  EXPECT_EQ(ok(dispatch(small)).action_code, 31);
  EXPECT_EQ(dispatch.counters, expected);

  // A boulder at its end has no callback left: the ordinary route has no arm for it.
  store.find_entity(small)->rolling_boulder->state = rolling_boulder::RollingBoulderNative::State::Terminal;
  EXPECT_EQ(block_of(dispatch(small)), Block::of(Block::UnsupportedOrdinaryType, 3));
}

// The abort's own class-49 death: a small boulder still rolling dies its
// standard death in its callback, on the dispatch's store and scheduler, its
// blast burning through the abort's effects; a death the abort cannot run,
// for want of the effects' burns, changes nothing.
TEST(MainBaseAbortDispatch, TheAbortsClass49DeathKillsARollingSmallBoulder) {
  BoulderAbortDispatch w;
  EntityManager& store = w.level.store();
  Dispatch& dispatch = w.dispatch;
  const std::uint32_t small = w.small_child();
  ASSERT_NE(small, 0u);
  const MainBaseAbortCounters split = dispatch.counters;
  {
    SCOPED_TRACE("effects without burns");
    MainBaseAbortWorldEffects bare(w.level.world.cache);
    MainBaseAbortClass49CallbackDeath death(bare, dispatch.scheduler, sched::shipped_family_table());
    dispatch.callback_death = &death;
    const Entity before = *store.find_entity(small);
    const auto owners = dispatch.scheduler.owners;
    const auto size = store.entities().size();
    EXPECT_EQ(block_of(dispatch(small))->debug(), "Native(GunTurret): the abort's static burns are unavailable");
    EXPECT_EQ(*store.find_entity(small), before);
    EXPECT_EQ(dispatch.scheduler.owners, owners);
    EXPECT_EQ(store.entities().size(), size);
    EXPECT_EQ(dispatch.counters, split);
    EXPECT_EQ(dispatch.custody.flag, 0);
  }
  static_damage::StaticDamageScheduler burns;
  MainBaseAbortWorldEffects effects(w.level.world.cache, burns);
  MainBaseAbortClass49CallbackDeath death(effects, dispatch.scheduler, sched::shipped_family_table());
  dispatch.callback_death = &death;
  const Ok done = ok(dispatch(small));
  EXPECT_EQ(done.action_code, 31);
  EXPECT_EQ(dispatch.custody.flag, 1) << "the death ran";
  const Entity* dying = store.find_entity(small);
  ASSERT_NE(dying, nullptr);
  EXPECT_EQ(dying->health_state, entity::RetailRuntimeValue<std::uint32_t>::known(0));
  EXPECT_NE(dying->state_flags.value & STANDARD_DEATH_BIT, 0u) << "dying";
  EXPECT_EQ(dispatch.counters, split) << "a boulder leaves no ring or power-up";

  // Dying already, it is asked again: the death does not apply, and nothing changes.
  const Entity before = *store.find_entity(small);
  dispatch.custody.flag = 0;
  EXPECT_EQ(ok(dispatch(small)).action_code, 31);
  EXPECT_EQ(dispatch.custody.flag, 0);
  EXPECT_EQ(*store.find_entity(small), before);
}

// A level's type-13 gunner at rest under the search-and-attack owner the
// level's load adopts for it, with a callback death to play its end.
struct GunnerAbortDispatch {
  static constexpr std::uint32_t GUNNER = 9;
  EntityManager store;
  Dispatch dispatch{store};
  LeavingCallbackDeath death;

  GunnerAbortDispatch() {
    store.type_metadata =
        entity::test_world::authored_types(14, {{intro2_type13::TYPE13, testkit::type13_collision_type()}});
    store.append_live_entity(
        testkit::published_opening_type13(GUNNER, store.type_metadata[intro2_type13::TYPE13], 0x43882AD6));
    const auto* family = sched::shipped_family_table().find(Family::Intro2Type13SearchAttack);
    dispatch.scheduler.owners.push_back(*family->adopt(store, gunner()));
    dispatch.callback_death = &death;
  }
  Entity& gunner() { return *store.find_entity(GUNNER); }
  sched::OwnerRecord<Family::Intro2Type13SearchAttack>& owner() {
    return *dispatch.scheduler.owners.front().get_if<Family::Intro2Type13SearchAttack>();
  }
};

// The gunner dies in its own callback once its owner is handed over: by the
// gunner's own allocation and its owner at rest at its completed boundary.
// Each spoilt mark refuses it and runs no death: its allocation or its life
// at the lease check, its owner at the custody.
TEST(MainBaseAbortDispatch, ALevelsGunnerAtRestUnderItsOwnerDiesInItsCallback) {
  {
    GunnerAbortDispatch w;
    const Ok done = ok(w.dispatch(w.GUNNER));
    EXPECT_EQ(done.action_code, 31);
    EXPECT_EQ(w.death.calls, std::vector<std::uint32_t>{w.GUNNER});
  }
  const std::string lease = "Native(ActorLeaseMismatch): actor lease";
  const std::string custody = "Native(TaskCustodyUnavailable): owner custody";
  struct Case {
    const char* name;
    std::function<void(GunnerAbortDispatch&)> spoil;
    const std::string& refusal;
  };
  const Case cases[] = {
      {"a handle naming another gunner",
       [](GunnerAbortDispatch& w) {
         w.gunner().intro2_type13->allocation = intro2_type13::Type13AllocationHandle{0, w.GUNNER + 1};
       },
       lease},
      {"dead", [](GunnerAbortDispatch& w) { w.gunner().live = 0; }, lease},
      {"no owner", [](GunnerAbortDispatch& w) { w.dispatch.scheduler.owners.clear(); }, custody},
      {"its owner mid-step", [](GunnerAbortDispatch& w) { w.owner().scheduler->pending_word = 1; }, custody},
      {"its owner of an older store",
       [](GunnerAbortDispatch& w) { w.owner().frame_token ^= std::uint64_t{1} << 32; },
       custody},
      {"inside its own task",
       [](GunnerAbortDispatch& w) {
         auto& tasks = w.gunner().actor_tasks;
         const auto slot = actor_task_owner::ActorTaskSlot::Primary;
         ASSERT_TRUE(tasks.begin_exact_visit_with(slot, *tasks.task_in_slot(slot), [](auto&) {}));
       },
       custody},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GunnerAbortDispatch w;
    c.spoil(w);
    const Entity before = w.gunner();
    const auto owners = w.dispatch.scheduler.owners;
    const MainBaseAbortDispatch refused = w.dispatch(w.GUNNER);
    ASSERT_TRUE(block_of(refused));
    EXPECT_EQ(block_of(refused)->debug(), c.refusal);
    EXPECT_EQ(w.gunner(), before);
    EXPECT_EQ(w.dispatch.scheduler.owners, owners);
    EXPECT_TRUE(w.death.calls.empty());
  }
}

// Which families die in their own callback: an actor of each bound type
// holding its family's record takes the callback route, whose lease check
// refuses a record no birth made and changes nothing; the same actor without
// the record is no callback's and has no arm of its own.
TEST(MainBaseAbortDispatch, EachCallbackBoundFamilyTakesTheCallbackRouteWhileItHoldsItsRecord) {
  struct Case {
    std::uint32_t type;
    std::function<void(EntityManager&, Entity&)> record;
  };
  const auto type38 = [](EntityManager&, Entity& e) { e.type38_allocation.emplace(); };
  const auto turret = [](EntityManager&, Entity& e) { e.gun_turret_allocation.emplace(); };
  const Case cases[] = {
      {2, type38},
      {32, type38},
      {38, type38},
      {107, type38},
      {119, type38},
      {121, type38},
      {129, type38},
      {12, [](EntityManager&, Entity& e) { e.type12_runtime.emplace(); }},
      {127, [](EntityManager&, Entity& e) { e.type12_runtime.emplace(); }},
      {19, [](EntityManager&, Entity& e) { e.fish.emplace(); }},
      {20, [](EntityManager&, Entity& e) { e.fish.emplace(); }},
      {117, [](EntityManager&, Entity& e) { e.fish.emplace(); }},
      {124, [](EntityManager&, Entity& e) { e.fish.emplace(); }},
      {13, [](EntityManager&, Entity& e) { e.intro2_type13.emplace(); }},
      {43, [](EntityManager&, Entity& e) { e.type43_runtime.emplace(); }},
      {14, [](EntityManager&, Entity& e) { e.flyer_body.emplace(); }},
      {39, [](EntityManager&, Entity& e) { e.flyer_body.emplace(); }},
      {49, [](EntityManager&, Entity& e) { e.cleansing_vehicle.emplace(); }},
      {71, [](EntityManager&, Entity& e) { e.native_type47_construction.emplace(); }},
      {83, [](EntityManager&, Entity& e) { e.portable_radar.emplace(); }},
      {74, [](EntityManager& store, Entity& e) { store.class0_runtimes[e.id] = {}; }},
      {89, [](EntityManager& store, Entity& e) { store.class0_runtimes[e.id] = {}; }},
      {92, turret},
      {96, turret},
      {97, turret},
      {99, turret},
      {100, turret},
      {102, turret},
      {103, turret},
      {104, turret},
      {112, turret},
      {113, turret},
      {115, turret},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EntityManager store;
    store.append_live_entity(actor(7, c.type));
    {
      Dispatch dispatch(store);
      EXPECT_EQ(block_of(dispatch(7)), Block::of(Block::UnsupportedOrdinaryType, c.type)) << "without its record";
    }
    c.record(store, *store.find_entity(7));
    const Entity before = *store.find_entity(7);
    Dispatch dispatch(store);
    EXPECT_EQ(block_of(dispatch(7)), Block::native(MainBaseAbortRoute::ActorLeaseMismatch, "actor lease"));
    EXPECT_EQ(*store.find_entity(7), before);
    EXPECT_EQ(store.entities().size(), 1u);
    EXPECT_EQ(dispatch.counters, MainBaseAbortCounters{});
    EXPECT_EQ(dispatch.custody.flag, 0);
  }
}

// The actors bound to a callback by their own state rather than their type's
// record: a type-10-family actor inside a live callback of its own phase, a
// type-128 walker holding the person it captured, and a launched weapon in
// flight. Each takes the callback route while every condition holds (the
// shipped families know no type-10 or walker source, so its lease check
// refuses; a weapon's passes and its class-49 death runs); one spoilt
// condition leaves the actor to the ordinary route, which has no arm for it.
TEST(MainBaseAbortDispatch, ActorsInTheirOwnCallbacksTakeTheCallbackRouteOnlyWhileEveryMarkHolds) {
  constexpr std::uint32_t ID = 7;
  const auto type10 = [](EntityManager& store) {
    Entity e = actor(ID, 10);
    e.model_slots.fill(351);
    intro2_type10::Intro2Type10Body body;
    intro2_type10::Intro2Type10Runtime runtime;
    runtime.lease = intro2_type10::Type10Lease{store.actor_lease(ID), ID};
    runtime.entity_id = ID;
    runtime.slot = 0;
    runtime.callback_phase = 2;
    runtime.callback_live = 1;
    body.runtime = runtime;
    body.sub_g = intro2_type10::Type10SubGState{};
    e.type10_body = std::move(body);
    return e;
  };
  const auto type128 = [](EntityManager& store) {
    Entity e = actor(ID, 128);
    e.model_slots.fill(257);
    e.intro2_type16.emplace();
    e.intro2_type16->row_is_128 = true;
    e.intro2_type16->entity_id = ID;
    e.capture_row = entity::CaptureRow{.captor_identity = store.actor_lease(ID), .captor_id = ID, .child_id = 9,
                                       .holding = true};
    return e;
  };
  const auto weapon = [](std::uint32_t type, std::uint8_t weapon_class) {
    return [=](EntityManager& store) {
      Entity e = actor(ID, type);
      e.entity_weapon = entity::EntityWeaponRecord{.weapon_class = weapon_class, .owner_id = ID,
                                                   .stamp = store.actor_lease(ID)};
      return e;
    };
  };
  using Spoil = std::function<void(Entity&)>;
  const auto phase = [](std::uint8_t value) {
    return [=](Entity& e) { e.type10_body->runtime->callback_phase = value; };
  };
  const Block lease_refused = Block::native(MainBaseAbortRoute::ActorLeaseMismatch, "actor lease");
  struct Case {
    const char* what;
    std::function<Entity(EntityManager&)> make;
    Spoil spoil;  // null: as made
    bool bound = false;
    bool weapon = false;  // past the lease check: the custody of its owner, or its death
    // Unbound: the route it takes instead (none: no route, no arm).
    std::optional<Block> instead{};
  };
  const auto dying = [](Entity& e) {
    e.state_flags.known_mask |= REMOTE | STANDARD_DEATH_BIT;
    e.state_flags.value |= STANDARD_DEATH_BIT;
  };
  const Case cases[] = {
      {"type 10 in phase 2", type10, nullptr, true},
      {"type 10 in phase 3", type10, phase(3), true},
      {"type 10 in phase 5", type10, phase(5), true},
      {"type 10 in phase 8", type10, phase(8), true},
      {"type 10 in free phase 0", type10, phase(0)},
      {"type 10 in free phase 1", type10, phase(1)},
      {"type 10 in free phase 4", type10, phase(4)},
      {"type 10 in free phase 6", type10, phase(6)},
      {"type 10 in free phase 7", type10, phase(7)},
      {"type 10 with its callback not live", type10, [](Entity& e) { e.type10_body->runtime->callback_live = 0; }},
      {"type 10 with a marker of 2", type10, [](Entity& e) { e.type10_body->runtime->callback_live = 2; }},
      {"type 10 whose allocation fails", type10, [](Entity& e) { e.type10_body->runtime->entity_id = 8; }},
      {"type 10 without its Sub-G state", type10, [](Entity& e) { e.type10_body->sub_g.reset(); }},
      {"type 128 holding its capture", type128, nullptr, true},
      {"type 128 without the walker's flag", type128, [](Entity& e) { e.intro2_type16->row_is_128 = false; }},
      {"type 128 whose row names another", type128, [](Entity& e) { e.capture_row->captor_id = 8; }},
      {"type 128 that let its person go", type128, [](Entity& e) { e.capture_row->holding = false; }},
      {"type 128 whose capture an earlier allocation made",
       type128, [](Entity& e) { e.capture_row->captor_identity ^= 1ull << 32; }},
      {"type 128 with a model slot of 256", type128, [](Entity& e) { e.model_slots[3] = 256; }},
      {"type 128 with no capture row", type128, [](Entity& e) { e.capture_row.reset(); }},
      {"type 16 holding a capture", type128, [](Entity& e) { e.entity_type = 16; }, false, false,
       Block::native(MainBaseAbortRoute::Type16, "owner custody")},
      {"grenade", weapon(59, 0), nullptr, true, true},
      {"depth charge", weapon(59, 1), nullptr, true, true},
      {"rocket", weapon(42, 2), nullptr, true, true},
      {"meteor", weapon(34, 3), nullptr, true, true},
      {"mine", weapon(48, 4), nullptr, true, true},
      {"guided missile", weapon(45, 5), nullptr, true, true},
      {"a dying rocket", weapon(42, 2), dying, true, true},
      {"a rocket whose record names another", weapon(42, 2), [](Entity& e) { e.entity_weapon->owner_id = 8; }},
      {"a grenade of the rocket's class", weapon(59, 2), [](Entity&) {}},
      {"a class past the weapons", weapon(59, 6), [](Entity&) {}},
      {"a rocket the level placed", weapon(42, 2), [](Entity& e) {
         e.creation_kind = 1;
         e.authored_spawn_index = 3;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EntityManager store;
    store.append_live_entity(actor(1, 1));
    Entity e = c.make(store);
    if (c.spoil) c.spoil(e);
    store.append_live_entity(std::move(e));
    const Entity before = *store.find_entity(ID);
    Dispatch dispatch(store);
    LeavingCallbackDeath death;
    dispatch.callback_death = &death;
    const MainBaseAbortDispatch result = dispatch(ID);
    if (!c.bound) {
      EXPECT_EQ(block_of(result), c.instead.value_or(Block::of(Block::UnsupportedOrdinaryType, before.entity_type)))
          << "not bound";
      EXPECT_EQ(*store.find_entity(ID), before);
      EXPECT_TRUE(death.calls.empty());
    } else if (!c.weapon) {
      EXPECT_EQ(block_of(result), lease_refused);
      EXPECT_EQ(*store.find_entity(ID), before);
      EXPECT_TRUE(death.calls.empty());
    } else if (!c.spoil) {
      // Launched, its owner runs it in the scheduler: the dispatch must take
      // that owner first, and this store's scheduler holds none.
      EXPECT_EQ(block_of(result), Block::native(MainBaseAbortRoute::TaskCustodyUnavailable, "owner custody"));
      EXPECT_TRUE(death.calls.empty());
    } else {
      EXPECT_EQ(ok(result).action_code, 31);
      EXPECT_EQ(death.calls, std::vector<std::uint32_t>{ID}) << "its class-49 death ran once";
    }
    EXPECT_EQ(dispatch.counters, MainBaseAbortCounters{});
  }
}

// The actor is held by a tumble owner of `tumble` and its one publication
// is the only count; the counters it checked.
MainBaseAbortCounters expect_falling(const Dispatch& dispatch, std::uint32_t id, Family tumble,
                                     std::uint64_t MainBaseAbortCounters::* publications) {
  MainBaseAbortCounters expected;
  expected.*publications = 1;
  const sched::SpecializedActorTaskOwner* owner = dispatch.scheduler.find_owner(id);
  EXPECT_TRUE(owner != nullptr && owner->family() == tumble);
  EXPECT_EQ(dispatch.counters, expected);
  return expected;
}

// A born type-10-family actor with its tasks falls into its tumble: its
// standard death runs on the dispatch's store, a fresh tumble owner takes it
// and the publication is counted. Dying already, it needs no custody and
// publishes nothing; a runtime that no longer names it is refused untouched.
TEST(MainBaseAbortDispatch, ATypeTenFamilyActorFallsIntoItsTumbleUnderAFreshOwner) {
  constexpr std::uint32_t ID = 5;
  constexpr std::uint32_t TASKS = 0x20000;
  constexpr std::uint32_t CHECKED = 0x8000;
  for (const intro2_type10::Intro2Type10Slot slot : {0, 1, 4, 6}) {
    SCOPED_TRACE(slot);
    EntityManager store;
    store.lease_high_word = 9;
    ASSERT_TRUE(testkit::append_born_type10_actor(store, slot, ID, TASKS | CHECKED, 0xFFFF'FFFF));
    Dispatch dispatch(store);
    auto flying = intro2_type10::adopt(store, ID);
    ASSERT_TRUE(flying);
    dispatch.scheduler.register_intro2_type10(std::move(*flying));
    const Ok done = ok(dispatch(ID));
    EXPECT_EQ(done.action_code, 30);
    EXPECT_TRUE(done.still_present);
    const Entity& fell = *store.find_entity(ID);
    EXPECT_EQ(fell.health_state, entity::RetailRuntimeValue<std::uint32_t>::known(0));
    EXPECT_NE(fell.state_flags.value & STANDARD_DEATH_BIT, 0u) << "dying";
    const MainBaseAbortCounters expected =
        expect_falling(dispatch, ID, Family::Intro2Type10Tumble, &MainBaseAbortCounters::type10_publications);

    // Dispatched again, dying already: nothing falls and nothing is counted.
    const Entity before = fell;
    EXPECT_EQ(ok(dispatch(ID)).action_code, 30);
    EXPECT_EQ(*store.find_entity(ID), before);
    EXPECT_EQ(dispatch.counters, expected);
  }
  EntityManager store;
  store.lease_high_word = 9;
  ASSERT_TRUE(testkit::append_born_type10_actor(store, 1, ID, TASKS | CHECKED, 0xFFFF'FFFF));
  store.find_entity(ID)->type10_body->runtime->entity_id = ID + 1;
  const Entity before = *store.find_entity(ID);
  Dispatch dispatch(store);
  EXPECT_EQ(block_of(dispatch(ID)), Block::native(MainBaseAbortRoute::Type10, "Allocation"));
  EXPECT_EQ(*store.find_entity(ID), before);
  EXPECT_EQ(dispatch.scheduler.find_owner(ID), nullptr);
  EXPECT_EQ(dispatch.counters, MainBaseAbortCounters{});
}

// A born type-57 actor under its searching owner falls into its tumble: the
// death runs on the dispatch's store, the tumble owner replaces the searching
// one and the publication is counted. Without its owner at rest in the
// scheduler the fall is refused and the actor is left as it was.
TEST(MainBaseAbortDispatch, ATypeFiftySevenActorFallsIntoItsTumbleOnlyFromItsOwnersCustody) {
  constexpr std::uint32_t ID = 5;
  constexpr std::uint32_t TASKS = 0x20000;
  for (const bool owned : {true, false}) {
    SCOPED_TRACE(owned);
    EntityManager store;
    store.lease_high_word = 9;
    ASSERT_TRUE(testkit::append_born_type57_actor(store, ID, TASKS));
    Dispatch dispatch(store);
    if (owned) {
      auto searching = intro2_type57::adopt(store, ID);
      ASSERT_TRUE(searching);
      dispatch.scheduler.register_intro2_type57(std::move(*searching));
    }
    const Entity before = *store.find_entity(ID);
    const MainBaseAbortDispatch result = dispatch(ID);
    if (!owned) {
      EXPECT_EQ(block_of(result), Block::native(MainBaseAbortRoute::Type57, "owner custody"));
      EXPECT_EQ(*store.find_entity(ID), before);
      EXPECT_EQ(dispatch.counters, MainBaseAbortCounters{});
      continue;
    }
    const Ok done = ok(result);
    EXPECT_EQ(done.action_code, 30);
    EXPECT_TRUE(done.still_present);
    EXPECT_NE(store.find_entity(ID)->state_flags.value & STANDARD_DEATH_BIT, 0u) << "dying";
    expect_falling(dispatch, ID, Family::Intro2Type57Tumble, &MainBaseAbortCounters::type57_publications);
  }
}

// One born walker (id 10) of type 16, 58 or 94 as a level's construction
// leaves it, its owner adopted into the dispatch's scheduler.
struct WalkerAbortDispatch {
  static constexpr std::uint32_t ID = 10;
  testkit::WalkerWorld w;
  Dispatch dispatch{w.store};
  explicit WalkerAbortDispatch(std::uint32_t type) {
    // The level's rows as its load states them: the walkers die by common dying.
    entity::ground_family_births::state_ground_family_types(w.store.type_metadata);
    Entity e = w.walker(ID, type, 12);
    const Entity spawned = w.spawned(ID, type, 12);
    e.state_flags = spawned.state_flags;
    e.mass = spawned.mass;
    e.damage_profile = spawned.damage_profile;
    const std::vector<qel_formats::anim_frames::AnimFrameRecord> objects;
    const bool born =
        type == 58   ? intro2_type58::construction::publish_authored_type58(w.input(e), objects, w.random).has_value()
        : type == 94 ? intro2_type94::native::publish_authored_type94(w.input(e), w.random).has_value()
                     : intro2_type16::native::publish_authored_type16(w.input(e), w.random).has_value();
    EXPECT_TRUE(born) << type;
    w.store.append_live_entity(std::move(e));
    const intro2_type16::WalkerHitOwners& owners = type == 58   ? intro2_type58::live::hit_owners()
                                                   : type == 94 ? intro2_type94::live::hit_owners()
                                                                : intro2_type16::live::hit_owners();
    EXPECT_EQ(owners.adopt(dispatch.scheduler, w.store, ID), std::nullopt) << type;
  }
  EntityManager& store() { return w.store; }
};

// The dispatch of actor `id` kills it into its common dying: `Ok` with
// `action`, still present and dying, a common-dying owner in charge and only
// the `dying` counter raised; dispatched again while it dies, nothing changes.
void expect_dies_into_common_dying(Dispatch& dispatch, std::uint32_t id, std::uint8_t action,
                                   std::uint64_t MainBaseAbortCounters::* dying) {
  const Ok done = ok(dispatch(id));
  EXPECT_EQ(done.action_code, action);
  EXPECT_TRUE(done.still_present);
  const Entity& died = *dispatch.store.find_entity(id);
  EXPECT_NE(died.state_flags.value & STANDARD_DEATH_BIT, 0u) << "dying";
  const sched::SpecializedActorTaskOwner* owner = dispatch.scheduler.find_owner(id);
  EXPECT_TRUE(owner != nullptr && owner->family() == Family::Intro2CommonDying);
  MainBaseAbortCounters expected;
  expected.*dying = 1;
  EXPECT_EQ(dispatch.counters, expected);

  const Entity before = died;
  const auto owners = dispatch.scheduler.owners;
  EXPECT_EQ(ok(dispatch(id)).action_code, action);
  EXPECT_EQ(*dispatch.store.find_entity(id), before);
  EXPECT_EQ(dispatch.scheduler.owners, owners);
  EXPECT_EQ(dispatch.counters, expected);
}

// The dispatch of actor `id` is refused with `block`, and nothing changed.
void expect_refused_untouched(Dispatch& dispatch, std::uint32_t id, const Block& block) {
  const Entity before = *dispatch.store.find_entity(id);
  const auto owners = dispatch.scheduler.owners;
  const MainBaseAbortDispatch result = dispatch(id);
  EXPECT_EQ(block_of(result), block) << (block_of(result) ? block_of(result)->debug() : std::string("dispatched"));
  EXPECT_EQ(*dispatch.store.find_entity(id), before);
  EXPECT_EQ(dispatch.scheduler.owners, owners);
  EXPECT_EQ(dispatch.counters, MainBaseAbortCounters{});
}

// The ground actors of the dying families, each born in a level of its own
// with its owner in the dispatch's scheduler: the family's death (the
// captors' standard death, the others' common dying) runs on the dispatch's
// store, a common-dying owner takes the actor over and only the family's
// dying counter rises. Dispatched again, dying already, nothing changes.
// With no owner at rest the actor is refused untouched, and each route's own
// allocation check refuses a spoilt actor before anything changes.
TEST(MainBaseAbortDispatch, EachDyingFamilyDiesIntoItsCommonDyingUnderItsRoute) {
  constexpr std::uint32_t ID = 10;
  using Spoil = void (*)(EntityManager&, Entity&);
  struct Row {
    std::uint32_t type;
    bool walker;
    MainBaseAbortRoute route;
    std::uint8_t action;
    std::uint64_t MainBaseAbortCounters::* dying;
    Spoil spoil_allocation = nullptr;  // what the route's own allocation check refuses
  };
  // Dying already, the actor needs no custody, and the store's own check
  // of its family is the death's first step: type 76 proves its lease, type
  // 30 its capability word.
  const Spoil dying_under_a_later_lease = [](EntityManager& store, Entity& e) {
    e.state_flags.value |= STANDARD_DEATH_BIT;
    store.lease_high_word += 1;
  };
  const Spoil dying_with_another_capability = [](EntityManager&, Entity& e) {
    e.state_flags.value |= STANDARD_DEATH_BIT;
    e.capability_flags = 0;
  };
  const Row rows[] = {
      {26, false, MainBaseAbortRoute::Type26, 11, &MainBaseAbortCounters::type26_dying},
      {53, false, MainBaseAbortRoute::Type53, 13, &MainBaseAbortCounters::type53_dying,
       [](EntityManager&, Entity& e) { e.type53_runtime->entity_id = ID + 1; }},
      {58, true, MainBaseAbortRoute::Type58, 14, &MainBaseAbortCounters::type58_dying,
       [](EntityManager&, Entity& e) { e.intro2_type58->entity_id = ID + 1; }},
      {122, false, MainBaseAbortRoute::Type122, 15, &MainBaseAbortCounters::type122_dying},
      {18, false, MainBaseAbortRoute::Type18, 16, &MainBaseAbortCounters::type18_dying},
      {28, false, MainBaseAbortRoute::Type28, 17, &MainBaseAbortCounters::type28_dying},
      {76, false, MainBaseAbortRoute::Type76, 18, &MainBaseAbortCounters::type76_dying,
       dying_under_a_later_lease},
      {77, false, MainBaseAbortRoute::Type76, 18, &MainBaseAbortCounters::type76_dying},
      {16, true, MainBaseAbortRoute::Type16, 19, &MainBaseAbortCounters::type16_dying},
      {94, true, MainBaseAbortRoute::Type94, 24, &MainBaseAbortCounters::type94_dying},
      {30, false, MainBaseAbortRoute::Type30, 25, &MainBaseAbortCounters::type30_dying,
       dying_with_another_capability},
      {33, false, MainBaseAbortRoute::Type30, 25, &MainBaseAbortCounters::type30_dying},
  };
  const auto run = [&](const Row& row, auto& world) {
    ASSERT_NE(world.store().find_entity(ID), nullptr);
    ASSERT_TRUE(world.dispatch.scheduler.has_owner(ID));
    expect_dies_into_common_dying(world.dispatch, ID, row.action, row.dying);
  };
  const auto refused = [&](const Row& row, auto& world, const char* reason) {
    expect_refused_untouched(world.dispatch, ID, Block::native(row.route, reason));
  };
  const auto each_world = [&](const Row& row, auto&& body) {
    if (row.walker) {
      WalkerAbortDispatch world(row.type);
      body(world);
    } else {
      GroundAbortDispatch world(row.type);
      body(world);
    }
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    each_world(row, [&](auto& world) { run(row, world); });
    each_world(row, [&](auto& world) {
      sched::remove_entity_owners(world.dispatch.scheduler.owners, ID);
      refused(row, world, "owner custody");
    });
    if (row.spoil_allocation != nullptr) {
      each_world(row, [&](auto& world) {
        row.spoil_allocation(world.store(), *world.store().find_entity(ID));
        refused(row, world, "Allocation");
      });
    }
  }
}

// A type-17 actor its family built, in a level of its own, under the
// owner the shipped family table adopts for it.
struct Type17CaptorAbortDispatch {
  static constexpr std::uint32_t ID = 3;
  testkit::Type17World w;
  Dispatch dispatch{w.store};
  Type17CaptorAbortDispatch() {
    // The type's row as the level's load states it: it dies into the common dying.
    entity::in_play_construction::state_type_records(w.store.type_metadata);
    EXPECT_TRUE(w.born17(ID, 12));
    adopt(Family::Intro2Type17);
  }
  void adopt(Family family) {
    auto owner = sched::shipped_family_table().find(family)->adopt(w.store, *w.store.find_entity(ID));
    ASSERT_TRUE(owner);
    dispatch.scheduler.owners.push_back(std::move(*owner));
  }
  EntityManager& store() { return w.store; }
};

// An authored gunner, built at its spawn with its construction record, its
// type's row as the level's load states it, under its adopted owner.
struct CohortGunnerAbortDispatch {
  static constexpr std::uint32_t ID = 3;
  EntityManager level;
  qel_formats::terrain::TerrainGrid terrain;
  Dispatch dispatch{level};
  CohortGunnerAbortDispatch() {
    level.type_metadata.resize(48);
    level.type_metadata[47] = testkit::type47_metadata();
    entity::in_play_construction::state_type_records(level.type_metadata);
    terrain.cells.assign(qel_formats::terrain::CELL_COUNT, {0, 0, 0});
    ordinary_type47::test_gunner::add_authored_gunner(level, level.type_metadata[47], terrain, dispatch.fx, ID, 4,
                                                      0x4D80, 0x3A80);
    auto owner = sched::shipped_family_table().find(Family::Intro2Type47Scheduler)->adopt(level, *level.find_entity(ID));
    EXPECT_TRUE(owner);
    if (owner) dispatch.scheduler.owners.push_back(std::move(*owner));
  }
  EntityManager& store() { return level; }
};

// A type-17 actor its family built (its record holding its allocation) dies
// the captors' standard death under the capture route, and a gunner of a
// cohort goes straight into common dying under its own: each with its own
// action code, a common-dying owner in place of its family's, and only its
// type's dying counter raised; dispatched again while dying, nothing
// changes. Without its owner at rest, or with an allocation that no longer
// names it, the actor is refused under its route untouched.
TEST(MainBaseAbortDispatch, ABuiltType17AndACohortGunnerDieIntoCommonDyingUnderTheirOwnRoutes) {
  constexpr std::uint32_t ID = 3;
  struct Row {
    std::uint32_t type;
    MainBaseAbortRoute route;
    std::uint8_t action;
    std::uint64_t MainBaseAbortCounters::* dying;
    void (*spoil_allocation)(Entity&);
  };
  const Row rows[] = {
      {17, MainBaseAbortRoute::Type17Capture, 10, &MainBaseAbortCounters::type17_dying,
       [](Entity& e) { e.intro2_type17->allocation->owner_id = ID + 1; }},
      {47, MainBaseAbortRoute::Type47, 12, &MainBaseAbortCounters::type47_dying,
       [](Entity& e) { e.native_type47_construction->entity_id = ID + 1; }},
  };
  const auto each_world = [](const Row& row, auto&& body) {
    if (row.type == 17) {
      Type17CaptorAbortDispatch world;
      body(world);
    } else {
      CohortGunnerAbortDispatch world;
      body(world);
    }
  };
  const auto refused = [](const Row& row, auto& world, const char* reason) {
    expect_refused_untouched(world.dispatch, ID, Block::native(row.route, reason));
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    each_world(row, [&](auto& world) {
      ASSERT_EQ(world.dispatch.scheduler.owners.size(), 1u);
      expect_dies_into_common_dying(world.dispatch, ID, row.action, row.dying);
      // The family's own owner is gone: the dying owner is the actor's only one.
      EXPECT_EQ(world.dispatch.scheduler.owners.size(), 1u);
    });
    each_world(row, [&](auto& world) {
      world.dispatch.scheduler.owners.clear();
      refused(row, world, "owner custody");
    });
    each_world(row, [&](auto& world) {
      row.spoil_allocation(*world.store().find_entity(ID));
      refused(row, world, "Allocation");
    });
  }
}

// A first-world follower keeps no allocation in its record, and a first-world
// gunner keeps the ordinary runtime: neither takes the family's route, and
// the ordinary arm of its type decides.
TEST(MainBaseAbortDispatch, TheFirstWorldsFollowersAndGunnersAreLeftToTheirOrdinaryArms) {
  {
    testkit::FollowerWorld w(17, false);
    ASSERT_TRUE(w.follower().intro2_type17);
    Dispatch dispatch(w.store);
    EXPECT_EQ(block_of(dispatch(testkit::FollowerWorld::FOLLOWER))->debug(), "Type17(2): NotRetailFirstWorld");
  }
  constexpr std::uint32_t GUNNER = 6;
  ordinary_type47::test_gunner::LevelOneGunnerWorld w(GUNNER);
  w.store.fresh_level_one_construction = false;
  Dispatch dispatch(w.store);
  EXPECT_EQ(block_of(dispatch(GUNNER))->debug(), "Type47(0): NotFreshNewGameFirstWorld");
  // Its runtime made a cohort's without the record that names the cohort:
  // still not a cohort gunner.
  w.store.find_entity(GUNNER)->type47_aim->shape = static_cast<std::uint8_t>(shared_type47::Type47Cohort::Native);
  EXPECT_EQ(block_of(dispatch(GUNNER))->debug(), "Type47(0): NotFreshNewGameFirstWorld");
}

// What a quiet flyer's death reads that its type row and its birth do not
// give it yet: the type's authored dying profile (the first release's fixed
// descriptor over the flyer's own models), its callback words and its
// death sound.
void author_quiet_flyer_death(EntityManager& store, Entity& flyer) {
  native_flyer_records::FlyerAuthoredProfile profile{std::array<std::uint32_t, 3>{2, 100, 8}, {}, 0x41, 11};
  for (std::size_t i = 0; i < 4; ++i) profile.model_slot_words[i] = flyer.model_slots[i].value_or(0);
  store.type_metadata[flyer.entity_type].flyer_authored_profile = profile;
  flyer.callback_words = {.callback_state = 1, .callback_kind = 11};
  flyer.checked_hit.death_sound = entity::RetailOptional<std::uint16_t>::known(62);
}

// A born flyer under its owner at rest takes its flying death: type 41 flips
// over into its dying graph under a fresh owner, the quiet flyers (their
// death's profile given) leave at the frame's end with their owners gone; no
// counter rises. A quiet flyer whose type states no profile is refused by
// its death, as is a flyer without its owner, untouched; without its
// records a flyer has no route.
TEST(MainBaseAbortDispatch, AFlyerTakesItsFlyingDeathOutOfItsOwnersHands) {
  constexpr std::uint32_t ID = testkit::FlyerClassWorld::FLYER_ID;
  for (const std::uint32_t type : {15u, 41u, 87u, 108u}) {
    SCOPED_TRACE(type);
    const bool quiet = type != 41;
    {
      testkit::FlyerClassWorld w(type);
      EntityManager& store = w.world.store;
      if (quiet) author_quiet_flyer_death(store, w.flyer());
      Dispatch dispatch(store);
      dispatch.scheduler.register_intro2_flyer(w.owner());
      const Ok done = ok(dispatch(ID));
      EXPECT_EQ(done.action_code, 23);
      EXPECT_TRUE(done.still_present);
      const Entity& dying = *store.find_entity(ID);
      EXPECT_NE(dying.state_flags.value & STANDARD_DEATH_BIT, 0u) << "dying";
      const sched::SpecializedActorTaskOwner* owner = dispatch.scheduler.find_owner(ID);
      if (quiet) {
        EXPECT_EQ(owner, nullptr) << "a quiet flyer's owners go";
        EXPECT_EQ(std::ranges::count(store.actor_terminal_queue, ID), 1) << "it leaves at the frame's end";
      } else {
        EXPECT_TRUE(owner != nullptr && owner->family() == Family::Intro2FlyerScheduler);
      }
      EXPECT_EQ(dispatch.counters, MainBaseAbortCounters{});
      // Dying already: the death publishes nothing more.
      const Entity before = dying;
      EXPECT_EQ(ok(dispatch(ID)).action_code, 23);
      EXPECT_EQ(*store.find_entity(ID), before);
    }
    enum class Spoilt { NoProfile, NoOwner, NoRecords };
    for (const Spoilt spoilt : {Spoilt::NoProfile, Spoilt::NoOwner, Spoilt::NoRecords}) {
      if (spoilt == Spoilt::NoProfile && !quiet) continue;
      testkit::FlyerClassWorld w(type);
      EntityManager& store = w.world.store;
      Dispatch dispatch(store);
      if (spoilt != Spoilt::NoOwner) dispatch.scheduler.register_intro2_flyer(w.owner());
      if (spoilt != Spoilt::NoProfile && quiet) author_quiet_flyer_death(store, w.flyer());
      if (spoilt == Spoilt::NoRecords) w.flyer().flyer_body.reset();
      const Entity before = w.flyer();
      const Block expected = spoilt == Spoilt::NoProfile
                                 ? Block::native(MainBaseAbortRoute::Flyer, "Runtime(\"quiet death authored profile\")")
                             : spoilt == Spoilt::NoOwner ? Block::native(MainBaseAbortRoute::Flyer, "owner custody")
                                                         : Block::of(Block::UnsupportedOrdinaryType, type);
      EXPECT_EQ(block_of(dispatch(ID)), expected) << static_cast<int>(spoilt);
      EXPECT_EQ(w.flyer(), before);
      EXPECT_EQ(dispatch.counters, MainBaseAbortCounters{});
    }
  }
}

// A quiet flyer born with its drone, of rows as a level's loading states
// them, dies its quiet death by its type's own profile (kind 2, base 100, 8
// frames, over its own models, through its drone) with its type's death cry;
// where the type's row states no profile its death is refused untouched.
TEST(MainBaseAbortDispatch, AQuietFlyerDiesByTheProfileItsTypeRowStates) {
  constexpr std::uint32_t ID = testkit::FlyerClassWorld::FLYER_ID;
  for (const std::uint32_t type : {15u, 87u, 108u}) {
    for (const bool stated : {true, false}) {
      SCOPED_TRACE(testing::Message() << type << (stated ? " stated" : " unstated"));
      testkit::FlyerClassWorld w(type);
      EntityManager& store = w.world.store;
      if (stated) intro2_flyers::death::state_quiet_flyer_dying_profiles(store.type_metadata);
      const auto& profile = store.type_metadata[type].flyer_authored_profile;
      ASSERT_EQ(profile.has_value(), stated);
      if (stated) {
        EXPECT_EQ(profile->descriptor, (std::array<std::uint32_t, 3>{2, 100, 8}));
        EXPECT_EQ(profile->model_slot_words, store.type_metadata[type].model_slots);
        EXPECT_EQ(profile->callback_kind, 11);
      }
      // Born with its drone attached: the death's callback and its cry.
      EXPECT_EQ(w.flyer().callback_words.callback_state, 1);
      EXPECT_EQ(w.flyer().callback_words.callback_kind, 11);
      ASSERT_NE(w.flyer().checked_hit.death_sound.known_value(), nullptr);
      EXPECT_EQ(*w.flyer().checked_hit.death_sound.known_value(), std::optional<std::uint16_t>(62));
      Dispatch dispatch(store);
      dispatch.scheduler.register_intro2_flyer(w.owner());
      if (stated) {
        const Ok done = ok(dispatch(ID));
        EXPECT_EQ(done.action_code, 23);
        const Entity& dying = *store.find_entity(ID);
        EXPECT_NE(dying.state_flags.value & STANDARD_DEATH_BIT, 0u) << "dying";
        EXPECT_EQ(dying.callback_words.callback_state, 0) << "the drone let go";
        EXPECT_EQ(dispatch.scheduler.find_owner(ID), nullptr);
        EXPECT_EQ(std::ranges::count(store.actor_terminal_queue, ID), 1);
        EXPECT_EQ(dispatch.counters, MainBaseAbortCounters{});
      } else {
        const Entity before = w.flyer();
        EXPECT_EQ(block_of(dispatch(ID)),
                  Block::native(MainBaseAbortRoute::Flyer, "Runtime(\"quiet death authored profile\")"));
        EXPECT_EQ(w.flyer(), before);
      }
    }
  }
}

// A tractor beam on its search dies its quiet death: dead, silenced and
// queued for its removal, registering nothing and counting nothing; swept
// again it finishes at once. A beam the store does not prove live has no
// route, and one whose owner is not at rest is refused untouched.
TEST(MainBaseAbortDispatch, ATractorBeamDiesQuietlyUnderItsRoute) {
  constexpr std::uint32_t BEAM = testkit::TractorBeamWorld::BEAM;
  {
    testkit::TractorBeamWorld w;
    Dispatch dispatch(w.manager);
    ASSERT_TRUE(dispatch.scheduler.register_owner(
        sched::SpecializedActorTaskOwner::make<Family::NativeType69>(w.owner())));
    const Ok done = ok(dispatch(BEAM));
    EXPECT_EQ(done.action_code, 4);
    EXPECT_TRUE(done.still_present);
    EXPECT_NE(w.beam().state_flags.value & DEAD, 0u);
    EXPECT_EQ(w.beam().health_state, entity::RetailRuntimeValue<std::uint32_t>::known(0));
    EXPECT_EQ(std::ranges::count(w.manager.actor_terminal_queue, BEAM), 1);
    EXPECT_EQ(dispatch.counters, MainBaseAbortCounters{});
    const Entity before = w.beam();
    EXPECT_EQ(ok(dispatch(BEAM)).action_code, 4);
    EXPECT_EQ(w.beam(), before);
    EXPECT_EQ(std::ranges::count(w.manager.actor_terminal_queue, BEAM), 1) << "queued once";
  }
  const struct {
    const char* what;
    void (*spoil)(testkit::TractorBeamWorld&, sched::SpecializedActorTaskScheduler&);
    Block refused;
  } cases[] = {
      {"its models not the beam's", [](testkit::TractorBeamWorld& w, auto&) { w.beam().model_slots[2] = 77; },
       Block::of(Block::UnsupportedOrdinaryType, 69)},
      {"with a capability word", [](testkit::TractorBeamWorld& w, auto&) { w.beam().capability_flags = 8; },
       Block::of(Block::UnsupportedOrdinaryType, 69)},
      {"built in an earlier store", [](testkit::TractorBeamWorld& w, auto&) { w.manager.lease_high_word += 1; },
       Block::of(Block::UnsupportedOrdinaryType, 69)},
      {"without its owner", [](testkit::TractorBeamWorld&, auto&) {},
       Block::native(MainBaseAbortRoute::Type69, "owner custody")},
      {"its owner inside its frame",
       [](testkit::TractorBeamWorld& w, sched::SpecializedActorTaskScheduler& s) {
         ASSERT_TRUE(s.register_owner(sched::SpecializedActorTaskOwner::make<Family::NativeType69>(w.owner())));
         w.beam().actor_tasks.clear_slot_with_retirement(actor_task_owner::ActorTaskSlot::Secondary);
       },
       Block::native(MainBaseAbortRoute::Type69, "owner custody")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TractorBeamWorld w;
    Dispatch dispatch(w.manager);
    c.spoil(w, dispatch.scheduler);
    const Entity before = w.beam();
    EXPECT_EQ(block_of(dispatch(BEAM)), c.refused);
    EXPECT_EQ(w.beam(), before);
    EXPECT_TRUE(w.manager.actor_terminal_queue.empty());
  }
}

// A type-12 creature born in its level dies its class-49 standard death in
// its callback, on the dispatch's store and scheduler; a death the abort
// cannot run, for want of the effects' burns, changes nothing; dying
// already, a second dispatch changes nothing either.
TEST(MainBaseAbortDispatch, ABornTypeTwelveCreatureDiesInItsCallback) {
  GroundAbortDispatch w(12);
  EntityManager& store = w.store();
  Dispatch& dispatch = w.dispatch;
  constexpr std::uint32_t id = 10;
  ASSERT_NE(store.find_entity(id), nullptr);
  {
    SCOPED_TRACE("effects without burns");
    MainBaseAbortWorldEffects bare(w.level.world.cache);
    MainBaseAbortClass49CallbackDeath death(bare, dispatch.scheduler, sched::shipped_family_table());
    dispatch.callback_death = &death;
    const Entity before = *store.find_entity(id);
    const auto owners = dispatch.scheduler.owners;
    EXPECT_EQ(block_of(dispatch(id))->debug(), "Native(GunTurret): the abort's static burns are unavailable");
    EXPECT_EQ(*store.find_entity(id), before);
    EXPECT_EQ(dispatch.scheduler.owners, owners);
    EXPECT_EQ(dispatch.counters, MainBaseAbortCounters{});
    EXPECT_EQ(dispatch.custody.flag, 0);
  }
  static_damage::StaticDamageScheduler burns;
  MainBaseAbortWorldEffects effects(w.level.world.cache, burns);
  MainBaseAbortClass49CallbackDeath death(effects, dispatch.scheduler, sched::shipped_family_table());
  dispatch.callback_death = &death;
  const MainBaseAbortDispatch done = dispatch(id);
  ASSERT_TRUE(std::holds_alternative<Ok>(done)) << std::get<DispatchFailure>(done).debug();
  EXPECT_EQ(ok(done).action_code, 31);
  EXPECT_EQ(dispatch.custody.flag, 1) << "the death ran";
  const Entity* dying = store.find_entity(id);
  ASSERT_NE(dying, nullptr);
  EXPECT_EQ(dying->health_state, entity::RetailRuntimeValue<std::uint32_t>::known(0));
  EXPECT_NE(dying->state_flags.value & STANDARD_DEATH_BIT, 0u) << "dying";
  EXPECT_EQ(dispatch.counters, MainBaseAbortCounters{}) << "a creature leaves no ring or power-up";

  const Entity before = *store.find_entity(id);
  dispatch.custody.flag = 0;
  EXPECT_EQ(ok(dispatch(id)).action_code, 31);
  EXPECT_EQ(dispatch.custody.flag, 0);
  EXPECT_EQ(*store.find_entity(id), before);
}

TEST(MainBaseAbortDispatch, ARetiredGroundDeathLetsOnlyItsActorsOwnersGo) {
  const struct {
    NativeGroundDeathOutcome::Form form;
    bool owners_left;
  } cases[] = {{NativeGroundDeathOutcome::Form::Full, false},
               {NativeGroundDeathOutcome::Form::Short, false},
               {NativeGroundDeathOutcome::Form::Nothing, true}};
  for (const auto& c : cases) {
    sched::SpecializedActorTaskScheduler s;
    s.owners = {testkit::stub_owner(Family::NativeType56, 5), testkit::stub_owner(Family::NativeType56, 6)};
    retire_native_ground_death(s, {c.form, 5});
    EXPECT_EQ(s.has_owner(5), c.owners_left) << static_cast<int>(c.form);
    EXPECT_TRUE(s.has_owner(6)) << static_cast<int>(c.form);
  }
}

TEST(MainBaseAbortDispatch, ATypeWithoutAnArmIsUnsupported) {
  EntityManager store;
  store.append_live_entity(actor(7, 80));
  Dispatch dispatch(store);
  EXPECT_EQ(block_of(dispatch(7)), Block::of(Block::UnsupportedOrdinaryType, 80));
  // Removed before its turn: its leased type decides, and reports it.
  Dispatch missing(store);
  const MainBaseAbortActorObservation gone{.lease = {store.actor_lease(99), 99}, .entity_type = 80};
  const MainBaseAbortDispatch d = dispatch_ordinary_actor({.actor = gone,
                                                           .terminal_origin = missing.origin,
                                                           .store = store,
                                                           .snapshot = missing.snapshot,
                                                           .custody = missing.custody,
                                                           .fx = missing.fx,
                                                           .scheduler = missing.scheduler,
                                                           .counters = missing.counters});
  EXPECT_EQ(block_of(d), Block::of(Block::UnsupportedOrdinaryType, 80));
}

// The class-0 actors the abort kills by their own deaths, in a small level
// with the class-0 records, each owned by the scheduler as in play.
struct Class0AbortWorld : testkit::Class0World {
  Dispatch dispatch{store()};
  Class0AbortWorld() { dispatch.cache = &world.cache; }

  std::uint32_t add_owned(std::uint32_t type) {
    const std::uint32_t id = add(type, {0x4080, 0, 0x4080});
    if (id == 0) return 0;
    // A geyser host owes the sea the way down to where it stands.
    if (type == 118) {
      entity(id).sea_delta_source = {entity::Class0SeaDeltaSource::Kind::DeriveFromActorModelAndSea, 0};
    }
    // Bits 31, 14 and 20 known and clear, as the abort finds a live body.
    if (type == 64 || type == 63 || type == 65) entity(id).state_flags = {0x1, 0xFFFFFFFF};
    auto owner = entity::class0_actor::live::adopt(store(), id);
    if (!owner) return 0;
    dispatch.scheduler.register_class0_actor(std::move(*owner));
    return id;
  }
  std::size_t owners_of(std::uint32_t id) const {
    return static_cast<std::size_t>(std::ranges::count_if(dispatch.scheduler.owners, [&](const auto& o) {
      return o.entity_id() == id && o.bare_family() == Family::Class0Actor;
    }));
  }
  bool dying(std::uint32_t id) { return (entity(id).state_flags.value & 0x4000u) != 0; }
  std::size_t sounds(std::uint16_t sound) const {
    return static_cast<std::size_t>(std::ranges::count_if(dispatch.fx.events, [&](const world_fx::WorldEvent& event) {
      const auto* played = std::get_if<world_fx::PositionalSoundEvent>(&event);
      return played != nullptr && played->sound_id == sound;
    }));
  }
};

TEST(MainBaseAbortClass0Deaths, FlaresTheQueenAndTheGeyserDieAndComeBackUnderAFreshOwner) {
  using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
  struct Case {
    std::uint32_t type;
    std::uint8_t action;
    F task;
  };
  for (const Case c : {Case{36, 38, F::GenerateFlares}, Case{110, 39, F::Queen}, Case{118, 36, F::Geyser}}) {
    SCOPED_TRACE(c.type);
    Class0AbortWorld w;
    const std::uint32_t id = w.add_owned(c.type);
    ASSERT_NE(id, 0u);
    const MainBaseAbortDispatch d = w.dispatch(id);
    EXPECT_EQ(ok(d).action_code, c.action);
    EXPECT_TRUE(ok(d).still_present);
    EXPECT_TRUE(w.dying(id));
    ASSERT_NE(w.entity(id).actor_task_state(actor_task_owner::ActorTaskSlot::Primary), nullptr);
    EXPECT_EQ(w.entity(id).actor_task_state(actor_task_owner::ActorTaskSlot::Primary)->family(), c.task);
    EXPECT_EQ(w.owners_of(id), 1u) << "the dying actor is the scheduler's again";
    // Dispatched again, the dying actor is left as it is, still owned.
    const Entity once = w.entity(id);
    EXPECT_EQ(ok(w.dispatch(id)).action_code, c.action);
    EXPECT_EQ(w.entity(id).state_flags, once.state_flags);
    EXPECT_EQ(w.owners_of(id), 1u);
  }
}

TEST(MainBaseAbortClass0Deaths, AnAlternateDeathWithoutItsOwnerOrItsSeaIsRefusedAndChangesNothing) {
  Class0AbortWorld w;
  // Not the scheduler's: no custody.
  const std::uint32_t loose = w.add(110, {0x4080, 0, 0x4080});
  ASSERT_NE(loose, 0u);
  const Entity before = w.entity(loose);
  const auto block = block_of(w.dispatch(loose));
  ASSERT_TRUE(block);
  EXPECT_EQ(block->reason, Block::Class0Alternate);
  EXPECT_EQ(block->value, 1u);
  EXPECT_EQ(w.entity(loose).state_flags, before.state_flags);
  EXPECT_EQ(w.owners_of(loose), 0u);
  // A geyser needs the level's sea: without the level it keeps its owner.
  const std::uint32_t geyser = w.add_owned(118);
  ASSERT_NE(geyser, 0u);
  w.dispatch.cache = nullptr;
  const auto sealess = block_of(w.dispatch(geyser));
  ASSERT_TRUE(sealess);
  EXPECT_EQ(sealess->value, 3u);
  EXPECT_FALSE(w.dying(geyser));
  EXPECT_EQ(w.owners_of(geyser), 1u);
}

TEST(MainBaseAbortClass0Deaths, TheAutobotFallsUnderTheOwnerItKeeps) {
  Class0AbortWorld w;
  const std::uint32_t id = w.add_owned(64);
  ASSERT_NE(id, 0u);
  const MainBaseAbortDispatch d = w.dispatch(id);
  EXPECT_EQ(ok(d).action_code, 37);
  EXPECT_TRUE(w.dying(id));
  EXPECT_EQ(w.entity(id).actor_task_state(actor_task_owner::ActorTaskSlot::Primary)->family(),
            actor_task_dispatcher::ActorTaskRuntimeFamily::TumbleOutOfSky);
  EXPECT_EQ(w.owners_of(id), 1u);
  EXPECT_EQ(w.sounds(62), 1u);
}

TEST(MainBaseAbortClass0Deaths, AMegablastHostDiesQuietlyAndLeavesAtTheFramesEnd) {
  for (const std::uint32_t type : {63u, 65u}) {
    SCOPED_TRACE(type);
    Class0AbortWorld w;
    const std::uint32_t id = w.add_owned(type);
    ASSERT_NE(id, 0u);
    const MainBaseAbortDispatch d = w.dispatch(id);
    EXPECT_EQ(ok(d).action_code, 4);
    EXPECT_TRUE(w.dying(id));
    EXPECT_EQ(w.store().actor_terminal_queue, std::vector<std::uint32_t>{id});
    // Its death begun, it finishes at once; queued once only.
    EXPECT_EQ(ok(w.dispatch(id)).action_code, 4);
    EXPECT_EQ(w.store().actor_terminal_queue.size(), 1u);
  }
  // The quiet death's flag checks come first, each with its code.
  struct Case {
    const char* what;
    std::uint32_t value;
    std::uint32_t mask;
    std::uint64_t code;
  };
  for (const Case c : {Case{"bit 31 unmarked", 0x1, 0x7FFFFFFF, 13}, Case{"bit 14 unmarked", 0x1, 0xFFFFBFFF, 14},
                       Case{"bit 20 unmarked", 0x1, 0xFFEFFFFF, 15}, Case{"bit 20 set", 0x100001, 0xFFFFFFFF, 16}}) {
    SCOPED_TRACE(c.what);
    Class0AbortWorld w;
    const std::uint32_t id = w.add_owned(63);
    ASSERT_NE(id, 0u);
    w.entity(id).state_flags = {c.value, c.mask};
    const auto block = block_of(w.dispatch(id));
    ASSERT_TRUE(block);
    EXPECT_EQ(block->reason, Block::QuietDeath);
    EXPECT_EQ(block->value, c.code);
    EXPECT_FALSE(w.dying(id));
    EXPECT_TRUE(w.store().actor_terminal_queue.empty());
  }
}

// The power-up's death request: the model word its task record asks for, the
// partner it acts for, and each refusal.
TEST(MainBaseAbortType61Request, TheTaskRecordAndThePartnerDecideTheRequest) {
  constexpr std::uint32_t SNAPSHOT = 0x12345678;  // bits 8 to 23: 0x3456
  const auto power_up = [](std::optional<std::uint64_t> record) {
    Entity e = actor(7, 61);
    if (record) {
      e.creation_kind = 1;
      e.authored_spawn_index = *record;
    }
    return e;
  };
  const auto granted = [](std::uint32_t id, std::uint32_t type, std::uint16_t word) {
    return Type61Request{.sea_level = 0x3456, .entity_id = id, .entity_type = type, .request_word = word};
  };
  // Each authored power-up's request asks for the model word of its own
  // origin, which its death then checks: 128, 75 and 128.
  for (const auto& [record, word] : {std::pair{32, 0x0080}, std::pair{33, 0x004B}, std::pair{34, 0x0080}}) {
    EntityManager store;
    store.append_live_entity(power_up(record));
    EXPECT_EQ(type61_request(store, 7, SNAPSHOT), granted(7, 61, static_cast<std::uint16_t>(word))) << record;
    const auto origin = type61_abort_live::main_base_type61_construction_origin(*store.find_entity(7));
    ASSERT_TRUE(origin) << record;
    EXPECT_EQ(origin->model_word, word) << record;
  }
  {
    EntityManager store;
    EXPECT_EQ(type61_request(store, 7, SNAPSHOT), std::unexpected(Type61RequestRefusal{.code = 2}));
    // Another record, outside a callback, is unusable.
    store.append_live_entity(power_up(40));
    EXPECT_EQ(type61_request(store, 7, SNAPSHOT),
              std::unexpected(Type61RequestRefusal{.code = 3, .marker = true, .value = 40}));
    // Its death begun, it is granted at once with a zero word.
    store.find_entity(7)->state_flags = {REMOTE, LIVE_PAIR | REMOTE};
    EXPECT_EQ(type61_request(store, 7, SNAPSHOT), granted(7, 61, 0));
  }
  {
    // Without a record outside a callback: unusable; inside its task's visit: 0x0080.
    EntityManager store;
    Entity e = power_up(std::nullopt);
    const auto task = e.actor_tasks.replace_prepared_with_retirement(
        actor_task_owner::ActorTaskSlot::Primary,
        actor_task_dispatcher::ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::WorkingFactory>(
            WorkingFactoryTaskState{}));
    store.append_live_entity(std::move(e));
    EXPECT_EQ(type61_request(store, 7, SNAPSHOT), std::unexpected(Type61RequestRefusal{.code = 3}));
    std::optional<std::expected<Type61Request, Type61RequestRefusal>> inside;
    store.find_entity(7)->actor_tasks.visit_exact_in_place_with(actor_task_owner::ActorTaskSlot::Primary, task,
                                                                [&](auto&) { inside = type61_request(store, 7, SNAPSHOT); });
    EXPECT_EQ(inside, granted(7, 61, 0x0080));
  }
  {
    // The owner record: absent refuses; a partner that stands once is acted
    // for; one whose id stands twice refuses; one that is gone is ignored.
    EntityManager store;
    Entity e = power_up(32);
    e.logical_owner.reset();
    store.append_live_entity(std::move(e));
    EXPECT_EQ(type61_request(store, 7, SNAPSHOT), std::unexpected(Type61RequestRefusal{.code = 4}));
    store.find_entity(7)->logical_owner = class49_death::LogicalOwnerRelation{9};
    EXPECT_EQ(type61_request(store, 7, SNAPSHOT), granted(7, 61, 0x0080));
    store.append_live_entity(actor(9, 66));
    EXPECT_EQ(type61_request(store, 7, SNAPSHOT), granted(9, 66, 0x0080));
    store.append_live_entity(actor(9, 82));
    EXPECT_EQ(type61_request(store, 7, SNAPSHOT), std::unexpected(Type61RequestRefusal{.code = 5, .value = 9}));
  }
}

TEST(MainBaseAbortType61Request, TheArmRefusesAnUnusableRequestBeforeTheDeath) {
  EntityManager store;
  Entity e = actor(7, 61);
  e.logical_owner.reset();
  e.creation_kind = 1;
  e.authored_spawn_index = 32;
  store.append_live_entity(std::move(e));
  Dispatch dispatch(store);
  const auto block = block_of(dispatch(7));
  ASSERT_TRUE(block);
  EXPECT_EQ(block->reason, Block::Type61Request);
  EXPECT_EQ(block->value, 4u);
}

TEST(MainBaseAbortDispatch, TheTerminalOriginIsConsumedOnce) {
  EntityManager store;
  store.fresh_level_one_construction = true;
  Entity base = actor(3, 6);
  base.creation_kind = 1;
  base.authored_spawn_index = 6;
  base.state_flags = {STANDARD_DEATH_BIT, LIVE_PAIR | REMOTE | STANDARD_DEATH_BIT};
  store.append_live_entity(base);
  store.append_live_entity(actor(8, 80));
  const MainBaseAbortActorLease lease{store.actor_lease(3), 3};

  // Its standard death not under way: refused, and the slot filled again.
  store.find_entity(3)->state_flags.value = 0;
  Dispatch early(store);
  early.origin = lease;
  EXPECT_EQ(block_of(early(3)), Block::of(Block::TerminalSelf, 9));
  EXPECT_EQ(early.origin, lease);

  struct Case {
    const char* name;
    std::function<void(Entity&)> change;
    std::uint64_t code;
  };
  const Case refusals[] = {
      {"a bit of the live pair set", [](Entity& e) { e.state_flags.value |= 0x1000; }, 3},
      {"not the first world's base", [](Entity& e) { e.authored_spawn_index = 7; }, 6},
      {"bit 31 unmarked", [](Entity& e) { e.state_flags.known_mask &= ~REMOTE; }, 7},
      {"bit 14 unmarked", [](Entity& e) { e.state_flags = {0, LIVE_PAIR | REMOTE}; }, 8},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    EntityManager changed = store;
    c.change(*changed.find_entity(3));
    Dispatch refused(changed);
    refused.origin = lease;
    EXPECT_EQ(block_of(refused(3)), Block::of(Block::TerminalSelf, c.code));
    EXPECT_EQ(refused.origin, lease);
  }

  store.find_entity(3)->state_flags.value = STANDARD_DEATH_BIT;
  Dispatch dispatch(store);
  dispatch.origin = lease;
  const MainBaseAbortDispatch first = dispatch(3);
  EXPECT_EQ(ok(first).action_code, 2);
  EXPECT_EQ(ok(first).successor.entity_id, 8u);
  EXPECT_FALSE(dispatch.origin);
  // Again, the slot empty: without a Main Base runtime it has no arm.
  EXPECT_EQ(block_of(dispatch(3)), Block::of(Block::UnsupportedOrdinaryType, 6));
}

TEST(MainBaseAbortDeaths, AMaterialiserWhoseDeathBegunFinishesQuietly) {
  EntityManager store;
  Entity materialiser = actor(5, 93);
  materialiser.state_flags = {REMOTE, LIVE_PAIR | REMOTE | STANDARD_DEATH_BIT};
  store.append_live_entity(materialiser);
  const auto died = apply_main_base_abort_type93_death(store, store.actor_lease(5), 5);
  ASSERT_TRUE(died.has_value()) << died.error().detail;
  EXPECT_EQ(died->record, (QuietDeathRecord{0, 5, 0}));
  EXPECT_EQ(died->successor.kind, AbortSuccessorKind::NoSuccessor);

  Dispatch dispatch(store);
  EXPECT_EQ(ok(dispatch(5)).action_code, 5);

  // Dying (bit 14) rather than dead: kind 1.
  store.find_entity(5)->state_flags.value = STANDARD_DEATH_BIT;
  EXPECT_EQ(apply_main_base_abort_type93_death(store, store.actor_lease(5), 5)->record, (QuietDeathRecord{1, 5, 0}));
}

TEST(MainBaseAbortDeaths, TheCommonChecksRefuseBeforeAnyChange) {
  struct Case {
    const char* name;
    std::function<void(Entity&)> change;
    std::uint64_t lease_xor;
    std::array<std::uint32_t, 3> codes;  // types 93, 17, 66
  };
  const Case cases[] = {
      {"a lease of another store generation", [](Entity&) {}, 1ull << 32, {1, 54, 1}},
      {"leaving the world", [](Entity& e) { e.capability_flags = 0x10; }, 0, {2, 55, 2}},
      {"the live pair unmarked", [](Entity& e) { e.state_flags.known_mask = 0; }, 0, {2, 55, 2}},
      {"a bit of the live pair set", [](Entity& e) { e.state_flags.value = 0x10000000; }, 0, {2, 55, 2}},
  };
  const std::uint32_t types[] = {93, 17, 66};
  for (const Case& c : cases) {
    for (std::size_t t = 0; t < 3; ++t) {
      SCOPED_TRACE(std::string(c.name) + " of type " + std::to_string(types[t]));
      EntityManager store;
      store.fresh_level_one_construction = true;
      Entity e = actor(6, types[t]);
      c.change(e);
      store.append_live_entity(e);
      const EntityManager before = store;
      world_fx::WorldFx fx;
      const std::uint64_t lease = store.actor_lease(6) ^ c.lease_xor;
      std::uint32_t code = 0;
      if (types[t] == 93) code = apply_main_base_abort_type93_death(store, lease, 6).error().code;
      if (types[t] == 17) code = apply_main_base_abort_type17_death(store, lease, 6, fx).error().code;
      if (types[t] == 66) code = apply_main_base_abort_type66_death(store, lease, 6, fx).error().code;
      EXPECT_EQ(code, c.codes[t]);
      EXPECT_EQ(store.entities().size(), before.entities().size());
      EXPECT_EQ(store.entities()[0], before.entities()[0]);
    }
  }
  // A missing actor, for each.
  EntityManager empty;
  world_fx::WorldFx fx;
  EXPECT_EQ(apply_main_base_abort_type93_death(empty, 0, 6).error().code, 0u);
  EXPECT_EQ(apply_main_base_abort_type17_death(empty, 0, 6, fx).error().code, 53u);
  EXPECT_EQ(apply_main_base_abort_type47_death(empty, 0, 6, fx).error().code, 63u);
  EXPECT_EQ(apply_main_base_abort_type66_death(empty, 0, 6, fx).error().code, 0u);
}

// A dying owner the scheduler refuses, for another owner standing for the
// actor, comes back to the caller with its conflict; the standing owner is
// kept and nothing is counted.
void expect_dying_owner_handed_back(EntityManager& store, std::uint32_t id, Family dying) {
  Dispatch dispatch(store);
  const sched::SpecializedActorTaskOwner other = testkit::stub_owner(Family::Intro2Type26, id);
  dispatch.scheduler.owners.push_back(other);
  const MainBaseAbortDispatch d = dispatch(id);
  const auto* failure = std::get_if<DispatchFailure>(&d);
  ASSERT_NE(failure, nullptr);
  ASSERT_TRUE(failure->diagnostic);
  EXPECT_EQ(failure->diagnostic->kind, MainBaseAbortProductionDiagnostic::Kind::SpecializedOwnerConflict);
  EXPECT_EQ(failure->diagnostic->entity_id, id);
  ASSERT_TRUE(failure->unscheduled);
  EXPECT_EQ(failure->unscheduled->owner.family(), dying);
  EXPECT_EQ(failure->unscheduled->owner.entity_id(), id);
  ASSERT_EQ(dispatch.scheduler.owners.size(), 1u);
  EXPECT_EQ(dispatch.scheduler.owners.front(), other) << "the standing owner is kept";
  EXPECT_EQ(dispatch.counters, MainBaseAbortCounters{});
}

// A first-world beacon follower dies its own fresh standard death in the
// abort: its Follow Beacons owner ends and its common-dying owner takes over;
// asked again while it dies, nothing more happens. A follower of a later
// world is refused by its death and left as it was, its owner with it.
TEST(MainBaseAbortDeaths, AFirstWorldFollowerDiesItsStandardDeathUnderItsDyingOwner) {
  constexpr std::uint32_t FOLLOWER = testkit::FollowerWorld::FOLLOWER;
  {
    testkit::FollowerWorld w;
    Dispatch dispatch(w.store);
    dispatch.scheduler.owners.push_back(testkit::stub_owner(Family::Type17FollowBeacons, FOLLOWER));
    EXPECT_EQ(ok(dispatch(FOLLOWER)).action_code, 10);
    EXPECT_EQ(w.follower().health_state, entity::RetailRuntimeValue<std::uint32_t>::known(0));
    ASSERT_EQ(dispatch.scheduler.owners.size(), 1u);
    EXPECT_EQ(dispatch.scheduler.owners.front().family(), Family::Type17CommonDying);
    EXPECT_EQ(dispatch.scheduler.owners.front().entity_id(), FOLLOWER);
    const MainBaseAbortCounters expected{.type17_dying = 1};
    EXPECT_EQ(dispatch.counters, expected);

    const Entity before = w.follower();
    EXPECT_EQ(ok(dispatch(FOLLOWER)).action_code, 10);
    EXPECT_EQ(w.follower(), before);
    EXPECT_EQ(dispatch.scheduler.owners.size(), 1u);
    EXPECT_EQ(dispatch.counters, expected);
  }
  {
    testkit::FollowerWorld w;
    expect_dying_owner_handed_back(w.store, FOLLOWER, Family::Type17CommonDying);
  }
  testkit::FollowerWorld w(17, false);
  Dispatch dispatch(w.store);
  dispatch.scheduler.owners.push_back(testkit::stub_owner(Family::Type17FollowBeacons, FOLLOWER));
  const Entity before = w.follower();
  const auto owners = dispatch.scheduler.owners;
  EXPECT_EQ(block_of(dispatch(FOLLOWER))->debug(), "Type17(2): NotRetailFirstWorld");
  EXPECT_EQ(w.follower(), before);
  EXPECT_EQ(dispatch.scheduler.owners, owners);
}

TEST(MainBaseAbortDeaths, AType17WithoutItsMetadataEntryIsRefused) {
  constexpr std::uint32_t FOLLOWER = testkit::FollowerWorld::FOLLOWER;
  testkit::FollowerWorld w(18);
  w.store.type_metadata.resize(17);  // entries up to type 16
  EXPECT_EQ(apply_main_base_abort_type17_death(w.store, w.store.actor_lease(FOLLOWER), FOLLOWER, w.fx).error().code,
            58u);
  // Its current task record must name one of the four first-release tasks first.
  w.follower().authored_spawn_index = 21;
  EXPECT_EQ(apply_main_base_abort_type17_death(w.store, w.store.actor_lease(FOLLOWER), FOLLOWER, w.fx).error().code,
            57u);
}

// A first-world follower at rest under its Follow Beacons owner is taken into
// the abort's custody and dies; one whose task record, behaviour context,
// program or callback is not as its level left it is refused with 57 and
// left exactly as it was.
TEST(MainBaseAbortDeaths, AFollowerOutOfItsLevelsBehaviourIsRefusedAsItWas) {
  using entity_behavior::BehaviorContextRuntime;
  using entity_behavior::BehaviorSelection;
  constexpr std::uint32_t FOLLOWER = testkit::FollowerWorld::FOLLOWER;
  for (const std::uint64_t spawn : {17u, 19u}) {
    testkit::FollowerWorld w(spawn);
    Dispatch dispatch(w.store);
    dispatch.scheduler.owners.push_back(testkit::stub_owner(Family::Type17FollowBeacons, FOLLOWER));
    EXPECT_EQ(ok(dispatch(FOLLOWER)).action_code, 10) << spawn;
    EXPECT_EQ(w.follower().health_state, entity::RetailRuntimeValue<std::uint32_t>::known(0)) << spawn;
  }
  struct Case {
    const char* name;
    void (*spoil)(Entity&);
    std::string_view detail;
    std::uint64_t value;
    FollowerStateReport report;
  };
  // The follower at rest runs its acquiring Follow Beacons style.
  constexpr std::uint32_t AT_REST = 0x4C7B28;
  constexpr std::uint32_t NO_STYLE = class49_death::NO_ACTIVE_STYLE_FRAME;
  static constexpr auto capture = +[](Entity& e) {
    e.initial_behavior = entity_collision_state::RetailOptional<BehaviorSelection>::known(
        BehaviorSelection{0, entity_behavior::behavior_program(entity_behavior::behavior_class::CAPTURE_PEOPLE)});
  };
  const Case cases[] = {
      {"a task record past the four", [](Entity& e) { e.authored_spawn_index = 21; }, "current task record", 21, {true, 21, true, AT_REST}},
      {"a follower born in play", [](Entity& e) { e.creation_kind = 0; }, "current task record", 0, {false, 0, true, AT_REST}},
      {"its context unresolved",
       [](Entity& e) { e.behavior_context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::unresolved(); },
       "behaviour context", 17, {true, 17, false, NO_STYLE}},
      {"no context",
       [](Entity& e) { e.behavior_context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(std::nullopt); },
       "behaviour context", 17, {true, 17, false, NO_STYLE}},
      {"a selection pending", [](Entity& e) { e.behavior_program_flag = 1; }, "behaviour context", 17, {true, 17, true, AT_REST}},
      {"no program",
       [](Entity& e) { e.initial_behavior = entity_collision_state::RetailOptional<BehaviorSelection>::known(std::nullopt); },
       "behaviour program", 17, {true, 17, true, AT_REST}},
      {"a Run Away program",
       [](Entity& e) {
         e.initial_behavior = entity_collision_state::RetailOptional<BehaviorSelection>::known(
             BehaviorSelection{0, entity_behavior::behavior_program(entity_behavior::behavior_class::RUN_AWAY)});
       },
       "behaviour program", 17, {true, 17, true, AT_REST}},
      {"a program its context does not run", capture, "behaviour context class", 17, {true, 17, true, AT_REST}},
      {"no active style",
       [](Entity& e) {
         auto context = **e.behavior_context.known_value();
         context.active_style.style = entity_behavior::InitializerFailureFallback{};
         e.behavior_context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(context);
       },
       "death callback", NO_STYLE, {true, 17, true, NO_STYLE}},
      {"another class's style",
       [](Entity& e) {
         auto context = **e.behavior_context.known_value();
         context.active_style.style = *entity_behavior::audited_behavior_style(entity_behavior::behavior_class::CAPTURE_PEOPLE, 1);
         e.behavior_context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(context);
       },
       "death callback", 0x4C8038, {true, 17, true, 0x4C8038}},
  };
  for (const Case& c : cases) {
    testkit::FollowerWorld w;
    c.spoil(w.follower());
    const Entity before = w.follower();
    const auto refused = apply_main_base_abort_type17_death(w.store, w.store.actor_lease(FOLLOWER), FOLLOWER, w.fx);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().code, 57u) << c.name;
    EXPECT_EQ(refused.error().detail, c.detail) << c.name;
    EXPECT_EQ(refused.error().value, c.value) << c.name;
    EXPECT_EQ(refused.error().follower, c.report) << c.name;
    EXPECT_EQ(w.follower(), before) << c.name;
  }
  // The abort's block names the refusal with the follower's report.
  testkit::FollowerWorld w;
  w.follower().behavior_context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(std::nullopt);
  Dispatch dispatch(w.store);
  EXPECT_EQ(block_of(dispatch(FOLLOWER))->debug(),
            "Type17(57): behaviour context { record: Some(17), settled: false, callback: 0x4c74f8 }");
}

using testkit::LevelOneFactory;

// The first world's gunner dies its fresh standard death in the abort: it
// falls dying under a common-dying owner of its type and only the type's
// dying counter rises; swept again, dying already, nothing more happens,
// whether or not its live pair was known before. A gunner whose death
// refuses (no fresh first world, its removal queued already) is left as it
// was with the death's own number; a dying owner the scheduler refuses comes
// back to the caller with its conflict and nothing is counted.
TEST(MainBaseAbortDeaths, TheFirstWorldsGunnerDiesItsStandardDeathUnderItsDyingOwner) {
  constexpr std::uint32_t ID = 7;
  for (const bool live_pair_known : {false, true}) {
    SCOPED_TRACE(live_pair_known ? "live pair known clear" : "live pair unknown");
    ordinary_type47::test_gunner::LevelOneGunnerWorld w(ID);
    if (live_pair_known) {
      w.store.find_entity(ID)->state_flags.known_mask |= LIVE_PAIR;
      w.store.find_entity(ID)->state_flags.value &= ~LIVE_PAIR;
    }
    Dispatch dispatch(w.store);
    const Ok done = ok(dispatch(ID));
    EXPECT_EQ(done.action_code, 12);
    EXPECT_TRUE(done.still_present);
    const Entity& dying = *w.store.find_entity(ID);
    EXPECT_EQ(dying.health_state, entity::RetailRuntimeValue<std::uint32_t>::known(0));
    EXPECT_NE(dying.state_flags.value & STANDARD_DEATH_BIT, 0u) << "dying";
    ASSERT_EQ(dispatch.scheduler.owners.size(), 1u);
    const sched::SpecializedActorTaskOwner* owner = dispatch.scheduler.find_owner(ID);
    ASSERT_TRUE(owner != nullptr && owner->family() == Family::Type47CommonDying);
    EXPECT_EQ(owner->get_if<Family::Type47CommonDying>()->visit_task,
              dying.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary));
    const MainBaseAbortCounters expected{.type47_dying = 1};
    EXPECT_EQ(dispatch.counters, expected);

    const Entity before = dying;
    const auto owners = dispatch.scheduler.owners;
    EXPECT_EQ(ok(dispatch(ID)).action_code, 12);
    EXPECT_EQ(*w.store.find_entity(ID), before);
    EXPECT_EQ(dispatch.scheduler.owners, owners);
    EXPECT_EQ(dispatch.counters, expected);
  }

  struct Refusal {
    const char* what;
    std::function<void(EntityManager&)> arrange;
    const char* block;
  };
  for (const Refusal& c : std::initializer_list<Refusal>{
           {"not a fresh new game's first world", [](EntityManager& s) { s.fresh_level_one_construction = false; },
            "Type47(0): NotFreshNewGameFirstWorld"},
           {"removal queued already", [](EntityManager& s) { s.queue_actor_deferred_destroy(ID); },
            "Type47(19): DeferredDestroyAlreadyQueued"},
       }) {
    ordinary_type47::test_gunner::LevelOneGunnerWorld w(ID);
    c.arrange(w.store);
    const Entity before = *w.store.find_entity(ID);
    Dispatch dispatch(w.store);
    const std::optional<Block> refused = block_of(dispatch(ID));
    ASSERT_TRUE(refused) << c.what;
    EXPECT_EQ(refused->debug(), c.block) << c.what;
    EXPECT_EQ(*w.store.find_entity(ID), before) << c.what;
    EXPECT_TRUE(dispatch.scheduler.owners.empty()) << c.what;
    EXPECT_EQ(dispatch.counters, MainBaseAbortCounters{}) << c.what;
  }

  ordinary_type47::test_gunner::LevelOneGunnerWorld w(ID);
  expect_dying_owner_handed_back(w.store, ID, Family::Type47CommonDying);
}

TEST(MainBaseAbortDeaths, AWorkingFactoryOutOfItsFreshStateIsRefused) {
  LevelOneFactory fresh;
  world_fx::WorldFx fx;
  const auto code = [&](EntityManager& s) {
    const auto died = apply_main_base_abort_type66_death(s, s.actor_lease(fresh.id), fresh.id, fx);
    return died ? 0u : died.error().code;
  };
  struct Case {
    const char* name;
    std::function<void(EntityManager&, Entity&)> change;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"not the first world", [](EntityManager& s, Entity&) { s.fresh_level_one_construction = false; }, 3},
      {"another task record", [](EntityManager&, Entity& e) { e.authored_spawn_index = 22; }, 5},
      {"no type-66 entry", [](EntityManager& s, Entity&) { s.type_metadata.resize(60); }, 8},
      {"another mass", [](EntityManager&, Entity& e) { e.mass = 999; }, 9},
      {"its wreck showing", [](EntityManager&, Entity& e) { e.active_model = 225; }, 10},
      {"one status bit unmarked", [](EntityManager&, Entity& e) { e.state_flags.known_mask &= ~0x100u; }, 11},
      {"other status values", [](EntityManager&, Entity& e) { e.state_flags.value ^= 0x1; }, 11},
      {"hurt", [](EntityManager&, Entity& e) { e.health_state = decltype(e.health_state)::known(99'998); }, 12},
      {"another death sound",
       [](EntityManager&, Entity& e) { e.checked_hit.death_sound = decltype(e.checked_hit.death_sound)::known(std::uint16_t{7}); },
       12},
      {"no behaviour program", [](EntityManager&, Entity& e) { e.initial_behavior = decltype(e.initial_behavior)::known(std::nullopt); }, 13},
      {"its program moved on", [](EntityManager&, Entity& e) { e.behavior_program_flag = 1; }, 13},
      {"no behaviour context", [](EntityManager&, Entity& e) { e.behavior_context = decltype(e.behavior_context)::known(std::nullopt); }, 14},
      {"no production record", [](EntityManager&, Entity& e) { e.factory_block.reset(); }, 16},
      {"another Sub-M kind", [](EntityManager&, Entity& e) { e.factory_block->sub_m_kind = 7; }, 17},
      {"no second production word", [](EntityManager&, Entity& e) { e.factory_block->runtime.secondary_voice.reset(); }, 18},
      {"no live controller", [](EntityManager&, Entity& e) { e.factory_block->block_tag = 0; }, 19},
      {"another controller health", [](EntityManager&, Entity& e) { e.factory_block->maximum_health_raw = 99'998; }, 20},
      {"already burning", [](EntityManager&, Entity& e) { e.factory_block->progressive_death_clock = 5; }, 21},
      {"another controller's task",
       [](EntityManager&, Entity& e) { e.factory_block->live_owner_allocation_identity = 0x78; }, 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelOneFactory changed;
    c.change(changed.w.manager, changed.factory());
    const Entity before = changed.factory();
    EXPECT_EQ(code(changed.w.manager), c.code);
    EXPECT_EQ(changed.factory(), before);
  }
  // Already dead or dying: finished at once with the death's kind.
  LevelOneFactory dead;
  dead.factory().state_flags.value |= REMOTE;
  const auto finished = apply_main_base_abort_type66_death(dead.w.manager, dead.w.manager.actor_lease(dead.id), dead.id, fx);
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->record.kind, 0);
}

TEST(MainBaseAbortDeaths, TheFreshFactoryBurnsOnUnderTheMainBasesProductionOwner) {
  LevelOneFactory f;
  const std::uint32_t seed = f.w.effects.random.state;
  Dispatch dispatch(f.w.manager);
  dispatch.fx.random = f.w.effects.random;
  const MainBaseAbortDispatch d = dispatch(f.id);
  EXPECT_EQ(ok(d).action_code, 35);
  EXPECT_TRUE(ok(d).still_present);
  const Entity& e = f.factory();
  EXPECT_EQ(*e.health_state.known_value(), 10'000'000u);
  EXPECT_EQ(e.state_flags.value & DEAD, 0u) << "burning, not yet its wreck";
  EXPECT_EQ(e.factory_block->progressive_death_clock, 1);
  qel_formats::world_random::WorldRandom once{seed};
  (void)once.next();
  EXPECT_EQ(dispatch.fx.random.state, once.state) << "exactly one draw, the behaviour's";
  ASSERT_EQ(dispatch.fx.events.size(), 1u);
  const auto* sound = std::get_if<world_fx::PositionalSoundEvent>(&dispatch.fx.events[0]);
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(sound->sound_id, 62);
  // A fresh Working Factory task for the same controller, under the Main Base's owner.
  const auto primary = e.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary);
  ASSERT_TRUE(primary);
  const auto* task = e.actor_tasks.wrappers().find(*primary)->state->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::WorkingFactory>();
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->owner_allocation_identity, 0x77u);
  ASSERT_NE(dispatch.scheduler.find_owner(f.id), nullptr);
  EXPECT_EQ(dispatch.scheduler.find_owner(f.id)->family(), Family::MainBaseType66Production);
  EXPECT_EQ(dispatch.counters, (MainBaseAbortCounters{.type66_owners = 1}));

  // Dispatched again it is no longer the fresh factory: refused, untouched.
  const Entity burning = f.factory();
  Dispatch again(f.w.manager);
  EXPECT_EQ(block_of(again(f.id)), Block::of(Block::Type66, 12, "health and death sound"));
  EXPECT_EQ(f.factory(), burning);
  EXPECT_EQ(again.counters, MainBaseAbortCounters{});
}

TEST(MainBaseAbortFlags, ADeathHasBegunOnlyWithBit31Marked) {
  const auto begun = [](std::uint32_t value, std::uint32_t known) {
    Entity e = actor(1, 80);
    e.state_flags = {value, known};
    return death_begun(e);
  };
  EXPECT_TRUE(begun(REMOTE, REMOTE));
  EXPECT_TRUE(begun(STANDARD_DEATH_BIT, REMOTE | STANDARD_DEATH_BIT));
  EXPECT_FALSE(begun(0, REMOTE | STANDARD_DEATH_BIT));
  EXPECT_FALSE(begun(STANDARD_DEATH_BIT, STANDARD_DEATH_BIT));
}

}  // namespace
}  // namespace qel_game::main_base_abort_production

// --- the transaction ----------------------------------------------------------

namespace qel_game::main_base_abort_production {
namespace {

using DiagKind = MainBaseAbortProductionDiagnostic::Kind;
using resource_cache::NetworkCellChange;

constexpr std::size_t KIND8_OBJECT = 1;
constexpr std::size_t KIND10_OBJECT = 2;
constexpr std::size_t KIND3_OBJECT = 3;

std::size_t cell(std::size_t x, std::size_t z) { return x * 256 + z; }

// A lit level whose objects 1, 2 and 3 are of kinds 8, 10 and 3.
resource_cache::ResourceCache level_cache(const std::vector<std::pair<std::size_t, std::uint8_t>>& objects) {
  return testkit::lit_level_cache({8, 10, 3}, objects);
}

std::uint8_t flags_at(const resource_cache::ResourceCache& cache, std::size_t at) {
  return cache.level_layer()->level.terrain->cells[at][2];
}

Entity actor_in_state(std::uint32_t id, std::uint32_t type, std::uint32_t state) {
  Entity e = actor(id, type);
  e.state_flags.value = state;
  return e;
}

TEST(MainBaseAbortTerrain, DarkensEveryCellAndMarksTheObjectsButKind8) {
  resource_cache::ResourceCache cache =
      level_cache({{cell(1, 1), KIND8_OBJECT}, {cell(1, 2), KIND10_OBJECT}, {cell(1, 3), KIND3_OBJECT}, {cell(1, 4), 9}});
  cache.level_terrain()->cells[cell(2, 0)][2] = 0xE8;  // an object already marked: light 7, bit 3
  cache.level_terrain()->cells[cell(2, 1)][2] = 0x9F;  // light 4 and every low bit
  cache.network_cell_journal.emplace();
  qel_formats::world_random::WorldRandom random{12345};
  qel_formats::world_random::WorldRandom expected = random;
  const std::uint32_t draw = expected.next();

  const auto report = darken_main_base_abort_terrain(cache, random, false);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->darkened_light_cells, qel_formats::terrain::CELL_COUNT) << "every cell had light to lose";
  EXPECT_EQ(report->activated_object_cells, 2u) << "kinds 10 and 3; kind 8 and an object beyond the table are not";
  EXPECT_EQ(report->calls, 2u + (draw >> 16) % 6);
  EXPECT_EQ(report->kind10_draws, 1u);
  EXPECT_EQ(random.state, expected.state) << "one draw for the one kind-10 object";
  EXPECT_EQ(flags_at(cache, cell(0, 0)), 0x40) << "light 7 ends at 2";
  EXPECT_EQ(flags_at(cache, cell(1, 1)), 0x40) << "kind 8 is darkened, not marked";
  EXPECT_EQ(flags_at(cache, cell(1, 2)), 0x48);
  EXPECT_EQ(flags_at(cache, cell(2, 1)), 0x1F) << "light 4 ends at 0, the low bits kept";
  // Each mark is journalled with the flags it left, before the darkening.
  const std::vector<NetworkCellChange> journal{{1, {1, 2}, 1, 0xE8, KIND10_OBJECT}, {1, {1, 3}, 1, 0xE8, KIND3_OBJECT}};
  EXPECT_EQ(*cache.network_cell_journal, journal) << "in cell order, the already marked object not again";
  EXPECT_TRUE(cache.terrain_darkness_applied);

  // Once a level: the second asks for nothing and changes nothing.
  const auto before = cache.level_layer()->level.terrain->cells;
  EXPECT_EQ(darken_main_base_abort_terrain(cache, random, false), std::nullopt);
  EXPECT_EQ(cache.level_layer()->level.terrain->cells, before);
  EXPECT_EQ(random.state, expected.state);
}

TEST(MainBaseAbortTerrain, TheCleanupAtTheEdgeWrapsAndPublishesTheOldAttributes) {
  // x cell 0, z cell 5: x 255, 0, 1 outer, z 4, 5, 6 inner.
  const auto keys = main_base_abort_cleanup_cells(std::uint64_t{0x0580} << 32 | 0x0040, 0, 0);
  const std::array<std::uint16_t, 9> expected{0x04FF, 0x05FF, 0x06FF, 0x0400, 0x0500, 0x0600, 0x0401, 0x0501, 0x0601};
  EXPECT_EQ(keys, expected);

  resource_cache::ResourceCache cache = level_cache({{cell(0, 5), KIND3_OBJECT}});
  cache.network_cell_journal.emplace();
  MainBaseAbortWorldEffects effects(cache);
  effects.clear_and_publish_old_terrain_attribute(0x0400);  // an empty cell
  EXPECT_FALSE(effects.terrain_changed()) << "an empty cell changes nothing";
  effects.clear_and_publish_old_terrain_attribute(0x0500);
  EXPECT_TRUE(effects.terrain_changed());
  EXPECT_EQ(cache.level_layer()->level.terrain->cells[cell(0, 5)][1], 0);
  const std::vector<MainBaseAbortClearedCell> cleared{{0x0400, 0}, {0x0500, KIND3_OBJECT}};
  EXPECT_EQ(effects.cleared(), cleared);
  const std::vector<NetworkCellChange> journal{{2, {0, 4}, 0, 0xE0, 0}, {2, {0, 5}, KIND3_OBJECT, 0xE0, 0}};
  EXPECT_EQ(*cache.network_cell_journal, journal);
}

// The Sub-N runtime's part of the cleanup: unreadable, or active without
// its offset, changes nothing; inactive winds the clock back and gives no
// cells; active winds it back and gives the nine cells about the attach
// point (x cell 0 + 1, z cell 5 after the offset; dy unused).
TEST(MainBaseAbortTerrain, TheSubNRuntimeGivesTheCleanupItsCells) {
  using Kind = MainBaseAbortCleanupCells::Kind;
  constexpr std::uint64_t AT = std::uint64_t{0x0580} << 32 | 0x0040;
  struct Case {
    const char* name;
    std::uint8_t flag;
    std::optional<SubNAttachOffset> offset;
    Kind kind;
    std::int32_t timer;
  };
  const Case cases[] = {
      {"unreadable", 2, SubNAttachOffset{0, 0, 0}, Kind::Unavailable, 7},
      {"active without an offset", 1, std::nullopt, Kind::Unavailable, 7},
      {"inactive", 0, std::nullopt, Kind::NoCells, -3'000'000},
      {"active", 1, SubNAttachOffset{0x100, 0x7FFF, 0}, Kind::Cells, -3'000'000},
  };
  for (const Case& c : cases) {
    entity::SubNRecord runtime{.selector = 0, .alarm_timer_micros = 7, .flag = c.flag};
    const MainBaseAbortCleanupCells cells = commit_main_base_abort_alternate_cleanup(runtime, AT, c.offset);
    EXPECT_EQ(cells.kind, c.kind) << c.name;
    EXPECT_EQ(runtime.alarm_timer_micros, c.timer) << c.name;
    if (c.kind == Kind::Cells) {
      EXPECT_EQ(cells.keys, main_base_abort_cleanup_cells(AT, 0x100, 0)) << c.name;
    }
  }
}

// A power-up's blast on the static objects about it (radius 1024, inner
// radius 512, 4000 on each of two channels): the full amounts to 512, half
// at 768, nothing from 1024 on; the scan reaches four cells each way and no
// further, and a cell it cannot read refuses the whole plan.
TEST(MainBaseAbortStaticRadial, PlansTheBlastOnNineByNineCellsAndCommitsItInOrder) {
  constexpr std::int16_t GROUND = 320;  // height step 10: four corners x 8
  constexpr std::uint64_t CENTRE = 0x6480 | std::uint64_t{GROUND} << 16 | std::uint64_t{0x6480} << 32;  // cell (100, 100)
  const radial_damage::RadialDamageTemplate request{
      .inner_radius_raw = 512, .outer_radius_raw = 1024, .impulse_raw = 0, .packet = {{1, 3}, {4000, 4000}}};
  constexpr std::uint8_t OBJECT = 5, BROKEN = 9;
  const auto world = [] {
    auto w = std::make_unique<testkit::TerrainEffectsWorld>();
    w->objects()[BROKEN].frames = {2000, 2000, 2000, 2000};  // no such model
    return w;
  };
  {
    auto w = world();
    const std::uint16_t near = w->place(102, 100, OBJECT, 8);  // 512 away
    const std::uint16_t half = w->place(100, 103, OBJECT, 8);  // 768 away
    w->place(104, 100, OBJECT, 8);                              // 1024 away: out of reach
    w->place(105, 100, BROKEN, 8);                              // beyond the scan
    MainBaseAbortWorldEffects effects(w->cache, w->scheduler);
    const auto plan = effects.preflight_static_radial(CENTRE, request);
    ASSERT_TRUE(plan) << static_damage_live::debug_text(*effects.last_block());
    ASSERT_EQ(plan->size(), 2u);
    // In scan order: x offsets outer, z offsets inner.
    EXPECT_EQ((*plan)[0].target.cell, half);
    EXPECT_EQ((*plan)[0].packet.amounts_raw, (std::array<std::int32_t, 2>{2000, 2000}));
    EXPECT_EQ((*plan)[1].target.cell, near);
    EXPECT_EQ((*plan)[1].packet.amounts_raw, (std::array<std::int32_t, 2>{4000, 4000}));
    EXPECT_TRUE(effects.static_outcomes().empty()) << "planning changes nothing";
    EXPECT_FALSE(w->scheduler.holds_program(near));

    effects.commit_static_radial(w->fx, *plan);
    EXPECT_EQ(effects.static_outcomes().size(), 2u);
    EXPECT_TRUE(w->scheduler.holds_program(near));
    EXPECT_TRUE(effects.burn_failures().empty());
  }
  for (const auto [x, z] : {std::array<std::uint8_t, 2>{104, 104}, {96, 96}, {104, 96}}) {
    auto w = world();
    w->place(x, z, BROKEN, 8);  // a corner of the scan
    MainBaseAbortWorldEffects effects(w->cache, w->scheduler);
    EXPECT_FALSE(effects.preflight_static_radial(CENTRE, request)) << int{x} << ", " << int{z};
    EXPECT_TRUE(effects.last_block().has_value());
  }
  auto w = world();
  w->place(101, 100, OBJECT, 8);
  MainBaseAbortWorldEffects effects(w->cache, w->scheduler);
  radial_damage::RadialDamageTemplate none = request;
  none.outer_radius_raw = -1;
  ASSERT_TRUE(effects.preflight_static_radial(CENTRE, none));
  EXPECT_TRUE(effects.preflight_static_radial(CENTRE, none)->empty()) << "a negative radius reaches nothing";
}

TEST(MainBaseAbortTerrain, AnUncommittedTransactionPutsTheCacheBack) {
  resource_cache::ResourceCache cache = level_cache({{cell(1, 2), KIND10_OBJECT}});
  cache.network_cell_journal = std::vector<NetworkCellChange>{{1, {9, 9}, 1, 0, 0}};
  const auto cells = cache.level_layer()->level.terrain->cells;
  {
    MainBaseAbortResourceTransaction undo(cache);
    qel_formats::world_random::WorldRandom random{1};
    ASSERT_TRUE(darken_main_base_abort_terrain(cache, random, false));
    cache.terrain_changed = true;
  }
  EXPECT_EQ(cache.level_layer()->level.terrain->cells, cells);
  EXPECT_EQ(cache.network_cell_journal->size(), 1u);
  EXPECT_FALSE(cache.terrain_darkness_applied);
  EXPECT_FALSE(cache.terrain_changed);
  {
    MainBaseAbortResourceTransaction kept(cache);
    qel_formats::world_random::WorldRandom random{1};
    ASSERT_TRUE(darken_main_base_abort_terrain(cache, random, false));
    kept.commit();
  }
  EXPECT_TRUE(cache.terrain_darkness_applied);
  EXPECT_EQ(flags_at(cache, cell(1, 2)), 0x48);
}

TEST(MainBaseAbortSweep, TheVisitLimitIsTheStoreWithTheAllowances) {
  EntityManager plain;
  for (std::uint32_t id = 1; id <= 4; ++id) plain.append_live_entity(actor(id, 80));
  EXPECT_EQ(main_base_abort_visit_limit(plain), 4u);
  EntityManager meteor_host;
  meteor_host.append_live_entity(actor(1, 85));
  EXPECT_EQ(main_base_abort_visit_limit(meteor_host), 26u);
}

// A type-40 or type-31 actor splits into up to eight pieces, but only while
// its runtime still records the actor it was allocated to.
TEST(MainBaseAbortSweep, ASplittingGroundActorAllowsEightPieces) {
  for (const std::uint32_t type : {40u, 31u}) {
    SCOPED_TRACE(type);
    testkit::GroundTypeLevel level(type, 1);
    EntityManager& store = level.world.manager;
    const auto it = std::ranges::find(store.entities(), type, &Entity::entity_type);
    ASSERT_NE(it, store.entities().end());
    const std::uint32_t id = it->id;
    const std::uint64_t limit = main_base_abort_visit_limit(store);
    EXPECT_GE(limit, store.entities().size() + 8);
    Entity& e = *store.find_entity(id);
    if (type == 40) {
      e.type40_runtime->entity_id = id + 1;
    } else {
      e.type31_runtime->allocation_handle ^= std::uint64_t{1} << 32;
    }
    EXPECT_EQ(main_base_abort_visit_limit(store), limit - 8);
  }
}

// A flagged boulder splits in two when its native record is its own and it
// wears the flagged boulder's model in every slot.
TEST(MainBaseAbortSweep, AFlaggedBoulderAllowsTwoPieces) {
  struct Case {
    const char* name;
    std::function<void(Entity&)> change;
    std::uint64_t limit;
  };
  const Case cases[] = {
      {"its own record", [](Entity&) {}, 3},
      {"an unflagged record", [](Entity& e) { e.rolling_boulder->flagged = 0; }, 1},
      {"another actor's record", [](Entity& e) { e.rolling_boulder->entity_id = 2; }, 1},
      {"another handle", [](Entity& e) { e.rolling_boulder->native_handle = 7; }, 1},
      {"one slot of another model", [](Entity& e) { e.model_slots[3] = 648; }, 1},
      {"no record", [](Entity& e) { e.rolling_boulder.reset(); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntityManager store;
    store.lease_high_word = 3;
    Entity boulder = actor(1, rolling_boulder::FLAGGED_BOULDER_TYPE);
    boulder.live = 1;
    boulder.model_slots.fill(rolling_boulder::FLAGGED_BOULDER_MODEL);
    boulder.rolling_boulder = rolling_boulder::RollingBoulderNative{
        .native_handle = store.actor_lease(1), .entity_id = 1, .flagged = 1};
    c.change(boulder);
    store.append_live_entity(std::move(boulder));
    EXPECT_EQ(main_base_abort_visit_limit(store), c.limit);
  }
}

// A live world the transaction runs on: its store, a lit level, the records.
struct AbortWorld {
  EntityManager store;
  resource_cache::ResourceCache cache = level_cache({{cell(77, 60), KIND10_OBJECT}, {cell(78, 60), KIND8_OBJECT}});
  static_damage::StaticDamageScheduler burns;
  world_fx::WorldFx fx;
  sched::SpecializedActorTaskScheduler scheduler;
  MainBaseAbortControllerWords controller{.world_control_lease = 4,
                                          .retained = {.dword_0xb4 = 1, .dword_0xb8 = 2, .dword_0xbc = 3,
                                                       .word_0xb0 = 45, .word_0xb2 = 6},
                                          .trophy_state = 1};
  std::optional<MainBaseAbortActorLease> origin;

  AbortWorld() {
    store.lease_high_word = 1;
    cache.network_cell_journal.emplace();
  }
  std::expected<MainBaseAbortProductionReport, MainBaseAbortProductionFailure> run() {
    return execute_campaign_abort({.transaction_id = 4,
                                   .terminal_origin = origin,
                                   .controller = controller,
                                   .store = store,
                                   .cache = cache,
                                   .static_damage = burns,
                                   .fx = fx,
                                   .scheduler = scheduler});
  }
};

TEST(MainBaseAbortTransaction, SkippedActorsLetTheAbortCompleteAndCommit) {
  AbortWorld w;
  w.store.append_live_entity(actor(1, 111));
  w.store.append_live_entity(actor_in_state(2, 9, 0x1000));  // suppressed by its state
  const auto done = w.run();
  ASSERT_TRUE(done.has_value()) << done.error().debug();
  ASSERT_EQ(done->visited.size(), 2u);
  EXPECT_FALSE(done->visited[0].changed_world);
  EXPECT_EQ(done->visited[1].route.kind, MainBaseAbortActorRoute::Kind::SuppressedByState);
  EXPECT_TRUE(done->terrain.transformed);
  EXPECT_EQ(done->terrain.activated_object_cells, 1u);
  EXPECT_EQ(done->completion, (MainBaseAbortCompletion{2, true, true, true, true}));
  const MainBaseAbortFrameRequest request{main_base_abort::FRAME_CALLBACK_ADDRESS, 0, 1, 2, 3, 45, 6};
  EXPECT_EQ(done->submitted, request);
  EXPECT_EQ(w.controller.trophy_state, ABORTED_TROPHY_STATE);
  EXPECT_EQ(w.controller.frame_requests[0], request);
  EXPECT_TRUE(w.controller.handed_off);
  EXPECT_TRUE(w.cache.terrain_darkness_applied);
  EXPECT_EQ(w.cache.network_cell_journal->size(), 1u);
}

TEST(MainBaseAbortTransaction, ARefusalAtTheThirdActorLeavesTheLiveWorldAsItWas) {
  AbortWorld w;
  w.store.append_live_entity(actor(1, 111));
  w.store.append_live_entity(actor_in_state(2, 9, 0x1000));
  w.store.append_live_entity(actor(3, 80));  // no abort death of its own
  w.store.append_live_entity(actor(4, 111));
  const std::vector<Entity> entities(w.store.entities().begin(), w.store.entities().end());
  const auto cells = w.cache.level_layer()->level.terrain->cells;
  const std::uint32_t random = w.fx.random.state;
  const MainBaseAbortControllerWords controller = w.controller;

  const auto done = w.run();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().diagnostic.kind, DiagKind::ActorCallbackBlocked) << done.error().debug();
  ASSERT_TRUE(done.error().diagnostic.error);
  EXPECT_EQ(*done.error().diagnostic.error, MainBaseAbortActorCallbackBlock::of(
                                                MainBaseAbortActorCallbackBlock::UnsupportedOrdinaryType, 80));
  EXPECT_EQ(done.error().visited.size(), 2u);
  EXPECT_TRUE(std::ranges::equal(w.store.entities(), entities));
  EXPECT_EQ(w.cache.level_layer()->level.terrain->cells, cells);
  EXPECT_TRUE(w.cache.network_cell_journal->empty());
  EXPECT_FALSE(w.cache.terrain_darkness_applied);
  EXPECT_EQ(w.fx.random.state, random);
  EXPECT_EQ(w.controller, controller);
}

// The walk goes in store order and stops at the first actor it cannot take:
// whichever kind of refusal stands first is the one named, with its own
// error, and nothing after it is visited.
TEST(MainBaseAbortTransaction, TheFirstRefusedActorInStoreOrderIsTheOneNamed) {
  using Block = MainBaseAbortActorCallbackBlock;
  struct Refused {
    std::uint32_t type;
    Block error;
  };
  const Refused refused[] = {
      {80, Block::of(Block::UnsupportedOrdinaryType, 80)},
      {16, Block::of(Block::UnsupportedOrdinaryType, 16)},
      {62, Block::of(Block::QuietDeath, 0, "the quiet deaths are not in the game")},
  };
  for (std::size_t first = 0; first < std::size(refused); ++first) {
    AbortWorld w;
    w.store.append_live_entity(actor(1, 111));
    for (std::size_t n = 0; n < std::size(refused); ++n) {
      const Refused& r = refused[(first + n) % std::size(refused)];
      w.store.append_live_entity(actor(static_cast<std::uint32_t>(2 + n), r.type));
    }
    const auto done = w.run();
    ASSERT_FALSE(done.has_value()) << first;
    EXPECT_EQ(done.error().diagnostic.kind, DiagKind::ActorCallbackBlocked) << done.error().debug();
    ASSERT_TRUE(done.error().diagnostic.actor) << done.error().debug();
    EXPECT_EQ(done.error().diagnostic.actor->lease.entity_id, 2u) << done.error().debug();
    EXPECT_EQ(done.error().diagnostic.actor->entity_type, refused[first].type) << done.error().debug();
    ASSERT_TRUE(done.error().diagnostic.error) << first;
    EXPECT_EQ(*done.error().diagnostic.error, refused[first].error) << done.error().debug();
    EXPECT_EQ(done.error().visited.size(), 1u) << done.error().debug();
    EXPECT_FALSE(w.controller.handed_off) << first;
  }
}

TEST(MainBaseAbortTransaction, AnUnconsumedTerminalOriginFailsBeforeTheTerrain) {
  AbortWorld w;  // no actor: the sweep never reaches the origin
  w.origin = MainBaseAbortActorLease{std::uint64_t{1} << 32 | 8, 8};
  const auto done = w.run();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().diagnostic.kind, DiagKind::TerminalOriginNotConsumed);
  EXPECT_FALSE(w.cache.terrain_darkness_applied);
}

TEST(MainBaseAbortTransaction, AlreadyDarkenedTerrainIsSkippedAndTheAbortCompletes) {
  AbortWorld w;
  w.cache.terrain_darkness_applied = true;
  const auto done = w.run();
  ASSERT_TRUE(done.has_value()) << done.error().debug();
  EXPECT_EQ(done->terrain, MainBaseAbortTerrainReport{});
  EXPECT_EQ(flags_at(w.cache, cell(0, 0)), 0xE0);
  EXPECT_EQ(w.controller.trophy_state, ABORTED_TROPHY_STATE);
}

// The abort as the game runs it: the large boulder splits, and each small
// boulder it leaves is swept in its turn and dies its class-49 death in its
// callback; the craft's hull, which no blast reached, comes back as it was.
TEST(MainBaseAbortTransaction, TheBouldersSplitAndTheirChildrenDieInTheirCallbacks) {
  constexpr std::uint32_t SPLIT_TICK = 4321;
  testkit::RollingBoulderLevel level{1, 1};
  level.boulder().state_flags.known_mask = 0xFFFFFFFFu;
  static_damage::StaticDamageScheduler burns;
  std::optional<MainBaseAbortActorLease> origin;
  MainBaseAbortControllerWords controller{.world_control_lease = 4, .trophy_state = 1};
  player_hit::PlayerHullState hull{.health = 30000, .buffer = 5};
  const player_hit::PlayerHullState kept = hull;
  const auto done = execute_campaign_abort({.transaction_id = 4,
                                            .terminal_origin = origin,
                                            .controller = controller,
                                            .store = level.store(),
                                            .cache = level.world.cache,
                                            .static_damage = burns,
                                            .fx = level.world.world_fx,
                                            .scheduler = level.scheduler,
                                            .context = {.tick = SPLIT_TICK},
                                            .hull = &hull});
  ASSERT_TRUE(done.has_value()) << done.error().debug();
  EXPECT_EQ(done->counters.type3_increase, 2u);
  std::vector<std::uint32_t> children;
  for (const Entity& e : level.store().entities()) {
    if (e.entity_type == 3) children.push_back(e.id);
  }
  ASSERT_EQ(children.size(), 2u);
  for (const std::uint32_t id : children) {
    SCOPED_TRACE(id);
    const auto visit = std::ranges::find(done->visited, id, [](const MainBaseAbortVisit& v) { return v.action.actor.lease.entity_id; });
    ASSERT_NE(visit, done->visited.end()) << "swept";
    EXPECT_TRUE(visit->changed_world);
    const Entity& child = *level.store().find_entity(id);
    EXPECT_EQ(child.health_state, entity::RetailRuntimeValue<std::uint32_t>::known(0));
    EXPECT_NE(child.state_flags.value & STANDARD_DEATH_BIT, 0u) << "dying";
    // The death's receipt carries the abort frame's tick.
    ASSERT_TRUE(child.class49_receipt.has_value());
    EXPECT_EQ(child.class49_receipt->stamp, SPLIT_TICK);
  }
  EXPECT_EQ(hull, kept);
}

TEST(MainBaseAbortFallback, DarkensOnceAndQueuesTheRequestOnlyForTheCurrentWorld) {
  AbortWorld w;
  const BoundedFallbackReport stale = apply_bounded_world_fallback(w.store, w.cache, w.fx, w.controller, 3, 4);
  ASSERT_TRUE(stale.terrain.has_value());
  EXPECT_EQ(stale.terrain->activated_object_cells, 1u);
  EXPECT_TRUE(stale.controller_refusal.has_value()) << "a lease of another world";
  EXPECT_EQ(w.controller.trophy_state, 1u);

  const std::uint32_t random = w.fx.random.state;
  const BoundedFallbackReport again = apply_bounded_world_fallback(w.store, w.cache, w.fx, w.controller, 4, 4);
  EXPECT_FALSE(again.terrain.has_value()) << "the darkness is applied already";
  EXPECT_EQ(w.fx.random.state, random) << "and no draw is taken";
  EXPECT_FALSE(again.controller_refusal.has_value());
  EXPECT_EQ(w.controller.trophy_state, ABORTED_TROPHY_STATE);
  EXPECT_EQ(w.controller.frame_requests[1].callback_address, main_base_abort::FRAME_CALLBACK_ADDRESS);
}

}  // namespace
}  // namespace qel_game::main_base_abort_production

// --- the machine --------------------------------------------------------------

namespace qel_game::main_base_abort {
namespace {

using Kind = MainBaseAbortPoll::Kind;
using ErrorKind = MainBaseAbortMachineProtocolError::Kind;
using Route = MainBaseAbortActorRoute::Kind;

constexpr std::uint64_t LEASE = 7;
constexpr std::uint64_t TRANSACTION = 3;

MainBaseAbortActorObservation plain(std::uint32_t id, std::uint32_t type = 9) {
  return {.state_known = true, .state_bits = 0, .lease = {std::uint64_t{1} << 32 | id, id}, .entity_type = type};
}

AbortSuccessor last() { return {.kind = AbortSuccessorKind::NoSuccessor}; }

MainBaseAbortRetainedValues retained() { return {.dword_0xb4 = 1, .dword_0xb8 = 2, .dword_0xbc = 3, .word_0xb0 = 4, .word_0xb2 = 5}; }

MainBaseAbortFrameRequest request_of(const MainBaseAbortRetainedValues& r, std::uint32_t word_0xac = 0) {
  return {FRAME_CALLBACK_ADDRESS, word_0xac, r.dword_0xb4, r.dword_0xb8, r.dword_0xbc, r.word_0xb0, r.word_0xb2};
}

MainBaseAbortStepReport player(const MainBaseAbortFrameRequest& submitted, std::uint64_t lease = LEASE,
                               std::uint32_t state = HANDED_OFF_PLAYER_STATE) {
  return {.kind = MainBaseAbortStepReport::Kind::Player,
          .phase = MainBaseAbortPhase::PlayerHandoff,
          .player_state = state,
          .world_control_lease = lease,
          .retained = retained(),
          .frame_request = submitted};
}

TEST(MainBaseAbortMachine, RoutesAnActorByItsFlagsTypeAndState) {
  struct Case {
    const char* what;
    MainBaseAbortActorObservation actor;
    MainBaseAbortActorRoute route;
  };
  MainBaseAbortActorObservation leaving = plain(1, 111);
  leaving.capability_flags = 0x10;
  leaving.state_known = false;
  MainBaseAbortActorObservation gate = plain(2, 111);
  gate.state_known = false;
  MainBaseAbortActorObservation unresolved = plain(3);
  unresolved.state_known = false;
  MainBaseAbortActorObservation suppressed = plain(4);
  suppressed.state_bits = 0x1000;
  const Case cases[] = {
      {"instance bit 0x10 before anything else", leaving, {Route::AlternateCleanup, 1, 0}},
      {"a gate, whatever its state", gate, {Route::ExcludedType, 2, 111}},
      {"a state mask without the pair", unresolved, {Route::UnresolvedState, 3, 0}},
      {"a pair bit set", suppressed, {Route::SuppressedByState, 4, 0x1000}},
      {"a plain actor", plain(5), {Route::OrdinaryDeath, 5, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(route_of(c.actor), c.route) << c.what;
}

TEST(MainBaseAbortMachine, LeadsOneActorThroughEveryPhaseToCompletion) {
  MainBaseAbortMachine machine(LEASE, TRANSACTION, plain(5));
  MainBaseAbortPoll poll = machine.poll();
  ASSERT_EQ(poll.kind, Kind::Action);
  EXPECT_EQ(poll.action.phase, MainBaseAbortPhase::ActorSweep);
  EXPECT_EQ(poll.receipt, (MainBaseAbortReceipt{TRANSACTION, 1, MainBaseAbortPhase::ActorSweep}));
  // A second poll before the report issues nothing.
  const MainBaseAbortPoll again = machine.poll();
  EXPECT_EQ(again.kind, Kind::ActionOutstanding);
  EXPECT_EQ(again.outstanding, MainBaseAbortPhase::ActorSweep);
  EXPECT_EQ(machine.next_action_sequence(), 2u);
  ASSERT_EQ(machine.resume(poll.receipt, MainBaseAbortStepReport::actor(plain(5).lease, last())), std::nullopt);

  poll = machine.poll();
  ASSERT_EQ(poll.action.phase, MainBaseAbortPhase::TerrainTransform);
  EXPECT_EQ(poll.action.world_control_lease, LEASE);
  ASSERT_EQ(machine.resume(poll.receipt, MainBaseAbortStepReport::terrain()), std::nullopt);

  poll = machine.poll();
  ASSERT_EQ(poll.action.phase, MainBaseAbortPhase::PlayerHandoff);
  EXPECT_EQ(poll.action.callback_address, FRAME_CALLBACK_ADDRESS);
  EXPECT_EQ(poll.action.player_state, 5u);
  // The word at 0xac is carried, not compared.
  const MainBaseAbortFrameRequest submitted = request_of(retained(), 0x99);
  ASSERT_EQ(machine.resume(poll.receipt, player(submitted)), std::nullopt);

  poll = machine.poll();
  ASSERT_EQ(poll.action.phase, MainBaseAbortPhase::FullFrameRequest);
  EXPECT_EQ(poll.action.frame_request, submitted);
  ASSERT_EQ(machine.resume(poll.receipt, MainBaseAbortStepReport::full_frame(submitted)), std::nullopt);

  poll = machine.poll();
  ASSERT_EQ(poll.kind, Kind::Completed);
  EXPECT_EQ(poll.completion, (MainBaseAbortCompletion{1, true, true, true, true}));
  EXPECT_EQ(machine.poll().kind, Kind::Completed) << "completion is final";
}

TEST(MainBaseAbortMachine, AnEmptyStoreGoesStraightToTheTerrain) {
  MainBaseAbortMachine machine(LEASE, TRANSACTION, std::nullopt);
  const MainBaseAbortPoll poll = machine.poll();
  ASSERT_EQ(poll.kind, Kind::Action);
  EXPECT_EQ(poll.action.phase, MainBaseAbortPhase::TerrainTransform);
  EXPECT_EQ(machine.actors_processed(), 0u);
}

TEST(MainBaseAbortMachine, AnUnresolvedFirstActorStopsItUnlessItIsAGateOrLeaves) {
  MainBaseAbortActorObservation first = plain(5);
  first.state_known = false;
  MainBaseAbortMachine stopped(LEASE, TRANSACTION, first);
  const MainBaseAbortPoll poll = stopped.poll();
  ASSERT_EQ(poll.kind, Kind::Unresolved);
  EXPECT_EQ(poll.unresolved, (MainBaseAbortUnresolved{MainBaseAbortUnresolved::Kind::ActorStateUnresolved, 5}));
  first.entity_type = 111;
  MainBaseAbortMachine gate(LEASE, TRANSACTION, first);
  EXPECT_EQ(gate.poll().action.route.kind, Route::ExcludedType);
}

TEST(MainBaseAbortMachine, RefusedReportsLeaveTheActionOutstanding) {
  struct Case {
    const char* what;
    MainBaseAbortReceipt receipt;
    MainBaseAbortStepReport report;
    ErrorKind refusal;
  };
  MainBaseAbortMachine machine(LEASE, TRANSACTION, plain(5));
  const MainBaseAbortPoll poll = machine.poll();
  MainBaseAbortReceipt other_transaction = poll.receipt;
  other_transaction.transaction_id = TRANSACTION + 1;
  MainBaseAbortReceipt stale = poll.receipt;
  stale.action_sequence = 0;
  MainBaseAbortReceipt terrain_receipt = poll.receipt;
  terrain_receipt.phase = MainBaseAbortPhase::TerrainTransform;
  const Case cases[] = {
      {"another transaction", other_transaction, MainBaseAbortStepReport::actor(plain(5).lease, last()),
       ErrorKind::ReceiptTransactionMismatch},
      {"a stale receipt", stale, MainBaseAbortStepReport::actor(plain(5).lease, last()),
       ErrorKind::ReceiptSequenceMismatch},
      {"a receipt of another phase", terrain_receipt, MainBaseAbortStepReport::terrain(), ErrorKind::PhaseMismatch},
      {"a report of another phase", poll.receipt, MainBaseAbortStepReport::terrain(), ErrorKind::PhaseMismatch},
      {"another actor's lease", poll.receipt, MainBaseAbortStepReport::actor(plain(6).lease, last()),
       ErrorKind::ActorLeaseMismatch},
      {"a terrain reason in the sweep", poll.receipt,
       MainBaseAbortStepReport::blocked(MainBaseAbortBlockReason::TerrainTransformUnavailable,
                                        MainBaseAbortPhase::ActorSweep),
       ErrorKind::BlockReasonPhaseMismatch},
  };
  for (const Case& c : cases) {
    const auto refused = machine.resume(c.receipt, c.report);
    ASSERT_TRUE(refused.has_value()) << c.what;
    EXPECT_EQ(refused->kind, c.refusal) << c.what << ": " << refused->debug();
    EXPECT_EQ(machine.outstanding(), MainBaseAbortPhase::ActorSweep) << c.what;
    EXPECT_EQ(machine.actors_processed(), 0u) << c.what;
  }
  // The right report is still taken.
  EXPECT_EQ(machine.resume(poll.receipt, MainBaseAbortStepReport::actor(plain(5).lease, last())), std::nullopt);
  EXPECT_EQ(machine.resume(poll.receipt, MainBaseAbortStepReport::terrain())->kind, ErrorKind::NoOutstandingAction);
}

TEST(MainBaseAbortMachine, TheHandoffChecksItsStateLeaseAndRequest) {
  struct Case {
    const char* what;
    MainBaseAbortStepReport report;
    ErrorKind refusal;
  };
  MainBaseAbortFrameRequest other_colour = request_of(retained());
  other_colour.word_0xb0 = 9;
  const Case cases[] = {
      {"a player state other than 5", player(request_of(retained()), LEASE, 4), ErrorKind::PlayerStateMismatch},
      {"another world-control lease", player(request_of(retained()), LEASE + 1), ErrorKind::WorldControlLeaseMismatch},
      {"a request off the retained words", player(other_colour), ErrorKind::FrameRequestMismatch},
  };
  MainBaseAbortMachine machine(LEASE, TRANSACTION, std::nullopt);
  const MainBaseAbortPoll terrain = machine.poll();
  ASSERT_EQ(machine.resume(terrain.receipt, MainBaseAbortStepReport::terrain()), std::nullopt);
  const MainBaseAbortPoll handoff = machine.poll();
  for (const Case& c : cases) {
    const auto refused = machine.resume(handoff.receipt, c.report);
    ASSERT_TRUE(refused.has_value()) << c.what;
    EXPECT_EQ(refused->kind, c.refusal) << c.what;
  }
  ASSERT_EQ(machine.resume(handoff.receipt, player(request_of(retained(), 0x99))), std::nullopt);
  // The full frame must match all seven words, the word at 0xac with them.
  const MainBaseAbortPoll full = machine.poll();
  EXPECT_EQ(machine.resume(full.receipt, MainBaseAbortStepReport::full_frame(request_of(retained())))->kind,
            ErrorKind::FrameRequestMismatch);
}

TEST(MainBaseAbortMachine, ASuccessorDecidesTheNextState) {
  struct Case {
    const char* what;
    AbortSuccessor successor;
    std::optional<MainBaseAbortUnresolved> unresolved;
    Kind after;
    MainBaseAbortBlockReason reason;
  };
  const AbortSuccessor candidate{.kind = AbortSuccessorKind::SuccessorCandidate, .handle = 9, .entity_id = 9, .entity_type = 9};
  AbortSuccessor not_candidate = candidate;
  not_candidate.kind = AbortSuccessorKind::SuccessorNotCandidate;
  AbortSuccessor gate = not_candidate;
  gate.entity_type = 111;
  const Case cases[] = {
      {"a candidate", candidate, std::nullopt, Kind::Action, {}},
      {"a gate that is no candidate", gate, std::nullopt, Kind::Action, {}},
      {"no candidate", not_candidate, std::nullopt, Kind::Blocked, MainBaseAbortBlockReason::ActorProcessingUnavailable},
      {"the actor gone", {.kind = AbortSuccessorKind::ActorMissing}, std::nullopt, Kind::Blocked,
       MainBaseAbortBlockReason::ActorSuccessorUnavailable},
      {"an unresolved state", {}, MainBaseAbortUnresolved{MainBaseAbortUnresolved::Kind::ActorStateUnresolved, 9},
       Kind::Blocked, MainBaseAbortBlockReason::ActorProcessingUnavailable},
      {"unresolved world control", {}, MainBaseAbortUnresolved{MainBaseAbortUnresolved::Kind::WorldControlUnresolved},
       Kind::Unresolved, {}},
  };
  for (const Case& c : cases) {
    MainBaseAbortMachine machine(LEASE, TRANSACTION, plain(5));
    const MainBaseAbortPoll poll = machine.poll();
    MainBaseAbortStepReport report = MainBaseAbortStepReport::actor(plain(5).lease, c.successor);
    report.successor_unresolved = c.unresolved;
    ASSERT_EQ(machine.resume(poll.receipt, report), std::nullopt) << c.what;
    const MainBaseAbortPoll next = machine.poll();
    EXPECT_EQ(next.kind, c.after) << c.what;
    if (c.after == Kind::Blocked) {
      EXPECT_EQ(next.block.reason, c.reason) << c.what;
      EXPECT_EQ(next.block.actors_processed, 1u) << c.what;
    }
    if (c.after == Kind::Action) {
      EXPECT_EQ(next.action.actor.lease.entity_id, 9u) << c.what;
    }
  }
}

}  // namespace
}  // namespace qel_game::main_base_abort

// --- the hive mouths ----------------------------------------------------------

namespace qel_game::hive_mouth {
namespace {

TEST(HiveMouth, ReachesBodiesWellBelowItAndWithin384Across) {
  struct Case {
    const char* what;
    std::array<std::uint16_t, 3> body;
    bool swallowed;
  };
  const std::array<std::uint16_t, 3> mouth{0x8000, 0x1000, 0x8000};
  const Case cases[] = {
      {"33 below, 383 across", {0x8000 + 383, 0x1000 - 33, 0x8000}, true},
      {"33 below, 384 across: 147,456", {0x8000 + 384, 0x1000 - 33, 0x8000}, false},
      {"32 below is not below enough", {0x8000, 0x1000 - 32, 0x8000}, false},
      {"level with the mouth", {0x8000, 0x1000, 0x8000}, false},
      {"above it", {0x8000, 0x1000 + 100, 0x8000}, false},
      {"across both axes: 271² + 271² = 146,882", {0x8000 - 271, 0x1000 - 40, 0x8000 + 271}, true},
      {"far below", {0x8000, 0x1000 + 0xE0C0, 0x8000}, false},  // 8,000 below, wrapping
      {"across the wrap of x", {0x0010, 0x1000 - 40, 0x8000}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(within_mouth(mouth, c.body), c.swallowed) << c.what;
  // The wrap: a mouth at x 0x0010 reaches a body at 0xFF90 (128 to its west).
  EXPECT_TRUE(within_mouth({0x0010, 0x1000, 0x8000}, {0xFF90, 0x1000 - 40, 0x8000}));
}

// A store of open hives and bodies, and one frame of their mouths.
struct MouthWorld {
  static constexpr std::array<std::int16_t, 3> MOUTH{0x4000, 0x1000, 0x4000};
  entity::EntityManager store;
  resource_cache::ResourceCache cache{{}};
  world_fx::WorldFx fx;
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;

  static entity::Entity open_hive(std::uint32_t id, std::array<std::int16_t, 3> mouth) {
    entity::Entity e = entity::Entity::unresolved_port_entity(id, 5, 67, 67);
    e.capability_flags |= 0x4000;
    e.state_flags = {0, 0xFFFFFFFFu};
    e.hive = entity::HiveRecord{.mouth_word = 0,
                                .mouth_active = entity::RetailRuntimeValue<bool>::known(true),
                                .mouth_raw = mouth,
                                .mouth_triggered = false,
                                .component = std::nullopt};
    return e;
  }
  entity::Entity& hive(std::uint32_t id, std::array<std::int16_t, 3> mouth = MOUTH) {
    store.append_live_entity(open_hive(id, mouth));
    return *store.find_entity(id);
  }
  // A body `by` raw units from the mouth (fractions round half away from zero).
  entity::Entity& body(std::uint32_t id, std::array<float, 3> by, std::uint32_t capabilities = 0x08) {
    entity::Entity e = entity::Entity::unresolved_port_entity(id, 5, 93, 93);
    e.capability_flags = capabilities;
    e.state_flags = {0x8000, 0xFFFFFFFFu};
    for (std::size_t i = 0; i < 3; ++i) e.position.set(i, (static_cast<float>(MOUTH[i]) + by[i]) / 256.0f);
    store.append_live_entity(std::move(e));
    return *store.find_entity(id);
  }
  std::vector<std::string> frame() {
    std::vector<std::string> out;
    for (const auto& e : apply_live_hive_mouths({.store = store, .cache = cache, .fx = fx, .scheduler = scheduler}).events) {
      out.push_back(e.debug());
    }
    return out;
  }
};

using Texts = std::vector<std::string>;
const std::string EJECTED_BY_1 = "Blocked { hive: 1, body: 2, block: NoEjectionSlots }";

TEST(HiveMouth, AFrameSwallowsTheBodiesWithinAnOpenMouthOnly) {
  struct Case {
    const char* what;
    std::array<float, 3> by;
    void (*hive)(entity::Entity&);
    void (*body)(entity::Entity&);
    Texts events;
  };
  const auto as_is = +[](entity::Entity&) {};
  const Case cases[] = {
      {"33 below, 383 across", {383, -33, 0}, as_is, as_is, {EJECTED_BY_1}},
      {"33 below, 384 across", {384, -33, 0}, as_is, as_is, {}},
      {"32 below", {0, -32, 0}, as_is, as_is, {}},
      {"above", {0, 40, 0}, as_is, as_is, {}},
      {"across both: 271² + 271²", {-271, -40, 271}, as_is, as_is, {EJECTED_BY_1}},
      {"382.5 across rounds to 383", {382.5f, -33, 0}, as_is, as_is, {EJECTED_BY_1}},
      {"383.5 across rounds to 384", {383.5f, -33, 0}, as_is, as_is, {}},
      {"32.5 below rounds up to 32", {0, -32.5f, 0}, as_is, as_is, {}},
      {"33.5 below rounds up to 33", {0, -33.5f, 0}, as_is, as_is, {EJECTED_BY_1}},
      {"not swallowable", {0, -40, 0}, as_is, +[](entity::Entity& b) { b.state_flags.value = 0; }, {}},
      {"swallowable unknown", {0, -40, 0}, as_is, +[](entity::Entity& b) { b.state_flags.known_mask = ~0x8000u; }, {}},
      {"a closed mouth", {0, -40, 0}, +[](entity::Entity& h) { h.hive->mouth_word = 1; }, as_is, {}},
      {"a quiet mouth", {0, -40, 0},
       +[](entity::Entity& h) { h.hive->mouth_active = entity::RetailRuntimeValue<bool>::known(false); }, as_is, {}},
      {"a mouth of unknown state", {0, -40, 0},
       +[](entity::Entity& h) { h.hive->mouth_active = entity::RetailRuntimeValue<bool>{}; }, as_is, {}},
      {"a dying hive", {0, -40, 0}, +[](entity::Entity& h) { h.state_flags.value = 0x4000; }, as_is, {}},
      {"a hive that is not live", {0, -40, 0}, +[](entity::Entity& h) { h.capability_flags &= ~0x4000u; }, as_is, {}},
      {"a dying body is thrown out", {0, -40, 0}, as_is,
       +[](entity::Entity& b) {
         b.capability_flags = 0;
         b.state_flags.value |= 0x80000000u;
       },
       {EJECTED_BY_1}},
      {"a body whose dying is unknown", {0, -40, 0}, as_is,
       +[](entity::Entity& b) {
         b.capability_flags = 0;
         b.state_flags.known_mask = ~0x4000u;
       },
       {"Blocked { hive: 1, body: 2, block: StateUnresolved }"}},
      {"the player", {0, -40, 0}, as_is, +[](entity::Entity& b) { b.capability_flags = 0; },
       {"Blocked { hive: 1, body: 2, block: PlayerDeath: the player's dying in a mouth is not in the game }"}},
  };
  for (const Case& c : cases) {
    MouthWorld w;
    c.hive(w.hive(1));
    c.body(w.body(2, c.by));
    if (std::string_view(c.what) == "the player") w.store.player_id = 2;
    EXPECT_EQ(w.frame(), c.events) << c.what;
  }
}

TEST(HiveMouth, EveryOpenHiveWalksTheStoreInTurn) {
  {
    // Two mouths over one body, a third over nothing; a hive under its own
    // mouth is swallowed by the others' only, and its own mouth reaches body 2.
    MouthWorld w;
    w.hive(1);
    w.body(2, {0, -40, 0});
    w.hive(3, {0x4000 + 200, 0x1000, 0x4000});
    w.hive(4, {0x7000, 0x1000, 0x7000});
    entity::Entity& self = w.hive(5);
    self.state_flags.value = 0x8000;
    self.capability_flags |= 0x08;
    self.position = {64.0f, 15.0f, 64.0f};
    EXPECT_EQ(w.frame(), (Texts{EJECTED_BY_1, "Blocked { hive: 1, body: 5, block: NoEjectionSlots }",
                                "Blocked { hive: 3, body: 2, block: NoEjectionSlots }",
                                "Blocked { hive: 3, body: 5, block: NoEjectionSlots }",
                                "Blocked { hive: 5, body: 2, block: NoEjectionSlots }"}));
  }
  {
    // Many hives, the only one that reaches the body last in the store.
    MouthWorld w;
    w.body(1, {0, -40, 0});
    for (std::uint32_t id = 2; id <= 100; ++id) w.hive(id, {0x1000, 0x1000, 0x1000});
    w.hive(101);
    EXPECT_EQ(w.frame(), Texts{"Blocked { hive: 101, body: 1, block: NoEjectionSlots }"});
  }
}

TEST(HiveMouth, ALivingBodyDiesInTheMouthAndTheWalkGoesOn) {
  {
    // A Main Base under the mouth dies the generic death; the body after it is still reached.
    testkit::MainBaseWorld w;
    resource_cache::LevelState level;
    level.terrain = w.terrain;
    w.cache.append_level(std::move(level));
    specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
    scheduler.register_main_base(*main_base_runtime::live::adopt(w.manager, w.id));
    entity::Entity& base = *w.manager.find_entity(w.id);
    base.state_flags.known_mask |= 0x80000000u | entity::state_bit::DEAD | 0x8000;
    base.state_flags.value |= 0x8000;
    const std::array<float, 3> at = base.position;  // the appends below move the store
    std::array<std::int16_t, 3> mouth{};
    for (std::size_t i = 0; i < 3; ++i) mouth[i] = static_cast<std::int16_t>(std::lround(at[i] * 256.0f));
    mouth[1] = static_cast<std::int16_t>(mouth[1] + 100);
    w.manager.append_live_entity(MouthWorld::open_hive(900, mouth));
    entity::Entity after = entity::Entity::unresolved_port_entity(901, 5, 93, 93);
    after.capability_flags = 0x08;
    after.state_flags = {0x8000, 0xFFFFFFFFu};
    after.position = at;
    w.manager.append_live_entity(std::move(after));
    const LiveHiveMouths done =
        apply_live_hive_mouths({.store = w.manager, .cache = w.cache, .fx = w.effects, .scheduler = scheduler, .tick = 7});
    std::vector<std::string> events;
    for (const auto& e : done.events) events.push_back(e.debug());
    EXPECT_EQ(events, (Texts{fmt::format("Killed {{ hive: 900, body: {} }}", w.id),
                             "Blocked { hive: 900, body: 901, block: NoEjectionSlots }"}));
    EXPECT_EQ(*w.manager.find_entity(w.id)->health_state.known_value(), 10'000'000u) << "the base's standard death";
  }
  {
    // A death that refuses is reported in its own words, and the next body is reached.
    MouthWorld w;
    w.cache = testkit::lit_level_cache({}, {});
    w.hive(1);
    w.body(2, {0, -40, 0}, 0);
    w.body(3, {10, -40, 0}, 0);
    const std::string refused =
        "block: Death: Owner(ActorCallbackBlocked {{ entity_id: {0}, error: Type93(15): materialiser delivery }})";
    EXPECT_EQ(w.frame(), (Texts{fmt::format(fmt::runtime("Blocked {{ hive: 1, body: 2, " + refused + " }}"), 2),
                                fmt::format(fmt::runtime("Blocked {{ hive: 1, body: 3, " + refused + " }}"), 3)}));
  }
}

}  // namespace
}  // namespace qel_game::hive_mouth
