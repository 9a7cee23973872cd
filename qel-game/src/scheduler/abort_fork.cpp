// The scheduler's fork: the Main-Base abort transaction works on a copy of the
// world and commits it or drops it, and the paused scene draws from a copy, so
// nothing done to the copy may reach the live scheduler.

#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::specialized_actor_task_production {

SpecializedActorTaskOwner SpecializedActorTaskOwner::fork_for_main_base_abort_transaction(
    const SpecializedActorTaskFamilyTable& families) const {
  if (const auto* delivered = delivered_contact()) {
    return delivered_type9_contact(delivered->held->fork_for_main_base_abort_transaction(families),
                                   delivered->frame_token, delivered->entity_id);
  }
  if (const auto* prefix = contact_prefix()) {
    SpecializedActorTaskOwner fork = native_contact_prefix(prefix->held->fork_for_main_base_abort_transaction(families),
                                                           prefix->frame_token, prefix->entity_id);
    fork.contact_prefix()->family = prefix->family;
    return fork;
  }
  const SpecializedActorTaskFamilyOperations* family_entry = families.find(family());
  return family_entry != nullptr ? family_entry->fork(*this) : *this;
}

SpecializedActorTaskScheduler SpecializedActorTaskScheduler::fork_for_main_base_abort_transaction(
    const SpecializedActorTaskFamilyTable& families) const {
  SpecializedActorTaskScheduler copy;
  // Handed over whole: the copy builds its index when it is first asked.
  std::vector<SpecializedActorTaskOwner> forked;
  forked.reserve(owners.size());
  for (const SpecializedActorTaskOwner& owner : owners) {
    forked.push_back(owner.fork_for_main_base_abort_transaction(families));
  }
  copy.owners = std::move(forked);
  copy.pending_progression_events = pending_progression_events;
  copy.reported_hive_diagnostics = reported_hive_diagnostics;
  copy.released_possession = released_possession;
  copy.possession = possession;
  copy.weapon_pass_stop = weapon_pass_stop;
  return copy;
}

}  // namespace qel_game::specialized_actor_task_production
