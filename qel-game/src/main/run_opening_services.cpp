/*
 * Drives the opening film and the shells that follow it over the run's shared parts: its entity
 * store, resource cache, effects, sound, cameras and renderer. A film frame first steps the world
 * in run_world, which ends by moving the eye, and a separate draw call then hands the result to
 * the renderer. Frames that need effects but no actors go through run_effects, which shares its
 * effects step and its eye step with run_world. The full-frame picture's step and the told report
 * lines outlive a frame, so the order of the calls within a frame matters. The last functions pass
 * a shell or a saved game on to whatever runs next.
 */
#include "qel_game/main/run_opening_services.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <memory>
#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_core/verbose.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/data/resource_cache/last_with.hpp"
#include "qel_game/families/intro2_type17/native.hpp"
#include "qel_game/families/intro2_type58/native.hpp"
#include "qel_game/families/intro2_type10/identity.hpp"
#include "qel_game/families/intro2_type53/profile.hpp"
#include "qel_game/families/common/intro2_contacts.hpp"
#include "qel_game/families/common/intro2_effects.hpp"
#include "qel_game/families/intro2_meteors/meteors.hpp"
#include "qel_game/main/campaign_map_frame.hpp"
#include "qel_game/main/craft_pass.hpp"
#include "qel_game/main/frontend_frame.hpp"
#include "qel_game/main/gameplay_frame/world_passes.hpp"
#include "qel_game/main/opening_cinematic.hpp"
#include "qel_game/main/run_frontend_teardown.hpp"
#include "qel_game/main/run_level_installation.hpp"
#include "qel_game/main/run_setup.hpp"
#include "qel_game/presentation/world_audio.hpp"
#include "qel_game/flow/menu_engine.hpp"
#include "qel_game/world_fx/spawn.hpp"

namespace qel_game {

namespace {

// The mixer's typing click: its sound 0 at a random rate from 0.5 to 1.0.
constexpr std::size_t CAPTION_CLICK_SLOT = 0;
constexpr float CAPTION_CLICK_VOLUME = 1.0f;
constexpr float CAPTION_CLICK_SLOWEST = 0.5f;
constexpr float CAPTION_CLICK_FASTEST = 1.0f;
// The step prepare_full_frame goes back to on a new request; the sequence starts at 1, not 0.
constexpr std::uint8_t FIRST_FULL_FRAME_PICTURE = 1;

// The families that vouch for their actors' live poses come later; until
// then no live pose is trusted, and every actor of the film follows its
// scripted pose. A born type-17, type-10, type-53 or type-58 actor is
// vouched for by its allocation.
class NoLivePoses final : public opening::PeopleAllocationTest,
                          public opening::MainBaseAllocationTests,
                          public opening::GunTurretAllocationTest,
                          public opening::GroundFamilyAllocationTests,
                          public opening::AirborneAllocationTest,
                          public opening::Type58AllocationTest,
                          public opening::Type122AllocationTest,
                          public opening::MeteorAdoption,
                          public opening::Intro2ActorRecords {
 public:
  bool type9_allocation_authenticates(const entity::Entity&) const override { return false; }
  bool type8_allocation_authenticates(const entity::Entity&) const override { return false; }
  bool type66_allocation_authenticates(const entity::Entity&) const override { return false; }
  bool gun_turret_allocation_authenticates(const entity::Entity&) const override { return false; }
  bool type17_allocation_authenticates(const entity::Entity& e) const override {
    return intro2_type17::intro2_type17_allocation_authenticates(e);
  }
  bool type53_allocation_authenticates(const entity::Entity& e) const override {
    return intro2_type53::intro2_type53_allocation_authenticates(e);
  }
  // The body is optional, so its presence is tested before it is dereferenced; an entity without
  // one is simply not vouched for.
  bool type10_allocation_authenticates(const entity::Entity& e) const override {
    return e.type10_body && intro2_type10::intro2_type10_allocation_authenticates(e, *e.type10_body);
  }
  // The family's check returns a pair, and only its first part, the yes or no, matters here.
  bool type58_allocation_authenticates(const entity::Entity& e) const override {
    return intro2_type58::intro2_type58_allocation_authenticates(e).first;
  }
  bool type122_allocation_authenticates(const entity::Entity&) const override { return false; }
  // The adoption's result is used only as a yes or no: a meteor counts as adopted when a value
  // comes back, and the value itself is dropped.
  bool adopts_published_meteor(const entity::Entity& e) const override {
    return intro2_meteors::adopt_published(e).has_value();
  }
  opening::Intro2ActorRecord record(const entity::Entity&) const override { return {}; }

  // One object fills all nine roles, once for each base class, in the order the aggregate lists
  // them. The services refer back to this object, so it has to outlive them.
  opening::Intro2PoseServices services() const {
    return {*this, *this, *this, *this, *this, *this, *this, *this, *this};
  }
};

// Both objects are function statics, built on the first call and kept to the program's end. The
// families object is declared first because the services point into it; a local one would leave
// them dangling after the return.
const opening::Intro2PoseServices& no_live_poses() {
  static const NoLivePoses families;
  static const opening::Intro2PoseServices services = families.services();
  return services;
}

}  // namespace

// The one way this code reaches the film's store. A missing store is a fatal stop here, so callers
// use the reference without a check of their own.
entity::EntityManager& RunOpeningServices::story_entities() const {
  if (!run_.loading.entities) qel_core::fatal_stop("Intro2 entity manager");
  return *run_.loading.entities;
}

// Borrows the play seams for a single call; the temporary is given no loading card, as in a
// playing frame.
void RunOpeningServices::resize(std::int32_t width, std::int32_t height) {
  RunPlayingSeams(run_, clock_).resize(width, height);
}

// Sound comes from the global tables, the film's actors and the run's camera. Muting is passed on
// as a paused frame, so the call is still made while muted.
void RunOpeningServices::play_world_audio(std::uint32_t frame_step_us, bool muted) {
  const auto tables = run_.session->cache().global_sound_tables();
  const WorldAudioFrame frame{.sound_tables = tables,
                              .entities = story_entities(),
                              .camera = run_.camera,
                              .frame_micros = frame_step_us,
                              .paused = muted};
  // The namespace has to be spelled out: inside this member the plain name finds the member
  // itself, which hides the free function.
  qel_game::play_world_audio(frame, *run_.fx, run_.sound.get(), run_.play.voices);
}

// A run without a window counts as focused, so it is not muted on that account.
bool RunOpeningServices::window_unfocused() const { return run_.window && !run_.window->has_focus(); }

game_state::MenuShell RunOpeningServices::new_post_intro_shell() {
  return RunPlayingSeams(run_, clock_).new_post_intro_shell();
}

// Effects are paced by the raw step alone; the second step handed in plays no part.
void RunOpeningServices::pace_world_effects(std::uint32_t raw_step_us, std::uint32_t) {
  run_.fx->advance_frame_pacing(raw_step_us);
}

void RunOpeningServices::advance_stage(GameState::OpeningCinematic& cinematic, std::uint32_t frame_step_us) {
  GlobalSoundRuntime sound(run_.session->cache(), *run_.fx, run_.sound.get());
  cinematic.stage.advance(cinematic.presentation_timer, frame_step_us, sound);
}

// The eye moves first, then the pending effects are processed, with no birth context to tie them
// to an actor.
void RunOpeningServices::advance_eye_and_births(const LoopValues& values) {
  advance_opening_camera_eye(run_.session->cache(), run_.camera, run_.play.opening_eye, values.frame_step_us,
                             run_.play.chase_distance);
  run_.fx->process_pending_with_birth_context(world_fx::BirthContext::none());
}

// One world step of the film: actors, static damage, effects, contacts, factory arrivals, then
// camera and eye. Each stage works on what the one before left in the store, so moving a stage
// changes what the later ones see.
void RunOpeningServices::run_world(const LoopValues& values) {
  entity::EntityManager& entities = story_entities();
  resource_cache::ResourceCache& cache = run_.session->cache();
  const std::uint32_t step = values.frame_step_us;
  // The passes take a 32-bit tick, so only the low 32 bits of the loop's tick are used.
  const auto tick = static_cast<std::uint32_t>(values.tick);
  // The workers delivered to their factory last frame are gone, as in play.
  entities.remove_queued_destroys();
  entities.advance_environment_frame(run_.fx->environment, step);
  entities.advance_unclaimed_actor_animations(step, {});

  const auto pass = gameplay_frame::tick_live_actors(
      {entities, run_.play.scheduler, *run_.fx, cache, gameplay_.later->static_damage(), run_.play.notifications}, step,
      tick);
  // The flag is only raised here, never lowered, so a change noted elsewhere in the cache survives
  // a quiet pass until the end of this step reads it.
  if (pass.terrain_changed) cache.terrain_changed = true;
  // The lease word says which store the told lines belong to, so this comes before this frame's
  // reports read or add to them.
  reports_.enter_store(entities.lease_high_word);
  for (const std::string& line : opening_pass_lines(pass, tick, entities.entities(), reports_)) {
    fmt::print(stderr, "{}\n", line);
  }
  // Deferred destroys are settled here, again after the contacts and again after the arrivals, so
  // that no later stage works on actors an earlier one has finished with.
  entities.cleanup_pending_actor_deferred_destroys();

  // The eye has not moved yet this frame, so the position passed here is the one the last eye step
  // left.
  craft_surface_frame::advance_static_damage(gameplay_.later->static_damage(), cache, gameplay_.passes.craft_services,
                                             step,
                                             craft_pass::eye_position_raw(run_.play.opening_eye.springs),
                                             picture_.full_frame_step);
  // Only the effects step is called, not run_effects: that would also move the eye and process
  // births, which this frame does once, at its end.
  run_scene_effects(values, "Intro2 impact: ");
  const intro2_contacts::Intro2ContactContext contacts{.store = entities,
                                                      .cache = cache,
                                                      .fx = *run_.fx,
                                                      .static_damage = gameplay_.later->static_damage(),
                                                      .scheduler = run_.play.scheduler,
                                                      .tick = tick};
  // The contacts are resolved whether or not anything is printed; the verbose test guards only the
  // lines.
  for (const auto& report :
       intro2_contacts::resolve_intro2_contacts(contacts, intro2_contacts::shipped_intro2_contact_resolvers())) {
    if (qel_core::verbose() && intro2_contacts::noteworthy(report)) {
      fmt::print(stderr, "{}\n", intro2_contacts::debug_line(report));
    }
  }
  entities.cleanup_pending_actor_deferred_destroys();
  // The workers touching their factory are delivered into it, as in play.
  for (const gameplay_frame::FactoryPairReport& report : gameplay_.later->factory_pair_arrivals(tick)) {
    // A failure is printed even without verbose output, but each distinct text only once while the
    // told list lasts. Otherwise an arrival walk that stops at the same data would print the same
    // line every frame.
    if (report.failure) {
      std::string line = fmt::format("Factory pair walker stopped at unresolved data: {}", *report.failure);
      if (std::ranges::find(reports_.told, line) == reports_.told.end()) {
        fmt::print(stderr, "{}\n", line);
        // The line is moved into the list, so it has to be printed before this.
        reports_.told.push_back(std::move(line));
      }
    }
    // Skips only the arrival lines; the failure above has already been dealt with.
    if (!qel_core::verbose()) continue;
    for (const auto& [scientist, record] : report.arrivals) {
      fmt::print(stderr, "Factory pair arrival scientist {}: {}\n", scientist, record);
    }
  }
  entities.cleanup_pending_actor_deferred_destroys();
  // Reading and clearing the flag in one step means several terrain changes in a frame cost one
  // invalidation, and the next frame starts with the flag down.
  if (std::exchange(cache.terrain_changed, false)) run_.renderer->invalidate_terrain_cache();
  // The subject's place must be written into the opening eye before the eye advances, or the eye
  // would trail the scene camera by a frame.
  follow_scene_commands_subject(step);
  advance_eye_and_births(values);
}

// Until the script names a subject the eye keeps the place the load gave it;
// from then on the scene camera chases the subject and the eye looks at the
// camera.
void RunOpeningServices::follow_scene_commands_subject(std::uint32_t frame_step_us) {
  PlayWorld& play = run_.play;
  if (!play.scene_commands) return;
  const auto subject = play.scene_commands->camera_subject(story_entities());
  // A missing subject ends the work only while no scene camera exists. Once there is one, it goes
  // on integrating without a subject and still writes its place to the eye.
  if (!subject && !play.scene_commands_camera) return;
  OpeningEye& eye = play.opening_eye;
  // On the first subject the new camera takes over the place the eye was already looking at, so
  // the view does not jump. The packed word holds x in its low half and y in its high half:
  // 0x00200010 gives x 0x10 and y 0x20.
  if (!play.scene_commands_camera) {
    play.scene_commands_camera = opening::IntroCameraController::opening_start();
    play.scene_commands_camera->x = static_cast<std::uint16_t>(eye.subject_xy);
    play.scene_commands_camera->y = static_cast<std::uint16_t>(eye.subject_xy >> 16);
    play.scene_commands_camera->z = eye.subject_z;
  }
  opening::IntroCameraController& camera = *play.scene_commands_camera;
  if (subject) {
    namespace fm = qel_formats::fixed_math;
    const auto& p = subject->position_raw;
    const auto& v = subject->velocity_raw;
    // Taken from the newest level record that has terrain; without one the camera follows with a
    // null terrain.
    const auto* terrain = resource_cache::last_with(run_.session->cache(), &level::LevelState::terrain);
    camera.follow_subject({true, p[0], p[1], p[2], fm::wrap_cast<std::int16_t>(v[0]),
                           fm::wrap_cast<std::int16_t>(v[1]), fm::wrap_cast<std::int16_t>(v[2])},
                          terrain ? &*terrain->level.terrain : nullptr);
  }
  camera.integrate(frame_step_us);
  // Packs the camera's place back the way it was unpacked: x 0x10 and y 0x20 give 0x00200010. Both
  // are widened to 32 unsigned bits first, so a y of 0x8000 or more does not shift into a sign
  // bit.
  eye.subject_xy = std::uint32_t{camera.x} | std::uint32_t{camera.y} << 16;
  eye.subject_z = camera.z;
}

// Does nothing in a level without scene commands, and then does not need the entity store either.
void RunOpeningServices::present_scene_commands(std::uint32_t tick) {
  if (run_.play.scene_commands) run_.play.scene_commands->present(story_entities(), tick);
}

void RunOpeningServices::suspend_world_voices() {
  entity_positional_audio::EntityPositionalAudio::suspend_physical_voices(run_.play.voices.sources, run_.sound.get());
}

// A new request restarts the full-frame pictures from the first.
std::optional<menu_billboard::FullFrameSpriteCommand> RunOpeningServices::prepare_full_frame(OpeningMemory& memory) {
  // The request is used up here, so the sequence restarts once for each request and not on every
  // frame drawn.
  if (memory.full_frame_dirty) {
    memory.full_frame_dirty = false;
    picture_.full_frame_step = FIRST_FULL_FRAME_PICTURE;
  }
  return menu_billboard::prepare_full_frame_sprite_command(*run_.renderer, run_.session->cache(),
                                                           picture_.full_frame_step, qel_core::verbose());
}

// Draws one film frame for both the opening itself and the shell before its hand-off. The
// full-frame picture and the billboard are prepared first because the render call takes their
// results.
void RunOpeningServices::draw_film(float seconds, std::uint32_t tick, std::uint32_t frame_step_us, bool captions,
                                   OpeningMemory& memory) {
  const auto full_frame = prepare_full_frame(memory);
  const auto billboard = run_.billboard.prepare_cinematic_frame(frame_step_us);
  world_entities::NoPlayerCraftHost no_craft;
  OpeningWorldState world{picture_.materials, picture_.buffer, no_craft, no_live_poses(), qel_core::verbose()};
  // The frame points at the local picture instead of copying it, so full_frame has to stay in
  // scope until the render call is done; null means no picture.
  const OpeningCinematicFrame frame{.full_frame = full_frame ? &*full_frame : nullptr,
                                    .light_window = picture_.light,
                                    .world_fx = *run_.fx,
                                    .world_projection = run_.resources.projection};
  const auto& loaded = run_.loading.world;
  render_opening_cinematic(*run_.renderer, {.cache = run_.session->cache(),
                                            .world = world,
                                            .entities = story_entities(),
                                            .camera = run_.camera,
                                            .presentation_seconds = seconds,
                                            .fonts = captions ? run_.scene.fonts : nullptr,
                                            .terrain_frames = loaded.terrain_frames ? &*loaded.terrain_frames : nullptr,
                                            .water_frames = loaded.water_frames ? &*loaded.water_frames : nullptr,
                                            .frame = frame,
                                            .billboard_sprite = billboard.sprite_id,
                                            .tick = tick,
                                            .elapsed_us = frame_step_us});
  // The wrap sound follows the drawing, in the same frame in which the billboard reports that it
  // wrapped.
  if (billboard.wrapped) {
    GlobalSoundRuntime(run_.session->cache(), *run_.fx, run_.sound.get()).play_global_sound(BILLBOARD_WRAP_SOUND);
  }
}

// Captions are switched on only in the handed-over stage; in any other stage the renderer gets
// null fonts.
void RunOpeningServices::draw(const GameState::OpeningCinematic& cinematic, const LoopValues& values,
                              OpeningMemory& memory) {
  draw_film(cinematic.presentation_timer, static_cast<std::uint32_t>(values.tick), values.frame_step_us,
            cinematic.stage.mode == game_state::Intro2PresentationStage::HANDED_OVER, memory);
}

// Silent when the run has no sound.
void RunOpeningServices::play_caption_click() {
  if (!run_.sound) return;
  run_.sound->play_one_shot_with_rate_range(CAPTION_CLICK_SLOT, CAPTION_CLICK_VOLUME, CAPTION_CLICK_SLOWEST,
                                            CAPTION_CLICK_FASTEST);
}

// Hands the front end's camera the film's last eye position, converted from raw units to position
// words, so the menu looks from where the film stopped.
void RunOpeningServices::keep_eye_for_frontend() {
  run_.frontend_camera.look_from(position_words(craft_pass::eye_position_raw(run_.play.opening_eye.springs)));
}

void RunOpeningServices::stop_all_sounds() {
  if (run_.sound) run_.sound->stop_all();
}

void RunOpeningServices::update_shell(game_state::MenuShell& shell, std::uint32_t frame_step_us) {
  GlobalSoundRuntime sound(run_.session->cache(), *run_.fx, run_.sound.get());
  shell.update(frame_step_us, sound);
}

// The frame step for when the actors do not run: effects first, then eye and births, the same
// order run_world keeps around its contacts and arrivals.
void RunOpeningServices::run_effects(const LoopValues& values, const char* impact_prefix) {
  run_scene_effects(values, impact_prefix);
  advance_eye_and_births(values);
}

// Shared by run_world and run_effects; the prefix lets the printed impact lines tell the callers
// apart. The gameplay's own pass memory is lent to the effects, so reported collisions and kept
// spheres carry over from frame to frame.
void RunOpeningServices::run_scene_effects(const LoopValues& values, const char* impact_prefix) {
  const bool verbose = qel_core::verbose();
  const intro2_effects::Intro2EffectsWorld world{
      .resources = run_.session->cache(),
      .entities = story_entities(),
      .effects = *run_.fx,
      .static_damage = gameplay_.later->static_damage(),
      .scheduler = run_.play.scheduler,
      .player_feedback = &gameplay_.passes.player_feedback,
      .world_radial = gameplay_.passes.craft_services.playing_world_radial(),
      .reported_collisions = gameplay_.passes.particle_collisions_reported,
      .kept_spheres = &gameplay_.passes.particle_target_spheres,
      .verbose = verbose};
  const intro2_effects::Intro2EffectsReport& report = intro2_effects::update_intro2_effects(
      world, values.frame_step_us, static_cast<std::uint32_t>(values.tick), gameplay_.passes.opening_effects);
  for (const std::string& line : intro2_effects::report_lines(report, verbose, impact_prefix)) {
    fmt::print(stderr, "{}\n", line);
  }
}

void RunOpeningServices::draw_post_intro(const game_state::MenuShell&, const GameState::PostIntro& state,
                                         const LoopValues& values, OpeningMemory& memory) {
  if (!memory.handoff_shown) {
    // The timer is stored as the bits of a float, so it is reinterpreted, not converted:
    // 0x3F800000 means 1.0 second, where a numeric conversion would give 1065353216.
    draw_film(std::bit_cast<float>(state.presentation_timer), static_cast<std::uint32_t>(values.tick),
              values.frame_step_us, false, memory);
    return;
  }
  // Past the hand-off the world is gone: black, and the full-frame picture.
  const auto full_frame = prepare_full_frame(memory);
  run_.renderer->begin_scene(true);
  run_.renderer->clear(0.0f, 0.0f, 0.0f);
  // Drawn after the clear, which would otherwise wipe it; with no picture the screen stays black.
  if (full_frame) menu_billboard::draw_prepared_full_frame_sprite_command(*run_.renderer, *full_frame);
  run_.renderer->present();
}

// The frozen world's picture comes with the paused scene's redraw; until the
// run holds it, the leg shows the full-frame picture over black.
void RunOpeningServices::draw_closing_leg(const game_state::MenuShell&, const LoopValues& values,
                                          OpeningMemory& memory) {
  const auto full_frame = prepare_full_frame(memory);
  run_.renderer->begin_scene(false);
  run_.renderer->clear(0.0f, 0.0f, 0.0f);
  if (full_frame) menu_billboard::draw_prepared_full_frame_sprite_command(*run_.renderer, *full_frame);
  // World sound goes on during the leg, but counts as paused while the window is out of focus.
  play_world_audio(values.frame_step_us, window_unfocused());
  run_.renderer->present();
}

// Takes the save and leaves the slot empty, so a second call gets none and one save cannot be
// restored twice.
std::optional<save::native_restore::NativeSaveRestore> RunOpeningServices::take_continue_save() {
  return std::exchange(run_.play.continue_save, std::nullopt);
}

// A fresh campaign after a leg starts from a new game's records, as the return to the front end leaves them.
void RunOpeningServices::reset_campaign_record() {
  reset_carried_player_records(run_);
  // Cheats are kept in the gameplay memory, apart from the carried player records, so they need a
  // step of their own.
  gameplay_frame::forget_cheats(gameplay_);
}

// Replaces any shell already waiting; the slot holds one.
void RunOpeningServices::set_pending_card_shell(game_state::MenuShell shell) {
  run_.play.pending_card_shell = std::move(shell);
}

// A campaign exit's leg hands back to the campaign map; any other leg's shell
// waits as the hand-off shell over the resumed world.
void RunOpeningServices::resume_world(const GameState::ClosingSceneLeg& leg, game_state::MenuShell shell) {
  // The test relies on the order of the leg kinds: those up to and including CHEAT_SKIP_EXIT go
  // back to the map. Without results there is nothing to resume the map from, so even those take
  // the hand-off path. The shell is moved away here, and the return keeps the line below from
  // using it again.
  if (results != nullptr && leg.leg_kind <= level_end::CHEAT_SKIP_EXIT) {
    campaign_map_frame::resume_from_leg(run_.play.campaign_map, *results, leg, std::move(shell));
    return;
  }
  run_.play.handoff.shell = std::move(shell);
}

}  // namespace qel_game
