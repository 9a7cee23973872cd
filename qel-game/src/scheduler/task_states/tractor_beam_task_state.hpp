#pragma once

#include <cstdint>

namespace qel_game {

// The tractor beam's grip: the entity it rides and pulls toward its shooter.
struct TractorBeamTaskState {
  std::uint32_t target_id = 0;
  friend bool operator==(const TractorBeamTaskState&, const TractorBeamTaskState&) = default;
};

}  // namespace qel_game
