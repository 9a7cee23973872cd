#pragma once

// The tail of a scientist's delivery: the scientist's descriptor contact
// against its factory, planned while the arrival is prepared, checked before
// the delivery and again at its end, and applied last. Also which actors count
// as scientists and what of them the arrival keeps an eye on.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/actors/main_base_abort_observation.hpp"
#include "qel_game/families/factory_production/descriptor_contact.hpp"
#include "qel_game/families/main_base_conversion/main_base_type9_component.hpp"
#include "qel_game/scheduler/task_states/go_to_job_task_state.hpp"

namespace qel_game::factory_pair_suffix {

using main_base_type9_component::SubAConstructor;

// The first release's scientist: a type-8 worker of four 559 models.
inline constexpr std::uint32_t SCIENTIST_TYPE = 8;
inline constexpr std::uint16_t SCIENTIST_MODEL = 559;

// Whether the type's row is one a scientist may run on.
bool scientist_metadata_authenticates(std::uint32_t entity_type, const entity::EntityTypeRuntimeMetadata& metadata);
// Whether `scientist_id` names an actor that counts as a scientist.
bool scientist_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t scientist_id);

// What of a scientist's own runtime the arrival compares. Only the first
// release's scientist (a type-8 worker without a runtime record of its own)
// is delivered by this system.
struct FactoryScientistRuntime {
  enum class Kind : std::uint8_t { Absent, FirstReleaseScientist };
  Kind kind = Kind::Absent;
  static FactoryScientistRuntime from_entity(const entity::Entity& e);
  bool present() const { return kind != Kind::Absent; }
  friend constexpr bool operator==(const FactoryScientistRuntime&, const FactoryScientistRuntime&) = default;
};

// A scientist's pose: its basis from its heading and stored angle words.
struct ScientistPose {
  hover::HoverBasis basis{};
  std::uint16_t heading_word = 0;
  std::uint16_t pitch_word = 0;
  std::uint16_t roll_word = 0;
  friend constexpr bool operator==(const ScientistPose&, const ScientistPose&) = default;
};

// The Go To Job task's target record and its job word.
struct GoToJobPrivateState {
  wander_near_location::WanderNearPrivateState target{};
  std::uint32_t job_word = 0;
  friend constexpr bool operator==(const GoToJobPrivateState&, const GoToJobPrivateState&) = default;
};

struct FactoryPairSuffixError {
  enum class Kind : std::uint8_t {
    FactoryUnavailable,
    ScientistUnavailable,
    FactoryComponentUnavailable,
    FactoryComponentMismatch,
    CandidateBehaviorUnavailable,
    CandidateBehaviorMismatch,
    CandidateComponentUnavailable,
    CandidateComponentMismatch,
    OrientationUnavailable,
    OrientationMismatch,
    ScientistMetadataUnavailable,
    SubAUnavailable,
    PrimaryTaskUnavailable,
  };
  Kind kind = Kind::FactoryUnavailable;
  std::uint32_t entity_id = 0;
  // `CandidateBehaviorUnavailable(9)`.
  std::string debug() const;
  friend constexpr bool operator==(const FactoryPairSuffixError&, const FactoryPairSuffixError&) = default;
};

std::expected<ScientistPose, FactoryPairSuffixError> scientist_pose(const entity::Entity& scientist, std::uint32_t id);
std::expected<GoToJobPrivateState, FactoryPairSuffixError> go_to_job_private_state(const entity::Entity& scientist,
                                                                                   std::uint32_t id);

// The contact as the suffix reports it.
struct FactoryPairCandidateComponents {
  enum class Kind : std::uint8_t { Miss, Applied };
  Kind kind = Kind::Miss;
  std::int32_t forward_projection_raw = 0;
  std::uint16_t heading_raw_before = 0;  // Applied
  std::uint16_t heading_raw_after = 0;   // Applied
  friend constexpr bool operator==(const FactoryPairCandidateComponents&,
                                   const FactoryPairCandidateComponents&) = default;
};

struct FactoryPairSuffixPlan {
  FactoryScientistRuntime runtime{};
  SubAConstructor sub_a_before{};
  SubAConstructor sub_a_after{};
  bool applied = false;
  entity::RetailOptional<entity_behavior::BehaviorContextRuntime> behavior_context{};
  entity::MainBaseAbortActorObservation factory_observation{};
  entity::MainBaseAbortActorObservation scientist_observation{};
  std::optional<actor_task_owner::ActorTaskId> primary_task_id{};
  std::uint32_t factory_id = 0;
  std::uint32_t scientist_id = 0;
  std::uint32_t scientist_type = 0;
  GoToJobPrivateState go_to_job{};
  ScientistPose pose{};
  std::uint16_t planned_heading_word = 0;
  std::uint64_t factory_position_raw = 0;    // low 48 bits
  std::uint64_t scientist_position_raw = 0;  // low 48 bits
  FactoryPairCandidateComponents contact{};
  friend bool operator==(const FactoryPairSuffixPlan&, const FactoryPairSuffixPlan&) = default;
};

struct FactoryPairSuffixOutcome {
  std::uint32_t factory_id = 0;
  std::uint32_t scientist_id = 0;
  FactoryPairCandidateComponents candidate_components{};
  // `FactoryPairSuffixOutcome { factory_id: 5, scientist_id: 9, candidate_behavior: SkippedNull, ... }`.
  std::string debug() const;
  friend constexpr bool operator==(const FactoryPairSuffixOutcome&, const FactoryPairSuffixOutcome&) = default;
};

// Plans the suffix of `scientist_id` arriving at `factory_id`; nothing changes.
std::expected<FactoryPairSuffixPlan, FactoryPairSuffixError> plan_factory_pair_suffix(
    const entity::EntityManager& manager, std::uint32_t factory_id, std::uint32_t scientist_id);

// What the plan still rests on: 2 when all holds, 0 when the factory side
// changed, 1 when the scientist side changed.
inline constexpr int SUFFIX_PLAN_HOLDS = 2;
inline constexpr int SUFFIX_FACTORY_CHANGED = 0;
inline constexpr int SUFFIX_SCIENTIST_CHANGED = 1;
int validate_factory_pair_suffix_plan(const entity::EntityManager& manager, const FactoryPairSuffixPlan& plan);

// Turns the scientist as planned (a factory behind it leaves it as it is).
// The plan must have been validated just before.
FactoryPairSuffixOutcome apply_factory_pair_suffix(entity::EntityManager& manager, const FactoryPairSuffixPlan& plan);

}  // namespace qel_game::factory_pair_suffix
