#pragma once

// When a wandering, running or job-going person's root owner stands between
// two of its frames with its visit complete, so that something outside its
// tick (a cargo attach) may take the person: the owner at rest with nothing
// parked, its person in the store and still under the owner's authority, and
// the owner's token the store's current one for the person.

#include <optional>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"
#include "qel_game/scheduler/owners/actor_lease.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_go_to_job_production_owner.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_run_away_production_owner.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_wander_production_owner.hpp"

namespace qel_game::ordinary_type9_wander_production {

// Whether a root owner's outer tail leaves it at rest: the owner is `ready`
// with no tail run or waiting, or its frame's tail (`tail_pending`, its
// basis published) completed and what the tail saw is still the person.
inline bool root_owner_tail_at_rest(const OrdinaryType9ProductionOwner& owner, bool ready, bool tail_pending,
                                    const entity::EntityManager& store) {
  if (ready) return owner.outer_tail == OrdinaryType9OuterTail::Idle && !owner.waiting_tail.custody;
  return tail_pending && ordinary_type9_outer_tail::observed_outer_tail_authenticates(
                             store, owner.frame_token, owner.entity_id, owner.outer_tail, owner.observation);
}

// A root owner's authority check within one tick: `check()`, unless `kept`
// says it passed already with nothing it reads written since (checked builds
// check again and stop on a difference).
template <class Check>
bool kept_authority_check(bool kept, Check&& check) {
  if (!kept) return check();
#ifndef NDEBUG
  if (!check()) qel_core::fatal_stop("a root owner's kept authority answer is the one its check gives");
#endif
  return true;
}

// The lease of a root owner's completed visit, when it is `settled` (at rest
// with nothing parked) and `authenticates` accepts its person.
template <class Authenticates>
std::optional<ActorLease> settled_visit_lease(const OrdinaryType9ProductionOwner& owner, bool settled,
                                              const entity::EntityManager& store, Authenticates&& authenticates) {
  if (!settled) return std::nullopt;
  const entity::Entity* person = store.find_entity(owner.entity_id);
  if (person == nullptr || !authenticates(*person) || store.actor_lease(owner.entity_id) != owner.frame_token) {
    return std::nullopt;
  }
  return owner.lease();
}

// No root transition parked.
std::optional<ActorLease> completed_visit_lease(const OrdinaryType9WanderProductionOwner& owner,
                                                const entity::EntityManager& store);

}  // namespace qel_game::ordinary_type9_wander_production

namespace qel_game::ordinary_type9_run_away_production {

// No reselection plan retained.
std::optional<ActorLease> completed_visit_lease(const OrdinaryType9RunAwayProductionOwner& owner,
                                                const entity::EntityManager& store);

}  // namespace qel_game::ordinary_type9_run_away_production

namespace qel_game::ordinary_type9_go_to_job_production {

// No parked transition (which holds its reselection plan).
std::optional<ActorLease> completed_visit_lease(const OrdinaryType9GoToJobProductionOwner& owner,
                                                const entity::EntityManager& store);

}  // namespace qel_game::ordinary_type9_go_to_job_production

namespace qel_game::specialized_actor_task_production {

class SpecializedActorTaskOwner;

// The completed visit a selected person's owner stands at: the one it marked,
// or, for a wandering, running or job-going person, the one its owner stands
// at between two of its frames by its own family's rule.
std::optional<ActorLease> selected_root_completed_visit(const SpecializedActorTaskOwner& owner,
                                                        const entity::EntityManager& store);

}  // namespace qel_game::specialized_actor_task_production
