#pragma once

#include <set>

#include "qel_game/actors/main_base_abort_observation.hpp"

namespace testkit {

// The store's observations, except for the ids a test names: for those there is none.
class MainBaseAbortObservationsDouble final : public qel_game::entity::MainBaseAbortObservations {
 public:
  std::set<std::uint32_t> unobserved;

  std::optional<qel_game::entity::MainBaseAbortActorObservation> observe(const qel_game::entity::EntityManager& store,
                                                                         std::uint32_t entity_id) const override {
    if (unobserved.count(entity_id) != 0) return std::nullopt;
    return qel_game::entity::main_base_abort_actor_observation(store, entity_id);
  }
};

}  // namespace testkit
