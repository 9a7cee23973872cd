#pragma once

// The Go To Job task of people and workers: the nearest job with room in the
// owner's box, planned after the owner's type proves it has the mover the
// task needs, then installed as the owner's one task, a walk of at most
// 5000 ms toward the job at a third above the type's base speed.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/ordinary_type9/job_nearby.hpp"
#include "qel_game/scheduler/task_states/go_to_job_task_state.hpp"

namespace qel_game::go_to_job {

using actor_task_owner::ActorTaskSlot;
using job_nearby::RawJobPosition;
using job_nearby::RetailStateWord;

// How long a Go To Job walk may last.
inline constexpr std::uint32_t GO_TO_JOB_LIFETIME_MS = 5000;

// One nearby entity as the set-up reads it.
struct GoToJobCandidate {
  std::uint32_t capability_tag = 0;  // bit 0: unresolved
  std::uint32_t capability_bits = 0;
  std::uint32_t capacity_tag = job_nearby::CAPACITY_NONE;
  std::int32_t count = 0;
  std::int32_t limit = 0;
  std::uint32_t id = 0;
  RetailStateWord state{};
  RawJobPosition position_raw{};
  friend constexpr bool operator==(const GoToJobCandidate&, const GoToJobCandidate&) = default;
};

// The same words without the position, as the people's frame records them.
struct GoToJobCandidateEvidence {
  std::uint32_t capability_tag = 0;
  std::uint32_t capability_bits = 0;
  std::uint32_t capacity_tag = job_nearby::CAPACITY_NONE;
  std::int32_t count = 0;
  std::int32_t limit = 0;
  std::uint32_t id = 0;
  RetailStateWord state{};
  friend constexpr bool operator==(const GoToJobCandidateEvidence&, const GoToJobCandidateEvidence&) = default;
};

// An entity's job words: its capability word and, for a factory that keeps
// staff, its places.
GoToJobCandidateEvidence go_to_job_candidate_evidence(const entity::Entity& entity);
// The job words of every entity, in the store's order.
std::vector<GoToJobCandidateEvidence> go_to_job_candidate_evidence(std::span<const entity::Entity> entities);
// The same words in `into`, whose storage serves one root change after another.
void go_to_job_candidate_evidence(std::span<const entity::Entity> entities, std::vector<GoToJobCandidateEvidence>& into);

// The owner type's Sub-A descriptor as the set-up reads it.
struct SubADescriptorWords {
  std::uint16_t tag = 0;  // 0 absent, 1 present, 2 unresolved
  std::int16_t acceleration_raw = 0;
  std::int16_t overspeed_correction_raw = 0;
  std::int16_t target_speed_base_raw = 0;
  static SubADescriptorWords of(const entity::EntityTypeRuntimeMetadata& metadata);
  friend constexpr bool operator==(const SubADescriptorWords&, const SubADescriptorWords&) = default;
};

struct GoToJobSetupRequest {
  std::span<const GoToJobCandidate> candidates;
  std::uint32_t owner_capability_tag = 0;  // 1: unresolved
  std::uint32_t owner_capability_bits = 0;
  SubADescriptorWords sub_a{};
  std::uint32_t owner_id = 0;
  RawJobPosition owner_position_raw{};
  std::uint16_t owner_entity_type = 0;
  entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonMoverComponentTopology> topology;
  std::int32_t box_radius = 0;  // raw units; 0: no box
};

// One step of a plan: empty a slot, or publish the Go To Job task.
struct ClearSlot {
  ActorTaskSlot slot = ActorTaskSlot::Primary;
  friend constexpr bool operator==(const ClearSlot&, const ClearSlot&) = default;
};
struct Publish {
  ActorTaskSlot slot = ActorTaskSlot::Primary;
  std::optional<std::uint32_t> target;
  RawJobPosition origin{};
  friend constexpr bool operator==(const Publish&, const Publish&) = default;
};
using GoToJobAction = std::variant<ClearSlot, Publish>;

enum class GoToJobApplyErrorKind : std::uint8_t { OwnerRuntimeMismatch, Prepare };
struct GoToJobApplyError {
  GoToJobApplyErrorKind kind = GoToJobApplyErrorKind::OwnerRuntimeMismatch;
  std::uint32_t planned_owner_id = 0;
  std::uint32_t runtime_owner_id = 0;
  std::uint32_t prepare = 0;  // the caller's own error
  friend constexpr bool operator==(const GoToJobApplyError&, const GoToJobApplyError&) = default;
};

enum class GoToJobRuntimeBindErrorKind : std::uint8_t { SubARuntimeUnavailable, OwnerRuntimeMismatch };
struct GoToJobRuntimeBindError {
  GoToJobRuntimeBindErrorKind kind = GoToJobRuntimeBindErrorKind::SubARuntimeUnavailable;
  std::uint32_t planned_owner_id = 0;
  std::uint32_t runtime_owner_id = 0;
  friend constexpr bool operator==(const GoToJobRuntimeBindError&, const GoToJobRuntimeBindError&) = default;
};

// What an apply did to the owner: its one draw and the speed it set.
struct GoToJobConstructorEffects {
  std::uint16_t random_sample_low16 = 0;
  std::int32_t sub_a_target_speed_raw = 0;
  friend constexpr bool operator==(const GoToJobConstructorEffects&, const GoToJobConstructorEffects&) = default;
};

struct GoToJobSetupPlan {
  std::optional<std::uint32_t> target;
  GoToJobAction first_action = ClearSlot{ActorTaskSlot::Secondary};
  GoToJobAction second_action = ClearSlot{ActorTaskSlot::Tertiary};
  GoToJobAction final_action = Publish{};
  std::int32_t sub_a_target_speed_raw = 0;
  std::int16_t target_speed_base_raw = 0;
  std::uint32_t owner_id = 0;

  // Installs the plan: empties Secondary and Tertiary, draws one random word,
  // sets the Sub-A target speed and publishes the task into Primary. A plan
  // made for another owner changes nothing. The first form reports the
  // draw's upper 16 bits; the second draws the same word and drops it.
  std::expected<void, GoToJobApplyError> apply_with_constructor_effects_and_retirement(
      entity::ActorTasks& tasks, std::uint32_t runtime_owner_id, qel_formats::world_random::WorldRandom& random,
      entity::SubAPropulsionRuntime& sub_a, std::optional<std::uint16_t>& random_sample) const;
  std::expected<void, GoToJobApplyError> apply_with_constructor_effects_and_retirement(
      entity::ActorTasks& tasks, std::uint32_t runtime_owner_id, qel_formats::world_random::WorldRandom& random,
      entity::SubAPropulsionRuntime& sub_a) const;

  friend constexpr bool operator==(const GoToJobSetupPlan&, const GoToJobSetupPlan&) = default;
};

enum class GoToJobConstructorSuffixErrorKind : std::uint8_t {
  WrongEntityType,
  UnresolvedComponentTopology,
  MissingSubA,
  SubHPresent,
  SubGPresent,
  SubFPresent,
  UnresolvedSubADescriptor,
  MissingSubADescriptor,
};
enum class GoToJobSetupErrorKind : std::uint8_t {
  OwnerCapabilityUnresolved,
  CandidateStateUnresolved,
  CandidateCapabilityUnresolved,
  CandidateCapacityUnresolved,
  ConstructorSuffix,
};
struct GoToJobSetupError {
  GoToJobSetupErrorKind kind = GoToJobSetupErrorKind::OwnerCapabilityUnresolved;
  std::uint32_t id = 0;                   // the candidate's
  GoToJobConstructorSuffixErrorKind suffix = GoToJobConstructorSuffixErrorKind::WrongEntityType;
  std::uint16_t actual_entity_type = 0;  // WrongEntityType
  friend constexpr bool operator==(const GoToJobSetupError&, const GoToJobSetupError&) = default;
};

// The nearest job in the box (the first of equal distances) and the plan
// that walks to it; a plan without target when there is none.
std::expected<GoToJobSetupPlan, GoToJobSetupError> plan_go_to_job_setup(const GoToJobSetupRequest& request);

// The task a plan publishes: toward `target` (0: none) from `origin`.
GoToJobTaskState go_to_job_task_state(std::optional<std::uint32_t> target, const RawJobPosition& origin);

// The checked steps of an apply after the owner check, shared by every
// caller: the three actions in place, the Secondary and Tertiary tasks
// retired through `retire`, one draw, the speed, the publication.
template <class Observer = actor_task_owner::NoRetirementObserver>
GoToJobConstructorEffects commit_go_to_job_plan(const GoToJobSetupPlan& plan, entity::ActorTasks& tasks,
                                                qel_formats::world_random::WorldRandom& random,
                                                entity::SubAPropulsionRuntime& sub_a, Observer retire = {});

void check_first_action(const GoToJobSetupPlan& plan);
void check_second_action(const GoToJobSetupPlan& plan);
const Publish& check_final_action(const GoToJobSetupPlan& plan);

template <class Observer>
GoToJobConstructorEffects commit_go_to_job_plan(const GoToJobSetupPlan& plan, entity::ActorTasks& tasks,
                                                qel_formats::world_random::WorldRandom& random,
                                                entity::SubAPropulsionRuntime& sub_a, Observer retire) {
  check_first_action(plan);
  tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary, retire);
  check_second_action(plan);
  tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary, retire);
  const Publish& publish = check_final_action(plan);
  const std::uint32_t state = random.next();
  sub_a.target_speed_raw = entity_collision_state::RetailRuntimeValue<std::int32_t>::known(plan.sub_a_target_speed_raw);
  sub_a.direction_multiplier = 1.0f;
  tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary,
      actor_task_dispatcher::ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::GoToJob>(
          go_to_job_task_state(publish.target, publish.origin)),
      retire);
  return {static_cast<std::uint16_t>(state >> 16), plan.sub_a_target_speed_raw};
}

}  // namespace qel_game::go_to_job
