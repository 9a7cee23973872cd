/*
 * The tests run possession frame by frame in a testkit world and check the id that frame() returns
 * (the body, or nothing once possession has ended), the body's motion, the time left and the lines
 * on stderr. The mind ball tests first empty the possession slot, so their frames carry just the
 * ball, through its stages to its deferred removal. Where stderr is compared, capture starts
 * before the first frame, because the text must match whole and in order.
 */
#include "qel_game/families/player_craft/possession/advance.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "testkit/doubles/possession_captor.hpp"
#include "testkit/possession_world.hpp"

namespace qel_game::possession::advance_test {
namespace {

using World = testkit::PossessionWorld;
constexpr std::uint32_t CRAFT = World::CRAFT;
constexpr std::uint32_t BODY = World::BODY;
constexpr std::int8_t GROUND_STEP = World::GROUND_STEP;

// A world on which drivable() was not called stops with this block, so tests that leave it out
// must expect this line.
constexpr const char* PLAYER_CONTROL_STOPPED = "Possession: the possessed body's Player Control stopped: Components\n";

TEST(AdvancePossession, TheDriveThatCannotRunIsSaidOnceInTenFrames) {
  World w;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(w.frame(), BODY) << i;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), PLAYER_CONTROL_STOPPED);
  // Time runs on although the drive is blocked: ten frames of 20 ms leave 59'800.
  EXPECT_EQ(w.scheduler.possession->time_left_ms, 60'000 - 10 * 20);
}

TEST(AdvancePossession, TheCraftsChannelsDriveTheBody) {
  World w;
  w.drivable();
  w.channels.thrust = 1;
  w.channels.absolute_tag = 2;          // joystick mode: the turn and roll channels steer
  w.channels.steering_words = {2000, 0};
  const auto start = w.body().position;
  const float heading = w.body().heading;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 20; ++i) w.frame();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(w.body().heading, heading);
  EXPECT_NE(w.body().position, start);
  // The basis must follow the new heading, with the other two angles zero.
  EXPECT_EQ(w.body().body_basis,
            hover::HoverBasis::from_angle_words(hover::saturating_heading_word_from_radians(w.body().heading), 0, 0));
}

TEST(AdvancePossession, ABusyDriveStopsThePlayerControlOnceARun) {
  World w;
  w.drivable();
  entity::SubAPropulsionRuntime busy;
  busy.phase = entity::sub_a_phase::UNCONSTRUCTED;
  // A runtime that is known but still unconstructed blocks the drive as SubARuntime, not as
  // Components.
  w.body().propulsion_runtime = entity::RetailOptional<entity::SubAPropulsionRuntime>::known(busy);
  w.channels.thrust = 1;
  const auto start = w.body().position;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 10; ++i) w.frame();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Possession: the possessed body's Player Control stopped: SubARuntime\n");
  // Thrust is on, so an unchanged position shows that the drive stopped before it moved the body.
  EXPECT_EQ(w.body().position, start);
}

TEST(AdvancePossession, AReleaseRequestEndsThePossessionInTheNextFrame) {
  World w;
  w.release_requested = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(w.frame(), BODY);
  // The request does not end possession itself: it cuts the time left to 1 ms, and the next frame
  // uses that up.
  EXPECT_EQ(w.scheduler.possession->time_left_ms, 1);
  // Cleared so that the second frame ends possession through the time left alone.
  w.release_requested = false;
  EXPECT_EQ(w.frame(), std::nullopt);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(w.scheduler.possession);
  // The body has no owner to go back to here; the mind ball is born all the same.
  EXPECT_EQ(said, std::string(PLAYER_CONTROL_STOPPED) +
                      "Possession release: the body's own behavior stopped: Metadata\n");
  ASSERT_TRUE(w.ball.active);
  EXPECT_EQ(w.ball.ball, 20u);
  EXPECT_EQ(w.ball.body, BODY);
  EXPECT_EQ(w.ball.controller, CRAFT);
  EXPECT_EQ(w.focus, 20u);
  ASSERT_NE(w.level.manager.find_entity(20), nullptr);
  EXPECT_EQ(w.level.manager.find_entity(20)->entity_type, 98u);
}

// The craft's death skips the drive, so no Player Control line comes first. The two release steps
// fail separately: a block in the body's own behavior does not keep the ball's birth from being
// tried.
TEST(AdvancePossession, TheCraftsDeathEndsThePossessionInTheSameFrame) {
  World w(false);  // and without the mind ball's type the ball is not born
  w.craft_alive = false;
  testing::internal::CaptureStderr();
  EXPECT_EQ(w.frame(), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Possession release: the body's own behavior stopped: Metadata\n"
            "Possession release: MindBall birth stopped: Metadata\n");
  EXPECT_FALSE(w.ball.active);
  EXPECT_FALSE(w.focus);
}

TEST(AdvancePossession, ADropBeamThatTheFrameReachesDropsCargoOnlyWithTheFix) {
  for (const bool fix : {true, false}) {
    World w;
    testkit::ReleasingCaptor captor;
    w.captors = &captor;
    w.beam_commands = fix;
    w.level.manager.find_entity(BODY)->sub_j_runtime =
        entity::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(
            sub_j_attachment::SubJAttachmentRuntime{.ids = {30}, .capacity = 2});
    // One frame of 16'000 brings the timer from -16 to exactly 0, with the fix or without it; the
    // cargo drop is what differs.
    w.level.manager.beam_timer_ms = -16;
    testing::internal::CaptureStderr();
    w.frame(16'000);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(w.level.manager.beam_timer_ms, 0) << fix;
    EXPECT_EQ(captor.released, fix ? std::vector<std::uint32_t>{30} : std::vector<std::uint32_t>{}) << fix;
  }
}

// Flies a ball born at the body until it is gone; the heights it took.
TEST(MindBallFlight, RisesFromTheBodyFliesToTheCraftAndSinksIntoIt) {
  World w;
  w.scheduler.possession.reset();
  auto& craft = *w.level.manager.find_entity(CRAFT);
  craft.position.set(1, 0.0f);  // below the ground: the ball must stay above it on the way
  // Fixes the ball's id, which the checks below write out as 20.
  w.level.manager.next_entity_id = 20;
  live::ReleaseContext context{w.level.manager, w.scheduler, w.level.world_fx, 100};
  const auto born = live::bear_mind_ball(context, w.level.cache, BODY);
  ASSERT_TRUE(std::holds_alternative<std::uint32_t>(born));
  w.ball = {.active = true, .ball = 20, .body = BODY, .controller = CRAFT};
  w.focus = 20;
  std::vector<std::int32_t> stages;
  std::int16_t lowest = INT16_MAX;
  // The cap of 400 frames ends the test if the ball never finishes its flight.
  for (int i = 0; i < 400 && w.ball.active; ++i) {
    w.frame();
    if (!w.ball.active) break;
    // A stage is noted when it changes, so the list does not depend on how many frames each one
    // lasts.
    if (stages.empty() || stages.back() != w.ball.stage) stages.push_back(w.ball.stage);
    // The raw position packs three 16-bit lanes; bits 16 to 31 are the height, and the cast brings
    // back its sign.
    const auto y = static_cast<std::int16_t>(w.level.manager.find_entity(20)->position_raw() >> 16);
    if (w.ball.stage == 2) lowest = std::min(lowest, y);
    if (w.ball.stage == 0) {
      EXPECT_EQ(w.level.manager.find_entity(20)->position_raw() & 0xFFFF'FFFF'FFFF,
                w.level.manager.find_entity(BODY)->position_raw() & 0xFFFF'FFFF'FFFF);
    }
  }
  EXPECT_EQ(stages, (std::vector<std::int32_t>{0, 1, 2, 3}));
  EXPECT_GE(lowest, GROUND_STEP * 32);
  EXPECT_FALSE(w.focus);
  const entity::Entity& ball = *w.level.manager.find_entity(20);
  EXPECT_EQ(ball.state_flags.known_mask & 0x160000u, 0x160000u);
  // Of bits 17, 18 and 20, all known by now, bit 20 alone may be set.
  EXPECT_EQ(ball.state_flags.value & 0x160000u, 0x100000u);
  // Removal is deferred: the ball can still be read above, and this cleanup is what hands back its
  // id. It must come after those reads.
  EXPECT_EQ(w.level.manager.cleanup_pending_actor_deferred_destroys(), std::vector<std::uint32_t>{20});
}

TEST(MindBallFlight, TheCraftsDisappearanceRemovesTheBallAtOnce) {
  World w;
  w.scheduler.possession.reset();
  live::ReleaseContext context{w.level.manager, w.scheduler, w.level.world_fx, 100};
  ASSERT_TRUE(std::holds_alternative<std::uint32_t>(live::bear_mind_ball(context, w.level.cache, BODY)));
  // No entity here has id 77, so the ball has no craft to fly to and must go in its first frame.
  w.ball = {.active = true, .ball = 20, .body = BODY, .controller = 77};
  w.focus = 20;
  w.frame();
  EXPECT_FALSE(w.ball.active);
  EXPECT_FALSE(w.focus);
  EXPECT_EQ(w.level.manager.cleanup_pending_actor_deferred_destroys(), std::vector<std::uint32_t>{20});
}

}  // namespace
}  // namespace qel_game::possession::advance_test
