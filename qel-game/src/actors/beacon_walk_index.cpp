/*
 * Keeps, in ascending order, the store positions a beacon walk must read, growing the list as
 * entities are appended or rewritten.
 */
#include "qel_game/actors/beacon_walk_index.hpp"

#include <algorithm>

namespace qel_game::entity {

bool beacon_walk_may_pass_over(const Entity& e) {
  if ((e.capability_flags & BEACON_CAPABILITY) != 0) return false;
  if (e.state_flags.known_mask != 0xFFFFFFFFu) return false;
  return !e.attached_entity_handle.is_unresolved() && !e.attachment_age_micros.is_unresolved();
}

// Pushing at the back keeps the order only while appended positions rise, as they do in rebuild.
void BeaconWalkIndex::note_appended(const Entity& e, std::uint32_t position) {
  if (!beacon_walk_may_pass_over(e)) positions_.push_back(position);
}

void BeaconWalkIndex::note_rewritten(const Entity& e, std::uint32_t position) {
  // An entity that may be passed over is not taken off the list if it is there.
  if (beacon_walk_may_pass_over(e)) return;
  const auto at = std::ranges::lower_bound(positions_, position);
  if (at == positions_.end() || *at != position) positions_.insert(at, position);
}

void BeaconWalkIndex::rebuild(std::span<const Entity> entities) {
  positions_.clear();
  for (std::size_t i = 0; i < entities.size(); ++i) note_appended(entities[i], static_cast<std::uint32_t>(i));
}

}  // namespace qel_game::entity
