#pragma once

// A game state dispatch that does nothing: the front end's menu, every frame
// ending normally, for the main loop's own tests and benchmarks.

#include "qel_game/main/frame_loop.hpp"
#include "qel_game/main/game_state.hpp"

namespace testkit {

class IdleDispatch final : public qel_game::StateDispatch {
 public:
  qel_game::FrameRecord frame_record(const qel_game::LoopValues& values) const override {
    qel_game::FrameRecord record;
    record.frame_number = values.frame_number;
    record.state = &state_;
    record.state_label = state_.label();
    return record;
  }
  qel_game::GameNote game_note() const override { return {std::nullopt, false, 0, 0, state_.label()}; }
  qel_game::InputView input_view() const override { return {1, false, 3, false, 0}; }
  qel_game::FrameEnd dispatch(qel_game::LoopValues&, const qel_game::FrameInput&) override {
    return qel_game::FrameEnd::Normal;
  }

 private:
  qel_game::GameState state_{qel_game::GameState::Menu{}};
};

}  // namespace testkit
