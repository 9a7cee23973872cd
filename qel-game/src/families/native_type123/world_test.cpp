/*
 * Drives type-123 persons in a small test world, where each test bears its own person and takes an
 * owner for it. One test passes the owner from tick to tick for 600 frames and checks where the
 * person ends up. The others spoil the owner, the entity or the type metadata once, and check that
 * the tick or the frame stops without drawing a random number or committing the prefix.
 */
#include "qel_game/families/native_type123/world.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testkit/four_choice_world.hpp"

namespace qel_game::native_type123::world {
namespace {

using OutcomeKind = Type86Outcome::Kind;
constexpr std::uint32_t PERSON_ID = 4;
constexpr std::uint16_t SPAWN_X = 0x6000, SPAWN_Z = 0x7000;

TEST(NativeType123World, ABornPersonKeepsToItsSpotOnTheGroundAndChoosesNewRoots) {
  testkit::FourChoiceWorld w;
  w.born(PERSON_ID, TYPE123, SPAWN_X, SPAWN_Z);
  Type123Owner owner = w.type123_owner(PERSON_ID);
  ASSERT_EQ(owner.graph.kind, TaskKind::AttractAcquiring);
  int advanced = 0;
  std::size_t roots = 0;
  actor_task_owner::ActorTaskId task = owner.graph.task_id;
  for (int frame = 0; frame < 600; ++frame) {
    Type123Tick t = tick_type123(w.store, std::move(owner), w.context());
    ASSERT_TRUE(t.owner) << frame;
    // The streamed text is evaluated only when the assertion fails, so the reason is dereferenced
    // only for a blocked outcome.
    ASSERT_NE(t.outcome.kind, OutcomeKind::Blocked) << frame << " " << native_type86::debug_text(*t.outcome.reason);
    if (t.outcome.kind == OutcomeKind::Advanced) ++advanced;
    // The tick consumed the old owner, so the returned one must be put back before the next frame.
    // The assertion on t.owner above keeps this dereference valid.
    owner = std::move(*t.owner);
    // A new task id means a new root was chosen; remembering it makes each change count once, not
    // once a frame.
    if (owner.graph.task_id != task) ++roots, task = owner.graph.task_id;
  }
  EXPECT_GT(advanced, 100);
  EXPECT_GT(roots, 0u) << "its one-second attention runs out and it chooses again";
  const entity::Entity& p = w.person(PERSON_ID);
  const entity::RawPosition at = entity::raw_position(p);
  EXPECT_NE(std::pair(at.x, at.z), std::pair(SPAWN_X, SPAWN_Z)) << "it moved";
  // With a spawn x of 0x6000 (24576), the person may end anywhere from 22528 to 26624; the same
  // margin holds around the spawn z.
  EXPECT_LE(std::abs(static_cast<int>(at.x) - SPAWN_X), 2048);
  EXPECT_LE(std::abs(static_cast<int>(at.z) - SPAWN_Z), 2048);
  EXPECT_NEAR(at.y, w.terrain.bilinear_height_raw(at.x, at.z), 64);
  EXPECT_EQ(*p.health_state.known_value(), 1500u);
}

TEST(NativeType123World, TheTickDropsAStaleOwnerAndHoldsAnInterruptedOne) {
  const struct {
    const char* what;
    void (*change)(Type123Owner&, testkit::FourChoiceWorld&);
    OutcomeKind kind;
  } cases[] = {
      {"interrupted", [](Type123Owner& o, testkit::FourChoiceWorld&) { o.interrupted = true; }, OutcomeKind::Pending},
      {"another lease", [](Type123Owner& o, testkit::FourChoiceWorld&) { o.runtime.allocation.frame_token ^= 1ull << 40; },
       OutcomeKind::Dropped},
      {"another anchor", [](Type123Owner& o, testkit::FourChoiceWorld&) { o.runtime.anchor_raw[0] += 1; },
       OutcomeKind::Dropped},
      {"another graph", [](Type123Owner& o, testkit::FourChoiceWorld&) { o.graph.task_id += 7; }, OutcomeKind::Dropped},
      {"another type",
       [](Type123Owner&, testkit::FourChoiceWorld& w) { w.person(PERSON_ID).entity_type = 86; }, OutcomeKind::Dropped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::FourChoiceWorld w;
    w.born(PERSON_ID, TYPE123, SPAWN_X, SPAWN_Z);
    Type123Owner owner = w.type123_owner(PERSON_ID);
    c.change(owner, w);
    // Saved after the birth, which may draw itself, so that the comparison below covers the tick
    // alone.
    const std::uint32_t state = w.random.state;
    const Type123Tick t = tick_type123(w.store, owner, w.context());
    EXPECT_EQ(t.outcome.kind, c.kind);
    EXPECT_EQ(t.owner.has_value(), c.kind == OutcomeKind::Pending);
    EXPECT_EQ(w.random.state, state) << "no draw";
  }
}

TEST(NativeType123World, AFrameOnOtherMetadataFailsBeforeThePrefix) {
  testkit::FourChoiceWorld w;
  w.born(PERSON_ID, TYPE123, SPAWN_X, SPAWN_Z);
  Type123Owner owner = w.type123_owner(PERSON_ID);
  // The metadata is cut short only after the birth, so the person and its owner are made from the
  // full record and only the frame sees the changed one.
  w.store.type_metadata[TYPE123].initializer->behavior_choices.pop_back();
  // Starting from true shows that run_frame itself clears the flag on this path; with false, an
  // untouched flag would pass too.
  bool committed = true;
  const auto ran = run_frame(w.store, owner, w.context(), committed);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().text(), "canonical Type123 metadata");
  EXPECT_FALSE(committed);
}

}  // namespace
}  // namespace qel_game::native_type123::world
