#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qel_game/entity/authored_test_world.hpp"
#include "qel_game/entity/authored_world.hpp"
#include "qel_game/entity/completed_world.hpp"
#include "qel_game/entity/family_services_double.hpp"
#include "qel_game/resource_cache.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace {

using namespace qel_game::entity;

// Both figures are set against the 8 ms frame of the game's 125 Hz budget:
// a restore runs them once, while the loading card shows.
constexpr double FRAME_MS = 8.0;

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
  state.counters["frame_us"] = FRAME_MS * 1000.0;
}
BENCHMARK(BM_ConstructorStaticRadial)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A new campaign world of 200 authored records, every one of them published
// through its family (stood in for by the double), over 40 families' types.
void BM_AuthoredWorldBuild(benchmark::State& state) {
  const std::vector<EntityTypeRuntimeMetadata> types = test_world::authored_types(130);
  const qel_formats::terrain::TerrainGrid terrain = test_world::land_with_bay();
  constexpr std::uint32_t KINDS[] = {2,  3,  5,  6,  7,  8,  9,  12, 13,  14,  16,  17, 18, 19,
                                     26, 28, 30, 31, 35, 36, 40, 47, 49,  53,  58,  61, 62, 66,
                                     76, 83, 86, 92, 94, 96, 104, 110, 122, 123, 124, 4};
  std::vector<testkit::LevelDescWriter::Spawn> spawns;
  for (std::uint32_t i = 0; i < 200; ++i) {
    const auto x = static_cast<std::uint16_t>(0x4000 + (i % 20) * 0x0A00);
    const auto z = static_cast<std::uint16_t>(0x3000 + (i / 20) * 0x0A00);
    spawns.push_back(test_world::spawn(KINDS[i % std::size(KINDS)], i, x, static_cast<std::int16_t>(i % 3), z));
  }
  const qel_formats::levels::LevelDescriptor level = test_world::level_of(spawns);

  FamilyServicesDouble families;
  WorldConstructionContext world;
  world.model_query = [](std::uint32_t model) -> std::optional<std::int16_t> {
    return static_cast<std::int16_t>(model * 2);
  };
  world.terrain = &terrain;
  world.families = &families;
  authored_world::AuthoredWorld authored;
  authored.level = &level;
  authored.metadata = types;
  authored.world = world;
  authored.world_index = 4;
  qel_game::world_fx::WorldFx fx;
  std::size_t entities = 0;
  for (auto _ : state) {
    families.family_calls.clear();
    families.authored_types.clear();
    families.pair_queries.clear();
    families.completed_births.clear();
    auto built = authored_world::from_authored_world(authored, fx);
    if (!built) {
      state.SkipWithError(built.error().debug().c_str());
      return;
    }
    entities = built->entities().size();
    benchmark::DoNotOptimize(built);
  }
  state.counters["entities"] = static_cast<double>(entities);
  state.counters["target_ms"] = 1.0;
  state.counters["frame_ms"] = FRAME_MS;
}
BENCHMARK(BM_AuthoredWorldBuild)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
