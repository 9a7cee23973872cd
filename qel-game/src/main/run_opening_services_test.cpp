// The interludes' and the opening's answers over a run set up on the sample
// installation: where a closing-scene leg leads, and which eye the front
// end's camera goes on from.
#include "qel_game/main/run_opening_services.hpp"

#include <gtest/gtest.h>

#include "qel_game/main/frontend_frame.hpp"
#include "qel_game/main/frontend_return.hpp"
#include "qel_game/main/run_frontend_teardown.hpp"
#include "qel_game/main/run_level_installation.hpp"
#include "testkit/sample_run_fixture.hpp"
#include "testkit/process.hpp"

namespace qel_game::run_opening_services_test {
namespace {

constexpr std::array<std::uint16_t, 3> OPENING_EYE{0x1100, 0x0220, 0x3300};
constexpr std::array<std::uint16_t, 3> GLIDE_EYE{0x4400, 0x0550, 0x6600};

class RunInterludes : public ::testing::Test {
 protected:
  void SetUp() override {
    run = testing_fixture::sample_run(scratch.path());
    ASSERT_TRUE(run);
    clock.emplace(*run->request.hooks.clock, 20000);
    services.emplace(*run, *clock, picture, gameplay, reports);
  }

  GameState::ClosingSceneLeg leg(std::uint32_t kind) {
    return GameState::ClosingSceneLeg{
        services->new_post_intro_shell(), kind, {0xFE0C'4D80, 0x4000'3A40}, 23, 19ull << 32 | 23, 31, 0x3A4D};
  }

  testkit::TempDir scratch;
  std::unique_ptr<RunContext> run;
  std::optional<FrameClock> clock;
  OpeningPicture picture;
  gameplay_frame::GameplayFrameMemory gameplay;
  OpeningReports reports;
  std::optional<RunOpeningServices> services;
};

// A leg of a campaign exit hands its whole record back to the results, whose
// phase becomes the leg's kind, and the campaign map opens on the next frame.
TEST_F(RunInterludes, ACampaignExitsLegHandsItsRecordBackToTheResults) {
  services->results = &gameplay.step.results;
  for (std::uint32_t kind : {0u, 1u, 2u}) {
    gameplay.step.results = {};
    run->play.campaign_map = {};
    const GameState::ClosingSceneLeg record = leg(kind);
    GameState next = next_state_after_leg(record, services->new_post_intro_shell(), *services);
    EXPECT_TRUE(next.is<GameState::Playing>()) << kind;
    EXPECT_EQ(gameplay.step.results.phase, kind);
    EXPECT_EQ(gameplay.step.results.target,
              (world_complete_results::ExitTarget{0xFE0C'4D80, 0x4000'3A40, 23, 19ull << 32 | 23, 31, 0x3A4D}))
        << kind;
    EXPECT_TRUE(run->play.campaign_map.shell.has_value()) << kind;
    EXPECT_EQ(run->play.campaign_map.phase, campaign_map_frame::OPEN_MAP) << kind;
    EXPECT_FALSE(run->play.handoff.shell.has_value()) << kind;
  }
}

// A new-campaign leg goes on from the save the menus chose, once; without one
// it starts a fresh campaign with a new game's records and no cheats.
TEST_F(RunInterludes, ANewCampaignLegLoadsTheContinueSaveOrStartsAfresh) {
  save::native_restore::NativeSaveRestore save;
  save.logical_world = 4;
  run->play.continue_save = save;
  gameplay.passes.input.cheat_flags = 0x3F;
  GameState next = next_state_after_leg(leg(5), services->new_post_intro_shell(), *services);
  ASSERT_TRUE(next.is<GameState::Loading>());
  const auto& from_save = std::get<GameState::Loading>(next.value);
  EXPECT_EQ(from_save.level, 16u);
  ASSERT_TRUE(std::holds_alternative<LoadingPurpose::NativeSlot>(from_save.purpose.value));
  EXPECT_EQ(std::get<LoadingPurpose::NativeSlot>(from_save.purpose.value).restore.logical_world, 4u);
  EXPECT_FALSE(run->play.continue_save.has_value());
  EXPECT_TRUE(run->play.pending_card_shell.has_value());
  EXPECT_EQ(gameplay.passes.input.cheat_flags, 0x3Fu) << "a continued campaign keeps its cheats";

  run->play.pending_card_shell.reset();
  run->play.weapons = {};
  run->play.player.status.hull = 1234;
  next = next_state_after_leg(leg(5), services->new_post_intro_shell(), *services);
  ASSERT_TRUE(next.is<GameState::Loading>());
  const auto& fresh = std::get<GameState::Loading>(next.value);
  EXPECT_EQ(fresh.level, FIRST_WORLD_LEVEL);
  EXPECT_TRUE(std::holds_alternative<LoadingPurpose::FreshStart>(fresh.purpose.value));
  EXPECT_TRUE(run->play.pending_card_shell.has_value());
  EXPECT_EQ(run->play.player.status.hull, PlayerCameraState{}.status.hull);
  EXPECT_EQ(gameplay.passes.input.cheat_flags, 0u);
}

// The front end's camera goes on from the eye the world was last shown with:
// the opening's when an attract opening ends, the glide's when it ends by
// itself or when the return to the front end cuts it short. Its drift then
// carries it on from there.
TEST_F(RunInterludes, TheFrontEndCameraGoesOnFromTheLastEyeShown) {
  FrontendFrame frontend(*run);
  run->play.opening_eye.springs.eye.position = OPENING_EYE;
  run->play.glide = {GLIDE_EYE, 0x4000};

  services->keep_eye_for_frontend();
  EXPECT_EQ(run->frontend_camera.position, (std::array<std::uint32_t, 3>{0x1100, 0x0220, 0x3300}));

  RunPlayingSeams(*run, *clock).chase_from_glide_eye();
  EXPECT_EQ(run->frontend_camera.position, (std::array<std::uint32_t, 3>{0x4400, 0x0550, 0x6600}));
  EXPECT_EQ(run->play.player.chase.eye.position, OPENING_EYE) << "the chase camera starts from the opening eye";

  // A return with no glide running leaves the camera where it was.
  run->frontend_camera.look_from(OPENING_EYE);
  run->state.value = GameState::ReturningToFrontend{};
  LoopValues values;
  {
    RunFrontendTeardown teardown(*run, frontend, *clock);
    return_to_frontend(teardown, values);
  }
  EXPECT_EQ(run->frontend_camera.position, (std::array<std::uint32_t, 3>{0x1100, 0x0220, 0x3300}));

  // A return during the glide ends it and takes its eye.
  run->play.seams.glide_running = true;
  run->state.value = GameState::ReturningToFrontend{};
  {
    RunFrontendTeardown teardown(*run, frontend, *clock);
    return_to_frontend(teardown, values);
  }
  EXPECT_FALSE(run->play.seams.glide_running);
  EXPECT_EQ(run->frontend_camera.position, (std::array<std::uint32_t, 3>{0x4400, 0x0550, 0x6600}));
  ASSERT_TRUE(run->state.is<GameState::Menu>());

  // The front end's frames drift on from the glide's eye.
  run->frontend_camera.velocity = {2000, 0, -1};
  values.frame_step_us = 20000;
  frontend.frame(values, FrameInput{}, true);
  // 625 steps of 32 µs: x grows by 625 × 2000 >> 15; the unsigned product of
  // z's −1 carries it a long way forward, as the first release's did.
  EXPECT_EQ(run->frontend_camera.position[0], 0x4400u + 38u);
  EXPECT_EQ(run->frontend_camera.position[1], 0x0550u);
  EXPECT_EQ(run->frontend_camera.position[2], 0x6600u + ((625u * 0xFFFF'FFFFu) >> 15));
}

// An attract demo or the closing scene fills the scene slot: no glide starts
// over it, and when it ends the place its camera has reached, with the
// proxy's heading, is the eye the front end, or a closing-scene leg, goes on
// from; the slot is empty afterwards.
TEST_F(RunInterludes, ASceneHandsItsCameraOnWhenItEnds) {
  const SceneCameraProxy proxy{{0x0700, 0x0080, 0x0900}, 0x2000, 1.5f, true};
  FrontendFrame frontend(*run);
  RunPlayingSeams seams(*run, *clock);
  EXPECT_FALSE(seams.network_or_closing_scene());

  run->play.scene_slot = attract_demo_slot(attract_demo::ATTRACT_ROWS[3], proxy);
  EXPECT_TRUE(seams.network_or_closing_scene());
  const auto leg_eye = seams.take_closing_scene_camera();
  ASSERT_TRUE(leg_eye.has_value());
  EXPECT_EQ(leg_eye->position, proxy.position);
  EXPECT_EQ(leg_eye->heading, proxy.heading);
  EXPECT_FALSE(seams.take_closing_scene_camera().has_value());

  run->play.scene_slot = closing_scene_slot({}, proxy);
  run->play.scene_slot->scene.camera.x = 0x0800;
  run->play.glide = {GLIDE_EYE, 0};
  run->state.value = GameState::ReturningToFrontend{};
  LoopValues values;
  RunFrontendTeardown teardown(*run, frontend, *clock);
  return_to_frontend(teardown, values);
  EXPECT_EQ(run->frontend_camera.position, (std::array<std::uint32_t, 3>{0x0800, 0x0080, 0x0900}));
  EXPECT_FALSE(run->play.scene_slot.has_value());
  EXPECT_FALSE(seams.network_or_closing_scene());
}

}  // namespace
}  // namespace qel_game::run_opening_services_test
