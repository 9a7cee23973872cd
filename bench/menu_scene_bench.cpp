// One menu frame drawn on a renderer that draws nothing, at 1024 × 768: the
// front-end option ring (four rows with 64 × 64 pictures, title, label, hint
// and credit line) and a list screen of twelve plain-text rows. Target: at
// most 2 ms a frame, a quarter of the 8 ms frame budget.
//
//   build-rel/bench_menu_scene
#include <benchmark/benchmark.h>

#include <chrono>

#include "qel_game/presentation/menu.hpp"
#include "testkit/counting_renderer.hpp"
#include "bench_main.hpp"

namespace menu_scene_bench {

namespace {

using namespace qel_game;

constexpr double TARGET_US = 2000.0;

class NullRenderer final : public testkit::CountingRenderer {
 public:
  std::pair<std::uint32_t, std::uint32_t> viewport_size() const override { return {1024, 768}; }
};

menu::Image square(std::uint8_t shade) {
  menu::Image image{std::vector<std::uint8_t>(64 * 64 * 4, shade), 64, 64};
  return image;
}

void run_frames(benchmark::State& state, const menu::MenuSceneInput& input) {
  NullRenderer renderer;
  const resource_cache::ResourceCache cache(std::vector<level::LevelState>{});
  std::uint64_t frames = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    menu::render_menu_scene(renderer, cache, input);
    ++frames;
  }
  const double us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / double(frames);
  state.counters["frame_us"] = us;
  state.counters["of_target"] = us / TARGET_US;
}

void BM_RingFrame(benchmark::State& state) {
  menu::MenuSceneView view;
  view.list = false;
  for (const char* label : {"Single Player", "Multiplayer", "Options", "Quit"}) {
    menu::MenuSceneRow row;
    row.label = label;
    row.selectable = true;
    view.rows.push_back(row);
  }
  const std::vector<menu::Image> icons = {square(200), square(150), square(100), square(50)};
  menu::MenuSceneInput input;
  input.view = &view;
  input.ring_images = icons;
  run_frames(state, input);
}
BENCHMARK(BM_RingFrame);

void BM_PlainListFrame(benchmark::State& state) {
  menu::MenuSceneView view;
  view.title = "Options";
  for (int i = 0; i < 12; ++i) {
    menu::MenuSceneRow row;
    row.label = "Setting row";
    row.value = "15";
    row.selectable = true;
    row.highlighted = i == 0;
    view.rows.push_back(row);
  }
  menu::MenuSceneInput input;
  input.view = &view;
  input.billboard = menu::BillboardSnapshot{};
  run_frames(state, input);
}
BENCHMARK(BM_PlainListFrame);

}  // namespace

}  // namespace menu_scene_bench

QEL_BENCHMARK_MAIN();
