// A level's visuals: preparing the terrain frames of 125 sprites of 32 × 32
// pixels (the loading worker's job), uploading them to the OpenGL renderer
// (run under xvfb-run -a on a machine without a display), and the water frames.
// The yardstick of preparing is decoding each of the 125 sprites once: the
// preparation decodes every tile nine times and builds its 32 palette rows.

#include <benchmark/benchmark.h>

#include <vector>

#include "gl_bench_support.hpp"
#include "qel_formats/ovl.hpp"
#include "qel_game/loader.hpp"
#include "qel_game/terrain_render/terrain_render.hpp"
#include "qel_game/water.hpp"
#include "testkit/synthetic_level.hpp"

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

}  // namespace

BENCHMARK_MAIN();
