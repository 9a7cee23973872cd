#pragma once

#include <cstdint>
#include <memory>

#include "qel_game/scheduler/owners/ordinary_type9_production_owner.hpp"

namespace qel_game {

// Where an Attract Attention owner stands between its frames.
enum class OrdinaryType9AttractAttentionOwnerPhase : std::uint8_t {
  GraphDispatch = 0,                // dispatch the Candidate/Cue graph this frame
  TargetRouteActive = 1,            // tick the Target Route this frame
  PublishedWithTargetRoute = 2,     // basis published, outer tail running, a route held
  PublishedWithoutTargetRoute = 3,  // the same without a route
  RootTransitionRetained = 4,       // a deferred root transition waits to be applied
  CallbackFailurePending = 5,       // parked: every later tick reports the parked block
};

// What the owner holds beside its phase between frames: a retained root
// change's plan, the frame's outer tail under way and the outcome held back
// until that tail completes. The family defines it; the record is shared,
// never changed (a change makes a new one), and compared by what it holds.
struct OrdinaryType9AttractAttentionHeldParts;
struct OrdinaryType9AttractAttentionHeld {
  std::shared_ptr<const OrdinaryType9AttractAttentionHeldParts> parts = nullptr;
  friend bool operator==(const OrdinaryType9AttractAttentionHeld&, const OrdinaryType9AttractAttentionHeld&);
};

// The scheduler owner record of the `OrdinaryType9AttractAttention` family, built from a person's
// selected initial production or current task under the person's lease. Beside the fields every
// root owner keeps (the Target Route, once the Candidate handed over, is the shared `target_route`),
// it holds its phase, the root slot a retained transition goes on from, and its production
// transaction counter (never 0), and what it holds between frames.
struct OrdinaryType9AttractAttentionProductionOwner : OrdinaryType9ProductionOwner {
  OrdinaryType9AttractAttentionOwnerPhase phase = OrdinaryType9AttractAttentionOwnerPhase::GraphDispatch;
  std::uint8_t retained_continue_slot = 0;
  std::uint64_t next_transaction_id = 1;
  OrdinaryType9AttractAttentionHeld held;
  friend bool operator==(const OrdinaryType9AttractAttentionProductionOwner&, const OrdinaryType9AttractAttentionProductionOwner&) = default;
};

}  // namespace qel_game
