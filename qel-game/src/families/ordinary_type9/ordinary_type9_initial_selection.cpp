#include "qel_game/families/ordinary_type9/ordinary_type9_initial_selection.hpp"

#include <array>
#include <cstdlib>
#include <optional>
#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/capability_search_index.hpp"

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

namespace {

// The list of candidate records as the scans read it.
struct ListedCandidates {
  std::span<const Candidate> list;
  std::size_t size() const { return list.size(); }
  std::size_t next_to_read(std::size_t i, std::uint32_t) const { return i; }
  bool passed_over_far(std::size_t, const Candidate&) const { return false; }
  Candidate screened(std::size_t i) const { return list[i]; }
  void place(std::size_t, Candidate&) const {}
};

// The store read in place as the list `intro2_type9::candidate` makes of it,
// with `own`'s record replaced by `own_record`. A record's position is taken
// only when a scan looks at where it stands.
//
// With the store's capability search words (`words`, `unions`, one word per
// entity and a union per block), only the entities whose word shares a bit
// with the scans' kinds are read: any other has its state word wholly known,
// so that a scan can only pass it over (whatever its state, it is skipped or
// of no wanted kind), never fail at it. The person is skipped by its id.
//
// With the store's packed places beside the words, an entity of a settled
// word standing outside every scan's box is passed over on its place alone:
// none of the scans can fail at it or find it, and its large record is not
// read.
struct StoredCandidates {
  static constexpr std::size_t BLOCK = entity::CapabilitySearchIndex::SEARCH_BLOCK;
  std::span<const entity::Entity> entities;
  const entity::Entity* own = nullptr;
  const Candidate* own_record = nullptr;
  std::span<const std::uint32_t> words{};
  std::span<const std::uint32_t> unions{};
  std::span<const std::uint64_t> raw_positions{};
  std::size_t size() const { return entities.size(); }
  std::size_t next_to_read(std::size_t i, std::uint32_t kinds) const {
    if (words.empty()) return i;
    while (i < words.size()) {
      if (i % BLOCK == 0 && (unions[i / BLOCK] & kinds) == 0) {
        i += BLOCK;
        continue;
      }
      if ((words[i] & kinds) != 0) return i;
      ++i;
    }
    return words.size();
  }
  bool passed_over_far(std::size_t i, const Candidate& querier) const {
    if (raw_positions.empty() || words[i] == entity::UNSETTLED_SEARCH_WORD || &entities[i] == own) return false;
    Candidate c;
    place_at(raw_positions[i], c);
    return !nearby_inside(querier, c, NEARBY_HALF_SIZE);
  }
  Candidate screened(std::size_t i) const {
    const entity::Entity& e = entities[i];
    if (&e == own) return *own_record;
    // The scans read neither its recent relation nor, until `place`, its position.
    Candidate c;
    c.type_flag_word = e.capability_flags;
    c.id = e.id;
    c.entity_type = e.entity_type;
    c.state_word = e.state_flags.value;
    c.state_mask = e.state_flags.known_mask;
    return c;
  }
  void place(std::size_t i, Candidate& c) const {
    const entity::Entity& e = entities[i];
    if (&e == own) return;
    place_at(raw_positions.empty() ? e.position_raw() : raw_positions[i], c);
  }
  static void place_at(std::uint64_t raw, Candidate& c) {
    c.position_xy = static_cast<std::uint32_t>(raw);
    c.position_z = static_cast<std::uint16_t>(raw >> 32);
  }
};

template <class Candidates>
std::expected<FreshLevel1Type9EvaluatorEvidence, NearbySelectionFailure> all_nearby(const Candidate& querier,
                                                                                    const Candidates& candidates) {
  using Rule = FreshLevel1Type9NearbyRule;
  using Scan = std::optional<std::expected<FreshLevel1Type9NearbyEvidence, NearbyScanFailure>>;
  constexpr Rule RULES[] = {Rule::BaddieNearby, Rule::PlayerNearby, Rule::BaseNearby};
  // The three scans in one walk of the list: each ends where it would alone,
  // at its first match or at the first candidate that fails every scan.
  std::array<Scan, 3> scans;
  std::size_t open = scans.size();
  constexpr std::uint32_t KINDS = kind_mask(RULES[0]) | kind_mask(RULES[1]) | kind_mask(RULES[2]);
  for (std::size_t i = candidates.next_to_read(0, KINDS); i < candidates.size() && open != 0;
       i = candidates.next_to_read(i + 1, KINDS)) {
    if (candidates.passed_over_far(i, querier)) continue;
    Candidate c = candidates.screened(i);
    const NearbyScreen screen = nearby_screen(querier, c);
    if (screen == NearbyScreen::Skip) continue;
    bool placed = false;
    for (std::size_t k = 0; k < scans.size(); ++k) {
      if (scans[k]) continue;
      if (screen == NearbyScreen::Fail) {
        scans[k] = std::unexpected(NearbyScanFailure{1, c.id});
      } else if ((c.type_flag_word & kind_mask(RULES[k])) != 0) {
        if (!placed) candidates.place(i, c);
        placed = true;
        if (!nearby_inside(querier, c, NEARBY_HALF_SIZE)) continue;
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

}  // namespace

std::expected<FreshLevel1Type9EvaluatorEvidence, NearbySelectionFailure> evaluate_all_nearby(
    const Candidate& querier, std::span<const Candidate> candidates) {
  return all_nearby(querier, ListedCandidates{candidates});
}

std::expected<FreshLevel1Type9EvaluatorEvidence, NearbySelectionFailure> evaluate_all_nearby_in_store(
    const Candidate& querier, const StoreNearbyView& store) {
  StoredCandidates every{store.entities, store.own, &store.own_record};
  const std::size_t blocks = (store.entities.size() + StoredCandidates::BLOCK - 1) / StoredCandidates::BLOCK;
  if (store.words.size() != store.entities.size() || store.unions.size() != blocks) return all_nearby(querier, every);
  StoredCandidates indexed = every;
  indexed.words = store.words;
  indexed.unions = store.unions;
  if (store.raw_positions.size() == store.entities.size()) indexed.raw_positions = store.raw_positions;
  auto evidence = all_nearby(querier, indexed);
#ifndef NDEBUG
  // Checked builds hold the scans over the words to the scans over every entity.
  if (evidence != all_nearby(querier, every)) qel_core::fatal_stop("the capability search words disagree with the store");
#endif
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
