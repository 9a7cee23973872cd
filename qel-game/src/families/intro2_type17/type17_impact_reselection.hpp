#pragma once

// What a type-17 actor does after a hit that makes it choose again: for
// Capture People and Run Away, the shared acquiring pair (a target
// acquisition in Secondary, a 500 ms wander in Primary), each task published
// after a walking speed is drawn for it.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/intro2_type17/selection.hpp"
#include "qel_game/families/intro2_type17/type17_follow_beacons_live.hpp"

namespace qel_game::type17_impact_reselection {

// One constructor phase of the pair (0 the acquisition, 1 the wander):
// whether it ran, the speed it drew and the draw's upper half.
struct Type17SharedAcquiringConstructor {
  bool applied = false;
  std::uint32_t sub_a_target_speed_raw = 0;
  std::uint32_t random_sample_low16 = 0;
  friend constexpr bool operator==(const Type17SharedAcquiringConstructor&,
                                   const Type17SharedAcquiringConstructor&) = default;
};
using Type17SharedAcquiringConstructors = std::array<Type17SharedAcquiringConstructor, 2>;

// Installs `context` running `program` (Capture People or Run Away) and its
// acquiring pair: the program's state policy merged into the state word, the
// actor's axis after the type's kinds, the Tertiary task retired, then the
// two phases. Its callers have checked the actor and its type: a storage or
// a phase that does not hold is a fatal stop.
Type17SharedAcquiringConstructors publish_type17_shared_acquiring(
    entity::Entity& actor, const entity_behavior::BehaviorContextRuntime& context,
    const entity_behavior::BehaviorProgram& program, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
    qel_formats::world_random::WorldRandom& random);

// ---------------------------------------------------------------------------
// The hit's own reselection: whether a projectile's hit makes the actor
// choose again, and the choice.

// What the hit's reselection is given: the type's row the hit checked, every
// live entity of the store as the nearby queries read it, and the hit's tick.
struct Type17ImpactLiveContext {
  const entity_collision_state::EntityTypeRuntimeMetadata& metadata;
  std::span<const guard_location_owner::acquisition::GuardLocationEntityRef> candidates{};
  std::uint32_t retail_tick = 0;
};

// Why the actor or its type is not the shape the reselection reads. `actual`
// carries the value found (the type, a descriptor's value, a record count,
// the stored last-hit tick), `expected` the hit's tick, `descriptor_class`
// and `style_class` the two classes that differ, `axis` the actor's axis,
// `plan` and `follow` the inner refusal. Nothing is written before it.
struct Type17ImpactLiveError {
  enum class Kind : std::uint8_t {
    EntityInactive,
    UnexpectedEntityType,
    UnexpectedEntityModelSlots,
    CurrentBehaviorContextUnresolved,
    CurrentBehaviorContextAbsent,
    CurrentBehaviorContextIsInitializerFallback,
    CurrentBehaviorClassNotAuthoredForType17,
    CurrentBehaviorChoiceSourceUnresolved,
    CurrentBehaviorStyleIsInitializerFallback,
    CurrentBehaviorDescriptorStyleMismatch,
    DyingStateBitUnresolved,
    LastHitTickMismatch,
    OwnerAttachedEntityUnresolved,
    ComponentTopologyUnresolved,
    UnexpectedComponentTopology,
    MissingInitializer,
    UnexpectedCommonAxisDescriptor,
    ActorCommonAxisDescriptorUnresolved,
    UnexpectedActorCommonAxisDescriptor,
    SubADescriptorUnresolved,
    SubADescriptorAbsent,
    UnexpectedSubATargetSpeedBase,
    SubHDescriptorUnresolved,
    SubHDescriptorAbsent,
    UnexpectedSubHDescriptorRecordCount,
    SubARuntimeUnresolved,
    SubARuntimeAbsent,
    SubHRuntimeUnresolved,
    SubHRuntimeAbsent,
    UnexpectedSubHRuntimeRecordCount,
    Plan,
    FollowBeacons,
  };
  Kind kind = Kind::EntityInactive;
  std::uint64_t actual = 0;
  std::uint64_t expected = 0;
  std::uint8_t descriptor_class = 0;
  std::uint8_t style_class = 0;
  std::optional<entity_collision_state::CommonAxisDescriptor> axis{};
  std::optional<intro2_type17::selection::Type17ImpactPlanError> plan{};
  std::optional<type17_follow_beacons_live::Type17FollowValidationError> follow{};
  friend constexpr bool operator==(const Type17ImpactLiveError&, const Type17ImpactLiveError&) = default;
};

// Where the pair's publication fell back: the phase, its slot and its role.
struct Type17SharedAcquiringInitializerFailure {
  std::uint8_t phase_index = 0;
  actor_task_owner::ActorTaskSlot slot = actor_task_owner::ActorTaskSlot::Secondary;
  std::uint8_t role = 0;
  friend constexpr bool operator==(const Type17SharedAcquiringInitializerFailure&,
                                   const Type17SharedAcquiringInitializerFailure&) = default;
};

// What the hit's reselection did. `Boundary`: nothing, for `boundary`
// (`style` the actor's style; `alternate_class` 12 for a dying actor).
// `SharedAcquiringPublished`: the weighted choice and the pair's phases.
// `SharedAcquiringInitializerFallbackPublished`: a phase did not hold and the
// actor runs the initializer-failure fallback (`failure`). `FollowBeaconsPublished`:
// the beacon acquisition's publication.
struct Type17ImpactLiveOutcome {
  enum class Kind : std::uint8_t {
    Boundary,
    SharedAcquiringPublished,
    SharedAcquiringInitializerFallbackPublished,
    FollowBeaconsPublished,
  };
  enum class Boundary : std::uint8_t { NoImpactCallback, CapturePeopleCleanup, AlternateCommonDying };
  Kind kind = Kind::Boundary;
  Boundary boundary = Boundary::NoImpactCallback;
  entity_behavior::BehaviorStyle style{};
  std::uint8_t alternate_class = 0;
  intro2_type17::selection::Type17ImpactWeightedSelection weighted{};
  Type17SharedAcquiringConstructors constructors_by_phase{};
  Type17SharedAcquiringInitializerFailure failure{};
  type17_follow_beacons_live::Type17FollowAcquiringPublication publication{};
  friend constexpr bool operator==(const Type17ImpactLiveOutcome&, const Type17ImpactLiveOutcome&) = default;
};

// The actor's current style when it is a catalogued type-17 style (classes
// 9, 10 and 33), field for field; otherwise the planner's refusal.
std::expected<entity_behavior::BehaviorStyle, intro2_type17::selection::Type17ImpactPlanError> authenticate_current_style(
    const entity_behavior::BehaviorStyle& style);

// The hit on `actor`: its checks, in order, then its style's impact callback
// decides; a reselecting one weighs who stands near into the choice and
// publishes it. The actor is written only on the publishing outcomes.
std::expected<Type17ImpactLiveOutcome, Type17ImpactLiveError> apply_type17_impact_reselection_live(
    entity::Entity& actor, const Type17ImpactLiveContext& context, qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::type17_impact_reselection
