// The OpenGL backend under a real context (run it with xvfb-run -a on a
// machine without a display). Films and loading cards reach the screen through
// draw_fullscreen: a 640 × 480 RGBA image, uploaded and drawn every frame.

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "gl_bench_support.hpp"
#include "bench_main.hpp"

namespace renderer_bench {

namespace {

// The size of the benchmarks' renderer (gl_bench_support.hpp).
constexpr std::uint32_t WIDTH = 640;
constexpr std::uint32_t HEIGHT = 480;

// A film frame: every pixel differs from its neighbours, as decoded video does.
std::vector<std::uint8_t> film_frame() {
  std::vector<std::uint8_t> rgba(std::size_t{WIDTH} * HEIGHT * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = static_cast<std::uint8_t>(i * 7);
    rgba[i + 1] = static_cast<std::uint8_t>(i / 640);
    rgba[i + 2] = static_cast<std::uint8_t>(i * 13);
    rgba[i + 3] = 255;
  }
  return rgba;
}

// One draw_fullscreen, waited for until GL has finished it.
void BM_DrawFullscreen640x480(benchmark::State& state) {
  qel_render::Renderer* renderer = bench::gl_renderer(state);
  if (!renderer) return;
  const auto finish = reinterpret_cast<void (*)()>(SDL_GL_GetProcAddress("glFinish"));
  const auto image = film_frame();
  renderer->begin_scene(false);
  renderer->clear(0, 0, 0);
  for (auto _ : state) {
    renderer->draw_fullscreen(image, WIDTH, HEIGHT);
    finish();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_DrawFullscreen640x480)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole film path of a frame: scene, clear, the image and the buffer swap.
void BM_FilmFrame640x480(benchmark::State& state) {
  qel_render::Renderer* renderer = bench::gl_renderer(state);
  if (!renderer) return;
  const auto image = film_frame();
  for (auto _ : state) {
    renderer->begin_scene(false);
    renderer->clear(0, 0, 0);
    renderer->draw_fullscreen(image, WIDTH, HEIGHT);
    renderer->present();
  }
}
BENCHMARK(BM_FilmFrame640x480)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick: copying the image once in memory.
void BM_CopyImage640x480(benchmark::State& state) {
  const auto image = film_frame();
  std::vector<std::uint8_t> copy(image.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), image.data(), image.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_CopyImage640x480)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace renderer_bench

QEL_BENCHMARK_MAIN();
