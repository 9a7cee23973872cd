/*
 * Runs one frame of either interlude and, when its shell reports that it is done, replaces the
 * game state. Both frames share start_frame, which advances the clock, handles events, and updates
 * the shell and effects; until the hand-over they then draw their own picture. At the hand-over
 * the shell is moved out of the old state and on to the next load, the pending card slot or the
 * resumed world. For a leg, next_state_after_leg makes that choice by kind.
 */
#include "qel_game/main/post_intro_state.hpp"

#include <utility>

#include "qel_game/main/frontend_frame.hpp"

namespace qel_game {

namespace {

using Input = WindowInput;

// The leg kinds that start a load; any other kind resumes play.
constexpr std::uint32_t LEG_CLOSING_SCENE = 3;
constexpr std::uint32_t LEG_FIRST_WORLD = 4;
constexpr std::uint32_t LEG_NEW_CAMPAIGN = 5;

// Steps 1 to 7 of both interludes: the clock, the events, the shell, the eye
// and the effects; true when the shell handed over in this frame.
struct FrameStart {
  bool quit = false;
  bool handed_over = false;
};

FrameStart start_frame(const FrameInput& input, game_state::MenuShell& shell, InterludeServices& services,
                       LoopValues& values, const char* impact_prefix) {
  values.advance_game_clock();
  for (const WindowInput& event : input.events) {
    // Quit drops the rest of the frame: later events, the shell and the effects are not reached,
    // though the clock has already advanced.
    if (std::holds_alternative<Input::Quit>(event.value)) return {true, false};
    if (const auto* resized = std::get_if<Input::Resized>(&event.value))
      services.resize(resized->width, resized->height);
  }
  services.update_shell(shell, values.frame_step_us);
  services.run_effects(values, impact_prefix);
  const bool handed_over = shell.done != 0;
  // Cleared once read, because the shell lives on after the hand-over and would otherwise report
  // it a second time.
  shell.done = 0;
  return {false, handed_over};
}

GameState loading_into(LoadingPurpose purpose, std::uint32_t level) {
  return GameState{GameState::Loading{std::move(purpose), level}};
}

}  // namespace

FrameEnd post_intro_frame(const FrameInput& input, GameState& state, OpeningMemory& memory, InterludeServices& services,
                          LoopValues& values, std::uint32_t current_level) {
  auto& post = std::get<GameState::PostIntro>(state.value);
  const FrameStart start = start_frame(input, post.shell, services, values, "Intro2 closing impact: ");
  if (start.quit) return FrameEnd::Quit;
  // The frame of the hand-over skips both the picture and the audio and only changes the state.
  if (!start.handed_over) {
    services.draw_post_intro(post.shell, post, values, memory);
    services.play_world_audio(values.frame_step_us, services.window_unfocused() || memory.handoff_shown);
    return FrameEnd::Normal;
  }
  // The opening story leads into the first world; any other level loads itself.
  const std::uint32_t level = current_level == OPENING_STORY_LEVEL ? FIRST_WORLD_LEVEL : current_level;
  memory.handoff_shown = false;
  // post refers into state, so the shell must be moved into the new value first; after the
  // assignment post no longer refers to a live object.
  state = loading_into(LoadingPurpose{LoadingPurpose::FirstWorld{std::move(post.shell)}}, level);
  return FrameEnd::Normal;
}

GameState next_state_after_leg(const GameState::ClosingSceneLeg& leg, game_state::MenuShell old_shell,
                               InterludeServices& services) {
  switch (leg.leg_kind) {
    case LEG_CLOSING_SCENE: {
      // The scene's words: the exit record's A and the low half of B.
      probe::Triple words{static_cast<std::int16_t>(leg.exit_words[0]), static_cast<std::int16_t>(leg.exit_words[1]),
                          0};
      return loading_into(LoadingPurpose{LoadingPurpose::ClosingSceneWorld{std::move(old_shell), words}},
                     CLOSING_SCENE_LEVEL);
    }
    case LEG_FIRST_WORLD:
      return loading_into(LoadingPurpose{LoadingPurpose::FirstWorld{std::move(old_shell)}}, FIRST_WORLD_LEVEL);
    case LEG_NEW_CAMPAIGN: {
      // The two purposes below carry no shell, so it is put aside as the pending card shell before
      // either load is chosen.
      services.set_pending_card_shell(std::move(old_shell));
      if (auto save = services.take_continue_save()) {
        // Read before save is moved away. Logical world 1 gives 1 + 12 = 13, the same level as
        // FIRST_WORLD_LEVEL.
        const std::uint32_t level = save->logical_world + FIRST_CAMPAIGN_LEVEL_OFFSET;
        return loading_into(LoadingPurpose{LoadingPurpose::NativeSlot{std::move(*save)}}, level);
      }
      // Reached only without a save to continue, so a restored campaign keeps its record.
      services.reset_campaign_record();
      return loading_into(LoadingPurpose{LoadingPurpose::FreshStart{}}, FIRST_WORLD_LEVEL);
    }
    default:
      services.resume_world(leg, std::move(old_shell));
      return GameState{GameState::Playing{}};
  }
}

FrameEnd closing_scene_leg_frame(const FrameInput& input, GameState& state, OpeningMemory& memory,
                                 InterludeServices& services, LoopValues& values) {
  auto& leg = std::get<GameState::ClosingSceneLeg>(state.value);
  const FrameStart start = start_frame(input, leg.shell, services, values, "Closing leg impact: ");
  if (start.quit) return FrameEnd::Quit;
  if (!start.handed_over) {
    services.draw_closing_leg(leg.shell, values, memory);
    return FrameEnd::Normal;
  }
  // Leaves a new shell in the leg, which is still passed on whole to next_state_after_leg below.
  game_state::MenuShell old_shell = std::exchange(leg.shell, services.new_post_intro_shell());
  // Built apart from state because leg is a reference into it and is read until this call returns.
  GameState next = next_state_after_leg(leg, std::move(old_shell), services);
  state = std::move(next);
  return FrameEnd::Normal;
}

}  // namespace qel_game
