/*
 * Exercises the fleeing frame, the end of a flight and the two task setups. The callback tests go
 * through one fixture whose flee step moves nothing: it records what it was handed and returns a
 * preset answer. The generator's state serves as evidence throughout, because an unchanged state
 * shows that no number was drawn. The setup tests fill slots beforehand to see them cleared, and
 * replay the same seed to predict the drawn speed.
 */
#include "qel_game/families/common/run_away.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testkit/world_random.hpp"

namespace qel_game::run_away::run_away_test {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity_collision_state::RetailOptional;
using entity_collision_state::RetailRuntimeValue;
using Result = RunAwayCallbackResult;

// Keeps the text, so a case can tell which of the two unreadable-threat errors it got.
struct ThreatBlock {
  std::string text;
};
struct StepBlock {
  int code = 0;
};

// A fleeing actor at (1000, 0, 1000) with a threat 100 raw units away on x.
struct FleeCall {
  RunAwayTaskState state;
  // The axis limit is 256, so the default threat 100 units away is near. One frame lasts 20000 µs
  // and the cry is not suppressed, but without audio in the state it still cannot sound.
  RunAwayFrameInput input{1, 3, 256, 20000, 0, {1000, 0, 1000}};
  // The state word is nonzero, fully known and has bit 0x4000 clear, so this threat passes each
  // check.
  RunAwayThreatSnapshot threat{true, true, {0x1, 0xFFFFFFFFu}, {1100, 0, 1000}, {}};
  world_fx::WorldFx world;
  // True means the step completed, false that it did not, and an error is the step's own block.
  std::expected<bool, StepBlock> step_answer = true;
  int steps = 0;
  bool used_threat = false;
  // A copy taken inside the step, because a near threat's temporary handle and target are put back
  // before the callback returns.
  wander_near_location::WanderNearPrivateState seen{};

  FleeCall() {
    // Any nonzero handle passes the first check; the odd target 5, 6, 7 makes a missed restore
    // easy to spot.
    state.private_state.tracked_entity_handle = 8;
    state.private_state.target_position_raw = {5, 6, 7};
  }
  auto run() {
    return evaluate_run_away_callback(
        state, input, world, threat, [](std::string_view text) { return ThreatBlock{std::string(text)}; },
        [&](RunAwayTaskState& s, const RunAwayFrameInput&, bool use_threat) -> std::expected<bool, StepBlock> {
          ++steps;
          used_threat = use_threat;
          seen = s.private_state;
          return step_answer;
        });
  }
};

TEST(RunAwayCallback, TheThreatIsCheckedBeforeAnythingIsDrawnOrMoved) {
  struct Case {
    const char* what;
    void (*change)(FleeCall&);
    std::optional<Result> result;
    const char* block;  // non-null: this threat block
  };
  // Each case spoils one thing in an otherwise valid call. The cases without a block expect a
  // normal InvalidTarget result, the two partly known words an error.
  const Case cases[] = {
      {"no threat tracked", [](FleeCall& c) { c.state.private_state.tracked_entity_handle = 0; }, Result::InvalidTarget,
       nullptr},
      {"threat gone", [](FleeCall& c) { c.threat.present = false; }, Result::InvalidTarget, nullptr},
      {"threat not live", [](FleeCall& c) { c.threat.live = false; }, Result::InvalidTarget, nullptr},
      {"stateless, all known",
       [](FleeCall& c) {
         c.threat.state_word = {0, 0xFFFFFFFFu};
       },
       Result::InvalidTarget, nullptr},
      {"stateless, partly known",
       [](FleeCall& c) {
         // Only bit 0x4000 is known here, and it is clear. The word is still unreadable, since an
         // unknown bit could make it nonzero.
         c.threat.state_word = {0, 0x4000};
       },
       {},
       "Run Away target state"},
      {"dying bit unknown",
       [](FleeCall& c) {
         // The known bit already makes the word nonzero, so the zero test is settled, but 0x4000
         // lies outside the mask.
         c.threat.state_word = {1, 1};
       },
       {},
       "Run Away target dying bit"},
      {"dying",
       [](FleeCall& c) {
         c.threat.state_word = {0x4001, 0xFFFFFFFFu};
       },
       Result::InvalidTarget, nullptr},
  };
  for (const Case& c : cases) {
    FleeCall call;
    // With this period a 20000 µs frame gives 1280000, above any 16-bit draw. The cry would
    // certainly draw if the callback got that far, so the unchanged state below proves the order.
    call.state.audio = RunAwayAuthoredAudio{9, 1024};
    c.change(call);
    const auto r = call.run();
    EXPECT_EQ(call.steps, 0) << c.what;
    EXPECT_EQ(call.world.random.state, 0u) << c.what;
    if (c.block != nullptr) {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(std::get<0>(r.error().block).text, c.block) << c.what;
    } else {
      ASSERT_TRUE(r.has_value()) << c.what;
      EXPECT_EQ(*r, c.result) << c.what;
    }
  }
}

TEST(RunAwayCallback, ANearThreatIsFledToTheMirroredPointAFarOneDirectly) {
  FleeCall near;
  EXPECT_EQ(*near.run(), std::optional<Result>{});
  // The step is told not to aim at the threat, because the mirrored point is already in the state
  // as its target.
  EXPECT_FALSE(near.used_threat);
  EXPECT_EQ(near.seen.tracked_entity_handle, 0u);
  // The threat stands 100 units up the x axis, so the actor heads 100 units down it: 2 × 1000 -
  // 1100 = 900.
  EXPECT_EQ(near.seen.target_position_raw, (RawPositionWords{900, 0, 1000}));
  // Both fields come back after the step.
  EXPECT_EQ(near.state.private_state.tracked_entity_handle, 8u);
  EXPECT_EQ(near.state.private_state.target_position_raw, (RawPositionWords{5, 6, 7}));
  FleeCall at_rest;
  at_rest.step_answer = false;
  EXPECT_EQ(*at_rest.run(), std::optional<Result>{Result::ReflectedZeroMover});
  FleeCall far;
  // 300 units is past the limit of 256, which selects the direct branch.
  far.threat.position_raw = {1300, 0, 1000};
  EXPECT_EQ(*far.run(), std::optional<Result>{Result::DirectTarget});
  EXPECT_TRUE(far.used_threat);
  FleeCall anywhere;
  // A limit of 0 turns the range test off, so even a threat 29000 units away is mirrored.
  anywhere.input.strict_axis_limit_raw = 0;
  anywhere.threat.position_raw = {static_cast<std::int16_t>(30000), 0, 1000};
  EXPECT_EQ(*anywhere.run(), std::optional<Result>{});
  // The handle must also come back when the step fails, so the restore has to run before the error
  // return.
  FleeCall failing;
  failing.step_answer = std::unexpected(StepBlock{4});
  EXPECT_EQ(std::get<1>(failing.run().error().block).code, 4);
  EXPECT_EQ(failing.state.private_state.tracked_entity_handle, 8u);
  // Mirroring wraps: own 0x0010, threat 0xFFF0 gives 0x0030.
  EXPECT_EQ(mirrored_flee_point({0x10, 0, 0}, {static_cast<std::int16_t>(0xFFF0 - 65536), 0, 0})[0], 0x30);
}

TEST(RunAwayCallback, TheFleeCry) {
  struct Case {
    std::int32_t period;
    std::uint32_t elapsed;
    std::uint32_t suppressed;
    bool draws;
  };
  // 1023 never draws; 1024 with 1024 µs gives X = 65536: every frame.
  constexpr Case kCases[] = {{1023, 1024, 0, false}, {1024, 1024, 0, true}, {1024, 1024, 1, false}};
  for (auto [period, elapsed, suppressed, draws] : kCases) {
    // Several seeds show that the outcome does not hang on the number drawn. A cry that may draw
    // here also sounds, so one flag predicts both the state change and the event.
    for (std::uint32_t seed : {0u, 0xFFFFFFFFu, 12345u}) {
      FleeCall c;
      c.state.audio = RunAwayAuthoredAudio{9, period};
      c.input.elapsed_micros = elapsed;
      c.input.sound_suppressed = suppressed;
      c.world.random.state = seed;
      ASSERT_TRUE(c.run().has_value());
      EXPECT_EQ(c.world.random.state != seed, draws) << period;
      EXPECT_EQ(c.world.events.size(), draws ? 1u : 0u) << period;
    }
  }
  // A long period rarely sounds: X = 20000 × 64 / 976 = 1311 against a draw of 0xFFFF.
  FleeCall rare;
  rare.state.audio = RunAwayAuthoredAudio{9, 1000000};
  // Sets the state so that the next draw is 0xFFFF0000, whose upper half is the highest possible
  // r.
  rare.world.random.state = testkit::world_random_state_before(0xFFFF0000u);
  ASSERT_TRUE(rare.run().has_value());
  EXPECT_TRUE(rare.world.events.empty());
}

TEST(RunAwayCallback, TheFlightEndsOnAResultOrPastTwoSeconds) {
  // The limit is inclusive: 2000 ms is still within the lifetime and 2001 is past it.
  EXPECT_EQ(run_away_transition(4, 2000, std::nullopt), std::nullopt);
  const auto expired = run_away_transition(4, 2001, std::nullopt);
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->reason.stored(), RUN_AWAY_LIFETIME_EXPIRED);
  // A result ends the flight after only 10 ms, and the stored reason is then the result's own
  // number.
  EXPECT_EQ(run_away_transition(4, 10, Result::DirectTarget)->reason.stored(), 0x4BE0B0u);
}

// A type that both setups accept, with a base speed of 300. The required descriptor flag is left
// at its default, which lets the acquiring check pass.
entity_collision_state::EntityTypeRuntimeMetadata walker_metadata() {
  entity_collision_state::EntityTypeRuntimeMetadata m;
  entity_collision_state::CommonMoverComponentTopology t;
  t.sub_a = t.sub_b = t.sub_h = true;
  m.topology = RetailRuntimeValue<entity_collision_state::CommonMoverComponentTopology>::known(t);
  m.propulsion = RetailOptional<entity_collision_state::SubAPropulsionDescriptor>::known(
      entity_collision_state::SubAPropulsionDescriptor{0, 0, 300});
  m.target_acquisition.search_radius_raw = 900;
  m.target_acquisition.search_filter_raw = 0x20;
  return m;
}

TEST(RunAwaySetup, TheAcquiringPairDrawsTwiceAndKeepsTheSecondSpeed) {
  actor_task_dispatcher::ActorTasks owner;
  // Neither acquiring phase uses Tertiary, so this task can only disappear through the clearing at
  // the start.
  owner.replace_prepared_with_retirement(
      ActorTaskSlot::Tertiary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::AimAndFire>(AimAndFireTaskState{}));
  const auto metadata = walker_metadata();
  entity::SubAPropulsionRuntime drive;
  auto chain = *sub_h_external_frame::SubHRuntimeState::create(2);
  // Moved off zero so that the reset is visible.
  chain.cursor = 1;
  qel_formats::world_random::WorldRandom random{77};
  ASSERT_TRUE(apply_run_away_task_setup_with_retirement(
      owner, RunAwayAcquiringInputs{{100, 5, 200}, &metadata, 0xFFFFFFFFu, &random, {&chain, &drive}}));
  EXPECT_EQ(owner.task_in_slot(ActorTaskSlot::Tertiary), std::nullopt);
  const auto* acquire =
      owner.state_in_slot(ActorTaskSlot::Secondary)->get_if<ActorTaskRuntimeFamily::TargetAcquisition>();
  EXPECT_EQ(*acquire, (TargetAcquisitionTaskState{900, 0x20, 0xFFFFFFFFu}));
  const auto* wander = owner.state_in_slot(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::SharedRetarget>();
  EXPECT_EQ(wander->lifetime_ms, 500u);
  EXPECT_EQ(wander->private_state.target_position_raw, (RawPositionWords{100, 5, 200}));
  EXPECT_EQ(wander->private_state.direction, 1);
  // Replays the seed: each of the two phases draws once, and the second draw overwrites the speed
  // set by the first.
  qel_formats::world_random::WorldRandom expected{77};
  expected.next();
  const std::uint32_t second = expected.next();
  EXPECT_EQ(random.state, second);
  // The top byte of the draw adds up to 300 × 255 / 2560 = 29, so the speed lies between 300 and
  // 329.
  EXPECT_EQ(*drive.target_speed_raw.known_value(), 300 + (300 * static_cast<std::int32_t>(second >> 24)) / 2560);
  EXPECT_EQ(drive.direction_multiplier, 1.0f);
  EXPECT_EQ(chain.cursor, 0u);  // the chain starts afresh
}

TEST(RunAwaySetup, TheFleeingPlanAndTheChecksInOrder) {
  const auto metadata = walker_metadata();
  actor_task_dispatcher::ActorTasks owner;
  // A look-out left over from the acquiring plan, which the fleeing setup has to remove.
  owner.replace_prepared_with_retirement(
      ActorTaskSlot::Secondary,
      ActorTaskRuntime::make<ActorTaskRuntimeFamily::TargetAcquisition>(TargetAcquisitionTaskState{}));
  entity::SubAPropulsionRuntime drive;
  qel_formats::world_random::WorldRandom random{5};
  // The chain is null although the topology has sub_h, so this also covers the skipped reset.
  ASSERT_TRUE(apply_run_away_task_setup_with_retirement(owner, RunAwayFleeingInputs{RUN_AWAY_FLEEING_PLAN,
                                                                                    12,
                                                                                    RunAwayAuthoredAudio{3, 500000},
                                                                                    {9, 9, 9},
                                                                                    &metadata,
                                                                                    &random,
                                                                                    {nullptr, &drive}}));
  EXPECT_EQ(owner.task_in_slot(ActorTaskSlot::Secondary), std::nullopt);
  const auto* flee = owner.state_in_slot(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::RunAway>();
  EXPECT_EQ(flee->private_state.tracked_entity_handle, 12u);
  EXPECT_EQ(flee->private_state.target_position_raw, (RawPositionWords{9, 9, 9}));
  EXPECT_EQ(flee->audio, (RunAwayAuthoredAudio{3, 500000}));
  EXPECT_EQ(*drive.target_speed_raw.known_value(), 500);  // 5 × 300 / 3, drawn and not used
  EXPECT_NE(random.state, 5u);

  using F = task_setup::TaskSetupFailure;
  struct Case {
    const char* what;
    void (*change)(entity_collision_state::EntityTypeRuntimeMetadata&);
    F acquiring;
    F fleeing;
  };
  const Case cases[] = {
      {"topology unresolved", [](auto& m) { m.topology = {}; }, F::TopologyUnresolved, F::TopologyUnresolved},
      {"swimming and unresolved drive",
       [](auto& m) {
         // The acquiring check refuses sub_f at once. The fleeing check accepts it and goes on to
         // the drive, so the same metadata fails for another reason.
         m.topology.known_value()->sub_f = true;
         m.propulsion = {};
       },
       F::TopologyUnsupported, F::PropulsionUnresolved},
      {"no drive",
       [](auto& m) {
         m.propulsion = RetailOptional<entity_collision_state::SubAPropulsionDescriptor>::known(std::nullopt);
       },
       F::PropulsionAbsent, F::PropulsionAbsent},
      {"no usable descriptor reference", [](auto& m) { m.target_acquisition.required_descriptor_present = false; },
       F::DescriptorReferenceMissing, F::WrongPlan},
  };
  for (const Case& c : cases) {
    auto m = walker_metadata();
    c.change(m);
    actor_task_dispatcher::ActorTasks a;
    qel_formats::world_random::WorldRandom r{1};
    const auto acquiring = apply_run_away_task_setup_with_retirement(a, RunAwayAcquiringInputs{{}, &m, 0, &r, {}});
    ASSERT_FALSE(acquiring.has_value()) << c.what;
    EXPECT_EQ(acquiring.error(),
              (RunAwayTaskSetupError{0, ActorTaskSlot::Secondary, RunAwayTaskRole::AcquireTarget, c.acquiring}))
        << c.what;
    EXPECT_EQ(r.state, 1u) << c.what;
    // The fleeing setup does not look at the descriptor flag, so that row passes plan 0 instead to
    // reach the WrongPlan check.
    const std::uint32_t plan = c.fleeing == F::WrongPlan ? 0 : RUN_AWAY_FLEEING_PLAN;
    const auto fleeing =
        apply_run_away_task_setup_with_retirement(a, RunAwayFleeingInputs{plan, 0, std::nullopt, {}, &m, &r, {}});
    ASSERT_FALSE(fleeing.has_value()) << c.what;
    EXPECT_EQ(fleeing.error().failure, c.fleeing) << c.what;
    EXPECT_EQ(fleeing.error().role, RunAwayTaskRole::Flee);
    // Neither refused setup may have placed a task; both ran on the same owner.
    EXPECT_TRUE(a.wrappers().empty()) << c.what;
  }
}

TEST(RunAwaySetup, TaskIdentitiesRunOutBeforeTheWrapperIsInserted) {
  const auto metadata = walker_metadata();
  // Starts the identity counter at its maximum, so placing the first task has no identity left to
  // take.
  actor_task_dispatcher::ActorTasks owner(std::numeric_limits<actor_task_owner::ActorTaskId>::max());
  qel_formats::world_random::WorldRandom random{5};
  try {
    (void)apply_run_away_task_setup_with_retirement(
        owner, RunAwayFleeingInputs{RUN_AWAY_FLEEING_PLAN, 1, std::nullopt, {}, &metadata, &random, {}});
    ADD_FAILURE() << "no stop";
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_STREQ(stop.what(), "actor task identity space exhausted");
  }
  // The stop must come before the insertion, or the owner would hold a wrapper without a valid
  // identity.
  EXPECT_TRUE(owner.wrappers().empty());
}

}  // namespace qel_game::run_away::run_away_test
