#pragma once

// The first half of the gameplay step: the world advances by one frame step
// in a fixed order of passes, up to and including the primary weapon. The
// step decides the order, the condition under which each pass runs and what
// is done with what a pass reports; the passes themselves act on the world
// through `SimulationPasses`. The passes the loop does on its own state (the
// clocks, the HUD phases, the closing scene's angles) are done here.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qel_game/presentation/gameplay_hud.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/main/frame_loop.hpp"
#include "qel_game/main/gameplay_frame/report_policy.hpp"
#include "qel_game/main/player_loss.hpp"
#include "qel_game/diagnostics/type9_task_diagnostics.hpp"
#include "qel_game/flow/world_complete_results.hpp"

namespace qel_game::gameplay_frame {

// The closing scene's three turning angle words and their signed rates.
struct ClosingSceneSpin {
  std::array<std::uint16_t, 3> angles{};
  std::array<std::int16_t, 3> rates{};
};

// What the gameplay step keeps for the run (set again when a level is installed).
struct GameplayStepState {
  std::uint32_t fire_hold_off_us = 0;  // 500000 after a menu over the running game closes
  std::uint32_t hold_off_at_frame_start_us = 0;
  player_loss::PlayerPresence presence;
  player_loss::RespawnTimer respawn;
  bool network_play = false;
  std::optional<ClosingSceneSpin> closing_scene;
  std::uint32_t craft_presentation_us = 0;  // wrapping
  std::uint32_t hud_clock_us = 0;           // wrapping
  gameplay_hud::GameplayHud hud;            // its two spins are the HUD phases
  std::uint8_t full_frame_sprite_step = 0;  // 0 idle, 1 to 8 the sequence's next sprite
  world_complete_results::WorldCompleteResultsRuntime results;
  // Where the player was when its cargo beam found the hold full this frame.
  std::optional<std::array<float, 3>> cargo_full_position;

  // Read and kept by the late passes.
  std::optional<std::uint32_t> level;  // the level number, when one is known
  bool scene_slot_filled = false;      // a closing scene or an attract demo runs the level
  bool attract_camera_active = false;  // it is an attract demo, whose camera picks its own subjects
  bool hive_wreck_contact = false;     // read by the campaign selector
  // The cheats menu's skip to a logical world; cleared after every step.
  std::optional<std::uint32_t> cheat_skip_world;
  // The progression record's world marks of the frame, drawn by the frame.
  std::vector<std::uint64_t> world_marks;
  // The terminal cause handed to the Main-Base terminal check: {subject, value}.
  std::optional<std::pair<std::uint64_t, float>> pending_terminal_cause;
  type9_task_diagnostics::Type9TaskDiagnostics type9;
};

// The player's cargo frame, as it reports back.
struct CargoFrameReport {
  struct BlockedBehavior {
    std::string name;
    std::string reason;
  };
  std::vector<BlockedBehavior> blocked;
  std::optional<std::string> beam;  // the beam outcome's debug form
  bool cargo_full = false;          // the beam outcome was `CargoFull`
  std::array<float, 3> player_position{};
};

// How the player craft's pass ended.
enum class CraftPassEnd : std::uint8_t {
  Done,
  CargoMassFailure,  // the step ends at once
  TraceFailure,      // the whole run ends
};

// The passes of the first half that act on the world.
class SimulationPasses {
 public:
  virtual ~SimulationPasses() = default;

  // Looked up afresh each time: any pass may remove the craft or the body.
  virtual bool player_in_store() const = 0;
  virtual bool possessing() const = 0;
  // The player status record's dead flag.
  virtual bool player_dead() const = 0;

  // 1: clears the world effects' request byte; true when it was set.
  virtual bool take_full_frame_sprite_request() = 0;
  virtual void prepare_full_frame_sprite(std::uint8_t& step) = 0;
  // 3
  virtual void update_hand_off_overlay(std::uint32_t frame_step_us) = 0;
  // 4
  virtual void advance_time_trophy(std::uint32_t frame_step_us) = 0;
  // 5: the weather clock runs with the level's weather switches.
  virtual void advance_weather_clock(std::uint32_t frame_step_us) = 0;
  // 6
  virtual void advance_frame_pacing(std::uint32_t raw_elapsed_us, std::uint32_t frame_step_us) = 0;
  // 7
  virtual void rebuild_scheduler_snapshots() = 0;
  // 8: the entity store must exist in play.
  virtual void advance_environment(std::uint32_t frame_step_us) = 0;
  // 9: true when the events asked to quit.
  virtual bool apply_input(std::uint32_t frame_step_us) = 0;
  // 10
  virtual void apply_cheat_actions() = 0;
  // 12: inside the detached terrain radar.
  virtual CargoFrameReport player_cargo_frame(std::uint32_t frame_step_us, std::uint32_t tick) = 0;
  // 13
  virtual void network_death_drops_and_power_ups(std::uint32_t frame_step_us, std::uint32_t tick) = 0;
  // 14
  virtual void mind_control(std::uint32_t frame_step_us) = 0;
  // 15: the number of new type-8 worker owners.
  virtual std::uint64_t late_adoptions() = 0;
  // 18
  virtual void build_view_detail() = 0;
  // 19
  virtual void actor_tick(std::uint32_t frame_step_us, std::uint32_t tick) = 0;
  // 20
  virtual bool possessed_body_live() const = 0;
  // 20 and 21, single player: the craft and what it carries leave the store,
  // and the level is left on the next frame.
  virtual void lose_player(player_loss::PlayerPresence& presence) = 0;
  // 21: network play.
  virtual void re_enter_network_arena() = 0;
  // 22
  virtual void build_key_events(std::uint32_t frame_step_us) = 0;
  // 23
  virtual void clear_power_up_markers() = 0;
  // 24
  virtual void set_possession_flag(bool possessing) = 0;
  // 25
  virtual CraftPassEnd player_craft(std::uint32_t frame_step_us, std::uint32_t tick) = 0;
  // 26, with a closing scene.
  virtual void closing_scene_world(std::uint32_t frame_step_us) = 0;
  // 26, without one.
  virtual void free_fly_camera(std::uint32_t frame_step_us) = 0;
  // 27
  virtual void primary_weapon(std::uint32_t frame_step_us) = 0;
};

enum class StepEnd : std::uint8_t {
  Continue,          // the late passes follow
  Quit,              // the events asked to leave the program
  PlayerLost,        // nothing more runs and nothing is drawn this frame
  CargoMassFailure,  // as player loss, without the loss
  RunEnds,           // the flight trace could not be written
};

// Hint shown when the cargo beam first finds the hold full.
inline constexpr std::uint64_t CARGO_FULL_NOTIFICATION = 218;
inline constexpr std::uint64_t CARGO_FULL_HINT = 241;
inline constexpr unsigned CARGO_FULL_HINT_BIT = 17;

// Each angle grows by (rate × (frame step >> 5)) >> 15, wrapping at 16 bits.
void advance_closing_scene_spin(ClosingSceneSpin& spin, std::uint32_t frame_step_us);

// Runs passes 1 to 27.
StepEnd run_simulation_passes(GameplayStepState& state, LoopValues& values,
                              gameplay_notifications::GameplayNotifications& notifications, SimulationPasses& passes,
                              ReportPolicy& policy);

}  // namespace qel_game::gameplay_frame
