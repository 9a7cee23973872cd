#pragma once

#include <cstdint>

namespace qel_game {

// The scheduler's record of one meteor: its authored spawn index, its rolling
// (primary) and burning-trail (tertiary) tasks and the entity it drives.
struct Intro2MeteorOwner {
  std::uint64_t spawn_index = 0;
  std::uint64_t primary_task = 0;
  std::uint64_t tertiary_task = 0;
  std::uint32_t entity_id = 0;
  friend bool operator==(const Intro2MeteorOwner&, const Intro2MeteorOwner&) = default;
};

}  // namespace qel_game
