#pragma once

#include <cstdint>
#include <optional>

namespace qel_game {

// The scheduler owner record of the `Type47CommonDying` family: the entity it drives,
// the authored spawn its death was published for and the dying task it visits (0:
// whatever task the entity's Primary slot holds).
struct Type47CommonDyingOwner {
  std::uint32_t entity_id = 0;
  std::optional<std::uint64_t> authored_spawn_index{};
  std::uint64_t visit_task = 0;
  friend bool operator==(const Type47CommonDyingOwner&, const Type47CommonDyingOwner&) = default;
};

}  // namespace qel_game
