/*
 * Turns a split request into a rolling boulder by describing the boulder's kind and handing it to
 * the shared split-child constructor, then translating the result into the boulder family's own
 * types. The type is checked before the manager is touched, so a wrong one changes nothing.
 */
#include "qel_game/population/rolling_boulder_construction.hpp"

namespace qel_game::entity::rolling_boulder_construction {

std::expected<RollingBoulderOwner, RollingBoulderBlock> construct_native_rolling_boulder(
    EntityManager& manager, const SplitChildRequest& request, const resource_cache::ResourceCache& cache,
    world_fx::WorldFx& world_fx, std::uint32_t tick, LevelFamilyServices& families) {
  using Kind = RollingBoulderBlock::Kind;
  if (request.child_type != BOULDER_TYPE && request.child_type != FLAGGED_BOULDER_TYPE) {
    return std::unexpected(RollingBoulderBlock{Kind::Identity, {}});
  }
  const bool flagged = request.child_type == FLAGGED_BOULDER_TYPE;
  // The flagged form differs from the plain one in its member number and model; state and family
  // are shared, and neither takes a steering slot.
  const split_child::SplitChildKind kind{.family = PlayBirthFamily::RollingBoulder,
                                         .member = flagged ? 1u : 0u,
                                         .model = flagged ? FLAGGED_BOULDER_MODEL : BOULDER_MODEL,
                                         .constant_state = BOULDER_STATE,
                                         .takes_steering_slot = false};
  auto owner = split_child::construct_split_child(manager, request, kind, cache, world_fx, tick, families);
  if (!owner) {
    using R = split_child::SplitRefusal::Kind;
    // Only the last two groups carry text on; the other refusals are told by their kind alone.
    switch (owner.error().kind) {
      case R::Identity: return std::unexpected(RollingBoulderBlock{Kind::Identity, {}});
      case R::Metadata: return std::unexpected(RollingBoulderBlock{Kind::Metadata, {}});
      case R::Model: return std::unexpected(RollingBoulderBlock{Kind::Model, {}});
      case R::Allocation: return std::unexpected(RollingBoulderBlock{Kind::Allocation, {}});
      // The boulder names each constructor step that failed.
      case R::Constructor:
      case R::Runtime: return std::unexpected(RollingBoulderBlock{Kind::Runtime, std::move(owner.error().detail)});
      case R::Family: return std::unexpected(RollingBoulderBlock{Kind::Family, std::move(owner.error().detail)});
    }
  }
  // The boulder's owner type is filled from the token and id of the generic one.
  RollingBoulderOwner held;
  held.frame_token = owner->frame_token;
  held.entity_id = owner->entity_id;
  return held;
}

}  // namespace qel_game::entity::rolling_boulder_construction
