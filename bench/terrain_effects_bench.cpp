// The terrain effects against their shares of a frame: a crater of radius
// 2048 (at most 0.2 ms, the half of a 0.4 ms frame budget it may take when a
// building blows up), one frame of a ripple of radius 8192 (at most 0.1 ms)
// and one particle step's swept static tile hit (at most 2 µs). Each prints
// target beside its time as `target_us`.

#include <benchmark/benchmark.h>

#include "qel_game/actors/entity.hpp"
#include "qel_game/world_fx/terrain_crater.hpp"
#include "qel_game/world_fx/terrain_ripple.hpp"
#include "qel_game/world_fx/static_tile_hit.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/terrain_effects_world.hpp"
#include "bench_main.hpp"

namespace terrain_effects_bench {

namespace {

using qel_game::terrain_crater::CraterRequest;
using qel_game::world_fx::PendingCellChange;
using qel_game::world_fx::WorldPoint;
using testkit::TerrainEffectsWorld;

// A level in play: hills of height steps 0 to 15, objects of every kind on
// one cell in seven, a radar, and 400 grounded actors spread over the map.
struct PlayedLevel : TerrainEffectsWorld {
  PlayedLevel() {
    install_radar(9, 6);
    for (std::size_t i = 0; i < terrain().cells.size(); ++i) {
      auto& c = terrain().cells[i];
      c[0] = static_cast<std::uint8_t>((i * 7 + (i >> 8) * 3) & 15);
      if (i % 7 == 0) {
        c[1] = static_cast<std::uint8_t>(1 + i % 200);
        c[2] = static_cast<std::uint8_t>(i & 0xE7);
      }
    }
    for (std::size_t n = 1; n <= 200; ++n) objects()[n].value = n % 27;  // never the crater-owning kind
    for (std::uint32_t id = 1; id <= 400; ++id) {
      qel_game::entity::Entity e;
      e.id = id;
      e.position = {static_cast<float>(id * 37 % 256), 1.0f, static_cast<float>(id * 91 % 256)};
      e.state_flags = {0x8008000, 0x8009000};
      e.ground_contact_word = 0x20;
      entities.push_back(e);
    }
  }
};

// The target beside the measured time, in the same unit.
void report(benchmark::State& state, double target_us) { state.counters["target_us"] = target_us; }

void BM_CraterRadius2048(benchmark::State& state) {
  PlayedLevel level;
  const auto ground = level.terrain().cells;
  const CraterRequest pit{
      .radius_raw = 2048, .depth = 20, .x_raw = 100 * 256 + 128, .z_raw = 80 * 256 + 128, .shade = 1, .colour_bits = 4};
  for (auto _ : state) {
    const auto outcome = qel_game::terrain_crater::apply_world_terrain_crater(level.entities, level.cache, level.fx,
                                                                              level.scheduler, pit);
    benchmark::DoNotOptimize(outcome);
    state.PauseTiming();
    if (!outcome) state.SkipWithError(outcome.error().c_str());
    level.terrain().cells = ground;
    level.scheduler = {};
    level.fx.pool = {};
    level.fx.emitted_sounds.clear();
    state.ResumeTiming();
  }
  report(state, 200);
}
BENCHMARK(BM_CraterRadius2048)->Unit(benchmark::kMicrosecond);

void BM_RippleFrameRadius8192(benchmark::State& state) {
  PlayedLevel level;
  // Four seconds long: the bump rises, runs out and sinks, hitting objects on its way.
  const qel_game::terrain_ripple::TerrainRipple ripple{
      .radius = 8192,
      .amplitude = 6,
      .duration = 4'000'000,
      .position = qel_game::world_fx::RawPosition{0x4000, 0, 0x6000}.packed()};
  level.fx.ripple_requests.push_back(ripple);
  struct NoRadial final : qel_game::terrain_ripple::PlayingWorldRadial {
    void apply_playing_world_radial(const qel_game::terrain_ripple::RadialDamageWorld&, std::uint64_t,
                                    const qel_game::radial_damage::RadialDamageTemplate&) override {}
  } radial;
  std::uint8_t end_flag = 0;
  for (auto _ : state) {
    const auto failures = qel_game::terrain_ripple::advance_terrain_ripples(
        20000, level.cache, level.entities, level.fx, level.scheduler, end_flag, radial);
    benchmark::DoNotOptimize(failures);
    if (!failures.empty()) state.SkipWithError(failures.front().text.c_str());
    state.PauseTiming();
    if (level.fx.ripple_requests.empty()) level.fx.ripple_requests.push_back(ripple);
    level.fx.emitted_sounds.clear();
    state.ResumeTiming();
  }
  report(state, 100);
}
BENCHMARK(BM_RippleFrameRadius8192)->Unit(benchmark::kMicrosecond);

// One step of a fast particle (40 world units a second at 50 frames a
// second) through a wood: trees with a sphere of radius 200 on every third
// cell, a few changes queued.
void BM_SweptStaticTileHit(benchmark::State& state) {
  PlayedLevel level;
  testkit::ModelPool pool;
  const qel_formats::models::ModelEntry tree =
      testkit::collision_model(testkit::CollisionProgramWriter().sphere(200, testkit::slot_id(0)).end().bytes(),
                               {testkit::slots::point(0, 100, 0)}, 300);
  for (std::uint16_t m = 0; m < 4 * 201; ++m) pool.models[m] = tree;
  auto& cells = level.terrain().cells;
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i][1] = i % 3 == 0 ? static_cast<std::uint8_t>(1 + i % 200) : 0;
  std::vector<PendingCellChange> pending;
  for (std::uint16_t k = 0; k < 8; ++k) pending.push_back(PendingCellChange::burn(static_cast<std::uint16_t>(k * 977)));
  const bool hit = state.range(0) != 0;
  const float z = hit ? 80.5f : 80.9f;
  const WorldPoint from{100.1f, hit ? 1.5f : 9.0f, z};
  const WorldPoint to{100.9f, hit ? 1.5f : 9.0f, z};
  const auto& objects = *qel_game::static_terrain_burn::newest_object_records(level.cache);
  for (auto _ : state) {
    const auto result =
        qel_game::world_fx::retail_swept_static_tile_hit(from, to, 20, level.terrain(), objects, 7, pool, pending);
    benchmark::DoNotOptimize(result);
    if (result.hit != hit) state.SkipWithError("the step did not end as it should");
  }
  report(state, 2);
}
BENCHMARK(BM_SweptStaticTileHit)->ArgName("hit")->Arg(0)->Arg(1);

}  // namespace

}  // namespace terrain_effects_bench

QEL_BENCHMARK_MAIN();
