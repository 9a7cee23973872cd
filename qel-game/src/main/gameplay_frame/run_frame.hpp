#pragma once

// The gameplay step of a `Playing` frame over the run's world: a level the
// step has not run on yet starts its reports and its level state afresh,
// then both halves of the step run.

#include <cstdint>
#include <optional>

#include "qel_game/main/frame_input.hpp"
#include "qel_game/main/frame_loop.hpp"
#include "qel_game/main/gameplay_frame/frame_memory.hpp"
#include "qel_game/main/gameplay_frame/gameplay_step.hpp"

namespace qel_game::gameplay_frame {

// The run's world as the frame reaches it.
struct RunWorld {
  std::optional<entity::EntityManager>& entities;
  std::optional<std::uint32_t> level;  // the loaded level's number
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
  world_fx::WorldFx& fx;
  resource_cache::ResourceCache& cache;
  gameplay_notifications::GameplayNotifications& notifications;
  qel_render::camera::Camera& camera;
  qel_render::Renderer& renderer;
  const qel_render::terrain_tiles::TerrainFrames* terrain_frames = nullptr;
  std::uint8_t& player_dead;
  PlayerStatusRecord* status = nullptr;
  player::PlayerCraft* craft = nullptr;
  weapon_inventory::WeaponInventory* inventory = nullptr;
  bool* targetter_overlay = nullptr;
  chase_camera::ChaseCameraState* chase = nullptr;
  bool* camera_reset_request = nullptr;
  std::uint8_t active_camera = 6;
  craft_pass::CraftSettings craft_settings{};
  qel_render::sound::SoundManager* sound = nullptr;
  bool world_audio_muted = false;
  probe::VtolTrace* vtol_trace = nullptr;
  bool verbose = false;
  LevelEndWorld* level_end = nullptr;
  // The closing scene or attract demo the level runs, and the eye its camera
  // moves; none: the level runs no scene.
  closing_scene::ClosingScene* scene = nullptr;
  OpeningEye* scene_eye = nullptr;
  // A network game runs (the step plays by its rules); and the game itself,
  // when it is one the networked world can play.
  bool network_play = false;
  network::game::NetworkGame* network = nullptr;
  // The model the craft is hit on while it shows none of its own.
  std::optional<std::uint16_t> default_player_model{};
};

// One gameplay step. Without an entity store the program stops: play has one.
GameplayStepResult run_gameplay_frame(GameplayFrameMemory& memory, const RunWorld& world, LoopValues& values,
                                      const FrameInput& input);

}  // namespace qel_game::gameplay_frame
