#pragma once

// The search for a target to attack: the nearest eligible actor within the
// searcher's radius, skipping itself, the dying, those of the wrong kind and
// those it has been attached to (or that were attached to it) within the
// last 0.75 s. `search_attack_live_list_snapshot` takes the candidates from
// the store; `select_search_attack_target` picks one (or
// `select_search_attack_target_in_store`, from the store as it stands);
// `evaluate_target_acquisition_callback` turns the pick into the Target
// Acquisition task's result.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "qel_game/actors/entity.hpp"

namespace qel_game::entity {
class EntityManager;
}

namespace qel_game::search_attack {

using entity_collision_state::RetailRuntimeValue;
using entity_collision_state::RetailStateWord;

// One entity as the search sees it, taken from the store when the list is
// built (so the list outlives changes to the store within the frame).
struct SearchAttackCandidate {
  RetailRuntimeValue<std::uint32_t> capability;
  RetailStateWord state_word{};
  RetailRuntimeValue<std::optional<std::uint32_t>> attached_entity_handle;
  RetailRuntimeValue<std::uint32_t> attachment_age_micros;
  std::uint32_t id = 0;
  std::uint32_t entity_type = 0;
  std::array<std::uint16_t, 3> position{};  // raw x, y, z
};

SearchAttackCandidate search_attack_candidate(const entity::Entity& entity);

// The live list, one record per entity in store order. The second form
// refills `list` (keeping its capacity) for callers that build it once a frame.
std::vector<SearchAttackCandidate> search_attack_live_list_snapshot(std::span<const entity::Entity> entities);
void search_attack_live_list_snapshot(std::span<const entity::Entity> entities,
                                      std::vector<SearchAttackCandidate>& list);

// The screen every search over the live list applies first, in its order:
// the searcher itself and the dying are skipped, an unknown state word is an
// error; then a relation of either side to the other younger than 0.75 s
// skips the candidate, and an unknown attachment (or age) is an error.
enum class SearchCandidateScreen : std::uint8_t { Eligible, Skip, StateUnresolved, RelationUnresolved };

// What the screen reads of one side, from a list record or the entity itself.
struct SearchScreenView {
  std::uint32_t id = 0;
  const RetailStateWord& state_word;
  const RetailRuntimeValue<std::optional<std::uint32_t>>& attached_entity_handle;
  const RetailRuntimeValue<std::uint32_t>& attachment_age_micros;

  static SearchScreenView of(const SearchAttackCandidate& c) {
    return {c.id, c.state_word, c.attached_entity_handle, c.attachment_age_micros};
  }
  static SearchScreenView of(const entity::Entity& e) {
    return {e.id, e.state_flags, e.attached_entity_handle, e.attachment_age_micros};
  }
};
SearchCandidateScreen screen_search_candidate(const SearchScreenView& owner, const SearchScreenView& candidate);

// Whether the searcher's own side of every relation is known: its attachment,
// and the attachment's age when it has one. Only then can the screen of a
// candidate be judged without the searcher.
bool search_relation_resolved(const SearchScreenView& side);
// Whether every searcher whose own relation is known passes `candidate` over
// without effect: the screen skips it, or finds it eligible while it is of no
// kind the search wants (`wanted_kind`). A look-out over the store drops
// such candidates before its own screen.
bool search_candidate_passed_over_by_any(const SearchScreenView& candidate, bool wanted_kind);

// A walk over the store that reads entities lying far apart asks for the
// lines a visit reads (id, state word, attachment) this many entities ahead,
// so that their loads overlap.
inline constexpr std::size_t SEARCH_LOOKAHEAD = 8;
void ask_for_search_lines(const entity::Entity& e);

struct SearchAttackQuery {
  const SearchAttackCandidate* owner = nullptr;
  std::span<const SearchAttackCandidate> candidates;
  std::uint32_t radius = 0;  // 0: unbounded
  std::uint32_t filter = 0;  // 0: the owner's own type; otherwise a capability mask
};

struct SearchAttackTarget {
  std::uint32_t id = 0;
  std::uint32_t scaled_distance_squared_raw = 0;  // a quarter of the squared distance
  friend constexpr bool operator==(const SearchAttackTarget&, const SearchAttackTarget&) = default;
};

inline constexpr std::uint32_t SEARCH_NOTHING_WITHIN_RADIUS_TAG = 0x4BE8C0;
// A relation younger than this (µs) keeps two actors from attacking each other.
inline constexpr std::uint32_t SEARCH_RECENT_RELATION_MICROS = 750000;

struct SearchAttackOutcome {
  bool nothing_within_radius = false;  // carries SEARCH_NOTHING_WITHIN_RADIUS_TAG
  std::optional<SearchAttackTarget> target;
  friend constexpr bool operator==(const SearchAttackOutcome&, const SearchAttackOutcome&) = default;
};

enum class SearchAttackSelectionErrorKind : std::uint8_t {
  CandidateStateUnresolved = 0,
  CandidateCapabilityUnresolved = 1,
  RecentRelationUnresolved = 2,
};
struct SearchAttackSelectionError {
  SearchAttackSelectionErrorKind kind = SearchAttackSelectionErrorKind::CandidateStateUnresolved;
  std::uint32_t id = 0;
  friend constexpr bool operator==(const SearchAttackSelectionError&, const SearchAttackSelectionError&) = default;
};

std::expected<SearchAttackOutcome, SearchAttackSelectionError> select_search_attack_target(
    const SearchAttackQuery& query);
// The same pick over the store as it stands, reading the entities in place
// (no list is taken): a search by capability, whose owner's relations are
// known, reads only the entities the store's capability words name.
std::expected<SearchAttackOutcome, SearchAttackSelectionError> select_search_attack_target_in_store(
    const entity::EntityManager& store, const entity::Entity& owner, std::uint32_t radius, std::uint32_t filter);
// The same, the owner's record given (as it stood when its frame began): the
// store's entity of the owner's id is passed over like any record of it.
std::expected<SearchAttackOutcome, SearchAttackSelectionError> select_search_attack_target_in_store(
    const entity::EntityManager& store, const SearchAttackCandidate& owner, std::uint32_t radius, std::uint32_t filter);

// The acquisition's errors in declaration order; with the three selection
// kinds counted first their codes run 0 to 13.
enum class SearchAttackAcquisitionErrorKind : std::uint8_t {
  Selection = 0,  // codes 0 to 2, by the selection error's kind
  SuccessWithoutOutput = 3,
  HandoffContextUnavailable = 4,
  NotClass7Variant0 = 5,
  PursuingStyleUnavailable = 6,
  Ade0TopologyUnresolved = 7,
  Ade0SubARuntimeUnavailable = 8,
  Ade0SubFUnsupported = 9,
  Ade0AimPrepare = 10,
  Ade0ChasePrepare = 11,
  Ade0AimAudioUnresolved = 12,
  Ade0PreludeAudioUnresolved = 13,
};
struct SearchAttackAcquisitionError {
  SearchAttackAcquisitionErrorKind kind = SearchAttackAcquisitionErrorKind::SuccessWithoutOutput;
  std::optional<SearchAttackSelectionError> selection;  // Selection only
  static constexpr SearchAttackAcquisitionError of(SearchAttackAcquisitionErrorKind kind) {
    return {kind, std::nullopt};
  }
  // The code of the first release: a selection error by its kind, the others by their place.
  constexpr std::uint32_t code() const {
    return selection ? static_cast<std::uint32_t>(selection->kind) : static_cast<std::uint32_t>(kind);
  }
  friend constexpr bool operator==(const SearchAttackAcquisitionError&, const SearchAttackAcquisitionError&) = default;
};

// The Target Acquisition task's callback result.
struct TargetAcquisitionCallbackResult {
  enum class Kind : std::uint8_t {
    SelectorTagConsumed,    // Zero: nothing within the radius
    BehaviorHandoffAbsent,  // Zero: a target, but no hand-off
    TaggedTargetAccepted,
    PropagateBehaviorResult,
  };
  Kind kind = Kind::SelectorTagConsumed;
  std::optional<SearchAttackTarget> target;  // output_write / target
  std::uint32_t retail_tag_address = 0;      // SelectorTagConsumed
  std::uint32_t singleton = 0;               // TaggedTargetAccepted
  std::uint32_t result = 0;                  // PropagateBehaviorResult

  static constexpr TargetAcquisitionCallbackResult selector_tag_consumed(std::uint32_t tag) {
    return {Kind::SelectorTagConsumed, std::nullopt, tag, 0, 0};
  }
  static constexpr TargetAcquisitionCallbackResult handoff_absent(SearchAttackTarget target) {
    return {Kind::BehaviorHandoffAbsent, target, 0, 0, 0};
  }
  static constexpr TargetAcquisitionCallbackResult accepted(SearchAttackTarget target, std::uint32_t singleton) {
    return {Kind::TaggedTargetAccepted, target, 0, singleton, 0};
  }
  friend constexpr bool operator==(const TargetAcquisitionCallbackResult&,
                                   const TargetAcquisitionCallbackResult&) = default;
};

std::expected<TargetAcquisitionCallbackResult, SearchAttackAcquisitionError> evaluate_target_acquisition_callback(
    std::uint32_t radius, std::uint32_t filter, const SearchAttackCandidate& owner,
    std::span<const SearchAttackCandidate> candidates);
// The same evaluation over the store as it stands, the owner one of its
// entities (the in-store pick: no list is taken).
std::expected<TargetAcquisitionCallbackResult, SearchAttackAcquisitionError> evaluate_target_acquisition_in_store(
    const entity::EntityManager& store, const entity::Entity& owner, std::uint32_t radius, std::uint32_t filter);
std::expected<TargetAcquisitionCallbackResult, SearchAttackAcquisitionError> evaluate_target_acquisition_in_store(
    const entity::EntityManager& store, const SearchAttackCandidate& owner, std::uint32_t radius, std::uint32_t filter);
// The evaluation of a Target Acquisition step over a list that holds its
// searcher: the first record of `searcher_id` is the owner's (a list without
// one stops the program).
std::expected<TargetAcquisitionCallbackResult, SearchAttackAcquisitionError> evaluate_target_acquisition_over_list(
    std::uint32_t radius, std::uint32_t filter, std::uint32_t searcher_id,
    std::span<const SearchAttackCandidate> candidates);

}  // namespace qel_game::search_attack
