/*
 * Runs the game from set-up to exit. run_game builds the run context, then asks the frame loop for
 * one frame at a time until it gets an exit or an error. The loop calls back into RunDispatch,
 * which picks one handler by the current game state; a handler moves the game on by writing
 * run_.state, and the next dispatch meets the new state. The run context holds what the states
 * share, while the dispatch keeps what drawing, the opening and the pause menus need from frame to
 * frame. The loop must be attached before the first dispatch, because handlers read its clock.
 */
#include "qel_game/main/run_game.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_core/verbose.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/main/campaign_map_frame.hpp"
#include "qel_game/main/frame_loop.hpp"
#include "qel_game/main/frontend_frame.hpp"
#include "qel_game/main/frontend_scene.hpp"
#include "qel_game/main/gameplay_frame/drawing.hpp"
#include "qel_game/main/gameplay_frame/run_frame.hpp"
#include "qel_game/main/intro_state.hpp"
#include "qel_game/main/loading/loading_state.hpp"
#include "qel_game/main/opening_state.hpp"
#include "qel_game/main/paused_frame.hpp"
#include "qel_game/main/play/crash_notes.hpp"
#include "qel_game/main/player_craft_services.hpp"
#include "qel_game/main/playing_head.hpp"
#include "qel_game/main/post_intro_state.hpp"
#include "qel_game/main/run_campaign_map.hpp"
#include "qel_game/main/run_frontend_teardown.hpp"
#include "qel_game/main/run_level_installation.hpp"
#include "qel_game/main/run_opening_services.hpp"
#include "qel_game/main/run_setup.hpp"
#include "qel_game/presentation/menu.hpp"
#include "qel_game/presentation/world_audio.hpp"
#include "qel_game/scheduler/view_detail_owners.hpp"

namespace qel_game {

namespace {

// A fixed-step run's own time: the sum of its steps. The film follows it, so
// that two runs with the same step leave the intro in the same frame.
class StepTimeline final : public MonotonicClock {
 public:
  void advance(std::uint64_t micros) { now_ += std::chrono::microseconds(micros); }
  Instant now() const override { return now_; }
  // Sleeping neither waits nor moves the time. Only advance does that, so a reader that sleeps
  // finds the same instant afterwards.
  void sleep_for(std::chrono::nanoseconds) override {}

 private:
  // Value-initialized, so that the sum starts from the same instant in every run.
  Instant now_{};
};

// The gameplay frame's drawing services of the run: the network overlay
// shell is drawn over the captured frame as the pause menu's scene is, with
// the run's menu resources.
class RunGameplayDrawServices final : public gameplay_frame::GameplayDrawServices {
 public:
  RunGameplayDrawServices(RunContext& run, model_color::ModelMaterialCache& materials)
      : run_(run), materials_(materials) {}

  void draw_menu_scene(qel_render::Renderer& renderer, const game_state::MenuShell& shell,
                       const std::optional<qel_render::CapturedFrame>& image, std::uint32_t) override {
    // A local, because the menu input below takes its address: the backdrop has to live until the
    // scene is rendered.
    std::optional<menu::Image> backdrop;
    if (image) backdrop = menu::Image{image->rgba, image->width, image->height};
    const frontend_scene::SceneFrame scene(shell, run_.scene, std::nullopt);
    menu::MenuSceneInput over = scene.input();
    // Set even when no frame was captured. In that case the captured pointer is null while the
    // scene still counts as drawn over the world.
    over.over_captured = true;
    over.captured = backdrop ? &*backdrop : nullptr;
    over.materials = &materials_;
    menu::render_menu_scene(renderer, run_.session->cache(), over);
  }

 private:
  RunContext& run_;
  model_color::ModelMaterialCache& materials_;
};

// The states' handlers, one frame for each game state.
class RunDispatch final : public StateDispatch {
 public:
  explicit RunDispatch(RunContext& run)
      : run_(run),
        frontend_(run),
        loading_(run),
        gameplay_(run.play.gameplay),
        opening_reports_(run.play.opening_reports),
        paused_(run, gameplay_, {drawing_.materials, drawing_.light_window, drawing_.buffer, drawing_.overlay}) {
    // Done in the body because frontend_ is declared before drawing_, so the drawing memory does
    // not exist yet when the front end is constructed. paused_ is declared after drawing_ and can
    // take the same parts in the initializer list.
    frontend_.attach_drawing({&drawing_.materials, &drawing_.overlay});
    // map_checkpoint_ is declared after paused_, so it too can only be handed over once the
    // members are built.
    paused_.use_campaign_checkpoint(map_checkpoint_);
  }

  // The loop is not owned and has to outlive the dispatch's use of it. The handlers follow this
  // pointer without a check, so attach comes before the first frame.
  void attach(FrameLoop& loop) { loop_ = &loop; }

  // The record points at the run's state, camera and entity store instead of holding copies of
  // them. It describes the frame only while it is read at once: kept for a later frame, it would
  // show that frame's values.
  FrameRecord frame_record(const LoopValues& values) const override {
    FrameRecord record;
    record.frame_number = values.frame_number;
    record.state = &run_.state;
    record.state_label = run_.state.label();
    record.frame_step_us = values.frame_step_us;
    record.tick = values.tick;
    record.level = run_.loading.world.loaded_level;
    record.max_hull = qel_formats::fixed_math::wrap_cast<std::uint32_t>(run_.play.player.status.type.max_hull);
    record.rng_state = run_.fx->random.state;
    record.camera = &run_.camera;
    // Asked of the hook, not read from the run's player, so a craft placed in the request's hooks
    // answers for the run here.
    record.craft = run_.request.hooks.player_craft->state();
    // The logs see a level's store whenever one exists: the opening story's
    // live world behind the front end and the loading cards included.
    if (run_.loading.entities) record.entities = &*run_.loading.entities;
    return record;
  }

  GameNote game_note() const override {
    // Null when the run has no entity store, as in a front end with no world behind it.
    const entity::EntityManager* entities = run_.loading.entities ? &*run_.loading.entities : nullptr;
    return play::game_note(run_.state.label(), run_.loading.world.loaded_level, entities,
                           run_.play.player.status.type.max_hull);
  }

  InputView input_view() const override {
    InputView view;
    view.state_index = run_.state.index();
    // Filled in only while playing. The gameplay memory outlives a level, so without this test
    // another state could report the phase that the last level ended in.
    if (run_.state.is<GameState::Playing>())
      view.results_phase = static_cast<std::uint8_t>(gameplay_.step.results.phase);
    return view;
  }

  // The branches all return, so one call runs one handler. A state written by that handler waits
  // for the next call: a world that fails to load ends its frame in the returning state, and the
  // teardown comes a frame later.
  FrameEnd dispatch(LoopValues& values, const FrameInput& input) override {
    if (run_.state.is<GameState::Intro>()) return intro(values, input);
    if (run_.state.is<GameState::Menu>()) return menu(values, input);
    if (run_.state.is<GameState::Loading>()) return loading_.frame(values, input, loop_->clock());
    if (run_.state.is<GameState::ReturningToFrontend>()) return returning_to_frontend(values);
    if (run_.state.is<GameState::Playing>()) return playing(values, input);
    if (run_.state.is<GameState::OpeningCinematic>()) return opening_cinematic(values, input);
    if (run_.state.is<GameState::PostIntro>()) return post_intro(values, input);
    if (run_.state.is<GameState::ClosingSceneLeg>()) return closing_scene_leg(values, input);
    if (run_.state.is<GameState::Paused>()) return paused_.frame(values, input);
    // Every state has its frame above; a new state must be given one.
    qel_core::fatal_stop(fmt::format("game state {} has no frame", run_.state.label()));
  }

 private:
  FrameEnd intro(const LoopValues& values, const FrameInput& input) {
    // Read before the film's frame runs, since that frame may end the film, and the answer is
    // needed after it to decide about the mixer.
    const bool film_holds_audio = run_.intro.intro && run_.intro.intro->sound;
    const MonotonicClock* clock = run_.request.hooks.clock.get();
    // On a fixed step the film follows the summed steps instead of the real clock. With steps of
    // 20000 microseconds the third intro frame reads 60 ms, however long the frames really took.
    // The time moves before the frame, so the first one already counts its own step.
    if (loop_->clock().fixed()) {
      intro_time_.advance(values.clock_us);
      clock = &intro_time_;
    }
    switch (run_intro_frame(run_.intro, input, *run_.tape, *clock, *run_.renderer)) {
      case IntroOutcome::Showing:
        return FrameEnd::Normal;
      case IntroOutcome::Quit:
        return FrameEnd::Quit;
      case IntroOutcome::FilmOver:
        // The film has let the audio device go: the mixer that waited for it starts.
        if (film_holds_audio && !run_.sound) run_.sound = start_sound_mixer(run_.session->cache(), run_.settings);
        // The change is made within the film's last frame, which is therefore recorded as a menu
        // frame although the menu's handler has not run yet.
        run_.state.value = GameState::Menu{new_frontend_shell(run_, true)};
        return FrameEnd::Normal;
    }
    return FrameEnd::Normal;
  }

  FrameEnd menu(LoopValues& values, const FrameInput& input) {
    const FrameEnd end = frontend_.frame(values, input, loop_->clock().fixed(), loop_->input_phase().unfocused());
    // The test is whether a value is present, not what it is: a present false still begins the
    // presentation, and is passed on to it.
    if (const auto started = frontend_.take_attract_started()) begin_opening_presentation(opening_, *started);
    return end;
  }

  FrameEnd returning_to_frontend(LoopValues& values) {
    // The gameplay memory belongs to the run and is not rebuilt for a new world, so leaving has to
    // be told to it explicitly.
    gameplay_frame::returned_to_front_end(gameplay_);
    begin_opening_presentation(opening_, false);
    // The teardown lasts for this one call. return_to_frontend decides the order of the steps and
    // reaches the run, the front end and the loop's clock through it.
    RunFrontendTeardown teardown(run_, frontend_, loop_->clock());
    return return_to_frontend(teardown, values);
  }

  // The order decides who owns the frame. The head comes first and may finish it; then a running
  // campaign map takes it; then the pause checks may stop it or strip its input; gameplay gets
  // what is left.
  FrameEnd playing(LoopValues& values, const FrameInput& input) {
    RunPlayingSeams seams(run_, loop_->clock());
    // The glide is drawn with the drawing memory kept in this class, so the seams get it as a
    // callback. It captures values by reference and must not be kept beyond this call.
    seams.draw_glide_with([this, &values] { draw_glide(values); });
    const PlayingHeadResult head = playing_frame_head(input, run_.state, run_.play.seams, seams, values);
    // Done means that the head has settled the whole frame, so its end goes back unchanged and
    // nothing below may run.
    if (head.head == PlayingHead::Done) return head.end;

    // Tested before the pause checks, so a frame that belongs to the map never reaches them or the
    // gameplay frame.
    if (campaign_map_frame::map_runs(gameplay_.step.results)) {
      RunCampaignMap map(run_, gameplay_, drawing_.materials);
      return campaign_map_frame::campaign_map_frame(input, run_.state, run_.play.campaign_map, gameplay_.step.results,
                                                    run_.play.pending_card_shell, values, map);
    }
    switch (paused_.playing_checks(values, input)) {
      case pause_menus::PlayingCheck::Gameplay:
        break;
      case pause_menus::PlayingCheck::GameplayWithoutPad:
        // With no pad actions there is nothing to strip: the break leads to the plain call at the
        // end, which uses the input as it came and saves the copy.
        if (input.pad_actions.empty()) break;
        return gameplay(values, without_pad_actions(input));
      case pause_menus::PlayingCheck::FrameDone:
        return FrameEnd::Normal;
      case pause_menus::PlayingCheck::Quit:
        return FrameEnd::Quit;
    }
    return gameplay(values, input);
  }

  // Only frames under a menu over the running world, with pad actions in them, pay for the copy.
  static FrameInput without_pad_actions(const FrameInput& input) {
    FrameInput rest = input;
    rest.pad_actions.clear();
    return rest;
  }

  // Gathers the run's parts for one gameplay frame, runs it and acts on how it ended. Draw and
  // SessionEnded go on to the drawing; the other ends return before it.
  FrameEnd gameplay(LoopValues& values, const FrameInput& input) {
    PlayerCameraState& player = run_.play.player;
    loading::WorldResources& level = run_.loading.world;
    // Kept as a local because the world below holds its address while the frame runs.
    gameplay_frame::LevelEndWorld level_end{.world_exit = run_.play.seams.world_exit,
                                            .warp = level.warp_runtime,
                                            .progress = level.campaign,
                                            .retained_entry = player.retained_entry};
    // Built anew for each frame, so that the null pointers match what the run holds now: terrain
    // frames, the trace file, a scene and a network game can each be absent. Window focus is
    // sampled here too. A window without focus mutes the world's audio, while a run without a
    // window is not muted.
    const gameplay_frame::RunWorld world{
        .entities = run_.loading.entities,
        .level = run_.loading.world.loaded_level,
        .scheduler = run_.play.scheduler,
        .fx = *run_.fx,
        .cache = run_.session->cache(),
        .notifications = run_.play.notifications,
        .camera = run_.camera,
        .renderer = *run_.renderer,
        .terrain_frames = run_.loading.world.terrain_frames ? &*run_.loading.world.terrain_frames : nullptr,
        .player_dead = player.status.dead,
        .status = &player.status,
        .craft = &player.craft.craft,
        .inventory = &run_.play.weapons,
        .targetter_overlay = &run_.settings.targetter,
        .chase = &player.chase,
        .camera_reset_request = &run_.play.seams.camera_reset_request,
        .active_camera = run_.settings.active_camera,
        .craft_settings = {.sensitivity = run_.settings.sensitivity,
                           .absolute_mode = static_cast<std::uint8_t>(run_.settings.absolute_mode ? 1 : 0),
                           .joystick_mode = run_.settings.joystick_mode,
                           .self_righting = run_.settings.self_righting},
        .sound = run_.sound.get(),
        .world_audio_muted = run_.window && !run_.window->has_focus(),
        .vtol_trace = run_.vtol_trace.file ? &run_.vtol_trace : nullptr,
        .verbose = qel_core::verbose(),
        .level_end = &level_end,
        .scene = scene(),
        .scene_eye = &run_.play.opening_eye,
        .network_play = run_.network.game != nullptr,
        .network = run_.network.game ? run_.network.game->played() : nullptr,
        .default_player_model = run_.play.player.player_model
                                    ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*run_.play.player.player_model))
                                    : std::nullopt,
    };
    gameplay_.step.scene_slot_filled = run_.play.scene_slot.has_value();
    // The order of the two tests matters: scene() is null when the slot is empty, and the first
    // test keeps it from being followed then. Both flags are written before the frame runs, so it
    // sees this frame's scene.
    gameplay_.step.attract_camera_active = gameplay_.step.scene_slot_filled && scene()->attract_camera.has_value();
    // Besides its result, the frame can leave a request to go in the step state. That request is
    // taken and cleared before the result is looked at, so it counts however the frame ended, and
    // counts once.
    const gameplay_frame::GameplayStepResult step = gameplay_frame::run_gameplay_frame(gameplay_, world, values, input);
    // A lost player leaves the level through the next frame's head.
    if (std::exchange(gameplay_.step.presence.leave_request, false)) run_.play.seams.return_request = true;
    switch (step.end) {
      case gameplay_frame::GameplayStepEnd::Quit:
      case gameplay_frame::GameplayStepEnd::RunEnds:
        return FrameEnd::Quit;
      // The frame is complete without a picture, so the drawing is skipped but the run goes on.
      case gameplay_frame::GameplayStepEnd::NoDraw:
        return FrameEnd::Normal;
      case gameplay_frame::GameplayStepEnd::LevelExit:
        return leave_world(values);
      case gameplay_frame::GameplayStepEnd::SessionEnded:
        // Only the state changes here. The world stays loaded until the next dispatch tears it
        // down, so this last frame can still be drawn from it.
        run_.state.value = GameState::ReturningToFrontend{};
        break;
      case gameplay_frame::GameplayStepEnd::Draw:
        break;
    }
    draw_gameplay(values);
    return FrameEnd::Normal;
  }

  // The closing scene or attract demo the level runs; none without one.
  closing_scene::ClosingScene* scene() { return run_.play.scene_slot ? &run_.play.scene_slot->scene : nullptr; }

  // The level-end checks left the world: the world exit, without the rest of the frame.
  FrameEnd leave_world(LoopValues& values) {
    // The target is left in the passes by the level-end checks. An exit without one has no world
    // to go to, hence the stop.
    const auto& exit = gameplay_.passes.level_exit;
    if (!exit) qel_core::fatal_stop("a level exit carries its target");
    // The gameplay memory carries over to the next world. Keys still held at the exit are let go
    // here, or they would count as held when gameplay runs again.
    gameplay_input::release_held_input(gameplay_.passes.input);
    RunPlayingSeams seams(run_, loop_->clock());
    // With no level loaded the exit counts as one from level 0. Of the result only the frame's end
    // is passed on.
    return campaign_map_frame::leave_world(*exit, run_.loading.world.loaded_level.value_or(0), run_.state,
                                           run_.play.seams, seams, run_.loading.world.campaign, values)
        .end;
  }

  // The world as both the gameplay frame and the glide draw it.
  GameplayWorldDrawInputs world_inputs(const LoopValues& values, entity_view_detail::ViewDetailOwnerView& owners,
                                       world_entities::PlayerDrawHost& craft_host, bool free_camera) {
    // The caller must make sure that an entity store exists, because it is dereferenced below. The
    // view owners and the craft host are the caller's too, and have to live until the drawing is
    // over.
    loading::WorldResources& level = run_.loading.world;
    return GameplayWorldDrawInputs{
        .default_player_model = run_.play.player.player_model,
        .aura_input = world_entities::AuraLive{&drawing_.aura},
        .draw_targetter = run_.settings.targetter,
        .targetter = &run_.play.targetter_markers,
        .resource_cache = run_.session->cache(),
        .materials = drawing_.materials,
        .entities = *run_.loading.entities,
        .camera = run_.camera,
        .light_window = drawing_.light_window,
        .world_fx = *run_.fx,
        .view_owners = owners,
        .player = craft_host,
        .terrain_frames = level.terrain_frames ? &*level.terrain_frames : nullptr,
        .water_frames = level.water_frames ? &*level.water_frames : nullptr,
        .world_projection = run_.resources.projection,
        .tick = static_cast<std::uint32_t>(values.tick),
        .frame_us = values.frame_step_us,
        .free_camera = free_camera,
        .verbose = qel_core::verbose(),
    };
  }

  // A frame of the glide after a load: the world through the glide's eye and its sound.
  void draw_glide(const LoopValues& values) {
    // world_inputs and the view owners need the store, so a glide without a world stops here with
    // a message.
    if (!run_.loading.entities) qel_core::fatal_stop("glide world entity manager");
    specialized_actor_task_production::SchedulerViewDetailOwners owners(run_.play.scheduler, *run_.loading.entities);
    craft_pass::CraftDrawHost craft_host(run_.play.player.craft.craft);
    GameplayWorldDrawInputs world = world_inputs(values, owners, craft_host, false);
    // Worked out after the inputs are built, because the springs start from the viewport that
    // those inputs hold.
    world.native_viewport_status = run_.play.opening_eye.springs.native_viewport(world.native_viewport);
    draw_gameplay_world(*run_.renderer, world, drawing_.buffer);
    const auto tables = world.resource_cache.global_sound_tables();
    // The glide does not pass through draw_gameplay, so it plays the world's sound and presents
    // the picture itself.
    play_world_audio({.sound_tables = tables,
                      .entities = world.entities,
                      .camera = world.camera,
                      .frame_micros = world.frame_us,
                      .paused = false},
                     *run_.fx, run_.sound.get(), run_.play.voices);
    run_.renderer->present();
  }

  // The loaded world's world-control slot, when its bridge keeps one.
  const main_base_abort::MainBaseAbortControllerStorage* world_control() const {
    // There are two ways to have none: no bridge, or a bridge without an abort state. The pointer
    // leads into the bridge's own state, so it is fetched for each frame and not kept.
    const auto& bridge = run_.loading.world.bridge;
    const main_base_abort::MainBaseAbortBridgeState* state = bridge ? bridge->abort_state() : nullptr;
    return state != nullptr ? &state->controller : nullptr;
  }

  // Draws the world as the gameplay step has just left it. The hosts, fonts and painter are built
  // on the stack and handed on by address, so they stay in this function until draw_gameplay_frame
  // returns. The entity store must exist, also after a session has ended.
  void draw_gameplay(const LoopValues& values) {
    loading::WorldResources& level = run_.loading.world;
    PlayerCameraState& player = run_.play.player;
    gameplay_frame::GameplayStepState& step = gameplay_.step;
    specialized_actor_task_production::SchedulerViewDetailOwners owners(run_.play.scheduler, *run_.loading.entities);
    craft_pass::CraftDrawHost craft_host(player.craft.craft);
    // The glide uses the same craft host without the shots and the mind ball; only a gameplay
    // frame binds them, from its own passes.
    craft_host.bind_shots({.weapon = &gameplay_.passes.weapon,
                           .cache = &run_.session->cache(),
                           .tick = static_cast<std::uint32_t>(values.tick),
                           .verbose = qel_core::verbose(),
                           .services = &gameplay_.passes.craft_services});
    craft_host.bind_mind_ball({.flight = &gameplay_.passes.craft_services.mind_ball(),
                               .spin = &gameplay_.passes.craft_services.mind_ball_spin(),
                               .frame_us = static_cast<std::int32_t>(values.frame_step_us)});
    // The free camera is the opposite of the chase camera. The same negation is passed again in
    // the drawing inputs, and the two have to agree or the world and its overlays would follow
    // different cameras.
    GameplayWorldDrawInputs world = world_inputs(values, owners, craft_host, !step.presence.chase_camera);
    // Stays empty when the run has no fonts. Otherwise it points at the fonts in the run's
    // resources, which keep them.
    std::optional<gameplay_text_submission::TextFonts> fonts;
    if (const auto& f = run_.resources.fonts) {
      fonts = gameplay_text_submission::TextFonts{&f->first, &f->second, f->logical_width, f->logical_height};
    }
    const auto& full_frame = gameplay_.passes.full_frame_sprite;
    gameplay_hud::ModelTreeHudPainter hud_painter(world.resource_cache, drawing_.materials);
    // The pause menus own the overlay. While one is open its shell goes to the drawing, which uses
    // draw_services_ to put the menu over the captured frame.
    const std::optional<pause_menus::NetworkOverlay>& network_overlay = paused_.memory().overlay;
    // level_hud and radar come from the same optional, so the flag is never set with a null radar.
    // Parts that must last from frame to frame, such as the buffer, the overlay and the last
    // click's tick, come from the drawing memory.
    gameplay_frame::GameplayDrawInputs in{
        .renderer = *run_.renderer,
        .world = world,
        .buffer = drawing_.buffer,
        .services = draw_services_,
        .overlay = drawing_.overlay,
        .scene = scene(),
        .scene_camera = &run_.play.opening_eye.springs,
        .chase = player.chase,
        .chase_camera_on = step.presence.chase_camera,
        .free_fly_camera = !step.presence.chase_camera,
        .handoff = run_.play.handoff,
        .full_frame = full_frame ? &*full_frame : nullptr,
        .network_overlay_shell = network_overlay ? &network_overlay->shell : nullptr,
        .network_play = step.network_play,
        .network = run_.network.game ? run_.network.game->played() : nullptr,
        .mixer = run_.sound.get(),
        .voices = run_.play.voices,
        .level_hud = run_.play.radar.has_value(),
        .player_present = step.presence.player_present,
        .status = player.status,
        .fuel = player.craft.craft.fuel,
        .weapons = run_.play.weapons,
        .results = step.results,
        .radar = run_.play.radar ? &*run_.play.radar : nullptr,
        .hud = step.hud,
        .hud_layout = run_.resources.hud_layout ? &*run_.resources.hud_layout : nullptr,
        .hud_resources = run_.resources.hud ? &*run_.resources.hud : nullptr,
        .hud_painter = &hud_painter,
        .hud_clock_us = step.hud_clock_us,
        .world_control = world_control(),
        .fonts = fonts,
        .notifications = run_.play.notifications,
        .last_click_tick = drawing_.last_click_tick,
        .billboard = run_.billboard,
        .level = level.loaded_level,
        .campaign = level.campaign,
        .full_frame_step = step.full_frame_sprite_step,
        .world_exit = run_.play.seams.world_exit,
    };
    gameplay_frame::draw_gameplay_frame(in);
  }

  FrameEnd opening_cinematic(LoopValues& values, const FrameInput& input) {
    // The services are made for one frame. What has to last is in opening_, picture_ and the run's
    // reports, which the three opening handlers share, so the post-intro menu goes on from what
    // the cinematic left.
    RunOpeningServices services(run_, loop_->clock(), picture_, gameplay_, opening_reports_);
    return opening_cinematic_frame(input, run_.state, opening_, services, values);
  }

  FrameEnd post_intro(LoopValues& values, const FrameInput& input) {
    RunOpeningServices services(run_, loop_->clock(), picture_, gameplay_, opening_reports_);
    // Without a loaded level, the menu counts as the one after the opening story.
    const std::uint32_t level = run_.loading.world.loaded_level.value_or(OPENING_STORY_LEVEL);
    return post_intro_frame(input, run_.state, opening_, services, values, level);
  }

  FrameEnd closing_scene_leg(LoopValues& values, const FrameInput& input) {
    RunOpeningServices services(run_, loop_->clock(), picture_, gameplay_, opening_reports_);
    // Only the closing leg needs the level's results. They are set before the frame is called, and
    // point into the gameplay memory.
    services.results = &gameplay_.step.results;
    return closing_scene_leg_frame(input, run_.state, opening_, services, values);
  }

  RunContext& run_;
  // The order of these members is also their order of construction. Moving paused_ or
  // draw_services_ above drawing_ would hand them parts that are not built yet.
  FrontendFrame frontend_;
  loading::LoadingState loading_;
  gameplay_frame::GameplayFrameMemory& gameplay_;
  // What the gameplay frame's drawing keeps from frame to frame.
  struct DrawingMemory {
    // Shared by address with the front end, the pause menus and the menu drawing, so the dispatch
    // has to stay where it was built.
    model_color::ModelMaterialCache materials;
    qel_render::TerrainLightWindow light_window;
    model_tree::ModelTreeSubmissionBuffer buffer;
    paused_gameplay::GameplayOverlayFrame overlay;
    std::int32_t last_click_tick = 0;
    world_entities::ShieldAuraState aura;
  } drawing_;
  RunGameplayDrawServices draw_services_{run_, drawing_.materials};
  OpeningMemory opening_;
  OpeningPicture picture_;
  OpeningReports& opening_reports_;
  PausedFrame paused_;
  PendingMapCheckpoint map_checkpoint_{run_.play.campaign_map};
  StepTimeline intro_time_;
  FrameLoop* loop_ = nullptr;
};

}  // namespace

RunResult run_game(RunRequest request) {
  // Made before the set-up, so that the first live frame reports the set-up's time.
  FrameClock clock(*request.hooks.clock, request.probe.fixed_step_us);
  // Read now, because the request is moved away by the set-up.
  const std::uint64_t first_frame = request.first_frame_number;

  // Moving the request moves the pointer to the hooks' clock, not the clock itself, so the frame
  // clock made above still refers to a live object, now held by the run.
  auto set_up = set_up_run(std::move(request));
  if (!set_up) return std::unexpected(std::move(set_up.error()));
  RunContext& run = **set_up;

  GameWindowInput window(*run.window);
  const LoopServices services{
      *run.tape, window, run.renderer, run.request.hooks, run.request.probe.frames, run.request.probe.hidden,
      &run.network};
  // The frame clock passes to the loop here. From now on the handlers reach it through the loop.
  FrameLoop loop(services, std::move(clock), first_frame);
  RunDispatch dispatch(run);
  dispatch.attach(loop);

  LoopExit exit = LoopExit::Quit;
  for (;;) {
    // The answer has three forms: an error ends the run with its text, an empty value asks for
    // another frame, and a value is the exit.
    auto step = loop.frame(dispatch);
    if (!step) return std::unexpected(std::move(step.error()));
    if (*step) {
      exit = **step;
      break;
    }
  }

  // A quit skips the probe's closing output; the other exits ask for it, and a failure there
  // becomes the run's error although the frames themselves went well.
  if (exit != LoopExit::Quit) {
    if (auto done = run.request.hooks.probe->run_done(*run.renderer); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  // Reached only by a normal end, since the errors above have already returned.
  if (qel_core::verbose()) std::fputs("Exiting.\n", stderr);
  return {};
}

}  // namespace qel_game
