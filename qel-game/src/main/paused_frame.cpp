/*
 * Runs the frames of a game frozen under its pause menu and ties the pause rules to the live run.
 * `playing_checks` notes the tick and the step, then lets the rules act through
 * `RunPauseServices`; a pause there freezes the world into `scene_` and its picture into
 * `backdrop_`. A paused frame handles focus changes first, then reads input into commands, which
 * `PausedHost` carries out or notes as requests, and then updates the shell. Only after that may
 * the state be replaced, followed by `leave_paused` to drop the frozen pictures. If the pause goes
 * on, the menu is drawn over the backdrop, which the campaign map's save menu can supply in place
 * of the frozen world.
 */
#include "qel_game/main/paused_frame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "qel_core/verbose.hpp"
#include "qel_game/flow/game_state/menu_settings.hpp"
#include "qel_game/main/frontend_frame.hpp"
#include "qel_game/main/frontend_scene.hpp"
#include "qel_game/main/menu_frame.hpp"
#include "qel_game/main/run_campaign_map.hpp"
#include "qel_game/main/run_settings.hpp"
#include "qel_game/main/run_setup.hpp"
#include "qel_game/main/slot_commands.hpp"
#include "qel_game/presentation/world_audio.hpp"
#include "qel_game/flow/menu_engine.hpp"

namespace qel_game {

namespace {

using menu_frame::MenuFrameKind;

// Takes the frame by value and moves its pixels out: a caller that moves its frame in gives it up,
// and one that passes an lvalue keeps its own copy.
menu::Image as_image(qel_render::CapturedFrame frame) {
  return menu::Image{std::move(frame.rgba), frame.width, frame.height};
}

}  // namespace

// What stopping and resuming play does to this run.
class RunPauseServices final : public pause_menus::PauseServices {
 public:
  // Holds only references, so it is made anew for each call and must not outlive the
  // `PausedFrame`.
  explicit RunPauseServices(PausedFrame& frame) : f_(frame), run_(frame.run_) {}

  bool network_game() const override { return f_.gameplay_.step.network_play; }
  // The scene slot holds the closing scene (an attract demo's scene has its attract camera).
  bool closing_scene_runs() const override {
    return run_.play.scene_slot && !run_.play.scene_slot->scene.attract_camera;
  }
  bool level_running() const override { return run_.loading.world.loaded_level && run_.loading.entities; }
  bool key_held(std::int32_t key) const override {
    return f_.gameplay_.passes.input.held_keys.contains(static_cast<std::uint32_t>(key));
  }
  game_state::MenuCtx menu_ctx() const override { return qel_game::menu_ctx(run_); }

  void play_global_sound(std::uint32_t sound) override {
    GlobalSoundRuntime(run_.session->cache(), *run_.fx, run_.sound.get()).play_global_sound(sound);
  }
  void pause_music() override {
    if (run_.music) run_.music->pause();
  }
  void reapply_music_gate() override {
    // Works the gate out again from the present settings, so a volume or ambient change made in
    // the menu takes effect when play resumes.
    if (run_.music) apply_session_music_gate(run_.settings.music_volume, run_.settings.ambient_enabled, *run_.music);
  }
  void suspend_world_audio() override {
    qel_game::suspend_world_audio(*run_.fx, run_.sound.get(), run_.play.voices, f_.gameplay_.passes.craft.fan);
  }
  // Clears the menu's held keys along with play's keys and buttons. A key whose release went to
  // the other side would otherwise still count as held.
  void release_held_input() override {
    f_.gameplay_.passes.input.held_keys.clear();
    f_.gameplay_.passes.input.held_buttons.clear();
    run_.menu_memory.held_keys.clear();
  }
  void set_fire_hold_off(std::uint32_t us) override { f_.gameplay_.step.fire_hold_off_us = us; }
  void forget_campaign_checkpoint() override { f_.checkpoint_->forget(); }
  // The move the campaign map waits for, once its save screen is left.
  std::optional<GameState::Loading> take_campaign_move() override {
    // Without a running campaign map there is no move to take, so an ordinary pause ends with a
    // return to play.
    if (!campaign_map_frame::map_runs(f_.gameplay_.step.results)) return std::nullopt;
    return campaign_map_frame::leave_map(run_.play.campaign_map, f_.gameplay_.step.results,
                                         run_.play.pending_card_shell);
  }

  // Points at the radar's own animation, so what the rules change is what the map drawing sees.
  // Null when either the radar or the map's status resources are missing.
  gameplay_radar::MapAnimation* map() override {
    if (!run_.play.radar || !run_.resources.map_status) return nullptr;
    return &run_.play.radar->animation;
  }
  void draw_map() override {
    auto& cache = run_.session->cache();
    const auto& status = run_.resources.map_status;
    // Each of these is dereferenced below. If one is missing the frame is still begun and cleared,
    // so the `present` that follows shows black.
    if (!run_.play.radar || !cache.terrain_radar || !status || !run_.loading.entities) {
      clear_frame();
      return;
    }
    const auto& fonts = run_.resources.fonts;
    fullscreen_map_status::FullscreenMapContext map{
        .terrain = &*cache.terrain_radar,
        .manager = &*run_.loading.entities,
        .cache = &cache,
        .font = fonts ? &fonts->first : nullptr,
        .font_logical_width = fonts ? fonts->logical_width : 0.0f,
        .font_logical_height = fonts ? fonts->logical_height : 0.0f,
        .status = &*status,
    };
    fullscreen_map_status::draw_fullscreen_map(*run_.renderer, *run_.play.radar, map, run_.fx->random);
  }
  void clear_frame() override {
    run_.renderer->begin_scene(false);
    run_.renderer->clear(0.0f, 0.0f, 0.0f);
  }
  void present() override { run_.renderer->present(); }

  void freeze_world() override {
    // The old scene and picture go first, so a failed capture leaves no backdrop instead of one
    // from an earlier pause.
    f_.scene_.reset();
    f_.backdrop_.reset();
    // With no entity store there is nothing to freeze, so the renderer's current picture serves as
    // the backdrop. `scene_` stays empty, and later redraw requests then leave this picture alone.
    if (!run_.loading.entities) {
      if (auto frame = run_.renderer->capture_frame(false)) f_.backdrop_ = as_image(std::move(*frame));
      return;
    }
    paused_gameplay::FrozenGameplayView view;
    view.camera = run_.camera;
    view.default_player_model = run_.play.player.player_model;
    view.world_projection = run_.resources.projection;
    // Tick and step were noted by `playing_checks` at the start of this frame.
    view.tick = f_.frozen_tick_;
    view.frame_us = f_.frozen_step_us_;
    view.free_camera = !f_.gameplay_.step.presence.chase_camera;
    // The frozen frame is seen as play saw it: through the chase camera while it was on.
    view.native_viewport_status = f_.gameplay_.step.presence.chase_camera
                                      ? run_.play.player.chase.native_viewport(view.native_viewport)
                                      : chase_camera::viewport_status::NOT_INITIALISED;
    f_.scene_.emplace(
        paused_gameplay::PausedGameplayScene::freeze(*run_.loading.entities, *run_.fx, run_.play.scheduler, view));
    // Has to come after `scene_` is filled, since `capture_backdrop` returns at once without a
    // scene.
    f_.capture_backdrop();
  }
  game_state::MenuShell new_pause_menu() override {
    return game_state::MenuShell::new_single_player_menu(menu_ctx(), false, engine());
  }
  game_state::MenuShell new_network_pause_menu() override {
    return game_state::MenuShell::new_network_pause_menu(menu_ctx(), engine());
  }
  game_state::MenuShell new_suspended(std::uint32_t kind) override {
    return game_state::MenuShell::new_suspended(menu_ctx(), kind, engine());
  }
  void apply_cheat_enables(game_state::MenuShell& shell) override {
    // The menu tree takes only the low eight bits of the cheat word: 0x1FF arrives as 0xFF.
    shell.engine->tree().apply_cheat_enables(static_cast<std::uint8_t>(f_.gameplay_.passes.input.cheat_flags));
  }

  std::expected<void, std::string> save_settings() override {
    if (auto saved = save_run_settings(run_); !saved) return std::unexpected(saved.error().message());
    return {};
  }
  bool apply_setting(game_state::MenuShell& shell, const game_state::menu_command::ChangeSetting& change,
                     bool music_held) override {
    const RunDrawingState drawing{.materials = &f_.drawing_.materials, .overlay = &f_.drawing_.overlay};
    return apply_run_setting(run_, shell, drawing, change.setting, change.value, music_held);
  }
  void update_shell(game_state::MenuShell& shell, std::uint32_t frame_step_us) override {
    GlobalSoundRuntime sound(run_.session->cache(), *run_.fx, run_.sound.get());
    shell.update(frame_step_us, sound);
  }

 private:
  // Gives every new shell an engine of its own, so no screen stack carries over from an earlier
  // pause.
  std::unique_ptr<menu_engine::MenuEngine> engine() const {
    return std::make_unique<menu_engine::MenuEngine>(run_.menu_tree, 0);
  }

  PausedFrame& f_;
  RunContext& run_;
};

// Play's cheat operations, handed to the frozen world from the pause menu.
class RunPlayCheats final : public pause_menus::PlayCheats {
 public:
  RunPlayCheats(qel_render::Renderer& renderer, gameplay_frame::LaterSubsystems& later)
      : renderer_(renderer), later_(later) {}
  void apply_operation(std::uint32_t word) override { later_.cheat_payload(word); }
  void all_weapons() override { later_.cheat_all_weapons(); }
  std::expected<bool, std::string> complete_this_world() override { return later_.cheat_complete_this_world(); }
  void invalidate_terrain_cache() override { renderer_.invalidate_terrain_cache(); }

 private:
  qel_render::Renderer& renderer_;
  gameplay_frame::LaterSubsystems& later_;
};

// What the pause menu's keys and commands do to the run.
class PausedHost final : public menu_frame::MenuInputHost, public menu_frame::MenuCommandHost {
 public:
  // `shell` lies inside `run_.state`, so this host is usable only until that state is replaced.
  PausedHost(PausedFrame& frame, RunPauseServices& services, game_state::MenuShell& shell)
      : f_(frame), run_(frame.run_), services_(services), shell_(shell) {}

  qel_render::config::WindowMode window_mode() const override { return run_.settings.display; }
  std::expected<void, std::string> save_settings() override { return services_.save_settings(); }
  void resize(std::int32_t width, std::int32_t height) override { resize_run_display(run_, width, height); }
  // The pause menus have no address entry: every key goes on to the menu keys.
  bool address_key(std::int32_t) override { return false; }

  void play_sound(std::uint32_t sound) override { services_.play_global_sound(sound); }
  // The quit, resume and leave commands are only noted here. `frame` acts on them once all
  // commands are dispatched and the shell is updated.
  void quit() override { quit_ = true; }
  void resume() override { resume_ = true; }
  void leave_game() override { leave_ = true; }
  // Without saves, or when the slot gives no load, `next_` stays as it was and the menu remains
  // open.
  void load_slot(std::uint64_t slot) override {
    if (!run_.saves) return;
    if (auto load = slot_commands::load_slot(run_.saves->manager.entries(), slot)) next_ = GameState{std::move(*load)};
  }
  // The save reports back through `Feedback`, which plays its sounds and shows the result in the
  // menu. A missing save manager is passed on as null, so that case too is left to
  // `save_checkpoint`.
  void save_checkpoint(std::uint64_t slot) override {
    struct Feedback final : checkpoint_save::SaveFeedback {
      PausedHost& host;
      explicit Feedback(PausedHost& h) : host(h) {}
      void play_global_sound(std::uint64_t sound) override {
        host.services_.play_global_sound(static_cast<std::uint32_t>(sound));
      }
      void complete_save(bool success) override {
        host.shell_.complete_save(success, host.services_.menu_ctx());
        // Only a successful save sets this, so a failed one does not count as saved for the
        // campaign map.
        if (success) host.run_.play.campaign_map.checkpoint_saved = true;
      }
    } feedback(*this);
    checkpoint_save::save_checkpoint(run_.saves ? &run_.saves->manager : nullptr, slot, run_.play.notifications.flags,
                                     f_.checkpoint_->checkpoint(), feedback);
  }
  void change_setting(const game_state::menu_command::ChangeSetting& change) override {
    pause_menus::change_paused_setting(shell_, change, f_.memory_, services_);
  }
  void cheat(const game_state::menu_command::Cheat& cheat) override {
    const auto& entities = run_.loading.entities;
    // The id alone is not enough: the store may no longer hold that entity, and then the lookup
    // gives null and the player counts as missing.
    const entity::Entity* player =
        entities && entities->player_id ? entities->find_entity(*entities->player_id) : nullptr;
    RunPlayCheats play(*run_.renderer, *f_.gameplay_.later);
    // The flags and world status are play's own, not copies, so what a cheat changes here is still
    // in force after the pause.
    pause_menus::PausedCheatWorld world{.entity_store = entities.has_value(),
                                        .player_exists = player != nullptr,
                                        .player_alive = player != nullptr && !run_.play.player.status.dead,
                                        .cheat_flags = f_.gameplay_.passes.input.cheat_flags,
                                        .world_flags = run_.loading.world.campaign.world_status,
                                        .play = play};
    // A world skip returns true, and play then resumes by the ordinary way through
    // `finish_paused_frame`, where the next gameplay step finds the skip.
    if (pause_menus::paused_cheat(cheat, f_.gameplay_.step.cheat_skip_world, world, services_)) resume_ = true;
  }
  void replay_world() override {
    const bool player = run_.loading.entities && run_.loading.entities->player_id.has_value();
    auto source = slot_commands::replay_world_source(player, run_.play.world_entry_snapshot);
    // These steps undo the pause here because the state goes through `next_`, and `frame` then
    // returns before `finish_paused_frame` could do it.
    services_.release_held_input();
    services_.reapply_music_gate();
    services_.set_fire_hold_off(pause_menus::FIRE_HOLD_OFF_US);
    f_.memory_.world_audio_suspended = false;
    const auto level = run_.loading.world.loaded_level;
    // `source` has three outcomes: an error blocks the replay and play goes on, an empty value
    // loads the level as a fresh start, and a snapshot is loaded like a saved slot.
    if (!source || !level) {
      fmt::print(stderr, "Replay this World blocked: {}\n", source ? "no world is loaded" : source.error());
      next_ = GameState{GameState::Playing{}};
      return;
    }
    if (qel_core::verbose()) fmt::print(stderr, "Replay this World: back to the entry snapshot\n");
    LoadingPurpose purpose{LoadingPurpose::FreshStart{}};
    if (*source) purpose.value = LoadingPurpose::NativeSlot{std::move(**source)};
    next_ = GameState{GameState::Loading{std::move(purpose), *level}};
  }
  // The network commands belong to the front end.
  void edit_address() override {}
  void host_session() override {}
  void join_session(std::uint64_t) override {}

  bool quit_ = false;
  bool resume_ = false;
  bool leave_ = false;
  // The state to go to, kept apart because replacing `run_.state` during the dispatch would
  // destroy the shell that the commands are still using.
  std::optional<GameState> next_;

 private:
  PausedFrame& f_;
  RunContext& run_;
  RunPauseServices& services_;
  game_state::MenuShell& shell_;
};

// Draws the frozen scene again and keeps the result as the backdrop. With no scene, or when the
// capture fails, the previous picture stays. The HUD is included only if its resources are loaded,
// and its font may be null.
void PausedFrame::capture_backdrop() {
  if (!scene_) return;
  world_entities::NoPlayerCraftHost craft_host;
  const auto& level = run_.loading.world;
  gameplay_hud::ModelTreeHudPainter hud_painter(run_.session->cache(), drawing_.materials);
  std::optional<paused_gameplay::PausedHudResources> hud;
  if (const auto& resources = run_.resources.hud) {
    const auto& fonts = run_.resources.fonts;
    hud.emplace(paused_gameplay::PausedHudResources{*resources, hud_painter, fonts ? &fonts->first : nullptr});
  }
  const paused_gameplay::PausedRedrawContext context{
      .resource_cache = run_.session->cache(),
      .materials = drawing_.materials,
      .light_window = drawing_.light_window,
      .player = craft_host,
      .buffer = drawing_.buffer,
      .overlay = drawing_.overlay,
      .terrain_frames = level.terrain_frames ? &*level.terrain_frames : nullptr,
      .water_frames = level.water_frames ? &*level.water_frames : nullptr,
      .hud = hud,
  };
  // Read from the back buffer before anything is presented: a presented
  // front buffer may read back black.
  if (auto frame = scene_->capture_backdrop(*run_.renderer, context)) backdrop_ = as_image(std::move(*frame));
}

pause_menus::PlayingCheck PausedFrame::playing_checks(const LoopValues& values, const FrameInput& input) {
  // Set before the checks run, because a pause inside them freezes the world at once with these
  // values.
  frozen_tick_ = static_cast<std::uint32_t>(values.tick);
  frozen_step_us_ = values.frame_step_us;
  RunPauseServices services(*this);
  return pause_menus::playing_checks(input, values.frame_step_us, run_.state, memory_, services);
}

// Called after the state has been replaced. It drops the pictures and any pending redraw, so the
// next pause starts from its own frozen world.
void PausedFrame::leave_paused() {
  scene_.reset();
  backdrop_.reset();
  run_.play.campaign_map.save_screen_backdrop.reset();
  memory_.redraw_paused_scene = false;
}

FrameEnd PausedFrame::frame(LoopValues& values, const FrameInput& input) {
  // Valid only while `run_.state` stays `Paused`. Each path below that replaces the state returns
  // without touching `shell` again.
  auto& shell = std::get<GameState::Paused>(run_.state.value).shell;
  run_.pending_card.reset();
  // Capped so that a long stall does not make the menu's animation jump. `values` keeps the full
  // step.
  const std::uint32_t step = std::min(values.frame_step_us, MAX_FRAME_STEP_US);
  watch_display_modes(run_, shell);
  RunPauseServices services(*this);

  // Comes before the input is read, so the keys of this frame go to the screen that the focus
  // change left on top.
  pause_menus::paused_focus(shell, input, services);
  const game_state::MenuCtx ctx = menu_ctx(run_);
  PausedHost host(*this, services, shell);
  auto read = menu_frame::read_menu_input(MenuFrameKind::Paused, shell, ctx, run_.menu_memory, input.events,
                                          input.pad_actions, host);
  // A quit found while reading ends the loop before any command of this frame is carried out.
  if (read.quit) return FrameEnd::Quit;
  if (read.redraw_paused_scene) memory_.redraw_paused_scene = true;
  menu_frame::dispatch_menu_commands(read.commands, MenuFrameKind::Paused, host);
  if (host.quit_) return FrameEnd::Quit;
  services.update_shell(shell, step);

  // A load or a replay goes before resume and leave: if one frame asks for both, those flags are
  // not looked at.
  if (host.next_) {
    // `finish_paused_frame` is skipped on this path, so the checkpoint has to be forgotten here.
    // The move below then destroys the paused shell.
    services.forget_campaign_checkpoint();
    run_.state = std::move(*host.next_);
    leave_paused();
    return FrameEnd::Normal;
  }
  if (pause_menus::finish_paused_frame(run_.state, host.resume_, host.leave_, memory_, services) !=
      pause_menus::PausedEnd::Stays) {
    leave_paused();
    return FrameEnd::Normal;
  }

  bool draw_menu = true;
  // An empty result means no save menu is running, and only then is a requested redraw of the
  // frozen world done. With the save menu, the backdrop comes from the campaign map.
  if (const auto save_menu = campaign_save_menu(values, step, draw_menu)) {
    if (*save_menu != pause_menus::PausedEnd::Stays) {
      leave_paused();
      return FrameEnd::Normal;
    }
  } else if (memory_.redraw_paused_scene) {
    capture_backdrop();
  }
  if (draw_menu) {
    const frontend_scene::SceneFrame scene(shell, run_.scene, std::nullopt);
    menu::MenuSceneInput over = scene.input();
    over.over_captured = true;
    // May be null when no capture has succeeded; the menu scene is then given no picture to lie
    // over.
    over.captured = backdrop_ ? &*backdrop_ : nullptr;
    over.materials = &drawing_.materials;
    menu::render_menu_scene(*run_.renderer, run_.session->cache(), over);
  }
  // A request lasts for one frame, so the world is captured again only after something asks for it
  // anew.
  memory_.redraw_paused_scene = false;
  return FrameEnd::Normal;
}

std::optional<pause_menus::PausedEnd> PausedFrame::campaign_save_menu(LoopValues& values, std::uint32_t step,
                                                                      bool& draw_menu) {
  auto& map = run_.play.campaign_map;
  // An empty result tells `frame` to draw the ordinary pause menu. Any other result means the
  // campaign map's save menu had this frame.
  if (!map.shell || map.shell->mode != campaign_map::CampaignMapOrvan::SAVE_MENU) return std::nullopt;
  RunCampaignMap map_services(run_, gameplay_, drawing_.materials);
  const auto& pause_shell = std::get<GameState::Paused>(run_.state.value).shell;
  // Done before the tick, so that a menu closed by a successful save is already closing in this
  // frame.
  campaign_map_frame::close_save_menu_after_save(map, pause_shell.overlay.is_open());
  values.advance_game_clock();
  const std::uint8_t phase = map.shell->tick_save_menu(step, map_services.menu_sound());
  if (phase == campaign_map::SAVE_MENU_DONE) {
    // Play takes the map back: its next frame hands the card over and starts the warp.
    RunPauseServices services(*this);
    // Passes true as if the player had chosen to resume, because the pause shell itself has given
    // no such command.
    return pause_menus::finish_paused_frame(run_.state, true, false, memory_, services);
  }
  // In any other phase the map is drawn without its shell, and the pause menu is left out as well.
  const bool showing = phase == campaign_map::CONTINUE;
  // If nothing is drawn, the picture of an earlier frame stays in use.
  if (auto frozen =
          map_services.draw_frozen_map(showing ? &*map.shell : nullptr, static_cast<std::uint32_t>(values.tick)))
    map.save_screen_backdrop = std::move(*frozen);
  // Copies the picture, because `save_screen_backdrop` has to last for the frames that draw
  // nothing new.
  if (map.save_screen_backdrop) backdrop_ = as_image(*map.save_screen_backdrop);
  // The menu is drawn only while the card shows the save menu; otherwise the
  // cleared frame is what the player sees.
  draw_menu = showing;
  // `frame` skips the menu drawing in this case, so the frame is presented here.
  if (!showing) run_.renderer->present();
  return pause_menus::PausedEnd::Stays;
}

}  // namespace qel_game
