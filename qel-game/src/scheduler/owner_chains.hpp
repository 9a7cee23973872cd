#pragma once

// What the scheduler's two indexes of owners by entity share: the owner list
// (owner_list.hpp) and the pass's list of owners not ticked yet
// (pass_walk.hpp).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qel_game/scheduler/owner.hpp"

namespace qel_game::specialized_actor_task_production {

// Drops the owners whose mark (one per owner) is set, keeping the order of
// the rest.
void drop_marked_owners(std::vector<SpecializedActorTaskOwner>& owners, std::span<const std::uint8_t> marked);

namespace owner_chains {
inline constexpr std::uint32_t NONE = 0xFFFFFFFF;
// One entity's owners in an index by entity, linked position to position:
// the first and last position indexed (NONE when none is left). `used`
// marks the table slot taken.
struct Chain {
  std::uint32_t id = 0;
  std::uint32_t first = NONE;
  std::uint32_t last = NONE;
  std::uint32_t used = 0;
};
// Where a table of `mask` + 1 slots starts looking for the entity's chain. A
// level's ids are mostly consecutive: keeping their low bits puts them in
// distinct, neighbouring slots.
constexpr std::size_t home_slot(std::uint32_t id, std::size_t mask) { return (id ^ (id >> 16)) & mask; }
}  // namespace owner_chains

}  // namespace qel_game::specialized_actor_task_production
