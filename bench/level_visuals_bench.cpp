// A level's visuals: preparing the terrain frames of 125 sprites of 32 × 32
// pixels (the loading worker's job), uploading them to the OpenGL renderer
// (run under xvfb-run -a on a machine without a display), the water frames, and
// the particle presentation list of a frame with 200 particles.
// The yardstick of preparing is decoding each of the 125 sprites once: the
// preparation decodes every tile nine times and builds its 32 palette rows.

#include <benchmark/benchmark.h>

#include <vector>

#include "gl_bench_support.hpp"
#include "qel_formats/ovl.hpp"
#include "qel_game/data/loader.hpp"
#include "qel_game/presentation/terrain_render/terrain_render.hpp"
#include "qel_game/world_fx/water.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/synthetic_level.hpp"
#include "bench_main.hpp"

namespace level_visuals_bench {

namespace {

using qel_game::resource_cache::CacheLayer;
using qel_game::terrain_render::PreparedTerrainFrames;

// A level whose atlas holds its 130 terrain sprites of 32 × 32 pixels.
const std::vector<CacheLayer>& records() {
  static const std::vector<CacheLayer> layers = [] {
    testkit::SyntheticLevel level;
    level.terrain_art = testkit::TerrainArt{.sprite_base = 64, .tile_size = 32};
    auto file = qel_formats::ovl::OvlFile::parse(level.bytes());
    auto loaded = qel_game::loader::load_ovl(file->sections, "bench level");
    std::vector<CacheLayer> out;
    out.push_back(CacheLayer{std::move(*loaded), std::nullopt, qel_game::resource_cache::CacheLayerKind::Level});
    return out;
  }();
  return layers;
}

void BM_DecodeEachSpriteOnce(benchmark::State& state) {
  for (auto _ : state) {
    for (std::uint64_t n = 64; n < 64 + 125; ++n) {
      const auto sprite = qel_game::terrain_render::find_sprite(records(), n);
      auto rgba = qel_formats::sprites::SpriteAtlas::decode_sprite_impl(*sprite->atlas, *sprite->entry, 31, false);
      benchmark::DoNotOptimize(rgba);
    }
  }
}
BENCHMARK(BM_DecodeEachSpriteOnce)->Unit(benchmark::kMillisecond);

void BM_PrepareTerrainFrames(benchmark::State& state) {
  for (auto _ : state) {
    auto prepared = qel_game::terrain_render::prepare_terrain_frames(records());
    if (!prepared) state.SkipWithError("no frames");
    benchmark::DoNotOptimize(prepared);
  }
}
BENCHMARK(BM_PrepareTerrainFrames)->Unit(benchmark::kMillisecond);

void BM_UploadTerrainFramesGl(benchmark::State& state) {
  auto* renderer = bench::gl_renderer(state);
  if (renderer == nullptr) return;
  const auto prepared = qel_game::terrain_render::prepare_terrain_frames(records());
  for (auto _ : state) {
    state.PauseTiming();
    PreparedTerrainFrames copy = *prepared;
    state.ResumeTiming();
    auto frames = qel_game::terrain_render::upload_terrain_frames(std::move(copy), records(), *renderer);
    state.PauseTiming();
    if (!frames) state.SkipWithError("no frames");
    for (auto texture : {frames->rgba_texture, frames->index_texture, frames->palette_texture, frames->overlay_texture})
      renderer->destroy_texture(texture);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_UploadTerrainFramesGl)->Unit(benchmark::kMillisecond);

void BM_BuildWaterFramesGl(benchmark::State& state) {
  auto* renderer = bench::gl_renderer(state);
  if (renderer == nullptr) return;
  std::vector<CacheLayer> level = records();
  testkit::SyntheticLevel sea;
  level.back().level.terrain = qel_formats::terrain::parse_terrain(sea.terrain_section().payload).value();
  for (auto _ : state) {
    auto frames = qel_game::water::build_water_frames(level, *renderer);
    state.PauseTiming();
    if (!frames) state.SkipWithError("no frames");
    for (auto texture : {frames->rgba_texture, frames->index_texture, frames->palette_texture})
      renderer->destroy_texture(texture);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BuildWaterFramesGl)->Unit(benchmark::kMillisecond);

// 200 particles in front of the camera, all listed every frame: sprites of a
// networked class and, with the argument 1, every tenth one drawing a forward
// trail of 10 copies and every tenth a fading trail of 7 (500 entries).
void BM_PresentationList200(benchmark::State& state) {
  using namespace qel_game::world_fx;
  const bool trails = state.range(0) != 0;
  WorldFx fx;
  for (std::size_t i = 0; i < POOL_SIZE; ++i) {
    WorldParticle p;
    p.particle_class = trails && i % 10 == 0 ? 49 : (trails && i % 10 == 5 ? 52 : 3);
    const float spread = static_cast<float>(i % 20) - 10.0f;
    p.position = {128.0f + spread, 10.0f + 0.1f * spread, 110.0f - static_cast<float>(i / 20)};
    p.velocity = {2.0f, 1.0f, -3.0f};
    fx.pool.insert(p, qel_game::particle_descriptors::find_class(p.particle_class)->list);
  }
  qel_render::camera::Camera camera;
  camera.position = {128.0f, 10.0f, 128.0f};
  camera.fov_y = 1.0f;
  camera.aspect = 4.0f / 3.0f;
  std::size_t entries = 0;
  for (auto _ : state) {
    auto list = fx.prepare_presentation_with_stack_addresses(640, 480, 1 << 20, TrailTable{1, 2, 3, 4}, camera);
    entries = list.entries.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["entries"] = static_cast<double>(entries);
  if (fx.pool.live_count != POOL_SIZE) state.SkipWithError("particles were freed");
}
BENCHMARK(BM_PresentationList200)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace level_visuals_bench

QEL_BENCHMARK_MAIN();
