#include "qel_game/main/frontend_frame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "qel_game/game_state/menu_settings.hpp"
#include "qel_game/main/checkpoint_save.hpp"
#include "qel_game/main/frontend_scene.hpp"
#include "qel_game/main/menu_frame.hpp"
#include "qel_game/main/run_setup.hpp"
#include "qel_game/main/slot_commands.hpp"
#include "qel_game/main/world_audio.hpp"
#include "qel_game/menu_engine.hpp"
#include "qel_render/window/display.hpp"

namespace qel_game {

namespace {

using menu_frame::MenuFrameKind;

// Two steps of the world random generator at once.
constexpr std::uint32_t TWO_STEPS_MUL = 0xA9FC6809u;
constexpr std::uint32_t TWO_STEPS_ADD = 0x1E278E7Au;

bool same_modes(const qel_render::config::DisplayModes& a, const qel_render::config::DisplayModes& b) {
  return a.desktop == b.desktop && a.modes == b.modes;
}

// The shell's host character is speaking, which makes the billboard grow.
bool speaking(const game_state::MenuShell& shell) { return shell.card.talk_clock != 0; }

// What the front end's commands and keys do to the run.
class FrontendHost final : public menu_frame::MenuInputHost, public menu_frame::MenuCommandHost {
 public:
  FrontendHost(RunContext& run, game_state::MenuShell& shell, GlobalSoundRuntime& sound)
      : run_(run), shell_(shell), sound_(sound) {}

  qel_render::config::WindowMode window_mode() const override { return run_.settings.display; }
  std::expected<void, std::string> save_settings() override {
    if (auto saved = save_run_settings(run_); !saved) return std::unexpected(saved.error().message());
    return {};
  }
  void resize(std::int32_t width, std::int32_t height) override { resize_run_display(run_, width, height); }
  // The address entry screen comes with the network menus.
  void address_key(std::int32_t) override {}

  void play_sound(std::uint32_t sound) override { sound_.play_global_sound(sound); }
  void quit() override { quit_ = true; }
  void resume() override {}
  void leave_game() override {}
  void load_slot(std::uint64_t slot) override {
    if (!run_.saves) return;
    if (auto load = slot_commands::load_slot(run_.saves->manager.entries(), slot)) next_ = std::move(*load);
  }
  // The front end shows no campaign map, so it never holds a checkpoint to
  // save: its save screen is told so and ended.
  void save_checkpoint(std::uint64_t slot) override {
    struct Feedback final : checkpoint_save::SaveFeedback {
      FrontendHost& host;
      explicit Feedback(FrontendHost& h) : host(h) {}
      void play_global_sound(std::uint64_t sound) override { host.sound_.play_global_sound(sound); }
      void complete_save(bool success) override { host.shell_.complete_save(success, menu_ctx(host.run_)); }
    } feedback(*this);
    checkpoint_save::save_checkpoint(run_.saves ? &run_.saves->manager : nullptr, slot, run_.play.notifications.flags,
                                     std::nullopt, feedback);
  }
  void change_setting(const game_state::menu_command::ChangeSetting& change) override {
    game_state::apply_setting_to_config(run_.settings, change.setting, change.value, run_.display_modes);
    shell_.refresh(menu_ctx(run_));
  }
  // Only a paused game acts on cheats.
  void cheat(const game_state::menu_command::Cheat&) override {}
  void replay_world() override {}
  // Hosting and joining come with the network menus.
  void edit_address() override {}
  void host_session() override {}
  void join_session(std::uint64_t) override {}

  bool quit_requested() const { return quit_; }
  // The load a command chose, taken once.
  std::optional<GameState::Loading> take_next_state() { return std::exchange(next_, std::nullopt); }

 private:
  RunContext& run_;
  game_state::MenuShell& shell_;
  GlobalSoundRuntime& sound_;
  bool quit_ = false;
  std::optional<GameState::Loading> next_;
};

}  // namespace

game_state::MenuShell new_frontend_shell(RunContext& run, bool wait) {
  return game_state::MenuShell::new_frontend(menu_ctx(run), wait,
                                             std::make_unique<menu_engine::MenuEngine>(run.menu_tree, 0));
}

game_state::MenuCtx menu_ctx(const RunContext& run) {
  return {run.session ? &run.session->cache() : nullptr, run.settings, run.display_modes,
          run.saves ? &run.saves->manager.entries() : nullptr};
}

void FrontendFrame::hand_over_card(bool fixed_step) {
  run_.pending_card = PendingFrontendCard{run_.renderer->capture_frame(false), !fixed_step};
}

FrameEnd FrontendFrame::frame(LoopValues& values, const FrameInput& input, bool fixed_step) {
  if (values.first_menu_frame) {
    auto& random = run_.fx->random;
    random.state = random.state * TWO_STEPS_MUL + TWO_STEPS_ADD;
    hand_over_card(fixed_step);
    values.first_menu_frame = false;
    carried_step_us_ = 0;
    return FrameEnd::Short;
  }
  auto& shell = std::get<GameState::Menu>(run_.state.value).shell;
  GlobalSoundRuntime sound(run_.session->cache(), *run_.fx, run_.sound.get());

  // The card of the front end's first frame; its time is carried into the next frame's step.
  const std::uint32_t step = std::min(values.frame_step_us + carried_step_us_, MAX_FRAME_STEP_US);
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
  run_.pending_card.reset();
  if (run_.music && run_.music->current_track()) run_.music->stop();

  // A change of monitor brings new resolution rows.
  const auto index = run_.renderer->display_index().value_or(0);
  auto modes = qel_render::window::display::display_modes(static_cast<std::uint32_t>(std::max(index, 0)));
  if (!same_modes(modes, run_.display_modes)) {
    run_.display_modes = std::move(modes);
    shell.refresh(menu_ctx(run_));
  }

  const game_state::MenuCtx ctx = menu_ctx(run_);
  FrontendHost host(run_, shell, sound);
  auto read = menu_frame::read_menu_input(MenuFrameKind::Menu, shell, ctx, run_.menu_memory, input.events,
                                          input.pad_actions, host);
  if (read.quit) return FrameEnd::Quit;
  auto fed = menu_frame::feed_new_game(MenuFrameKind::Menu, shell, ctx, run_.menu_memory, values.tick);
  read.commands.insert(read.commands.end(), std::make_move_iterator(fed.begin()), std::make_move_iterator(fed.end()));
  menu_frame::dispatch_menu_commands(read.commands, MenuFrameKind::Menu, host);
  if (host.quit_requested()) return FrameEnd::Quit;
  if (auto load = host.take_next_state()) {
    run_.menu_memory.held_keys.clear();
    run_.state.value = std::move(*load);
    return FrameEnd::Normal;
  }

  const bool speaking_before = speaking(shell);
  shell.update(step, sound);

  // The shell has finished: a fresh front end waits while the old shell goes into the load.
  if (shell.done != 0) {
    shell.done = 0;
    run_.billboard.prepare_frontend_render_frame(step, speaking(shell), speaking_before);
    game_state::MenuShell old = std::move(shell);
    run_.state.value =
        GameState::Loading{LoadingPurpose{LoadingPurpose::OpeningStory{std::move(old)}}, OPENING_STORY_LEVEL};
    return FrameEnd::Normal;
  }

  const auto billboard = run_.billboard.prepare_frontend_render_frame(step, speaking(shell), speaking_before);
  {
    const frontend_scene::SceneFrame scene(shell, run_.scene, frontend_scene::billboard_snapshot(billboard));
    menu::render_menu_scene(*run_.renderer, run_.session->cache(), scene.input());
  }
  if (values.tick >= FRONTEND_OPENING_TICK && shell.phase == game_state::MenuShellPhase::Hidden) {
    shell.phase = game_state::MenuShellPhase::SlideIn;
    shell.phase_timer = game_state::TRANSITION_UNITS;
  }
  if (billboard.wrapped) sound.play_global_sound(BILLBOARD_WRAP_SOUND);
  return FrameEnd::Normal;
}

}  // namespace qel_game
