#pragma once

// The shark's hunt ("Shark Attack"): its start, which draws the shark's two
// speeds, and its step, which chooses the nearest player-kind prey, circles
// in toward a point beside it, swims off for a run-up and charges.

#include <cstdint>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/shared_fish/shared_fish_tasks.hpp"

namespace qel_game::shark_attack {

// The Primary `SharkAttack` task of a fresh hunt (Secondary and Tertiary
// emptied): two draws for the speeds, each between a half and 191/256 of the
// type's speed base.
shared_fish_tasks::FishTaskOutcome publish_shark_attack(entity::Entity& shark,
                                                       const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                                                       qel_formats::world_random::WorldRandom& random);

// The shark's speed base: the cruising speed of its swimming (none when the
// type has no swimming).
std::optional<std::int16_t> shark_speed_base(const entity_collision_state::EntityTypeRuntimeMetadata& metadata);

// The 3-D and the plane estimates of a distance, on wrapped 16-bit differences.
std::uint32_t estimate_3d(std::int32_t dx, std::int32_t dy, std::int32_t dz);
std::uint32_t estimate_plane(std::int32_t dx, std::int32_t dz);

// The phases of one frame on the task's state, before the shark swims:
// `own` and `velocity` are the shark's raw position and raw x/z velocity,
// `forward` its basis forward axis. Only the prey list's player-kind
// entities are chosen.
struct SharkPrey {
  std::uint32_t id = 0;
  std::uint32_t kind_word = 0;
  std::array<std::int16_t, 3> position_raw{};
};
struct SharkStepInput {
  std::array<std::int16_t, 3> own{};
  std::array<std::int16_t, 2> velocity{};  // x, z
  hover::Q31Axis forward{};
  std::uint32_t elapsed_micros = 0;
  std::int16_t sea_level = 0;
  std::int8_t cell_height = 0;
};
// The swimming depth the step asks for, when it asks for one.
std::optional<std::int32_t> step_shark_phases(SharkAttackTaskState& state, std::span<const SharkPrey> prey,
                                              const SharkStepInput& input,
                                              qel_formats::world_random::WorldRandom& random);

// What a touch does to the hunt, by where the counterpart is against the
// shark's nose: behind, a charge gives up and the shark swims off again
// (`TurnedAway`), otherwise it is `Ignored`; in front, the prey is bitten
// (its timer set to a tenth of a second), anything else is `NotPrey`.
enum class SharkTouch : std::uint8_t { Ignored = 0, TurnedAway = 1, NotPrey = 2, Bite = 3 };
struct SharkBasisSnapshot {
  hover::Q31Axis forward{};
  std::array<std::int16_t, 3> position_raw{};
};
SharkTouch pair_hook(SharkAttackTaskState& state, const SharkBasisSnapshot& basis, std::uint32_t counterpart_id,
                     const std::array<std::int16_t, 3>& counterpart_raw, qel_formats::world_random::WorldRandom& random);

// The shark's Primary step: its phases, then one fish frame toward its target.
shared_fish_tasks::FishTaskOutcome tick_shark(entity::EntityManager& manager, entity::Entity& shark,
                                              SharkAttackTaskState& state,
                                              const shared_fish_tasks::FishTaskFrame& frame);

}  // namespace qel_game::shark_attack
