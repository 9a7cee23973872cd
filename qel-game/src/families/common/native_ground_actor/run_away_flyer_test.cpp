// The type-41 flyer's flee step: the frame's aim, the route state's timer,
// the coupled Sub-D turn, the pose commit, and a frame that fails writing
// nothing.
#include <gtest/gtest.h>

#include <vector>

#include "qel_game/families/common/native_ground_actor/run_away.hpp"
#include "testkit/doubles/scripted_frame_machine.hpp"
#include "testkit/flee_families_world.hpp"

namespace qel_game::native_ground_actor::run_away::run_away_flyer_test {
namespace {

namespace ifl = intro2_flyers_live;
namespace fb = intro2_flyers_live::flyer_mover_block;
namespace fm = common_mover::frame_machine;
namespace act = fm::action;
using testkit::FlyerFleeWorld;
using testkit::ScriptedFrameMachine;

// The threat at x raw 0x1000, moving along x at 0x0400.
const RunAwayThreatRecord kThreat{.state_word = {0x1, 0xFFFFFFFFu},
                                  .position_raw = {0x1000, 0x0800, 0x4000},
                                  .live = 1,
                                  .velocity_raw = {0x0400, 0, 0}};

struct FlyerRun {
  FlyerFleeResult result;
  wander_near_location::WanderNearPrivateState route;
};

FlyerRun flee_once(FlyerFleeWorld& w, wander_near_location::WanderNearPrivateState route, bool direct,
                   std::uint32_t elapsed = 125000, ScriptedFrameMachine* script = nullptr) {
  RunAwayWorldCell cell(w.fx);
  const ifl::FlyerTickContext context = w.context(elapsed, script);
  FlyerFleeResult result = run_flyer_flee_step(w.flyer(), w.state, cell, context, w.slot, route, kThreat, direct);
  EXPECT_FALSE(cell.borrowed());
  return {std::move(result), route};
}

ifl::Intro2FlyerRuntimeBlock mover_block(ifl::FlyerMoverBlock::Value v) {
  return ifl::Intro2FlyerRuntimeBlock::common_mover(std::move(v));
}

fm::CommonMoverPostSubDWritePlan sub_k_write() {
  fm::CommonMoverPostSubDWritePlan plan;
  plan.sub_k_smoothed_raw = 1;
  return plan;
}

// The frame machine's own prelude aims at the threat, led by its velocity,
// only in a direct frame outside a detour, and counts a detour down.
TEST(FlyerFleeStep, ThePreludeAimsAndCountsTheDetourDown) {
  const struct {
    const char* what;
    bool direct;
    std::int32_t direction;
    std::int32_t timer;
    std::int16_t aim_x;
    std::int32_t timer_after;
    std::int32_t direction_after;
  } cases[] = {
      // 0x1000 + ((0x0400 × (125,000 << 12)) >> 31) = 0x10F4
      {"direct, led by its velocity", true, 1, 0, 0x10F4, 0, 1},
      {"reflected: the route's own target", false, 1, 0, 0x2000, 0, 1},
      {"a detour that runs out", true, -1, 100, 0x2000, 0, 1},
      {"a detour that goes on", true, -1, 200, 0x2000, 75, -1},
  };
  for (const auto& c : cases) {
    FlyerFleeWorld w;
    const wander_near_location::WanderNearPrivateState route{.target_position_raw = {0x2000, 0x0800, 0x4000},
                                                             .tracked_entity_handle = c.direct ? 40u : 0u,
                                                             .direction = c.direction,
                                                             .reversal_timer_ms = c.timer};
    const FlyerRun run = flee_once(w, route, c.direct);
    ASSERT_TRUE(run.result) << c.what;
    EXPECT_EQ(run.route.target_position_raw[0], c.aim_x) << c.what;
    EXPECT_EQ(run.route.reversal_timer_ms, c.timer_after) << c.what;
    EXPECT_EQ(run.route.direction, c.direction_after) << c.what;
  }
  // An expired detour tells the planner: the reverse write is 0, else 2.
  FlyerFleeWorld w;
  flee_once(w, {.target_position_raw = {0x2000, 0x0800, 0x4000}, .direction = -1, .reversal_timer_ms = 100}, true);
  EXPECT_EQ(w.planner.last_reverse, 0);
  flee_once(w, {.target_position_raw = {0x2000, 0x0800, 0x4000}, .direction = 1}, true);
  EXPECT_EQ(w.planner.last_reverse, 2);
}

// Sub-D turns the heading and, coupled, the roll by the same yaw step; a
// finished frame commits the pose, the mover state and the flight request.
TEST(FlyerFleeStep, AFinishedFrameCommitsEverythingAtItsEnd) {
  FlyerFleeWorld w;
  w.flyer().heading = 0x0080 * 6.2831855f / 65536.0f;
  w.flyer().attitude = 0x0040u << 16;
  w.flyer().position.set(0, 255.999f);
  w.state->sub_d_runtime.yaw_rate_raw = 0x40000;
  ScriptedFrameMachine script({act::InvokeSubD{.target_position_raw = {0x4000, 0x0800, 0x5000}},
                               act::InvokeComponent{.phase = fm::CommonMoverDispatchPhase::SubG}});
  const FlyerRun run = flee_once(w, {.direction = 1}, true, 20000, &script);
  ASSERT_TRUE(run.result);
  EXPECT_TRUE(*run.result);
  const auto* turned = std::get_if<fm::result::SubDResult>(&script.results().at(0));
  ASSERT_NE(turned, nullptr);
  const auto s = static_cast<std::uint16_t>(turned->value);
  EXPECT_NE(s, 0);
  EXPECT_EQ(intro2_common_mover::wrapping_heading_word(w.flyer().heading), static_cast<std::uint16_t>(0x0080 - s));
  EXPECT_EQ(w.flyer().attitude >> 16, static_cast<std::uint16_t>(0x0040 - s));
  EXPECT_EQ(w.flyer().attitude & 0xFFFFu, 0x0010u);  // the plan's pitch
  // 255.999 is 65535.744 raw, which rounds to 65536: the flyer commits at 0.
  EXPECT_EQ(w.flyer().position[0], 0.0f);
  EXPECT_EQ(entity::raw_velocity(w.flyer()), w.planner.velocity_raw);
  EXPECT_EQ(w.state->sub_g_output, -5);
  EXPECT_EQ(w.state->sub_g->planner_words[0], 1u);
  EXPECT_EQ(w.state->sub_d_owner.cache.stagger_counter, 1);
  EXPECT_EQ(w.slot, (ifl::FlyerSubGRequest{.kind = 3, .payload = 0x1234, .second_payload = 9}));
}

// A turn of 0x0100 takes heading 0x0080 and roll 0x0040 back past zero, each
// wrapping on its 16 bits.
TEST(FlyerFleeStep, ATurnWrapsHeadingAndRollTogether) {
  FlyerFleeWorld w;
  w.flyer().heading = 0x0080 * 6.2831855f / 65536.0f;
  w.flyer().attitude = 0x0040u << 16;
  // A target dead ahead (the level basis faces +x) adds no bearing: the rate
  // of 1710, decayed over the 20 ms to 1678, turns the 5000-unit step by
  // 1678 × 5000 >> 15 = 0x0100.
  w.state->sub_d_runtime.yaw_rate_raw = 1710;
  ScriptedFrameMachine script({act::InvokeSubD{.target_position_raw = {0x5000, 0x0800, 0x4000}}});
  const FlyerRun run = flee_once(w, {.direction = 1}, true, 20000, &script);
  ASSERT_TRUE(run.result);
  const auto* turned = std::get_if<fm::result::SubDResult>(&script.results().at(0));
  ASSERT_NE(turned, nullptr);
  ASSERT_EQ(turned->value, 0x0100);
  EXPECT_EQ(intro2_common_mover::wrapping_heading_word(w.flyer().heading), 0xFF80);
  EXPECT_EQ(w.flyer().attitude >> 16, 0xFF40u);
  EXPECT_EQ(w.state->sub_d_runtime.last_yaw_step_raw, 0x0100);
}

// Every failure leaves the flyer, its mover state, the route and the request
// slot as they were, even after Sub-D has turned the frame's heading.
TEST(FlyerFleeStep, AFrameThatFailsWritesNothing) {
  const std::vector<fm::CommonMoverFrameAction> turn_then_plan = {
      act::InvokeSubD{.target_position_raw = {0x4000, 0x0800, 0x5000}},
      act::InvokeComponent{.phase = fm::CommonMoverDispatchPhase::SubG}};
  const struct {
    const char* what;
    void (*change)(FlyerFleeWorld&);
    std::vector<fm::CommonMoverFrameAction> actions;
    ScriptedFrameMachine::End end;
    ifl::Intro2FlyerRuntimeBlock block;
  } cases[] = {
      {"no mover state",
       [](FlyerFleeWorld& w) { w.state.reset(); },
       {},
       ScriptedFrameMachine::End::Complete,
       {ifl::flyer_block::MetadataMismatch{}}},
      {"no Sub-G runtime",
       [](FlyerFleeWorld& w) { w.state->sub_g.reset(); },
       {},
       ScriptedFrameMachine::End::Complete,
       mover_block(fb::SubGRuntimeUnavailable{})},
      {"another type",
       [](FlyerFleeWorld& w) { w.state->flyer_type = 14; },
       {},
       ScriptedFrameMachine::End::Complete,
       mover_block(fb::MetadataMismatch{})},
      {"no body basis",
       [](FlyerFleeWorld& w) { w.state->body_basis.state_flag = 1; },
       {},
       ScriptedFrameMachine::End::Complete,
       mover_block(fb::BodyBasisUnavailable{})},
      {"Sub-G runtime not ready",
       [](FlyerFleeWorld& w) { w.state->sub_g->tag = 1; },
       {},
       ScriptedFrameMachine::End::Complete,
       mover_block(fb::SubGRuntimeUnavailable{})},
      {"the plan fails after Sub-D", [](FlyerFleeWorld& w) { w.planner.status = 2; }, turn_then_plan,
       ScriptedFrameMachine::End::Complete, mover_block(fb::SubG{7})},
      {"the planner cannot plan", [](FlyerFleeWorld& w) { w.planner.refusal = 9; }, turn_then_plan,
       ScriptedFrameMachine::End::Complete, mover_block(fb::SubG{9})},
      {"the plan finds the runtime busy", [](FlyerFleeWorld& w) { w.planner.busy = 1; }, turn_then_plan,
       ScriptedFrameMachine::End::Complete, mover_block(fb::SubGRuntimeUnavailable{})},
      {"a Sub-C sample",
       [](FlyerFleeWorld&) {},
       {act::SampleSubCSurface{}},
       ScriptedFrameMachine::End::Complete,
       mover_block(fb::UnexpectedFrameAction{})},
      {"post-Sub-D writes",
       [](FlyerFleeWorld&) {},
       {act::CommitPostSubDWrites{sub_k_write()}},
       ScriptedFrameMachine::End::Complete,
       mover_block(fb::UnexpectedFrameAction{})},
      {"a frame that never ends",
       [](FlyerFleeWorld&) {},
       {act::CommitSubB{.velocity_raw = {7, 7, 7}}},
       ScriptedFrameMachine::End::Endless,
       mover_block(fb::UnexpectedFrameAction{})},
  };
  for (const auto& c : cases) {
    FlyerFleeWorld w;
    w.slot = {.kind = 5, .payload = 1, .second_payload = 2};
    c.change(w);
    const entity::Entity flyer_before = w.flyer();
    const auto state_before = w.state;
    const auto slot_before = w.slot;
    const wander_near_location::WanderNearPrivateState route{
        .target_position_raw = {0x2000, 0x0800, 0x4000}, .tracked_entity_handle = 40, .direction = 1};
    ScriptedFrameMachine script(c.actions, c.end);
    const FlyerRun run = flee_once(w, route, true, 20000, &script);
    ASSERT_FALSE(run.result) << c.what;
    EXPECT_EQ(run.result.error(), c.block) << c.what;
    EXPECT_EQ(w.flyer(), flyer_before) << c.what;
    EXPECT_EQ(w.state, state_before) << c.what;
    EXPECT_EQ(w.slot, slot_before) << c.what;
    EXPECT_EQ(run.route, route) << c.what;
    if (c.end == ScriptedFrameMachine::End::Endless) {
      EXPECT_EQ(script.results().size(), 1024u) << c.what;
    }
  }
}

// A frame of 30 rounds finishes normally: only a frame that never ends is cut off.
TEST(FlyerFleeStep, ALongFrameFinishes) {
  FlyerFleeWorld w;
  ScriptedFrameMachine script(std::vector<fm::CommonMoverFrameAction>(30, act::CommitSubB{.velocity_raw = {3, 0, 0}}));
  const FlyerRun run = flee_once(w, {.direction = 1}, true, 20000, &script);
  ASSERT_TRUE(run.result);
  EXPECT_EQ(script.results().size(), 30u);
  EXPECT_EQ(entity::raw_velocity(w.flyer()), (hover::RawVelocity{3, 0, 0}));
  EXPECT_EQ(w.slot.kind, 0u);  // no plan ran
}

}  // namespace
}  // namespace qel_game::native_ground_actor::run_away::run_away_flyer_test
