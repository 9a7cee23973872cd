/*
 * Ticks a type-53 owner in place through the shared single-type entry, then passes the status
 * through drop_without_successor before returning it.
 */
#include "qel_game/families/intro2_type53/live.hpp"

namespace qel_game::intro2_type53 {

ground_family_tick::GroundFamilyTickStatus tick_intro2_type53(
    entity::EntityManager& manager, single_type_ground::SingleTypeOwner<53>& owner,
    specialized_actor_task_production::FamilyTickContext& context) {
  ground_family_tick::GroundFamilyTickStatus status =
      single_type_ground::shipped_single_type_entry<53>().operations().tick_in_place(manager, owner, context);
  ground_family_tick::drop_without_successor(status);
  return status;
}

const single_type_ground::SingleTypeOwnTickEntry<53>& shipped_intro2_type53_entry() {
  // Built on the first call and kept, so the returned reference stays valid between calls.
  static const single_type_ground::SingleTypeOwnTickEntry<53> ENTRY(&tick_intro2_type53);
  return ENTRY;
}

}  // namespace qel_game::intro2_type53
