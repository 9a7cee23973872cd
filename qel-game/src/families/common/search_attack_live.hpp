#pragma once

// The per-frame search and attack of a searching actor: run its Target
// Acquisition task's search over the live store and, when it finds a target,
// hand the actor to attacking it: re-derive its behaviour context for the
// target (`apply_search_attack_c7d0_c6b0_without_mover`) and publish its
// attack tasks, Aim And Fire in the Tertiary slot and Chase Target in the
// Primary slot (`apply_search_attack_ade0_without_mover`). Neither moves the
// actor; its mover runs next frame.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/search_attack.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::search_attack_live {

using entity_collision_state::EntityTypeRuntimeMetadata;
using search_attack::SearchAttackAcquisitionError;
using search_attack::SearchAttackCandidate;
using search_attack::TargetAcquisitionCallbackResult;

using search_attack::search_attack_live_list_snapshot;

struct TargetAcquisitionCallbackPrefix {
  std::uint32_t radius = 0;
  std::uint32_t filter = 0;
  friend constexpr bool operator==(const TargetAcquisitionCallbackPrefix&,
                                   const TargetAcquisitionCallbackPrefix&) = default;
};

inline constexpr std::uint32_t SEARCH_SAME_PASS_AIM = 0x4BE153;
inline constexpr std::uint32_t SEARCH_TARGET_ACCEPTED_SINGLETON = 0x4BE1B0;

struct SearchAttackLiveAcquisitionOutcome {
  enum class Kind : std::uint8_t { NotApplicable, Applied, Blocked };
  Kind kind = Kind::NotApplicable;
  std::uint32_t entity_id = 0;
  TargetAcquisitionCallbackPrefix prefix;              // Applied
  TargetAcquisitionCallbackResult result;              // Applied
  std::uint32_t same_pass_aim = 0;                     // Applied
  std::optional<SearchAttackAcquisitionError> reason;  // Blocked
  friend constexpr bool operator==(const SearchAttackLiveAcquisitionOutcome&,
                                   const SearchAttackLiveAcquisitionOutcome&) = default;
};

// One frame of the actor's search. `frame_list`, when given, is a live list
// taken from the store; otherwise the search reads the store as it stands.
SearchAttackLiveAcquisitionOutcome apply_search_attack_acquisition_live(
    entity::EntityManager& manager, std::uint32_t actor_id, world_fx::WorldFx& world, bool require_handoff,
    const std::vector<SearchAttackCandidate>* frame_list = nullptr);

// What the fish pursuit publishes its tasks with.
struct SearchAttackHandoff {
  std::uint32_t target_id = 0;
  std::uint32_t primary_identity = 0x40C7D0;
  std::uint32_t secondary_identity = 0x40C6B0;
  std::uint32_t word = 8;
  friend constexpr bool operator==(const SearchAttackHandoff&, const SearchAttackHandoff&) = default;
};

// The actor's context for attacking `target_id`, without changing it.
std::expected<entity_behavior::BehaviorContextRuntime, SearchAttackAcquisitionError> plan_search_attack_c7d0_c6b0(
    const entity::Entity& actor, std::uint32_t target_id);
std::expected<SearchAttackHandoff, SearchAttackAcquisitionError> apply_search_attack_c7d0_c6b0_without_mover(
    entity::Entity& actor, std::uint32_t target_id);

// The checks of the attack publication, in its order: 7 to 13 for a failure
// (see SearchAttackAcquisitionErrorKind), none when it can publish.
std::optional<SearchAttackAcquisitionError> check_search_attack_ade0(const entity::Entity& actor,
                                                                     const EntityTypeRuntimeMetadata& metadata);
inline constexpr std::uint32_t SEARCH_ATTACK_PUBLISHED = 14;
// Returns 14 when both tasks were published, else the failing check's code.
std::uint32_t apply_search_attack_ade0_without_mover(entity::Entity& actor, const EntityTypeRuntimeMetadata& metadata,
                                                     std::uint32_t target_id, world_fx::WorldFx& world);

}  // namespace qel_game::search_attack_live
