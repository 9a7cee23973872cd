#include "qel_game/main/run_game.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "qel_core/verbose.hpp"
#include "qel_game/main/frame_loop.hpp"
#include "qel_game/main/frontend_frame.hpp"
#include "qel_game/main/intro_state.hpp"
#include "qel_game/main/loading/loading_state.hpp"
#include "qel_game/main/opening_state.hpp"
#include "qel_game/main/playing_head.hpp"
#include "qel_game/main/post_intro_state.hpp"
#include "qel_game/main/run_frontend_teardown.hpp"
#include "qel_game/main/run_level_installation.hpp"
#include "qel_game/main/run_opening_services.hpp"
#include "qel_game/main/run_setup.hpp"

namespace qel_game {

namespace {

// The states' handlers. States whose own handlers come later stand in with a
// cleared frame and leave on a quit request.
class RunDispatch final : public StateDispatch {
 public:
  explicit RunDispatch(RunContext& run) : run_(run), frontend_(run), loading_(run) {}

  void attach(FrameLoop& loop) { loop_ = &loop; }

  FrameRecord frame_record(const LoopValues& values) const override {
    FrameRecord record;
    record.frame_number = values.frame_number;
    record.state = &run_.state;
    record.frame_step_us = values.frame_step_us;
    record.tick = values.tick;
    record.level = run_.loading.world.loaded_level;
    record.rng_state = run_.fx->random.state;
    record.camera = &run_.camera;
    record.craft = run_.request.hooks.player_craft->state();
    return record;
  }

  GameNote game_note() const override {
    GameNote note;
    note.state_label = run_.state.label();
    return note;
  }

  InputView input_view() const override {
    InputView view;
    view.state_index = run_.state.index();
    return view;
  }

  FrameEnd dispatch(LoopValues& values, const FrameInput& input) override {
    if (run_.state.is<GameState::Intro>()) return intro(input);
    if (run_.state.is<GameState::Menu>()) return menu(values, input);
    if (run_.state.is<GameState::Loading>()) return loading_.frame(values, input, loop_->clock());
    if (run_.state.is<GameState::ReturningToFrontend>()) return returning_to_frontend(values);
    if (run_.state.is<GameState::Playing>()) return playing(values, input);
    if (run_.state.is<GameState::OpeningCinematic>()) return opening_cinematic(values, input);
    if (run_.state.is<GameState::PostIntro>()) return post_intro(values, input);
    if (run_.state.is<GameState::ClosingSceneLeg>()) return closing_scene_leg(values, input);
    return stand_in(input);
  }

 private:
  FrameEnd intro(const FrameInput& input) {
    switch (run_intro_frame(run_.intro, input, *run_.tape, *run_.request.hooks.clock, *run_.renderer)) {
      case IntroOutcome::Showing:
        return FrameEnd::Normal;
      case IntroOutcome::Quit:
        return FrameEnd::Quit;
      case IntroOutcome::FilmOver:
        run_.state.value = GameState::Menu{new_frontend_shell(run_, true)};
        return FrameEnd::Normal;
    }
    return FrameEnd::Normal;
  }

  FrameEnd menu(LoopValues& values, const FrameInput& input) {
    return frontend_.frame(values, input, loop_->clock().fixed());
  }

  FrameEnd returning_to_frontend(LoopValues& values) {
    RunFrontendTeardown teardown(run_, frontend_, loop_->clock());
    return return_to_frontend(teardown, values);
  }

  FrameEnd playing(LoopValues& values, const FrameInput& input) {
    RunPlayingSeams seams(run_, loop_->clock());
    const PlayingHeadResult head = playing_frame_head(input, run_.state, run_.play.seams, seams, values);
    if (head.head == PlayingHead::Done) return head.end;

    // ---- The gameplay frame proper runs here. ----
    // Until it does, the world stands still behind a cleared frame.
    return stand_in(input);
  }

  FrameEnd opening_cinematic(LoopValues& values, const FrameInput& input) {
    RunOpeningServices services(run_, loop_->clock(), picture_);
    return opening_cinematic_frame(input, run_.state, opening_, services, values);
  }

  FrameEnd post_intro(LoopValues& values, const FrameInput& input) {
    RunOpeningServices services(run_, loop_->clock(), picture_);
    const std::uint32_t level = run_.loading.world.loaded_level.value_or(OPENING_STORY_LEVEL);
    return post_intro_frame(input, run_.state, opening_, services, values, level);
  }

  FrameEnd closing_scene_leg(LoopValues& values, const FrameInput& input) {
    RunOpeningServices services(run_, loop_->clock(), picture_);
    return closing_scene_leg_frame(input, run_.state, opening_, services, values);
  }

  FrameEnd stand_in(const FrameInput& input) {
    if (input.has_quit()) return FrameEnd::Quit;
    present_cleared_frame();
    return FrameEnd::Normal;
  }

  void present_cleared_frame() {
    run_.renderer->begin_scene(false);
    run_.renderer->clear(0.0f, 0.0f, 0.0f);
    run_.renderer->present();
  }

  RunContext& run_;
  FrontendFrame frontend_;
  loading::LoadingState loading_;
  OpeningMemory opening_;
  OpeningPicture picture_;
  FrameLoop* loop_ = nullptr;
};

}  // namespace

RunResult run_game(RunRequest request) {
  // Made before the set-up, so that the first live frame reports the set-up's time.
  FrameClock clock(*request.hooks.clock, request.probe.fixed_step_us);
  const std::uint64_t first_frame = request.first_frame_number;

  auto set_up = set_up_run(std::move(request));
  if (!set_up) return std::unexpected(std::move(set_up.error()));
  RunContext& run = **set_up;

  GameWindowInput window(*run.window);
  const LoopServices services{
      *run.tape, window, *run.renderer, run.request.hooks, run.request.probe.frames, run.request.probe.hidden};
  FrameLoop loop(services, std::move(clock), first_frame);
  RunDispatch dispatch(run);
  dispatch.attach(loop);

  LoopExit exit = LoopExit::Quit;
  for (;;) {
    auto step = loop.frame(dispatch);
    if (!step) return std::unexpected(std::move(step.error()));
    if (*step) {
      exit = **step;
      break;
    }
  }

  if (exit != LoopExit::Quit) {
    if (auto done = run.request.hooks.probe->run_done(*run.renderer); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  if (qel_core::verbose()) std::fputs("Exiting.\n", stderr);
  return {};
}

}  // namespace qel_game
