#pragma once

// A frame machine that plays the actions it is given, in order, and then
// ends the frame as it is told: complete, ended at the prelude, asking to go
// on for ever (a frame that never terminates) or blocked. It can also refuse
// to start, or refuse one answer. It keeps the request it was started with,
// the results it was resumed with and, copied, the state each answer handed
// over (the results only name it where the caller keeps it). Header only.

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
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
    states_.clear();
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
    states_.push_back(handed_over(result));
    if (answer_refusal_ && answer_refusal_->first == next_) return std::unexpected(answer_refusal_->second);
    if (next_ < actions_.size()) ++next_;
    return {};
  }

  const std::optional<scripted_frame::fm::CommonMoverFrameRequest>& request() const { return request_; }
  const std::vector<scripted_frame::fm::CommonMoverFrameResult>& results() const { return results_; }
  // The state each answer handed over, as it read when it was handed over
  // (none for a surface sample or a commit's error).
  const std::vector<std::optional<scripted_frame::fm::CommonMoverFrameSnapshot>>& answered_states() const {
    return states_;
  }
  // Each frame plays the part again from its start.
  bool started() const { return request_.has_value(); }

 private:
  static std::optional<scripted_frame::fm::CommonMoverFrameSnapshot> handed_over(
      const scripted_frame::fm::CommonMoverFrameResult& result) {
    namespace fm = scripted_frame::fm;
    return std::visit(
        [](const auto& r) -> std::optional<fm::CommonMoverFrameSnapshot> {
          using R = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<R, fm::result::CommitResult>) {
            if (!r.snapshot) return std::nullopt;
            return r.snapshot->get();
          } else if constexpr (std::is_same_v<R, fm::result::SubCSurfaceSample>) {
            return std::nullopt;
          } else {
            return r.snapshot.get();
          }
        },
        result);
  }

  std::vector<scripted_frame::fm::CommonMoverFrameAction> actions_;
  End end_;
  std::size_t next_ = 0;
  std::optional<scripted_frame::fm::CommonMoverFrameRequest> request_;
  std::vector<scripted_frame::fm::CommonMoverFrameResult> results_;
  std::vector<std::optional<scripted_frame::fm::CommonMoverFrameSnapshot>> states_;
  std::optional<scripted_frame::fm::CommonMoverFrameBlock> start_refusal_;
  scripted_frame::fm::CommonMoverFrameBlock block_{};
  std::optional<std::pair<std::size_t, scripted_frame::fm::CommonMoverFrameAdvanceError>> answer_refusal_;
};

}  // namespace testkit
