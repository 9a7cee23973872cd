#pragma once

// A placed, oriented model against the landscape: every sphere of its
// collision program is tested against the terrain cells under it, and the
// deepest contact with the ground is the answer, its normal pointing away from
// the terrain. Only spheres touch the ground; boxes, cylinders and planes are
// errors, and mounted children are not followed.

#include <cstdint>

#include "qel_formats/models/collision_program.hpp"

namespace qel_formats::terrain {
struct TerrainGrid;
}

namespace qel_formats::models {

// `position_raw`: x in bits 0-15, y in bits 16-31, z in bits 32-47, each a
// signed 16-bit value; `orientation` the model's basis. A grid that is not
// whole reads as flat ground at height 0.
CollisionWalkResult collide_terrain_raw_oriented(const ModelEntry& entry, const terrain::TerrainGrid& terrain,
                                                 std::uint64_t position_raw, const Mat3& orientation,
                                                 const VariableBanks& variables);

}  // namespace qel_formats::models

namespace qel_formats::models::terrain_collision {

// The Q12 unit vector of `v`, packed: x in bits 0-15, y in bits 16-31, z in
// bits 32-47; (4096, 0, 0) for a vector with no length.
std::uint64_t normalize(const Vec3i& v);

}  // namespace qel_formats::models::terrain_collision
