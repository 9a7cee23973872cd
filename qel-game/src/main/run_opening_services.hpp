#pragma once

// The opening's and the interludes' services over the run: the story world's
// passes (the actors' tick and the static damage as in play), its eye, sound
// and pictures. Services of the story's scene commands and of the world
// families that this program does not hold yet answer "nothing to do" here.

#include <cstdint>

#include "qel_game/main/frame_clock.hpp"
#include "qel_game/main/gameplay_frame/frame_memory.hpp"
#include "qel_game/main/opening_state.hpp"
#include "qel_game/main/post_intro_state.hpp"
#include "qel_game/presentation/menu_billboard.hpp"
#include "qel_game/model_tree/model_color.hpp"
#include "qel_game/model_tree/submission_buffer.hpp"
#include "qel_game/flow/world_complete_results.hpp"
#include "qel_render/terrain_light.hpp"

namespace qel_game {

struct RunContext;

// What the film's pictures keep from frame to frame.
struct OpeningPicture {
  model_color::ModelMaterialCache materials;
  model_tree::ModelTreeSubmissionBuffer buffer;
  qel_render::TerrainLightWindow light;
  // The full-frame picture sequence's next step (0: none runs).
  std::uint8_t full_frame_step = 0;
};

class RunOpeningServices final : public OpeningServices, public InterludeServices {
 public:
  // `gameplay`: the gameplay frame's static damage programs and their services, which the film's world shares.
  RunOpeningServices(RunContext& run, FrameClock& clock, OpeningPicture& picture,
                     gameplay_frame::GameplayFrameMemory& gameplay, OpeningReports& reports)
      : run_(run), clock_(clock), picture_(picture), gameplay_(gameplay), reports_(reports) {}

  // Shared.
  void resize(std::int32_t width, std::int32_t height) override;
  void play_world_audio(std::uint32_t frame_step_us, bool muted) override;
  bool window_unfocused() const override;
  game_state::MenuShell new_post_intro_shell() override;

  // The opening.
  void pace_world_effects(std::uint32_t raw_step_us, std::uint32_t frame_step_us) override;
  void advance_stage(GameState::OpeningCinematic& cinematic, std::uint32_t frame_step_us) override;
  void run_world(const LoopValues& values) override;
  void suspend_world_voices() override;
  void draw(const GameState::OpeningCinematic& cinematic, const LoopValues& values, OpeningMemory& memory) override;
  void present_scene_commands(std::uint32_t tick) override;
  void play_caption_click() override;
  void keep_eye_for_frontend() override;
  void stop_all_sounds() override;

  // The interludes.
  void update_shell(game_state::MenuShell& shell, std::uint32_t frame_step_us) override;
  void run_effects(const LoopValues& values, const char* impact_prefix) override;
  void draw_post_intro(const game_state::MenuShell& shell, const GameState::PostIntro& state, const LoopValues& values,
                       OpeningMemory& memory) override;
  void draw_closing_leg(const game_state::MenuShell& shell, const LoopValues& values, OpeningMemory& memory) override;
  void set_pending_card_shell(game_state::MenuShell shell) override;
  std::optional<save::native_restore::NativeSaveRestore> take_continue_save() override;
  void reset_campaign_record() override;
  void resume_world(const GameState::ClosingSceneLeg& leg, game_state::MenuShell shell) override;

  // The world-complete results a campaign exit's leg hands back to; without
  // them every leg's shell waits over the resumed world.
  world_complete_results::WorldCompleteResultsRuntime* results = nullptr;

 private:
  entity::EntityManager& story_entities() const;
  void advance_eye_and_births(const LoopValues& values);
  // The story world's particles and their hits; the deliveries' lines after `impact_prefix`.
  void run_scene_effects(const LoopValues& values, const char* impact_prefix);
  void follow_scene_commands_subject(std::uint32_t frame_step_us);
  std::optional<menu_billboard::FullFrameSpriteCommand> prepare_full_frame(OpeningMemory& memory);
  // The opening world through the scene camera, with captions or without.
  void draw_film(float seconds, std::uint32_t tick, std::uint32_t frame_step_us, bool captions, OpeningMemory& memory);

  RunContext& run_;
  FrameClock& clock_;
  OpeningPicture& picture_;
  gameplay_frame::GameplayFrameMemory& gameplay_;
  OpeningReports& reports_;
};

}  // namespace qel_game
