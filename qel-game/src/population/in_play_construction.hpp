#pragma once

// The steps every birth during play shares (family children, tractor beams,
// entity weapons): the type's record checked against the level's own table,
// the level's terrain, an id and allocation handle taken from the store, the
// blank body placed and turned by the request, and the final append with its
// orientation. Each constructor runs its own checks between them.
//
// Nothing here changes the store before `allocate`; from `allocate` on the
// allocation counter has moved, whatever a later step decides.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/population/construction.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::entity {
class EntityManager;
}

namespace qel_game::entity::in_play_construction {

// Where a new entity starts and how it moves and faces.
struct InPlayMotion {
  std::uint64_t position_raw = 0;  // x bits 0-15, y 16-31, z 32-47
  std::uint64_t velocity_raw = 0;  // the same packing, each lane signed
  std::uint16_t heading_word = 0;
  std::uint16_t pitch_word = 0;
  std::uint16_t roll_word = 0;

  // The three position lanes.
  RawPosition position() const { return RawPosition::from_packed(position_raw); }
};

// The position and velocity lanes as the requests carry them: x and y
// packed in 32 bits, z apart.
constexpr std::uint64_t pack_lanes(std::uint32_t xy, std::uint16_t z) {
  return std::uint64_t{xy} | std::uint64_t{z} << 32;
}

// Fills in what the collision records do not carry of the types whose
// families know it, as the level's construction does to its type table.
void state_type_records(std::vector<EntityTypeRuntimeMetadata>& rows);

// Whether `own` is the record `entry` gives for `type`: as it reads, or as
// the level's construction states it.
bool is_game_record(const EntityTypeRuntimeMetadata& own, const qel_formats::collision::CollisionEntry& entry,
                    std::uint32_t type);

// The type's record, when the store's own table (at least `min_records` long)
// holds the record that the level's newest collision table gives for the
// type (`is_game_record`); null otherwise.
const EntityTypeRuntimeMetadata* level_matched_metadata(const EntityManager& manager,
                                                        const resource_cache::ResourceCache& cache, std::uint32_t type,
                                                        std::size_t min_records);

// The same against the game's type table (the records of the system
// overlays): the store's record of the type when it is that table's own.
const EntityTypeRuntimeMetadata* game_matched_metadata(const EntityManager& manager,
                                                       const resource_cache::ResourceCache& cache, std::uint32_t type);

// The newest loaded level's terrain, or null.
const qel_formats::terrain::TerrainGrid* level_terrain(const resource_cache::ResourceCache& cache);

// The newest loaded level's sea-surface switch (set: surfaces follow the
// waves), or none while no level description is loaded.
std::optional<bool> level_wave_flag(const resource_cache::ResourceCache& cache);

// The extent word (header word 08) of a global model, or none when the model
// is not loaded.
std::optional<std::int16_t> global_model_extent(const resource_cache::ResourceCache& cache, std::uint32_t model);

// Whether the type carries a steering (Sub-D) descriptor that is switched on.
bool steering_enabled(const EntityTypeRuntimeMetadata& metadata);
// The steering slot of a type with an enabled steering descriptor, with its
// steering values (zero probes read as 512 and 256); the counter moves on.
// None, and the counter as it was, for a type without one.
std::optional<SubDAllocation> allocate_sub_d(const EntityTypeRuntimeMetadata* metadata, std::uint8_t& counter);

// The world effects as the families' publications take them.
WorldFxAccess world_fx_access(world_fx::WorldFx& world_fx);

inline constexpr std::string_view NATIVE_BODY_STAMP_LINEAGE = "native body stamp lineage";

enum class AllocationRefusal : std::uint8_t {
  NativeAllocationOff,  // the store hands out no allocation handles
  IdInUse,              // an entity of the store already has the next id
};

struct InPlayAllocation {
  std::uint32_t entity_id = 0;
  std::uint16_t handle = 0;
};

// The next entity id (0 counting as 1), which must not be in the store yet,
// and the next allocation handle. Only a granted allocation moves the
// counter; the next id itself moves on at the append.
std::expected<InPlayAllocation, AllocationRefusal> allocate(EntityManager& manager);

// The blank body of the new entity: its identity, the metadata's models in
// all four slots, the metadata-derived fields and component runtimes, placed
// and turned by `motion` (x and z brought into [0, 256)).
Entity in_play_body(const InPlayAllocation& allocation, std::uint32_t entity_type,
                    const EntityTypeRuntimeMetadata& metadata, const qel_formats::terrain::TerrainGrid& terrain,
                    const InPlayMotion& motion);

// Starts the body's scheduler block at zero, from which its ticks time
// themselves (the body construction leaves it unresolved).
void start_scheduler_block(Entity& body);

// Appends the finished body under the id `allocate` gave it (the next id must
// still be that id: a broken condition otherwise), moves the next id on,
// builds its orientation from its heading and the two angle words and makes
// state bit 2 known and set. Returns the appended entity.
Entity& append_in_play(EntityManager& manager, Entity body, std::uint16_t pitch_word, std::uint16_t roll_word);

}  // namespace qel_game::entity::in_play_construction
