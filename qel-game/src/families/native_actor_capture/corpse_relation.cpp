/*
 * Decides how a corpse still hangs on a parent by checking its relation bit against its stored
 * carrier, then against the parent's own list. The checks run from the corpse outward to the
 * parent, and the first one that is unknown or contradictory ends the search with its own reason.
 * Every refusal is marked as having changed nothing.
 */
#include "qel_game/families/native_actor_capture/corpse_relation.hpp"

namespace qel_game::native_actor_capture {

namespace {

constexpr std::uint32_t CORPSE_DEAD_BIT = 0x4000;
constexpr std::uint32_t CORPSE_PARENT_BIT = 0x1000;
constexpr std::uint32_t CORPSE_REMOTE_BIT = 0x80000000;

std::unexpected<CaptureBlock> corpse_refused(std::string_view reason) {
  return std::unexpected(CaptureBlock{reason, false});
}

}  // namespace

std::expected<CorpseRelation, CaptureBlock> prepare_native_corpse_relation(const entity::EntityManager& manager,
                                                                           std::uint32_t id) {
  const entity::Entity* e = manager.find_entity(id);
  if (e == nullptr) return corpse_refused(CAPTURE_ALLOCATION_UNAVAILABLE);
  const entity::RetailStateWord s = e->state_flags;
  if ((s.known_mask & CORPSE_PARENT_BIT) == 0) return corpse_refused(CORPSE_RELATION_STATE);
  // With the bit clear the carrier must be empty too; a carrier left without its bit is refused,
  // not taken as unattached.
  if ((s.value & CORPSE_PARENT_BIT) == 0) {
    if (!e->carrier_id) return CorpseRelation::Unattached;
    return corpse_refused(CORPSE_BACKLINK_WITHOUT_BIT);
  }
  if (!e->carrier_id) return corpse_refused(CORPSE_PARENT_HANDLE);
  const entity::Entity* parent = manager.find_entity(*e->carrier_id);
  if (parent == nullptr) return corpse_refused(CORPSE_MISSING_PARENT);
  if ((parent->state_flags.known_mask & CORPSE_REMOTE_BIT) == 0 || (parent->state_flags.value & CORPSE_REMOTE_BIT) != 0) {
    return corpse_refused(CORPSE_REMOTE_PARENT);
  }
  const auto* sub_j = parent->sub_j_runtime.known_value();
  if (sub_j == nullptr || !*sub_j) return corpse_refused(CORPSE_PARENT_SUB_J);
  // The parent's list settles it first, so a corpse still listed needs no behaviour context.
  if ((*sub_j)->contains(id)) return CorpseRelation::HeldOnSubJ;
  const auto* context = e->behavior_context.known_value();
  if (context == nullptr || !*context) return corpse_refused(CORPSE_RELEASE_CONTEXT);
  const entity_behavior::BehaviorStyle* style = (*context)->active_style.audited();
  const bool dead = (s.known_mask & CORPSE_DEAD_BIT) != 0 && (s.value & CORPSE_DEAD_BIT) != 0;
  // A state value of 0x5000 has both the parent and the dead bit, so an unlisted corpse with no
  // release callback is due for release.
  if (dead && (style == nullptr || !style->release_callback_address)) return CorpseRelation::ReleaseDue;
  return corpse_refused(CORPSE_NULL_RELEASE_CALLBACK);
}

}  // namespace qel_game::native_actor_capture
