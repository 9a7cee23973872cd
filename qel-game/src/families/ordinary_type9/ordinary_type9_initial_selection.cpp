#include "qel_game/families/ordinary_type9/ordinary_type9_initial_selection.hpp"

#include <cstdlib>
#include <utility>

namespace qel_game::ordinary_type9_initial_selection {

namespace {

constexpr std::uint32_t DYING_OR_DEAD_BITS = 0x5000;

// The distance between two raw coordinates, taken across the wrap.
std::int32_t wrapped_distance(std::uint16_t a, std::uint16_t b) {
  return std::abs(std::int32_t{static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b))});
}

}  // namespace

std::expected<FreshLevel1Type9NearbyEvidence, NearbyScanFailure> scan_nearby(const Candidate& querier,
                                                                            std::span<const Candidate> candidates,
                                                                            std::uint32_t mask,
                                                                            std::int32_t half_size) {
  for (const Candidate& c : candidates) {
    if (c.id == querier.id) continue;
    if ((c.state_word & DYING_OR_DEAD_BITS) != 0) continue;
    if (c.state_word == 0 && c.state_mask == 0xFFFFFFFF) continue;
    if (c.state_word == 0 || (c.state_mask & DYING_OR_DEAD_BITS) != DYING_OR_DEAD_BITS) {
      return std::unexpected(NearbyScanFailure{1, c.id});
    }
    if (querier.relation_state == 1 && querier.relation_value == c.id) continue;
    if ((c.marker & 1) != 0) return std::unexpected(NearbyScanFailure{1, c.id});
    if ((c.type_flag_word & mask) == 0) continue;
    const bool inside =
        wrapped_distance(static_cast<std::uint16_t>(c.position_xy), static_cast<std::uint16_t>(querier.position_xy)) <
            half_size &&
        wrapped_distance(static_cast<std::uint16_t>(c.position_xy >> 16),
                         static_cast<std::uint16_t>(querier.position_xy >> 16)) < half_size &&
        wrapped_distance(c.position_z, querier.position_z) < half_size;
    if (inside) return FreshLevel1Type9NearbyEvidence{true, c.id};
  }
  return FreshLevel1Type9NearbyEvidence{false, NOTHING_NEARBY_ID};
}

std::expected<FreshLevel1Type9NearbyEvidence, NearbyScanFailure> evaluate_nearby(const Candidate& querier,
                                                                               std::span<const Candidate> candidates,
                                                                               std::uint32_t mask) {
  return scan_nearby(querier, candidates, mask, NEARBY_HALF_SIZE);
}

std::expected<FreshLevel1Type9EvaluatorEvidence, NearbySelectionFailure> evaluate_all_nearby(
    const Candidate& querier, std::span<const Candidate> candidates) {
  using Rule = FreshLevel1Type9NearbyRule;
  FreshLevel1Type9EvaluatorEvidence evidence;
  for (const auto& [rule, out] : {std::pair{Rule::BaddieNearby, &evidence.baddie_nearby},
                                  std::pair{Rule::PlayerNearby, &evidence.player_nearby},
                                  std::pair{Rule::BaseNearby, &evidence.base_nearby}}) {
    auto found = evaluate_nearby(querier, candidates, kind_mask(rule));
    if (!found) return std::unexpected(NearbySelectionFailure{rule, found.error()});
    *out = *found;
  }
  return evidence;
}

entity_behavior::BehaviorRuleContext rule_context(const FreshLevel1Type9EvaluatorEvidence& evidence,
                                                  std::string_view impossible_message) {
  return entity_behavior::BehaviorRuleContext::impossible(impossible_message)
      .with(7, evidence.baddie_nearby.present ? 1 : 0)
      .with(6, evidence.player_nearby.present ? 1 : 0)
      .with(12, evidence.base_nearby.present ? 1 : 0);
}

std::optional<OrdinaryType9InitializerKind> initializer_kind(std::uint32_t class_id) {
  switch (class_id) {
    case 10: return OrdinaryType9InitializerKind::RunAway;
    case 45: return OrdinaryType9InitializerKind::AttractAttention;
    case 54: return OrdinaryType9InitializerKind::GoToJob;
    case 6: return OrdinaryType9InitializerKind::Wander;
    default: return std::nullopt;
  }
}

}  // namespace qel_game::ordinary_type9_initial_selection
