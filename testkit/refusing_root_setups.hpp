#pragma once

// Refusals an Attract Attention person's frame can be lent, one root's task
// setup at a time: the game's own setups never refuse, so these are the way
// to see a person left the fallback of a refused root. Each refuses its
// root's last setup, so that the tasks installed before it are retired too:
// Run Away's second suffix, Attract Attention's local wander.

#include <cstdint>

#include "qel_game/families/ordinary_type9/ordinary_type9_attract_attention_production.hpp"

namespace testkit {

namespace refusing_root_setups {
inline bool wander(std::uint64_t) { return true; }
inline bool go_to_job(const qel_game::go_to_job::Publish&) { return true; }
inline bool run_away(const qel_game::ordinary_type9_run_away_initializer::B6C0AllocationRequest& request) {
  return request.phase_index == 1;
}
inline bool attract_attention(
    const qel_game::ordinary_type9_attract_attention_initializer::AttractAttentionSetupRequest& request) {
  return request.role == qel_game::ordinary_type9_attract_attention_initializer::AttractAttentionTaskRole::LocalWander;
}
inline bool target_route(const qel_game::guard_location_owner::acquisition::AttractAttentionRouteDescription&) {
  return true;
}
}  // namespace refusing_root_setups

// Which root's setups refuse.
enum class RefusedRootSetup : std::uint8_t { Wander, GoToJob, RunAway, AttractAttention, TargetRoute };

inline qel_game::ordinary_type9_attract_attention_production::AttractRootSetupChecks refusing(RefusedRootSetup root) {
  qel_game::ordinary_type9_attract_attention_production::AttractRootSetupChecks checks;
  switch (root) {
    case RefusedRootSetup::Wander: checks.wander = refusing_root_setups::wander; break;
    case RefusedRootSetup::GoToJob: checks.go_to_job = refusing_root_setups::go_to_job; break;
    case RefusedRootSetup::RunAway: checks.run_away = refusing_root_setups::run_away; break;
    case RefusedRootSetup::AttractAttention: checks.attract_attention = refusing_root_setups::attract_attention; break;
    case RefusedRootSetup::TargetRoute: checks.target_route = refusing_root_setups::target_route; break;
  }
  return checks;
}

}  // namespace testkit
