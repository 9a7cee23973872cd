#pragma once

// A campaign world left in play, and the campaign map that follows. The
// level-end checks report how the world was left (a warp contact, a failed
// world retried from its Hive, a cheat skip) with the exit's target; the world
// exit points the campaign at the target and starts the closing-scene leg
// (at once for a cheat skip, else on the next frame). When the leg hands back,
// `Playing` runs the campaign map instead of the gameplay step: Orvan shows
// the map, the player continues (the next world loads) or asks to save (a
// checkpoint is taken and the save screen opens).

#include <cstdint>
#include <optional>

#include "qel_game/flow/campaign_map.hpp"
#include "qel_game/flow/campaign_transition/campaign_transition.hpp"
#include "qel_game/flow/game_state/game_state.hpp"
#include "qel_game/main/checkpoint_save.hpp"
#include "qel_game/main/frame_input.hpp"
#include "qel_game/main/frame_loop.hpp"
#include "qel_game/main/game_state.hpp"
#include "qel_game/main/level_end.hpp"
#include "qel_game/main/playing_head.hpp"
#include "qel_game/flow/world_complete_results.hpp"
#include "qel_render/renderer.hpp"

namespace qel_game::campaign_map_frame {

using world_complete_results::ExitTarget;

// The target of a level exit reported by the checks in `current_level`.
ExitTarget exit_target(const level_end::LevelExit& exit, std::uint32_t current_level);

// The level an exit of `kind` (0 warp, 1 hive retry, 2 cheat skip) leads to.
std::uint32_t target_level(std::uint32_t kind, const ExitTarget& target);

// The campaign record follows the player to `level`: it is in the campaign
// for the levels 12 to 48, and its world index is the level − 12 (the level
// itself below 12).
void point_campaign_at(campaign_transition::CampaignProgress& campaign, std::uint32_t level);

// The world exit of a level exit reported in `current_level`. A warp or a
// hive retry becomes the pending world exit, which the next frame's head
// opens; a cheat skip opens its closing-scene leg now.
PlayingHeadResult leave_world(const level_end::LevelExit& exit, std::uint32_t current_level, GameState& state,
                              PlayingSeams& seams, PlayingSeamServices& services,
                              campaign_transition::CampaignProgress& campaign, LoopValues& values);

// What the last map tick answered.
inline constexpr std::uint8_t LEAVE_MAP = 0;
inline constexpr std::uint8_t TAKE_CHECKPOINT = 1;
inline constexpr std::uint8_t OPEN_MAP = 2;
inline constexpr std::uint8_t MAP_RUNNING = 3;

// Key codes and pad actions of the map's two choices.
inline constexpr std::int32_t CONTINUE_KEY = 32;  // space
inline constexpr std::int32_t SAVE_KEY = 115;     // S
inline constexpr std::uint32_t CONTINUE_PAD_ACTION = 3;
inline constexpr std::uint32_t SAVE_PAD_ACTION = 8;
inline constexpr std::uint64_t CHOICE_SOUND = 3;

// What the run keeps of the campaign map.
struct CampaignMapMemory {
  std::optional<campaign_map::CampaignMapOrvan> shell;
  std::uint8_t phase = MAP_RUNNING;
  std::uint32_t timer_ms = 0;
  // The save screen's: the checkpoint it stores, the session's native save
  // template the checkpoints start from, and the frozen map it is drawn over.
  std::optional<checkpoint_save::CampaignMapCheckpoint> pending_checkpoint;
  save::native_snapshot::NativeBody native_template{};
  std::optional<qel_render::CapturedFrame> save_screen_backdrop;
  // The save screen stored the checkpoint into a slot.
  bool checkpoint_saved = false;
};

// A closing-scene leg of a campaign exit (kinds 0 to 2) hands back: the
// results record takes the leg's record and waits for the transition of that
// kind, the map takes the leg's shell and opens on the next frame.
void resume_from_leg(CampaignMapMemory& map, world_complete_results::WorldCompleteResultsRuntime& results,
                     const GameState::ClosingSceneLeg& leg, game_state::MenuShell shell);

// True while the results record holds a campaign transition: the map runs.
constexpr bool map_runs(const world_complete_results::WorldCompleteResultsRuntime& results) {
  return results.phase < world_complete_results::PLAYING_PHASE;
}

// The map is left for the campaign move it waits for: its card goes to the
// pending front-end shell (the load hands it over), and, while the results
// record still holds the transition, the record goes back to play and the move
// becomes the `CampaignWarp` load of its target level (a cheat skip carries no
// arrival). None when no move is pending.
std::optional<GameState::Loading> leave_map(CampaignMapMemory& map,
                                            world_complete_results::WorldCompleteResultsRuntime& results,
                                            std::optional<game_state::MenuShell>& pending_frontend_shell);

// A checkpoint stored from the save screen ends the map's save menu once the
// screen's slot list has closed (the player has seen "Game Saved"): its gate
// opens with the save asked for, so that its next tick reports it done and
// the campaign move goes on.
void close_save_menu_after_save(CampaignMapMemory& map, bool slot_list_open);

class CampaignMapServices {
 public:
  virtual ~CampaignMapServices() = default;
  // The world's voices silenced and the music, when there is some, paused.
  virtual void suspend_world_audio() = 0;
  virtual void release_held_input() = 0;
  virtual void play_global_sound(std::uint64_t sound) = 0;
  virtual game_state::MenuSoundRuntime& menu_sound() = 0;
  // The checkpoint and the save screen; true when the game is now paused on it.
  virtual bool open_save_screen(GameState& state, LoopValues& values) = 0;
  // One picture of the map: black, then the backdrop and the continue prompt
  // of `results_phase` unless the save menu is open (and only when both the
  // backdrop and the menu fonts exist), then Orvan's card from `shell`.
  virtual void draw_map(const campaign_map::CampaignMapOrvan* shell, std::uint32_t results_phase, bool save_menu_open,
                        std::uint32_t tick) = 0;
};

// One `Playing` frame of the campaign map.
FrameEnd campaign_map_frame(const FrameInput& input, GameState& state, CampaignMapMemory& map,
                            world_complete_results::WorldCompleteResultsRuntime& results,
                            std::optional<game_state::MenuShell>& pending_frontend_shell, LoopValues& values,
                            CampaignMapServices& services);

}  // namespace qel_game::campaign_map_frame
