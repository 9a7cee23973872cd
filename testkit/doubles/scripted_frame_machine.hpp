#pragma once

// A frame machine that plays the actions it is given, in order, and then
// ends the frame as it is told: complete, ended at the prelude, or asking to
// go on for ever (a frame that never terminates). It keeps the request it was
// started with and the results it was resumed with. Header only.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "qel_game/families/common/common_mover/frame_script.hpp"

namespace testkit {

namespace scripted_frame {
namespace fm = qel_game::common_mover::frame_machine;
}  // namespace scripted_frame

class ScriptedFrameMachine : public scripted_frame::fm::CommonMoverFrameScript {
 public:
  enum class End : std::uint8_t { Complete, EndedAtPrelude, Endless };

  explicit ScriptedFrameMachine(std::vector<scripted_frame::fm::CommonMoverFrameAction> actions = {},
                                End end = End::Complete)
      : actions_(std::move(actions)), end_(end) {}

  std::expected<void, scripted_frame::fm::CommonMoverFrameBlock> start(
      const scripted_frame::fm::CommonMoverFrameRequest& request) override {
    request_ = request;
    next_ = 0;
    results_.clear();
    return {};
  }
  scripted_frame::fm::CommonMoverFramePoll poll() const override {
    namespace fm = scripted_frame::fm;
    if (next_ < actions_.size()) return actions_[next_];
    switch (end_) {
      case End::Complete:
        return fm::poll_answer::Complete{};
      case End::EndedAtPrelude:
        return fm::poll_answer::EndedAtPrelude{};
      case End::Endless:
        break;
    }
    return actions_.empty() ? fm::CommonMoverFramePoll{fm::poll_answer::Complete{}} : actions_.back();
  }
  std::expected<void, scripted_frame::fm::CommonMoverFrameAdvanceError> resume(
      const scripted_frame::fm::CommonMoverFrameResult& result) override {
    results_.push_back(result);
    if (next_ < actions_.size()) ++next_;
    return {};
  }

  const std::optional<scripted_frame::fm::CommonMoverFrameRequest>& request() const { return request_; }
  const std::vector<scripted_frame::fm::CommonMoverFrameResult>& results() const { return results_; }
  // Each frame plays the part again from its start.
  bool started() const { return request_.has_value(); }

 private:
  std::vector<scripted_frame::fm::CommonMoverFrameAction> actions_;
  End end_;
  std::size_t next_ = 0;
  std::optional<scripted_frame::fm::CommonMoverFrameRequest> request_;
  std::vector<scripted_frame::fm::CommonMoverFrameResult> results_;
};

}  // namespace testkit
