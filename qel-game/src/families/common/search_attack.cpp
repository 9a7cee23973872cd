#include "qel_game/families/common/search_attack.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/search_grid.hpp"

namespace qel_game::search_attack {

namespace {

constexpr std::uint32_t SEARCH_DYING_BIT = 0x4000;

std::uint32_t quarter_square(std::uint16_t a, std::uint16_t b) {
  const auto d = static_cast<std::int32_t>(static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b)));
  return static_cast<std::uint32_t>(d * d) >> 2;
}

// Whether `from` hangs on `to`: known and recent, known and old, or not known.
enum class SearchRelation : std::uint8_t { None, Recent, Old, AgeUnresolved };
SearchRelation search_relation(const SearchScreenView& from, std::uint32_t to) {
  const auto* handle = from.attached_entity_handle.known_value();
  if (handle == nullptr || !*handle || **handle != to) return SearchRelation::None;
  const std::uint32_t* age = from.attachment_age_micros.known_value();
  if (age == nullptr) return SearchRelation::AgeUnresolved;
  return *age < SEARCH_RECENT_RELATION_MICROS ? SearchRelation::Recent : SearchRelation::Old;
}

}  // namespace

SearchAttackCandidate search_attack_candidate(const entity::Entity& e) {
  const std::uint64_t p = e.position_raw();
  return SearchAttackCandidate{
      .capability = RetailRuntimeValue<std::uint32_t>::known(e.capability_flags),
      .state_word = e.state_flags,
      .attached_entity_handle = e.attached_entity_handle,
      .attachment_age_micros = e.attachment_age_micros,
      .id = e.id,
      .entity_type = e.entity_type,
      .position = {static_cast<std::uint16_t>(p), static_cast<std::uint16_t>(p >> 16),
                   static_cast<std::uint16_t>(p >> 32)},
  };
}

void search_attack_live_list_snapshot(std::span<const entity::Entity> entities,
                                      std::vector<SearchAttackCandidate>& list) {
  list.clear();
  for (const entity::Entity& e : entities) list.push_back(search_attack_candidate(e));
}

std::vector<SearchAttackCandidate> search_attack_live_list_snapshot(std::span<const entity::Entity> entities) {
  std::vector<SearchAttackCandidate> list;
  list.reserve(entities.size());
  search_attack_live_list_snapshot(entities, list);
  return list;
}

SearchCandidateScreen screen_search_candidate(const SearchScreenView& owner, const SearchScreenView& c) {
  using S = SearchCandidateScreen;
  if (c.id == owner.id) return S::Skip;
  const RetailStateWord w = c.state_word;
  if (w.value == 0) return w.known_mask == 0xFFFFFFFFu ? S::Skip : S::StateUnresolved;
  if ((w.known_mask & SEARCH_DYING_BIT) == 0) return S::StateUnresolved;
  if ((w.value & SEARCH_DYING_BIT) != 0) return S::Skip;
  const SearchRelation owner_to = search_relation(owner, c.id);
  const SearchRelation candidate_to = search_relation(c, owner.id);
  if (owner_to == SearchRelation::Recent || candidate_to == SearchRelation::Recent) return S::Skip;
  if (owner.attached_entity_handle.is_unresolved() || c.attached_entity_handle.is_unresolved() ||
      owner_to == SearchRelation::AgeUnresolved || candidate_to == SearchRelation::AgeUnresolved) {
    return S::RelationUnresolved;
  }
  return S::Eligible;
}

bool search_relation_resolved(const SearchScreenView& side) {
  const auto* handle = side.attached_entity_handle.known_value();
  return handle != nullptr && (!*handle || side.attachment_age_micros.known_value() != nullptr);
}

bool search_candidate_passed_over_by_any(const SearchScreenView& c, bool wanted_kind) {
  const RetailStateWord w = c.state_word;
  if (w.value == 0) return w.known_mask == 0xFFFFFFFFu;
  if ((w.known_mask & SEARCH_DYING_BIT) == 0) return false;
  if ((w.value & SEARCH_DYING_BIT) != 0) return true;
  // Alive: the searcher's relation to it is known, and so is its own when
  // its attachment and age are: the screen then skips it or finds it
  // eligible, and an eligible candidate of no wanted kind is passed over.
  return !wanted_kind && search_relation_resolved(c);
}

namespace {

std::array<std::uint16_t, 3> search_raw_position(std::uint64_t p) {
  return {static_cast<std::uint16_t>(p), static_cast<std::uint16_t>(p >> 16), static_cast<std::uint16_t>(p >> 32)};
}

std::array<std::uint16_t, 3> search_raw_position(const entity::Entity& e) { return search_raw_position(e.position_raw()); }

// The pick as it goes over the candidates in store order: the nearest
// eligible one within the radius, the earlier of two at one distance.
class SearchAttackPick {
 public:
  SearchAttackPick(const SearchScreenView& owner, std::uint32_t owner_type, std::array<std::uint16_t, 3> owner_position,
                   std::uint32_t radius, std::uint32_t filter)
      : owner_(owner), owner_type_(owner_type), owner_position_(owner_position), radius_(radius), filter_(filter),
        // A signed 32-bit product that wraps, as the first release formed it.
        best_(static_cast<std::int32_t>(radius * radius)) {}

  // One candidate; an error ends the search. `position` is read only for an
  // eligible candidate of the wanted kind.
  template <class Position>
  std::optional<SearchAttackSelectionError> visit(const SearchScreenView& c, const std::uint32_t* capability,
                                                  std::uint32_t type, const Position& position) {
    using K = SearchAttackSelectionErrorKind;
    switch (screen_search_candidate(owner_, c)) {
      case SearchCandidateScreen::Skip: return std::nullopt;
      case SearchCandidateScreen::StateUnresolved: return SearchAttackSelectionError{K::CandidateStateUnresolved, c.id};
      case SearchCandidateScreen::RelationUnresolved: return SearchAttackSelectionError{K::RecentRelationUnresolved, c.id};
      case SearchCandidateScreen::Eligible: break;
    }
    if (filter_ != 0) {
      if (capability == nullptr) return SearchAttackSelectionError{K::CandidateCapabilityUnresolved, c.id};
      if ((*capability & filter_) == 0) return std::nullopt;
    } else if (type != owner_type_) {
      return std::nullopt;
    }
    const std::uint32_t d = distance_to(position());
    if (static_cast<std::int32_t>(d) < best_ || (radius_ == 0 && !found_)) {
      best_ = static_cast<std::int32_t>(d);
      found_ = SearchAttackTarget{c.id, d};
    }
    return std::nullopt;
  }

  SearchAttackOutcome outcome() const {
    if (radius_ != 0 && !found_) return SearchAttackOutcome{true, std::nullopt};
    return SearchAttackOutcome{false, found_};
  }

  // Whether a candidate standing at `at` is passed over whatever its screen
  // finds: it is no nearer than the nearest so far (at first the radius).
  // Without a radius the first eligible candidate is taken wherever it stands.
  // The candidate's place is its packed raw word; the test has no branches.
  bool passed_over_at(std::uint64_t raw) const {
    return (radius_ != 0) & (static_cast<std::int32_t>(distance_to(search_raw_position(raw))) >= best_);
  }

 private:
  std::uint32_t distance_to(const std::array<std::uint16_t, 3>& at) const {
    return quarter_square(owner_position_[0], at[0]) + quarter_square(owner_position_[1], at[1]) +
           quarter_square(owner_position_[2], at[2]);
  }

  SearchScreenView owner_;
  std::uint32_t owner_type_;
  std::array<std::uint16_t, 3> owner_position_;
  std::uint32_t radius_;
  std::uint32_t filter_;
  std::int32_t best_;
  std::optional<SearchAttackTarget> found_;
};

// `e` visited, its packed place taken from `place` if the pick asks for it.
template <class Place>
std::optional<SearchAttackSelectionError> search_visit_entity(SearchAttackPick& pick, const entity::Entity& e,
                                                              const Place& place) {
  return pick.visit(SearchScreenView::of(e), &e.capability_flags.value(), e.entity_type,
                    [&] { return search_raw_position(place()); });
}

// The searcher as the pick reads it: its screen, its type and its place.
struct SearchOwner {
  SearchScreenView view;
  std::uint32_t type = 0;
  std::array<std::uint16_t, 3> position{};
};

std::expected<SearchAttackOutcome, SearchAttackSelectionError> search_over_every_entity(
    std::span<const entity::Entity> entities, const SearchOwner& owner, std::uint32_t radius, std::uint32_t filter) {
  SearchAttackPick pick(owner.view, owner.type, owner.position, radius, filter);
  for (const entity::Entity& e : entities) {
    if (auto stopped = search_visit_entity(pick, e, [&] { return e.position_raw(); })) return std::unexpected(*stopped);
  }
  return pick.outcome();
}

constexpr std::size_t SEARCH_BLOCK = entity::CapabilitySearchIndex::SEARCH_BLOCK;

// Fills `batch` with the store positions from `first` (at most a block) a
// search by `filter` must read, in store order, and gives their number. Most
// entities of a world are of no wanted kind: the test of a block's words is
// one pass without branches, and the marks are then read eight at a time.
//
// An entity of a settled word and known relations can only be skipped or
// found eligible: standing no nearer than the pick's nearest so far, it is
// passed over on its place alone, which the store keeps densely, and its
// large record is not read. The nearest so far only comes nearer, so what it
// passes over here the visits of the block would too.
std::size_t search_block_must_read(std::span<const std::uint32_t> words, std::span<const std::uint8_t> relations,
                                   std::span<const std::uint64_t> places, const SearchAttackPick& pick,
                                   std::size_t first, std::uint32_t filter,
                                   std::array<std::uint32_t, SEARCH_BLOCK>& batch) {
  const std::size_t span = std::min(SEARCH_BLOCK, words.size() - first);
  // Most blocks hold no entity to read: one pass without stores tells.
  std::uint32_t any = 0;
  for (std::size_t k = 0; k < span; ++k) {
    any |= (words[first + k] & filter) | static_cast<std::uint32_t>(relations[first + k] == 0);
  }
  if (any == 0) return 0;
  std::array<std::uint8_t, SEARCH_BLOCK> read{};
  for (std::size_t k = 0; k < span; ++k) {
    const std::uint32_t word = words[first + k];
    const bool unknown = relations[first + k] == 0;
    const bool far = (word != entity::UNSETTLED_SEARCH_WORD) & !unknown & pick.passed_over_at(places[first + k]);
    read[k] = static_cast<std::uint8_t>((((word & filter) != 0) | unknown) & !far);
  }
  std::size_t count = 0;
  for (std::size_t eight = 0; eight < SEARCH_BLOCK; eight += 8) {
    std::uint64_t marks = 0;
    std::memcpy(&marks, read.data() + eight, sizeof marks);
    if constexpr (std::endian::native == std::endian::big) marks = std::byteswap(marks);
    // Each mark is 0 or 1: one bit per entity to read, at the bottom of its byte.
    for (; marks != 0; marks &= marks - 1) {
      const auto k = eight + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
      batch[count++] = static_cast<std::uint32_t>(first + k);
    }
  }
  return count;
}

}  // namespace

void ask_for_search_lines(const entity::Entity& e) {
  __builtin_prefetch(&e.id);
  __builtin_prefetch(&e.state_flags);
  __builtin_prefetch(&e.attached_entity_handle);
}

std::expected<SearchAttackOutcome, SearchAttackSelectionError> select_search_attack_target(const SearchAttackQuery& q) {
  const SearchAttackCandidate& owner = *q.owner;
  SearchAttackPick pick(SearchScreenView::of(owner), owner.entity_type, owner.position, q.radius, q.filter);
  for (const SearchAttackCandidate& c : q.candidates) {
    if (auto stopped = pick.visit(SearchScreenView::of(c), c.capability.known_value(), c.entity_type,
                                  [&] { return c.position; })) {
      return std::unexpected(*stopped);
    }
  }
  return pick.outcome();
}

namespace {

// The farthest along any one lane a candidate may stand and still come
// nearer than `best`: each lane alone adds a quarter of its square.
std::uint32_t search_lane_reach(std::int32_t best) {
  // The largest d with d * d / 4 below best, that is d * d below 4 * best.
  const std::uint64_t limit = 4 * static_cast<std::uint64_t>(best) - 1;
  auto d = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(limit)));
  while (d * d > limit) --d;
  while ((d + 1) * (d + 1) <= limit) ++d;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(d, 0xFFFFFFFFu));
}

// The search through the pass's grid: the entities about the owner that the
// grid names, and those that may stop any search wherever they stand, in
// store order. Every other entity lies out of reach along a lane, where it
// can never be taken, and can only be skipped or found eligible: passing it
// over changes nothing. None when the radius takes in too much of the land.
std::optional<std::expected<SearchAttackOutcome, SearchAttackSelectionError>> search_through_grid(
    search_grid::SearchGrid& grid, const entity::EntityManager& store, const SearchOwner& owner, std::uint32_t radius,
    std::uint32_t filter) {
  const std::span<const entity::Entity> entities = store.entities();
  const std::span<const std::uint32_t> words = store.capability_search_words();
  const std::span<const std::uint8_t> relations = store.capability_search_relations_known();
  const std::span<const std::uint64_t> places = store.raw_positions();
  const std::span<const std::uint32_t> stoppers = store.capability_search_stoppers();
  SearchAttackPick pick(owner.view, owner.type, owner.position, radius, filter);
  const std::int32_t best = static_cast<std::int32_t>(radius * radius);
  // A radius whose square wraps to nothing above 0 takes no candidate at all.
  std::vector<std::uint32_t>* near = nullptr;
  std::vector<std::uint32_t> none;
  if (best > 0) {
    near = grid.near(owner.position[0], owner.position[2], search_lane_reach(best));
    if (near == nullptr) return std::nullopt;
  } else {
    near = &none;
  }
  // Of the entities about the owner, a search by capability reads those its
  // words name (an entity of relations not known is among the stoppers).
  std::optional<SearchAttackSelectionError> stopped;
  search_grid::visit_in_store_order(
      grid, entities.size(), *near, [&](std::uint32_t at) { return filter == 0 || (words[at] & filter) != 0; },
      stoppers,
      [&](std::uint32_t at) {
        // Of a settled word and known relations, no nearer than the nearest so
        // far: passed over on its place alone.
        if (words[at] != entity::UNSETTLED_SEARCH_WORD && relations[at] != 0 && pick.passed_over_at(places[at])) {
          return false;
        }
        stopped = search_visit_entity(pick, entities[at], [&] { return places[at]; });
        return stopped.has_value();
      });
  if (stopped) return std::unexpected(*stopped);
  return pick.outcome();
}

}  // namespace

namespace {

std::expected<SearchAttackOutcome, SearchAttackSelectionError> search_in_store(const entity::EntityManager& store,
                                                                              const SearchOwner& owner,
                                                                              std::uint32_t radius,
                                                                              std::uint32_t filter) {
  const std::span<const entity::Entity> entities = store.entities();
  const std::span<const std::uint32_t> words = store.capability_search_words();
  const std::span<const std::uint8_t> relations = store.capability_search_relations_known();
  const std::span<const std::uint32_t> unions = store.capability_search_block_unions();
  const std::span<const std::uint64_t> places = store.raw_positions();
  // An owner whose relations are not known may stop at any entity.
  if (words.size() != entities.size() || relations.size() != entities.size() || places.size() != entities.size() ||
      unions.size() != (entities.size() + SEARCH_BLOCK - 1) / SEARCH_BLOCK || !search_relation_resolved(owner.view)) {
    return search_over_every_entity(entities, owner, radius, filter);
  }
  // Within a radius, through the pass's grid where there is one.
  if (search_grid::SearchGrid* grid = search_grid::bound_grid(store); grid != nullptr && radius != 0) {
    if (auto through = search_through_grid(*grid, store, owner, radius, filter)) {
#ifndef NDEBUG
      // Checked builds hold the search through the grid to the search over every entity.
      if (*through != search_over_every_entity(entities, owner, radius, filter)) {
        qel_core::fatal_stop("the search grid disagrees with the store");
      }
#endif
      return *through;
    }
  }
  // A search for the owner's own type reads types, which the words do not hold.
  if (filter == 0) return search_over_every_entity(entities, owner, radius, filter);
  // The entities a search by `filter` must read: those of the wanted kind,
  // those whose state word is not wholly known (their words hold every bit)
  // and those whose relations are not known (they may stop the search).
  const auto picked = [&]() -> std::expected<SearchAttackOutcome, SearchAttackSelectionError> {
    SearchAttackPick pick(owner.view, owner.type, owner.position, radius, filter);
    // Each block's marks fill the batch's first entries before any is read.
    std::array<std::uint32_t, SEARCH_BLOCK> batch;
    for (std::size_t next = 0; next < entities.size(); next += SEARCH_BLOCK) {
      // A block none of whose entities is of a wanted kind, unsettled or of
      // unknown relations holds nothing to read.
      if ((unions[next / SEARCH_BLOCK] & filter) == 0) continue;
      const std::size_t count = search_block_must_read(words, relations, places, pick, next, filter, batch);
      // The entities named lie far apart in the store: ask for the lines a
      // visit reads a few entities ahead, so that their loads overlap.
      for (std::size_t k = 0; k < count && k < SEARCH_LOOKAHEAD; ++k) ask_for_search_lines(entities[batch[k]]);
      for (std::size_t k = 0; k < count; ++k) {
        if (k + SEARCH_LOOKAHEAD < count) ask_for_search_lines(entities[batch[k + SEARCH_LOOKAHEAD]]);
        const std::uint32_t at = batch[k];
        if (auto stopped = search_visit_entity(pick, entities[at], [&] { return places[at]; })) {
          return std::unexpected(*stopped);
        }
      }
    }
    return pick.outcome();
  }();
#ifndef NDEBUG
  // Checked builds hold the search over the words to the search over every entity.
  if (picked != search_over_every_entity(entities, owner, radius, filter)) {
    qel_core::fatal_stop("the capability search words disagree with the store");
  }
#endif
  return picked;
}

}  // namespace

std::expected<SearchAttackOutcome, SearchAttackSelectionError> select_search_attack_target_in_store(
    const entity::EntityManager& store, const entity::Entity& owner, std::uint32_t radius, std::uint32_t filter) {
  return search_in_store(store, {SearchScreenView::of(owner), owner.entity_type, search_raw_position(owner)}, radius,
                         filter);
}

std::expected<SearchAttackOutcome, SearchAttackSelectionError> select_search_attack_target_in_store(
    const entity::EntityManager& store, const SearchAttackCandidate& owner, std::uint32_t radius, std::uint32_t filter) {
  return search_in_store(store, {SearchScreenView::of(owner), owner.entity_type, owner.position}, radius, filter);
}

namespace {

std::expected<TargetAcquisitionCallbackResult, SearchAttackAcquisitionError> acquisition_of(
    const std::expected<SearchAttackOutcome, SearchAttackSelectionError>& outcome) {
  if (!outcome)
    return std::unexpected(SearchAttackAcquisitionError{SearchAttackAcquisitionErrorKind::Selection, outcome.error()});
  if (outcome->nothing_within_radius) {
    return TargetAcquisitionCallbackResult::selector_tag_consumed(SEARCH_NOTHING_WITHIN_RADIUS_TAG);
  }
  if (!outcome->target)
    return std::unexpected(SearchAttackAcquisitionError::of(SearchAttackAcquisitionErrorKind::SuccessWithoutOutput));
  return TargetAcquisitionCallbackResult::handoff_absent(*outcome->target);
}

}  // namespace

std::expected<TargetAcquisitionCallbackResult, SearchAttackAcquisitionError> evaluate_target_acquisition_callback(
    std::uint32_t radius, std::uint32_t filter, const SearchAttackCandidate& owner,
    std::span<const SearchAttackCandidate> candidates) {
  return acquisition_of(select_search_attack_target({&owner, candidates, radius, filter}));
}

std::expected<TargetAcquisitionCallbackResult, SearchAttackAcquisitionError> evaluate_target_acquisition_in_store(
    const entity::EntityManager& store, const entity::Entity& owner, std::uint32_t radius, std::uint32_t filter) {
  return acquisition_of(select_search_attack_target_in_store(store, owner, radius, filter));
}

std::expected<TargetAcquisitionCallbackResult, SearchAttackAcquisitionError> evaluate_target_acquisition_in_store(
    const entity::EntityManager& store, const SearchAttackCandidate& owner, std::uint32_t radius, std::uint32_t filter) {
  return acquisition_of(select_search_attack_target_in_store(store, owner, radius, filter));
}

std::expected<TargetAcquisitionCallbackResult, SearchAttackAcquisitionError> evaluate_target_acquisition_over_list(
    std::uint32_t radius, std::uint32_t filter, std::uint32_t searcher_id,
    std::span<const SearchAttackCandidate> candidates) {
  const SearchAttackCandidate* own = nullptr;
  for (const SearchAttackCandidate& record : candidates) {
    if (record.id == searcher_id) {
      own = &record;
      break;
    }
  }
  if (own == nullptr) qel_core::fatal_stop("the controlled actor is present in its intrusive-list snapshot");
  return evaluate_target_acquisition_callback(radius, filter, *own, candidates);
}

}  // namespace qel_game::search_attack
