#pragma once

#include <cstdint>
#include <expected>

#include "qel_game/actors/entity_behavior.hpp"

namespace qel_game {

namespace entity {
class EntityManager;
struct Type69Error;
}  // namespace entity

// The scheduler owner record of the `NativeType69` family: the checked view
// of one live tractor beam, built only by `adopt`. The tick adopts the beam
// afresh each frame and drops it when the two no longer agree.
struct Type69Owner {
  enum class Phase : std::uint8_t { Search, Beam };

  std::uint32_t entity_id = 0;
  Phase phase = Phase::Search;
  std::uint64_t primary_task = 0;    // Search: the retarget; Beam: the beam task
  std::uint64_t secondary_task = 0;  // Search: the guard acquisition; Beam: 0
  entity_behavior::BehaviorContextRuntime behavior_context{};
  std::uint64_t allocation_identity = 0;  // generation << 32 | entity id

  // The owner of the live beam `id` of `manager`: `Allocation`, `Graph` or
  // `Runtime("state bits")` when it is not one.
  static std::expected<Type69Owner, entity::Type69Error> adopt(const entity::EntityManager& manager, std::uint32_t id);

  friend bool operator==(const Type69Owner&, const Type69Owner&) = default;
};

}  // namespace qel_game
