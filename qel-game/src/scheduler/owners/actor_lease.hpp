#pragma once

#include <cstdint>

namespace qel_game {

// The identity of an actor as owners, leases and records hold it: its entity
// id and its frame token (the store's lease word above the id). A stored
// lease is current while its token equals the one the store forms now.
struct ActorLease {
  std::uint64_t frame_token = 0;
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const ActorLease&, const ActorLease&) = default;
};

// The lease of a dying person's exploding task.
struct Class14ExplodingTaskLease {
  std::uint64_t frame_token = 0;
  std::uint32_t entity_id = 0;
  std::uint64_t exploding_task_id = 0;  // an actor task id
  friend constexpr bool operator==(const Class14ExplodingTaskLease&, const Class14ExplodingTaskLease&) = default;
};

}  // namespace qel_game
