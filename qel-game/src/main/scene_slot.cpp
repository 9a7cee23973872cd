/*
 * Builds the scene record for the closing scene or an attract demo from a camera proxy, and reads
 * the camera back out of it once it has moved.
 */
#include "qel_game/main/scene_slot.hpp"

namespace qel_game {

opening::IntroCameraController scene_camera_at(const SceneCameraProxy& proxy) {
  opening::IntroCameraController camera;
  camera.x = proxy.position[0];
  camera.y = proxy.position[1];
  camera.z = proxy.position[2];
  camera.terrain_follow = proxy.open_world;
  return camera;
}

SceneSlot closing_scene_slot(std::span<const std::string> lines, const SceneCameraProxy& proxy) {
  return SceneSlot{closing_scene::ClosingScene::create(lines, scene_camera_at(proxy)), proxy, std::nullopt};
}

SceneSlot attract_demo_slot(const attract_demo::AttractRow& row, const SceneCameraProxy& proxy) {
  SceneSlot slot{closing_scene::ClosingScene::create({}, scene_camera_at(proxy)), proxy, row};
  // The scene comes without an attract camera, so it is set here; this and the row tell a demo's
  // slot from the closing scene's.
  slot.scene.attract_camera = attract_demo::AttractCamera{};
  return slot;
}

LastSceneCamera scene_camera_record(const SceneSlot& slot) {
  const opening::IntroCameraController& camera = slot.scene.camera;
  return LastSceneCamera{{camera.x, camera.y, camera.z}, slot.proxy.heading};
}

}  // namespace qel_game
