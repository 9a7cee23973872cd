// Collision programs: a pair walk of two models of eight spheres each (every
// sphere of A walks B), and the terrain collision of a model of four spheres
// over hills, the query of every actor that touches the ground.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qel_formats/models.hpp"
#include "qel_formats/terrain.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/terrain_writer.hpp"
#include "bench_main.hpp"

namespace collision_bench {

namespace {

using namespace qel_formats::models;
namespace s = testkit::slots;
using testkit::slot_id;

// `count` spheres of radius 90 on a ring of radius 200 around the origin.
ModelEntry ring_of_spheres(unsigned count) {
  std::vector<VertexSlot> slots;
  testkit::CollisionProgramWriter w;
  const std::int16_t offsets[8][2] = {{200, 0},  {141, 141},   {0, 200},  {-141, 141},
                                      {-200, 0}, {-141, -141}, {0, -200}, {141, -141}};
  for (unsigned i = 0; i < count; ++i) {
    slots.push_back(s::point(offsets[i][0], static_cast<std::int16_t>(i % 2 == 0 ? 0 : 40), offsets[i][1]));
    w.sphere(90, slot_id(i));
  }
  return testkit::collision_model(w.end().bytes(), slots, 300);
}

void BM_PairWalkEightSpheres(benchmark::State& state) {
  testkit::ModelPool pool;
  const ModelEntry a = ring_of_spheres(8);
  const ModelEntry b = ring_of_spheres(8);
  const VariableBanks variables;
  const ModelPairQuery query{b, variables, pool, IDENTITY};
  // A overlaps B by a little more than one sphere's radius: some spheres meet, most do not.
  const Vec3d a_origin = {300, 20, 60};
  std::size_t hits = 0;
  for (auto _ : state) {
    const CollisionWalkResult r = walk_collision_program(pool, a, IDENTITY, a_origin, variables, {}, 0, query);
    hits += (r && *r) ? 1 : 0;
    benchmark::DoNotOptimize(r);
  }
  state.counters["hit"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PairWalkEightSpheres);

void BM_TerrainCollisionFourSpheres(benchmark::State& state) {
  qel_formats::terrain::TerrainGrid grid;
  for (const auto& cell : testkit::hills_and_sea(11).cells) grid.cells.push_back(cell);
  const ModelEntry model = ring_of_spheres(4);
  const VariableBanks variables;
  // Along a line over the hills, 60 units above the ground under the centre.
  std::vector<std::uint64_t> positions;
  for (std::uint32_t i = 0; i < 64; ++i) {
    const auto x = static_cast<std::uint16_t>(0x4000 + i * 0x1c3);
    const auto z = static_cast<std::uint16_t>(0x5000 + i * 0x0d7);
    const auto y = static_cast<std::uint16_t>(grid.bilinear_height_raw(x, z) + 60);
    positions.push_back(std::uint64_t{x} | std::uint64_t{y} << 16 | std::uint64_t{z} << 32);
  }
  std::size_t i = 0;
  std::size_t hits = 0;
  for (auto _ : state) {
    const CollisionWalkResult r =
        model.collide_terrain_raw_oriented(grid, positions[i++ % positions.size()], IDENTITY, variables);
    hits += (r && *r) ? 1 : 0;
    benchmark::DoNotOptimize(r);
  }
  state.counters["hit"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TerrainCollisionFourSpheres);

}  // namespace

}  // namespace collision_bench

QEL_BENCHMARK_MAIN();
