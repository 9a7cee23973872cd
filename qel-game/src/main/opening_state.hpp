#pragma once

// The opening story's frames: the story level runs live as a film for about
// 86 s of game time, then hands over to the post-intro menu (or, when the
// front end's idle choice started it, back to the front end). A skip key, a
// mouse button or a pad skip ends it at once.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel_game/main/frame_input.hpp"
#include "qel_game/main/frame_loop.hpp"
#include "qel_game/main/game_state.hpp"
#include "qel_game/scheduler/outcome.hpp"
#include "qel_game/diagnostics/type9_task_diagnostics.hpp"

namespace qel_game {

// From this tick the world's voices fall silent and the hand-off overlay starts.
inline constexpr std::uint32_t OPENING_HANDOFF_TICK = 4001;
// A caption's typing click sounds at most once in this many ticks.
inline constexpr std::uint32_t CAPTION_CLICK_GAP_TICKS = 3;

// What the loop keeps for the opening between frames.
struct OpeningMemory {
  // Eye angle words and their drift rates (raw units per 32768 steps of 32 µs).
  std::array<std::uint16_t, 3> eye_angles{};
  std::array<std::int16_t, 3> eye_rates{};
  bool handoff_shown = false;
  bool full_frame_dirty = false;
  // Set when the front end's idle choice started this presentation.
  bool attract_started = false;
  std::uint32_t caption_click_tick = 0;
};

// A presentation starts afresh: nothing of the last one's hand-off, eye or
// captions carries over. `attract_started`: the front end's idle choice
// started it.
void begin_opening_presentation(OpeningMemory& memory, bool attract_started);

// What the film's actors' tick has told in the current load: a stuck story
// level reports its stops once, not once per frame.
struct OpeningReports {
  std::optional<std::uint32_t> store_lease;  // the store the reports are about
  std::vector<std::string> told;
  type9_task_diagnostics::Type9TaskDiagnostics type9;

  // A store not seen before is a new load: its reports start afresh.
  void enter_store(std::uint32_t lease_high_word);
};

// The lines of one tick of the film's actors, in order: the scheduler's stop
// and the stopped actors once per load, the people's root-task lines as the
// type-9 diagnostics give them.
std::vector<std::string> opening_pass_lines(
    const specialized_actor_task_production::SpecializedActorTaskProductionPass& pass, std::uint32_t tick,
    std::span<const entity::Entity> entities, OpeningReports& reports);

// The 32-µs step of a frame, and the drift it gives an angle word.
std::uint32_t steps_of_32_us(std::uint32_t frame_step_us);
std::uint16_t drifted_angle(std::uint16_t angle, std::int16_t rate, std::uint32_t steps);

// True when the frame's input asks to skip: Enter, Escape or Space, a mouse
// button, or a pad action of kind 3 or 4.
bool opening_skip_requested(const FrameInput& input);

// True when a caption typing click is due at `tick` (presentation mode 1 only):
// a caption shown now is still revealing and the last click is at least
// three ticks ago.
bool caption_click_due(std::uint32_t tick, std::uint32_t last_click_tick);

// What the opening's frames ask of the run: the story world's passes, its
// drawing and sound. Services of the world families that are not part of this
// program yet answer "nothing to do".
class OpeningServices {
 public:
  virtual ~OpeningServices() = default;
  virtual void resize(std::int32_t width, std::int32_t height) = 0;
  // World-effects pacing by the raw step; the frame step becomes their current step.
  virtual void pace_world_effects(std::uint32_t raw_step_us, std::uint32_t frame_step_us) = 0;
  // Advances the stage (and its shell) and the presentation timer.
  virtual void advance_stage(GameState::OpeningCinematic& cinematic, std::uint32_t frame_step_us) = 0;
  // The world step, the deferred destroys, the static damage, the opening
  // eye, the effects, the contacts and the births, then the intro camera's
  // follow of the scene commands' subject.
  virtual void run_world(const LoopValues& values) = 0;
  virtual void suspend_world_voices() = 0;
  // Prepares the full-frame sprite (consuming `full_frame_dirty`), publishes
  // the actors' view detail while the world is still shown and draws the frame.
  virtual void draw(const GameState::OpeningCinematic& cinematic, const LoopValues& values, OpeningMemory& memory) = 0;
  virtual void play_world_audio(std::uint32_t frame_step_us, bool muted) = 0;
  virtual void present_scene_commands(std::uint32_t tick) = 0;
  virtual void play_caption_click() = 0;
  virtual bool window_unfocused() const = 0;

  // The end of the presentation.
  virtual void keep_eye_for_frontend() = 0;
  virtual void stop_all_sounds() = 0;
  virtual game_state::MenuShell new_post_intro_shell() = 0;
};

// One `OpeningCinematic` frame.
FrameEnd opening_cinematic_frame(const FrameInput& input, GameState& state, OpeningMemory& memory,
                                 OpeningServices& services, LoopValues& values);

// The end sequence: back to the front end or on to the post-intro menu.
void end_opening_cinematic(GameState& state, OpeningMemory& memory, OpeningServices& services, LoopValues& values,
                           bool skipped);

}  // namespace qel_game
