#pragma once

// The Attract Attention root's task graphs and the records that name them.
//
// A person attracting attention runs one of two graphs. The Attract graph:
// a local wander in Primary (the person stays about the spot), a Candidate
// in Secondary that looks for someone to show itself to (only some graphs
// have one), and the one-second Cue in Tertiary, the attention call. The
// Target Route graph: one route in Primary that walks the person to the
// candidate it accepted, for at most five seconds.
//
// The owner records are plain values; each proves nothing until its
// validator has accepted it against the live person. The Target Route
// owner's tick walks the person one frame; the Attract root, the Wander and
// the Go To Job roots all tick their route through it, each with its own
// mover.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>

#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game::attract_attention {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_owner::ActorTaskId;
using actor_task_owner::ActorTaskSlot;
using actor_task_owner::ActorTaskVisit;
using entity_collision_state::CommonAxisDescriptor;
using entity_collision_state::RetailRuntimeValue;

// The constants of the graphs.
inline constexpr std::uint32_t CANDIDATE_FILTER_OVERRIDE = 0x201;
inline constexpr std::uint32_t CUE_LIFETIME_MS = 1000;
inline constexpr std::uint32_t LOCAL_WANDER_LIFETIME_MS = 1000;
inline constexpr std::uint32_t TARGET_ROUTE_LIFETIME_MS = 5000;
inline constexpr std::int32_t SEARCH_RANGE = 3840;
inline constexpr std::uint16_t SEARCH_FILTER = 132;
inline constexpr std::uint32_t ATTRACT_STYLE_FRAME = 0x4C86B0;
inline constexpr std::uint32_t TARGET_ROUTE_STYLE_FRAME = 0x4C86F8;
inline constexpr std::uint8_t ATTRACT_CLASS = 45;
// The Sub-A target speed base the Candidate's acceptance uses.
inline constexpr std::int16_t CANDIDATE_SPEED_BASE = 250;

// The randomized Sub-A target speed of a 16-bit word for a speed base:
// base + base × (word >> 8) / 2560, truncating toward zero.
constexpr std::int32_t derived_target_speed(std::int16_t base, std::uint16_t word) {
  return base + (std::int32_t{base} * std::int32_t{word >> 8}) / 2560;
}
// The speed of the walk to an accepted target: a third above the base.
constexpr std::int32_t final_target_speed(std::int16_t base) { return (4 * std::int32_t{base}) / 3; }

struct GuardLocationSearchContext {
  std::uint32_t range = 0;
  std::uint32_t filter = 0;
  friend constexpr bool operator==(const GuardLocationSearchContext&, const GuardLocationSearchContext&) = default;
};

struct OrdinaryType9AttractAttentionCandidateOwner {
  std::uint32_t entity_id = 0;
  ActorTaskVisit visit{ActorTaskSlot::Secondary, 0};
  GuardLocationSearchContext search_context{};
  std::optional<std::uint32_t> context_target_at_issuance;
  std::uint32_t context_auxiliary_at_issuance = 0;
  CommonAxisDescriptor actor_common_axis{};
  friend bool operator==(const OrdinaryType9AttractAttentionCandidateOwner&,
                         const OrdinaryType9AttractAttentionCandidateOwner&) = default;
};

struct OrdinaryType9AttractAttentionCueOwner {
  std::uint32_t entity_id = 0;
  ActorTaskId primary_task_id = 0;
  std::optional<ActorTaskId> secondary_task_id;  // the Candidate, when the graph has one
  ActorTaskVisit visit{ActorTaskSlot::Tertiary, 0};
  std::optional<std::uint32_t> context_target_at_issuance;
  std::uint32_t context_auxiliary_at_issuance = 0;
  CommonAxisDescriptor actor_common_axis_at_issuance{};
  friend bool operator==(const OrdinaryType9AttractAttentionCueOwner&,
                         const OrdinaryType9AttractAttentionCueOwner&) = default;
};

enum class OrdinaryType9AttractAttentionCandidateTickErrorKind : std::uint8_t {
  OwnerEntityMismatch,
  EntityInactive,
  MetadataContractMismatch,
  SelectedRuntimeUnavailable,
  UnexpectedSelectedRuntimeKind,
  CandidateContextMismatch,
  CandidateTaskLeaseChanged,
  CandidateTaskFamilyMismatch,
  CandidateSearchContextMismatch,
  CandidateSelection,
  TargetPublicationMismatch,
};
struct OrdinaryType9AttractAttentionCandidateTickError {
  OrdinaryType9AttractAttentionCandidateTickErrorKind kind =
      OrdinaryType9AttractAttentionCandidateTickErrorKind::OwnerEntityMismatch;
  std::uint32_t expected = 0;  // OwnerEntityMismatch: the owner's id
  std::uint32_t actual = 0;    // the entity's id, or the kind byte found
  friend constexpr bool operator==(const OrdinaryType9AttractAttentionCandidateTickError&,
                                   const OrdinaryType9AttractAttentionCandidateTickError&) = default;
};

enum class OrdinaryType9AttractAttentionCuePreflightErrorKind : std::uint8_t {
  OwnerEntityMismatch,
  EntityInactive,
  MetadataContractMismatch,
  SelectedRuntimeUnavailable,
  UnexpectedSelectedRuntimeKind,
  BehaviorContextMismatch,
  PrimaryTaskGraphMismatch,
  SecondaryTaskGraphMismatch,
  CueTaskLeaseChanged,
  CueTaskFamilyMismatch,
  CueLifetimeMismatch,
  TaskWrapperNotRunnable,
};
struct OrdinaryType9AttractAttentionCuePreflightError {
  OrdinaryType9AttractAttentionCuePreflightErrorKind kind =
      OrdinaryType9AttractAttentionCuePreflightErrorKind::OwnerEntityMismatch;
  std::uint32_t expected = 0;  // OwnerEntityMismatch: the owner's id
  std::uint32_t actual = 0;    // the entity's id, the kind byte or the lifetime found
  std::optional<ActorTaskSlot> slot;  // TaskWrapperNotRunnable
  friend constexpr bool operator==(const OrdinaryType9AttractAttentionCuePreflightError&,
                                   const OrdinaryType9AttractAttentionCuePreflightError&) = default;
};

// Whether a Target Route may be ticked this frame; every value but `Ready`
// blocks the tick.
enum class TargetRouteTickPreflight : std::uint8_t {
  TargetPublicationMismatch,
  MetadataContractMismatch,
  TargetRouteWrapperRetired,
  PendingComponentCustodyPresent,
  SubARuntimeUnavailable,
  SubATargetSpeedUnresolved,
  ActorAnimationUnavailable,
  PhysicalBodyBasisUnavailable,
  Ready,
};

// The end of a route: its lifetime ran out, or the frame's callback tag.
inline constexpr std::uint32_t ROUTE_LIFETIME_EXPIRED = 0x4BE0B7;
inline constexpr std::uint32_t ROUTE_INVALID_TARGET = 0x4BE0B8;
inline constexpr std::uint32_t ROUTE_NEAR_AND_HELD = 0x4BE0C0;  // the target near, the mover held the person
inline constexpr std::uint32_t ROUTE_TARGET_NOT_NEAR = 0x4BE0C8;

enum class SharedTargetRouteTransitionReasonKind : std::uint8_t { LifetimeExpired, TaggedCallbackResult };
struct SharedTargetRouteTransitionReason {
  SharedTargetRouteTransitionReasonKind kind = SharedTargetRouteTransitionReasonKind::LifetimeExpired;
  std::uint32_t tag = ROUTE_LIFETIME_EXPIRED;
  friend constexpr bool operator==(const SharedTargetRouteTransitionReason&,
                                   const SharedTargetRouteTransitionReason&) = default;
};
struct SharedTargetRouteTransitionRequest {
  ActorTaskId task_id = 0;
  SharedTargetRouteTransitionReason reason{};
  bool committed_prefix = false;  // the lifetime ran out in this tick
  ActorTaskSlot slot = ActorTaskSlot::Primary;
  friend constexpr bool operator==(const SharedTargetRouteTransitionRequest&,
                                   const SharedTargetRouteTransitionRequest&) = default;
};
struct OrdinaryType9AttractAttentionTargetRouteTransition {
  std::uint32_t entity_id = 0;
  std::uint32_t target_id = 0;
  SharedTargetRouteTransitionRequest request{};
  friend constexpr bool operator==(const OrdinaryType9AttractAttentionTargetRouteTransition&,
                                   const OrdinaryType9AttractAttentionTargetRouteTransition&) = default;
};

// One entity as a route sees it, one per entity in store order.
struct OrdinaryType9EntitySnapshot {
  std::uint32_t entity_id = 0;
  std::uint8_t live = 0;
  entity_collision_state::RetailStateWord state{};
  std::array<std::int16_t, 3> position_raw{};
  static OrdinaryType9EntitySnapshot of(const entity::Entity& e);
  friend constexpr bool operator==(const OrdinaryType9EntitySnapshot&, const OrdinaryType9EntitySnapshot&) = default;
};

// What one common-mover frame did: moved the person, or held it. Each root
// reads its own mover's flag and answers in these terms.
enum class TargetRouteMoverAnswer : std::uint8_t { Moved, Held };
// A mover's failure, in its root adapter's own codes.
struct TargetRouteMoverError {
  std::uint8_t code = 0;
  std::uint32_t detail = 0;
  friend constexpr bool operator==(const TargetRouteMoverError&, const TargetRouteMoverError&) = default;
};
class TargetRouteMover {
 public:
  virtual ~TargetRouteMover() = default;
  // One frame of the person toward the route's target; `route` is the
  // route's private state, which the mover may update.
  virtual std::expected<TargetRouteMoverAnswer, TargetRouteMoverError> run_common_mover(
      entity::Entity& person, wander_near_location::WanderNearPrivateState& route) = 0;
};

// A root dispatcher adapter's mover status as the route reads it: 0 the
// person moved, 1 the frame held it; any other byte stops the program.
TargetRouteMoverAnswer target_route_mover_answer(std::uint8_t status);

// The route's mover over a root's own dispatcher adapter (the Attract
// Attention, Wander or Go To Job adapter): one frame of the adapter's common
// mover for the route task in Primary. The adapter's failure leaves as the
// route's mover error through `to_error`, in that root's own codes.
template <class Adapter>
class RootAdapterTargetRouteMover final : public TargetRouteMover {
 public:
  using ToError = TargetRouteMoverError (*)(const typename Adapter::AdapterError&);
  RootAdapterTargetRouteMover(Adapter& adapter, ActorTaskId route_task, ToError to_error)
      : adapter_(&adapter), route_task_(route_task), to_error_(to_error) {}
  std::expected<TargetRouteMoverAnswer, TargetRouteMoverError> run_common_mover(
      entity::Entity&, wander_near_location::WanderNearPrivateState& route) override {
    auto status = adapter_->run_common_mover(route_task_, ActorTaskSlot::Primary, route, std::uint8_t{1});
    if (!status) return std::unexpected(to_error_(status.error()));
    return target_route_mover_answer(*status);
  }

 private:
  Adapter* adapter_;
  ActorTaskId route_task_;
  ToError to_error_;
};

// What a tick's route judgement failed on.
enum class TargetRouteCallbackErrorKind : std::uint8_t {
  Preflight,
  TargetStateUnresolved,
  RuntimeMetadataUnavailable,
  ActorCommonAxisDescriptorUnavailable,
  ActorCommonAxisDescriptorMismatch,
  TargetPositionUnavailable,
  Mover,
  TransitionGate,
};
struct SharedTargetRouteCallbackCall {
  ActorTaskVisit visit{};
  std::uint32_t entity_id = 0;
  std::uint32_t target_id = 0;
  std::uint32_t elapsed_micros = 0;
  std::uint32_t scheduler_mode = 0;
  friend constexpr bool operator==(const SharedTargetRouteCallbackCall&, const SharedTargetRouteCallbackCall&) = default;
};
struct SharedTargetRouteCallbackError {
  TargetRouteCallbackErrorKind kind = TargetRouteCallbackErrorKind::Preflight;
  TargetRouteTickPreflight preflight = TargetRouteTickPreflight::Ready;
  std::uint32_t target_id = 0;
  std::optional<CommonAxisDescriptor> expected_axis, actual_axis;  // ActorCommonAxisDescriptorMismatch
  std::optional<TargetRouteMoverError> mover;
  std::optional<OrdinaryType9AttractAttentionTargetRouteTransition> transition;  // TransitionGate
  std::optional<SharedTargetRouteCallbackCall> call;
  bool expired = false;
  friend constexpr bool operator==(const SharedTargetRouteCallbackError&, const SharedTargetRouteCallbackError&) = default;
};

struct OrdinaryType9AttractAttentionTargetRouteOwner;
struct TargetRouteTickResult;

struct OrdinaryType9AttractAttentionTargetRouteOwner {
  std::uint32_t entity_id = 0;
  ActorTaskId primary_task_id = 0;
  std::uint32_t target_id = 0;
  RetailRuntimeValue<std::uint32_t> context_auxiliary{};

  // One frame of the route: checks it may run, ages it, judges the target
  // and runs `mover` toward it. `snapshots` is the frame's entity list.
  static TargetRouteTickResult tick(OrdinaryType9AttractAttentionTargetRouteOwner owner, entity::Entity& person,
                                    const entity::EntityTypeRuntimeMetadata& metadata, std::uint32_t elapsed_micros,
                                    std::uint32_t fresh_callback,
                                    std::span<const OrdinaryType9EntitySnapshot> snapshots, TargetRouteMover& mover);
  friend constexpr bool operator==(const OrdinaryType9AttractAttentionTargetRouteOwner&,
                                   const OrdinaryType9AttractAttentionTargetRouteOwner&) = default;
};

struct TargetRouteTickResult {
  enum class Kind : std::uint8_t { Blocked, Continue, Transition, TransitionWithOwner, WrapperRetired };
  Kind kind = Kind::Blocked;
  std::optional<OrdinaryType9AttractAttentionTargetRouteOwner> owner;
  std::optional<SharedTargetRouteCallbackError> error;                        // Blocked
  std::optional<OrdinaryType9AttractAttentionTargetRouteTransition> transition;  // Transition(WithOwner)
  std::uint32_t retired_reason = 0;                                           // WrapperRetired: the tag
  bool committed_prefix = false;                                              // WrapperRetired
  friend constexpr bool operator==(const TargetRouteTickResult&, const TargetRouteTickResult&) = default;
};

// The runtimes of the tasks in Primary, Secondary and Tertiary: a copy for
// each occupied slot whose task is still held (an emptied task copies as
// empty), else empty.
using TaskStates = std::array<std::optional<ActorTaskRuntime>, 3>;
TaskStates task_states_parts(const entity::ActorTasks& tasks);

// The owner still names the live Candidate of the person's Attract graph;
// success gives the speed base the acceptance uses.
std::expected<std::int16_t, OrdinaryType9AttractAttentionCandidateTickError> validate_candidate_owner(
    const OrdinaryType9AttractAttentionCandidateOwner& owner, const entity::Entity& person,
    const entity::EntityTypeRuntimeMetadata& metadata);
// The person's behaviour context as a Candidate expects it.
std::expected<entity_behavior::BehaviorContextRuntime, OrdinaryType9AttractAttentionCandidateTickError>
validate_candidate_context(const entity::Entity& person);
// The owner still names the live Attract graph.
std::expected<void, OrdinaryType9AttractAttentionCuePreflightError> validate_cue_owner(
    const OrdinaryType9AttractAttentionCueOwner& owner, const entity::Entity& person,
    const entity::EntityTypeRuntimeMetadata& metadata);
// The owner still names the live Target Route graph.
bool validate_target_publication(const OrdinaryType9AttractAttentionTargetRouteOwner& owner,
                                 const entity::Entity& person);
TargetRouteTickPreflight validate_target_route_tick_preflight(const OrdinaryType9AttractAttentionTargetRouteOwner& owner,
                                                              const entity::Entity& person,
                                                              const entity::EntityTypeRuntimeMetadata& metadata);

// The class-45 context of an Attract graph, as its owners are issued from it.
bool is_initial_attract_context(const entity_behavior::BehaviorContextRuntime& context);

// Owners issued from a person's parts during a root application. The
// Candidate: nothing when the Secondary slot is empty.
std::expected<std::optional<OrdinaryType9AttractAttentionCandidateOwner>, OrdinaryType9AttractAttentionCandidateTickError>
issue_attract_attention_candidate_owner_for_root_reselection_parts(
    std::uint32_t entity_id, const entity::ActorTasks& tasks, const entity_behavior::BehaviorContextRuntime& context,
    CommonAxisDescriptor axis);
std::expected<OrdinaryType9AttractAttentionCueOwner, OrdinaryType9AttractAttentionCuePreflightError>
issue_attract_attention_cue_owner_for_root_reselection_parts(std::uint32_t entity_id, const entity::ActorTasks& tasks,
                                                             const entity::EntityTypeRuntimeMetadata& metadata,
                                                             const entity_behavior::BehaviorContextRuntime& context,
                                                             CommonAxisDescriptor axis, bool expect_secondary,
                                                             std::uint64_t local_wander_target_raw);

}  // namespace qel_game::attract_attention
