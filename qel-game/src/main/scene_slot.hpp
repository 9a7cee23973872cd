#pragma once

// The scene slot of a running level: the closing scene after the last world,
// or an attract demo. Both run as one scene record — its cues, its camera
// and, for a demo, the attract camera that picks the camera's subjects — and
// keep the camera proxy their camera started from. Loading a new world
// empties the slot; the closing-scene leg and the return to the front end
// take the scene's camera from it as they empty it.

#include <optional>
#include <span>
#include <string>

#include "qel_game/flow/attract_demo.hpp"
#include "qel_game/flow/closing_scene.hpp"
#include "qel_game/main/load_completion.hpp"

namespace qel_game {

struct SceneSlot {
  closing_scene::ClosingScene scene;
  SceneCameraProxy proxy;
  // The row an attract demo plays; none for the closing scene.
  std::optional<attract_demo::AttractRow> attract_row;

  friend bool operator==(const SceneSlot&, const SceneSlot&) = default;
};

// The scene's camera as the proxy places it: at the proxy, at rest, keeping
// clear of the ground in worlds of a kind other than 6.
opening::IntroCameraController scene_camera_at(const SceneCameraProxy& proxy);

// The closing scene of `lines` (the level's Section 2 texts).
SceneSlot closing_scene_slot(std::span<const std::string> lines, const SceneCameraProxy& proxy);

// An attract demo: no cues, and an attract camera with nothing chosen yet.
SceneSlot attract_demo_slot(const attract_demo::AttractRow& row, const SceneCameraProxy& proxy);

// The scene's camera record: where its camera is now, with the proxy's heading.
LastSceneCamera scene_camera_record(const SceneSlot& slot);

}  // namespace qel_game
