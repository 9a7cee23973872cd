#pragma once

// The portable radar's side of being carried: the relation check between a
// radar and its carrier, the attach plan and its two commits (picked up, a
// radar whose coverage is marked takes its mark off the terrain radar and
// starts charging afresh), and the preparation of its release. The cargo
// machinery takes the radar's owner out of the scheduler before it commits,
// adopts the radar afterwards and registers the new owner.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/portable_radar/actor.hpp"

namespace qel_game::portable_radar::cargo {

// The radar's owner and its type record, as the relation check found them.
struct RadarRelation {
  PortableRadarOwner owner;
  entity::EntityTypeRuntimeMetadata metadata{};
};

// The relation of the store's radar and its carrier: both live and local, and
// the carrier able to hold cargo.
RadarResult<RadarRelation> relation_owner(const entity::EntityManager& manager, std::uint32_t radar_id,
                                          std::uint32_t carrier_id);

struct PortableRadarAttachPlan {
  std::uint32_t radar_id = 0;
  std::uint32_t carrier_id = 0;
  PortableRadarOwner owner;
  entity::EntityTypeRuntimeMetadata metadata{};
  bool raster_resident = false;  // the commit with the terrain radar at hand applies
};

// The attach preparation. The radar must have no carrier and its attached bit
// must be known clear, else `Runtime("radar attach relation")`. A radar whose
// coverage is marked can be picked up only while the level's terrain radar is
// at hand to take the mark off: without it the pick-up is refused with
// `Runtime("deployed radar attach without its raster")`, changing nothing.
RadarResult<PortableRadarAttachPlan> prepare_attach(const entity::EntityManager& manager, std::uint32_t radar_id,
                                                    std::uint32_t carrier_id,
                                                    const resource_cache::DetachedRadarCoverage& radar);

// The commit with the detached terrain radar at hand. The plan was
// preflighted: a failure inside stops the program.
void commit_attach(entity::EntityManager& manager, const PortableRadarAttachPlan& plan,
                   resource_cache::DetachedRadarCoverage& radar, qel_formats::world_random::WorldRandom& random);
// The commit when no terrain radar is held.
void commit_attach(entity::EntityManager& manager, const PortableRadarAttachPlan& plan,
                   qel_formats::world_random::WorldRandom& random);

struct PortableRadarReleasePlan {
  std::uint32_t radar_id = 0;
  std::uint32_t carrier_id = 0;
  RadarRelation relation;
  std::array<std::uint16_t, 3> release_raw{};  // x, y, z
  std::array<std::array<std::int32_t, 3>, 3> basis{};
};

// Prepares the release of a carried radar at `position` (its own position
// when none).
RadarResult<PortableRadarReleasePlan> prepare_release(const entity::EntityManager& manager, std::uint32_t radar_id,
                                                      std::uint32_t carrier_id,
                                                      std::optional<std::array<std::uint16_t, 3>> position,
                                                      const qel_formats::terrain::TerrainGrid& terrain);

// Sets the carried radar down as prepared: at the plan's point when `placed`
// (where it is otherwise), free of its carrier, lying on the terrain, with its
// behaviour drawn afresh so that it charges anew. The plan was preflighted: a
// failure inside stops the program.
void commit_release(entity::EntityManager& manager, const PortableRadarReleasePlan& plan, bool placed,
                    qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::portable_radar::cargo
