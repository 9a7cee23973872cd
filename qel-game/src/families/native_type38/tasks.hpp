#pragma once

// The type-38 family as the scheduler reaches it: the family owner's
// adoption, the family tick and the family's entry in the scheduler's
// family table.

#include <cstdint>
#include <expected>

#include "qel_game/families/common/ground_family_entry.hpp"
#include "qel_game/families/native_type38/profile.hpp"
#include "qel_game/scheduler/owners/type38_family_owner.hpp"

namespace qel_game::native_type38 {

using Type38FamilyEntry = ground_family_entry::GroundFamilyEntry<
    specialized_actor_task_production::SpecializedActorTaskFamily::NativeType38Family, Type38FamilyOwner, Type38Profile,
    Type129Profile, Type119Profile, Type32Profile, Type2Profile, Type107Profile, Type121Profile>;

// The family slot of an actor whose allocation record passes its check; none otherwise.
std::optional<std::uint8_t> type38_family_slot(const entity::Entity& entity);

// The family owner of the actor `id`: the view of the member profile its
// allocation record names, or the framework's block (`Allocation` when the
// family's conditions do not hold).
std::expected<Type38FamilyOwner, native_ground_actor::NativeGroundActorBlock> adopt_type38_family(
    const entity::EntityManager& manager, std::uint32_t id);
// One frame of the owner's actor.
ground_family_tick::GroundFamilyTickResult<Type38FamilyOwner> tick_type38_family(
    entity::EntityManager& manager, Type38FamilyOwner owner, specialized_actor_task_production::FamilyTickContext& context,
    native_ground_actor::live::NativeGroundFrameSteps& steps = native_ground_actor::live::shipped_frame_steps());

// The family's entry as the shipped table holds it.
const Type38FamilyEntry& shipped_type38_family();

}  // namespace qel_game::native_type38
