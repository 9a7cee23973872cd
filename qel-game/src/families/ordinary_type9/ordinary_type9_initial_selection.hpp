#pragma once

// What a person's first choice of root task is made from: the nearby
// evidence its candidate records give, and the record of the choice that the
// preflight of the chosen initializer checks the person against.

#include <cstdint>
#include <expected>
#include <string_view>
#include <optional>
#include <span>
#include <vector>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9.hpp"

namespace qel_game::ordinary_type9_initial_selection {

using intro2_type9::Candidate;

inline constexpr std::uint32_t NOTHING_NEARBY_ID = 0x4BE8B8;
// The box half-size of the people's nearby scans (15 world units).
inline constexpr std::int32_t NEARBY_HALF_SIZE = 3840;

enum class FreshLevel1Type9NearbyRule : std::uint8_t { BaddieNearby, PlayerNearby, BaseNearby };
// The capability bits a rule looks for.
constexpr std::uint32_t kind_mask(FreshLevel1Type9NearbyRule rule) {
  switch (rule) {
    case FreshLevel1Type9NearbyRule::BaddieNearby: return 8;
    case FreshLevel1Type9NearbyRule::PlayerNearby: return 1;
    case FreshLevel1Type9NearbyRule::BaseNearby: return 32;
  }
  return 0;
}

struct FreshLevel1Type9NearbyEvidence {
  bool present = false;
  std::uint32_t selected_candidate = NOTHING_NEARBY_ID;  // what the scan returned, found or not
  friend constexpr bool operator==(const FreshLevel1Type9NearbyEvidence&,
                                   const FreshLevel1Type9NearbyEvidence&) = default;
};

struct FreshLevel1Type9EvaluatorEvidence {
  FreshLevel1Type9NearbyEvidence baddie_nearby;
  FreshLevel1Type9NearbyEvidence player_nearby;
  FreshLevel1Type9NearbyEvidence base_nearby;
  friend constexpr bool operator==(const FreshLevel1Type9EvaluatorEvidence&,
                                   const FreshLevel1Type9EvaluatorEvidence&) = default;
};

// A scan that could not be completed: status 1 and the candidate it stopped at.
struct NearbyScanFailure {
  std::uint32_t status = 1;
  std::uint32_t id = 0;
  friend constexpr bool operator==(const NearbyScanFailure&, const NearbyScanFailure&) = default;
};

// The first candidate in list order of the kind within the box around the
// querier (strictly closer than `half_size` on every axis, across the wrap),
// skipping the querier itself, the dying and dead, and its recent-relation
// target. A candidate whose state is not known fails the scan.
std::expected<FreshLevel1Type9NearbyEvidence, NearbyScanFailure> scan_nearby(const Candidate& querier,
                                                                            std::span<const Candidate> candidates,
                                                                            std::uint32_t kind_mask,
                                                                            std::int32_t half_size);

// The same scan with the people's box of 3840 raw units.
std::expected<FreshLevel1Type9NearbyEvidence, NearbyScanFailure> evaluate_nearby(const Candidate& querier,
                                                                               std::span<const Candidate> candidates,
                                                                               std::uint32_t kind_mask);

// The three scans a choice runs, in order; the failure names its rule.
struct NearbySelectionFailure {
  FreshLevel1Type9NearbyRule rule = FreshLevel1Type9NearbyRule::BaddieNearby;
  NearbyScanFailure error;
  friend constexpr bool operator==(const NearbySelectionFailure&, const NearbySelectionFailure&) = default;
};
std::expected<FreshLevel1Type9EvaluatorEvidence, NearbySelectionFailure> evaluate_all_nearby(
    const Candidate& querier, std::span<const Candidate> candidates);

// The store as the list of its candidate records, read in place: every
// entity's `intro2_type9::candidate`, but `own`'s record is `own_record`.
// With the store's capability search words and their block unions, the
// scans read only the entities they may stop at.
struct StoreNearbyView {
  std::span<const entity::Entity> entities;
  const entity::Entity* own = nullptr;
  Candidate own_record{};
  std::span<const std::uint32_t> words{};
  std::span<const std::uint32_t> unions{};
  std::span<const std::uint64_t> raw_positions{};  // the store's packed places, beside the words
};
// The same three scans over that list, without building it.
std::expected<FreshLevel1Type9EvaluatorEvidence, NearbySelectionFailure> evaluate_all_nearby_in_store(
    const Candidate& querier, const StoreNearbyView& store);

// The weight rules' factors of the people's list (rules 7, 6, 12).
entity_behavior::BehaviorRuleContext rule_context(const FreshLevel1Type9EvaluatorEvidence& evidence,
                                                  std::string_view impossible_message);

// Which initializer a chosen class runs.
enum class OrdinaryType9InitializerKind : std::uint8_t { RunAway, AttractAttention, GoToJob, Wander };
std::optional<OrdinaryType9InitializerKind> initializer_kind(std::uint32_t class_id);

struct OrdinaryType9SelectedEvidence {
  std::uint32_t owner_id = 0;
  std::optional<std::uint64_t> authored_spawn_index;
  entity::OrdinaryType9PendingInitialSelection anchor;  // the birth anchor (its custody record)
  entity_behavior::BehaviorSelection selection;
  FreshLevel1Type9EvaluatorEvidence evaluator_evidence;
  std::uint16_t selector_random_word = 0;
  friend constexpr bool operator==(const OrdinaryType9SelectedEvidence&, const OrdinaryType9SelectedEvidence&) = default;
};

// What the level's spawn list admits in place of a birth receipt: the
// person's Sub-D stagger byte and birth custody.
struct LevelSpawnAdmission {
  std::uint8_t stagger_seed = 0;
  entity::OrdinaryType9PendingInitialSelection birth;
  friend constexpr bool operator==(const LevelSpawnAdmission&, const LevelSpawnAdmission&) = default;
};

// What the birth was admitted by.
struct BirthProvenance {
  std::optional<entity::OrdinaryType9NativeReceipt> receipt;  // none: the spawn-list admission
  LevelSpawnAdmission admission;

  const entity::OrdinaryType9PendingInitialSelection& birth() const {
    return receipt ? receipt->pending_initial_selection : admission.birth;
  }
};

struct OrdinaryType9InitialSelection {
  std::optional<std::uint64_t> authored_spawn_index;
  BirthProvenance provenance;
  OrdinaryType9SelectedEvidence selected;
  Candidate owner_snapshot;
  std::span<const Candidate> candidates;  // the list the nearby scans read, held by the caller
  std::uint16_t random_word = 0;
  OrdinaryType9InitializerKind kind = OrdinaryType9InitializerKind::Wander;
};

}  // namespace qel_game::ordinary_type9_initial_selection
