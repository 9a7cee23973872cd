// The terrain queries every actor runs many times a frame, the radar build at
// the start of a level, and opening a session with its first world.
// Targets: 100 million or more height queries a second on one core.
//
// The session benchmark runs on the sample installation: $QEL_SAMPLE_DIR, or
// build/sample as scripts/setup writes it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/data/session.hpp"
#include "sample_dir.hpp"
#include "testkit/terrain_writer.hpp"
#include "bench_main.hpp"

namespace cache_bench {

namespace {

using qel_formats::terrain::TerrainGrid;

TerrainGrid hills() {
  const auto section = testkit::terrain_section(testkit::hills_and_sea(3));
  return qel_formats::terrain::parse_terrain(section.payload).value();
}

// Points spread over the whole map, so that the queries touch every cache line
// of the grid as actors all over a level would.
std::vector<std::uint32_t> points() {
  std::vector<std::uint32_t> out(1 << 16);
  std::uint32_t s = 12345;
  for (auto& p : out) {
    s = s * 1664525u + 1013904223u;
    p = s;  // x in the low half, z in the high half
  }
  return out;
}

void BM_BilinearHeightRaw(benchmark::State& state) {
  const TerrainGrid grid = hills();
  const auto pts = points();
  std::int32_t sum = 0;
  for (auto _ : state) {
    for (std::uint32_t p : pts)
      sum += grid.bilinear_height_raw(static_cast<std::uint16_t>(p), static_cast<std::uint16_t>(p >> 16));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pts.size()));
}
BENCHMARK(BM_BilinearHeightRaw);

void BM_HeightAt(benchmark::State& state) {
  const TerrainGrid grid = hills();
  const auto pts = points();
  float sum = 0;
  for (auto _ : state) {
    for (std::uint32_t p : pts)
      sum += grid.height_at(static_cast<float>(p & 0xffff) / 256.0f, static_cast<float>(p >> 16) / 256.0f);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pts.size()));
}
BENCHMARK(BM_HeightAt);

// The sea surface over the ground under it, as the water tests take it.
void BM_WaveSurfaceRaw(benchmark::State& state) {
  const TerrainGrid grid = hills();
  const auto pts = points();
  std::vector<std::int16_t> ground(pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i)
    ground[i] = grid.bilinear_height_raw(static_cast<std::uint16_t>(pts[i]), static_cast<std::uint16_t>(pts[i] >> 16));
  std::int32_t sum = 0;
  std::uint32_t phase = 0;
  for (auto _ : state) {
    ++phase;
    for (std::size_t i = 0; i < pts.size(); ++i)
      sum += qel_formats::terrain::wave_surface_raw(static_cast<std::uint16_t>(pts[i]),
                                                    static_cast<std::uint16_t>(pts[i] >> 16), phase, 64, ground[i]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pts.size()));
}
BENCHMARK(BM_WaveSurfaceRaw);

// A landscape with 50 radar stations of the sample's radius.
qel_game::resource_cache::ResourceCache radar_level() {
  qel_game::level::LevelState system3;
  system3.system_id = 3;
  system3.fixup_data = qel_formats::system::FixupTable{{0, 0, 12, 1, 5, 9}};
  qel_game::level::LevelState level;
  level.terrain = hills();
  level.anim_frames.emplace(16);
  (*level.anim_frames)[5].value = 8;
  level.level_desc.emplace();
  level.level_desc->header[128] = 1;
  std::uint32_t s = 99;
  for (int i = 0; i < 50; ++i) {
    s = s * 1664525u + 1013904223u;
    level.terrain->cells[s >> 16][1] = 5;
  }
  std::vector<qel_game::level::LevelState> preload;
  preload.push_back(std::move(system3));
  qel_game::resource_cache::ResourceCache cache(std::move(preload));
  cache.append_level(std::move(level));
  return cache;
}

void BM_RadarInitialisation50Stations(benchmark::State& state) {
  auto cache = radar_level();
  qel_formats::world_random::WorldRandom random{1};
  for (auto _ : state) {
    cache.terrain_radar.reset();
    auto covered = cache.initialize_level_terrain_radar(random);
    benchmark::DoNotOptimize(covered);
  }
}
BENCHMARK(BM_RadarInitialisation50Stations)->Unit(benchmark::kMicrosecond);

// What a run does before its first frame: the session from PRELOAD.DAT, the
// menus of tier 1, and the first world with its companion, read from disk.
void BM_SessionInitAndFirstWorld(benchmark::State& state) {
  const auto dir = sample_dir();
  if (!std::filesystem::exists(dir / "PRELOAD.DAT")) {
    state.SkipWithError("no sample installation: run scripts/setup or set QEL_SAMPLE_DIR");
    return;
  }
  for (auto _ : state) {
    auto session = qel_game::session::GameSession::init(dir);
    if (!session || !session->load_auxiliary_ovl(3, 1)) {
      state.SkipWithError("the sample installation does not open");
      return;
    }
    auto level = qel_game::session::prepare_level(dir, 13, 1);
    if (!level) {
      state.SkipWithError("the sample's first world does not load");
      return;
    }
    session->install_level(std::move(*level));
    benchmark::DoNotOptimize(session);
  }
}
BENCHMARK(BM_SessionInitAndFirstWorld)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace cache_bench

QEL_BENCHMARK_MAIN();
