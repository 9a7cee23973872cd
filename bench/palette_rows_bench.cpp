// The palette span fillers alone, on the rows a flush under coverage hands
// them: batches of 32 rows of 32-pixel spans, about a quarter drawn whole and
// the others in parts of 1 to 31 pixels (their uncovered runs), each part from
// its own dither seed. Fogged shaded rows (mode 7) and shaded rows (mode 6).
// Reports ns per row; the figure to watch when the per-row set-up changes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "qel_render/software/raster.hpp"
#include "qel_render/software/spans.hpp"
#include "qel_render/software/store.hpp"
#include "bench_main.hpp"

namespace palette_rows_bench {

namespace {

using namespace qel_render::software;

constexpr std::uint32_t WIDTH = 640;
constexpr std::uint32_t HEIGHT = 480;
constexpr std::size_t BATCH = 32;
constexpr std::size_t ROWS = 64 * 1024;

struct Rows {
  std::vector<std::uint16_t> pixels = std::vector<std::uint16_t>(WIDTH * HEIGHT, 0);
  std::unique_ptr<SoftwareRaster> raster = std::make_unique<SoftwareRaster>();
  OwnedMaterial material;
  std::vector<span::SpanRow> rows;

  static OwnedMaterial ground() {
    // A 64 x 64 tile with 32 shade rows of 16 colours, as the frame benchmark's.
    std::vector<std::uint16_t> palette(512);
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint16_t>(i * 0x9E37u);
    std::vector<std::uint8_t> texels(64 * 64);
    for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<std::uint8_t>((i * 7 + i / 64) % 16);
    return OwnedMaterial::indexed(texels, 64, 64, std::make_shared<const std::vector<std::uint16_t>>(palette), 0);
  }

  explicit Rows(std::uint8_t mode) : material(ground()) {
    raster->span_mode = mode;
    raster->fog_ramp.select(raster->channels, 0x8C5F);
    std::mt19937 random(15);
    const auto in = [&](std::int32_t lo, std::int32_t hi) {
      return std::uniform_int_distribution<std::int32_t>(lo, hi)(random);
    };
    rows.reserve(ROWS);
    while (rows.size() < ROWS) {
      // One quad's rows: its edges step down the quad, its cover stays put for a while.
      const std::int32_t xl = in(0, WIDTH - 32), top = in(0, HEIGHT - 32);
      std::int32_t a = xl, b = xl + 32;
      for (std::int32_t y = top; y < top + 32 && rows.size() < ROWS; ++y) {
        if (y == top || in(0, 7) == 0) {
          if (in(0, 3) == 0) {
            a = xl, b = xl + 32;
          } else {
            a = in(xl, xl + 31);
            b = in(a + 1, xl + 32);
          }
        }
        span::SpanRow row;
        row.left[X] = xl << 16;
        row.right[X] = (xl + 32) << 16;
        row.left[U] = 0;
        row.right[U] = 32 << 16;
        row.left[V] = row.right[V] = (y - top) << 16;
        row.left[C3] = in(1, 30) << 16;
        row.right[C3] = in(1, 30) << 16;
        row.left[W] = in(0, 15) << 20;
        row.right[W] = in(0, 15) << 20;
        row.y = y;
        row.row_stack = static_cast<std::uint32_t>(random());
        row.x0 = static_cast<std::int16_t>(a);
        row.x1 = static_cast<std::int16_t>(b);
        row.seed = a == xl && b == xl + 32 ? -1 : in(0, 0xFFFF);
        rows.push_back(row);
      }
    }
  }
};

void run_rows(benchmark::State& state, std::uint8_t mode) {
  Rows r(mode);
  const span::SpanFiller filler = span::filler_for(mode, false);
  const FrameTarget target{r.pixels, WIDTH * 2, WIDTH, HEIGHT};
  const scan::ScanContext context{r.material.view(), ClipRect{0, 0, WIDTH, HEIGHT}};
  for (auto _ : state) {
    for (std::size_t i = 0; i < r.rows.size(); i += BATCH) {
      filler(*r.raster, target, context, std::span(r.rows).subspan(i, std::min(BATCH, r.rows.size() - i)));
    }
    benchmark::DoNotOptimize(r.pixels.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns/row"] =
      benchmark::Counter(static_cast<double>(r.rows.size()) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PaletteRowsFoggedShaded(benchmark::State& state) { run_rows(state, 7); }
BENCHMARK(BM_PaletteRowsFoggedShaded)->Unit(benchmark::kMillisecond);
void BM_PaletteRowsShaded(benchmark::State& state) { run_rows(state, 6); }
BENCHMARK(BM_PaletteRowsShaded)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace palette_rows_bench

QEL_BENCHMARK_MAIN();
