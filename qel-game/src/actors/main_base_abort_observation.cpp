/*
 * Reads an actor's identity and two state bits out of the entity store in one snapshot, through a
 * free function or through a shared stateless object that forwards to it behind the observation
 * interface.
 */
#include "qel_game/actors/main_base_abort_observation.hpp"

namespace qel_game::entity {

std::optional<MainBaseAbortActorObservation> main_base_abort_actor_observation(const EntityManager& store,
                                                                               std::uint32_t entity_id) {
  const Entity* e = store.find_entity(entity_id);
  if (e == nullptr) return std::nullopt;
  constexpr std::uint32_t BITS = MainBaseAbortActorObservation::STATE_BITS;
  const std::uint32_t missing = BITS & ~e->state_flags.known_mask;
  // If the known mask has bit 12 but not bit 28, `missing` is 0x10000000: the state is reported as
  // unknown and state_bits names bit 28 rather than its value.
  return MainBaseAbortActorObservation{.state_known = missing == 0,
                                       .state_bits = missing == 0 ? (e->state_flags.value & BITS) : missing,
                                       .lease = {store.actor_lease(entity_id), entity_id},
                                       .entity_type = e->entity_type,
                                       .capability_flags = e->capability_flags};
}

namespace {
class StoreObservations final : public MainBaseAbortObservations {
 public:
  std::optional<MainBaseAbortActorObservation> observe(const EntityManager& store,
                                                       std::uint32_t entity_id) const override {
    return main_base_abort_actor_observation(store, entity_id);
  }
};
}  // namespace

const MainBaseAbortObservations& store_main_base_abort_observations() {
  // Built on the first call and kept until program exit, so callers may hold the reference.
  static const StoreObservations observations;
  return observations;
}

}  // namespace qel_game::entity
