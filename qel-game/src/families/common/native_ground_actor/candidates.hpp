#pragma once

// What a ground creature sees of its surroundings when it re-chooses its
// behaviour: one fixed-point record per live entity (the guard-location
// query's neighbours), the furniture and buildings on the terrain near it,
// and which of those its profile's choice list cares about at all.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "qel_formats/anim_frames.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/common/guard_location_owner.hpp"
#include "qel_game/families/common/native_ground_actor/records.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}

namespace qel_game::native_ground_actor {

using GuardLocationEntityRef = guard_location_owner::acquisition::GuardLocationEntityRef;
using BehaviorChoiceList = std::span<const entity_behavior::BehaviorChoice>;

// The entity as the nearby queries see it; its attached-entity handle reads
// known none (a querying actor puts its own in its record).
GuardLocationEntityRef candidate(const entity::Entity& entity);

// Every live entity's record in store order, into `list`, whose storage is
// kept from call to call (a reselection rebuilds it from a fresh snapshot).
void collect_candidates(std::span<const entity::Entity> entities, std::vector<GuardLocationEntityRef>& list);

// The terrain object search the queries rest on. Result: low 16 bits 1 when
// a cell of the grid around `position_raw` within `range` holds a static
// object of `kind_filter` (-1: any kind).
struct TerrainObjectSearch {
  std::span<const qel_formats::terrain::TerrainCell> cells;
  const std::vector<qel_formats::anim_frames::AnimFrameRecord>* objects = nullptr;  // none: no table
  std::uint64_t position_raw = 0;
  std::int32_t range = 0;
  std::int32_t kind_filter = -1;
};
using TerrainObjectFinder = std::uint64_t (*)(const TerrainObjectSearch& search);

// The searches answer found only for a range of 512 and more with a table;
// until the trash-furniture search is built the grid reads as holding nothing.
std::uint64_t find_no_terrain_object(const TerrainObjectSearch& search);

// The level's static-object table: that of the newest cache layer that has
// one; null when none has.
const std::vector<qel_formats::anim_frames::AnimFrameRecord>* level_static_objects(
    const resource_cache::ResourceCache& cache);

using NearbyResult = std::expected<bool, NativeGroundActorBlock>;

// Furniture of any kind within a quarter of the actor's axis limit.
NearbyResult furniture_nearby(const entity::Entity& actor, const resource_cache::ResourceCache& cache,
                              TerrainObjectFinder find = &find_no_terrain_object);
// Buildings (kind 3) within the actor's whole axis limit.
NearbyResult buildings_nearby(const entity::Entity& actor, const resource_cache::ResourceCache& cache,
                              TerrainObjectFinder find = &find_no_terrain_object);

// Selector kinds that the reselection asks for, by the weight rule that names them.
namespace selector_kind {
inline constexpr std::uint8_t UNDER_ATTACK = 1;  // rule 2
inline constexpr std::uint8_t RULE5 = 2;         // rule 5: never asked for
inline constexpr std::uint8_t PLAYER = 3;        // rule 6
inline constexpr std::uint8_t BADDIE = 4;        // rule 7
inline constexpr std::uint8_t FURNITURE = 5;     // rule 8
inline constexpr std::uint8_t BUILDINGS = 6;     // rule 9
inline constexpr std::uint8_t PEOPLE = 7;        // rule 10
inline constexpr std::uint8_t BEACON = 8;        // rule 11
inline constexpr std::uint8_t BASE = 9;          // rule 12
inline constexpr std::uint8_t NONE = 0;
}  // namespace selector_kind

// The selector kind a weight rule names (NONE for rule 1 and unknown rules).
constexpr std::uint8_t selector_kind_of_rule(std::uint32_t rule) {
  switch (rule) {
    case 2: return selector_kind::UNDER_ATTACK;
    case 5: return selector_kind::RULE5;
    case 6: return selector_kind::PLAYER;
    case 7: return selector_kind::BADDIE;
    case 8: return selector_kind::FURNITURE;
    case 9: return selector_kind::BUILDINGS;
    case 10: return selector_kind::PEOPLE;
    case 11: return selector_kind::BEACON;
    case 12: return selector_kind::BASE;
    default: return selector_kind::NONE;
  }
}

constexpr bool choice_list_uses_selector(BehaviorChoiceList list, std::uint8_t kind) {
  for (const entity_behavior::BehaviorChoice& choice : list) {
    const std::uint8_t named = selector_kind_of_rule(choice.weight_rule);
    if (named != selector_kind::NONE && named == kind) return true;
  }
  return false;
}

// The behaviour choice list of a ground creature's entity type; empty for a
// type that is no ground creature.
BehaviorChoiceList ground_choice_list(std::uint32_t entity_type);

}  // namespace qel_game::native_ground_actor
