#include "qel_game/families/ordinary_type9/ordinary_type9_initial_selection.hpp"

#include <array>
#include <cstdlib>
#include <optional>
#include <utility>

namespace qel_game::ordinary_type9_initial_selection {

namespace {

constexpr std::uint32_t DYING_OR_DEAD_BITS = 0x5000;

// The distance between two raw coordinates, taken across the wrap.
std::int32_t wrapped_distance(std::uint16_t a, std::uint16_t b) {
  return std::abs(std::int32_t{static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b))});
}

bool nearby_inside(const Candidate& querier, const Candidate& c, std::int32_t half_size) {
  return wrapped_distance(static_cast<std::uint16_t>(c.position_xy), static_cast<std::uint16_t>(querier.position_xy)) <
             half_size &&
         wrapped_distance(static_cast<std::uint16_t>(c.position_xy >> 16),
                          static_cast<std::uint16_t>(querier.position_xy >> 16)) < half_size &&
         wrapped_distance(c.position_z, querier.position_z) < half_size;
}

// What a scan makes of a candidate before its kind and place are looked at:
// passed over, the end of the scan (a state not known), or considered.
enum class NearbyScreen : std::uint8_t { Skip, Fail, Consider };
NearbyScreen nearby_screen(const Candidate& querier, const Candidate& c) {
  if (c.id == querier.id) return NearbyScreen::Skip;
  if ((c.state_word & DYING_OR_DEAD_BITS) != 0) return NearbyScreen::Skip;
  if (c.state_word == 0 && c.state_mask == 0xFFFFFFFF) return NearbyScreen::Skip;
  if (c.state_word == 0 || (c.state_mask & DYING_OR_DEAD_BITS) != DYING_OR_DEAD_BITS) return NearbyScreen::Fail;
  if (querier.relation_state == 1 && querier.relation_value == c.id) return NearbyScreen::Skip;
  if ((c.marker & 1) != 0) return NearbyScreen::Fail;
  return NearbyScreen::Consider;
}

}  // namespace

std::expected<FreshLevel1Type9NearbyEvidence, NearbyScanFailure> scan_nearby(const Candidate& querier,
                                                                            std::span<const Candidate> candidates,
                                                                            std::uint32_t mask,
                                                                            std::int32_t half_size) {
  for (const Candidate& c : candidates) {
    const NearbyScreen screen = nearby_screen(querier, c);
    if (screen == NearbyScreen::Skip) continue;
    if (screen == NearbyScreen::Fail) return std::unexpected(NearbyScanFailure{1, c.id});
    if ((c.type_flag_word & mask) == 0) continue;
    if (nearby_inside(querier, c, half_size)) return FreshLevel1Type9NearbyEvidence{true, c.id};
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
  using Scan = std::optional<std::expected<FreshLevel1Type9NearbyEvidence, NearbyScanFailure>>;
  constexpr Rule RULES[] = {Rule::BaddieNearby, Rule::PlayerNearby, Rule::BaseNearby};
  // The three scans in one walk of the list: each ends where it would alone,
  // at its first match or at the first candidate that fails every scan.
  std::array<Scan, 3> scans;
  std::size_t open = scans.size();
  for (const Candidate& c : candidates) {
    if (open == 0) break;
    const NearbyScreen screen = nearby_screen(querier, c);
    if (screen == NearbyScreen::Skip) continue;
    for (std::size_t k = 0; k < scans.size(); ++k) {
      if (scans[k]) continue;
      if (screen == NearbyScreen::Fail) {
        scans[k] = std::unexpected(NearbyScanFailure{1, c.id});
      } else if ((c.type_flag_word & kind_mask(RULES[k])) != 0 && nearby_inside(querier, c, NEARBY_HALF_SIZE)) {
        scans[k] = FreshLevel1Type9NearbyEvidence{true, c.id};
      } else {
        continue;
      }
      --open;
    }
  }
  FreshLevel1Type9EvaluatorEvidence evidence;
  FreshLevel1Type9NearbyEvidence* out[] = {&evidence.baddie_nearby, &evidence.player_nearby, &evidence.base_nearby};
  for (std::size_t k = 0; k < scans.size(); ++k) {
    if (!scans[k]) {
      *out[k] = FreshLevel1Type9NearbyEvidence{false, NOTHING_NEARBY_ID};
    } else if (!*scans[k]) {
      return std::unexpected(NearbySelectionFailure{RULES[k], scans[k]->error()});
    } else {
      *out[k] = **scans[k];
    }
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
