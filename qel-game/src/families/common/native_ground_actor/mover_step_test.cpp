// The ground mover step as the infection wander meets it: its bound of 24
// polls, driven by a scripted frame machine through the driver the step
// runs on, and the K/L record a profile with K/L components needs.
#include <gtest/gtest.h>

#include "qel_game/families/common/common_mover/frame_machine.hpp"
#include "qel_game/families/common/intro2_common_mover.hpp"
#include "qel_game/families/common/native_ground_actor/mover.hpp"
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

}  // namespace qel_game::native_ground_actor::mover::mover_step_test
