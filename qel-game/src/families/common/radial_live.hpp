#pragma once

// A blast on one live actor that a scheduler family runs: whether the blast
// reaches it, its push, and its damage through native checked damage, which
// may kill it through the family's death machinery. The caller walks the
// targets and keeps the pass's accumulator.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qel_game/families/common/native_checked_damage.hpp"
#include "qel_game/hits/radial_damage.hpp"
#include "qel_game/scheduler/playing_radial.hpp"

namespace qel_game::entity::radial::live {

namespace pr = specialized_actor_task_production::playing_radial;
using native_checked_damage::DynamicRadialLiveCallbacks;
using pr::DynamicRadialLivePhase;

struct LiveRadialContext {
  world_fx::WorldFx& fx;
  player_feedback::PlayerFeedbackRecord* feedback = nullptr;
  DynamicRadialLiveCallbacks& callbacks;
  const radial_damage::RadialDamageTemplate& blast;
  std::uint32_t pass_through = 0;  // the checked damage's clock
  std::uint64_t origin_raw = 0;
};

// Why one target stopped.
struct MutationCustodyRefused {
  friend constexpr bool operator==(const MutationCustodyRefused&, const MutationCustodyRefused&) = default;
};
using LiveBlockReason = std::variant<pr::DynamicRadialUnresolvedReason, MutationCustodyRefused,
                                     native_checked_damage::LiveActorDamageError>;

struct DynamicRadialLiveBlock {
  LiveBlockReason reason;
  std::uint32_t target_id = 0;
  bool target_prefix_committed = false;
  DynamicRadialLivePhase phase = DynamicRadialLivePhase::Eligibility;

  // The scheduler's compact form: phase and reason codes.
  specialized_actor_task_production::DynamicRadialLiveBlock compact() const;
  std::string debug() const;
};

struct NotAffected {
  friend constexpr bool operator==(const NotAffected&, const NotAffected&) = default;
};
struct Applied {
  friend constexpr bool operator==(const Applied&, const Applied&) = default;
};
using LiveTargetResult = std::variant<NotAffected, Applied, DynamicRadialLiveBlock>;

// The live phase a checked-damage phase stops in.
DynamicRadialLivePhase live_phase_of(native_checked_damage::LiveActorDamagePhase phase);

LiveTargetResult apply_live_target(EntityManager& store, std::uint32_t target_id, const LiveRadialContext& context,
                                   specialized_actor_task_production::DynamicRadialLiveOutcome& outcome);

}  // namespace qel_game::entity::radial::live
