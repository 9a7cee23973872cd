// Collision programs on arbitrary input: the walks against every query shape,
// the pair walk, the terrain collision and the staged-effect reader must
// neither crash nor hang, and a walk answers only hits of depth 1 or more.
//
// Input: byte 0 the mode (bits 0-1 model A's orientation, bit 2 model A
// without a collision radius); byte 1 the slot count; bytes 2-3 the length of
// model A's program; bytes 4-9 a point (x, y, z as 16-bit values) and bytes
// 10-11 a radius that make the queries; bytes 12-13 a variable word; then
// 8-byte slot records; then model A's program and model B's. Both share the
// slot table; A is global model 0, B global model 1.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qel_formats/models.hpp"
#include "qel_formats/terrain.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/terrain_writer.hpp"

namespace {

using namespace qel_formats::models;

std::uint16_t u16_at(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

const qel_formats::terrain::TerrainGrid& hills() {
  static const qel_formats::terrain::TerrainGrid grid = [] {
    qel_formats::terrain::TerrainGrid g;
    for (const auto& cell : testkit::hills_and_sea(7).cells) g.cells.push_back(cell);
    return g;
  }();
  return grid;
}

constexpr Mat3 kOrientations[4] = {
    IDENTITY,
    {{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}},
    {{{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
    {{{0.6, 0.8, 0}, {-0.8, 0.6, 0}, {0, 0, 1}}},
};

void check(const CollisionWalkResult& r) {
  if (!r || !*r) return;
  const CollisionHit& h = **r;
  if (!(h.depth >= 1.0)) std::abort();
  for (const double n : h.normal) {
    if (!std::isfinite(n)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 14) return 0;
  const std::uint8_t mode = data[0];
  std::size_t at = 14;
  std::vector<VertexSlot> slots;
  for (std::size_t i = 0; i < data[1] && at + 8 <= size; ++i, at += 8) {
    slots.push_back({u16_at(data + at), u16_at(data + at + 2), u16_at(data + at + 4), u16_at(data + at + 6)});
  }
  const std::size_t a_length = std::min<std::size_t>(u16_at(data + 2), size - at);
  testkit::ModelPool pool;
  ModelEntry& a = pool.models[0] =
      testkit::collision_model({data + at, data + at + a_length}, slots, (mode & 4) != 0 ? 0 : 1000);
  const ModelEntry& b = pool.models[1] = testkit::collision_model({data + at + a_length, data + size}, slots);

  const auto x = static_cast<std::int16_t>(u16_at(data + 4));
  const auto y = static_cast<std::int16_t>(u16_at(data + 6));
  const auto z = static_cast<std::int16_t>(u16_at(data + 8));
  const std::uint16_t radius = u16_at(data + 10);
  VariableBanks variables;
  variables.words[0] = u16_at(data + 12);
  variables.slots[0] = u16_at(data + 12);

  const Mat3& m = kOrientations[mode & 3];
  const Vec3d point = {static_cast<double>(x), static_cast<double>(y), static_cast<double>(z)};
  const Vec3d origin = {0.5, -0.5, 0.0};
  check(walk_collision_program(pool, a, m, origin, variables, {}, 0, SphereQuery{point, static_cast<double>(radius)}));
  check(walk_collision_program(pool, a, m, origin, variables, {}, 0, BoxQuery{point, {radius, radius / 2, radius}}));
  check(walk_collision_program(pool, a, m, origin, variables, {}, 0, CylinderQuery{point, radius, radius * 2}));
  check(walk_collision_program(pool, a, m, point, variables, {}, 0, ModelPairQuery{b, variables, pool, IDENTITY}));

  const std::uint64_t position = std::uint64_t{static_cast<std::uint16_t>(x)} |
                                 std::uint64_t{static_cast<std::uint16_t>(y)} << 16 |
                                 std::uint64_t{static_cast<std::uint16_t>(z)} << 32;
  check(a.collide_terrain_raw_oriented(hills(), position, m, variables));

  const ModelPlacement placement = {m[0][0], m[0][1], m[0][2], m[1][0],  m[1][1],  m[1][2],
                                    m[2][0], m[2][1], m[2][2], point[0], point[1], point[2]};
  (void)a.staged_effect_points_raw(placement, variables, pool);
  return 0;
}
