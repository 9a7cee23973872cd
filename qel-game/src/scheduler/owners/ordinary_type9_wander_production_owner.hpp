#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "qel_game/families/ordinary_type9/ordinary_type9_wander_owner_state.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_wander_publication.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_production_owner.hpp"

namespace qel_game {

namespace ordinary_type9_wander_production {
struct OrdinaryType9WanderParkedRootTransition;
}  // namespace ordinary_type9_wander_production

// The scheduler owner record of the `OrdinaryType9Wander` family, built from a person's
// selected initial production or current task under the person's lease
// (`frame_token`, the store's lease of the person). Beside the fields every
// root owner keeps, a wandering person's owner holds what its previous tick
// left pending, the root it published and the outcome it still has to
// report, the visit a particle hit may take, its production transaction
// counter (never 0), and the next root's authority over a person whose
// hand-on waits for its frame's tail.
struct OrdinaryType9WanderProductionOwner : OrdinaryType9ProductionOwner {
  ordinary_type9_wander_production::OrdinaryType9WanderProductionState state{};
  std::optional<ordinary_type9_wander_production::OrdinaryType9CurrentVisit> current_visit;
  std::optional<ordinary_type9_wander_production::OrdinaryType9WanderRootPublication> root_publication;
  std::optional<ordinary_type9_wander_production::OrdinaryType9WanderProductionOutcome> branch_success;
  std::uint64_t next_transaction_id = 1;
  // A root transition its pass could not apply, with the frame it stopped.
  std::shared_ptr<const ordinary_type9_wander_production::OrdinaryType9WanderParkedRootTransition> parked;
  // The person's next root, as that root published it, held from the frame
  // that handed the person on until that frame's tail completes: its owner
  // takes the person over then.
  std::optional<OrdinaryType9CurrentTaskAuthority> handing_on;

  // A copy for the Main-Base abort transaction that shares nothing with this
  // owner: the parked transition and its lists are copied into new storage.
  OrdinaryType9WanderProductionOwner fork_for_main_base_abort_transaction() const;
  friend bool operator==(const OrdinaryType9WanderProductionOwner&, const OrdinaryType9WanderProductionOwner&) = default;
};

}  // namespace qel_game
