#pragma once

// The drawing and sound of a gameplay frame, after its simulation: the
// overlay record is started afresh, the world is drawn through the frame's
// viewport, then what lies over it (the other players' name tags, the host
// character's hand-off, the full-frame picture), the world's sound, the
// radar, and, while the level shows them, the HUD, the billboard, the texts
// and the results screen; the closing scene's end cue is checked last. The
// frame then ends in a present, or, while the network overlay shell lies over
// the running world, in a capture that the shell is drawn over.
//
// What other subsystems own (network play, the hand-off shell, the cargo
// hold, the closing scene's actors, the menu scene) is reached through
// `GameplayDrawServices`.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/flow/campaign_transition/campaign_transition.hpp"
#include "qel_game/presentation/chase_camera.hpp"
#include "qel_game/flow/closing_scene.hpp"
#include "qel_game/presentation/entity_positional_audio.hpp"
#include "qel_game/flow/game_state/game_state.hpp"
#include "qel_game/presentation/gameplay_hud.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/presentation/gameplay_radar.hpp"
#include "qel_game/presentation/gameplay_text_submission.hpp"
#include "qel_game/presentation/gameplay_world.hpp"
#include "qel_game/main/player_camera_setup.hpp"
#include "qel_game/main/playing_head.hpp"
#include "qel_game/presentation/menu_billboard.hpp"
#include "qel_game/presentation/paused_gameplay.hpp"
#include "qel_game/craft/weapon_inventory.hpp"
#include "qel_game/flow/world_complete_results.hpp"
#include "qel_game/main/main_base_abort_bridge.hpp"
#include "qel_render/renderer.hpp"
#include "qel_render/sound/effects_player.hpp"

namespace qel_game::network::game {
class NetworkGame;
}

namespace qel_game::gameplay_frame {

// The billboard's cue sound, played when its animation comes round.
inline constexpr std::uint64_t BILLBOARD_CUE_SOUND = 57;
// The notifications' typing click: pool slot 0 at half gain, at its own rate.
inline constexpr std::size_t TYPING_CLICK_SLOT = 0;
inline constexpr float TYPING_CLICK_GAIN = 0.5f;
// An attract demo's captions start at this global string.
inline constexpr std::size_t ATTRACT_CAPTION_STRING = 119;
// The closing scene's end asks for this world exit, shown through the
// full-frame picture sequence from its first step.
inline constexpr std::uint32_t CLOSING_SCENE_EXIT = 4;
inline constexpr std::uint8_t FIRST_FULL_FRAME_STEP = 1;

// The shell whose host character is drawn over the running world; it goes
// when it asks to close.
struct HandoffShellSlot {
  std::optional<game_state::MenuShell> shell;
  bool close_request = false;
};

// What other subsystems draw or answer: the network game's overlays, the
// hand-off shell's morph, the cargo hold's models, the actors the closing
// scene's cues reach. The menu scene over a captured frame belongs to the
// run, which draws it with its own menu resources.
class GameplayDrawServices {
 public:
  virtual ~GameplayDrawServices() = default;
  // Network play, with fonts: the other players' initials over their craft
  // (network_play::draw_name_tags); nothing without the game.
  virtual void draw_name_tags(qel_render::Renderer& renderer, const gameplay_text_submission::TextFonts& fonts,
                              const qel_render::camera::Camera& camera, const entity::EntityManager& entities,
                              const network::game::NetworkGame* game);
  // Network play, with fonts: the score table and the game's message lines
  // over the texts (network_play::draw_network_hud); nothing without the game.
  virtual void draw_network_hud(qel_render::Renderer& renderer, const gameplay_text_submission::TextFonts& fonts,
                                const resource_cache::ResourceCache& cache, network::game::NetworkGame* game,
                                std::uint32_t tick, std::uint32_t frame_us);
  // What the hand-off shell keeps of its host character's morph, at `tick`
  // (the overlay draws it only while the morph is shown).
  virtual std::optional<paused_gameplay::HandoffOverlayInput> handoff_overlay(const game_state::MenuShell& shell,
                                                                              std::uint32_t tick);
  // One model per unit of the player's cargo hold (none for an empty slot).
  virtual std::vector<std::optional<std::uint32_t>> cargo_hud_models(const entity::EntityManager& entities);
  // The actors the closing scene's cues switch and follow.
  virtual closing_scene::CueActors& cue_actors();
  // The network overlay shell over the captured frame (none when the capture
  // failed), which the menu scene presents. Without menu resources of its
  // own the frame is presented as it was captured.
  virtual void draw_menu_scene(qel_render::Renderer& renderer, const game_state::MenuShell& shell,
                               const std::optional<qel_render::CapturedFrame>& image, std::uint32_t tick);
};

// The services with nothing of the run's own.
GameplayDrawServices& shipped_gameplay_draw_services();

// The world-control slot's countdown as the HUD's clock reads it: its state,
// remaining milliseconds and whether it was stopped; {0, 0} and not stopped
// while the world has no world control.
gameplay_hud::TimeTrophyView time_trophy_view(const main_base_abort::MainBaseAbortControllerStorage* slot);

// Everything one drawing of a gameplay frame reads and advances. The world
// drawing's own inputs also name the resource cache, the materials, the
// entity store, the world effects and the camera the other steps use.
struct GameplayDrawInputs {
  qel_render::Renderer& renderer;
  GameplayWorldDrawInputs& world;
  model_tree::ModelTreeSubmissionBuffer& buffer;
  GameplayDrawServices& services;
  paused_gameplay::GameplayOverlayFrame& overlay;

  // The view: the scene slot (the closing scene or attract demo the level
  // runs, with its camera's springs) when it is filled, else the chase camera
  // while it is on; the free-fly camera counts only without a scene.
  closing_scene::ClosingScene* scene = nullptr;
  const chase_camera::ChaseCameraState* scene_camera = nullptr;
  const chase_camera::ChaseCameraState& chase;
  bool chase_camera_on = false;
  bool free_fly_camera = false;

  // Over the world.
  HandoffShellSlot& handoff;
  const menu_billboard::FullFrameSpriteCommand* full_frame = nullptr;  // prepared by this frame's head
  const game_state::MenuShell* network_overlay_shell = nullptr;
  bool network_play = false;
  network::game::NetworkGame* network = nullptr;  // the running network game, if any

  // Sound.
  qel_render::sound::EffectsPlayer* mixer = nullptr;
  entity_positional_audio::EntityPositionalAudio& voices;
  bool window_unfocused = false;  // the world's sounds wait

  // The player and the overlays.
  bool level_hud = false;  // the level shows the radar and the HUD
  bool player_present = false;
  const PlayerStatusRecord& status;
  std::int32_t fuel = 0;  // what the HUD's fuel gauge shows (0 to 200,000)
  const weapon_inventory::WeaponInventory& weapons;
  const world_complete_results::WorldCompleteResultsRuntime& results;
  const gameplay_radar::GameplayRadar* radar = nullptr;
  gameplay_hud::GameplayHud& hud;  // its spins advanced by the frame's simulation
  const gameplay_hud::GameplayHudLayout* hud_layout = nullptr;
  const gameplay_hud::GameplayHudResources* hud_resources = nullptr;
  gameplay_hud::HudModelPainter* hud_painter = nullptr;
  std::uint32_t hud_clock_us = 0;  // the HUD clock: the level's running frame time
  const main_base_abort::MainBaseAbortControllerStorage* world_control = nullptr;  // the loaded world's slot
  std::optional<gameplay_text_submission::TextFonts> fonts{};
  gameplay_notifications::GameplayNotifications& notifications;
  std::int32_t& last_click_tick;  // the typing click's pacing, kept across frames
  menu_billboard::BillboardAnim& billboard;

  // The world the texts and the closing scene belong to.
  std::optional<std::uint32_t> level{};
  const campaign_transition::CampaignProgress& campaign;
  std::uint8_t& full_frame_step;
  PendingWorldExit& world_exit;
};

struct GameplayDrawResult {
  GameplayWorldDrawResult world;
  std::int32_t census_count = 0;  // the census's paired count, taken after the drawing
  bool captured = false;          // the frame went to the network overlay shell, not to the screen
};

// Draws the frame, plays its world sound and presents or captures it.
GameplayDrawResult draw_gameplay_frame(GameplayDrawInputs& in);

// The texts shown over the world this frame: an attract demo's captions
// (global strings from 119 on), a closing scene's lines (the level's texts
// from the second on), or, outside a scene, the texts of an uncompleted
// campaign world; each list ends before its first text that begins with "#".
std::vector<std::string> world_text_lines(const resource_cache::ResourceCache& cache,
                                          const closing_scene::ClosingScene* scene, std::optional<std::uint32_t> level,
                                          const campaign_transition::CampaignProgress& campaign);

}  // namespace qel_game::gameplay_frame
