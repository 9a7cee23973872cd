#include "qel_game/families/common/native_ground_actor/behavior.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "qel_core/fatal.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "testkit/ground_behavior_world.hpp"

namespace qel_game::native_ground_actor::behavior::behavior_test {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_owner::ActorTaskSlot;
using entity_collision_state::CommonAxisDescriptor;
using entity_collision_state::RetailRuntimeValue;
using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
using testkit::RecordedPublication;
using testkit::RecordingGroundProfile;

constexpr std::uint32_t ID = 5;

struct ReselectFixture : ::testing::Test {
  ReselectFixture() : cache({}) { RecordedPublication::current() = {}; }
  template <class P>
  StepResult run(std::uint32_t seed, std::uint32_t tick = 1000, bool outside = false) {
    random.state = seed;
    return reselect<P>(world.store, ID, tick, random, &cache, outside);
  }
  std::vector<std::uint32_t>& drawn() { return RecordedPublication::current().classes; }

  testkit::GroundBehaviorWorld world;
  resource_cache::ResourceCache cache;
  qel_formats::world_random::WorldRandom random;
};

TEST_F(ReselectFixture, TheDrawFollowsTheListAndTheEvidence) {
  using P33 = RecordingGroundProfile<33>;
  using P30 = RecordingGroundProfile<30>;
  world.creature(ID, 33);
  EXPECT_EQ(run<P33>(12345), std::nullopt);
  EXPECT_EQ(run<P33>(0), std::nullopt);
  EXPECT_EQ(drawn(), (std::vector<std::uint32_t>{32, 6}));

  drawn().clear();
  world.at(ID).entity_type = 30;
  EXPECT_EQ(run<P30>(12345), std::nullopt);
  world.other(9, 0x1, 102.0f, 103.0f);  // the player, within 0x800 raw units
  EXPECT_EQ(run<P30>(12345), std::nullopt);
  world.at(9).position = {120.0f, 10.0f, 100.0f};  // 20 world units away: out of range
  EXPECT_EQ(run<P30>(12345), std::nullopt);
  EXPECT_EQ(drawn(), (std::vector<std::uint32_t>{26, 7, 26}));
  EXPECT_EQ(random.state, 12345u * 214013u + 2531011u);  // one draw, the publication's aside
}

// A reselection reads its type's row and the row it publishes from without
// changing the table: an answer kept for the frame's check still stands.
TEST_F(ReselectFixture, AReselectionLeavesTheTypeRowsUnchanged) {
  using P33 = RecordingGroundProfile<33>;
  world.creature(ID, 33);
  static int reads = 0;
  reads = 0;
  const entity::TypeMetadataTable::RowCheck counting = [](const EntityTypeRuntimeMetadata&) {
    ++reads;
    return true;
  };
  const entity::TypeMetadataTable& rows = world.store.type_metadata;
  ASSERT_TRUE(rows.passes(33, counting));
  EXPECT_EQ(run<P33>(12345), std::nullopt);
  ASSERT_EQ(drawn().size(), 1u);
  EXPECT_TRUE(rows.passes(33, counting));
  EXPECT_EQ(reads, 1);
}

// A reselection searches the store as it stands: what earlier creatures of
// the same frame did to it (a birth, a death, a sync's rewrite) is what it sees.
TEST_F(ReselectFixture, ABirthOrADeathEarlierInTheFrameIsWhatTheNextReselectionSees) {
  using P30 = RecordingGroundProfile<30>;
  world.creature(ID, 30);
  world.other(7, 0x8, 150.0f, 150.0f);  // a baddie far away
  struct Step {
    const char* what;
    void (*change)(testkit::GroundBehaviorWorld&);
    std::uint32_t drawn;  // seed 12345: 26 without the player near, 7 with it
  };
  const Step steps[] = {
      {"no player", [](testkit::GroundBehaviorWorld&) {}, 26},
      {"the player born near", [](testkit::GroundBehaviorWorld& w) { w.other(9, 0x1, 102.0f, 103.0f); }, 7},
      {"its live flag cleared", [](testkit::GroundBehaviorWorld& w) { w.at(9).live = 0; }, 26},
      {"live again", [](testkit::GroundBehaviorWorld& w) { w.at(9).live = 1; }, 7},
      {"removed", [](testkit::GroundBehaviorWorld& w) {
         const std::uint32_t gone[] = {9};
         w.store.remove_live_entity_ids(gone);
       },
       26},
      {"the far baddie walked near and a sync made it the player", [](testkit::GroundBehaviorWorld& w) {
         w.at(7).position = {101.0f, 10.0f, 101.0f};
         w.at(7).capability_flags = 0x1;
         w.store.note_capability_written(7);
       },
       7},
  };
  for (const Step& step : steps) {
    step.change(world);
    drawn().clear();
    EXPECT_EQ(run<P30>(12345), std::nullopt) << step.what;
    EXPECT_EQ(drawn(), std::vector<std::uint32_t>{step.drawn}) << step.what;
  }
}

TEST_F(ReselectFixture, AHitCountsForTheTicksAfterItFromTick250On) {
  using P2 = RecordingGroundProfile<2>;
  world.creature(ID, 2);
  // Seed 13368 draws 2 of 3 (Search And Attack) with the evidence, 1 of 2 (class 5) without.
  struct Case {
    std::uint32_t last_hit, tick, drawn;
  };
  const Case cases[] = {{249, 249, 5}, {250, 250, 7}, {1000, 1249, 7}, {1000, 1250, 5}, {2000, 1000, 5}};
  for (const Case& c : cases) {
    drawn().clear();
    world.at(ID).checked_hit.last_hit_tick = c.last_hit;
    EXPECT_EQ(run<P2>(13368, c.tick), std::nullopt);
    EXPECT_EQ(drawn(), std::vector<std::uint32_t>{c.drawn}) << c.last_hit << " " << c.tick;
  }
}

TEST_F(ReselectFixture, AHeldCreatureIsLeftAloneInItsFrameButReselectedFromOutside) {
  using P33 = RecordingGroundProfile<33>;
  world.creature(ID, 33).state_flags.value |= 0x1000;
  const entity::Entity before = world.at(ID);
  EXPECT_EQ(run<P33>(777), std::nullopt);
  EXPECT_EQ(world.at(ID), before);
  EXPECT_EQ(random.state, 777u);
  EXPECT_TRUE(drawn().empty());
  EXPECT_EQ(run<P33>(777, 1000, true), std::nullopt);
  EXPECT_EQ(drawn().size(), 1u);
}

TEST_F(ReselectFixture, EveryBlockBeforeTheDrawLeavesTheWorldAndTheGeneratorAlone) {
  using P12 = RecordingGroundProfile<12>;
  struct Case {
    const char* name;
    void (*prepare)(testkit::GroundBehaviorWorld&);
    NativeGroundActorBlock block;
    bool outside = false;
    std::uint32_t asked = ID;
  };
  const Case cases[] = {
      {"no such creature", [](testkit::GroundBehaviorWorld&) {}, NativeGroundActorBlock::allocation(), false, 6},
      {"refused by its family", [](testkit::GroundBehaviorWorld& w) { w.kit.state().refused_ids.insert(ID); },
       NativeGroundActorBlock::allocation()},
      {"a type table too short", [](testkit::GroundBehaviorWorld& w) { w.store.type_metadata.resize(12); },
       NativeGroundActorBlock::metadata()},
      {"the held bit unknown", [](testkit::GroundBehaviorWorld& w) { w.at(ID).state_flags.known_mask = 0x4000; },
       NativeGroundActorBlock::runtime("state bits")},
      {"the dying bit unknown", [](testkit::GroundBehaviorWorld& w) { w.at(ID).state_flags.known_mask = 0x1000; },
       NativeGroundActorBlock::runtime("state bits"), true},
      {"dying", [](testkit::GroundBehaviorWorld& w) { w.at(ID).state_flags.value |= 0x4000; },
       NativeGroundActorBlock::runtime("dying reentry belongs to class12")},
      {"no behaviour", [](testkit::GroundBehaviorWorld& w) {
         w.at(ID).behavior_context = decltype(w.at(ID).behavior_context)::known(std::nullopt);
       },
       NativeGroundActorBlock::graph()},
      {"no axis box", [](testkit::GroundBehaviorWorld& w) {
         w.at(ID).actor_common_axis = RetailRuntimeValue<CommonAxisDescriptor>::unresolved();
       },
       NativeGroundActorBlock::runtime("live common axis")},
      {"its own attachment unresolved beside a far neighbour", [](testkit::GroundBehaviorWorld& w) {
         w.at(ID).attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::unresolved();
         w.other(8, 0x400, 30.0f, 200.0f);
       },
       NativeGroundActorBlock::runtime("people selector")},
  };
  for (const Case& c : cases) {
    testkit::GroundBehaviorWorld w;
    RecordedPublication::current() = {};
    w.creature(ID, 12);
    c.prepare(w);
    const std::vector<entity::Entity> before(w.store.entities().begin(), w.store.entities().end());
    random.state = 4242;
    EXPECT_EQ(reselect<P12>(w.store, c.asked, 1000, random, &cache, c.outside), c.block) << c.name;
    EXPECT_EQ(random.state, 4242u) << c.name;
    ASSERT_EQ(w.store.entities().size(), before.size()) << c.name;
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(w.store.entities()[i], before[i]) << c.name;
    EXPECT_TRUE(drawn().empty()) << c.name;
  }
}

TEST_F(ReselectFixture, TerrainSelectorsNeedTheWorldAndAPublicationThatRefusesIsReported) {
  using P28 = RecordingGroundProfile<28>;
  using P33 = RecordingGroundProfile<33>;
  world.creature(ID, 28);
  random.state = 99;
  EXPECT_EQ(reselect<P28>(world.store, ID, 1000, random, nullptr, false),
            NativeGroundActorBlock::runtime("furniture selector resources"));
  EXPECT_EQ(run<P28>(99), NativeGroundActorBlock::runtime("furniture selector terrain"));
  EXPECT_EQ(random.state, 99u);

  world.at(ID).entity_type = 33;
  RecordedPublication::current().answer = false;
  EXPECT_EQ(run<P33>(99), NativeGroundActorBlock::runtime("initializer fallback"));
  EXPECT_EQ(random.state, 99u * 214013u + 2531011u);
}

TEST_F(ReselectFixture, TheSharedPublicationRunsTheDrawnClass) {
  using P33 = testkit::PublishingGroundProfile<33>;
  world.creature(ID, 33);
  EXPECT_EQ(run<P33>(0), std::nullopt);  // Wander Near Location
  const entity::Entity& e = world.at(ID);
  EXPECT_EQ((*e.behavior_context.known_value())->descriptor.program()->class_id, 6);
  EXPECT_NE(e.actor_task_state(ActorTaskSlot::Primary)->get_if<F::OrdinaryType9Wander>(), nullptr);
}

// --- the secondary step ------------------------------------------------------------------

using P33 = RecordingGroundProfile<33>;

ActorTaskRuntime task_of(F family) {
  switch (family) {
    case F::TargetAcquisition: return ActorTaskRuntime::make<F::TargetAcquisition>();
    case F::GuardLocationAcquisition: return ActorTaskRuntime::make<F::GuardLocationAcquisition>();
    case F::FollowBeaconAcquisition: return ActorTaskRuntime::make<F::FollowBeaconAcquisition>();
    case F::CaptureBeaconAcquisition: return ActorTaskRuntime::make<F::CaptureBeaconAcquisition>();
    default: return ActorTaskRuntime::make<F::ChaseTarget>();
  }
}

struct SecondaryFixture : ::testing::Test {
  SecondaryFixture() { renew(); }
  // A fresh world whose creature stands at raw x `x`, its type's walking base `base`.
  void renew(float x = 100.0f, std::int16_t base = 100) {
    owned = std::make_unique<testkit::GroundBehaviorWorld>();
    owned->store.type_metadata.assign(130, testkit::walking_type_metadata(base));
    owned->creature(ID, 33, x, 100.0f, 0x800, 33);
  }
  entity::Entity& actor() { return world().at(ID); }
  testkit::GroundBehaviorWorld& world() { return *owned; }
  void behave(std::uint32_t program_class) {
    actor().behavior_context =
        decltype(actor().behavior_context)::known(testkit::initial_context(program_class));
  }
  actor_task_owner::ActorTaskId acquiring(std::uint32_t route_range) {
    return actor().actor_tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Secondary,
        ActorTaskRuntime::make<F::FollowBeaconAcquisition>(FollowBeaconAcquisitionTaskState{route_range, 0}));
  }
  entity::Entity& beacon(std::uint32_t id, float x, std::optional<std::int32_t> score) {
    entity::Entity& b = world().other(id, 0x100, x, 100.0f);
    b.beacon_score = score;
    b.attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
    return b;
  }
  StepResult step(std::uint32_t seed) {
    world().world.random.state = seed;
    return secondary<P33>(world().store, ID, 0, world().world);
  }
  std::optional<std::uint32_t> followed() {
    const ActorTaskRuntime* primary = actor().actor_task_state(ActorTaskSlot::Primary);
    const auto* following = primary != nullptr ? primary->get_if<F::FollowBeaconsFollowing>() : nullptr;
    if (following == nullptr) return std::nullopt;
    return following->private_state.tracked_entity_handle;
  }

  std::unique_ptr<testkit::GroundBehaviorWorld> owned;
};

TEST_F(SecondaryFixture, AnEmptySlotDoesNothingAndUnservedPairsAreGraph) {
  const entity::Entity before = actor();
  EXPECT_EQ(step(31), std::nullopt);
  EXPECT_EQ(actor(), before);
  EXPECT_EQ(world().world.random.state, 31u);

  struct Case {
    const char* name;
    F task;
    std::uint32_t program_class;
  };
  const Case cases[] = {
      {"capture without a capture hook", F::TargetAcquisition, 9},
      {"a guard task outside Guard Location", F::GuardLocationAcquisition, 6},
      {"a beacon task outside Follow Beacons", F::FollowBeaconAcquisition, 5},
      {"a carry task in a profile that carries nothing", F::CaptureBeaconAcquisition, 9},
      {"a chase task", F::ChaseTarget, 7},
  };
  for (const Case& c : cases) {
    actor().actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Secondary, task_of(c.task));
    behave(c.program_class);
    EXPECT_EQ(step(31), NativeGroundActorBlock::graph()) << c.name;
  }
  EXPECT_EQ(world().world.random.state, 31u);
}

TEST_F(SecondaryFixture, TiesBetweenBeaconsDrawAndNegativeScoresNeverWin) {
  struct Case {
    const char* name;
    std::uint32_t seed;
    std::vector<std::optional<std::int32_t>> scores;  // beacons 10, 11, ... in store order
    std::optional<std::uint32_t> followed;
    std::uint32_t draws;
  };
  const Case cases[] = {
      {"a tie won by the later at seed 1", 1, {7, 7}, 11, 1},
      {"a tie kept by the earlier at seed 0", 0, {7, 7}, 10, 1},
      {"a negative score", 5, {-3}, std::nullopt, 0},
      {"score 0 draws but wins nothing", 5, {0, 0}, std::nullopt, 2},
  };
  for (const Case& c : cases) {
    renew();
    acquiring(0);
    for (std::size_t i = 0; i < c.scores.size(); ++i) beacon(10 + static_cast<std::uint32_t>(i), 101.0f, c.scores[i]);
    EXPECT_EQ(step(c.seed), std::nullopt) << c.name;
    EXPECT_EQ(followed(), c.followed) << c.name;
    // The following publication draws once more.
    qel_formats::world_random::WorldRandom expected{c.seed};
    for (std::uint32_t i = 0; i < c.draws + (c.followed ? 1u : 0u); ++i) expected.next();
    EXPECT_EQ(world().world.random.state, expected.state) << c.name;
    EXPECT_EQ(actor().actor_common_axis.known_value()->raw_word_at_0x04, 0x100u) << c.name;
  }
}

TEST_F(SecondaryFixture, RangesWrapAt16BitsAndStopShortOfTheLimit) {
  struct Case {
    std::uint32_t range;
    bool followed;
  };
  for (const Case c : {Case{33, true}, Case{32, false}, Case{0, true}}) {
    renew(65520.0f / 256.0f);  // raw x 0xFFF0
    acquiring(c.range);
    beacon(10, 16.0f / 256.0f, 4);  // raw x 0x0010
    EXPECT_EQ(step(3), std::nullopt) << c.range;
    EXPECT_EQ(followed().has_value(), c.followed) << c.range;
    EXPECT_EQ(actor().actor_common_axis.known_value()->strict_axis_limit_raw, static_cast<std::int32_t>(c.range));
  }
}

TEST_F(SecondaryFixture, AnUnreadableCandidateEndsTheWalkAndTheVisitIsFinished) {
  const auto task = acquiring(0);
  beacon(10, 101.0f, 9);
  beacon(11, 101.0f, std::nullopt);
  EXPECT_EQ(step(3), NativeGroundActorBlock::runtime("beacon selector"));
  EXPECT_EQ(followed(), std::nullopt);
  const auto* wrapper = actor().actor_tasks.wrappers().find(task);
  ASSERT_NE(wrapper, nullptr);
  EXPECT_FALSE(wrapper->flags.in_callback);
  EXPECT_EQ(actor().actor_task_state(ActorTaskSlot::Secondary)->get_if<F::FollowBeaconAcquisition>()->filter_raw,
            0x100u);
}

TEST_F(SecondaryFixture, FollowingPublishesAtAThirdAboveTheBaseAndRetiresTheAcquisition) {
  for (const std::int16_t base : {5, -5, 0}) {
    renew(100.0f, base);
    acquiring(0);
    beacon(10, 101.0f, 2);
    EXPECT_EQ(step(3), std::nullopt);
    const std::int32_t expected = base * 4 / 3;
    EXPECT_EQ((*actor().propulsion_runtime.known_value())->target_speed_raw,
              RetailRuntimeValue<std::int32_t>::known(expected))
        << base;
    EXPECT_EQ(followed(), 10u);
    EXPECT_EQ(actor().actor_tasks.task_in_slot(ActorTaskSlot::Secondary), std::nullopt);
    EXPECT_TRUE(actor().actor_tasks.wrappers().size() == 1u);  // the acquisition's wrapper was reclaimed
    const auto& context = **actor().behavior_context.known_value();
    EXPECT_EQ(context.active_style.audited()->frame_address, 0x4C7B70u);
    EXPECT_EQ(context.target_handle_at_0x08, RetailRuntimeValue<std::optional<std::uint32_t>>::known(10u));
  }
}

TEST_F(SecondaryFixture, ACreatureThatCannotFollowGetsTheFallbackWithoutADraw) {
  EntityTypeRuntimeMetadata swimmer = testkit::walking_type_metadata(30);
  swimmer.topology.known_value()->sub_g = true;
  qel_formats::world_random::WorldRandom random{8};
  EXPECT_EQ(publish_following(actor(), swimmer, 10, random),
            NativeGroundActorBlock::runtime("following initializer fallback"));
  EXPECT_EQ(random.state, 8u);
  EXPECT_EQ((*actor().behavior_context.known_value())->descriptor.program(), nullptr);

  world().creature(6, 33, 100.0f, 100.0f, 0x800, 33).sub_h_runtime =
      decltype(actor().sub_h_runtime)::known(std::nullopt);
  EXPECT_EQ(publish_following(world().at(6), testkit::walking_type_metadata(30), 10, random),
            NativeGroundActorBlock::runtime("Sub-H"));
  EXPECT_EQ(random.state, 8u);
}

TEST(BeaconChoice, APositiveBestScoreAlwaysNamesItsBeacon) {
  using follow_beacons::live_acquisition::FollowBeaconPick;
  EXPECT_EQ(chosen_beacon(FollowBeaconPick{3, 12u}), 12u);
  EXPECT_EQ(chosen_beacon(FollowBeaconPick{0, 12u}), std::nullopt);
  EXPECT_THROW(chosen_beacon(FollowBeaconPick{3, std::nullopt}), qel_core::FatalStop);
}

}  // namespace qel_game::native_ground_actor::behavior::behavior_test
