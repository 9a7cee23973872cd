// The software rasteriser on a frame's worth of quads: 10,000 quads of 32 x 32
// pixels queued with depth keys and flushed into a 640 x 480 frame, as
// - fogged shaded quads (`ShadedFogQuad`, the ground's fogged cells: palette
//   texels picked through a dithered shade row, plus the dithered fog ramp),
// - shaded quads (`ShadedQuad`, the same without fog),
// - fog-coloured quads (`FogQuad`: a colour fogged per corner, Gouraud-stepped).
// The arena holds about 1,700 fogged shaded records, so the queue is flushed
// whenever it fills (the game's own frames stop queueing there instead); each
// flush covers the frame several times over. Reports ms per 10,000 quads and
// Mpixel/s, beside a plain fill of the same pixel count; and, for the fogged
// shaded quads, ms per single flush of a full arena, the most one frame draws.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "qel_render/software/queue.hpp"
#include "qel_render/software/raster.hpp"
#include "qel_render/software/store.hpp"
#include "testkit/primitive_writer.hpp"
#include "bench_main.hpp"

namespace software_bench {

namespace {

using namespace qel_render::software;

constexpr std::uint32_t WIDTH = 640;
constexpr std::uint32_t HEIGHT = 480;
constexpr int QUADS = 10000;
constexpr double QUAD_PIXELS = 32.0 * 32.0;

enum class Kind { ShadedFog, Shaded, FogColour };

struct Scene {
  std::vector<std::uint16_t> pixels = std::vector<std::uint16_t>(WIDTH * HEIGHT, 0);
  SoftwareRaster raster;
  MaterialStore store;
  NoWordImages word_images;
  PrimitiveQueue queue;
  std::vector<testkit::PrimitiveRecord> records;
  std::vector<std::int32_t> keys;

  explicit Scene(Kind kind) {
    raster.clip = ClipRect{0, 0, WIDTH, HEIGHT};
    // A 64 x 64 ground tile with 32 shade rows of 16 colours.
    std::vector<std::uint16_t> palette(512);
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint16_t>(i * 0x9E37u);
    std::vector<std::uint8_t> texels(64 * 64);
    for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<std::uint8_t>((i * 7 + i / 64) % 16);
    store.insert(
        OwnedMaterial::indexed(texels, 64, 64, std::make_shared<const std::vector<std::uint16_t>>(palette), 0));
    std::mt19937 random(15);
    std::uniform_int_distribution<int> x(-8, WIDTH - 24), y(-8, HEIGHT - 24), byte(0, 255), shade(0, 31);
    for (int i = 0; i < QUADS; ++i) {
      const auto x0 = static_cast<std::int16_t>(x(random)), y0 = static_cast<std::int16_t>(y(random));
      const auto x1 = static_cast<std::int16_t>(x0 + 32), y1 = static_cast<std::int16_t>(y0 + 32);
      const testkit::Corners corners = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
      const auto b = [&] { return static_cast<std::uint8_t>(byte(random)); };
      const auto s = [&] { return static_cast<std::uint8_t>(shade(random)); };
      switch (kind) {
        case Kind::ShadedFog:
          records.push_back(
              testkit::primitive::shaded_fog(corners, 0, {s(), s(), s(), s()}, 0x8C5F, {b(), b(), b(), b()}));
          break;
        case Kind::Shaded:
          records.push_back(testkit::primitive::shaded(
              corners, 0, {std::uint32_t{s()} << 24, std::uint32_t{s()} << 24, std::uint32_t{s()} << 24, 0}));
          break;
        case Kind::FogColour:
          records.push_back(testkit::primitive::fog(corners, 0x4A69, 0, 0x8C5F, {b(), b(), b(), b()}));
          break;
      }
      keys.push_back(static_cast<std::int32_t>(random() % 100000));
    }
  }

  void flush() {
    const FrameTarget target{pixels, WIDTH * 2, WIDTH, HEIGHT};
    queue.flush(DispatchContext{raster, target, store, word_images});
  }

  void frame() {
    for (std::size_t i = 0; i < records.size(); ++i) {
      const auto& r = records[i];
      auto payload = queue.push(static_cast<FillSlot>(r.slot), keys[i], static_cast<std::uint32_t>(r.bytes.size()));
      if (!payload) {
        flush();
        payload = queue.push(static_cast<FillSlot>(r.slot), keys[i], static_cast<std::uint32_t>(r.bytes.size()));
      }
      std::memcpy(payload->data(), r.bytes.data(), r.bytes.size());
    }
    flush();
  }
};

// One flush of as many quads as the arena holds.
void BM_SoftwareFoggedShadedQuadsOneFullFlush(benchmark::State& state) {
  Scene scene(Kind::ShadedFog);
  std::size_t queued = 0;
  for (auto _ : state) {
    queued = 0;
    for (std::size_t i = 0; i < scene.records.size(); ++i, ++queued) {
      const auto& r = scene.records[i];
      auto payload =
          scene.queue.push(static_cast<FillSlot>(r.slot), scene.keys[i], static_cast<std::uint32_t>(r.bytes.size()));
      if (!payload) break;
      std::memcpy(payload->data(), r.bytes.data(), r.bytes.size());
    }
    scene.flush();
    benchmark::DoNotOptimize(scene.pixels.data());
    benchmark::ClobberMemory();
  }
  state.counters["quads"] = static_cast<double>(queued);
  state.counters["Mpixel/s"] =
      benchmark::Counter(static_cast<double>(queued) * QUAD_PIXELS * static_cast<double>(state.iterations()) / 1e6,
                         benchmark::Counter::kIsRate);
}

void run_scene(benchmark::State& state, Kind kind) {
  Scene scene(kind);
  for (auto _ : state) {
    scene.frame();
    benchmark::DoNotOptimize(scene.pixels.data());
    benchmark::ClobberMemory();
  }
  state.counters["Mpixel/s"] = benchmark::Counter(QUADS * QUAD_PIXELS * static_cast<double>(state.iterations()) / 1e6,
                                                  benchmark::Counter::kIsRate);
  state.SetLabel("10,000 quads per iteration");
}

void BM_SoftwareFoggedShadedQuads(benchmark::State& state) { run_scene(state, Kind::ShadedFog); }
BENCHMARK(BM_SoftwareFoggedShadedQuads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoftwareFoggedShadedQuadsOneFullFlush)->Unit(benchmark::kMillisecond);
void BM_SoftwareShadedQuads(benchmark::State& state) { run_scene(state, Kind::Shaded); }
BENCHMARK(BM_SoftwareShadedQuads)->Unit(benchmark::kMillisecond);
void BM_SoftwareFogColourQuads(benchmark::State& state) { run_scene(state, Kind::FogColour); }
BENCHMARK(BM_SoftwareFogColourQuads)->Unit(benchmark::kMillisecond);

// The yardstick: writing the same number of pixels with a plain fill.
void BM_PlainFillOfTheSamePixels(benchmark::State& state) {
  std::vector<std::uint16_t> pixels(WIDTH * HEIGHT);
  const auto total = static_cast<std::size_t>(QUADS * QUAD_PIXELS);
  for (auto _ : state) {
    std::uint16_t colour = 1;
    for (std::size_t done = 0; done < total; done += pixels.size()) {
      std::fill_n(pixels.begin(), std::min(pixels.size(), total - done), colour++);
    }
    benchmark::DoNotOptimize(pixels.data());
    benchmark::ClobberMemory();
  }
  state.counters["Mpixel/s"] = benchmark::Counter(QUADS * QUAD_PIXELS * static_cast<double>(state.iterations()) / 1e6,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainFillOfTheSamePixels)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace software_bench

QEL_BENCHMARK_MAIN();
