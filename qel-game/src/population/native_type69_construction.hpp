#pragma once

// The tractor beam (entity type 69) that a type-38 family gunner fires: built
// during play with its search task and handed back as its scheduler owner.

#include <cstdint>
#include <expected>

#include "qel_game/population/family_services.hpp"
#include "qel_game/scheduler/owners/type69_owner.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::entity {
class EntityManager;
}

namespace qel_game::entity::native_type69_construction {

inline constexpr std::uint32_t TRACTOR_BEAM_TYPE = 69;
inline constexpr std::uint16_t TRACTOR_BEAM_MODEL = 78;

// What the gunner's shot drain asks for.
struct NativeType69Request {
  std::uint32_t shooter_id = 0;
  std::uint32_t position_xy = 0;  // raw x (bits 0-15) and y (bits 16-31)
  std::uint16_t position_z = 0;
  std::uint32_t velocity_xy = 0;
  std::uint16_t velocity_z = 0;
  std::uint16_t heading_word = 0;
  std::uint16_t pitch_word = 0;
  std::uint16_t roll_word = 0;
};

// Builds the beam. On success it stands at the end of the store with its
// shooter recorded, the next entity id has moved on, and the result is its
// owner. A refusal leaves the store as it was, except that the allocation
// counter has moved once the allocation step passed.
std::expected<Type69Owner, Type69Error> construct_native_type69(
    EntityManager& manager, const NativeType69Request& request, const resource_cache::ResourceCache& cache,
    world_fx::WorldFx& world_fx, std::uint32_t tick, LevelFamilyServices& families = shipped_family_services());

}  // namespace qel_game::entity::native_type69_construction
