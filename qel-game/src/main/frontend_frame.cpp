/*
 * Runs one frame of the front end's menus and decides whether the run stays there, quits or goes
 * on to a load. FrontendFrame::frame moves the clock, turns input into menu commands, lets
 * FrontendHost carry them out, then updates the shell, the idle timers and the scene. The host
 * notes a quit or a chosen load instead of acting on it, and the frame acts once the commands have
 * run. The shell lives inside the run's state, so entering another state ends its use, and the
 * frame returns straight after each such change.
 */
#include "qel_game/main/frontend_frame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "qel_core/verbose.hpp"
#include "qel_game/main/checkpoint_save.hpp"
#include "qel_game/main/frontend_scene.hpp"
#include "qel_game/main/menu_frame.hpp"
#include "qel_game/main/network_menus.hpp"
#include "qel_game/main/run_settings.hpp"
#include "qel_game/main/run_setup.hpp"
#include "qel_game/main/slot_commands.hpp"
#include "qel_game/presentation/world_audio.hpp"
#include "qel_game/flow/menu_engine.hpp"
#include "qel_render/window.hpp"

namespace qel_game {

namespace {

using menu_frame::MenuFrameKind;

// Two steps of the world random generator at once.
constexpr std::uint32_t TWO_STEPS_MUL = 0xA9FC6809u;
// Applying s = s * a + c twice gives s * a * a + c * (a + 1), so one multiplication and one
// addition do both steps, modulo 2^32. The two constants belong together: changing one alone
// leaves the generator's sequence.
constexpr std::uint32_t TWO_STEPS_ADD = 0x1E278E7Au;

// The shell's host character is speaking, which makes the billboard grow.
bool speaking(const game_state::MenuShell& shell) { return shell.card.talk_clock != 0; }

// What the front end's commands and keys do to the run.
class FrontendHost final : public menu_frame::MenuInputHost, public menu_frame::MenuCommandHost {
 public:
  // Made anew for each Menu frame, so the quit flag and the chosen loads start empty. It keeps
  // references to the run, the shell and the sound, and must not be used once the run's state has
  // been replaced.
  FrontendHost(RunContext& run, game_state::MenuShell& shell, GlobalSoundRuntime& sound, RunDrawingState drawing)
      : run_(run), shell_(shell), sound_(sound), drawing_(drawing), ctx_(menu_ctx(run)) {}

  qel_render::config::WindowMode window_mode() const override { return run_.settings.display; }
  std::expected<void, std::string> save_settings() override {
    if (auto saved = save_run_settings(run_); !saved) return std::unexpected(saved.error().message());
    return {};
  }
  void resize(std::int32_t width, std::int32_t height) override { resize_run_display(run_, width, height); }
  bool address_key(std::int32_t key) override {
    auto world = network_world();
    return network_menus::address_key(run_.network, world, key, qel_render::window::key_name(key));
  }

  void play_sound(std::uint32_t sound) override { sound_.play_global_sound(sound); }
  void quit() override { quit_ = true; }
  void resume() override {}
  void leave_game() override {}
  void load_slot(std::uint64_t slot) override {
    // Without saves, or when the slot gives no load, nothing is chosen and the menu goes on.
    if (!run_.saves) return;
    if (auto load = slot_commands::load_slot(run_.saves->manager.entries(), slot)) next_ = std::move(*load);
  }
  // The front end shows no campaign map, so it never holds a checkpoint to
  // save: its save screen is told so and ended.
  void save_checkpoint(std::uint64_t slot) override {
    // Passes the save's outcome back to this host: its sound to the global sounds, its success or
    // failure to the shell, which ends the save screen.
    struct Feedback final : checkpoint_save::SaveFeedback {
      FrontendHost& host;
      explicit Feedback(FrontendHost& h) : host(h) {}
      void play_global_sound(std::uint64_t sound) override { host.sound_.play_global_sound(sound); }
      void complete_save(bool success) override { host.shell_.complete_save(success, menu_ctx(host.run_)); }
    } feedback(*this);
    checkpoint_save::save_checkpoint(run_.saves ? &run_.saves->manager : nullptr, slot, run_.play.notifications.flags,
                                     std::nullopt, feedback);
  }
  // No campaign move and no paused world hold the music in the front end.
  void change_setting(const game_state::menu_command::ChangeSetting& change) override {
    apply_run_setting(run_, shell_, drawing_, change.setting, change.value, false);
  }
  // Only a paused game acts on cheats.
  void cheat(const game_state::menu_command::Cheat&) override {}
  void replay_world() override {}
  void edit_address() override {
    auto world = network_world();
    network_menus::edit_address(run_.network, world);
  }
  void host_session() override {
    auto world = network_world();
    auto& memory = run_.menu_memory;
    // The digit and the typed name of the world come from the menu memory, which outlives this
    // host. An empty result leaves an earlier choice in place.
    if (auto load =
            network_menus::host_session(run_.network, world, {memory.host_world_digit, memory.host_world_typed}))
      network_load_ = load;
  }
  void join_session(std::uint64_t row) override {
    auto world = network_world();
    network_menus::join_session(run_.network, world, row);
  }

  bool quit_requested() const { return quit_; }
  // The load a hosted game chose in this frame's commands.
  std::optional<network_menus::NetworkLoad> network_load() const { return network_load_; }

  // The session service is set up on first need, so the pointer must be filled before it is
  // dereferenced below. Without saves the text folder is an empty path.
  network_menus::NetworkMenuWorld network_world() {
    if (!run_.request.network_sessions) use_system_network_play(run_);
    return {*run_.request.network_sessions, shell_, ctx_, sound_,
            run_.saves ? run_.saves->network_text_folder : std::filesystem::path{}};
  }
  // The load a command chose, taken once.
  std::optional<GameState::Loading> take_next_state() { return std::exchange(next_, std::nullopt); }

 private:
  RunContext& run_;
  game_state::MenuShell& shell_;
  GlobalSoundRuntime& sound_;
  RunDrawingState drawing_;
  game_state::MenuCtx ctx_;
  bool quit_ = false;
  std::optional<network_menus::NetworkLoad> network_load_;
  std::optional<GameState::Loading> next_;
};

GameState::Loading network_loading(const network_menus::NetworkLoad& load) {
  return GameState::Loading{LoadingPurpose{LoadingPurpose::NetworkWorld{load.hosts}}, load.level};
}

}  // namespace

game_state::MenuShell new_frontend_shell(RunContext& run, bool wait) {
  return game_state::MenuShell::new_frontend(menu_ctx(run), wait,
                                             std::make_unique<menu_engine::MenuEngine>(run.menu_tree, 0));
}

// The cache is null before a session exists and the save entries are null without saves, so users
// of the context must allow for both.
game_state::MenuCtx menu_ctx(const RunContext& run) {
  return {run.session ? &run.session->cache() : nullptr, run.settings, run.display_modes,
          run.saves ? &run.saves->manager.entries() : nullptr};
}

// The capture has to happen while the renderer still holds the last presented frame. The second
// value is false on a fixed step.
void FrontendFrame::hand_over_card(bool fixed_step) {
  run_.pending_card = PendingFrontendCard{run_.renderer->capture_frame(false), !fixed_step};
}

// Dropping the choice matters as much as the timers: a choice left over would be taken for the
// next shell that finishes, even one the player finished with a new game.
void FrontendFrame::restart_idle() {
  attract_choice_.reset();
  auto& timers = run_.menu_memory.idle_timers;
  timers[1] = timers[0];
}

// A joined network game or a lost focus is passed on as not being allowed to idle. A shell without
// an engine counts as having no screens.
void FrontendFrame::idle(game_state::MenuShell& shell, std::uint32_t step_us, bool unfocused) {
  const std::size_t screens = shell.engine ? shell.engine->stack().size() : 0;
  switch (frontend_idle::advance_idle_timers(run_.menu_memory.idle_timers, step_us, !run_.joined_network && !unfocused,
                                             screens)) {
    case frontend_idle::IdleAction::None:
      break;
    case frontend_idle::IdleAction::StartAttract:
      // The choice is only stored here. The shell needs time to finish, and frame() takes the
      // choice when `done` is set.
      attract_choice_ = frontend_idle::choose_attract_mode(run_.fx->random);
      if (qel_core::verbose()) {
        fmt::print(stderr, "Idle frontend: attract demo, {}\n", frontend_idle::attract_mode_name(*attract_choice_));
      }
      shell.start_attract();
      break;
    case frontend_idle::IdleAction::BackOut:
      // Settings changed on the screen about to close are saved first. A failed save is printed
      // and the menu still backs out.
      if (auto saved = save_run_settings(run_); !saved) {
        fmt::print(stderr, "Could not save settings: {}\n", saved.error().message());
      }
      shell.idle_pop(screens == 2, menu_ctx(run_));
      break;
  }
}

FrameEnd FrontendFrame::frame(LoopValues& values, const FrameInput& input, bool fixed_step, bool unfocused) {
  // The first Menu frame only moves the random generator on and captures the card. It reads no
  // input and leaves the clock and the shell alone, so menu work begins with the second frame.
  if (values.first_menu_frame) {
    auto& random = run_.fx->random;
    random.state = random.state * TWO_STEPS_MUL + TWO_STEPS_ADD;
    hand_over_card(fixed_step);
    values.first_menu_frame = false;
    carried_step_us_ = 0;
    return FrameEnd::Short;
  }
  // Throws unless the run is in the Menu state. The session and the effects must exist as well.
  auto& shell = std::get<GameState::Menu>(run_.state.value).shell;
  GlobalSoundRuntime sound(run_.session->cache(), *run_.fx, run_.sound.get());

  // The card of the front end's first frame; its time is carried into the next frame's step.
  const std::uint32_t step = std::min(values.frame_step_us + carried_step_us_, MAX_FRAME_STEP_US);
  // With steps of 20,000 us the card's frame adds 7,800 to a clock at 0, which is still tick 0.
  // The next frame adds 20,000 + 20,000, if the cap allows it, giving 47,800 and tick 2.
  if (run_.pending_card) {
    // Without a loading-card timer the card takes the untimed card's time.
    const std::uint32_t card_us = UNTIMED_CARD_US;
    values.game_clock_us += std::min(card_us, MAX_FRAME_STEP_US);
    values.tick = values.game_clock_us / TICK_US;
    shell.update_orvan(card_us, sound);
    carried_step_us_ = step;
  } else {
    values.game_clock_us += step;
    values.tick = values.game_clock_us / TICK_US;
    carried_step_us_ = 0;
  }
  // A card serves one frame only; if it stayed, the clock would crawl on by the card's time each
  // frame.
  run_.pending_card.reset();
  if (run_.music && run_.music->current_track()) run_.music->stop();

  // A change of monitor brings new resolution rows.
  watch_display_modes(run_, shell);

  // Made after the display watch, so that it is built from the current resolution rows.
  const game_state::MenuCtx ctx = menu_ctx(run_);
  FrontendHost host(run_, shell, sound, drawing_);
  auto read = menu_frame::read_menu_input(MenuFrameKind::Menu, shell, ctx, run_.menu_memory, input.events,
                                          input.pad_actions, host);
  // Leaves before the dispatch, so commands read in the same frame as the quit are not carried
  // out.
  if (read.quit) return FrameEnd::Quit;
  // The automatic new game's commands go behind the player's own, and all run through the same
  // dispatch.
  auto fed = menu_frame::feed_new_game(MenuFrameKind::Menu, shell, ctx, run_.menu_memory, values.tick);
  read.commands.insert(read.commands.end(), std::make_move_iterator(fed.begin()), std::make_move_iterator(fed.end()));
  menu_frame::dispatch_menu_commands(read.commands, MenuFrameKind::Menu, host);
  if (host.quit_requested()) return FrameEnd::Quit;
  // A quit has been ruled out above, so it wins over a load chosen in the same frame. The held
  // keys are cleared so that the key which picked the slot does not still count as held later.
  if (auto load = host.take_next_state()) {
    run_.menu_memory.held_keys.clear();
    menu_frame::enter_state_from_menu(run_.menu_memory, run_.state, std::move(*load));
    return FrameEnd::Normal;
  }

  // Taken before the update, which may start or end the speech; the billboard is given the state
  // on both sides of it.
  const bool speaking_before = speaking(shell);
  shell.update(step, sound);

  idle(shell, step, unfocused);
  run_.frontend_camera.advance(step);

  // The shell has handed off (a new game, or the attract mode): the old shell
  // goes into the load of the opening story or of a demo world.
  if (shell.done != 0) {
    // Cleared before the shell moves into the load, so that it does not count as finished again if
    // it is used later.
    shell.done = 0;
    run_.billboard.zoom_frontend(step, speaking(shell));
    // The exchange empties the choice, so it serves one hand-off only. It is empty when the shell
    // finished without the idle timers' doing. The billboard has to read the shell before this
    // call moves it away.
    auto load = frontend_idle::attract_load(std::exchange(attract_choice_, std::nullopt), run_.fx->random,
                                            std::move(shell), qel_core::verbose());
    attract_started_ = load.attract_started;
    menu_frame::enter_state_from_menu(run_.menu_memory, run_.state, std::move(load.loading));
    return FrameEnd::Normal;
  }

  const auto billboard = run_.billboard.prepare_frontend_render_frame(step, speaking(shell), speaking_before);
  {
    const frontend_scene::SceneFrame scene(shell, run_.scene, frontend_scene::billboard_snapshot(billboard));
    menu::render_menu_scene(*run_.renderer, run_.session->cache(), scene.input());
  }
  // Done after the scene is drawn, so this frame still shows the menu hidden and the slide begins
  // with the next update.
  if (values.tick >= FRONTEND_OPENING_TICK && shell.phase == game_state::MenuShellPhase::Hidden) {
    shell.phase = game_state::MenuShellPhase::SlideIn;
    shell.phase_timer = game_state::TRANSITION_UNITS;
  }
  if (billboard.wrapped) sound.play_global_sound(BILLBOARD_WRAP_SOUND);

  // A hosted game's load was chosen by this frame's commands; otherwise the network screens do their work.
  auto load = host.network_load();
  if (!load) {
    auto world = host.network_world();
    load = network_menus::frontend_frame(run_.network, world, values.tick, values.game_clock_us);
  }
  // The last step, because it replaces the state that holds the shell, to which the host and the
  // network world refer.
  if (load) menu_frame::enter_state_from_menu(run_.menu_memory, run_.state, network_loading(*load));
  return FrameEnd::Normal;
}

}  // namespace qel_game
