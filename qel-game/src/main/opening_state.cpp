/*
 * Runs the story film one frame at a time and ends it. A frame advances the clock, handles window
 * events, then either ends the film or goes through stage, world, hand-off, drawing and sound in
 * that order. OpeningMemory carries the hand-off latch, the eye angles and the last click between
 * frames, so it has to be reset before a new presentation. A film that reaches its last tick is
 * marked finished and handed over by the next frame, while a skip ends it at once. The actors'
 * stops become report lines, which OpeningReports keeps from repeating within one load.
 */
#include "qel_game/main/opening_state.hpp"

#include <algorithm>
#include <bit>
#include <string_view>

#include "qel_game/main/frame_clock.hpp"
#include "qel_game/main/gameplay_frame/production_diagnostics.hpp"
#include "qel_game/main/intro_state.hpp"
#include "qel_game/main/opening_cinematic.hpp"
#include "qel_game/flow/opening.hpp"

namespace qel_game {

namespace {

using Input = WindowInput;

constexpr std::int32_t KEY_ENTER = 13;
constexpr std::int32_t KEY_ESCAPE = 27;
constexpr std::int32_t KEY_SPACE = 32;
constexpr std::uint8_t PAD_ACTION_SKIP_STORY = 3;
constexpr std::uint8_t PAD_ACTION_SKIP_STORY_TOO = 4;
constexpr std::uint32_t STORY_CAPTIONS_MODE = 1;

namespace sat = specialized_actor_task_production;

// Which family an actor that stopped belongs to decides its line.
std::string_view stop_prefix(sat::SpecializedActorTaskFamily family) {
  // The views point to string literals, so they stay valid after the return. Families without a
  // case of their own, such as Intro2Type66, take the general line.
  switch (family) {
    case sat::SpecializedActorTaskFamily::Intro2Meteor:
      return "Intro2 meteor stopped: ";
    case sat::SpecializedActorTaskFamily::Intro2Type26:
      return "Intro2 Type26 stopped: ";
    default:
      return "Intro2 actor stopped at unresolved runtime evidence: ";
  }
}

void tell_once(OpeningReports& reports, std::string line, std::vector<std::string>& lines) {
  // The whole line is the key, so two actors whose stops read the same give one line between them.
  if (std::ranges::find(reports.told, line) != reports.told.end()) return;
  reports.told.push_back(line);
  lines.push_back(std::move(line));
}

}  // namespace

void OpeningReports::enter_store(std::uint32_t lease_high_word) {
  if (store_lease == lease_high_word) return;
  store_lease = lease_high_word;
  told.clear();
  type9.clear();
}

std::vector<std::string> opening_pass_lines(const sat::SpecializedActorTaskProductionPass& pass, std::uint32_t tick,
                                            std::span<const entity::Entity> entities, OpeningReports& reports) {
  std::vector<std::string> lines;
  if (pass.block) {
    tell_once(reports,
              std::string("Intro2 specialized actor task scheduler stopped at unresolved frame evidence: ") +
                  std::string(sat::debug_name(*pass.block)),
              lines);
  }
  for (const auto& outcome : pass.outcomes) {
    // These lines bypass told: they can hold the tick, so a repeat would differ in text, and
    // reports.type9 decides about repeats instead.
    if (auto line = gameplay_frame::observe_type9(outcome, tick, entities, reports.type9)) {
      lines.push_back(std::move(*line));
    }
    if (const auto stopped = outcome.stopped_actor()) {
      tell_once(reports, std::string(stop_prefix(outcome.family())) + stopped->text, lines);
    }
  }
  return lines;
}

void begin_opening_presentation(OpeningMemory& memory, bool attract_started) {
  // The wipe comes first; a flag set before it would be lost.
  memory = OpeningMemory{};
  memory.attract_started = attract_started;
}

// A 20000 µs frame gives 625 steps. The cap limits how far one long frame can turn the eye and
// bounds the product in drifted_angle.
std::uint32_t steps_of_32_us(std::uint32_t frame_step_us) { return std::min(frame_step_us, MAX_FRAME_STEP_US) >> 5; }

std::uint16_t drifted_angle(std::uint16_t angle, std::int16_t rate, std::uint32_t steps) {
  // At most 32767 × 3906: the product fits a 32-bit word, and the shift floors.
  const std::int32_t drift = (std::int32_t{rate} * static_cast<std::int32_t>(steps)) >> 15;
  // A negative drift wraps in unsigned arithmetic and the cast keeps the low 16 bits: angle 0 with
  // drift -32 becomes 65504.
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(angle) + static_cast<std::uint32_t>(drift));
}

bool opening_skip_requested(const FrameInput& input) {
  bool skip = false;
  for (const WindowInput& event : input.events) {
    if (const auto* key = std::get_if<Input::KeyDown>(&event.value)) {
      skip = skip || key->key == KEY_ENTER || key->key == KEY_ESCAPE || key->key == KEY_SPACE;
    } else if (std::holds_alternative<Input::MouseDown>(event.value)) {
      skip = true;
    }
  }
  for (const PadAction& action : input.pad_actions)
    skip = skip || action.kind == PAD_ACTION_SKIP_STORY || action.kind == PAD_ACTION_SKIP_STORY_TOO;
  return skip;
}

bool caption_click_due(std::uint32_t tick, std::uint32_t last_click_tick) {
  const std::uint64_t now_ms = std::uint64_t{tick} * opening::MS_PER_TICK;
  bool revealing = false;
  // Captions can overlap, so one that still types is enough, even beside one that is complete.
  for (const auto& caption : opening::STORY_CAPTIONS)
    if (caption.shown_at_ms(now_ms)) revealing = revealing || caption.revealed_text(tick).revealing;
  // A clock that went back (a new presentation) counts as long ago.
  return revealing && (tick < last_click_tick || tick - last_click_tick >= CAPTION_CLICK_GAP_TICKS);
}

void end_opening_cinematic(GameState& state, OpeningMemory& memory, OpeningServices& services, LoopValues& values,
                           bool skipped) {
  // Throws if the state is not OpeningCinematic. The reference dies when state.value is assigned,
  // so shell and timer are taken out first.
  auto& cinematic = std::get<GameState::OpeningCinematic>(state.value);
  if (skipped && !cinematic.finished) memory.full_frame_dirty = true;
  // The idle-choice path returns before the sounds are stopped and the game clock is reset; those
  // steps belong to the post-intro path.
  if (memory.attract_started) {
    services.keep_eye_for_frontend();
    state.value = GameState::ReturningToFrontend{};
    return;
  }
  services.stop_all_sounds();
  std::optional<game_state::MenuShell> shell;
  if (cinematic.stage.shell) {
    shell = std::move(cinematic.stage.shell);
    // A moved-from optional still counts as filled, so it is emptied explicitly.
    cinematic.stage.shell.reset();
    cinematic.stage.mode = game_state::Intro2PresentationStage::HANDED_OVER;
  } else {
    shell = services.new_post_intro_shell();
  }
  // The post-intro frames draw with the opening's timer: its 32 bits carry over unchanged.
  const auto timer = std::bit_cast<std::uint32_t>(cinematic.presentation_timer);
  state.value = GameState::PostIntro{std::move(*shell), timer};
  values.game_clock_us = 0;
}

FrameEnd opening_cinematic_frame(const FrameInput& input, GameState& state, OpeningMemory& memory,
                                 OpeningServices& services, LoopValues& values) {
  // 1. The clock.
  values.advance_game_clock();
  services.pace_world_effects(values.raw_step_us, values.frame_step_us);

  // 2. Events.
  for (const WindowInput& event : input.events) {
    // Quit returns at once: later events of the frame are not looked at and the state stays as it
    // is.
    if (std::holds_alternative<Input::Quit>(event.value)) return FrameEnd::Quit;
    if (const auto* resized = std::get_if<Input::Resized>(&event.value))
      services.resize(resized->width, resized->height);
  }

  // 3. A skip or the end of the film.
  auto& cinematic = std::get<GameState::OpeningCinematic>(state.value);
  const bool skipped = opening_skip_requested(input);
  if (skipped || cinematic.finished) {
    end_opening_cinematic(state, memory, services, values, skipped);
    // cinematic no longer refers to a live object here, so the frame must stop before the stage
    // and world steps.
    return FrameEnd::Normal;
  }

  // 4 and 5. The stage and the eye's drift.
  services.advance_stage(cinematic, values.frame_step_us);
  const std::uint32_t steps = steps_of_32_us(values.frame_step_us);
  for (std::size_t i = 0; i < memory.eye_angles.size(); ++i)
    memory.eye_angles[i] = drifted_angle(memory.eye_angles[i], memory.eye_rates[i], steps);

  // 6 to 15. The world.
  services.run_world(values);
  const auto tick = static_cast<std::uint32_t>(values.tick);

  // 16. The hand-off.
  if (tick >= OPENING_HANDOFF_TICK && !memory.handoff_shown) {
    services.suspend_world_voices();
    // Set before the drawing below, which consumes the flag; handoff_shown makes this block run
    // once per presentation.
    memory.full_frame_dirty = true;
    memory.handoff_shown = true;
  }

  // 18. The captions' typing clicks, heard only with captions.
  bool click = false;
  if (cinematic.stage.mode == STORY_CAPTIONS_MODE && caption_click_due(tick, memory.caption_click_tick)) {
    click = true;
    memory.caption_click_tick = tick;
  }

  // 17, 19 and 20. Drawing and sound.
  services.draw(cinematic, values, memory);
  // handoff_shown is already set in the hand-off frame itself, so that frame is muted too.
  services.play_world_audio(values.frame_step_us, services.window_unfocused() || memory.handoff_shown);
  services.present_scene_commands(tick);
  if (click) services.play_caption_click();

  // 21.
  if (tick >= OPENING_FINISHED_TICK) cinematic.finished = true;
  return FrameEnd::Normal;
}

}  // namespace qel_game
