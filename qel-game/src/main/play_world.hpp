#pragma once

// What the run keeps of the world being played besides its entity store (the
// store lives with the loads, `LoadingMemory::entities`): the actor-task
// scheduler, the notifications, the player and its cameras, the starting
// census and the seams around play. A level's installation fills it; the load
// that replaces a level and the return to the front end clear it.

#include <cstdint>
#include <optional>

#include "qel_game/presentation/entity_positional_audio.hpp"
#include "qel_game/flow/game_state/game_state.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/presentation/gameplay_radar.hpp"
#include "qel_game/main/campaign_map_frame.hpp"
#include "qel_game/main/gameplay_frame/drawing.hpp"
#include "qel_game/main/gameplay_frame/frame_memory.hpp"
#include "qel_game/main/level_installation.hpp"
#include "qel_game/main/load_completion.hpp"
#include "qel_game/main/loading/world_resources.hpp"
#include "qel_game/main/opening_cinematic.hpp"
#include "qel_game/main/opening_state.hpp"
#include "qel_game/main/player_camera_setup.hpp"
#include "qel_game/main/playing_head.hpp"
#include "qel_game/main/scene_slot.hpp"
#include "qel_game/flow/save/native_restore.hpp"
#include "qel_game/families/common/intro2_commands.hpp"
#include "qel_game/flow/save/native_snapshot.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/craft/targetter.hpp"
#include "qel_game/craft/targetter_runtime.hpp"
#include "qel_game/craft/weapon_inventory.hpp"
#include "qel_game/presentation/world_start_glide.hpp"

namespace qel_game {

struct PlayWorld {
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  gameplay_notifications::GameplayNotifications notifications;
  PlayerCameraState player;
  StartingCensus census;
  PlayingSeams seams;
  // Replaced at every load except the opening story's.
  std::optional<gameplay_radar::GameplayRadar> radar;
  weapon_inventory::WeaponInventory weapons = weapon_inventory::fresh_inventory();
  // Where the selected weapon's shot would hit, and what its markers draw of it.
  targetter::TargetterRuntime targetter;
  targetter::TargetterState targetter_markers;
  // The chase camera's distance setting (0: the nearest).
  std::uint8_t chase_distance = 0;
  // The run's start state's attitude and velocity, taken by the first load.
  std::optional<StartOverrides> start_overrides;
  // The run's start state's position and heading, taken by the first load.
  std::optional<loading::StartArrival> start_arrival;
  // The shell whose host character is drawn over the running world.
  gameplay_frame::HandoffShellSlot handoff;
  // A shell the front end left for the card; the frame end of a load takes it.
  std::optional<game_state::MenuShell> pending_card_shell;
  // A save the menus chose to go on from once a new-campaign leg hands over.
  std::optional<save::native_restore::NativeSaveRestore> continue_save;
  // The eye the opening cinematic and the closing-scene legs look from.
  OpeningEye opening_eye;
  // The eye's way down to the craft after a load; the chase camera takes over where it ends.
  world_start_glide::WorldStartGlide glide;
  LastSceneCamera last_scene_camera;
  // The opening scene's script, read when the opening is set up, and the
  // camera that chases its subject once the script names one.
  std::optional<intro2_commands::Intro2Commands> scene_commands;
  std::optional<opening::IntroCameraController> scene_commands_camera;
  // The closing scene or attract demo the level runs.
  std::optional<SceneSlot> scene_slot;
  // What the gameplay frame and the opening's tick keep from frame to frame:
  // the held keys the glide also keeps, and the reports told once per load.
  gameplay_frame::GameplayFrameMemory gameplay;
  OpeningReports opening_reports;
  // The world's looping entity voices.
  entity_positional_audio::EntityPositionalAudio voices;
  // The campaign map shown after a campaign world was left, and its save screen.
  campaign_map_frame::CampaignMapMemory campaign_map;
  // The native body taken when the world was entered; all zero when none was
  // taken. Replaying the world starts again from it.
  save::native_snapshot::NativeBody world_entry_snapshot{};
};

}  // namespace qel_game
