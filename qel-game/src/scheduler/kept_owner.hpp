#pragma once

// A family tick that goes on with its own actor's owner keeps it where it came
// in. The owner handed to a tick holds its record in a block of its own; the
// family's tick works on a copy and hands back the record to keep. Writing
// that record over the one it came in (and handing back the same owner) spares
// a fresh block and the whole record's move into it, and leaves the scheduler
// the owner it would have built: the same family, entity and record.
//
// The record is reached through the owner's kept variant alone (`get_if`):
// the union's own tag sits at its far end, past every family's record, and a
// tick that only needs the record's first words need not read it.

#include <optional>
#include <utility>

#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::specialized_actor_task_production {

// The record of family F that `owner` holds itself, else null.
template <SpecializedActorTaskFamily F>
OwnerRecord<F>* own_record(SpecializedActorTaskOwner& owner) {
  return owner.get_if<F>();
}

// The tick's answer as family_tick_result gives it, the successor record (if
// any) kept in `owner`'s block when `owner` holds family F's record of the
// same entity.
template <SpecializedActorTaskFamily F, class MaybeOwner>
FamilyTickResult kept_family_tick_result(SpecializedActorTaskOwner&& owner, MaybeOwner&& successor,
                                         FamilyResult<F> outcome) {
  OwnerRecord<F>* held = own_record<F>(owner);
  if (!successor || held == nullptr || successor->entity_id != owner.entity_id()) {
    return family_tick_result<F>(std::forward<MaybeOwner>(successor), std::move(outcome));
  }
  *held = std::move(*successor);
  return {std::move(owner), SpecializedActorTaskProductionOutcome::make<F>(std::move(outcome))};
}

// The tick's answer when the family's tick worked on `owner`'s record of
// family F where it is held: a record that goes on (`kept`) stays in
// `owner`'s block, unless it now names another entity than `entity_id` (the
// owner's id as the tick found it), which goes on in an owner of its own;
// otherwise the actor is let go.
template <SpecializedActorTaskFamily F>
FamilyTickResult kept_in_place_family_tick_result(SpecializedActorTaskOwner&& owner, std::uint32_t entity_id, bool kept,
                                                  FamilyResult<F> outcome) {
  OwnerRecord<F>* held = own_record<F>(owner);
  if (!kept || held == nullptr) return family_tick_result<F>(std::nullopt, std::move(outcome));
  if (held->entity_id != entity_id) {
    return family_tick_result<F>(std::optional<OwnerRecord<F>>(std::move(*held)), std::move(outcome));
  }
  return {std::move(owner), SpecializedActorTaskProductionOutcome::make<F>(std::move(outcome))};
}

}  // namespace qel_game::specialized_actor_task_production
