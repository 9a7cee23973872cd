// Saves: a confirmed campaign checkpoint against a bare atomic replacement of
// the same 2048 bytes (both flush to the storage device, so the ratio shows
// what the checks, the read-back and the shadow file cost on top), and the
// campaign's arrival catalogue against loading its 36 overlays whole.
//
// The catalogue runs on the sample installation: $QEL_SAMPLE_DIR, or
// build/sample as scripts/setup writes it.
//
//   build/bench_save [--benchmark_min_time=...]
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "bench_support.hpp"
#include "qel_game/flow/campaign_transition/arrivals.hpp"
#include "qel_game/data/loader.hpp"
#include "qel_game/flow/save/save.hpp"
#include "qel_game/data/session.hpp"
#include "qel_render/platform/atomic_file.hpp"
#include "sample_dir.hpp"
#include "testkit/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace save = qel_game::save;
namespace snapshot = qel_game::save::native_snapshot;

// Both the catalogue and the whole-level loads are given this tier, so the two sides of that ratio
// open the same set of overlays.
constexpr std::uint32_t kTier = 1;
constexpr int kWrites = 300;
constexpr int kLoads = 200;

// Set in main before any benchmark runs. The BENCHMARK lines only register functions during static
// initialisation, so nothing reads the path while it is still empty.
fs::path g_executable_dir;
// Seconds per iteration, one list for each benchmark. A list stays empty when its benchmark is
// filtered out or returns early, and median and ratio in main allow for that.
std::vector<double> g_checkpoint, g_replace, g_catalog, g_levels;

// Takes the list by value because nth_element reorders it. With an even count it returns the upper
// of the two middle values: 300 samples give index 150, the 151st smallest.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::ranges::nth_element(v, v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2));
  return v[v.size() / 2];
}

// Keeps every sample as well as handing it to the library, since main needs medians and the
// library keeps no such list for it. The time set here counts only for benchmarks registered with
// UseManualTime.
template <class Work>
void timed_iterations(benchmark::State& state, std::vector<double>& times, Work&& work) {
  for (auto _ : state) {
    const double s = bench::timed(work);
    times.push_back(s);
    state.SetIterationTime(s);
  }
}

// A small but consistent state: the progress and the snapshot both name world 4, and slot 0 pairs
// weapon 18 with the descriptor of 18. value() throws if the encoding is refused, so a bad state
// cannot be timed.
snapshot::NativeSaveSnapshot checkpoint() {
  const qel_game::player::PlayerCraft craft;
  qel_game::weapon_inventory::WeaponInventory weapons;
  weapons.slots[0] = {18, 0, *qel_game::weapon_inventory::weapon_descriptor(18)};
  const qel_game::entity::campaign_cargo_identity::CampaignCargoControllerState cargo{};
  const qel_game::campaign_transition::CampaignProgress progress{.valid = true, .current_world = 4};
  return snapshot::NativeSaveSnapshot::encode({.craft = craft,
                                               .health = {.health = 40000, .player_word = 0},
                                               .weapons = weapons,
                                               .flags = {},
                                               .cargo = cargo,
                                               .progress = progress,
                                               .position = {},
                                               .logical_world = 4},
                                              snapshot::NativeBody{})
      .value();
}

void BM_AtomicReplace2048Bytes(benchmark::State& state) {
  const auto bytes = bench::noise(snapshot::SLOT_SIZE, 7);
  const fs::path target = g_executable_dir / "Slot02";
  timed_iterations(state, g_replace, [&] {
    if (!qel_render::platform::atomic_file::replace(target, bytes)) state.SkipWithError("replace failed");
  });
}

void BM_ConfirmedCheckpoint(benchmark::State& state) {
  const auto written = checkpoint();
  save::SaveManager manager = save::SaveManager::load_paths({g_executable_dir, g_executable_dir / "data", {}});
  // An untimed first write with the slot's real occupancy. Once it succeeds the slot is filled,
  // which is why the timed writes can pass true.
  if (auto first = manager.write_checkpoint(written, 3, manager.entries()[3].occupied(), 0); !first) {
    state.SkipWithError(first.error().c_str());
    return;
  }
  // The first write used stamp 0, so the timed ones run 1, 2, 3 and so on, and no two checkpoints
  // carry the same stamp.
  std::uint32_t stamp = 1;
  timed_iterations(state, g_checkpoint, [&] {
    if (!manager.write_checkpoint(written, 3, true, stamp++)) state.SkipWithError("checkpoint failed");
  });
}

bool sample_present(benchmark::State& state) {
  // Overlay 48 is the last one BM_LoadCampaignLevels reads; its presence is taken as a sign of the
  // whole sample.
  if (fs::exists(qel_game::session::overlay_path(sample_dir(), 48, kTier))) return true;
  state.SkipWithError("no sample installation: run scripts/setup or set QEL_SAMPLE_DIR");
  return false;
}

void BM_ArrivalCatalog(benchmark::State& state) {
  if (!sample_present(state)) return;
  timed_iterations(state, g_catalog, [&] {
    auto catalog = qel_game::campaign_transition::arrivals::CampaignArrivalCatalog::load(sample_dir(), kTier);
    if (!catalog) state.SkipWithError(catalog.error().c_str());
    benchmark::DoNotOptimize(catalog);
  });
}

void BM_LoadCampaignLevels(benchmark::State& state) {
  if (!sample_present(state)) return;
  timed_iterations(state, g_levels, [&] {
    // 13 to 48 inclusive is 48 - 13 + 1 = 36 overlays. All 36 loads make one sample, to be set
    // against one load of the catalogue.
    for (std::uint32_t id = 13; id <= 48; ++id) {
      auto level = qel_game::loader::load_level(qel_game::session::overlay_path(sample_dir(), id, kTier));
      if (!level) state.SkipWithError("a campaign overlay does not load");
      benchmark::DoNotOptimize(level);
    }
  });
}

// Fixed iteration counts keep the library from making trial runs to find a count; their times
// would also be pushed into the global lists.
BENCHMARK(BM_AtomicReplace2048Bytes)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kWrites);
BENCHMARK(BM_ConfirmedCheckpoint)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kWrites);
BENCHMARK(BM_LoadCampaignLevels)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kLoads);
BENCHMARK(BM_ArrivalCatalog)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kLoads);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Both writes go to the same folder, so they flush to the same device.
  testkit::TempDir dir;
  g_executable_dir = dir.path();
  benchmark::RunSpecifiedBenchmarks();
  // Gives 0 when the divisor has no samples, so a run filtered to one benchmark prints 0.00x
  // instead of dividing by zero.
  const auto ratio = [](const std::vector<double>& a, const std::vector<double>& b) {
    return median(b) > 0 ? median(a) / median(b) : 0.0;
  };
  // The lists hold seconds; 1e6 turns them into microseconds for print, while the ratio needs no
  // scaling.
  fmt::print(
      "confirmed checkpoint / atomic replace of 2048 bytes (medians): {:.1f} us / {:.1f} us = {:.2f}x "
      "(target <= 1.20x)\n",
      median(g_checkpoint) * 1e6, median(g_replace) * 1e6, ratio(g_checkpoint, g_replace));
  fmt::print(
      "arrival catalogue / load_level of the 36 campaign overlays (medians): {:.1f} us / {:.1f} us = {:.2f}x "
      "(target <= 1.30x)\n",
      median(g_catalog) * 1e6, median(g_levels) * 1e6, ratio(g_catalog, g_levels));
  benchmark::Shutdown();
  return 0;
}
