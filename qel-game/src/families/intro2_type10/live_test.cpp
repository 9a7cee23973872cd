#include "qel_game/families/intro2_type10/live.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"

#include <algorithm>
#include <functional>
#include <memory>

#include "qel_game/families/intro2_type10/aim.hpp"
#include "qel_game/families/intro2_type10/birth.hpp"
#include "qel_game/families/intro2_type10/flee.hpp"
#include "qel_game/families/intro2_type10/guard.hpp"
#include "qel_game/families/intro2_type10/mobbing.hpp"
#include "qel_game/families/intro2_type10/mover.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/terrain_grid.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/intro2_type10/identity.hpp"
#include "qel_game/families/intro2_type10/search.hpp"
#include "qel_game/families/common/search_attack_live.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "qel_game/families/intro2_type10/world.hpp"
#include "qel_game/families/intro2_type57/mover.hpp"
#include "testkit/type10_born_actor.hpp"
#include "testkit/type57_born_actor.hpp"
#include "testkit/type10_family_types.hpp"

namespace qel_game::intro2_type10::live_test {

using entity::Entity;
using Kind = Intro2Type10Block::Kind;
using OutcomeKind = Intro2Type10TickOutcome::Kind;

constexpr std::uint32_t ID = 5;

// A store holding one born actor of `slot` (by default a searcher of slot 1,
// type 5), its lease the store's, its type's record in the store's list.
struct Store {
  entity::EntityManager m;
  explicit Store(std::uint32_t state_value = 0x20000, std::uint32_t known = 0xFFFF'FFFF, Intro2Type10Slot slot = 1) {
    m.lease_high_word = 9;
    EXPECT_TRUE(testkit::append_born_type10_actor(m, slot, ID, state_value, known));
  }
  Entity& actor() { return *m.find_entity(ID); }
};

Intro2Type10TickResult tick(Store& s, const Intro2Type10Owner& view, std::uint32_t seed = 3) {
  WorldRandom random{seed};
  return tick_intro2_type10(s.m, view, {.frame_micros = 20000, .game_rule_tick = 100}, random);
}

TEST(Type10Owner, AdoptsTheLiveActorAndDropsAViewThatNoLongerMatches) {
  Store s;
  const auto view = adopt(s.m, ID);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->frame_token, s.m.actor_lease(ID));
  EXPECT_TRUE(view->task_slots[0] && view->task_slots[1]);
  EXPECT_FALSE(view->task_slots[2]);
  EXPECT_FALSE(view->blocked_prefix);
  // Another allocation of the same id is not the actor the view saw.
  Intro2Type10Owner stale = *view;
  stale.frame_token ^= 1ull << 32;
  const auto dropped = tick(s, stale);
  EXPECT_EQ(dropped.outcome.kind, OutcomeKind::Dropped);
  EXPECT_FALSE(dropped.successor);
  // Nor is one whose tasks have changed since.
  Intro2Type10Owner moved = *view;
  moved.task_slots[0].reset();
  EXPECT_EQ(tick(s, moved).outcome.kind, OutcomeKind::Dropped);
  // An actor of no slot class, or no actor, is not adopted.
  EXPECT_EQ(adopt(s.m, ID + 1).error().kind, Kind::Allocation);
}

TEST(Type10Owner, AParkedViewWaitsAndABlockBeforeThePrefixKeepsTheViewFree) {
  Store s;
  Intro2Type10Owner parked = *adopt(s.m, ID);
  parked.blocked_prefix = true;
  const auto pending = tick(s, parked);
  EXPECT_EQ(pending.outcome.kind, OutcomeKind::Pending);
  EXPECT_EQ(pending.successor, parked);

  // The frame reads bits the actor does not know: blocked before the prefix.
  Store unknown(0x20000, 0x0000'FFFF);
  const Intro2Type10Owner view = *adopt(unknown.m, ID);
  const auto blocked = tick(unknown, view);
  EXPECT_EQ(blocked.outcome.kind, OutcomeKind::Blocked);
  EXPECT_EQ(blocked.outcome.reason, Intro2Type10Block::runtime("state bits"));
  EXPECT_FALSE(blocked.outcome.prefix_committed);
  EXPECT_EQ(blocked.successor, view);
  // A dying actor is not a local living one.
  Store dying(0x24000);
  EXPECT_EQ(tick(dying, *adopt(dying.m, ID)).outcome.reason,
            Intro2Type10Block::runtime("local living unattached owner"));
}

TEST(Type10Frame, WithoutItsTaskBitAFrameOnlyMovesAndABlockAfterThePrefixParks) {
  Store s(0);
  Intro2Type10Owner view = *adopt(s.m, ID);
  bool ran = false;
  for (int frame = 0; frame < 64 && !ran; ++frame) {
    const auto r = tick(s, view, static_cast<std::uint32_t>(frame));
    ASSERT_TRUE(r.successor);
    view = *r.successor;
    if (r.outcome.kind == OutcomeKind::Waiting) continue;
    ASSERT_EQ(r.outcome.kind, OutcomeKind::Advanced) << (r.outcome.reason ? debug_text(*r.outcome.reason) : "");
    EXPECT_FALSE(r.outcome.callback_enabled);
    EXPECT_GT(r.outcome.callback_elapsed_micros, 0u);
    ran = true;
  }
  EXPECT_TRUE(ran);

  // With its task bit, a frame that finds no terrain is blocked after the
  // prefix: the actor parks and every later frame is pending.
  Store tasks;
  const auto blocked = tick(tasks, *adopt(tasks.m, ID));
  if (blocked.outcome.kind == OutcomeKind::Waiting) GTEST_SKIP() << "the prefix waited";
  ASSERT_EQ(blocked.outcome.kind, OutcomeKind::Blocked);
  EXPECT_EQ(blocked.outcome.reason, Intro2Type10Block::runtime("terrain"));
  EXPECT_TRUE(blocked.outcome.prefix_committed);
  ASSERT_TRUE(blocked.successor);
  EXPECT_TRUE(blocked.successor->blocked_prefix);
  EXPECT_EQ(tick(tasks, *blocked.successor).outcome.kind, OutcomeKind::Pending);
}

// The frame trusts its type's row that passed the slot's check only until the
// table changes: a row spoiled after a good frame blocks the next (before the
// prefix, the view kept), and the mended row runs again.
TEST(Type10Frame, AFrameChecksItsTypeRowAgainOnceTheTableChanges) {
  Store s(0);
  const auto ran = [&](const Intro2Type10Owner& view) {
    const auto r = tick(s, view);
    EXPECT_TRUE(r.outcome.kind == OutcomeKind::Advanced || r.outcome.kind == OutcomeKind::Waiting)
        << (r.outcome.reason ? debug_text(*r.outcome.reason) : "");
    return r;
  };
  auto r = ran(*adopt(s.m, ID));
  ASSERT_TRUE(r.successor);
  const std::uint16_t mass = s.m.type_metadata[5].mass;
  s.m.type_metadata[5].mass = static_cast<std::uint16_t>(mass + 1);
  const Intro2Type10Owner view = *r.successor;
  r = tick(s, view);
  EXPECT_EQ(r.outcome.kind, OutcomeKind::Blocked);
  EXPECT_EQ(r.outcome.reason, Intro2Type10Block::of(Kind::Metadata));
  EXPECT_FALSE(r.outcome.prefix_committed);
  EXPECT_EQ(r.successor, view);
  s.m.type_metadata[5].mass = mass;
  ran(view);
}

// A frame that runs its tasks reads the wave flag of the current level's
// world settings: a game whose cache holds the actor's model but no level
// blocks there, after the prefix.
TEST(Type10Frame, WithoutALevelsWorldSettingsTheFrameBlocks) {
  Store s;
  resource_cache::LevelState models;
  models.system_id = 3;
  models.models.emplace();
  for (std::uint16_t m = 0; m <= slot_record(1)->model; ++m) {
    models.models->entries.push_back(testkit::collision_model(testkit::CollisionProgramWriter().end().bytes(), {}));
  }
  std::vector<resource_cache::LevelState> preload;
  preload.push_back(std::move(models));
  const resource_cache::ResourceCache cache(std::move(preload));
  const qel_formats::terrain::TerrainGrid ground = testkit::terrain_grid(testkit::flat_terrain(0, -2000));
  world_fx::WorldFx fx;
  Intro2Type10Owner view = *adopt(s.m, ID);
  for (int frame = 0; frame < 64; ++frame) {
    WorldRandom random{static_cast<std::uint32_t>(frame)};
    const auto r = tick_intro2_type10(
        s.m, view, {.resources = &cache, .world = &fx, .terrain = &ground, .frame_micros = 20000, .game_rule_tick = 100},
        random);
    ASSERT_TRUE(r.successor);
    if (r.outcome.kind == OutcomeKind::Waiting) {
      view = *r.successor;
      continue;
    }
    ASSERT_EQ(r.outcome.kind, OutcomeKind::Blocked);
    EXPECT_EQ(r.outcome.reason, Intro2Type10Block::runtime("world wave flag"));
    EXPECT_TRUE(r.outcome.prefix_committed);
    return;
  }
  FAIL() << "no frame ran its tasks";
}

TEST(Type10Frame, TheMotionCommitNeedsItsMotionBitsAndClearsTheCallbackWord) {
  Store s;
  Entity& e = s.actor();
  e.type10_body->callback_word = 1;
  e.state_flags.known_mask = ~0x0008'0000u;
  EXPECT_EQ(live::commit_motion(e, 20000).error(), Intro2Type10Block::runtime("state bits"));
  EXPECT_EQ(e.type10_body->callback_word, 1u);
  e.state_flags.known_mask = 0xFFFF'FFFF;
  EXPECT_TRUE(live::commit_motion(e, 20000));
  EXPECT_EQ(e.type10_body->callback_word, 0u);
}

TEST(Type10Frame, EffectiveFlagsAreEightForAFlyingStyleOnly) {
  Store s;
  Entity& e = s.actor();
  EXPECT_EQ(world::effective_flags(e), 8u);  // the search style the birth published
  e.effective_flags = ecs::RetailRuntimeValue<std::uint32_t>::known(9);
  EXPECT_EQ(world::effective_flags(e).error(), Intro2Type10Block::runtime("effective style flags"));
  e.effective_flags = ecs::RetailRuntimeValue<std::uint32_t>::unresolved();
  EXPECT_EQ(world::effective_flags(e).error(), Intro2Type10Block::runtime("effective style flags"));
  e.behavior_context = ecs::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
  EXPECT_EQ(world::effective_flags(e).error(), Intro2Type10Block::of(Kind::Graph));
}

TEST(Type10Reselection, AHeldActorKeepsItsBehaviourAndADyingOneIsRefused) {
  Store held(0x21000);
  const auto tasks_before = held.actor().actor_tasks;
  WorldRandom random{3};
  EXPECT_TRUE(live::reselect(held.m, ID, held.m.type_metadata[5], 100, random));
  EXPECT_EQ(random.state, 3u);
  EXPECT_EQ(held.actor().actor_tasks, tasks_before);

  Store dying(0x24000);
  EXPECT_EQ(live::reselect(dying.m, ID, dying.m.type_metadata[5], 100, random).error(),
            Intro2Type10Block::constructor_error(Intro2Type10Error::AlternateBehavior));

  // A reselection of a slot-1 actor draws search again and republishes its
  // graph with fresh tasks.
  Store s;
  const auto before = s.actor().actor_tasks.task_in_slot(entity::ActorTaskSlot::Primary);
  ASSERT_TRUE(live::reselect(s.m, ID, s.m.type_metadata[5], 100, random));
  const auto after = s.actor().actor_tasks.task_in_slot(entity::ActorTaskSlot::Primary);
  ASSERT_TRUE(before && after);
  EXPECT_NE(*before, *after);
}

// The born searcher of `Store`, handed on to pursue a live target a few world
// units ahead as its search publishes the pursuit.
struct Pursuit {
  static constexpr std::uint32_t TARGET = 9;
  Store s;
  world_fx::WorldFx fx;
  Pursuit() {
    Entity target;
    target.id = TARGET;
    target.position = s.actor().position;
    target.position.set(0, target.position[0] + 6.0f);
    target.state_flags = {0x1, 0xFFFF'FFFF};
    s.m.append_live_entity(std::move(target));
    Entity& e = s.actor();
    EXPECT_TRUE(search_attack_live::apply_search_attack_c7d0_c6b0_without_mover(e, TARGET));
    EXPECT_EQ(search_attack_live::apply_search_attack_ade0_without_mover(e, s.m.type_metadata[5], TARGET, fx),
              search_attack_live::SEARCH_ATTACK_PUBLISHED);
  }
  Entity& target() { return *s.m.find_entity(TARGET); }
  Type10Step<bool> chase() {
    WorldRandom random{3};
    const Intro2Type10FrameContext frame{.metadata = &s.m.type_metadata[5], .callback_elapsed_micros = 20000};
    return search::tick_primary(s.m, ID, frame, random);
  }
};

TEST(Type10Search, APublishedPursuitHoldsThePursuingGraphOnItsTarget) {
  Pursuit p;
  EXPECT_TRUE(search::pursuing_graph_authenticates(p.s.actor()));
  // A searching actor does not pursue yet.
  Store searching;
  EXPECT_FALSE(search::pursuing_graph_authenticates(searching.actor()));
  // Nor does one whose chase names another target than its behaviour.
  Entity& e = p.s.actor();
  auto* chase = e.actor_tasks.state_mut(*e.actor_tasks.task_in_slot(entity::ActorTaskSlot::Primary));
  chase->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::ChaseTarget>()->private_state.tracked_entity_handle = 8;
  EXPECT_FALSE(search::pursuing_graph_authenticates(e));
  EXPECT_EQ(p.chase().error(), Intro2Type10Block::of(Kind::Graph));
}

// A chase whose target is no longer one ends, and the actor reselects; a
// target whose state cannot be read stops the chase with the text naming it.
TEST(Type10Search, AChaseEndsWithItsTargetOrStopsOnAnUnreadableOne) {
  struct Case {
    const char* what;
    std::function<void(Pursuit&)> change;
    Type10Step<bool> expected;
  };
  const Case cases[] = {
      {"a stateless target", [](Pursuit& p) { p.target().state_flags = {0, 0xFFFF'FFFF}; }, true},
      {"a dying target", [](Pursuit& p) { p.target().state_flags = {0x4000, 0xFFFF'FFFF}; }, true},
      {"a target gone", [](Pursuit& p) { p.target().live = 0; }, true},
      {"a zero state not wholly known", [](Pursuit& p) { p.target().state_flags = {0, 0x4000}; },
       std::unexpected(Intro2Type10Block::runtime("Chase target state"))},
      {"a dying bit not known", [](Pursuit& p) { p.target().state_flags = {0x1, 0x1}; },
       std::unexpected(Intro2Type10Block::runtime("Chase target dying bit"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pursuit p;
    c.change(p);
    const auto before = p.s.actor().actor_tasks.task_in_slot(entity::ActorTaskSlot::Primary);
    EXPECT_EQ(p.chase(), c.expected);
    // The visit is over either way: the task is there and out of its callback.
    const Entity& e = p.s.actor();
    ASSERT_EQ(e.actor_tasks.task_in_slot(entity::ActorTaskSlot::Primary), before);
    EXPECT_FALSE(e.actor_tasks.wrappers().find(*before)->flags.in_callback);
  }
}

// A live entity `raw_dx` raw units east of the actor, of the player's kind.
Entity& add_neighbour(Store& s, std::uint32_t id, float dx, std::uint32_t state = 0x1) {
  Entity n;
  n.id = id;
  n.entity_type = 46;
  n.capability_flags = 1;
  n.position = s.actor().position;
  n.position.set(0, n.position[0] + dx);
  n.state_flags = {state, 0xFFFF'FFFF};
  s.m.append_live_entity(std::move(n));
  return *s.m.find_entity(id);
}

const actor_task_dispatcher::ActorTaskRuntime* slot_state(const Entity& e, entity::ActorTaskSlot slot) {
  return e.actor_task_state(slot);
}

// A searcher takes the nearest target within its range and pursues it; with
// nothing in range it keeps searching; an actor of another style does not search.
TEST(Type10Acquisition, ASearcherPursuesATargetInItsRange) {
  using actor_task_dispatcher::ActorTaskRuntimeFamily;
  {
    Store s;
    add_neighbour(s, 9, 6.0f);
    world_fx::WorldFx fx;
    ASSERT_EQ(search::acquire(s.m, ID, fx), Type10Step<bool>(true));
    const Entity& e = s.actor();
    EXPECT_TRUE(search::pursuing_graph_authenticates(e));
    const auto* chase = slot_state(e, entity::ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::ChaseTarget>();
    ASSERT_NE(chase, nullptr);
    EXPECT_EQ(chase->private_state.tracked_entity_handle, 9u);
  }
  {
    Store s;
    add_neighbour(s, 9, 100.0f);  // 25,600 raw units: beyond the range of 6,400
    const auto tasks = s.actor().actor_tasks;
    world_fx::WorldFx fx;
    EXPECT_EQ(search::acquire(s.m, ID, fx), Type10Step<bool>(false));
    EXPECT_FALSE(search::pursuing_graph_authenticates(s.actor()));
    EXPECT_EQ(s.actor().actor_tasks.task_in_slot(entity::ActorTaskSlot::Primary),
              tasks.task_in_slot(entity::ActorTaskSlot::Primary));
  }
  {
    Store guarding(0x20000, 0xFFFF'FFFF, 4);
    ASSERT_TRUE(guard::acquiring_graph_authenticates(guarding.actor()));
    world_fx::WorldFx fx;
    EXPECT_EQ(search::acquire(guarding.m, ID, fx), std::unexpected(Intro2Type10Block::of(Kind::Graph)));
  }
}

// A guard looks out on one frame in four on average, by one draw each frame;
// on a frame it looks it takes a candidate near it and pursues it. Its own
// search record rules the look-out: held to an axis it does not look at all.
TEST(Type10Acquisition, AGuardLooksOutOnSomeFramesAndPursuesACandidate) {
  Store s(0x20000, 0xFFFF'FFFF, 4);
  add_neighbour(s, 9, 6.0f);
  world_fx::WorldFx fx;
  fx.random.state = 1;
  int frames = 0;
  Type10Step<bool> acquired = false;
  while (frames < 64 && acquired == Type10Step<bool>(false)) {
    const std::uint32_t before = fx.random.state;
    acquired = guard::acquire(s.m, ID, fx);
    ++frames;
    // Every frame draws once; a frame that does not look changes nothing.
    WorldRandom expected{before};
    const bool looked = (expected.next() & 0x30000) == 0;
    if (!looked) {
      EXPECT_EQ(fx.random.state, expected.state);
      EXPECT_EQ(acquired, Type10Step<bool>(false));
      EXPECT_TRUE(guard::acquiring_graph_authenticates(s.actor()));
    }
  }
  ASSERT_EQ(acquired, Type10Step<bool>(true)) << debug_text(acquired.error());
  EXPECT_TRUE(search::pursuing_graph_authenticates(s.actor()));
  // The acquisition's task is gone with the guard graph; the visit ended.
  EXPECT_EQ(slot_state(s.actor(), entity::ActorTaskSlot::Secondary), nullptr);

  Store held(0x20000, 0xFFFF'FFFF, 4);
  held.actor().type10_body->search.axis_flag = 1;
  EXPECT_EQ(guard::acquire(held.m, ID, fx), std::unexpected(Intro2Type10Block::runtime("Guard search axis")));

  // A candidate whose state cannot be read stops a frame that looks.
  Store unreadable(0x20000, 0xFFFF'FFFF, 4);
  Entity& n = add_neighbour(unreadable, 9, 6.0f);
  n.state_flags = {0x1, 0x1};
  Type10Step<bool> stopped = false;
  for (int frame = 0; frame < 64 && stopped == Type10Step<bool>(false); ++frame) stopped = guard::acquire(unreadable.m, ID, fx);
  EXPECT_EQ(stopped, std::unexpected(Intro2Type10Block::runtime("Guard candidate state")));
  const auto task = unreadable.actor().actor_tasks.task_in_slot(entity::ActorTaskSlot::Secondary);
  ASSERT_TRUE(task);
  EXPECT_FALSE(unreadable.actor().actor_tasks.wrappers().find(*task)->flags.in_callback);
}

// A type-29 actor under attack may take to Run Away: its look-out then finds
// the threat near it and flees from it; the flee's frame answers at once when
// the threat has gone.
TEST(Type10Acquisition, AFleeingActorTakesItsThreatAndEndsWithIt) {
  using actor_task_dispatcher::ActorTaskRuntimeFamily;
  const entity_behavior::BehaviorProgram* run_away = entity_behavior::behavior_program(FLEE_CLASS);
  ASSERT_NE(run_away, nullptr);
  // A seed whose reselection under attack draws Run Away.
  std::optional<Store> s;
  for (std::uint32_t seed = 1; seed < 64 && !s; ++seed) {
    s.emplace(0x20000, 0xFFFF'FFFF, 6);
    Entity& e = s->actor();
    e.checked_hit.last_hit_tick = 900;
    WorldRandom random{seed * 0x9E37'79B9u};
    const auto chosen = native::reselect_acquiring(e, s->m.type_metadata[29], 1000, random);
    ASSERT_TRUE(chosen);
    if (chosen->program->class_id != FLEE_CLASS) s.reset();
  }
  ASSERT_TRUE(s);
  add_neighbour(*s, 9, 6.0f);
  world_fx::WorldFx fx;
  // A record whose cry is not stated refuses the flee and leaves the actor
  // looking out as it was; the family's record names none.
  const auto looking = s->actor().actor_tasks;
  EXPECT_EQ(flee::acquire(s->m, ID, s->m.type_metadata[29], fx),
            std::unexpected(Intro2Type10Block::runtime("Run Away audio")));
  EXPECT_EQ(s->actor().actor_tasks.task_in_slot(entity::ActorTaskSlot::Primary),
            looking.task_in_slot(entity::ActorTaskSlot::Primary));
  flee::state_fleeing_types(s->m.type_metadata);
  EXPECT_TRUE(native::authenticate_metadata(6, s->m.type_metadata[29]));
  const auto fled = flee::acquire(s->m, ID, s->m.type_metadata[29], fx);
  ASSERT_TRUE(fled) << debug_text(fled.error());
  const Entity& e = s->actor();
  const auto* flight = slot_state(e, entity::ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::RunAway>();
  ASSERT_NE(flight, nullptr);
  EXPECT_EQ(flight->private_state.tracked_entity_handle, 9u);
  // The look-out's range and filter are the actor's own search record; the
  // common one stays as it was.
  EXPECT_EQ(e.type10_body->search.axis_flag, 0u);
  EXPECT_TRUE(e.actor_common_axis.is_unresolved());

  WorldRandom random{3};
  Intro2Type10FrameContext frame{.metadata = &s->m.type_metadata[29], .callback_elapsed_micros = 20000, .world = &fx};
  s->actor().type10_body->search.axis_flag = 1;
  EXPECT_EQ(flee::tick_primary(s->m, ID, frame, fx, random), std::unexpected(Intro2Type10Block::runtime("Run Away axis")));
  s->actor().type10_body->search.axis_flag = 0;
  s->m.find_entity(9)->live = 0;
  EXPECT_EQ(flee::tick_primary(s->m, ID, frame, fx, random), Type10Step<bool>(true));
  const auto task = s->actor().actor_tasks.task_in_slot(entity::ActorTaskSlot::Primary);
  ASSERT_TRUE(task);
  EXPECT_FALSE(s->actor().actor_tasks.wrappers().find(*task)->flags.in_callback);
}

using ActorTaskRuntime = actor_task_dispatcher::ActorTaskRuntime;

// A type-29 actor born to mob (the seed's draw chose Mobbing Target), a live
// neighbour of the player's kind 6 world units east of it, and flat ground
// at height 0 under a sea at -2000.
struct Mobber {
  static constexpr std::uint32_t TARGET = 9;
  std::optional<Store> s;
  world_fx::WorldFx fx;
  qel_formats::terrain::TerrainGrid ground = testkit::terrain_grid(testkit::flat_terrain(0, -2000));
  Mobber() {
    for (std::uint32_t seed = 1; seed < 64 && !s; ++seed) {
      s.emplace(0x20000, 0xFFFF'FFFF, 6);
      WorldRandom random{seed * 0x9E37'79B9u};
      const auto chosen = native::reselect_acquiring(s->actor(), s->m.type_metadata[29], 0, random);
      EXPECT_TRUE(chosen);
      if (!chosen || chosen->program->class_id != MOBBING_CLASS) s.reset();
    }
    EXPECT_TRUE(s);
    add_neighbour(*s, TARGET, 6.0f);
  }
  Entity& actor() { return s->actor(); }
  Entity& target() { return *s->m.find_entity(TARGET); }
  const ActorTaskRuntime* primary() { return slot_state(actor(), entity::ActorTaskSlot::Primary); }
  Type10Step<bool> tick(std::uint32_t seed = 3) {
    WorldRandom random{seed};
    const Intro2Type10FrameContext frame{.metadata = &s->m.type_metadata[29],
                                         .terrain = &ground,
                                         .callback_elapsed_micros = 20000,
                                         .active_model = *actor().active_model,
                                         .world = &fx};
    return mobbing::tick_primary(s->m, ID, frame, random);
  }
};
// A mobber looks out by the guard's one-in-four draw; on a frame it looks it
// takes the neighbour and approaches it, nothing beside the approach.
TEST(Type10Mobbing, TheLookOutTakesATargetAndApproachesIt) {
  using actor_task_dispatcher::ActorTaskRuntimeFamily;
  Mobber m;
  ASSERT_TRUE(m.s);
  WorldRandom random{1};
  Type10Step<bool> acquired = false;
  for (int frame = 0; frame < 64 && acquired == Type10Step<bool>(false); ++frame) {
    acquired = mobbing::acquire(m.s->m, ID, random);
  }
  ASSERT_EQ(acquired, Type10Step<bool>(true)) << debug_text(acquired.error());
  EXPECT_TRUE(mobbing::pursuing_graph_authenticates(m.actor()));
  const auto* approach = m.primary()->get_if<ActorTaskRuntimeFamily::MobbingApproach>();
  ASSERT_NE(approach, nullptr);
  EXPECT_EQ(approach->private_state.tracked_entity_handle, Mobber::TARGET);
  EXPECT_EQ(approach->private_state.direction, 1);
  EXPECT_EQ(approach->private_state.target_position_raw, wander_near_location::unpack_position_words(m.actor().position_raw()));
  EXPECT_EQ(slot_state(m.actor(), entity::ActorTaskSlot::Secondary), nullptr);
  // An approach is no longer looking out.
  EXPECT_EQ(mobbing::acquire(m.s->m, ID, random), std::unexpected(Intro2Type10Block::of(Kind::Graph)));

  Mobber held;
  held.actor().type10_body->search.axis_flag = 1;
  EXPECT_EQ(mobbing::acquire(held.s->m, ID, random), std::unexpected(Intro2Type10Block::runtime("Mobbing search axis")));
}

// The style switch publishes the approach or the dive on the target, resets
// the flight planner by one draw (the dive's flag set only for the dive) and
// keeps the current target unless told another.
TEST(Type10Mobbing, TheStyleSwitchPublishesTheApproachOrTheDive) {
  using actor_task_dispatcher::ActorTaskRuntimeFamily;
  Mobber m;
  ASSERT_TRUE(m.s);
  WorldRandom random{5};
  // The acquiring context names no target yet.
  EXPECT_EQ(mobbing::switch_style(m.actor(), mobbing::APPROACH, false, 0, random),
            std::unexpected(Intro2Type10Block::behavior("Mobbing context target")));
  EXPECT_EQ(random.state, 5u);
  ASSERT_TRUE(mobbing::switch_style(m.actor(), mobbing::DIVE, true, Mobber::TARGET, random));
  WorldRandom drawn{5};
  const std::uint32_t g = drawn.next();
  EXPECT_EQ(random.state, drawn.state);
  const Type10SubGState& sub_g = *m.actor().type10_body->sub_g;
  EXPECT_EQ(sub_g.timer, ecs::RetailRuntimeValue<std::uint16_t>::known(static_cast<std::uint16_t>(700 + (g >> 24))));
  EXPECT_EQ(sub_g.fourth, ecs::RetailRuntimeValue<std::uint32_t>::known(1));
  ASSERT_NE(m.primary()->get_if<ActorTaskRuntimeFamily::MobbingDive>(), nullptr);
  EXPECT_TRUE(mobbing::pursuing_graph_authenticates(m.actor()));
  // A contact sends a dive back to the approach, on the same target; an
  // approach it refuses.
  ASSERT_TRUE(mobbing::dive_contact_returns_to_approach(m.actor(), random));
  const auto* approach = m.primary()->get_if<ActorTaskRuntimeFamily::MobbingApproach>();
  ASSERT_NE(approach, nullptr);
  EXPECT_EQ(approach->private_state.tracked_entity_handle, Mobber::TARGET);
  EXPECT_EQ(m.actor().type10_body->sub_g->fourth, ecs::RetailRuntimeValue<std::uint32_t>::known(0));
  EXPECT_EQ(mobbing::dive_contact_returns_to_approach(m.actor(), random),
            std::unexpected(Intro2Type10Block::of(Kind::Graph)));
}

// The live target: gone, dying or empty it is none; a state that cannot be
// read is the error naming it.
TEST(Type10Mobbing, TheLiveTargetIsNoneWhenLostAndAnErrorWhenUnreadable) {
  using Found = Type10Step<std::optional<wander_near_location::RawPositionWords>>;
  struct Case {
    const char* what;
    ecs::RetailStateWord state;
    bool gone;
    std::optional<Intro2Type10Block> error;
    bool found;
  };
  const Case cases[] = {
      {"live", {0x1, 0xFFFF'FFFF}, false, std::nullopt, true},
      {"gone", {0x1, 0xFFFF'FFFF}, true, std::nullopt, false},
      {"dying", {0x4000, 0xFFFF'FFFF}, false, std::nullopt, false},
      {"empty", {0, 0xFFFF'FFFF}, false, std::nullopt, false},
      {"zero state not wholly known", {0, 0x4000}, false, Intro2Type10Block::runtime("Mobbing target state"), false},
      {"dying bit not known", {0x1, 0x1}, false, Intro2Type10Block::runtime("Mobbing target dying bit"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mobber m;
    ASSERT_TRUE(m.s);
    m.target().state_flags = c.state;
    if (c.gone) m.target().live = 0;
    const Found found = mobbing::live_target(m.s->m, Mobber::TARGET);
    if (c.error) {
      EXPECT_EQ(found, std::unexpected(*c.error));
    } else {
      ASSERT_TRUE(found);
      EXPECT_EQ(found->has_value(), c.found);
      if (c.found) {
        EXPECT_EQ(**found, wander_near_location::unpack_position_words(m.target().position_raw()));
      }
    }
  }
  Mobber m;
  EXPECT_EQ(mobbing::live_target(m.s->m, 0), Found(std::nullopt));
}

// A dive with less than 200 raw units of clearance over the ground pulls out
// without flying; with 200 it flies on; a dive whose target is gone returns.
TEST(Type10Mobbing, ADiveNearTheGroundPullsOutWithoutFlying) {
  using actor_task_dispatcher::ActorTaskRuntimeFamily;
  const auto diving = [](std::int16_t height) {
    auto m = std::make_unique<Mobber>();
    WorldRandom random{5};
    m->target().set_position_raw(std::uint64_t{0x4D80} | std::uint64_t{0} << 16 | std::uint64_t{0x3A80} << 32);
    m->actor().set_position_raw(std::uint64_t{0x4D80} | std::uint64_t{static_cast<std::uint16_t>(height)} << 16 |
                                std::uint64_t{0x3A80} << 32);
    EXPECT_TRUE(mobbing::switch_style(m->actor(), mobbing::DIVE, true, Mobber::TARGET, random));
    return m;
  };
  const std::int16_t model = static_cast<std::int16_t>(*diving(1000)->actor().active_model);
  {
    auto m = diving(static_cast<std::int16_t>(199 + model));
    const std::uint64_t at = m->actor().position_raw();
    EXPECT_EQ(m->tick(), Type10Step<bool>(false));
    EXPECT_NE(m->primary()->get_if<ActorTaskRuntimeFamily::MobbingApproach>(), nullptr);
    EXPECT_EQ(m->actor().position_raw(), at);
  }
  {
    auto m = diving(static_cast<std::int16_t>(200 + model));
    const auto ticked = m->tick();
    ASSERT_TRUE(ticked) << debug_text(ticked.error());
    EXPECT_NE(m->primary()->get_if<ActorTaskRuntimeFamily::MobbingDive>(), nullptr);
  }
  {
    auto m = diving(2000);
    m->target().live = 0;
    EXPECT_EQ(m->tick(), Type10Step<bool>(false));
    EXPECT_NE(m->primary()->get_if<ActorTaskRuntimeFamily::MobbingApproach>(), nullptr);
  }
}

// The approach dives once it is within 511 raw units of its target on x and
// z and more than 300 above it, facing it; at 512 on z, or 300 above, it
// stays in the approach and hovers 500 above the target.
TEST(Type10Mobbing, TheApproachDivesCloseAboveItsTarget) {
  using actor_task_dispatcher::ActorTaskRuntimeFamily;
  struct Case {
    const char* what;
    std::uint16_t dx, dz;
    std::uint16_t above;
    bool dives;
  };
  const Case cases[] = {
      {"511, 511 and 301 above", 511, 511, 301, true},
      {"512 on z", 511, 512, 301, false},
      {"300 above", 511, 511, 300, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mobber m;
    ASSERT_TRUE(m.s);
    WorldRandom random{5};
    constexpr std::uint16_t X = 0x4D80, Z = 0x3A80, GROUND_Y = 1000;
    const auto packed = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
      return std::uint64_t{x} | std::uint64_t{y} << 16 | std::uint64_t{z} << 32;
    };
    m.target().set_position_raw(packed(X + c.dx, GROUND_Y, Z + c.dz));
    m.actor().set_position_raw(packed(X, GROUND_Y + c.above, Z));
    ASSERT_TRUE(mobbing::switch_style(m.actor(), mobbing::APPROACH, true, Mobber::TARGET, random));
    const auto ticked = m.tick();
    ASSERT_TRUE(ticked) << debug_text(ticked.error());
    EXPECT_FALSE(*ticked);
    EXPECT_EQ(m.primary()->get_if<ActorTaskRuntimeFamily::MobbingDive>() != nullptr, c.dives);
    if (!c.dives) {
      EXPECT_EQ(m.actor().type10_body->sub_g->timer, ecs::RetailRuntimeValue<std::uint16_t>::known(GROUND_Y + 500));
    }
  }
}

// A mover frame is bounded: one that has not ended within its rounds fails
// as one that did not terminate, and the actor keeps its place; the same
// frame with the full rounds flies.
TEST(Type10Mover, AFrameThatDoesNotEndWithinItsRoundsFailsInPlace) {
  for (const bool bounded : {true, false}) {
    Store s;
    world_fx::WorldFx fx;
    const qel_formats::terrain::TerrainGrid ground = testkit::terrain_grid(testkit::flat_terrain(0, -2000));
    const Intro2Type10FrameContext frame{.metadata = &s.m.type_metadata[5],
                                         .terrain = &ground,
                                         .callback_elapsed_micros = 20000,
                                         .active_model = *s.actor().active_model,
                                         .world = &fx};
    mover::WanderNearPrivateState state{};
    state.target_position_raw = wander_near_location::unpack_position_words(s.actor().position_raw());
    state.target_position_raw[0] = static_cast<std::int16_t>(state.target_position_raw[0] + 2000);
    const std::uint64_t at = s.actor().position_raw();
    WorldRandom random{3};
    const Type10Step<bool> moved = bounded ? mover::run(s.actor(), frame, state, std::nullopt, random, 1)
                                           : mover::run(s.actor(), frame, state, std::nullopt, random);
    if (bounded) {
      EXPECT_EQ(moved, std::unexpected(Intro2Type10Block::runtime(mover::MOVER_DID_NOT_TERMINATE)));
      EXPECT_EQ(s.actor().position_raw(), at);
    } else {
      EXPECT_TRUE(moved) << debug_text(moved.error());
    }
  }
}

// The airborne mover flies toward the actor's own Sub-G timer value, the
// clearance the approach raises to its target's height + 500: over the same
// ground from the same pose, a raised timer value drives the flight harder
// (its lift grows with the drive), for the type-10 family and type 57 alike.
TEST(Type10Mover, TheFlightDrivesTowardTheActorsTimerValue) {
  struct Case {
    const char* name;
    std::uint32_t type;
  };
  const qel_formats::terrain::TerrainGrid ground = testkit::terrain_grid(testkit::flat_terrain(0, -2000));
  for (const Case c : {Case{"a type-5 flyer", 5}, Case{"type 57", intro2_type57::TYPE57}}) {
    SCOPED_TRACE(c.name);
    const auto speed_after_a_frame = [&](std::uint16_t timer) {
      entity::EntityManager m;
      m.lease_high_word = 9;
      const std::uint64_t at = std::uint64_t{0x4D80} | std::uint64_t{800} << 16 | std::uint64_t{0x3A80} << 32;
      const bool born = c.type == 5 ? testkit::append_born_type10_actor(m, 1, ID, 0x20000, 0xFFFF'FFFF)
                                    : testkit::append_born_type57_actor(m, ID, 0x20000, at);
      EXPECT_TRUE(born);
      Entity& e = *m.find_entity(ID);
      e.set_position_raw(at);
      auto& sub_g = c.type == 5 ? e.type10_body->sub_g : e.type57_body->sub_g;
      sub_g->timer = ecs::RetailRuntimeValue<std::uint16_t>::known(timer);
      world_fx::WorldFx fx;
      const Intro2Type10FrameContext frame{.metadata = &m.type_metadata[c.type],
                                           .terrain = &ground,
                                           .callback_elapsed_micros = 20000,
                                           .active_model = *e.active_model,
                                           .world = &fx};
      mover::WanderNearPrivateState state{};
      state.target_position_raw = wander_near_location::unpack_position_words(e.position_raw());
      WorldRandom random{3};
      const Type10Step<bool> moved = c.type == 5 ? mover::run(e, frame, state, std::nullopt, random)
                                                 : intro2_type57::mover::run(e, frame, state, std::nullopt, random);
      EXPECT_TRUE(moved) << (moved ? "" : debug_text(moved.error()));
      const hover::RawVelocity v = entity::raw_velocity(e);
      return std::int64_t{v[0]} * v[0] + std::int64_t{v[1]} * v[1] + std::int64_t{v[2]} * v[2];
    };
    EXPECT_GT(speed_after_a_frame(3000), speed_after_a_frame(700));
  }
}

// The aim of a pursuing actor: its task and its native aim runtime.
namespace aimed {

namespace afs = native_aim_and_fire_step;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using entity::ActorTaskSlot;

AimAndFireTaskState& aim_task(Entity& e) {
  auto* state = e.actor_tasks.state_mut(*e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
  return *state->get_if<ActorTaskRuntimeFamily::AimAndFire>();
}

auto aim_once(Pursuit& p, bool elapsed_only = false, std::uint32_t micros = 20000) {
  return tick_intro2_type10_aim(elapsed_only, p.s.m, p.fx, ID, micros, p.s.m.type_metadata[5]);
}

// The full pass makes the runtime of the slot's profile, takes two ids a
// frame and, facing its target, queues shots of the slot's form; the drain
// turns them into combat projectiles and empties the queue.
TEST(Type10Aim, APursuerAimsQueuesItsSlotsShotsAndTheDrainFiresThem) {
  Pursuit p;
  const auto first = aim_once(p);
  ASSERT_TRUE(first) << first.error().reason;
  EXPECT_EQ(first->elapsed_ms, 20u);
  EXPECT_FALSE(first->reselects());
  ASSERT_TRUE(p.s.actor().native_aim);
  EXPECT_EQ(p.s.actor().native_aim->profile, native_aim_runtime::NativeBallisticProfileId{1});
  EXPECT_EQ(p.s.actor().native_aim->transaction_counter, 3u);
  std::uint64_t appended = first->shots_appended;
  for (int frame = 0; frame < 100 && appended == 0; ++frame) {
    const auto next = aim_once(p);
    ASSERT_TRUE(next) << next.error().reason;
    appended += next->shots_appended;
  }
  ASSERT_GT(appended, 0u) << "a pursuer facing its target fires within two seconds";
  const auto& shots = p.s.actor().native_aim->shots;
  ASSERT_EQ(shots.size(), appended);
  for (const auto& shot : shots) {
    EXPECT_TRUE(shot.kind == 0 && shot.speed == 2400 && shot.method == 10 && shot.muzzle == 0 && shot.combat == 0);
    EXPECT_TRUE(shot.source_id == ID && shot.owner_id == ID);
  }
  const std::size_t before = p.fx.pool.live_count;
  const auto drained = aim::drain_intro2_type10_shots(p.s.m, p.fx, {}, ID);
  ASSERT_TRUE(drained);
  EXPECT_EQ(*drained, appended);
  EXPECT_TRUE(p.s.actor().native_aim->shots.empty());
  EXPECT_GT(p.fx.pool.live_count, before);
}

// The ids of a frame never take 0: after u64::MAX comes 1.
TEST(Type10Aim, TheTransactionIdsSkipZeroOnWrap) {
  Pursuit p;
  ASSERT_TRUE(aim_once(p));
  p.s.actor().native_aim->transaction_counter = UINT64_MAX;
  ASSERT_TRUE(aim_once(p));
  EXPECT_EQ(p.s.actor().native_aim->transaction_counter, 2u) << "ids u64::MAX and 1 taken";
}

// Out of view the task only ages; its 5,000 ms end it and the actor reselects.
TEST(Type10Aim, TheTaskAgesOutOfViewAndEndsPastItsLifetime) {
  struct Case {
    std::uint32_t before_ms;
    bool elapsed_only;
    bool ends;
  };
  for (const Case c : {Case{4980, true, false}, Case{4981, true, true}, Case{4980, false, false}, Case{4981, false, true}}) {
    Pursuit p;
    aim_task(p.s.actor()).elapsed_ms = c.before_ms;
    const auto ticked = aim_once(p, c.elapsed_only);
    ASSERT_TRUE(ticked) << ticked.error().reason;
    EXPECT_EQ(ticked->elapsed_ms, c.before_ms + 20);
    EXPECT_EQ(ticked->reselects(), c.ends) << c.before_ms << " " << c.elapsed_only;
    EXPECT_EQ(ticked->expired, c.ends);
    EXPECT_EQ(p.s.actor().native_aim.has_value(), !c.elapsed_only) << "only a full pass makes the runtime";
  }
}

// Forged machines: a slot-1 launch at 1,500 (the speed slots 0, 2 and 3
// carry), a machine built for another shooter, and a reply of another turn.
struct LaunchAtFifteenHundred final : afs::AimMachineForgery {
  void forge_request(aim_and_fire_transaction::AimAndFireEmitterPoll& polled) override {
    auto* wrapped = std::get_if<aim_and_fire_transaction::poll_result::WrappedChildAction>(&polled);
    if (wrapped == nullptr) return;
    if (auto* launch = std::get_if<generic_projectile_emitter::action::ResolveTargetLaunch>(&wrapped->child.input)) {
      launch->launch_word = 1500;
    }
  }
};
struct AnotherShooter final : afs::AimMachineForgery {
  void forge_setup(aim_and_fire_transaction::AimAndFireEmitterSetup& setup) override {
    if (setup.child_request) setup.child_request->source_id += 1;
  }
};
struct StaleReply final : afs::AimMachineForgery {
  void forge_reply(aim_and_fire_transaction::AimAndFireReceiptEnvelope& envelope) override {
    envelope.action_sequence += 1;
  }
};

// Each refusal, and that it leaves the queue as it was. A forged machine
// may ask its question only once it fires, so the pass runs until refused.
TEST(Type10Aim, RefusalsNameTheFailedCheck) {
  static LaunchAtFifteenHundred launch_at_1500;
  static AnotherShooter another_shooter;
  static StaleReply stale_reply;
  struct Case {
    const char* what;
    std::function<void(Pursuit&)> spoil;
    NativeBallisticAimError error;
    afs::AimMachineForgery* forgery = nullptr;
  };
  const auto as_it_is = [](Pursuit&) {};
  const Case cases[] = {
      {"slot 1 launching at 1,500", as_it_is, afs::AIM_REQUEST_MISMATCH, &launch_at_1500},
      {"a machine for another shooter", as_it_is, afs::AIM_MACHINE_START_REFUSED, &another_shooter},
      {"a reply of another turn", as_it_is, afs::AIM_RESUME_REJECTED, &stale_reply},
      {"another slot's family record", [](Pursuit& p) { p.s.actor().type10_body->runtime->slot = 4; },
       afs::AIM_UNAUTHENTIC},
      {"not pursuing",
       [](Pursuit& p) { p.s.actor().actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary); },
       afs::AIM_UNAUTHENTIC},
      {"task in its callback",
       [](Pursuit& p) {
         Entity& e = p.s.actor();
         const auto task = *e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
         ASSERT_TRUE(e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Tertiary, task, [](auto&) {}));
       },
       afs::AIM_TASK_UNAVAILABLE},
      {"no emitter descriptor", [](Pursuit& p) { p.s.m.type_metadata[5].projectile_emitter = {}; },
       afs::AIM_EMITTER_UNAVAILABLE},
      {"emitter not at rest", [](Pursuit& p) { p.s.actor().type10_body->runtime->emitter_state.present[1] = true; },
       afs::AIM_RUNTIME_MISMATCH},
      {"its third counter running",
       [](Pursuit& p) { p.s.actor().type10_body->runtime->emitter_state.counters[2] = 1; }, afs::AIM_RUNTIME_MISMATCH},
      {"runtime of another profile",
       [](Pursuit& p) {
         ASSERT_TRUE(aim_once(p));
         p.s.actor().native_aim->profile = native_aim_runtime::NativeBallisticProfileId{4};
       },
       afs::AIM_RUNTIME_MISMATCH},
  };
  {
    Pursuit p;
    EXPECT_EQ(tick_intro2_type10_aim(false, p.s.m, p.fx, 77, 20000, p.s.m.type_metadata[5]).error(),
              afs::AIM_ENTITY_MISSING);
  }
  for (const Case& c : cases) {
    Pursuit p;
    c.spoil(p);
    std::optional<afs::ScopedAimMachineForgery> forged;
    if (c.forgery != nullptr) forged.emplace(*c.forgery);
    auto refused = aim_once(p);
    for (int frame = 0; frame < 100 && refused && c.forgery != nullptr; ++frame) refused = aim_once(p);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error(), c.error) << c.what << ": " << refused.error().reason;
    if (c.forgery != nullptr && p.s.actor().native_aim) {
      EXPECT_TRUE(p.s.actor().native_aim->shots.empty()) << c.what << ": a refused machine fires nothing";
    }
  }
}

// The pursuing graph holds only with an Aim And Fire tertiary task; an aim
// whose graph check were to pass another task there stops the game.
TEST(Type10Aim, AnotherTertiaryTaskPastTheGraphCheckStopsTheGame) {
  Pursuit p;
  Entity& e = p.s.actor();
  const actor_task_dispatcher::ActorTaskRuntime chase = *e.actor_task_state(ActorTaskSlot::Primary);
  e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary, chase);
  EXPECT_EQ(aim_once(p).error(), afs::AIM_UNAUTHENTIC) << "the family's own graph check refuses it first";
  ground_family_aim::GroundAimMember forged = aim::type10_aim_member(1);
  forged.pursuing_graph_authenticates = [](const Entity&) { return true; };
  try {
    (void)ground_family_aim::tick_member_aim(forged, false, p.s.m, p.fx, ID, 20000, p.s.m.type_metadata[5]);
    ADD_FAILURE() << "no stop";
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_STREQ(stop.what(), "internal error: entered unreachable code: authenticated native Tertiary is AimAndFire");
  }
}

// The aim trusts a metadata check its frame ran only for the actor's own
// slot and the very row the frame proved: a row of a wrong mass is refused
// otherwise, and the outcome with a good row is the same either way.
TEST(Type10Aim, ARowIsTrustedOnlyForTheSlotAndRowTheFrameProved) {
  const Intro2Type10Slot own = 1;  // type 5
  struct Case {
    const char* what;
    bool spoiled;
    std::optional<Intro2Type10Slot> proved_for;
    bool passes;
  };
  const Case cases[] = {
      {"good row, nothing proved", false, std::nullopt, true},
      {"good row, proved for its slot", false, own, true},
      {"wrong mass, nothing proved", true, std::nullopt, false},
      {"wrong mass, proved for another slot", true, Intro2Type10Slot{0}, false},
      {"wrong mass, proved for its slot", true, own, true},
  };
  std::optional<std::uint64_t> shots;
  for (const Case& c : cases) {
    Pursuit p;
    if (c.spoiled) p.s.m.type_metadata[5].mass = 99;
    const auto aimed = tick_intro2_type10_aim(false, p.s.m, p.fx, ID, 20000, p.s.m.type_metadata[5], c.proved_for);
    ASSERT_EQ(aimed.has_value(), c.passes) << c.what;
    if (!aimed) {
      EXPECT_EQ(aimed.error(), afs::AIM_EMITTER_UNAVAILABLE) << c.what;
      EXPECT_FALSE(p.s.actor().native_aim) << c.what << ": a refused aim makes no runtime";
      continue;
    }
    if (!shots) shots = aimed->shots_appended;
    EXPECT_EQ(aimed->shots_appended, *shots) << c.what;
  }
  // Proved for another row (a good copy) than the one the member reads: checked again.
  Pursuit p;
  const auto other = p.s.m.type_metadata[5];
  p.s.m.type_metadata[5].mass = 99;
  EXPECT_EQ(ground_family_aim::tick_member_aim(aim::type10_aim_member(own), false, p.s.m, p.fx, ID, 20000,
                                               p.s.m.type_metadata[5], &other)
                .error(),
            afs::AIM_EMITTER_UNAVAILABLE);
}

// The drain re-checks the shooter; a malformed shot is dropped while the
// good one before it still flies.
TEST(Type10ShotDrain, ChecksTheShooterAndDropsOnlyAMalformedShot) {
  using intro2_projectiles::NativeShotDrainCode;
  Pursuit p;
  EXPECT_EQ(aim::drain_intro2_type10_shots(p.s.m, p.fx, {}, ID).error().code, NativeShotDrainCode::RuntimeUnavailable);
  ASSERT_TRUE(aim_once(p));
  auto& shots = p.s.actor().native_aim->shots;
  shots.clear();
  EXPECT_EQ(aim::drain_intro2_type10_shots(p.s.m, p.fx, {}, ID), 0u) << "nothing queued, nothing done";
  shot_request::GenericEmitterAppendRequest good;
  good.speed = 2400;
  good.source_id = good.owner_id = ID;
  good.method = 10;
  good.direction = {0, 0, 0x7FFF'FFFF};
  shot_request::GenericEmitterAppendRequest bad = good;
  bad.speed = 1500;
  shots = {good, bad};
  p.s.actor().type10_body->runtime->emitter_state.counters[0] = 1;
  EXPECT_EQ(aim::drain_intro2_type10_shots(p.s.m, p.fx, {}, ID).error().code,
            NativeShotDrainCode::RuntimeContractMismatch);
  EXPECT_EQ(p.s.actor().native_aim->shots.size(), 2u) << "a refused drain keeps the queue";
  p.s.actor().type10_body->runtime->emitter_state.counters[0] = 0;
  const std::size_t before = p.fx.pool.live_count;
  EXPECT_EQ(aim::drain_intro2_type10_shots(p.s.m, p.fx, {}, ID), 1u);
  EXPECT_TRUE(p.s.actor().native_aim->shots.empty());
  EXPECT_EQ(p.fx.pool.live_count, before + 1);
  EXPECT_EQ(intro2_projectiles::shipped_emitter_families().find(aim::TYPE10_EMITTER_FAMILY),
            &aim::type10_emitter_family());
}

}  // namespace aimed

}  // namespace qel_game::intro2_type10::live_test
