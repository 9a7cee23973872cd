#pragma once

// What an autobot keeps in its class-0 runtime beside its body: so far the
// shots its emitter queued, which the drawing pass's shot drain takes out
// whole each frame.

#include <vector>

#include "qel_game/families/common/shot_request.hpp"

namespace qel_game::entity::class0_actor {

struct ZezuvuvComponents {
  std::vector<shot_request::GenericEmitterAppendRequest> shots;
  friend bool operator==(const ZezuvuvComponents&, const ZezuvuvComponents&) = default;
};

}  // namespace qel_game::entity::class0_actor
