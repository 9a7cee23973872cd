#pragma once

// The cameras of a scripted scene, once a frame while the level runs the
// closing scene or an attract demo: a demo's attract camera hands the demo
// craft its recorded input and, every few seconds, picks what to film; then
// the scene names its camera's subject, the scene camera steers toward it
// and moves by the frame's time, and the eye the world is drawn from follows
// the scene camera.

#include <cstdint>
#include <optional>
#include <string>

#include "qel_game/flow/attract_demo.hpp"
#include "qel_game/flow/closing_scene.hpp"
#include "qel_game/main/opening_cinematic.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "qel_render/camera.hpp"

namespace qel_game::gameplay_frame {

// The attract craft's recorded flight, which the craft's own controls carry out.
class AttractCraftInput {
 public:
  virtual ~AttractCraftInput() = default;
  // When `camera` holds a scripted input: written into the craft's scripted
  // controls (unless the craft's control state is 2) and kept for the next
  // frame's input passes.
  virtual void copy_scripted_input(const attract_demo::AttractCamera& camera, entity::Entity& craft) = 0;
};

// The run's: no attract camera holds a scripted input yet, so none is copied.
AttractCraftInput& shipped_attract_craft_input();

struct SceneCameraWorld {
  entity::EntityManager& entities;
  const resource_cache::ResourceCache& cache;
  world_fx::WorldFx& fx;
  std::uint32_t frame_step_us = 0;
};

// Moves the scene's cameras by one frame. The attract camera's stop line
// when it stopped at an actor without a type record (the rest still runs).
std::optional<std::string> move_scene_cameras(closing_scene::ClosingScene& scene, const SceneCameraWorld& world,
                                              AttractCraftInput& craft_input);

// The eye the world is drawn from follows the scene camera: its subject
// becomes the camera's position and it moves by the frame, placing `camera`.
void follow_scene_camera(const opening::IntroCameraController& scene_camera, const resource_cache::ResourceCache& cache,
                         qel_render::camera::Camera& camera, OpeningEye& eye, std::uint32_t frame_step_us,
                         std::uint8_t distance_setting);

}  // namespace qel_game::gameplay_frame
