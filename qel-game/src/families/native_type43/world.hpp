#pragma once

// The end of a full type-43/35 frame: the flags its style runs with, then the
// world step (detailed sound, terrain attitude, basis, gravity, wind, the
// ground snap and the surface timer).

#include <cstdint>
#include <expected>

#include "qel_game/families/native_type43/native.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::resource_cache {
class ResourceCache;
}

namespace qel_game::native_type43::world {

// The default flags as the actor's style lets them act.
std::expected<std::uint32_t, Type43Block> effective_flags(const Entity& e);

struct FinishParameters {
  const resource_cache::ResourceCache& cache;
  world_fx::WorldFx& world_fx;
  std::uint32_t wave_phase = 0;
  bool detailed_sound = false;  // state bit 25
};

std::expected<void, Type43Block> finish(EntityManager& manager, std::uint32_t id, const FinishParameters& parameters,
                                        std::uint32_t elapsed_micros, std::uint32_t effective_flags);

}  // namespace qel_game::native_type43::world
