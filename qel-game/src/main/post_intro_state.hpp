#pragma once

// The interludes after the opening and after a world exit: `PostIntro` keeps
// the opening world alive under the post-intro shell until the shell hands
// over to the first world; `ClosingSceneLeg` freezes the world under a
// post-intro shell and, at the hand-over, decides by the leg's kind whether a
// load starts or play resumes.

#include <cstdint>

#include "qel_game/main/frame_input.hpp"
#include "qel_game/main/frame_loop.hpp"
#include "qel_game/main/game_state.hpp"
#include "qel_game/main/opening_state.hpp"

namespace qel_game {

inline constexpr std::uint32_t FIRST_WORLD_LEVEL = 13;
inline constexpr std::uint32_t FIRST_CAMPAIGN_LEVEL_OFFSET = 12;

// What the interludes ask of the run.
class InterludeServices {
 public:
  virtual ~InterludeServices() = default;
  virtual void resize(std::int32_t width, std::int32_t height) = 0;
  virtual void update_shell(game_state::MenuShell& shell, std::uint32_t frame_step_us) = 0;
  // The opening eye's advance, the scene's effects (impact reports under
  // `impact_prefix`) and the births of the frame.
  virtual void run_effects(const LoopValues& values, const char* impact_prefix) = 0;
  // `PostIntro`'s picture: the hand-off overlay once it was shown, else the opening world.
  virtual void draw_post_intro(const game_state::MenuShell& shell, const GameState::PostIntro& state,
                               const LoopValues& values, OpeningMemory& memory) = 0;
  // `ClosingSceneLeg`'s picture: the frozen world with the shell over it.
  virtual void draw_closing_leg(const game_state::MenuShell& shell, const LoopValues& values,
                                OpeningMemory& memory) = 0;
  virtual void play_world_audio(std::uint32_t frame_step_us, bool muted) = 0;
  virtual bool window_unfocused() const = 0;
  virtual game_state::MenuShell new_post_intro_shell() = 0;

  // Leg kind 5 and the resumed world.
  virtual void set_pending_card_shell(game_state::MenuShell shell) = 0;
  virtual std::optional<save::native_restore::NativeSaveRestore> take_continue_save() = 0;
  virtual void reset_campaign_record() = 0;
  // The leg record goes back into the world-complete results, the shell into its slot.
  virtual void resume_world(const GameState::ClosingSceneLeg& leg, game_state::MenuShell shell) = 0;
};

FrameEnd post_intro_frame(const FrameInput& input, GameState& state, OpeningMemory& memory, InterludeServices& services,
                          LoopValues& values, std::uint32_t current_level);

FrameEnd closing_scene_leg_frame(const FrameInput& input, GameState& state, OpeningMemory& memory,
                                 InterludeServices& services, LoopValues& values);

// The state a finished leg leads to, by its kind; the old shell goes with it.
GameState next_state_after_leg(const GameState::ClosingSceneLeg& leg, game_state::MenuShell old_shell,
                               InterludeServices& services);

}  // namespace qel_game
