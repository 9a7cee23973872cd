// Model materialisation: one synthetic model of 256 slots and 400 faces, and
// the load-time materialisation of a 500-model section through the reader.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "qel_formats/models.hpp"
#include "testkit/model_program_writer.hpp"
#include "bench_main.hpp"

namespace model_program_bench {

namespace {

using namespace qel_formats::models;
namespace s = testkit::slots;
using testkit::slot_id;

// Holds one generated model. The program refers to slots and planes by index, so the three lists
// are only meaningful together.
struct Synthetic {
  std::vector<VertexSlot> slots;
  std::vector<ModelPlane> planes;
  std::vector<std::uint16_t> program;
};

// A lumpy sphere: `points` literal points on rings, a quarter as many derived
// slots (midpoints, lerps, sums, mirrored references), `quads` quads in painter
// groups of ten, every fourth one mirrored.
Synthetic synthetic(unsigned points, unsigned derived, unsigned quads, std::uint32_t seed) {
  Synthetic m;
  // The generator state starts from the seed, so equal arguments rebuild the same model on every
  // run. It wraps modulo 2^32, and the high 16 bits are used because the low bits of such a
  // generator repeat quickly. n must not be zero. With seed 1 the first state is 2745024, whose
  // high half is 41, so next(5) gives 1 and the first radius is 1050.
  std::uint32_t state = seed;
  const auto next = [&state](unsigned n) {
    state = state * 214013u + 2531011u;
    return (state >> 16) % n;
  };
  const unsigned rings = 8;
  // Integer division: fewer than 8 points would make this zero and the remainder below undefined.
  const unsigned per_ring = points / rings;
  for (unsigned i = 0; i < points; ++i) {
    const double a = 6.2831853 * (i % per_ring) / per_ring;
    const double b = 3.1415926 * ((i / per_ring) + 0.5) / rings;
    // The radius is 1000 to 1200, so each coordinate fits a signed 16-bit value.
    const double r = 1000.0 + 50.0 * next(5);
    m.slots.push_back(s::point(static_cast<std::int16_t>(r * std::sin(b) * std::cos(a)),
                               static_cast<std::int16_t>(r * std::cos(b)),
                               static_cast<std::int16_t>(r * std::sin(b) * std::sin(a))));
  }
  for (unsigned i = 0; i < derived; ++i) {
    // References are drawn from the literal points alone, so no derived slot depends on another
    // derived one. p and q may be the same point.
    const auto p = static_cast<std::uint16_t>(slot_id(next(points)));
    const auto q = static_cast<std::uint16_t>(slot_id(next(points)));
    switch (i % 4) {
      case 0:
        m.slots.push_back(s::midpoint(p, q));
        break;
      case 1:
        m.slots.push_back(s::lerp(p, q, 0x50));
        break;
      case 2:
        m.slots.push_back(s::vector_sum(p, q));
        break;
      default:
        m.slots.push_back(s::parallelogram(p, q, static_cast<std::uint16_t>(slot_id(next(points)))));
        break;
    }
  }
  // The planes are anchored to the first eight slots, which are literal points as long as points
  // is at least 8.
  for (unsigned i = 0; i < 8; ++i) m.planes.push_back(testkit::plane(slot_id(i), 0, 1, 0));

  testkit::ModelProgramWriter w;
  const auto total = static_cast<unsigned>(m.slots.size());
  for (unsigned q = 0; q < quads; ++q) {
    if (q % 10 == 0) w.group_at_slot(static_cast<std::uint16_t>(slot_id(next(total))));
    // Leaves room for four consecutive slots: with 256 slots base is at most 252 and the last
    // corner 255. The total must be above 3.
    const unsigned base = next(total - 3);
    const std::array<std::uint16_t, 4> corners = {slot_id(base), slot_id(base + 1), slot_id(base + 2),
                                                  slot_id(base + 3)};
    // q % 8 stays within the eight planes. Of 160 quads 40 are mirrored; at two triangles per
    // plain quad and four per mirrored one that is 240 + 160 = 400 faces.
    w.quad(static_cast<std::uint16_t>(q & 0xff), testkit::plane_ref(q % 8), corners,
           q % 4 == 3 ? testkit::FaceOptions().mirrored() : testkit::FaceOptions());
    if (q % 10 == 9) w.end_group();
  }
  w.end();
  m.program = w.words();
  return m;
}

void BM_MaterializeModel(benchmark::State& state) {
  // 192 points and 64 derived slots; 160 quads, a quarter of them mirrored: 400 faces.
  const Synthetic m = synthetic(192, 64, 160, 1);
  const ModelProgram program{m.program, m.slots, m.planes};
  const vertex::ModelContext context;
  // Declared outside the loop so that each iteration writes into the same object and the counters
  // can read the last result.
  MaterializedModel out;
  StreamStats stats;
  for (auto _ : state) {
    materialize_into_with_context(out, program, context, stats);
    benchmark::DoNotOptimize(out.triangles.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["faces"] = static_cast<double>(out.triangles.size());
  state.counters["vertices"] = static_cast<double>(out.positions.size());
}
BENCHMARK(BM_MaterializeModel)->Unit(benchmark::kMicrosecond);

// 500 models of 16 to 256 slots and 10 to 400 faces, as a section of blocks.
testkit::SectionBytes section_of_500() {
  testkit::ModelsWriter writer;
  std::vector<testkit::ModelSpec> block;
  std::size_t block_bytes = 0;
  for (unsigned i = 0; i < 500; ++i) {
    // Gives 16 to 191 points and, on the next line, 5 to 160 quads; with a third as many derived
    // slots a model has 21 to 254 slots.
    const unsigned points = 16 + (i * 37) % 176;
    const unsigned quads = 5 + (i * 53) % 156;
    const Synthetic m = synthetic(points, points / 3, quads, i + 7);
    testkit::ModelSpec blueprint = testkit::model_spec(m.slots, m.planes, m.program, "model");
    const std::size_t bytes = testkit::model_entry_bytes(blueprint).size() + 4;
    // Checked before the model is added: a block at 59,000 bytes meeting a model of 1,500 is
    // written out first, and that model opens the next block.
    if (block_bytes + bytes > 60000) {
      writer.block(std::move(block));
      // A moved-from vector has unspecified contents, so it is cleared before reuse.
      block.clear();
      block_bytes = 0;
    }
    block.push_back(std::move(blueprint));
    block_bytes += bytes;
  }
  // The loop writes a block only when the next model would overflow it, so the last one is still
  // pending here.
  writer.block(std::move(block));
  return writer.section();
}

void BM_LoadSection500(benchmark::State& state) {
  const testkit::SectionBytes section = section_of_500();
  std::size_t models = 0;
  for (auto _ : state) {
    auto collection = parse_models(section.header, section.payload);
    // A failed parse counts as zero models, which shows up as zero in the counter and the rate
    // instead of stopping the run.
    models = collection ? collection->entries.size() : 0;
    benchmark::DoNotOptimize(collection);
  }
  state.counters["models"] = static_cast<double>(models);
  // Models per second; its inverse is the time per model.
  state.SetItemsProcessed(static_cast<std::int64_t>(models) * state.iterations());
}
BENCHMARK(BM_LoadSection500)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace model_program_bench

QEL_BENCHMARK_MAIN();
