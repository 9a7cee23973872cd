#pragma once

// Descriptor contacts: an actor steered by a route task (wander, chase, run
// away, follow beacons and the like) that bumps into a body ahead of it
// re-plans its route. A person turns by 45 degrees; any other actor reverses
// its direction, takes a new random target near its old one (or near
// itself), a new random target speed and, where it steers through a Sub-D
// descriptor, a heading step. The plan is pure apart from its draws of the
// world generator; the caller commits it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "qel_game/actors/entity_collision_state.hpp"
#include "qel_game/families/common/common_mover/target_prelude.hpp"
#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::entity {
class EntityManager;
struct Entity;
}
namespace qel_game::specialized_actor_task_production {
class SpecializedActorTaskScheduler;
}

namespace qel_game::native_actor_descriptor_contact {

// The route a descriptor task keeps in its state.
struct RouteDescriptor {
  std::uint32_t first_value = 0;  // no plan changes it
  std::int32_t direction_multiplier = 1;
  std::uint32_t third_value = 0;  // a re-targeting plan sets 1500
  std::array<std::int16_t, 3> target{};
  std::uint16_t last_value = 0;  // no plan changes it
  friend constexpr bool operator==(const RouteDescriptor&, const RouteDescriptor&) = default;
};

// Whether a task of this family steers its actor along a route: the wander,
// the attract-attention route, the capture pursuit and following, the fish
// route, the cleansing run, the road to a job, the chase, the beacon
// following, the run away, the shared retarget, the morbex wander and the
// mobbing approach.
bool is_descriptor_task(actor_task_dispatcher::ActorTaskRuntimeFamily family);

// Whether a contact passes a task of this family by, neither re-planning it
// nor refusing: the acquisitions, the cue, the terrain tasks, the dying and
// the tasks that hold their actor in place.
bool contact_passes_task(actor_task_dispatcher::ActorTaskRuntimeFamily family);

// The route a descriptor task keeps; none for any other task, and for a
// descriptor task whose state keeps no route (its last value is not kept
// and reads 0).
std::optional<RouteDescriptor> private_state(const actor_task_dispatcher::ActorTaskRuntime& task);

// Writes a route into a descriptor task's state: the inverse of
// `private_state`; false for a task that keeps no route.
bool write_private_state(actor_task_dispatcher::ActorTaskRuntime& task, const RouteDescriptor& route);

// The heading and second attitude word a contact plan leaves the actor with:
// the heading word taken unsigned as a fraction of a turn.
void write_heading_and_roll(entity::Entity& entity, std::uint16_t heading, std::uint16_t roll);

// The actor's Sub-A drive as a contact reads and writes it.
struct DescriptorTargetSpeed {
  std::uint8_t kind = 0;  // 0 or 1
  std::int32_t value = 0;
  friend constexpr bool operator==(const DescriptorTargetSpeed&, const DescriptorTargetSpeed&) = default;
};
struct DescriptorSubARuntime {
  DescriptorTargetSpeed target_speed_raw{};
  std::int32_t direction_multiplier = 1;
  std::uint32_t drive_scale_percent = 0;
  friend constexpr bool operator==(const DescriptorSubARuntime&, const DescriptorSubARuntime&) = default;
};

// The drive's copy: unresolved, absent, or present.
struct DescriptorSubACopy {
  bool resolved = true;
  std::optional<DescriptorSubARuntime> runtime{};
  friend constexpr bool operator==(const DescriptorSubACopy&, const DescriptorSubACopy&) = default;
};

struct DescriptorSubDValues {
  std::int32_t steering_divisor_raw = 0;
  bool couple_yaw_into_roll = false;
  friend constexpr bool operator==(const DescriptorSubDValues&, const DescriptorSubDValues&) = default;
};

// What the actor's type and components say about how it reacts.
struct DescriptorTopology {
  DescriptorSubACopy sub_a{};
  std::int16_t target_speed_base_raw = 0;  // of the type's Sub-A descriptor
  std::optional<DescriptorSubDValues> sub_d{};
  std::uint8_t fish_shape = 0;
  std::uint8_t flyer = 0;
  std::uint8_t person = 0;
  friend constexpr bool operator==(const DescriptorTopology&, const DescriptorTopology&) = default;
};

// The owner's side of the contact.
struct DescriptorBodyBasis {
  std::array<std::int32_t, 3> normal{};  // Q31
  std::array<std::int16_t, 3> position{};
  std::uint16_t heading = 0;
  std::uint16_t roll = 0;
  friend constexpr bool operator==(const DescriptorBodyBasis&, const DescriptorBodyBasis&) = default;
};

enum class DescriptorPlanErrorKind : std::uint8_t {
  UnresolvedSource,
  UnresolvedTarget,
  UnresolvedPrivateState,
  UnresolvedTopology,
  InvalidSubDReversalDivisor,
};
struct DescriptorPlanError {
  DescriptorPlanErrorKind kind = DescriptorPlanErrorKind::UnresolvedTopology;
  std::int32_t steering_divisor_raw = 0;  // InvalidSubDReversalDivisor
  friend constexpr bool operator==(const DescriptorPlanError&, const DescriptorPlanError&) = default;
};
std::string_view debug_name(DescriptorPlanErrorKind kind);

struct DescriptorContactPlan {
  std::optional<common_mover::target_prelude::CommonMoverSubDReversalWrite> sub_d_reversal_write{};
  std::optional<DescriptorSubARuntime> sub_a{};
  RouteDescriptor route{};
  std::uint16_t heading = 0;
  std::uint16_t roll = 0;
  std::optional<bool> sub_f_reverse_write{};
  std::optional<bool> sub_g_reverse_write{};
  std::uint8_t detail = 0;  // world draws made: 0, 2, 3 or 4
  // What the plan was made from, for the check before a later commit.
  DescriptorTopology topology{};
  DescriptorBodyBasis basis{};
  std::uint32_t other_id = 0;
  std::int32_t half_space_sum = 0;
  RouteDescriptor planned_from{};
  friend constexpr bool operator==(const DescriptorContactPlan&, const DescriptorContactPlan&) = default;
};

// The other body's side of the owner's half-space: not negative when it lies
// ahead. Each difference wraps to 16 bits; each product is exact and floored.
std::int32_t half_space_sum(const DescriptorBodyBasis& basis, const std::array<std::int16_t, 3>& other_position);

// The plan of a contact that passed the half-space test; a contact from
// behind is a fatal stop "same accepted half-space".
std::expected<DescriptorContactPlan, DescriptorPlanError> plan_ahead(
    const DescriptorBodyBasis& basis, std::uint32_t other_id, const std::array<std::int16_t, 3>& other_position,
    const RouteDescriptor& route, const DescriptorTopology& topology, qel_formats::world_random::WorldRandom& random);

// Why a descriptor contact could not go on: a static text naming the failed
// condition, a task this contact does not know, or the plan's refusal.
struct NativeDescriptorContactError {
  enum class Kind : std::uint8_t { Runtime, UnsupportedTask, Descriptor };
  Kind kind = Kind::Runtime;
  std::string_view text{};  // Runtime
  std::uint32_t entity_id = 0;  // UnsupportedTask
  std::uint8_t slot = 0;
  actor_task_dispatcher::ActorTaskRuntimeFamily family = actor_task_dispatcher::ActorTaskRuntimeFamily::None;
  DescriptorPlanError plan{};  // Descriptor
  static NativeDescriptorContactError runtime(std::string_view text) { return {Kind::Runtime, text}; }
  friend constexpr bool operator==(const NativeDescriptorContactError&, const NativeDescriptorContactError&) = default;
};
// `Runtime("component task")`, `UnsupportedTask { entity_id: 7, slot: 1, family: SharkAttack }`,
// `Descriptor(InvalidSubDReversalDivisor { steering_divisor_raw: 3 })`
std::string debug_text(const NativeDescriptorContactError& error);

// A slot's answer: nothing to do for it, or its route task admitted.
struct SlotAdmission {
  enum class Kind : std::uint8_t { Empty, Admitted };
  Kind kind = Kind::Empty;
  RouteDescriptor route{};
  actor_task_owner::ActorTaskId task_id = 0;
  friend constexpr bool operator==(const SlotAdmission&, const SlotAdmission&) = default;
};

class PairContactOwnerAnswers;

// Whether the task in the actor's slot (0 to 2) takes part in a descriptor
// contact: `Empty` for an empty slot and for the tasks that let a contact
// pass, `Admitted` for a route task whose actor may be changed now. `kept`:
// the answers of the actor's pair, when nothing since the pair's hold has
// written the store or the owners (null: the actor's owner is asked afresh).
std::expected<SlotAdmission, NativeDescriptorContactError> admit_slot(
    const entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
    std::uint32_t entity_id, std::uint8_t slot_index,
    const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families =
        specialized_actor_task_production::shipped_family_table(),
    PairContactOwnerAnswers* kept = nullptr);

// How the actor's type and components say it reacts; a `Runtime` text names
// the first thing that does not fit.
std::expected<DescriptorTopology, NativeDescriptorContactError> contact_topology(
    const entity::Entity& entity, const entity_collision_state::EntityTypeRuntimeMetadata& metadata);

// The fish shapes of the common mover's components.
bool is_fish_component_topology(const entity_collision_state::CommonMoverComponentTopology& topology);

// Writes the plan into the actor and its route task. An actor of types 47 and
// 71 whose scheduler owner does not take the change in gives `Runtime`
// "completed Type47 descriptor suffix"; its writes stay and its owners are
// marked pending (`changed` is then true).
struct DescriptorCommitFailure {
  NativeDescriptorContactError error{};
  bool changed = false;
  friend constexpr bool operator==(const DescriptorCommitFailure&, const DescriptorCommitFailure&) = default;
};
std::expected<void, DescriptorCommitFailure> commit_plan(
    entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
    std::uint32_t entity_id, actor_task_owner::ActorTaskId task_id, const DescriptorContactPlan& plan,
    const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families =
        specialized_actor_task_production::shipped_family_table());

// Marks the type-47 scheduler owners of the gunner `entity_id` and its
// common-dying owners pending: a change from outside reached it part-way.
void mark_gunner_owners_pending(specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                                std::uint32_t entity_id);

// Whether a plan made earlier in the frame may still be committed: its task
// is alive outside its callback with the route it was planned from, the
// actor's family allocation holds and its owner stands completed.
bool slot_plan_still_holds(const entity::EntityManager& store,
                           specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                           std::uint32_t entity_id, actor_task_owner::ActorTaskId task_id,
                           const DescriptorContactPlan& plan,
                           const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families =
                               specialized_actor_task_production::shipped_family_table());

// The families' allocation checks as the contacts ask them, through the
// families' entries; a family without an entry refuses.
bool native_insect_allocation_authenticates(
    const entity::EntityManager& store, std::uint32_t entity_id,
    const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families =
        specialized_actor_task_production::shipped_family_table());
bool allocation_authenticates(const entity::EntityManager& store, std::uint32_t entity_id, std::uint32_t entity_type,
                              const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families =
                                  specialized_actor_task_production::shipped_family_table());
// An entity weapon whose record names it, of its kind's type, consistent as an
// exploding source, whose exploding death finished or whose weapon owner stands.
bool native_weapon_contact_owner_authenticates(
    const entity::EntityManager& store,
    const specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler, std::uint32_t entity_id);

// Whether the actor's scheduler owner stands at a completed boundary, so
// that a contact may change the actor now: the possessed body always; an
// actor whose exploding death has finished as its source profile allows;
// else by its type's family owner, or the scheduler's consent. A family
// without an entry refuses.
bool completed_contact_owner(const entity::EntityManager& store,
                             specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                             std::uint32_t entity_id,
                             const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families =
                                 specialized_actor_task_production::shipped_family_table());
// The same answer, and whether it was a plain reading of the owners and the
// store: asked again with nothing changed in between, a repeatable answer is
// the same. A person's answer from its own start is repeatable only when a
// further start leaves its owner as it is (not after a rebuild; after a kept
// owner's new lease word, yes); any other person's answer is asked afresh.
struct ContactOwnerAnswer {
  bool completed = false;
  bool repeatable = false;
  // The answer is the scheduler's consent (prepare_intro2_radial_actor_mutation).
  bool consent = false;
};
ContactOwnerAnswer contact_owner_answer(const entity::EntityManager& store,
                                        specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                                        std::uint32_t entity_id,
                                        const specialized_actor_task_production::SpecializedActorTaskFamilyTable&
                                            families = specialized_actor_task_production::shipped_family_table());

// A pair's answers to completed_contact_owner for its two members, kept from
// one step for a later one when the steps between change neither the store
// nor the owners: a member answered yes by a plain reading is not asked
// again. Checked builds ask again all the same and stop when the answer
// moved.
class PairContactOwnerAnswers {
 public:
  // completed_contact_owner for pair member `member` (0 or 1), kept.
  bool ask(const entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
           std::size_t member, std::uint32_t entity_id,
           const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families);
  // The same ask after such steps: a kept repeatable yes for the same entity
  // answers at once; any other answer is asked afresh.
  bool ask_again(const entity::EntityManager& store,
                 specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler, std::size_t member,
                 std::uint32_t entity_id,
                 const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families);
  // The same for either member, found by its id: a kept repeatable yes for
  // `entity_id` answers at once; anything else is asked afresh and not kept.
  bool ask_member_again(const entity::EntityManager& store,
                        specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                        std::uint32_t entity_id,
                        const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families);
  // The scheduler's consent (prepare_intro2_radial_actor_mutation) for
  // either member, found by its id, after such steps: a kept repeatable yes
  // that was that consent answers at once; anything else is asked afresh.
  bool consent_again(const entity::EntityManager& store,
                     specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                     std::uint32_t entity_id,
                     const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families);

 private:
  std::array<std::optional<std::uint32_t>, 2> settled_{};  // the entity a repeatable yes was for
  std::array<bool, 2> consented_{};                        // whether that yes was the scheduler's consent
};

}  // namespace qel_game::native_actor_descriptor_contact

namespace qel_game::native_flying_surface_contact {
class NativeFlyerFamilies;
NativeFlyerFamilies& shipped_native_flyer_families();
}  // namespace qel_game::native_flying_surface_contact

namespace qel_game::native_actor_descriptor_contact {

// The flyers' form, for the flying static contact: no possession or source
// profile test, no tumble owner asked; every type that is no flyer refuses.
// `flyers` answers whether a quiet flyer's death has been published.
bool flying_static_contact_owner_completed(
    const specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
    const entity::EntityManager& store, std::uint32_t entity_id,
    const native_flying_surface_contact::NativeFlyerFamilies& flyers =
        native_flying_surface_contact::shipped_native_flyer_families());

}  // namespace qel_game::native_actor_descriptor_contact
