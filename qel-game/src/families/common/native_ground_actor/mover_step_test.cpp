// The ground mover step as the infection wander meets it: its bound of 24
// polls, driven by a scripted frame machine through the driver the step
// runs on, the K/L record a profile with K/L components needs, and the
// services of its Sub-H cues and Sub-C surface samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

#include "qel_game/families/common/common_mover/frame_machine.hpp"
#include "qel_game/families/common/intro2_common_mover.hpp"
#include "qel_game/actors/common_mover/sub_c.hpp"
#include "qel_game/families/common/native_ground_actor/mover.hpp"
#include "qel_formats/collision.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/doubles/scripted_frame_machine.hpp"
#include "testkit/ground_walker.hpp"

namespace qel_game::native_ground_actor::mover::mover_step_test {

namespace fm = common_mover::frame_machine;

// A machine that asks for `actions` Sub-H steps and then reports its frame complete.
struct ScriptedMachine {
  std::uint32_t actions = 0;
  std::uint32_t polls = 0;
  std::uint32_t resumed = 0;
  fm::CommonMoverFramePoll poll() {
    ++polls;
    if (resumed == actions) return fm::poll_answer::Complete{};
    return fm::CommonMoverFrameAction(fm::action::InvokeComponent{fm::CommonMoverDispatchPhase::SubH, 1, 20000});
  }
  std::expected<void, fm::CommonMoverFrameAdvanceError> resume(const fm::CommonMoverFrameResult&) {
    ++resumed;
    return {};
  }
};

TEST(GroundMoverStepBound, CompletionAtThe24thPollSucceedsA24thActionDoesNotTerminate) {
  struct Case {
    std::uint32_t actions;
    fm::CommonMoverFrameOutcome::Kind kind;
    std::uint32_t served;
  };
  const Case cases[] = {
      {0, fm::CommonMoverFrameOutcome::Kind::Complete, 0},
      {23, fm::CommonMoverFrameOutcome::Kind::Complete, 23},
      // The 24th action is still served and resumed before the frame fails.
      {24, fm::CommonMoverFrameOutcome::Kind::OutOfResumes, 24},
      {1000, fm::CommonMoverFrameOutcome::Kind::OutOfResumes, 24},
  };
  for (const Case& c : cases) {
    ScriptedMachine machine{c.actions};
    std::uint32_t served = 0;
    const auto outcome = fm::drive_common_mover_frame(
        machine,
        [&](const fm::CommonMoverFrameAction&) -> std::expected<fm::CommonMoverFrameResult, int> {
          static const fm::CommonMoverFrameSnapshot unchanged{};
          ++served;
          return fm::result::ComponentResult{fm::CommonMoverDispatchPhase::SubH, unchanged};
        },
        intro2_common_mover::INTRO2_COMMON_MOVER_RESUMES);
    ASSERT_TRUE(outcome.has_value()) << c.actions;
    EXPECT_EQ(outcome->kind, c.kind) << c.actions;
    EXPECT_EQ(served, c.served) << c.actions;
    EXPECT_EQ(machine.resumed, c.served) << c.actions;
    EXPECT_LE(machine.polls, 24u) << c.actions;
  }
}

// A profile with K/L components whose actor holds no K/L record refuses the
// frame before the machine starts, as `Runtime` (27); the motion is untouched.
TEST(GroundMoverStepKl, AProfileWithComponentsNeedsItsRecord) {
  testkit::GroundWalker g;
  g.actor().kl_mover.reset();
  const std::array<float, 3> before = g.actor().position;
  wander_near_location::WanderNearPrivateState target = g.w.target;
  const GroundMoverResult r = run<testkit::WalkerProfile<107>>(g.actor(), g.fx, g.input(), target);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), NativeGroundActorBlock::runtime("Sub-K/L allocation or variable bindings")) << debug_text(r.error());
  EXPECT_EQ(r.error().tag(), 27u);
  EXPECT_EQ(g.actor().position, before);
}

// Sub-H limbs that each finish a running step this frame (a negative step
// rate ends it at once), sounding 40 + their index; `finishing` of them.
void limbs_finishing(testkit::GroundWalker& g, std::size_t finishing) {
  using sub_h_external_frame::SubHRuntimeState;
  std::vector<std::array<std::uint8_t, 20>> records;
  for (std::size_t i = 0; i < 3; ++i) records.push_back(testkit::frame_chain_record(-1, 0, 2, 4, 1, {}));
  const qel_formats::collision::CollisionSubsection h{testkit::frame_chain_component(40, records), 'H', 59};
  g.w.metadata.sub_h_descriptor =
      testkit::present(*qel_formats::collision::CollisionEntry::sub_h_external_frame_descriptor(std::span(&h, 1)));
  SubHRuntimeState limbs = *SubHRuntimeState::create(3);
  for (std::size_t i = 0; i < finishing; ++i) {
    limbs.nodes[i].step_progress = 100;
    limbs.nodes[i].flags = sub_h_external_frame::node_flags::LENGTHS_CACHED |
                           sub_h_external_frame::node_flags::ENDPOINT_SETTLED;
  }
  g.actor().sub_h_runtime = entity::RetailOptional<SubHRuntimeState>::known(limbs);
}

// Each cue draws once from the world's generator, in cue order, for a rate
// of (state >> 18) + 0xE000: 0.875 up to 1.125 in 16.16. No cue, no draw.
TEST(GroundMoverStepServices, SubHCuesDrawTheirRatesInOrder) {
  struct Case {
    std::uint32_t seed;
    std::size_t finishing;
    std::vector<std::uint32_t> rates;
    std::uint32_t seed_after;
  };
  const Case cases[] = {
      {0, 0, {}, 0},
      {0, 1, {0xE009}, 2531011},
      {12345, 3, {0x10768, 0xF2B7, 0x11930}, 3837989202u},
  };
  for (const Case& c : cases) {
    testkit::GroundWalker g;
    limbs_finishing(g, c.finishing);
    g.fx.random.state = c.seed;
    testkit::ScriptedFrameMachine script(
        {fm::action::InvokeComponent{fm::CommonMoverDispatchPhase::SubH, 0, 20000}});
    mover::NativeGroundMoverInput input = g.input();
    input.script = &script;
    wander_near_location::WanderNearPrivateState target = g.w.target;
    ASSERT_EQ(run<testkit::WalkerProfile<107>>(g.actor(), g.fx, input, target), GroundMoverResult(true)) << c.seed;
    const auto& cues = (*g.actor().sub_h_runtime.known_value())->completion_cues;
    ASSERT_EQ(cues.size(), c.rates.size()) << c.seed;
    for (std::size_t i = 0; i < cues.size(); ++i) {
      EXPECT_EQ(cues[i].rate, c.rates[i]) << c.seed << " cue " << i;
      EXPECT_EQ(cues[i].sound_id, cues[0].sound_id) << i;
      // Where the actor stands: raw (0x4000, 384, 0x4000).
      EXPECT_EQ(std::tie(cues[i].x_raw, cues[i].y_raw, cues[i].z_raw),
                std::make_tuple(std::uint16_t{0x4000}, std::int16_t{384}, std::uint16_t{0x4000}))
          << i;
    }
    EXPECT_EQ(g.fx.random.state, c.seed_after) << c.seed;
  }
}

// The sample the step answers a one-action frame sampling at `point` with;
// none when the frame fails or answers something else.
std::optional<std::uint64_t> sampled(testkit::GroundWalker& g, std::array<std::int16_t, 2> point, bool wave,
                                     std::uint32_t clock = 0) {
  testkit::ScriptedFrameMachine script({fm::action::SampleSubCSurface{point, wave}});
  mover::NativeGroundMoverInput input = g.input();
  input.wave_clock = clock;
  input.script = &script;
  wander_near_location::WanderNearPrivateState target = g.w.target;
  if (run<testkit::WalkerProfile<107>>(g.actor(), g.fx, input, target) != GroundMoverResult(true)) return std::nullopt;
  if (script.results().size() != 1) return std::nullopt;
  const auto* sample = std::get_if<fm::result::SubCSurfaceSample>(&script.results()[0]);
  if (sample == nullptr) return std::nullopt;
  return sample->sample;
}

// The surface sample's mode: terrain only unless the wave surface is asked
// for; then the wave surface over a sea, and the higher of sea level and
// terrain (a sea below -4095) where there is none. The sample's low word is
// its surface kind, the next its surface height, the third the terrain's.
TEST(GroundMoverStepServices, SubCSurfaceSamplesByMode) {
  struct Case {
    const char* name;
    bool wave;
    bool sea;
    std::uint16_t kind;
  };
  const Case cases[] = {
      {"terrain only", false, true, 0},
      {"no sea: the higher of sea level and terrain", true, false, 1},
      {"a sea: its wave surface", true, true, 1},
  };
  for (const Case& c : cases) {
    testkit::GroundWalker g;
    if (!c.sea) {
      testkit::TerrainSpec land = testkit::flat_terrain(10, 0);
      g.w.terrain = testkit::terrain_grid(testkit::without_sea(land));
    }
    const std::optional<std::uint64_t> sample = sampled(g, {0x4000, 0x4000}, c.wave);
    ASSERT_TRUE(sample.has_value()) << c.name;
    EXPECT_EQ(*sample & 0xFFFF, c.kind) << c.name;
    EXPECT_EQ(static_cast<std::int16_t>(*sample >> 32), 320) << c.name;  // the terrain, 10 steps up
    if (!c.wave || !c.sea) {
      EXPECT_EQ(static_cast<std::int16_t>(*sample >> 16), 320) << c.name;
    }
  }
}

// Which surface a sample reads: bare terrain (mode 2) unless the wave surface
// is asked for; then the waves (mode 1) when the terrain's sea word, signed,
// is at least -0xFFF00, and the higher of sea and terrain (mode 0) below it.
// The ground lies at the lowest step, under every sea of the table.
TEST(GroundMoverStepServices, SubCSampleModeFollowsTheSeaWord) {
  struct Case {
    const char* name;
    bool wave;
    std::array<std::uint8_t, 4> sea_word;  // little-endian
    std::uint8_t mode;
    std::vector<std::uint8_t> unlike;  // modes whose sample here differs
  };
  // Below the lowest sea the waves read as the flat sea would: modes 0 and 1
  // sample alike there.
  const Case cases[] = {
      {"no wave surface asked for", false, {0x00, 0x00, 0x10, 0x00}, 2, {0, 1}},
      {"a sea at raw 16", true, {0x00, 0x00, 0x10, 0x00}, 1, {0, 2}},
      {"the sea word at -0xFFF00", true, {0x00, 0x01, 0xF0, 0xFF}, 1, {0, 2}},
      {"the sea word at -0xFFF01", true, {0xFF, 0x00, 0xF0, 0xFF}, 0, {2}},
      {"no sea", true, {0x00, 0x00, 0xF0, 0xFF}, 0, {2}},
  };
  constexpr std::uint32_t CLOCK = 37000;
  constexpr std::array<std::int16_t, 2> POINT{0x4321, 0x1234};
  for (const Case& c : cases) {
    testkit::GroundWalker g;
    testkit::TerrainSpec land = testkit::flat_terrain(-128, 0);
    std::copy(c.sea_word.begin(), c.sea_word.end(), land.header.begin());
    g.w.terrain = testkit::terrain_grid(land);
    const std::optional<std::uint64_t> sample = sampled(g, POINT, c.wave, CLOCK);
    ASSERT_TRUE(sample.has_value()) << c.name;
    const auto by_mode = [&](std::uint8_t mode) {
      return common_mover::sub_c::sample_sub_c_world_surface(
          g.w.terrain, static_cast<std::uint16_t>(POINT[0]), static_cast<std::uint16_t>(POINT[1]), CLOCK, mode);
    };
    EXPECT_EQ(*sample, by_mode(c.mode)) << c.name;
    for (const std::uint8_t other : c.unlike) EXPECT_NE(*sample, by_mode(other)) << c.name << ": " << int(other);
  }
}

// A frame machine that keeps asking: 23 actions and the end at the 24th poll
// finish the frame; a 24th action is served, and the step then stops as a
// frame that did not terminate, keeping every commit, the Sub-D step word
// and the K/L words the actions wrote. A frame ended at the prelude is false.
TEST(GroundMoverStepBound, ScriptedFramesStopAtTheirBound) {
  const WanderNearPrivateState prelude_target{.target_position_raw = {0x1111, 22, 0x3333}, .direction = -1};
  const auto actions = [&](std::size_t count) {
    common_mover::target_prelude::CommonMoverTargetPreludePlan plan;
    plan.sub_d_reversal_write = common_mover::target_prelude::CommonMoverSubDReversalWrite{.step_raw = 77};
    plan.sub_l_target_write = RawPositionWords{1, 2, 3};
    plan.target_state = prelude_target;
    std::vector<fm::CommonMoverFrameAction> list;
    list.push_back(fm::action::CommitTargetPrelude{plan});
    list.push_back(fm::action::CommitPostSubDWrites{{.sub_f = std::nullopt, .sub_k_smoothed_raw = std::nullopt,
                                                     .sub_l_exact_raw = 4321}});
    for (std::size_t i = list.size(); i < count; ++i) {
      const auto step = static_cast<std::int16_t>(256 * i);
      list.push_back(fm::action::CommitSubB{{step, 0, static_cast<std::int16_t>(-step)}});
    }
    return list;
  };
  struct Case {
    std::size_t actions;
    testkit::ScriptedFrameMachine::End end;
    GroundMoverResult expected;
    std::size_t served;
  };
  const NativeGroundActorBlock endless = NativeGroundActorBlock::runtime("01430 did not terminate");
  const Case cases[] = {
      {23, testkit::ScriptedFrameMachine::End::Complete, true, 23},
      {23, testkit::ScriptedFrameMachine::End::EndedAtPrelude, false, 23},
      {24, testkit::ScriptedFrameMachine::End::Complete, std::unexpected(endless), 24},
      {3, testkit::ScriptedFrameMachine::End::Endless, std::unexpected(endless), 24},
  };
  for (const Case& c : cases) {
    testkit::GroundWalker g;
    testkit::ScriptedFrameMachine script(actions(c.actions), c.end);
    mover::NativeGroundMoverInput input = g.input();
    input.script = &script;
    WanderNearPrivateState target = g.w.target;
    const GroundMoverResult r = run<testkit::WalkerProfile<107>>(g.actor(), g.fx, input, target);
    EXPECT_EQ(r, c.expected) << c.actions;
    EXPECT_EQ(script.results().size(), c.served) << c.actions;
    // The last commit made (the endless part repeats its last action).
    const float last = c.end == testkit::ScriptedFrameMachine::End::Endless ? 2.0f : float(c.actions - 1);
    EXPECT_EQ(g.actor().velocity, (std::array<float, 3>{last, 0.0f, -last})) << c.actions;
    EXPECT_EQ(target, prelude_target) << c.actions;
    EXPECT_EQ(g.actor().type30_runtime->sub_d_runtime.last_yaw_step_raw, 77) << c.actions;
    EXPECT_EQ(g.actor().kl_mover->sub_l_target_raw, (RawPositionWords{1, 2, 3})) << c.actions;
    EXPECT_EQ(g.actor().kl_mover->sub_l_exact_raw, 4321) << c.actions;
  }
}

// Plans a profile's components cannot take: a Sub-L target for a creature
// without K/L components, a Sub-L word for one with Sub-K alone. The step
// stops with its text; what the prelude wrote before the refusal stays.
TEST(GroundMoverStepKl, PlansTheProfilesComponentsCannotTakeAreRefused) {
  {
    testkit::GroundWalker g(31);
    g.set_topology(find_ground_mover_row(31)->topology);
    common_mover::target_prelude::CommonMoverTargetPreludePlan plan;
    plan.sub_d_reversal_write = common_mover::target_prelude::CommonMoverSubDReversalWrite{.step_raw = -5};
    plan.sub_l_target_write = RawPositionWords{1, 2, 3};
    plan.target_state = {.target_position_raw = {0x1111, 22, 0x3333}};
    testkit::ScriptedFrameMachine script({fm::action::CommitTargetPrelude{plan}});
    mover::NativeGroundMoverInput input = g.input();
    input.script = &script;
    const std::array<float, 3> position = g.actor().position;
    const float heading = g.actor().heading;
    WanderNearPrivateState target = g.w.target;
    const GroundMoverResult r = run<testkit::WalkerProfile<31>>(g.actor(), g.fx, input, target);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), NativeGroundActorBlock::runtime("Sub-L target allocation")) << debug_text(r.error());
    EXPECT_EQ(target, plan.target_state);
    EXPECT_EQ(g.actor().type30_runtime->sub_d_runtime.last_yaw_step_raw, -5);
    EXPECT_EQ(g.actor().position, position);
    EXPECT_EQ(g.actor().heading, heading);
  }
  struct Case {
    std::optional<std::int32_t> k, l;
    const char* text;  // null: the plan is taken
  };
  const Case cases[] = {
      {10, std::nullopt, nullptr},
      {10, 20, "unexpected post-Sub-D writes"},
      {std::nullopt, 20, "unexpected post-Sub-D writes"},
      {std::nullopt, std::nullopt, "unexpected post-Sub-D writes"},
  };
  for (const Case& c : cases) {
    testkit::GroundWalker g(2);
    g.set_topology(find_ground_mover_row(2)->topology);
    // Sub-K alone, on variables 1 and 2 of two.
    g.w.metadata.gkl_payloads =
        entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonMoverGklPayloads>::known(
            {std::nullopt, gkl_common_mover::GklKPayload{1, 2}.word(), std::nullopt});
    g.w.metadata.model_variable_count = 2;
    g.actor().kl_mover = *intro2_common_mover::Intro2KlComponents::from_native_constructor(g.w.metadata);
    testkit::ScriptedFrameMachine script(
        {fm::action::CommitPostSubDWrites{{.sub_f = std::nullopt, .sub_k_smoothed_raw = c.k, .sub_l_exact_raw = c.l}}});
    mover::NativeGroundMoverInput input = g.input();
    input.script = &script;
    const auto kl_before = *g.actor().kl_mover;
    WanderNearPrivateState target = g.w.target;
    const GroundMoverResult r = run<testkit::WalkerProfile<2>>(g.actor(), g.fx, input, target);
    if (c.text == nullptr) {
      ASSERT_EQ(r, GroundMoverResult(true)) << debug_text(r.error());
      EXPECT_EQ(g.actor().kl_mover->sub_k_smoothed_raw, *c.k);
      EXPECT_EQ(g.actor().kl_mover->sub_l_exact_raw, kl_before.sub_l_exact_raw);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), NativeGroundActorBlock::runtime(c.text)) << debug_text(r.error());
    EXPECT_EQ(*g.actor().kl_mover, kl_before);
  }
}

}  // namespace qel_game::native_ground_actor::mover::mover_step_test
