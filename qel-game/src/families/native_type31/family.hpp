#pragma once

// The type31 family (types 31, 105, 73 and 109) as the scheduler reaches it: the
// family owner's adoption, the family tick and the family's entry in the
// scheduler's family table.

#include <cstdint>
#include <expected>

#include "qel_game/families/common/ground_family_entry.hpp"
#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"
#include "qel_game/families/native_type31/profile.hpp"
#include "qel_game/scheduler/owners/type31_family_owner.hpp"

namespace qel_game::native_type31 {

using Type31FamilyEntry = ground_family_entry::GroundFamilyEntry<
    specialized_actor_task_production::SpecializedActorTaskFamily::NativeType31Family, Type31FamilyOwner, Type31Profile, Type105Profile, Type73Profile, Type109Profile>;

// The family owner of the actor `id`: the view of the member profile its
// runtime block names, or the framework's block (`Allocation` when the
// family's conditions do not hold).
std::expected<Type31FamilyOwner, native_ground_actor::NativeGroundActorBlock> adopt_type31_family(
    const entity::EntityManager& manager, std::uint32_t id);
// One frame of the owner's actor.
ground_family_tick::GroundFamilyTickResult<Type31FamilyOwner> tick_type31_family(
    entity::EntityManager& manager, Type31FamilyOwner owner, specialized_actor_task_production::FamilyTickContext& context,
    native_ground_actor::live::NativeGroundFrameSteps& steps = native_ground_actor::live::shipped_frame_steps());

// The family's static contact: the member its runtime block names, with its
// checks, policy word and death; `Ineligible` for an actor outside the family.
native_ground_actor::contact::NativeGroundContactOutcome resolve_type31_family_static_contact(
    native_ground_actor::contact::NativeContactWorld& world, std::uint32_t id,
    const native_ground_actor::contact::PlayingStaticWorld* playing);

// The family's entry as the shipped table holds it.
const Type31FamilyEntry& shipped_type31_family();

}  // namespace qel_game::native_type31
