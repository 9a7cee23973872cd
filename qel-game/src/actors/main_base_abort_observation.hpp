#pragma once

// The observation of one actor that owners record when they adopt it and
// compare later: the lease that names the actor in its store, its type, its
// capability word and the two state bits the Main-Base abort reads. Absent
// when no entity has the id.

#include <cstdint>
#include <optional>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/scheduler/owners/actor_lease.hpp"

namespace qel_game::entity {

struct MainBaseAbortActorObservation {
  static constexpr std::uint32_t STATE_BITS = (1u << 12) | (1u << 28);

  // Known: bits 12 and 28 of the state value (the others 0); unresolved: which
  // of the two the known mask lacks.
  bool state_known = true;
  std::uint32_t state_bits = 0;
  ActorLease lease{};  // (allocation word << 32) | id, and the id
  std::uint32_t entity_type = 0;
  std::uint32_t capability_flags = 0;
  friend constexpr bool operator==(const MainBaseAbortActorObservation&,
                                   const MainBaseAbortActorObservation&) = default;
};

// The store's observation of the actor `entity_id` (the first in store order).
std::optional<MainBaseAbortActorObservation> main_base_abort_actor_observation(const EntityManager& store,
                                                                               std::uint32_t entity_id);

// Where adoption takes its observations: the store itself, or a test's own answers.
class MainBaseAbortObservations {
 public:
  virtual ~MainBaseAbortObservations() = default;
  virtual std::optional<MainBaseAbortActorObservation> observe(const EntityManager& store,
                                                               std::uint32_t entity_id) const = 0;
};
const MainBaseAbortObservations& store_main_base_abort_observations();

}  // namespace qel_game::entity
