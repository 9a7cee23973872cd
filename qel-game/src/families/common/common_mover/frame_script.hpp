#pragma once

// A frame machine that plays a fixed part: the actions it is given, in
// order, instead of the ones the components would plan. A mover step handed
// one serves its actions exactly as it serves the machine's, so that a step's
// answer to any action (one its components never ask for included) can be
// shown, and its cost measured without the machine's own planning.

#include <expected>

#include "qel_game/families/common/common_mover/frame_machine.hpp"

namespace qel_game::common_mover::frame_machine {

class CommonMoverFrameScript {
 public:
  virtual ~CommonMoverFrameScript() = default;
  // Where the machine would start, with the request it would start from.
  virtual std::expected<void, CommonMoverFrameBlock> start(const CommonMoverFrameRequest& request) = 0;
  virtual CommonMoverFramePoll poll() const = 0;
  virtual std::expected<void, CommonMoverFrameAdvanceError> resume(const CommonMoverFrameResult& result) = 0;
};

}  // namespace qel_game::common_mover::frame_machine
