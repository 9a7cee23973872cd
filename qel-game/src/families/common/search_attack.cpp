#include "qel_game/families/common/search_attack.hpp"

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

std::unexpected<SearchAttackSelectionError> selection_error(SearchAttackSelectionErrorKind kind, std::uint32_t id) {
  return std::unexpected(SearchAttackSelectionError{kind, id});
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

std::expected<SearchAttackOutcome, SearchAttackSelectionError> select_search_attack_target(const SearchAttackQuery& q) {
  using K = SearchAttackSelectionErrorKind;
  const SearchAttackCandidate& owner = *q.owner;
  // A signed 32-bit product that wraps, as the first release formed it.
  const auto best_start = static_cast<std::int32_t>(q.radius * q.radius);
  std::int32_t best = best_start;
  std::optional<SearchAttackTarget> found;
  for (const SearchAttackCandidate& c : q.candidates) {
    switch (screen_search_candidate(SearchScreenView::of(owner), SearchScreenView::of(c))) {
      case SearchCandidateScreen::Skip:
        continue;
      case SearchCandidateScreen::StateUnresolved:
        return selection_error(K::CandidateStateUnresolved, c.id);
      case SearchCandidateScreen::RelationUnresolved:
        return selection_error(K::RecentRelationUnresolved, c.id);
      case SearchCandidateScreen::Eligible:
        break;
    }
    if (q.filter != 0) {
      const std::uint32_t* capability = c.capability.known_value();
      if (capability == nullptr) return selection_error(K::CandidateCapabilityUnresolved, c.id);
      if ((*capability & q.filter) == 0) continue;
    } else if (c.entity_type != owner.entity_type) {
      continue;
    }
    const std::uint32_t d = quarter_square(owner.position[0], c.position[0]) +
                            quarter_square(owner.position[1], c.position[1]) +
                            quarter_square(owner.position[2], c.position[2]);
    if (static_cast<std::int32_t>(d) < best || (q.radius == 0 && !found)) {
      best = static_cast<std::int32_t>(d);
      found = SearchAttackTarget{c.id, d};
    }
  }
  if (q.radius != 0 && !found) return SearchAttackOutcome{true, std::nullopt};
  return SearchAttackOutcome{false, found};
}

std::expected<TargetAcquisitionCallbackResult, SearchAttackAcquisitionError> evaluate_target_acquisition_callback(
    std::uint32_t radius, std::uint32_t filter, const SearchAttackCandidate& owner,
    std::span<const SearchAttackCandidate> candidates) {
  const auto outcome = select_search_attack_target({&owner, candidates, radius, filter});
  if (!outcome)
    return std::unexpected(SearchAttackAcquisitionError{SearchAttackAcquisitionErrorKind::Selection, outcome.error()});
  if (outcome->nothing_within_radius) {
    return TargetAcquisitionCallbackResult::selector_tag_consumed(SEARCH_NOTHING_WITHIN_RADIUS_TAG);
  }
  if (!outcome->target)
    return std::unexpected(SearchAttackAcquisitionError::of(SearchAttackAcquisitionErrorKind::SuccessWithoutOutput));
  return TargetAcquisitionCallbackResult::handoff_absent(*outcome->target);
}

}  // namespace qel_game::search_attack
