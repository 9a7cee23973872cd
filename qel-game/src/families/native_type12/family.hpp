#pragma once

// The type12 family (types 12 and 127) as the scheduler reaches it: the
// family owner's adoption, the family tick and the family's entry in the
// scheduler's family table.

#include <cstdint>
#include <expected>

#include "qel_game/families/common/ground_family_entry.hpp"
#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"
#include "qel_game/families/native_type12/profile.hpp"
#include "qel_game/scheduler/owners/type12_family_owner.hpp"

namespace qel_game::native_type12 {

using Type12FamilyEntry = ground_family_entry::GroundFamilyEntry<
    specialized_actor_task_production::SpecializedActorTaskFamily::NativeType12Family, Type12FamilyOwner, Type12Profile, Type127Profile>;

// The family owner of the actor `id`: the view of the member profile its
// runtime block names, or the framework's block (`Allocation` when the
// family's conditions do not hold).
std::expected<Type12FamilyOwner, native_ground_actor::NativeGroundActorBlock> adopt_type12_family(
    const entity::EntityManager& manager, std::uint32_t id);
// One frame of the owner's actor.
ground_family_tick::GroundFamilyTickResult<Type12FamilyOwner> tick_type12_family(
    entity::EntityManager& manager, Type12FamilyOwner owner, specialized_actor_task_production::FamilyTickContext& context,
    native_ground_actor::live::NativeGroundFrameSteps& steps = native_ground_actor::live::shipped_frame_steps());

// The family's static contact: the member its runtime block names, with its
// checks, policy word and death; `Ineligible` for an actor outside the family.
native_ground_actor::contact::NativeGroundContactOutcome resolve_type12_family_static_contact(
    native_ground_actor::contact::NativeContactWorld& world, std::uint32_t id,
    const native_ground_actor::contact::PlayingStaticWorld* playing);

// The family's entry as the shipped table holds it.
const Type12FamilyEntry& shipped_type12_family();

}  // namespace qel_game::native_type12
