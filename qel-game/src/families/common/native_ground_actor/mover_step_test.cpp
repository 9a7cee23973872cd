// The ground mover step as the infection wander meets it: its bound of 24
// polls, driven by a scripted frame machine through the driver the step
// runs on, the K/L record a profile with K/L components needs, and the
// services of its Sub-H cues and Sub-C surface samples.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "qel_game/families/common/common_mover/frame_machine.hpp"
#include "qel_game/families/common/intro2_common_mover.hpp"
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
// from 0.875 up to 1.125; a state of 0 gives the first cue 0xE009.
TEST(GroundMoverStepServices, SubHCuesDrawTheirRatesInOrder) {
  for (const std::size_t finishing : {std::size_t{0}, std::size_t{3}}) {
    testkit::GroundWalker g;
    limbs_finishing(g, finishing);
    g.fx.random.state = 0;
    testkit::ScriptedFrameMachine script(
        {fm::action::InvokeComponent{fm::CommonMoverDispatchPhase::SubH, 0, 20000}});
    mover::NativeGroundMoverInput input = g.input();
    input.script = &script;
    wander_near_location::WanderNearPrivateState target = g.w.target;
    ASSERT_EQ(run<testkit::WalkerProfile<107>>(g.actor(), g.fx, input, target), GroundMoverResult(true)) << finishing;
    const auto& cues = (*g.actor().sub_h_runtime.known_value())->completion_cues;
    ASSERT_EQ(cues.size(), finishing);
    qel_formats::world_random::WorldRandom draws{0};
    for (std::size_t i = 0; i < finishing; ++i) {
      EXPECT_EQ(cues[i].rate, (draws.next() >> 18) + 0xE000) << i;
      EXPECT_EQ(cues[i].sound_id, cues[0].sound_id) << i;
      EXPECT_EQ(std::tie(cues[i].x_raw, cues[i].y_raw, cues[i].z_raw),
                std::tie(cues[0].x_raw, cues[0].y_raw, cues[0].z_raw))
          << i;
    }
    EXPECT_EQ(g.fx.random.state, draws.state) << finishing;
    if (finishing > 0) {
      EXPECT_EQ(cues[0].rate, 0xE009u);
    }
  }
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
    testkit::ScriptedFrameMachine script({fm::action::SampleSubCSurface{{0x4000, 0x4000}, c.wave}});
    mover::NativeGroundMoverInput input = g.input();
    input.script = &script;
    wander_near_location::WanderNearPrivateState target = g.w.target;
    ASSERT_EQ(run<testkit::WalkerProfile<107>>(g.actor(), g.fx, input, target), GroundMoverResult(true)) << c.name;
    ASSERT_EQ(script.results().size(), 1u) << c.name;
    const auto* sample = std::get_if<fm::result::SubCSurfaceSample>(&script.results()[0]);
    ASSERT_NE(sample, nullptr) << c.name;
    EXPECT_EQ(sample->sample & 0xFFFF, c.kind) << c.name;
    EXPECT_EQ(static_cast<std::int16_t>(sample->sample >> 32), 320) << c.name;  // the terrain, 10 steps up
    if (!c.wave || !c.sea) {
      EXPECT_EQ(static_cast<std::int16_t>(sample->sample >> 16), 320) << c.name;
    }
  }
}

}  // namespace qel_game::native_ground_actor::mover::mover_step_test
