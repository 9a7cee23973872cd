#include "qel_game/families/ordinary_type9/ordinary_type9_initial_selection.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/capability_search_index.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/search_grid.hpp"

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
  // Calls `read(i)` for every position in order until it answers that no
  // kind is still wanted (0).
  template <class Read>
  void read_each(std::uint32_t, const Candidate&, Read&& read) const {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (read(i) == 0) return;
    }
  }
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
  // Calls `read(i)` in store order for every position a scan by `kinds` must
  // read, until it answers that no kind is still wanted (0). `read` answers
  // the kinds still wanted: once a scan has ended, an entity of a settled word
  // sharing no bit with the others' kinds cannot matter to them and is not
  // read.
  template <class Read>
  void read_each(std::uint32_t kinds, const Candidate& querier, Read&& read) const {
    if (read_through_grid(kinds, querier, read)) return;
    if (words.empty()) {
      for (std::size_t i = 0; i < entities.size(); ++i) {
        if (read(i) == 0) return;
      }
      return;
    }
    for (std::size_t first = 0; first < words.size(); first += BLOCK) {
      if ((unions[first / BLOCK] & kinds) == 0) continue;
      std::uint64_t marks = must_read(first, kinds, querier);
      while (marks != 0) {
        const std::uint32_t wanted = read(first + static_cast<std::size_t>(std::countr_zero(marks)));
        if (wanted == 0) return;
        marks &= marks - 1;
        if (wanted != kinds) {
          kinds = wanted;
          marks &= must_read(first, kinds, querier);
        }
      }
    }
  }
  // The same reading through the pass's grid of the store whose lanes these
  // are: the entities about the querier inside the scans' box whose words
  // share a bit with the kinds, and those that may stop a search wherever
  // they stand (among them every entity whose state word is not wholly
  // known, at which a scan may fail), in store order. Any other entity's
  // state word is wholly known and it stands outside the box: a scan can only
  // pass it over. False (nothing read) when there is no such grid, the
  // person's record is its own, or the box takes in too much of the land.
  template <class Read>
  bool read_through_grid(std::uint32_t kinds, const Candidate& querier, Read& read) const {
    if (own != nullptr || words.empty() || raw_positions.size() != words.size()) return false;
    search_grid::SearchGrid* grid = search_grid::bound_grid_of_places(raw_positions);
    if (grid == nullptr || grid->store()->capability_search_words().data() != words.data()) return false;
    const auto qx = static_cast<std::uint16_t>(querier.position_xy);
    const auto qy = static_cast<std::uint16_t>(querier.position_xy >> 16);
    const auto qz = querier.position_z;
    // A lane is within the box when its distance lies below the half size.
    const std::vector<std::uint32_t>* near = grid->near(qx, qz, static_cast<std::uint32_t>(NEARBY_HALF_SIZE - 1));
    if (near == nullptr) return false;
    search_grid::visit_in_store_order(
        *grid, words.size(), *near,
        [&](std::uint32_t at) {
          const std::uint64_t raw = raw_positions[at];
          return (words[at] & kinds) != 0 && wrapped_distance(static_cast<std::uint16_t>(raw), qx) < NEARBY_HALF_SIZE &&
                 wrapped_distance(static_cast<std::uint16_t>(raw >> 16), qy) < NEARBY_HALF_SIZE &&
                 wrapped_distance(static_cast<std::uint16_t>(raw >> 32), qz) < NEARBY_HALF_SIZE;
        },
        grid->store()->capability_search_stoppers(),
        [&](std::uint32_t at) {
          // A scan that ended wants the kinds of this word no longer.
          if ((words[at] & kinds) == 0) return false;
          kinds = read(at);
          return kinds == 0;
        });
    return true;
  }
  // One bit per entity of the block from `first` a scan must read: its word
  // shares a bit with `kinds`, and, with the packed places, it is unsettled,
  // the person or inside the scans' box. The block is judged in one pass
  // without branches, a byte per entity, which the bytes' bits then gather.
  std::uint64_t must_read(std::size_t first, std::uint32_t kinds, const Candidate& querier) const {
    const std::size_t span = std::min(BLOCK, words.size() - first);
    std::array<std::uint8_t, BLOCK> read{};
    if (raw_positions.empty()) {
      for (std::size_t k = 0; k < span; ++k) read[k] = static_cast<std::uint8_t>((words[first + k] & kinds) != 0);
    } else {
      const auto qx = static_cast<std::uint16_t>(querier.position_xy);
      const auto qy = static_cast<std::uint16_t>(querier.position_xy >> 16);
      const auto qz = querier.position_z;
      for (std::size_t k = 0; k < span; ++k) {
        const std::uint32_t word = words[first + k];
        const std::uint64_t raw = raw_positions[first + k];
        const bool inside = (wrapped_distance(static_cast<std::uint16_t>(raw), qx) < NEARBY_HALF_SIZE) &
                            (wrapped_distance(static_cast<std::uint16_t>(raw >> 16), qy) < NEARBY_HALF_SIZE) &
                            (wrapped_distance(static_cast<std::uint16_t>(raw >> 32), qz) < NEARBY_HALF_SIZE);
        read[k] = static_cast<std::uint8_t>(((word & kinds) != 0) & (inside | (word == entity::UNSETTLED_SEARCH_WORD)));
      }
      // The person's record is its own, not the store's.
      if (own != nullptr && own >= entities.data() + first && own < entities.data() + first + span) {
        const auto k = static_cast<std::size_t>(own - (entities.data() + first));
        read[k] = static_cast<std::uint8_t>((words[first + k] & kinds) != 0);
      }
    }
    std::uint64_t marks = 0;
    for (std::size_t eight = 0; eight < BLOCK; eight += 8) {
      std::uint64_t bytes = 0;
      std::memcpy(&bytes, read.data() + eight, sizeof bytes);
      if constexpr (std::endian::native == std::endian::big) bytes = std::byteswap(bytes);
      // Each byte is 0 or 1: the product's top byte holds byte i's bit at bit i.
      marks |= ((bytes * 0x0102040810204080u) >> 56) << eight;
    }
    return marks;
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
  // The kinds of the scans still open.
  std::uint32_t wanted = KINDS;
  candidates.read_each(KINDS, querier, [&](std::size_t i) -> std::uint32_t {
    Candidate c = candidates.screened(i);
    const NearbyScreen screen = nearby_screen(querier, c);
    if (screen == NearbyScreen::Skip) return wanted;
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
      wanted &= ~kind_mask(RULES[k]);
    }
    return open != 0 ? wanted : 0u;
  });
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
