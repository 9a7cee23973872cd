#pragma once

// The choice of a person's next root task when its current one ends: the
// exploding program when the person is dying, else a weighted choice from
// what is near it. Pure: only the world generator moves (one draw, weighted
// path only).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_initial_selection.hpp"

namespace qel_game::ordinary_type9_root_reselection {

using ordinary_type9_initial_selection::Candidate;
using ordinary_type9_initial_selection::FreshLevel1Type9EvaluatorEvidence;
using ordinary_type9_initial_selection::OrdinaryType9InitializerKind;

struct OrdinaryType9RootReselectionRequest {
  Candidate person;  // the person's own candidate record
  entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime> context;
  const entity::EntityTypeRuntimeMetadata& metadata;
  std::span<const Candidate> candidates;
  std::optional<std::uint16_t> active_model;
};

// The random source and its count of draws taken.
struct RandomSource {
  qel_formats::world_random::WorldRandom& random;
  std::uint64_t& draws;
};

struct OrdinaryType9RootSelection {
  struct Alternate {
    const entity_behavior::BehaviorProgram* program = nullptr;
    friend constexpr bool operator==(const Alternate&, const Alternate&) = default;
  };
  struct Weighted {
    entity_behavior::BehaviorSelection selection;
    FreshLevel1Type9EvaluatorEvidence evaluator_evidence;
    std::uint16_t random_word = 0;
    OrdinaryType9InitializerKind initializer_identity = OrdinaryType9InitializerKind::Wander;
    friend constexpr bool operator==(const Weighted&, const Weighted&) = default;
  };
  std::variant<Alternate, Weighted> choice;
  friend constexpr bool operator==(const OrdinaryType9RootSelection&, const OrdinaryType9RootSelection&) = default;
};

struct OrdinaryType9RootReselectionPlan {
  Candidate person;
  entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime> current;
  entity_behavior::BehaviorContextRuntime replacement;
  OrdinaryType9RootSelection selection;
  std::vector<Candidate> candidates;  // weighted path: the list as it was queried
};

// The error's code is its value (13 is the weighted pick's own error).
enum class OrdinaryType9RootReselectionErrorCode : std::uint8_t {
  UnsupportedOwnerEntityType = 3,
  UnsupportedActiveModel = 4,
  MetadataNotExact = 5,
  CurrentContextUnresolved = 6,
  CurrentContextAbsent = 7,
  CurrentContextNotType9WeightedProgram = 8,
  RootStateBitUnresolved = 9,
  AlternateBehaviorProgramUnavailable = 10,
  AlternateContextReplacementUnavailable = 11,
  NearbySelection = 12,
  WeightedSelection = 13,
  WeightedSelectionReturnedNone = 14,
  WeightedSelectionDidNotConsumeRandom = 15,
  UnsupportedInitializerIdentity = 16,
  WeightedContextReplacementUnavailable = 17,
};
struct OrdinaryType9RootReselectionError {
  OrdinaryType9RootReselectionErrorCode code = OrdinaryType9RootReselectionErrorCode::MetadataNotExact;
  std::uint32_t value = 0;  // the type, model or class the error names
  std::optional<ordinary_type9_initial_selection::NearbySelectionFailure> nearby;
  std::optional<entity_behavior::BehaviorSelectionError> selection;
  friend constexpr bool operator==(const OrdinaryType9RootReselectionError&,
                                   const OrdinaryType9RootReselectionError&) = default;
};

// The weighted choice over a person's rows, counting its draw: one draw for
// the pick. Rows where nothing weighs still take their draw and choose
// nothing (`WeightedSelectionReturnedNone`); rows the choice cannot weigh
// draw nothing (`WeightedSelection`).
std::expected<entity_behavior::BehaviorDraw, OrdinaryType9RootReselectionError> draw_weighted_root_choice(
    std::span<const entity_behavior::BehaviorChoice> choices, const entity_behavior::BehaviorRuleContext& context,
    RandomSource source);

std::expected<OrdinaryType9RootReselectionPlan, OrdinaryType9RootReselectionError>
plan_ordinary_type9_root_reselection(const OrdinaryType9RootReselectionRequest& request, RandomSource random);
// The same plan for a request that views `candidates`: a weighted plan takes
// the list over as its own instead of copying it; any other answer leaves it.
std::expected<OrdinaryType9RootReselectionPlan, OrdinaryType9RootReselectionError>
plan_ordinary_type9_root_reselection(const OrdinaryType9RootReselectionRequest& request, RandomSource random,
                                     std::vector<Candidate>&& candidates);
// The same plan without the list: a weighted plan's `candidates` stay empty.
// For a caller whose applied roots drop the list, and that attaches it again
// (`attach_queried_candidates`, with the list the request viewed) before it
// keeps a plan it could not apply.
std::expected<OrdinaryType9RootReselectionPlan, OrdinaryType9RootReselectionError>
plan_ordinary_type9_root_reselection_without_list(const OrdinaryType9RootReselectionRequest& request,
                                                  RandomSource random);
// The same, with the nearby scans read over the store in place (`store`
// stands for the list; the request's own list is not read).
std::expected<OrdinaryType9RootReselectionPlan, OrdinaryType9RootReselectionError>
plan_ordinary_type9_root_reselection_in_store(const OrdinaryType9RootReselectionRequest& request, RandomSource random,
                                              const ordinary_type9_initial_selection::StoreNearbyView& store);
// A weighted plan's list, as a plan with the list would hold it; any other plan keeps none.
void attach_queried_candidates(OrdinaryType9RootReselectionPlan& plan, std::span<const Candidate> queried);

}  // namespace qel_game::ordinary_type9_root_reselection
