#pragma once

#include <cstdint>

namespace qel_game {

// The scheduler owner record of the `MainBaseType66Production` family: the
// burning factory it drives and what the abort saw of it when it registered
// the owner (the store's lease of the factory, its Working Factory task, the
// factory's live owner and the task's next tick sequence).
struct MainBaseType66ProductionOwner {
  std::uint32_t entity_id = 0;
  std::uint64_t owner_identity = 0;
  std::uint64_t task_id = 0;
  std::uint64_t live_owner_identity = 0;
  std::uint64_t expected_sequence = 0;
  friend bool operator==(const MainBaseType66ProductionOwner&, const MainBaseType66ProductionOwner&) = default;
};

}  // namespace qel_game
