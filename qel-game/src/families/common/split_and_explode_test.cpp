/*
 * Runs whole splits in a small world with a scripted member and checks the result, the execution's
 * counters and the generator's state. The expected launch values come from replaying the generator
 * from the point where the burst left it, so the tests depend on the fixed seed and on the burst
 * drawing the same amount in every world. Failures are provoked by scripting the member or by
 * spoiling the source before the call.
 */
#include "qel_game/families/common/split_and_explode.hpp"

#include <gtest/gtest.h>

#include "testkit/doubles/split_member.hpp"
#include "testkit/terrain_effects_world.hpp"

namespace qel_game::split_and_explode::split_and_explode_test {

using entity::Entity;
using entity::EntityManager;

constexpr std::uint32_t SOURCE = 500;
constexpr std::uint16_t SOURCE_MODEL = 40;  // stands 40 raw above the ground: the burst's spread

// Owns everything that `host()` hands out by reference, so the world must outlive the context. The
// default state sets bit 24 alone: a locally owned source with the player-kill mark.
struct SplitWorld {
  testkit::TerrainEffectsWorld level;
  EntityManager store;
  testkit::SplitMemberDouble member;
  testkit::NullNativeGroundCustody custody;

  // `others` entities besides the source, which comes last.
  explicit SplitWorld(std::size_t others, std::uint32_t state = 0x1000000) {
    store.lease_high_word = 7;
    // Ids run from 1 to `others`, which must stay below 500 so that none collides with the
    // source's.
    for (std::size_t i = 0; i < others; ++i) {
      Entity e;
      e.id = static_cast<std::uint32_t>(i + 1);
      store.append_live_entity(e);
    }
    Entity source;
    source.id = SOURCE;
    source.entity_type = 40;
    // The second word is the known mask; it must be full or the burst phase stops.
    source.state_flags = {state, 0xFFFFFFFF};
    // Slot 0 is the one the burst picks, because bits 13 and 14 are clear in the states used here.
    source.model_slots[0] = SOURCE_MODEL;
    // Packs x 0x1000, y 0x0200 and z 0x3000. The y word equals the largest downward offset, 512,
    // so the lowest child lands at 0 and does not wrap.
    source.set_position_raw(0x1000 | std::uint64_t{0x0200} << 16 | std::uint64_t{0x3000} << 32);
    // Fills the primary slot so that the task clear has something to remove.
    source.actor_tasks.replace_prepared_with_retirement(actor_task_owner::ActorTaskSlot::Primary, {});
    store.append_live_entity(source);
    store.next_entity_id = 1000;
    level.fx.random.state = 12345;
  }
  SplitAndExplodeHostContext host() { return {store, level.cache, level.fx, custody, 77}; }
  const Entity& source() const { return *store.find_entity(SOURCE); }
};

// The generator's state once the burst is out (the burst draws too): that
// of a split that builds no children.
std::uint32_t state_after_burst() {
  // 79 others and the source make 80, so no child is planned and the generator stops right after
  // the burst.
  SplitWorld w(79);
  auto execution = SplitAndExplodeExecution::for_source(SOURCE);
  SplitAndExplodeResult out;
  execution.execute(out, w.member, w.host());
  return w.level.fx.random.state;
}

TEST(SplitAndExplode, TheStoreNeverGrowsPastEightyEntities) {
  const std::uint32_t after_burst = state_after_burst();
  // The rows cover a partly filled plan (73 + 8 is over 80, so 7), a store exactly at the cap, one
  // beyond it at 91, where a plain subtraction would wrap, and one with room for the full 8.
  struct Case {
    std::size_t others;
    std::uint64_t children;
  };
  // The source counts among the entities: 73 entities leave room for 7.
  for (const Case c : {Case{72, 7}, Case{79, 0}, Case{90, 0}, Case{10, 8}}) {
    SplitWorld w(c.others);
    auto execution = SplitAndExplodeExecution::for_source(SOURCE);
    SplitAndExplodeResult out;
    execution.execute(out, w.member, w.host());
    EXPECT_EQ(out, SplitAndExplodeResult(split_result::Executed{2})) << c.others;
    EXPECT_EQ(execution.children_planned, c.children) << c.others;
    EXPECT_EQ(execution.children_processed, c.children) << c.others;
    EXPECT_EQ(execution.random_draws_consumed, 9 * c.children) << c.others;
    EXPECT_EQ(w.member.registered.size(), c.children) << c.others;
    // Advancing a second generator by nine per child and comparing states shows that the split
    // takes no further draws, which the counter alone would not prove.
    qel_formats::world_random::WorldRandom expected{after_burst};
    for (std::uint64_t i = 0; i < 9 * c.children; ++i) expected.next();
    EXPECT_EQ(w.level.fx.random.state, expected.state) << c.others;
    // The source is staged and queued however many children it had.
    EXPECT_EQ(w.source().state_flags.value & 0x160000u, 0x100000u) << c.others;
    EXPECT_EQ(execution.source_destroy_marked, 1) << c.others;
    // The source can still be read here because the split queues its destruction and does not
    // remove it.
    EXPECT_FALSE(w.source().actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary)) << c.others;
  }
}

TEST(SplitAndExplode, ChildrenSpreadAroundTheSourceAndNeverFallAtLaunch) {
  SplitWorld w(0);
  auto execution = SplitAndExplodeExecution::for_source(SOURCE);
  SplitAndExplodeResult out;
  execution.execute(out, w.member, w.host());
  // One entity leaves room for the full 8. The check is fatal because the loop below would pass
  // without testing anything if there were no records.
  ASSERT_EQ(w.member.records.size(), 8u);
  qel_formats::world_random::WorldRandom random{state_after_burst()};
  for (const ChildCreationRecord& r : w.member.records) {
    std::array<std::uint32_t, 9> s{};
    // All nine draws are replayed even though some are not compared; otherwise the next record
    // would be checked against the wrong values.
    for (auto& draw : s) draw = random.next();
    EXPECT_EQ(r.child_type, 56u);
    // The sum is unsigned and cut to 16 bits, which matches the wrap of the split's own
    // arithmetic.
    EXPECT_EQ(r.position_xy & 0xFFFF, static_cast<std::uint16_t>(0x1000 + (s[0] >> 22) - 512));
    EXPECT_EQ(r.position_xy >> 16, static_cast<std::uint16_t>(0x0200 + (s[1] >> 22) - 512));
    EXPECT_EQ(r.position_z, static_cast<std::uint16_t>(0x3000 + (s[2] >> 22) - 512));
    EXPECT_GE(r.velocity_y, 0);
    EXPECT_EQ(r.velocity_y, static_cast<std::int16_t>(s[4] >> 22));
    EXPECT_EQ(r.third_angle, static_cast<std::int16_t>(static_cast<std::int32_t>(s[8] >> 20) - 2048));
    EXPECT_EQ(r.player_kill, 1);
  }
  // One burst of two pieces: the particles are in the world.
  EXPECT_GT(w.level.fx.pool.live_count, 0u);
}

TEST(SplitAndExplode, ARemoteOwnedSourceBurstsWithoutChildren) {
  // Bit 31 marks the source as remote-owned; bit 24 is kept as in the default state.
  SplitWorld w(0, 0x81000000);
  auto execution = SplitAndExplodeExecution::for_source(SOURCE);
  SplitAndExplodeResult out;
  execution.execute(out, w.member, w.host());
  EXPECT_EQ(out, SplitAndExplodeResult(split_result::Executed{1}));
  EXPECT_EQ(execution.burst_done, 1u);
  EXPECT_EQ(execution.task_slots_cleared, 1);
  // Still zero because the ownership test returns before the count, yet after the burst and the
  // task clear.
  EXPECT_EQ(execution.population_counted, 0u);
  EXPECT_TRUE(w.member.records.empty());
  EXPECT_EQ(w.source().state_flags.value & 0x100000u, 0x100000u);
}

TEST(SplitAndExplode, DeclinedChildrenAreSkippedAndFailuresStopTheSplit) {
  SplitWorld w(0);
  // Scripted outcomes go by the child's index from 0: children 0 and 2 are built, 1 is declined
  // and 3 fails.
  w.member.scripted[1] = ChildDeclined{};
  w.member.scripted[3] = ChildFailed{"Type56Block(Metadata)"};
  auto execution = SplitAndExplodeExecution::for_source(SOURCE);
  SplitAndExplodeResult out;
  execution.execute(out, w.member, w.host());
  const SplitAndExplodeResult stopped =
      split_result::Blocked{split_block::ChildConstruction{"Type56Block(Metadata)"}, SplitAndExplodePhase::ChildConstruction};
  EXPECT_EQ(out, stopped);
  // Children 0 to 3 were attempted; 0, 1 and 2 were processed, the declined one included; only 0
  // and 2 reached registration.
  EXPECT_EQ(execution.children_attempted, 4u);
  EXPECT_EQ(execution.children_processed, 3u);
  EXPECT_EQ(w.member.registered.size(), 2u);  // the children already built stay
  // The source stays unmarked, so whoever ran the split still has to deal with an actor that has
  // burst but is not queued.
  EXPECT_EQ(execution.source_destroy_marked, 0);

  // A repeated call reports the same block: a stopped split is no success.
  SplitAndExplodeResult again;
  execution.execute(again, w.member, w.host());
  EXPECT_EQ(again, stopped);
  // Still the four records of the first call: the repeated one answered without reaching the
  // constructor.
  EXPECT_EQ(w.member.records.size(), 4u);
}

TEST(SplitAndExplode, ASecondCallAfterASplitThatRanThroughDoesNothing) {
  SplitWorld w(0);
  auto execution = SplitAndExplodeExecution::for_source(SOURCE);
  SplitAndExplodeResult out;
  execution.execute(out, w.member, w.host());
  // An unchanged state after the second call shows that neither the burst nor a launch ran again,
  // as both draw.
  const std::uint32_t random_after = w.level.fx.random.state;
  execution.execute(out, w.member, w.host());
  EXPECT_EQ(out, SplitAndExplodeResult(split_result::AlreadyExecuted{}));
  EXPECT_EQ(w.level.fx.random.state, random_after);
}

TEST(SplitAndExplode, EachStopNamesItsPhaseAndCondition) {
  struct Case {
    const char* what;
    // Changes a fresh world just before the split runs; the lambdas capture nothing, so they
    // convert to this plain function pointer.
    void (*spoil)(SplitWorld&);
    SplitAndExplodeBlock block;
    SplitAndExplodePhase phase;
  };
  // Clearing only bit 31 of the known mask is enough to stop the burst, which needs all 32 bits.
  // The custody row stops after its first child was built, so its block is a custody message while
  // the phase is still child construction.
  const Case cases[] = {
      {"source gone", [](SplitWorld& w) { w.store.remove_live_entity_ids(std::array{SOURCE}); },
       split_block::MissingSource{BURST_STATE}, SplitAndExplodePhase::Burst},
      {"unresolved state bits", [](SplitWorld& w) { w.store.find_entity(SOURCE)->state_flags.known_mask = 0x7FFFFFFF; },
       split_block::State{BURST_STATE}, SplitAndExplodePhase::Burst},
      {"no model", [](SplitWorld& w) { w.store.find_entity(SOURCE)->model_slots[0].reset(); },
       split_block::ModelUnavailable{BURST_STATE}, SplitAndExplodePhase::Burst},
      {"custody refuses", [](SplitWorld& w) { w.member.refusal = "split child already owns a task"; },
       split_block::Custody{"split child already owns a task"}, SplitAndExplodePhase::ChildConstruction},
  };
  for (const Case& c : cases) {
    SplitWorld w(0);
    c.spoil(w);
    auto execution = SplitAndExplodeExecution::for_source(SOURCE);
    SplitAndExplodeResult out;
    execution.execute(out, w.member, w.host());
    // Compares the kind of block, its text and the phase together, so a right message from the
    // wrong phase fails too.
    EXPECT_EQ(out, SplitAndExplodeResult(split_result::Blocked{c.block, c.phase})) << c.what;
  }
}

}  // namespace qel_game::split_and_explode::split_and_explode_test
