#pragma once

// The checks that tie a type-47 gunner to what it carries: its construction
// record (authored gunners), its cohort, its aim-and-fire runtime with the
// shots it queued, and the task graph it was published with; and the
// stamping of a drawn muzzle's position onto the queued shots.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/shared_type47/records.hpp"

namespace qel_game::shared_type47 {

// Why a gunner, its runtime or one of its visits is refused.
struct OrdinaryType47LiveError {
  enum class Kind : std::uint8_t {
    SourceEntityMissing,
    SourceInactive,
    WrongSourceEntityType,
    UncapturedPursuingSpawn,
    WrongActiveModel,
    MissingAimAndFireRuntime,
    AimAndFireRuntimeContractMismatch,
    BehaviorContextUnresolved,
    BehaviorContextContractMismatch,
    MissingPrimaryChaseTask,
    SecondaryTaskUnexpectedlyPresent,
    MissingTertiaryAimTask,
    TaskLeaseMismatch,
    TaskWrapperStateMismatch,
    ChaseTaskContractMismatch,
    AimTaskContractMismatch,
    TargetStateUnresolved,
    TargetAllocationTypeMismatch,
    ParentAndChildTransactionIdsMustDiffer,
    MachineStart,
    MachineProtocol,
    MachineBlocked,
    MachineUnexpectedlyAwaiting,
    ParentActionContractMismatch,
    GenericActionContractMismatch,
    RuntimeCommitMismatch,
    ShotMath,
    MalformedTransientRequest,
    DrawEmitterOriginContractMismatch,
    ImpactSuppressionStateUnresolved,
    CallbackWrapperDidNotSurvive,
  };
  Kind kind = Kind::SourceEntityMissing;
  // What the variant carries: the type, the slot, the action kind, the
  // machine's block, the shot math's code or the queue index.
  std::uint32_t value = 0;
  friend constexpr bool operator==(const OrdinaryType47LiveError&, const OrdinaryType47LiveError&) = default;
};
std::string debug_text(const OrdinaryType47LiveError& error);
inline std::unexpected<OrdinaryType47LiveError> live_error(OrdinaryType47LiveError::Kind kind, std::uint32_t value = 0) {
  return std::unexpected(OrdinaryType47LiveError{kind, value});
}

// The low 48 bits of a packed raw position: x, y and z in 16 bits each.
inline constexpr std::uint64_t RAW_POSITION_48 = 0xFFFF'FFFF'FFFFULL;

// The entity's installed behaviour context, or null when it has none.
const entity_behavior::BehaviorContextRuntime* installed_context(const entity::Entity& entity);

// The parameters of an emitter descriptor as the gunner's runtime holds them.
Type47AimParameters aim_parameters(const qel_formats::collision::ProjectileEmitterDescriptor& descriptor);
qel_formats::collision::ProjectileEmitterDescriptor emitter_descriptor(const Type47AimParameters& parameters);

// The runtime of an opening-world gunner (the type-47 parameters only) and
// of an authored gunner (type 47's or type 71's), built from the type's
// emitter descriptor; none when the type holds other parameters.
std::optional<OrdinaryType47AimAndFireRuntime> from_authenticated_intro2_metadata(
    const entity_collision_state::EntityTypeRuntimeMetadata& metadata, std::uint8_t cohort);
std::optional<OrdinaryType47AimAndFireRuntime> from_authenticated_native_metadata(
    const entity_collision_state::EntityTypeRuntimeMetadata& metadata, std::uint8_t cohort);

// The runtime's fixed words: one of the two parameter sets with its method
// and fire sound, the flag pattern, zero reserved words, empty slots.
bool is_exact_runtime_shape(const OrdinaryType47AimAndFireRuntime& runtime);
bool authenticates_native_cohort(const OrdinaryType47AimAndFireRuntime& runtime, std::uint8_t cohort);
bool authenticates_intro2_cohort(const OrdinaryType47AimAndFireRuntime& runtime, std::uint8_t cohort);

// The record still describes the live entity it was written for.
bool entity_authenticates(const NativeType47Construction& record, const entity::Entity& entity);
// The gunner of `entity_id` is the one its record or its cohort names, under
// the store's current allocation.
bool type47_manager_allocation_authenticates(const entity::EntityManager& store, std::uint32_t entity_id);
// An opening-world or authored gunner with its context, steering and runtime in place.
bool intro2_type47_cohort_runtime_authenticates(const entity::Entity& entity);
Type47Cohort live_type47_cohort(const entity::Entity& entity);

// Where the draw found a muzzle: its index and model reference, and its
// position, given as separate words and packed (x low, then y; z).
struct Type47OriginRequest {
  std::uint16_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t z = 0;
  std::uint16_t muzzle = 0;
  std::uint16_t model_reference = 0;
  std::uint32_t packed_xy = 0;
  std::uint16_t packed_z = 0;
};
Type47OriginRequest origin_request(std::uint16_t muzzle, std::uint16_t model_reference, std::uint32_t xy,
                                   std::uint16_t z);

// Stamps every queued shot of the muzzle with its origin; gives the number stamped.
std::expected<std::uint64_t, OrdinaryType47LiveError> stamp_draw_emitter_origin(
    OrdinaryType47AimAndFireRuntime& runtime, std::uint32_t gunner_id, const Type47OriginRequest& request);

// The family of the state the slot's task holds; `None` when the slot is
// empty, names no task or its wrapper holds no state.
actor_task_dispatcher::ActorTaskRuntimeFamily task_family(const entity::Entity& entity,
                                                          actor_task_owner::ActorTaskSlot slot);
// The initial graphs: Guard Location (class 32, style 0, its acquisition in
// Secondary and the wander in Primary) and Wander Near (class 6, the wander
// alone).
bool type47_live_graph_is_initial_guard(const entity::Entity& entity);
bool type47_live_graph_is_initial_wander(const entity::Entity& entity);

}  // namespace qel_game::shared_type47
