// The software renderer drawing a level view at 640 x 480, through its slots
// as a game frame does: the ground window and the water of a synthetic level's
// coast, then 100 model bodies of 200 faces each (half of them textured),
// everything queued and flushed. The first release's queue holds what one
// frame draws, so late bodies of a crowded frame find it full and are
// dropped, as in the game. Reports the mean and the 99th percentile of a
// frame, of the ground pass alone (terrain queued and flushed) and, as the
// yardstick, of filling the frame with one colour.

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "qel_render/model_submission.hpp"
#include "qel_render/sw_backend.hpp"
#include "testkit/model_bodies.hpp"
#include "testkit/native_view.hpp"
#include "testkit/synthetic_level.hpp"
#include "testkit/terrain_frames.hpp"

namespace {

using qel_render::sw_backend::SoftwareRenderer;

constexpr std::uint32_t WIDTH = 640;
constexpr std::uint32_t HEIGHT = 480;
constexpr int BODIES = 100;
constexpr std::array<float, 3> CAMERA = {96.5f, 7.0f, 30.0f};

// A ball of 10 bands of 10 quads, each quad two triangles with its plane:
// 200 faces, the half that faces away hidden by the plane test.
struct Ball : testkit::ModelBody {
  explicit Ball(std::uint32_t texture, bool textured) {
    constexpr int BANDS = 10, SEGMENTS = 10;
    for (int b = 0; b <= BANDS; ++b) {
      const double polar = 3.14159265358979 * b / BANDS;
      for (int s = 0; s < SEGMENTS; ++s) {
        const double around = 2.0 * 3.14159265358979 * s / SEGMENTS;
        vertices.push_back({std::sin(polar) * std::cos(around), std::cos(polar), std::sin(polar) * std::sin(around)});
      }
    }
    const auto at = [](int b, int s) { return static_cast<std::uint16_t>(b * SEGMENTS + (s % SEGMENTS)); };
    for (int b = 0; b < BANDS; ++b) {
      for (int s = 0; s < SEGMENTS; ++s) {
        const std::array<std::uint16_t, 4> q = {at(b, s), at(b, s + 1), at(b + 1, s + 1), at(b + 1, s)};
        const double polar = 3.14159265358979 * (b + 0.5) / BANDS,
                     around = 2.0 * 3.14159265358979 * (s + 0.5) / SEGMENTS;
        const std::array<double, 3> n = {std::sin(polar) * std::cos(around), std::cos(polar),
                                         std::sin(polar) * std::sin(around)};
        for (const std::array<std::uint16_t, 3> t :
             {std::array<std::uint16_t, 3>{q[0], q[1], q[2]}, {q[0], q[2], q[3]}}) {
          faces.push_back(t);
          polygons.push_back({1, q});
          normals.push_back({static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2])});
          planes.push_back({1,
                            n,
                            {static_cast<std::int32_t>(n[0] * 16384), static_cast<std::int32_t>(n[1] * 16384),
                             static_cast<std::int32_t>(n[2] * 16384)}});
          shade_modes.push_back(qel_render::SHADE_FLAT);
          qel_render::ModelMaterial m;
          if (textured) {
            m.textured = qel_render::MATERIAL_TEXTURED;
            m.texture_key = texture;
          } else {
            m.colour_from_word = 1;
            m.colour_word = static_cast<std::uint16_t>(0x2108 + 0x0421 * ((b + s) % 4));
          }
          materials.push_back(m);
        }
      }
    }
  }

  qel_render::ModelBodySubmission body(std::array<float, 3> origin) const {
    qel_render::ModelBodySubmission b = ModelBody::body({1, 0, 0, 0, 1, 0, 0, 0, 1}, origin, 40.0f);
    b.radius = 1;
    return b;
  }
};

struct World {
  std::unique_ptr<SoftwareRenderer> renderer;
  qel_formats::terrain::TerrainGrid grid;
  qel_render::TerrainFrames frames;
  std::vector<Ball> balls;
  std::vector<std::array<float, 3>> places;

  World() {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
    SDL_Window* window = SDL_CreateWindow("QEL", 0, 0, WIDTH, HEIGHT, SDL_WINDOW_HIDDEN);
    auto made = SoftwareRenderer::create(qel_render::window::SdlWindow(window), WIDTH, HEIGHT);
    if (!made) return;
    renderer = std::move(*made);
    testkit::SyntheticLevel level;
    level.seed = 13 * 4 + 1;
    grid = *qel_formats::terrain::parse_terrain(level.terrain_section().payload);
    frames = testkit::native_terrain_frames(*testkit::native_terrain_sprites(*renderer));
    const std::uint32_t tile = static_cast<std::uint32_t>((*frames.native_sprites)[5]);
    balls.emplace_back(tile, false);
    balls.emplace_back(tile, true);
    // Ten rows of ten in front of the camera, over the ground.
    for (int i = 0; i < BODIES; ++i) {
      places.push_back({CAMERA[0] - 6.75f + 1.5f * static_cast<float>(i % 10), CAMERA[1] - 4.0f,
                        CAMERA[2] + 4.0f + 1.6f * static_cast<float>(i / 10)});
    }
  }

  void begin(std::uint32_t frame) {
    SoftwareRenderer& r = *renderer;
    r.begin_scene(true);
    r.clear(0.55f, 0.7f, 0.9f);
    r.set_native_world_viewport(testkit::native_view(CAMERA, 0.0f, 0.35f));
    r.set_scene_projection_authority(testkit::native_projection(WIDTH, HEIGHT));
    r.set_world_model_fog({1, 20 * 256, 30 * 256, {0.55f, 0.7f, 0.9f}});
    r.draw_terrain(grid, {}, &frames, nullptr, 20000 + frame % 7);
  }
  void models() {
    for (int i = 0; i < BODIES; ++i) {
      renderer->draw_model_body(balls[static_cast<std::size_t>(i % 2)].body(places[static_cast<std::size_t>(i)]));
      renderer->end_model_node();
    }
  }
};

World& world() {
  static World w;
  return w;
}

// Mean and 99th percentile of the iterations' times, in milliseconds.
void report(benchmark::State& state, std::vector<double>& seconds) {
  if (seconds.empty()) return;
  std::sort(seconds.begin(), seconds.end());
  double sum = 0.0;
  for (double s : seconds) sum += s;
  state.counters["mean_ms"] = 1000.0 * sum / static_cast<double>(seconds.size());
  state.counters["p99_ms"] = 1000.0 * seconds[std::min(seconds.size() - 1, seconds.size() * 99 / 100)];
}

template <class Frame>
void frames(benchmark::State& state, const char* name, Frame&& frame) {
  World& w = world();
  if (!w.renderer) {
    state.SkipWithError("no software renderer");
    return;
  }
  std::vector<double> seconds;
  std::uint32_t n = 0;
  for (auto _ : state) {
    const double s = bench::timed([&] { frame(w, n++); });
    state.SetIterationTime(s);
    seconds.push_back(s);
  }
  report(state, seconds);
  // How many primitives a frame draws, counted on one more frame.
  std::vector<qel_render::software::TracedRecord> drawn;
  w.renderer->trace_dispatch(&drawn);
  frame(w, n);
  w.renderer->trace_dispatch(nullptr);
  state.counters["primitives"] = static_cast<double>(drawn.size());
  // The last frame, for a look at what was measured.
  if (const char* dir = std::getenv("QEL_GOLDEN_DIR")) {
    if (auto shot = w.renderer->capture_frame(true)) {
      (void)shot->write_png(std::string(dir) + "/" + name + ".png");
    }
  }
}

void BM_SoftwareLevelFrame(benchmark::State& state) {
  frames(state, "software_level_frame", [](World& w, std::uint32_t n) {
    w.begin(n);
    w.renderer->draw_water(w.grid, 0.0f, {}, n * 40u, nullptr);
    w.models();
    w.renderer->flush();
  });
}

void BM_SoftwareGroundPass(benchmark::State& state) {
  frames(state, "software_ground_pass", [](World& w, std::uint32_t n) {
    w.begin(n);
    w.renderer->flush();
  });
}

// The yardstick: every pixel of the frame written once.
void BM_SoftwareClearOnly(benchmark::State& state) {
  frames(state, "software_clear", [](World& w, std::uint32_t) { w.renderer->clear(0.55f, 0.7f, 0.9f); });
}

BENCHMARK(BM_SoftwareLevelFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);
BENCHMARK(BM_SoftwareGroundPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);
BENCHMARK(BM_SoftwareClearOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);

}  // namespace

BENCHMARK_MAIN();
