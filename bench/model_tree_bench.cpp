// The model tree on the CPU side: a world pass of 300 nodes (the sample
// installation's cube, pyramid and wedge as 100 actors each) materialised and
// submitted through a submission buffer and flushed to a renderer that only
// counts; the same pass submitted directly is the yardstick of the buffer.
// Target: the buffered pass within 1 ms, at most 1.1 times the direct one.
//
//   build-rel/bench_model_tree
#include <benchmark/benchmark.h>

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

double direct_seconds = 0.0;
double buffered_seconds = 0.0;

void measure(benchmark::State& state, bool buffered, double& seconds_per_pass) {
  testkit::CountingRenderer renderer;
  qel_game::model_color::ModelMaterialCache materials;
  ModelTreeSubmissionBuffer buffer;
  double total = 0.0;
  std::int64_t passes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    world_pass(renderer, materials, buffered ? &buffer : nullptr);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++passes;
  }
  seconds_per_pass = total / static_cast<double>(passes);
  state.counters["ms_per_pass"] = seconds_per_pass * 1e3;
}

void BM_WorldPassDirect(benchmark::State& state) { measure(state, false, direct_seconds); }
void BM_WorldPassBuffered(benchmark::State& state) { measure(state, true, buffered_seconds); }

BENCHMARK(BM_WorldPassDirect)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WorldPassBuffered)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (direct_seconds > 0.0) {
    std::printf("world pass of %d nodes: buffered %.3f ms, direct %.3f ms, buffered / direct %.2f\n", NODES,
                buffered_seconds * 1e3, direct_seconds * 1e3, buffered_seconds / direct_seconds);
  }
  return 0;
}
