/*
 * Turns the entity store into query records, answers whether furniture or buildings lie in range
 * of an actor, and maps an entity type to its choice list. Both range questions share one path:
 * the actor's axis, the newest level's grid, the object table, then the finder the caller passes
 * in. A missing axis or grid comes back as an error, a missing table or a short range as false.
 * Nothing is kept between calls; the record list belongs to the caller.
 */
#include "qel_game/families/common/native_ground_actor/candidates.hpp"

#include "qel_game/data/resource_cache.hpp"

namespace qel_game::native_ground_actor {

namespace {

// Below this range the terrain search looks at no cell.
constexpr std::int32_t TERRAIN_SEARCH_MIN_RANGE = 512;
constexpr std::int32_t BUILDING_OBJECT_KIND = 3;
constexpr std::size_t CANDIDATE_LOOKAHEAD = 8;

struct NearbyQueryTexts {
  std::string_view axis;
  std::string_view terrain;
};

NearbyResult terrain_object_nearby(const entity::Entity& actor, const resource_cache::ResourceCache& cache,
                                   TerrainObjectFinder find, const NearbyQueryTexts& texts, bool quarter_range,
                                   std::int32_t kind_filter) {
  const auto* axis = actor.actor_common_axis.known_value();
  if (axis == nullptr) return std::unexpected(NativeGroundActorBlock::runtime(texts.axis));
  const std::vector<resource_cache::CacheLayer>& layers = cache.layers();
  const qel_formats::terrain::TerrainGrid* grid = nullptr;
  // Walks from the newest layer back and stops at the first Level layer, with or without a grid,
  // so an older level's terrain never stands in for it.
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    if (it->kind != resource_cache::CacheLayerKind::Level) continue;
    if (it->level.terrain) grid = &*it->level.terrain;
    break;
  }
  if (grid == nullptr) return std::unexpected(NativeGroundActorBlock::runtime(texts.terrain));
  const std::vector<qel_formats::anim_frames::AnimFrameRecord>* objects = level_static_objects(cache);
  // A signed division that truncates toward zero: a limit of 2^31 or more
  // gives a negative range, which finds nothing.
  const std::int32_t range = quarter_range ? axis->strict_axis_limit_raw / 4 : axis->strict_axis_limit_raw;
  if (objects == nullptr || range < TERRAIN_SEARCH_MIN_RANGE) return false;
  // The search borrows the cells and the table from the cache, so a finder must not use it after
  // the cache's layers change.
  const TerrainObjectSearch search{grid->cells, objects, actor.position_raw(), range, kind_filter};
  // Only the low word counts: 0x12340001 is a find, 0x0002 is not.
  return (find(search) & 0xFFFF) == 1;
}

}  // namespace

GuardLocationEntityRef candidate(const entity::Entity& entity) {
  return guard_location_owner::acquisition::unattached_guard_location_entity_ref(entity);
}

void collect_candidates(std::span<const entity::Entity> entities, std::vector<GuardLocationEntityRef>& list) {
  list.clear();
  for (std::size_t i = 0; i < entities.size(); ++i) {
    // The fields a record reads lie far apart in the store: ask for the
    // lines of an entity a few ahead, so that their loads overlap.
    if (i + CANDIDATE_LOOKAHEAD < entities.size()) {
      const entity::Entity& ahead = entities[i + CANDIDATE_LOOKAHEAD];
      __builtin_prefetch(&ahead.live);
      __builtin_prefetch(&ahead.position);
      __builtin_prefetch(&ahead.state_flags);
    }
    const entity::Entity& e = entities[i];
    if (e.live != 1) continue;
    // The first allocation waits for a live entity, so a store without one leaves a new list
    // without storage.
    if (list.capacity() == 0) list.reserve(4);
    list.push_back(candidate(e));
  }
}

std::uint64_t find_no_terrain_object(const TerrainObjectSearch&) { return 0; }

const std::vector<qel_formats::anim_frames::AnimFrameRecord>* level_static_objects(
    const resource_cache::ResourceCache& cache) {
  const std::vector<resource_cache::CacheLayer>& layers = cache.layers();
  // Unlike the terrain walk, this one ignores the layer kind and passes over layers without a
  // table, so grid and table can come from different layers.
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    if (it->level.anim_frames) return &*it->level.anim_frames;
  }
  return nullptr;
}

NearbyResult furniture_nearby(const entity::Entity& actor, const resource_cache::ResourceCache& cache,
                              TerrainObjectFinder find) {
  // With a limit of 2047 the quarter is 511 and nothing is searched; 2048 gives 512, the smallest
  // range that is.
  return terrain_object_nearby(actor, cache, find, {"furniture selector axis", "furniture selector terrain"}, true, -1);
}

NearbyResult buildings_nearby(const entity::Entity& actor, const resource_cache::ResourceCache& cache,
                              TerrainObjectFinder find) {
  return terrain_object_nearby(actor, cache, find, {"buildings selector axis", "buildings selector terrain"}, false,
                               BUILDING_OBJECT_KIND);
}

// The type number need not match the list's name: type 33 gets TYPE30_FIRST. The empty default
// makes choice_list_uses_selector answer false for every kind.
BehaviorChoiceList ground_choice_list(std::uint32_t entity_type) {
  namespace gc = entity_behavior::ground_choices;
  switch (entity_type) {
    case 33: return gc::TYPE30_FIRST;
    case 30: return gc::TYPE30_SECOND;
    case 12:
    case 127: return gc::TYPE12;
    case 31: return gc::TYPE31_FOURTH;
    case 73: return gc::TYPE31_SECOND;
    case 105: return gc::TYPE31_THIRD;
    case 109: return gc::TYPE31_FIRST;
    case 38:
    case 129: return gc::TYPE38_FIFTH;
    case 2: return gc::TYPE38_SECOND;
    case 32: return gc::TYPE38_THIRD;
    case 107:
    case 121: return gc::TYPE38_FIRST;
    case 119: return gc::TYPE38_FOURTH;
    case 18: return gc::TYPE18;
    case 28: return gc::TYPE28;
    case 40: return gc::TYPE40;
    case 56: return gc::TYPE56;
    case 53:
    case 122: return gc::TYPE122_AND_53;
    case 26: return gc::TYPE26;
    case 76: return gc::TYPE76_FIRST;
    case 77: return gc::TYPE76_SECOND;
    default: return {};
  }
}

}  // namespace qel_game::native_ground_actor
