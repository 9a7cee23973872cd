// Native model geometry: one resolution pass over all 64 slots of a model
// (48 literal points and 16 derived slots, each side 0), and the actor
// transform pass for 1,000 moving actors whose small models carry one emitter
// point each, drawn as an edge to an external-frame vertex.
//
//   build-rel/bench_native_model
#include <benchmark/benchmark.h>

#include <vector>

#include "qel_game/model_tree/transform_pass.hpp"
#include "qel_game/model_tree/native_model_frame.hpp"
#include "testkit/model_program_writer.hpp"
#include "bench_main.hpp"

namespace native_model_bench {

namespace {

namespace s = testkit::slots;
using qel_game::native_model_frame::NativeModelFrame;
using qel_game::native_model_frame::NativeSlots;
using qel_game::native_model_frame::PhaseValues;
using qel_game::native_model_frame::VertexSlot;
using testkit::slot_id;

std::vector<VertexSlot> sixty_four_slots() {
  std::vector<VertexSlot> slots;
  for (int i = 0; i < 48; ++i)
    slots.push_back(s::point(static_cast<std::int16_t>(40 * i - 900), static_cast<std::int16_t>(17 * i),
                             static_cast<std::int16_t>(900 - 33 * i)));
  for (unsigned i = 0; i < 16; ++i) {
    const auto p = static_cast<std::uint16_t>(slot_id(i * 3));
    const auto q = static_cast<std::uint16_t>(slot_id(47 - i * 2, i % 2 != 0));
    switch (i % 4) {
      case 0:
        slots.push_back(s::midpoint(p, q));
        break;
      case 1:
        slots.push_back(s::lerp(p, q, 0x50));
        break;
      case 2:
        slots.push_back(s::vector_sum(p, q));
        break;
      default:
        slots.push_back(s::parallelogram(p, q, static_cast<std::uint16_t>(slot_id(i))));
        break;
    }
  }
  return slots;
}

void BM_ResolveAll64Slots(benchmark::State& state) {
  const std::vector<VertexSlot> slots = sixty_four_slots();
  NativeModelFrame frame;
  frame.origin = {1000, -200, 3000};
  frame.axes = {{{0x5a820000, 0, 0x5a820000}, {0, 0x7fff0000, 0}, {-0x5a820000, 0, 0x5a820000}}};
  const PhaseValues phases{};
  for (auto _ : state) {
    NativeSlots pass(frame, slots, phases, {});
    for (std::uint16_t i = 0; i < 64; ++i) benchmark::DoNotOptimize(pass.resolve(static_cast<std::uint16_t>(i << 1)));
  }
}
BENCHMARK(BM_ResolveAll64Slots);

// `planned`: nodes are walked along their models' plans, as in play; else
// every node is walked in full (the yardstick the plans are measured against).
void actor_transform_pass(benchmark::State& state, bool planned) {
  qel_formats::models::ModelEntry model;
  model.slots = std::vector<VertexSlot>{{14, 0, 0, 0}, s::point(256, 40, 512), {14, 1, 0, 0}};
  model.draw_program = testkit::ModelProgramWriter().line_edge(1, slot_id(0), slot_id(2)).end().words();
  qel_game::level::LevelState overlay;
  overlay.system_id = 2;
  overlay.models.emplace();
  overlay.models->entries.push_back(model);
  std::vector<qel_game::level::LevelState> layers;
  layers.push_back(std::move(overlay));
  const qel_game::resource_cache::ResourceCache cache(std::move(layers));

  // Headings the actors turn through, worked out beforehand as a game's actors carry theirs.
  std::vector<qel_game::hover::HoverBasis> bases;
  for (std::uint32_t k = 0; k < 256; ++k)
    bases.push_back(qel_game::hover::HoverBasis::from_angle_words(static_cast<std::uint16_t>(k * 977), 0, 0));
  std::vector<qel_game::model_tree::ActorTransformPass> actors(1000);
  for (std::size_t i = 0; i < actors.size(); ++i) {
    auto& a = actors[i];
    a.cache = &cache;
    a.plan_nodes = planned;
    a.emitters_enabled = true;
    a.emitter_slots = {static_cast<std::uint16_t>(slot_id(1)), 0};
    a.basis = bases[i % bases.size()];
    a.raw_xy = static_cast<std::uint32_t>(i * 613 % 65536) | static_cast<std::uint32_t>(i * 7 % 4096) << 16;
    a.raw_z = static_cast<std::int32_t>(i * 389 % 65536);
  }
  // The actors move from frame to frame, as in play: each steps along its own
  // heading and turns a little, wrapping around the world.
  std::uint32_t frame = 0;
  for (auto _ : state) {
    ++frame;
    for (std::size_t i = 0; i < actors.size(); ++i) {
      auto& a = actors[i];
      const auto step = static_cast<std::uint32_t>(i % 13 + 1);
      a.raw_xy = (a.raw_xy & 0xffff0000u) | ((a.raw_xy + step) & 0xffffu);
      a.raw_z = static_cast<std::int32_t>((static_cast<std::uint32_t>(a.raw_z) + 2 * step) & 0xffffu);
      a.basis = bases[(i + frame) % bases.size()];
      benchmark::DoNotOptimize(a.run());
    }
  }
}
void BM_ActorTransformPass1000Actors(benchmark::State& state) { actor_transform_pass(state, true); }
BENCHMARK(BM_ActorTransformPass1000Actors)->Unit(benchmark::kMicrosecond);
void BM_ActorTransformPass1000ActorsWalkedInFull(benchmark::State& state) { actor_transform_pass(state, false); }
BENCHMARK(BM_ActorTransformPass1000ActorsWalkedInFull)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace native_model_bench

QEL_BENCHMARK_MAIN();
