#pragma once

// The type76 family (types 76 and 77) as the scheduler reaches it: the
// family owner's adoption, the family tick and the family's entry in the
// scheduler's family table.

#include <cstdint>
#include <expected>

#include "qel_game/families/common/ground_family_entry.hpp"
#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"
#include "qel_game/families/native_type76/profile.hpp"
#include "qel_game/scheduler/owners/type76_family_owner.hpp"

namespace qel_game::native_type76 {

using Type76FamilyEntry = ground_family_entry::GroundFamilyEntry<
    specialized_actor_task_production::SpecializedActorTaskFamily::NativeType76Family, Type76FamilyOwner, Type76Profile, Type77Profile>;

// The family owner of the actor `id`: the view of the member profile its
// runtime block names, or the framework's block (`Allocation` when the
// family's conditions do not hold).
std::expected<Type76FamilyOwner, native_ground_actor::NativeGroundActorBlock> adopt_type76_family(
    const entity::EntityManager& manager, std::uint32_t id);
// One frame of the owner's actor.
ground_family_tick::GroundFamilyTickResult<Type76FamilyOwner> tick_type76_family(
    entity::EntityManager& manager, Type76FamilyOwner owner, specialized_actor_task_production::FamilyTickContext& context,
    native_ground_actor::live::NativeGroundFrameSteps& steps = native_ground_actor::live::shipped_frame_steps());

// The family's static contact: the member its runtime block names, with its
// checks, policy word and death; `Ineligible` for an actor outside the family.
native_ground_actor::contact::NativeGroundContactOutcome resolve_type76_family_static_contact(
    native_ground_actor::contact::NativeContactWorld& world, std::uint32_t id,
    const native_ground_actor::contact::PlayingStaticWorld* playing);

// The family's entry as the shipped table holds it.
const Type76FamilyEntry& shipped_type76_family();

}  // namespace qel_game::native_type76
