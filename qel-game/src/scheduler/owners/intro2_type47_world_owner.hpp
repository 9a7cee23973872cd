#pragma once

#include <cstdint>

namespace qel_game {

// The scheduler owner record of the `Intro2Type47Scheduler` family: the
// gunner it drives, its frame token, the hold an outside change puts on it,
// and the sequence its bound aims draw their visit ids from.
struct Intro2Type47WorldOwner {
  std::uint64_t frame_token = 0;  // the actor's frame token when the owner was built
  std::uint32_t entity_id = 0;
  bool pending = false;  // an outside change committed and not yet taken in
  std::uint64_t visit_sequence = 1;
  friend bool operator==(const Intro2Type47WorldOwner&, const Intro2Type47WorldOwner&) = default;
};

}  // namespace qel_game
