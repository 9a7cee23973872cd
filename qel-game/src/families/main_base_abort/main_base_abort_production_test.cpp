// The abort dispatch of one actor: a fixture actor per route the game has,
// the terminal origin, and the typed abort deaths' refusals.
#include "qel_game/families/main_base_abort/main_base_abort_production.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qel_game/families/main_base_runtime/live.hpp"
#include "testkit/doubles/custody.hpp"
#include "testkit/main_base_world.hpp"
#include "testkit/scheduler_family_stubs.hpp"
#include "testkit/type43_world.hpp"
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
                                    .families = families});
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

TEST(MainBaseAbortDeaths, AType17WithoutItsMetadataEntryIsRefused) {
  EntityManager store;
  Entity e = actor(2, 17);
  e.state_flags = {0, LIVE_PAIR | REMOTE | STANDARD_DEATH_BIT};
  e.creation_kind = 1;
  e.authored_spawn_index = 18;
  store.append_live_entity(e);
  store.type_metadata.resize(17);  // entries up to type 16
  world_fx::WorldFx fx;
  EXPECT_EQ(apply_main_base_abort_type17_death(store, store.actor_lease(2), 2, fx).error().code, 58u);
  // Its current task record must name one of the four first-release tasks first.
  store.find_entity(2)->authored_spawn_index = 21;
  EXPECT_EQ(apply_main_base_abort_type17_death(store, store.actor_lease(2), 2, fx).error().code, 57u);
}

// The first world's factory as the first release placed it: the working
// factory of a written level without its native allocation, waiting for its
// scientists with the first release's record, models and flags.
struct LevelOneFactory {
  testkit::WorkingFactoryWorld w{{testkit::working_factory_spawn(4, 0x5000, 0x3C00, {.capacity = 2})}};
  std::uint32_t id = w.factory().id;
  LevelOneFactory() {
    w.manager.fresh_level_one_construction = true;
    Entity& f = w.factory();
    f.working_factory.reset();
    f.creation_kind = 1;
    f.authored_spawn_index = 23;
    f.capability_flags = 132;
    f.mass = 1000;
    f.model_slots = {227, 225, 227, 225};
    f.active_model = 227;
    f.state_flags = {0x0EC28805, 0xFFFFFFFF};
    f.checked_hit.death_sound = decltype(f.checked_hit.death_sound)::known(std::uint16_t{62});
    f.factory_block->block_tag = 1;
    f.factory_block->live_owner_allocation_identity = 0x77;
    f.actor_tasks.replace_prepared_with_retirement(
        actor_task_owner::ActorTaskSlot::Primary,
        actor_task_dispatcher::ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::WorkingFactory>(
            WorkingFactoryTaskState{.owner_allocation_identity = 0x77}));
  }
  Entity& factory() { return *w.manager.find_entity(id); }
};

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
