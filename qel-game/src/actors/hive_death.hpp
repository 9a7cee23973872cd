#pragma once

// What the hive's death needs to know before a live hive turns into a dying
// one, and the burst on the surface where a hive begins to die.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/actors/entity_behavior.hpp"

namespace qel_game::entity {
class EntityManager;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::hive_death {

// A sea level at or below this raw height stands for a level without a sea.
inline constexpr std::int32_t NO_SEA_LEVEL_RAW = -4096;

// True only for a hive (type 67) whose four model words are all present with
// the recorded copies equal to the live and dying models, whose model pair
// (2 × state bit 13 + state bit 14) is 2 or 3, and whose style is the
// catalogued Alien Hive initial style.
bool hive_dying_initializer_ready(std::uint32_t entity_type,
                                  const std::array<std::optional<std::uint16_t>, 4>& model_words,
                                  std::uint32_t model_pair, const entity_behavior::BehaviorStyle& style);

// The dying hive's surface burst at `position_raw`: ten particles of class 16
// spread over the hive's model extent (told to the peers while network sends
// are on), then its splash (a sea at or above it) or dust, with its sound.
// `sea_present`: the level has a sea at `sea_level`.
void emit_hive_dying_surface_burst(world_fx::WorldFx& fx, std::uint64_t position_raw, std::int16_t extent,
                                   bool sea_present, std::int16_t sea_level, std::uint32_t hive_id);
// The same at the hive's own raw position; nothing when `hive_id` is not in the store.
void emit_hive_dying_surface_burst_for_entity(const entity::EntityManager& entities, world_fx::WorldFx& fx,
                                              std::uint32_t hive_id, std::int16_t extent, bool sea_present,
                                              std::int16_t sea_level);

}  // namespace qel_game::hive_death
