#include "qel_game/main/run_opening_services.hpp"

#include <bit>
#include <memory>

#include "qel_core/fatal.hpp"
#include "qel_game/main/frontend_frame.hpp"
#include "qel_game/main/run_level_installation.hpp"
#include "qel_game/main/run_setup.hpp"
#include "qel_game/main/world_audio.hpp"
#include "qel_game/menu_engine.hpp"
#include "qel_game/world_fx/spawn.hpp"

namespace qel_game {

namespace {

// The mixer's typing click: its sound 0 at a random rate from 0.5 to 1.0.
constexpr std::size_t CAPTION_CLICK_SLOT = 0;
constexpr float CAPTION_CLICK_VOLUME = 1.0f;
constexpr float CAPTION_CLICK_SLOWEST = 0.5f;
constexpr float CAPTION_CLICK_FASTEST = 1.0f;

}  // namespace

entity::EntityManager& RunOpeningServices::story_entities() const {
  if (!run_.loading.entities) qel_core::fatal_stop("Intro2 entity manager");
  return *run_.loading.entities;
}

void RunOpeningServices::resize(std::int32_t width, std::int32_t height) {
  RunPlayingSeams(run_, clock_).resize(width, height);
}

void RunOpeningServices::play_world_audio(std::uint32_t frame_step_us, bool muted) {
  const auto tables = run_.session->cache().global_sound_tables();
  const WorldAudioFrame frame{.sound_tables = tables,
                              .entities = story_entities(),
                              .camera = run_.camera,
                              .frame_micros = frame_step_us,
                              .paused = muted};
  qel_game::play_world_audio(frame, *run_.fx, run_.sound.get(), run_.play.voices);
}

bool RunOpeningServices::window_unfocused() const { return run_.window && !run_.window->has_focus(); }

game_state::MenuShell RunOpeningServices::new_post_intro_shell() {
  return RunPlayingSeams(run_, clock_).new_post_intro_shell();
}

void RunOpeningServices::pace_world_effects(std::uint32_t raw_step_us, std::uint32_t) {
  run_.fx->advance_frame_pacing(raw_step_us);
}

void RunOpeningServices::advance_stage(GameState::OpeningCinematic& cinematic, std::uint32_t frame_step_us) {
  GlobalSoundRuntime sound(run_.session->cache(), *run_.fx, run_.sound.get());
  cinematic.stage.advance(cinematic.presentation_timer, frame_step_us, sound);
}

void RunOpeningServices::advance_eye_and_births(const LoopValues& values) {
  advance_opening_camera_eye(run_.session->cache(), run_.camera, run_.play.opening_eye, values.frame_step_us,
                             run_.play.chase_distance);
  run_.fx->process_pending_with_birth_context(world_fx::BirthContext::none());
}

void RunOpeningServices::run_world(const LoopValues& values) {
  entity::EntityManager& entities = story_entities();
  entities.advance_environment_frame(run_.fx->environment, values.frame_step_us);
  entities.advance_unclaimed_actor_animations(values.frame_step_us, {});
  entities.cleanup_pending_actor_deferred_destroys();
  advance_eye_and_births(values);
}

void RunOpeningServices::suspend_world_voices() {
  entity_positional_audio::EntityPositionalAudio::suspend_physical_voices(run_.play.voices.sources, run_.sound.get());
}

void RunOpeningServices::present_cleared_frame() {
  run_.renderer->begin_scene(false);
  run_.renderer->clear(0.0f, 0.0f, 0.0f);
  run_.renderer->present();
}

// The film's picture is drawn by the opening's drawing pass once the run
// holds the world pass's material and model caches; until then the frame is
// cleared and presented.
void RunOpeningServices::draw(const GameState::OpeningCinematic&, const LoopValues&, OpeningMemory& memory) {
  memory.full_frame_dirty = false;
  present_cleared_frame();
}

void RunOpeningServices::play_caption_click() {
  if (!run_.sound) return;
  run_.sound->play_one_shot_with_rate_range(CAPTION_CLICK_SLOT, CAPTION_CLICK_VOLUME, CAPTION_CLICK_SLOWEST,
                                            CAPTION_CLICK_FASTEST);
}

// The front end's own eye is not kept by the run yet: its scene starts from its default.
void RunOpeningServices::keep_eye_for_frontend() {}

void RunOpeningServices::stop_all_sounds() {
  if (run_.sound) run_.sound->stop_all();
}

void RunOpeningServices::update_shell(game_state::MenuShell& shell, std::uint32_t frame_step_us) {
  GlobalSoundRuntime sound(run_.session->cache(), *run_.fx, run_.sound.get());
  shell.update(frame_step_us, sound);
}

void RunOpeningServices::run_effects(const LoopValues& values, const char*) {
  story_entities();
  advance_eye_and_births(values);
}

void RunOpeningServices::draw_post_intro(const game_state::MenuShell&, const GameState::PostIntro&, const LoopValues&,
                                         OpeningMemory& memory) {
  memory.full_frame_dirty = false;
  present_cleared_frame();
}

void RunOpeningServices::draw_closing_leg(const game_state::MenuShell&, const LoopValues& values,
                                          OpeningMemory& memory) {
  memory.full_frame_dirty = false;
  play_world_audio(values.frame_step_us, window_unfocused());
  present_cleared_frame();
}

void RunOpeningServices::set_pending_card_shell(game_state::MenuShell shell) {
  run_.play.pending_card_shell = std::move(shell);
}

// The world-complete results are not held by the run yet: the shell waits as
// the hand-off shell over the resumed world.
void RunOpeningServices::resume_world(const GameState::ClosingSceneLeg&, game_state::MenuShell shell) {
  run_.play.handoff_shell = std::move(shell);
}

}  // namespace qel_game
