// The model tree on the CPU side: a world pass of 300 nodes (the sample
// installation's cube, pyramid and wedge as 100 actors each) materialised and
// submitted through a submission buffer and flushed to a renderer that only
// counts; the same pass submitted directly is the yardstick of the buffer.
// Target: the buffered pass within 1 ms, at most 1.1 times the direct one.
//
//   build-rel/bench_model_tree
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "qel_game/model_tree/submission_buffer.hpp"
#include "qel_game/model_tree/tree_renderer.hpp"
#include "testkit/counting_renderer.hpp"
#include "testkit/sample_models.hpp"

namespace {

using qel_game::model_tree::ModelTreeRenderer;
using qel_game::model_tree::ModelTreeSubmissionBuffer;

constexpr int NODES = 300;

const qel_game::resource_cache::ResourceCache& sample_cache() {
  static const qel_game::resource_cache::ResourceCache cache = [] {
    qel_game::level::LevelState overlay;
    overlay.system_id = 2;
    const auto section = testkit::sample_model_section();
    overlay.models = std::move(*qel_formats::models::parse_models(section.header, section.payload));
    overlay.color_palettes.emplace();
    for (std::uint16_t i = 0; i < 16; ++i) overlay.color_palettes->push_back({static_cast<std::uint16_t>(0x2100 + i)});
    std::vector<qel_game::level::LevelState> layers;
    layers.push_back(std::move(overlay));
    return qel_game::resource_cache::ResourceCache(std::move(layers));
  }();
  return cache;
}

void world_pass(testkit::CountingRenderer& renderer, qel_game::model_color::ModelMaterialCache& materials,
                ModelTreeSubmissionBuffer* buffer) {
  ModelTreeRenderer t = ModelTreeRenderer::new_world(renderer, sample_cache(), materials,
                                                     qel_game::model_tree::MaterialTint{}, 0);
  t.view_mode = 1;
  t.eye = {0.0f, 5.0f, 40.0f};
  t.forward = {0.0f, 0.0f, -1.0f};
  t.submission_buffer = buffer;
  static const qel_game::model_tree::PhaseValues phases{};
  for (int i = 0; i < NODES; ++i) {
    const float x = static_cast<float>(i % 20) * 3.0f - 30.0f;
    const float z = -static_cast<float>(i / 20) * 3.0f;
    t.draw_linked_with_transform(static_cast<std::uint64_t>(i % 3), qel_game::model_tree::IDENTITY_ROTATION,
                                 {x, 0.0f, z}, 8, phases, nullptr);
  }
  if (buffer != nullptr) buffer->flush(renderer, t.terrain_context);
}

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v.empty() ? 0.0 : v[v.size() / 2];
}

std::vector<double> direct_ms;
std::vector<double> buffered_ms;

// The two passes alternate, so that both meet the same load on a shared machine.
void BM_WorldPassDirectThenBuffered(benchmark::State& state) {
  testkit::CountingRenderer renderer;
  qel_game::model_color::ModelMaterialCache materials;
  ModelTreeSubmissionBuffer buffer;
  const auto timed = [&](ModelTreeSubmissionBuffer* into) {
    const auto start = std::chrono::steady_clock::now();
    world_pass(renderer, materials, into);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  for (auto _ : state) {
    direct_ms.push_back(timed(nullptr));
    buffered_ms.push_back(timed(&buffer));
  }
  state.counters["direct_ms"] = median(direct_ms);
  state.counters["buffered_ms"] = median(buffered_ms);
}

BENCHMARK(BM_WorldPassDirectThenBuffered)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double direct = median(direct_ms);
  const double buffered = median(buffered_ms);
  if (direct > 0.0) {
    std::printf("world pass of %d nodes (medians of %zu): buffered %.3f ms, direct %.3f ms, buffered / direct %.2f\n",
                NODES, direct_ms.size(), buffered, direct, buffered / direct);
  }
  return 0;
}
