#pragma once

// The level spawn record an entity was built from: the first optional word
// of its record, which families read as its authored index and as its
// current task record.

#include <cstdint>
#include <optional>

#include "qel_game/actors/entity.hpp"

namespace qel_game::entity {

// The index of the spawn record the entity was built from; none for one born
// in play.
inline std::optional<std::uint64_t> spawn_record_of(const Entity& e) {
  if (e.creation_kind != 1) return std::nullopt;
  return e.authored_spawn_index;
}

}  // namespace qel_game::entity
