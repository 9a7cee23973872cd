/*
 * Moves the cameras of a scripted scene and lets the drawn eye follow them. In move_scene_cameras
 * the attract camera, if there is one, goes first, because its choice can decide the subject that
 * the scene camera then follows. follow_scene_camera reads the position that results, so it
 * belongs after the move within a frame.
 */
#include "qel_game/main/gameplay_frame/scripted_cameras.hpp"

#include "qel_game/population/attract_craft.hpp"
#include "qel_game/main/run_level_installation.hpp"
#include "qel_game/data/resource_cache/last_with.hpp"

namespace qel_game::gameplay_frame {

namespace {

class NoScriptedInput final : public AttractCraftInput {
 public:
  void copy_scripted_input(const attract_demo::AttractCamera&, entity::Entity&) override {}
};

}  // namespace

// One shared instance that lives to the end of the program; it has no state, so callers can share
// the reference.
AttractCraftInput& shipped_attract_craft_input() {
  static NoScriptedInput none;
  return none;
}

std::optional<std::string> move_scene_cameras(closing_scene::ClosingScene& scene, const SceneCameraWorld& world,
                                              AttractCraftInput& craft_input) {
  std::optional<std::string> stop;
  if (scene.attract_camera) {
    const auto craft_id = entity::attract_craft::attract_craft_id(world.entities);
    // The craft is looked up by its id and may be absent; then only the hand-over is skipped and
    // the camera is still visited. The input is handed over before that visit.
    if (entity::Entity* craft = craft_id ? world.entities.find_entity(*craft_id) : nullptr) {
      craft_input.copy_scripted_input(*scene.attract_camera, *craft);
    }
    const auto world_kind = newest_loaded_world(world.cache);
    // With no loaded world the kind falls back to 0.
    const auto level_kind = static_cast<std::int32_t>(world_kind ? world_kind->kind : 0);
    const attract_demo::AttractCraft craft{craft_id.has_value(), craft_id.value_or(0)};
    auto visited =
        scene.attract_camera->visit(world.entities, world.cache, level_kind, world.frame_step_us, craft, world.fx);
    // The error is kept and not returned at once, so the scene camera below still moves on the
    // frame in which the attract camera stopped.
    if (!visited) stop = attract_demo::attract_camera_stop_line(visited.error());
  }
  const auto* terrain = resource_cache::last_with(world.cache, &level::LevelState::terrain);
  // Steering sets the speed and integrate turns it into movement, so swapping the two would move
  // the camera by the previous frame's speed. Without a loaded terrain a null pointer is passed.
  scene.camera.follow_subject(scene.camera_subject(world.entities), terrain ? &*terrain->level.terrain : nullptr);
  scene.camera.integrate(world.frame_step_us);
  return stop;
}

void follow_scene_camera(const opening::IntroCameraController& scene_camera, const resource_cache::ResourceCache& cache,
                         qel_render::camera::Camera& camera, OpeningEye& eye, std::uint32_t frame_step_us,
                         std::uint8_t distance_setting) {
  // Packs x into the low and y into the high 16 bits: 0x1234 and 0x0567 give 0x05671234. The
  // operands are widened first so that a large y is not shifted into the sign bit of an int.
  eye.subject_xy = std::uint32_t{scene_camera.x} | std::uint32_t{scene_camera.y} << 16;
  eye.subject_z = scene_camera.z;
  advance_opening_camera_eye(cache, camera, eye, frame_step_us, distance_setting);
}

}  // namespace qel_game::gameplay_frame
