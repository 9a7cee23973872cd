#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "testkit/terrain_grid.hpp"
#include "qel_game/population/authored_world.hpp"
#include "qel_game/population/completed_world.hpp"
#include "testkit/doubles/family_services.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "bench_main.hpp"

namespace completed_world_bench {

namespace {

using namespace qel_game::entity;

// Set against the 8 ms frame: a restore runs it once per hive, while the
// loading card shows.
constexpr double FRAME_US = 8000.0;

// A dying hive's blast over a full 9 × 9 window of terrain objects (every
// cell within its outer radius holds one, on hilly ground) that stand up to
// it: the scan, the lookups, the distances and a draw per object, every time.
void BM_ConstructorStaticRadial(benchmark::State& state) {
  qel_formats::terrain::TerrainGrid terrain = testkit::terrain_grid(testkit::hills_and_sea(7));
  for (std::size_t x = 124; x <= 132; ++x) {
    for (std::size_t z = 124; z <= 132; ++z) terrain.cells[x * 256 + z][1] = static_cast<std::uint8_t>(1 + (x + z) % 3);
  }
  qel_game::level::LevelState s;
  s.system_id = 2;
  s.models.emplace();
  for (std::size_t i = 0; i < 40; ++i) {
    qel_formats::models::ModelEntry e;
    e.index = i;
    e.plane_info = 0x0100'0000;
    e.collision_radius = 0x80;
    s.models->entries.push_back(e);
  }
  std::vector<qel_formats::anim_frames::AnimFrameRecord> objects(256);
  for (std::uint16_t k = 1; k < 4; ++k) objects[k] = {{k, k, k, k}, k, 0};
  s.anim_frames = objects;
  std::vector<qel_game::level::LevelState> layers;
  layers.push_back(std::move(s));
  const qel_game::resource_cache::ResourceCache cache(std::move(layers));

  FamilyServicesDouble families;
  for (std::uint32_t k = 1; k < 4; ++k) {
    StaticDamageCatalogRow row;
    row.multipliers.fill(256);
    row.hit_points = 1'000'000;  // stands: a draw that it survives
    families.static_catalog[k] = row;
  }
  qel_game::world_fx::WorldFx fx;
  const TerrainOverride saved{&terrain, &cache};
  const std::uint64_t centre = 0x8080 | std::uint64_t{0x0400} << 16 | std::uint64_t{0x8080} << 32;
  const RadialDamageDescriptor blast = completed_world::hive_radial_descriptor(1);
  // How many objects the blast reaches: one draw each.
  const std::uint32_t before = fx.random.state;
  (void)completed_world::apply_constructor_static_radial(saved, centre, blast, families,
                                                         authored_world::world_fx_access(fx));
  qel_formats::world_random::WorldRandom replay{before};
  std::size_t reached = 0;
  while (replay.state != fx.random.state && reached < 1000) {
    replay.next();
    ++reached;
  }
  for (auto _ : state) {
    auto result = completed_world::apply_constructor_static_radial(
        saved, centre, blast, families, authored_world::world_fx_access(fx));
    if (!result) {
      state.SkipWithError(result.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(fx.random.state);
  }
  state.counters["objects_reached"] = static_cast<double>(reached);
  state.counters["target_us"] = 50.0;
  state.counters["frame_us"] = FRAME_US;
}
BENCHMARK(BM_ConstructorStaticRadial)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

}  // namespace completed_world_bench

QEL_BENCHMARK_MAIN();
