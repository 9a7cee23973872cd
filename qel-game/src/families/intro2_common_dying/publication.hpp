#pragma once

// How a killed ground actor enters its common dying, and the owner the
// scheduler keeps for it from then on. Publication turns the actor into a
// dying one (the dying bit, its death sound, the class-12 alternate
// behaviour and a fresh `CommonDying` task alone in its Primary slot) and
// returns that owner; adoption rebuilds the owner of an actor that is already
// dying. The same checks of the actor's family and of its type's components
// guard every later dying frame.

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/intro2_common_dying/intro2_common_dying.hpp"
#include "qel_game/families/intro2_common_dying/family_checks.hpp"
#include "qel_game/scheduler/owners/intro2_common_dying_owner.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::intro2_common_dying {

using ::qel_game::Intro2CommonDyingOwner;
using actor_task_owner::ActorTaskVisit;

// The callback identity of the class-12 style that a dying actor runs.
inline constexpr std::uint32_t CLASS12_DYING_STYLE = 0x4C7ED0;
inline constexpr std::uint32_t COMMON_DYING_CLASS = 12;
inline constexpr std::uint32_t COMMON_DYING_LIFETIME_MS = 9000;
inline constexpr std::uint32_t DYING_STATE_BIT = 0x4000;

using PublicationResult = std::expected<std::optional<Intro2CommonDyingOwner>, Intro2CommonDyingBlock>;

// Ordinary publication kills a living actor; `alternate` publication
// replaces the behaviour and tasks of an actor that is already dying and
// keeps its health and sounds. No owner: the actor is not in a state to
// enter common dying now, and nothing changed. Every block comes before the
// first write.
PublicationResult publish_common_dying(entity::EntityManager& store, std::uint32_t entity_id, world_fx::WorldFx& fx,
                                       bool alternate,
                                       const CommonDyingFamilyChecks& checks = shipped_common_dying_family_checks());

// The owner of the dying task that publication has just installed. The
// plan it applied leaves the task alone in Primary under the dying style;
// an actor whose tasks say otherwise was broken by the publication itself,
// and the program stops.
Intro2CommonDyingOwner installed_owner(const entity::EntityManager& store, std::uint32_t entity_id);

// The owner of a dying actor as the world shows it now; read only.
std::expected<Intro2CommonDyingOwner, Intro2CommonDyingBlock> adopt(
    const entity::EntityManager& store, std::uint32_t entity_id,
    const CommonDyingFamilyChecks& checks = shipped_common_dying_family_checks());

// The actor's dying task: the class-12 dying style, Secondary and Tertiary
// empty, a `CommonDying` task in Primary.
std::expected<ActorTaskVisit, Intro2CommonDyingBlock> current_visit(const entity::Entity& entity);

// The family allocation checks: against the store (the family the actor's
// runtime block names), and of the actor alone (any family).
bool native_manager_allocation(const entity::EntityManager& store, std::uint32_t entity_id,
                               const CommonDyingFamilyChecks& checks = shipped_common_dying_family_checks());
bool native_allocation(const entity::Entity& entity,
                       const CommonDyingFamilyChecks& checks = shipped_common_dying_family_checks());

// The actor's family fits its type for common dying: capability and mass,
// components, model slots, Sub-A and Sub-H.
std::expected<void, Intro2CommonDyingBlock> authenticate_components(
    const entity::Entity& entity, const entity::EntityTypeRuntimeMetadata& metadata,
    const CommonDyingFamilyChecks& checks = shipped_common_dying_family_checks());

}  // namespace qel_game::intro2_common_dying
