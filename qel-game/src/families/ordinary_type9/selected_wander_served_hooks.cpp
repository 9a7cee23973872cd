/*
 * Turns a task family into readable words and stops the program with them when a Wander root is
 * handed a family it does not run.
 */
#include "qel_game/families/ordinary_type9/selected_wander_served_hooks.hpp"

#include "qel_game/families/ordinary_type9/selected_root_adapter.hpp"

namespace qel_game::selected_wander_served_hooks {

std::string_view selected_wander_family_words(actor_task_dispatcher::ActorTaskRuntimeFamily family) {
  using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
  switch (family) {
    case F::OrdinaryType9Wander:
      return "ordinary Wander";
    // Paired labels share one phrase here and below, so the stop text does not tell the candidate
    // from the cue.
    case F::AttractAttentionCandidate:
    case F::AttractAttentionCue:
      return "Attract Attention";
    case F::GoToJob:
      return "Go To Job";
    case F::ChaseTarget:
      return "Chase Target";
    case F::FollowBeaconAcquisition:
    case F::FollowBeaconsFollowing:
      return "Follow Beacons";
    case F::AimAndFire:
      return "Aim and Fire";
    case F::GuardLocationAcquisition:
      return "Guard Location";
    case F::RunAway:
      return "Run Away";
    case F::DefecateMorbexWander:
    case F::DefecateMorbexTerrain:
      return "Defecate Morbex";
    case F::CommonDying:
      return "Common Dying";
    // A family without a case of its own still gets words, so the refusal has a complete text for
    // any value.
    default:
      return "an undispatched family";
  }
}

void selected_wander_rejects(actor_task_dispatcher::ActorTaskRuntimeFamily family) {
  selected_root_adapter::selected_root_rejects("selected Wander preflight rejects", family);
}

}  // namespace qel_game::selected_wander_served_hooks
