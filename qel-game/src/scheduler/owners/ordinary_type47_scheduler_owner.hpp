#pragma once

#include <array>
#include <cstdint>

namespace qel_game {

// The owner of a fresh level-one type-47 guard or wanderer: its production
// record (kind, initial task data with the state value, further word) and a
// 64-bit field that adoption sets to 1.
struct OrdinaryType47SchedulerOwner {
  std::uint32_t kind = 0;
  std::array<std::uint8_t, 60> production_data{};
  std::uint32_t entity_id = 0;
  std::uint32_t further_word = 0;
  std::uint64_t adopted = 1;
  friend bool operator==(const OrdinaryType47SchedulerOwner&, const OrdinaryType47SchedulerOwner&) = default;
};

}  // namespace qel_game
