#pragma once

// A shark that checked damage has killed flips over and dies: its death
// turns its behaviour into "Flip Over And Die" and hands its Primary slot to
// the common dying task, which the dying-shark frame steps until the shark
// is removed. `visit` is the check that frame opens with.

#include <cstdint>
#include <optional>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/shared_fish/death.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::shared_fish::dying {

// The behaviour routine a dying shark's context names.
inline constexpr std::uint32_t DYING_SHARK_ROUTINE = 0x4C7ED0;
// How long a shark in view takes to die.
inline constexpr std::uint32_t DYING_SHARK_MILLIS = 9000;

// Types 21, 25 and 37 whose context names the dying routine.
bool is_dying_shark(const entity::Entity& shark);

// The Primary common dying task to step: the Primary slot names a dying
// task, and whatever the other two slots still name is retired. None: the
// shark's tasks are not a dying shark's.
std::optional<actor_task_owner::ActorTaskId> visit(const entity::Entity& shark);

// The shark's death: the death's entry checks, the type's and the shark's
// sounds, the behaviour it dies from; then health 0, the dying state, the
// death sound, "Flip Over And Die" and the common dying task. Refusals change
// nothing.
death::SharedFishDeathOutcome publish_shark_death(entity::EntityManager& store, std::uint32_t id, world_fx::WorldFx& fx);

}  // namespace qel_game::shared_fish::dying
