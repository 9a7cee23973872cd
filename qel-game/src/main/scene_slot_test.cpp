#include "qel_game/main/scene_slot.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qel_game::scene_slot_test {
namespace {

const SceneCameraProxy PROXY{{0x4000, 0x0400, 0x2700}, 0x1200, 0.5f, true};

// The closing scene's cues come from the level's texts after the first; its
// camera starts at the proxy, at rest, and keeps clear of the ground as the
// proxy's world asks. It has no attract camera and plays no demo row.
TEST(SceneSlot, TheClosingSceneTakesItsCuesFromTheTextsAndItsCameraFromTheProxy) {
  const std::vector<std::string> lines = {"Closing scene", "<0,0,0,0,0,0,1,70>", "<4000,0,0,0,0,0,1,64>", "#",
                                          "<0,0,0,0,0,0,1,71>"};
  for (const bool open_world : {true, false}) {
    SceneCameraProxy proxy = PROXY;
    proxy.open_world = open_world;
    const SceneSlot slot = closing_scene_slot(lines, proxy);
    EXPECT_EQ(slot.scene.cues, (std::vector<closing_scene::Cue>{{false, 0, 0, 1, 70}, {false, 0, 4000, 1, 64}}));
    EXPECT_FALSE(slot.scene.attract_camera.has_value());
    EXPECT_FALSE(slot.attract_row.has_value());
    EXPECT_EQ(slot.proxy, proxy);
    opening::IntroCameraController camera;
    camera.x = 0x4000;
    camera.y = 0x0400;
    camera.z = 0x2700;
    camera.terrain_follow = open_world;
    EXPECT_EQ(slot.scene.camera, camera);
  }
  EXPECT_TRUE(closing_scene_slot({}, PROXY).scene.cues.empty());  // a level without texts
}

// An attract demo runs as a scene without cues whose attract camera has
// chosen nothing yet and whose next choice is due at once.
TEST(SceneSlot, AnAttractDemoIsASceneWithAnAttractCameraAndItsRow) {
  const auto& row = attract_demo::ATTRACT_ROWS[4];
  const SceneSlot slot = attract_demo_slot(row, PROXY);
  EXPECT_TRUE(slot.scene.cues.empty());
  EXPECT_EQ(slot.scene.attract_camera, attract_demo::AttractCamera{});
  EXPECT_EQ(slot.attract_row, row);
  EXPECT_EQ(slot.scene.camera, closing_scene_slot({}, PROXY).scene.camera);
}

// What a closing-scene leg or the front end goes on from: where the scene's
// camera has got to, with the heading the proxy gave it.
TEST(SceneSlot, TheCameraRecordIsWhereTheSceneCameraIsNow) {
  SceneSlot slot = closing_scene_slot({}, PROXY);
  EXPECT_EQ(scene_camera_record(slot).position, PROXY.position);
  slot.scene.camera.x = 0x4100;
  slot.scene.camera.z = 0x2600;
  const LastSceneCamera record = scene_camera_record(slot);
  EXPECT_EQ(record.position, (std::array<std::uint16_t, 3>{0x4100, 0x0400, 0x2600}));
  EXPECT_EQ(record.heading, 0x1200);
}

}  // namespace
}  // namespace qel_game::scene_slot_test
