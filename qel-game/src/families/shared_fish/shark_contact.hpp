#pragma once

// A hunting shark touching another actor: the pair pass asks whether a task
// slot of the contact's owner holds a shark's hunt, and lets the hunt decide
// what the touch does. A charging shark that touches its prey in front of
// its nose bites: the player craft takes checked damage, and under water a
// burst of bite particles marks the bite.

#include <cstdint>
#include <expected>
#include <string_view>

#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::player_active_contact {
struct PlayerPairWorld;
}
namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::specialized_actor_task_production {
class SpecializedActorTaskScheduler;
}

namespace qel_game::shared_fish::shark_contact {

// The owner is a type-25 shark with its record, and `slot` names its live hunt.
bool owns_shark_hook(const entity::EntityManager& store, std::uint32_t owner_id, actor_task_owner::ActorTaskSlot slot);

// What the pair pass does with the touch: (2, 1) the shark turned away,
// (0, 0) not its prey, (1, 0) ignored, (2, 0) bitten.
struct SharkPairVerdict {
  std::uint8_t first = 0;
  std::uint8_t second = 0;
  friend constexpr bool operator==(const SharkPairVerdict&, const SharkPairVerdict&) = default;
};
// A refusal before anything changed, or a bite that failed after the hunt
// had taken it (its timer already set).
struct SharkPairFailure {
  bool bite = false;
  std::string_view text;
  friend constexpr bool operator==(const SharkPairFailure&, const SharkPairFailure&) = default;
};

// `fx`: the world's effects and random; `playing`: the contact pass's player
// world, none outside play.
std::expected<SharkPairVerdict, SharkPairFailure> resolve_shark_pair_hook(
    entity::EntityManager& store, const specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
    world_fx::WorldFx& fx, std::uint32_t shark_id, std::uint32_t counterpart_id, actor_task_owner::ActorTaskSlot slot,
    player_active_contact::PlayerPairWorld* playing);

inline constexpr std::uint32_t SHARK_BITE_AMOUNT = 8000;

}  // namespace qel_game::shared_fish::shark_contact
