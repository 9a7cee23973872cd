#pragma once

// A frame machine that plays the actions it is given, in order, and then
// ends the frame as it is told: complete, ended at the prelude, asking to go
// on for ever (a frame that never terminates) or blocked. It can also refuse
// to start, or refuse one answer. It keeps the request it was started with
// and the results it was resumed with. Header only.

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
  enum class End : std::uint8_t { Complete, EndedAtPrelude, Endless, Blocked };

  explicit ScriptedFrameMachine(std::vector<scripted_frame::fm::CommonMoverFrameAction> actions = {},
                                End end = End::Complete)
      : actions_(std::move(actions)), end_(end) {}

  // The start is refused with `block`.
  void refuse_start(const scripted_frame::fm::CommonMoverFrameBlock& block) { start_refusal_ = block; }
  // With End::Blocked, the frame's end polls as `block`.
  void block_with(const scripted_frame::fm::CommonMoverFrameBlock& block) { block_ = block; }
  // The answer to action `index` (from 0) is refused with `error`.
  void refuse_answer(std::size_t index, const scripted_frame::fm::CommonMoverFrameAdvanceError& error) {
    answer_refusal_ = {index, error};
  }

  std::expected<void, scripted_frame::fm::CommonMoverFrameBlock> start(
      const scripted_frame::fm::CommonMoverFrameRequest& request) override {
    request_ = request;
    next_ = 0;
    results_.clear();
    if (start_refusal_) return std::unexpected(*start_refusal_);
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
      case End::Blocked:
        return fm::poll_answer::Blocked{block_};
      case End::Endless:
        break;
    }
    return actions_.empty() ? fm::CommonMoverFramePoll{fm::poll_answer::Complete{}} : actions_.back();
  }
  std::expected<void, scripted_frame::fm::CommonMoverFrameAdvanceError> resume(
      const scripted_frame::fm::CommonMoverFrameResult& result) override {
    results_.push_back(result);
    if (answer_refusal_ && answer_refusal_->first == next_) return std::unexpected(answer_refusal_->second);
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
  std::optional<scripted_frame::fm::CommonMoverFrameBlock> start_refusal_;
  scripted_frame::fm::CommonMoverFrameBlock block_{};
  std::optional<std::pair<std::size_t, scripted_frame::fm::CommonMoverFrameAdvanceError>> answer_refusal_;
};

}  // namespace testkit
