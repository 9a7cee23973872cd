#pragma once

// The search-and-attack steps of types 43 and 35: the chase of a pursuing
// actor's Primary task, the acquisition of an acquiring one, and the check
// that an actor holds the pursuing task graph.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "qel_formats/world_random.hpp"
#include "qel_game/families/native_type43/native.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::native_type43::search {

// Consistent, in the pursuing style, chasing and aiming at its target, no acquisition.
bool pursuing_graph_authenticates(const Entity& e);

// The chase of the Primary task: whether to reselect. A stop the chase step
// raised and the frame dropped is told in `verbose_lines`.
std::expected<bool, Type43Block> tick_primary(EntityManager& manager, std::uint32_t id,
                                              const EntityTypeRuntimeMetadata& metadata, std::uint32_t elapsed_micros,
                                              bool low_rate, qel_formats::world_random::WorldRandom& random,
                                              std::vector<std::string>* verbose_lines = nullptr);

// The Secondary task's search: true when it accepted a target.
std::expected<bool, Type43Block> acquire(EntityManager& manager, std::uint32_t id, world_fx::WorldFx& world);

}  // namespace qel_game::native_type43::search
