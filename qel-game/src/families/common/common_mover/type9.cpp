/*
 * A thin type 9 layer over the shared people's mover: building the topology fixes the type at 9
 * and turns a shared error into this type's own, while a frame is passed on whole with a fixed
 * policy.
 */
#include "qel_game/families/common/common_mover/type9.hpp"

namespace qel_game::common_mover::type9 {

std::expected<OrdinaryType9Topology, OrdinaryType9TopologyError> OrdinaryType9Topology::from_metadata(
    const entity_collision_state::EntityTypeRuntimeMetadata& metadata) {
  auto shared = ActorAbdiTopology::from_metadata(9, metadata);
  if (!shared) {
    // The cast goes by number, so a kind added or moved in one enum has to be matched in the
    // other.
    const ActorAbdiTopologyError& e = shared.error();
    // The two error sets list their kinds in the same order.
    return std::unexpected(
        OrdinaryType9TopologyError{static_cast<OrdinaryType9TopologyError::Kind>(e.kind), e.actual, e.component});
  }
  return OrdinaryType9Topology{*shared};
}

ActorAbdiFrameOutcome advance_ordinary_type9_common_mover_with_animation_policy(ActorAbdiFrameState& state,
                                                                               const ActorAbdiFrameInput& input) {
  return actor_abdi::advance_actor_abdi_common_mover_with_animation_policy(
      state, input, actor_abdi::ActorAbdiAnimationPolicy::ExplodingExact,
      target_prelude::TargetPreludeRandom::without_generator());
}

}  // namespace qel_game::common_mover::type9
