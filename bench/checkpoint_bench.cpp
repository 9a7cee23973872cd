// A campaign checkpoint in memory: the player's state encoded into a native
// body, the 2048-byte slot image built around it, and the image parsed back
// into a loadable slot, as a checkpoint save does before it touches the disk.
// The whole round must stay under 1 % of the 8 ms frame budget (80 us).
//
//   build/bench_checkpoint [--benchmark_repetitions=5 --benchmark_report_aggregates_only=true]
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "bench_support.hpp"
#include "qel_game/flow/save/save.hpp"

namespace {

namespace save = qel_game::save;
namespace snapshot = qel_game::save::native_snapshot;

constexpr double kFrameBudgetUs = 8000.0;
constexpr double kBudgetShare = 0.01;

std::vector<double> g_rounds;

// One round: build, encode, parse back.
bool checkpoint_round(std::uint32_t stamp) {
  qel_game::player::PlayerCraft craft;
  craft.fuel = 0x5000;
  qel_game::weapon_inventory::WeaponInventory weapons;
  weapons.slots[0] = {18, 0, *qel_game::weapon_inventory::weapon_descriptor(18)};
  const qel_game::entity::campaign_cargo_identity::CampaignCargoControllerState cargo{};
  const qel_game::campaign_transition::CampaignProgress progress{.valid = true, .current_world = 4};
  const auto encoded = snapshot::NativeSaveSnapshot::encode({.craft = craft,
                                                             .health = {.health = 40000, .player_word = 0},
                                                             .weapons = weapons,
                                                             .flags = {},
                                                             .cargo = cargo,
                                                             .progress = progress,
                                                             .position = {},
                                                             .logical_world = 4},
                                                            snapshot::NativeBody{});
  if (!encoded) return false;
  const snapshot::NativeImage image = encoded->image(stamp);
  const save::SaveSlotEntry parsed = save::parse_native_slot(image, save::CHECKPOINT_TAG);
  benchmark::DoNotOptimize(parsed);
  return parsed.kind == save::SaveSlotEntry::Kind::Loaded;
}

void BM_CheckpointBuildEncodeParse(benchmark::State& state) {
  std::uint32_t stamp = 0;
  for (auto _ : state) {
    bool loadable = false;
    g_rounds.push_back(bench::timed([&] { loadable = checkpoint_round(stamp++); }));
    if (!loadable) {
      state.SkipWithError("the checkpoint did not parse back as a loadable slot");
      return;
    }
  }
}

BENCHMARK(BM_CheckpointBuildEncodeParse)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (!g_rounds.empty()) {
    std::ranges::nth_element(g_rounds, g_rounds.begin() + static_cast<std::ptrdiff_t>(g_rounds.size() / 2));
    const double median_us = g_rounds[g_rounds.size() / 2] * 1e6;
    const double budget_us = kFrameBudgetUs * kBudgetShare;
    fmt::print(
        "checkpoint build + encode + parse (median of {} rounds): {:.2f} us = {:.3f} % of the 8 ms frame "
        "(target < 1 %: {} us) {}\n",
        g_rounds.size(), median_us, 100.0 * median_us / kFrameBudgetUs, budget_us,
        median_us < budget_us ? "met" : "NOT met");
  }
  benchmark::Shutdown();
  return 0;
}
