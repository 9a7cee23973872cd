/*
 * Drives the type-86 frame tick and the cargo hit boundary against test worlds in which one person
 * is born. An owner is taken from the world and ticked, and the owner in the result goes into the
 * next tick, so the chain ends once a tick returns none. The outcomes are told apart by what
 * becomes of the owner: Advanced and Waiting frames go on, Blocked names a reason, Pending marks
 * an interrupted owner, and Dropped gives no owner back. The tests that run through a table of
 * cases build a new world for each, so one case's damage can't reach the next.
 */
#include "qel_game/families/native_type86/world.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string_view>

#include "qel_game/families/native_type86/cargo.hpp"
#include "testkit/four_choice_world.hpp"
#include "testkit/held_tick.hpp"

namespace qel_game::native_type86 {
namespace {

using OutcomeKind = Type86Outcome::Kind;
constexpr std::uint32_t PERSON_ID = 4;
// 24576 and 28672 in raw units, far enough from both ends of 16 bits that the 2048 either way
// allowed below can't wrap a coordinate.
constexpr std::uint16_t SPAWN_X = 0x6000, SPAWN_Z = 0x7000;

// Ticks the owner until its frame is not deferred (at most `limit` ticks).
Type86Tick tick_until_stepped(testkit::FourChoiceWorld& w, Type86Owner owner, int limit = 50) {
  // The first tick runs before the loop, which is why the count starts at 1: a limit of 50 means
  // this tick and up to 49 more. If the limit runs out the result is still Waiting, so callers
  // have to check the outcome themselves.
  Type86Tick t = tick_type86(w.store, std::move(owner), w.context());
  for (int i = 1; i < limit && t.outcome.kind == OutcomeKind::Waiting && t.owner; ++i) {
    // Taking the owner out of `t` before `t` is overwritten carries the same owner from frame to
    // frame; the loop condition has already made sure there is one.
    t = tick_type86(w.store, std::move(*t.owner), w.context());
  }
  return t;
}

TEST(NativeType86World, ABornPersonWandersAboutItsSpawnOnTheGround) {
  testkit::FourChoiceWorld w;
  w.born(PERSON_ID, 78, SPAWN_X, SPAWN_Z);
  Type86Owner owner = w.owner(PERSON_ID);
  ASSERT_EQ(owner.graph.kind, TaskKind::Wander);
  int advanced = 0;
  // Waiting frames count for nothing here, which is why 600 frames are run to ask for just over
  // 100 advanced ones.
  for (int frame = 0; frame < 600; ++frame) {
    Type86Tick t = tick_type86(w.store, std::move(owner), w.context());
    ASSERT_TRUE(t.owner) << frame;
    // The reason is read only when the assertion fails, since the streamed message isn't evaluated
    // otherwise; a frame that isn't Blocked need not carry one.
    ASSERT_NE(t.outcome.kind, OutcomeKind::Blocked) << frame << " " << debug_text(*t.outcome.reason);
    if (t.outcome.kind == OutcomeKind::Advanced) ++advanced;
    owner = std::move(*t.owner);
  }
  EXPECT_GT(advanced, 100) << "the scheduler grants it a step now and then";
  const entity::Entity& p = w.person(PERSON_ID);
  const entity::RawPosition at = entity::raw_position(p);
  // A pair comparison, so a walk along a single axis is enough to pass.
  EXPECT_NE(std::pair(at.x, at.z), std::pair(SPAWN_X, SPAWN_Z)) << "it walked";
  EXPECT_LE(std::abs(static_cast<int>(at.x) - SPAWN_X), 2048);
  EXPECT_LE(std::abs(static_cast<int>(at.z) - SPAWN_Z), 2048);
  EXPECT_NEAR(at.y, w.terrain.bilinear_height_raw(at.x, at.z), 64) << "it keeps to the ground";
  EXPECT_EQ(*p.health_state.known_value(), 1500u);
  // The bit has to be both known and set: a value bit whose mask bit is clear counts as unknown
  // and would fail here.
  EXPECT_NE(p.state_flags.value & p.state_flags.known_mask & (1u << 23), 0u) << "grounded";
}

// An owner ticked where it is held goes frame after frame as one handed in
// and back: the same outcomes, owner and person; an interrupted owner stays
// as it was; an owner of another lease keeps nothing.
TEST(NativeType86World, AnOwnerTickedWhereItIsHeldGoesOnAsOneHandedInAndBack) {
  // Two worlds with the same birth, because each tick changes its person and its world's random
  // state; ticking both owners in one world would make them disturb each other.
  testkit::FourChoiceWorld moved, held;
  moved.born(PERSON_ID, 78, SPAWN_X, SPAWN_Z);
  held.born(PERSON_ID, 78, SPAWN_X, SPAWN_Z);
  Type86Owner handed = moved.owner(PERSON_ID);
  Type86Owner kept = held.owner(PERSON_ID);
  int advanced = 0;
  testkit::expect_held_ticks_go_as_handed(
      handed, kept, [&](const Type86Owner& o) { return tick_type86(moved.store, o, moved.context()); },
      [&](Type86Owner& o) { return tick_type86_in_place(held.store, o, held.context()); },
      [&] { return held.person(PERSON_ID) == moved.person(PERSON_ID); }, OutcomeKind::Advanced, advanced);
  // A fatal assertion inside the helper returns from the helper alone, so this line is what stops
  // the test before the checks that build on its frames.
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_GT(advanced, 10) << "the frames ran their steps";

  kept.interrupted = true;
  // A full copy taken after the flag is set, so the later comparison covers every field that owner
  // equality looks at, not just the flag.
  const Type86Owner interrupted = kept;
  const PersonStep pending = tick_type86_in_place(held.store, kept, held.context());
  EXPECT_TRUE(pending.kept);
  EXPECT_EQ(pending.outcome.kind, OutcomeKind::Pending);
  EXPECT_TRUE(kept == interrupted);

  kept.interrupted = false;
  // Flipping one bit makes the token differ whatever its value was. The interruption is cleared
  // first so that the changed lease is all that sets this owner apart from one that could run.
  kept.runtime.allocation.frame_token ^= 1;
  const PersonStep gone = tick_type86_in_place(held.store, kept, held.context());
  EXPECT_FALSE(gone.kept);
  EXPECT_EQ(gone.outcome.kind, OutcomeKind::Dropped);
}

// A hit's boundary is complete for an owner the person would give again as
// it stands: the same lease, identity and graph, or the graph its last
// relation transaction recorded.
TEST(NativeType86Cargo, TheHitBoundaryHoldsOnlyForTheOwnerThePersonWouldGiveNow) {
  struct Case {
    const char* what;
    // Gets both sides, since a case may spoil the owner, the person, or one to match the other.
    std::function<void(Type86Owner&, entity::Entity&)> spoil;
    bool complete;
  };
  const Case cases[] = {
      {"the owner as taken", [](Type86Owner&, entity::Entity&) {}, true},
      {"interrupted", [](Type86Owner& o, entity::Entity&) { o.interrupted = true; }, false},
      {"another lease", [](Type86Owner& o, entity::Entity&) { o.runtime.allocation.frame_token ^= 1ull << 32; }, false},
      {"another anchor", [](Type86Owner& o, entity::Entity&) { o.runtime.anchor_raw[0] ^= 1; }, false},
      {"another task", [](Type86Owner& o, entity::Entity&) { o.graph.task_id += 1; }, false},
      {"another context", [](Type86Owner& o, entity::Entity&) { o.graph.context.style_table_index_raw_at_0x10 ^= 1; },
       false},
      {"another kind", [](Type86Owner& o, entity::Entity&) { o.graph.kind = TaskKind::Exploding; }, false},
      {"another task, the person's graph recorded as its relation",
       [](Type86Owner& o, entity::Entity& p) {
         // Owner and person disagree here just as in the plain "another task" case: the person
         // shows task T, the owner holds T + 1. What turns the answer to true is the relation
         // record, which is made equal to the graph the person shows.
         const auto shown = published_graph(p);
         // Failing here leaves just the lambda; the loop still goes on to its own expectation for
         // this case.
         ASSERT_TRUE(shown);
         p.type86_runtime->relation_graph = RelationGraphPublication{shown->task_id, shown->context};
         o.graph.task_id += 1;
       },
       true},
      {"the person shows no graph",
       [](Type86Owner&, entity::Entity& p) { p.behavior_context = decltype(p.behavior_context){}; }, false},
      {"the person fails its family check", [](Type86Owner&, entity::Entity& p) { p.capability_flags ^= 1; }, false},
  };
  for (const Case& c : cases) {
    testkit::FourChoiceWorld w;
    w.born(PERSON_ID, 78, SPAWN_X, SPAWN_Z);
    Type86Owner owner = w.owner(PERSON_ID);
    // Spoiled after the owner was taken, so the owner still describes the person as it was before
    // the change.
    c.spoil(owner, w.person(PERSON_ID));
    EXPECT_EQ(cargo::completed_hit_boundary(owner, w.store), c.complete) << c.what;
  }
}

// The frame trusts a type row that passed its check only until the table
// changes: a row spoiled after a good frame refuses the next, and passes
// again once mended.
TEST(NativeType86World, AFrameChecksItsTypeRowAgainOnceTheTableChanges) {
  testkit::FourChoiceWorld w;
  w.born(PERSON_ID, 78, SPAWN_X, SPAWN_Z);
  // A good frame has to come first: the test is about a row that has already passed its check, not
  // one refused at first sight.
  Type86Tick t = tick_until_stepped(w, w.owner(PERSON_ID));
  ASSERT_EQ(t.outcome.kind, OutcomeKind::Advanced);
  auto& row = w.store.type_metadata[78];
  // A copy, needed because the reset on the next line destroys the value in the table.
  const auto initializer = row.initializer;
  row.initializer.reset();
  t = tick_type86(w.store, std::move(*t.owner), w.context());
  ASSERT_EQ(t.outcome.kind, OutcomeKind::Blocked);
  // The debug form wraps the reason's text in its category; the test of metadata refusals compares
  // the bare text, "initializer", for the same spoiled row.
  EXPECT_EQ(debug_text(*t.outcome.reason), "Runtime(initializer)");
  EXPECT_FALSE(t.outcome.prefix_committed) << "refused before the scheduler prefix";
  w.store.type_metadata[78].initializer = initializer;
  t = tick_until_stepped(w, std::move(*t.owner));
  EXPECT_EQ(t.outcome.kind, OutcomeKind::Advanced);
}

TEST(NativeType86World, AnInterruptedOwnerWaitsWithoutDrawingOrMoving) {
  testkit::FourChoiceWorld w;
  w.born(PERSON_ID, 78, SPAWN_X, SPAWN_Z);
  Type86Owner owner = w.owner(PERSON_ID);
  owner.interrupted = true;
  // Random state and position are noted before the ticks. Equal values afterwards show that the
  // waiting frames neither drew a number nor moved the person.
  const std::uint32_t state = w.random.state;
  const std::uint64_t raw = w.person(PERSON_ID).position_raw();
  for (int i = 0; i < 3; ++i) {
    // The owner is passed as a copy, so the three ticks all start from the same interrupted owner.
    Type86Tick t = tick_type86(w.store, owner, w.context());
    EXPECT_EQ(t.outcome.kind, OutcomeKind::Pending);
    EXPECT_EQ(t.outcome.code(), 29u);
    ASSERT_TRUE(t.owner);
    EXPECT_EQ(*t.owner, owner);
  }
  EXPECT_EQ(w.random.state, state);
  EXPECT_EQ(w.person(PERSON_ID).position_raw(), raw);
}

// A refusal before the scheduler prefix leaves the owner runnable; one after
// it parks the owner, whose later ticks wait.
TEST(NativeType86World, FrameRefusalsKeepOrParkTheOwner) {
  const struct {
    std::string_view text;
    std::function<void(entity::Entity&)> change;
    // True for a refusal after the scheduler prefix. It stands for three things checked below: the
    // prefix was committed, the owner comes back interrupted, and its next tick is Pending.
    bool parked;
  } cases[] = {
      {"outer state", [](entity::Entity& p) { p.state_flags.known_mask &= ~(1u << 25); }, false},
      {"local actor", [](entity::Entity& p) { p.state_flags.value |= 1u << 31; }, false},
      {"local unattached actor", [](entity::Entity& p) { p.state_flags.value |= 1u << 12; }, false},
      {"local unattached actor", [](entity::Entity& p) { p.carrier_id = 9; }, false},
      {"effective2F", [](entity::Entity& p) { p.effective_flags = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(46); }, false},
      {"callback B2", [](entity::Entity& p) { p.pending_callback_mass.flag = 1; }, true},
  };
  for (const auto& c : cases) {
    testkit::FourChoiceWorld w;
    w.born(PERSON_ID, 78, SPAWN_X, SPAWN_Z);
    Type86Owner owner = w.owner(PERSON_ID);
    c.change(w.person(PERSON_ID));
    // A single tick might just be told to wait, so the frame is repeated until the spoiled state
    // is met.
    const Type86Tick t = tick_until_stepped(w, owner);
    ASSERT_EQ(t.outcome.kind, OutcomeKind::Blocked) << c.text;
    ASSERT_TRUE(t.outcome.reason);
    EXPECT_EQ(t.outcome.reason->text(), c.text);
    EXPECT_EQ(t.outcome.prefix_committed, c.parked) << c.text;
    ASSERT_TRUE(t.owner) << c.text;
    EXPECT_EQ(t.owner->interrupted, c.parked) << c.text;
    const Type86Tick again = tick_type86(w.store, *t.owner, w.context());
    // Compares two truth values, so it also demands that an owner which was not parked does not
    // come back Pending.
    EXPECT_EQ(again.outcome.kind == OutcomeKind::Pending, c.parked) << c.text;
  }
}

TEST(NativeType86World, MetadataAndModelRefusalsComeBeforeThePrefix) {
  const struct {
    std::string_view text;
    std::function<void(testkit::FourChoiceWorld&)> change;
  } cases[] = {
      {"canonical person metadata", [](testkit::FourChoiceWorld& w) { w.store.type_metadata[78].mass = 11; }},
      {"initializer", [](testkit::FourChoiceWorld& w) { w.store.type_metadata[78].initializer.reset(); }},
      {"terrain", [](testkit::FourChoiceWorld&) {}},
  };
  for (const auto& c : cases) {
    testkit::FourChoiceWorld w;
    w.born(PERSON_ID, 78, SPAWN_X, SPAWN_Z);
    const Type86Owner owner = w.owner(PERSON_ID);
    c.change(w);
    auto context = w.context();
    // The terrain belongs to the context and not to the world, so this case's change does nothing
    // and the pointer is cleared here instead.
    if (c.text == "terrain") context.terrain = nullptr;
    const std::uint32_t state = w.random.state;
    // One tick is enough: these refusals come before the scheduler could defer the frame.
    const Type86Tick t = tick_type86(w.store, owner, context);
    ASSERT_EQ(t.outcome.kind, OutcomeKind::Blocked) << c.text;
    EXPECT_EQ(t.outcome.reason->text(), c.text);
    EXPECT_FALSE(t.outcome.prefix_committed);
    EXPECT_EQ(w.random.state, state) << c.text << ": nothing drawn";
  }
}

TEST(NativeType86World, AnOwnerThatNoLongerDescribesItsPersonIsDropped) {
  const struct {
    std::string_view what;
    // Either side may drift: the lease case changes the store under an untouched owner, the others
    // change the owner itself.
    std::function<void(testkit::FourChoiceWorld&, Type86Owner&)> change;
  } cases[] = {
      {"gone", [](testkit::FourChoiceWorld&, Type86Owner& o) { o.runtime.entity_id = 77; }},
      {"other lease", [](testkit::FourChoiceWorld& w, Type86Owner&) { w.store.lease_high_word = 8; }},
      {"other anchor", [](testkit::FourChoiceWorld&, Type86Owner& o) { o.runtime.anchor_raw[0] += 1; }},
      {"other graph", [](testkit::FourChoiceWorld&, Type86Owner& o) { o.graph.task_id += 1; }},
  };
  for (const auto& c : cases) {
    testkit::FourChoiceWorld w;
    w.born(PERSON_ID, 78, SPAWN_X, SPAWN_Z);
    Type86Owner owner = w.owner(PERSON_ID);
    c.change(w, owner);
    const Type86Tick t = tick_type86(w.store, owner, w.context());
    EXPECT_EQ(t.outcome.kind, OutcomeKind::Dropped) << c.what;
    EXPECT_EQ(t.outcome.code(), 30u) << c.what;
    // Unlike a Blocked or Pending tick, a dropped one hands nothing back, so there is nothing left
    // to tick again.
    EXPECT_FALSE(t.owner) << c.what;
  }
}

}  // namespace
}  // namespace qel_game::native_type86
