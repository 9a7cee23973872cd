// The HUD's share of a gameplay frame, each against its target ("target_%"
// is the share of it taken):
// - the radar panel's picture (`GameplayRadar::hud_frame`), a 64 × 64 raster
//   as the sample installation has it and a 128 × 128 one, with 200 actors
//   about the craft: 0.1 ms;
// - the full-screen map's smooth picture at 512 × 384: 2 ms, a quarter of the
//   8 ms frame budget;
// - one HUD frame built and drawn (sprites resampled, submitted to a renderer
//   that draws nothing) with a limited weapon, three cargo slots and the
//   trophy clock: 0.2 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include "qel_formats/ovl.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/presentation/gameplay_hud.hpp"
#include "testkit/doubles/gameplay_hud.hpp"
#include "qel_game/presentation/gameplay_radar.hpp"
#include "qel_game/data/loader.hpp"
#include "testkit/linkage_writer.hpp"
#include "testkit/stub_renderer.hpp"
#include "testkit/synthetic_level.hpp"
#include "bench_main.hpp"

namespace gameplay_hud_bench {

namespace {

using namespace qel_game;
using resource_cache::ResourceCache;

void report(benchmark::State& state, std::chrono::steady_clock::duration elapsed, double target_us) {
  const double us =
      std::chrono::duration<double, std::micro>(elapsed).count() / static_cast<double>(state.iterations());
  state.counters["us"] = us;
  state.counters["target_%"] = 100.0 * us / target_us;
}

// System overlays 2 (60 colours) and 3 (the projection tables of a raster of
// `size` × `size` and the layout), and a level naming radar colour base 4.
ResourceCache radar_cache(std::uint32_t size) {
  level::LevelState system2;
  system2.system_id = 2;
  system2.color_palettes.emplace();
  for (std::uint16_t i = 0; i < 60; ++i)
    system2.color_palettes->push_back({static_cast<std::uint16_t>(i * 0x0421u), 0, 0, 0, 0});
  level::LevelState system3;
  system3.system_id = 3;
  system3.fixup_data = qel_formats::system::FixupTable{{size, size, 0, 0, 0, 0, 64, 48, 512, 384, 0, 8, 16}};
  system3.fixup_code = qel_formats::system::FixupTable{std::vector<std::uint32_t>(30, 8 | 8u << 16)};
  const auto linkage = testkit::LinkageWriter().radar_projection(size, size).section();
  system3.linkage = qel_formats::linkage::parse_linkage(linkage.payload, 0).value();
  level::LevelState level;
  level.level_desc.emplace();
  level.level_desc->header[qel_formats::levels::draw_field::RADAR_COLOUR_BASE] = 4;
  ResourceCache cache({system2, system3});
  cache.append_level(level);
  return cache;
}

gameplay_radar::TerrainRadar terrain_radar() {
  gameplay_radar::TerrainRadar t;
  t.coverage.assign(256 * 256 / 2, 0x11);
  t.raster.resize(256 * 256);
  for (std::size_t i = 0; i < t.raster.size(); ++i) t.raster[i] = static_cast<std::uint8_t>(i * 7 % 35);
  t.generation = 1;
  return t;
}

// The craft at the middle of the map and 200 actors of every radar class
// within 80 units of it.
entity::EntityManager actors(std::uint32_t count) {
  entity::EntityManager m;
  constexpr std::uint32_t CLASSES[] = {0x0c00, 0x0001, 0x0020, 0x0200, 0x0004, 0x0010, 0x0008, 0x8000};
  for (std::uint32_t i = 0; i <= count; ++i) {
    entity::Entity e;
    e.id = i + 1;
    e.entity_type = i == 0 ? 46 : 10;
    e.capability_flags = i == 0 ? 0 : CLASSES[i % 8];
    const float angle = static_cast<float>(i) * 0.37f;
    const float radius = static_cast<float>(i % 20) * 4.0f;
    e.position = {128.0f + radius * std::cos(angle), 0.0f, 128.0f + radius * std::sin(angle)};
    e.state_flags = {1, 0x4000};
    m.append_live_entity(std::move(e));
  }
  m.player_id = 1;
  return m;
}

void BM_RadarHudFrame(benchmark::State& state) {
  const auto size = static_cast<std::uint32_t>(state.range(0));
  const auto radar = gameplay_radar::GameplayRadar::from_cache(radar_cache(size), 1);
  if (!radar) {
    state.SkipWithError("no radar");
    return;
  }
  const auto terrain = terrain_radar();
  const auto manager = actors(static_cast<std::uint32_t>(state.range(1)));
  qel_formats::world_random::WorldRandom random{1};
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(radar->hud_frame(terrain, manager, 20, random));
  report(state, std::chrono::steady_clock::now() - start, 100.0);
}
BENCHMARK(BM_RadarHudFrame)->Args({64, 200})->Args({128, 200})->Args({64, 0})->Unit(benchmark::kMicrosecond);

void BM_FullscreenMapSmooth(benchmark::State& state) {
  const auto radar = gameplay_radar::GameplayRadar::from_cache(radar_cache(64), 1);
  const auto terrain = terrain_radar();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        gameplay_radar::build_fullscreen_map(terrain.raster, radar->colours.terrain, 512, 384, true));
  report(state, std::chrono::steady_clock::now() - start, 2000.0);
}
BENCHMARK(BM_FullscreenMapSmooth)->Unit(benchmark::kMicrosecond);

// The sample installation's HUD set: its sizes, one colour each.
ResourceCache hud_cache() {
  testkit::SyntheticLevel s;
  s.sprites = 0;
  const std::pair<std::uint16_t, std::pair<std::uint16_t, std::uint16_t>> sizes[] = {
      {499, {160, 4}}, {500, {160, 48}}, {501, {64, 32}}, {502, {12, 36}}, {503, {12, 36}}, {504, {16, 16}},
      {505, {16, 16}}, {506, {16, 24}},  {518, {24, 24}}, {519, {24, 24}}, {533, {16, 16}}};
  for (const auto& [id, size] : sizes) s.flat_sprites.push_back({id, size.first, size.second, id});
  for (std::uint16_t d = 0; d < 10; ++d) s.flat_sprites.push_back({static_cast<std::uint16_t>(508 + d), 8, 12, d});
  auto file = qel_formats::ovl::OvlFile::parse(testkit::OvlWriter().section(3, s.sprites_section()).bytes());
  std::vector<level::LevelState> layers = {loader::load_ovl(std::move(*file), "hud").value()};
  return ResourceCache(std::move(layers));
}

void BM_HudFrameBuildAndDraw(benchmark::State& state) {
  const ResourceCache cache = hud_cache();
  const auto resources = gameplay_hud::GameplayHudResources::load(cache.layers());
  if (!resources) {
    state.SkipWithError("no HUD sprites");
    return;
  }
  gameplay_hud::GameplayHudLayout layout;
  layout.origin = {240, 424};
  layout.inner_frame = {48, 8};
  layout.fuel_gauge = {8, 6};
  layout.hull_gauge = {140, 6};
  layout.ammo_digits = {62, 18};
  layout.status_shutters = {60, 16};
  layout.centre_shade = {96, 12};
  layout.weapon_sprite = {116, 10};
  layout.weapon_model = {128, 22};
  layout.carousel_step = {0, 28};
  layout.cargo_row = {80, -4};
  layout.cargo_pitch = {20, 0};
  layout.clock_model = {584, 56};
  layout.clock_text = {560, 100};
  layout.logical_width = 640;
  layout.logical_height = 480;
  gameplay_hud::GameplayHudWeaponRoster roster;
  roster.entries = {{std::nullopt, true, 123, 518, 2}, {std::nullopt, false, 0, 519, 18}};
  const std::vector<std::optional<std::uint32_t>> cargo = {std::nullopt, 7, std::nullopt};
  const gameplay_hud::TimeTrophyView trophy{1, 90'000, false};
  gameplay_hud::GameplayHud hud;
  hud.shutter_level = 50;
  testkit::StubRenderer renderer;
  gameplay_hud::HudModelPainterDouble painter;  // the frame names no loaded model
  std::uint32_t tick = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    hud.advance_spins(20'000);
    ++tick;
    const auto frame = hud.frame(*resources, layout, 120'000, 30'000, tick, tick * 20'000, roster, cargo, trophy);
    gameplay_hud::draw_gameplay_hud(renderer, cache, painter, *resources, frame, nullptr);
    benchmark::DoNotOptimize(frame);
  }
  report(state, std::chrono::steady_clock::now() - start, 200.0);
}
BENCHMARK(BM_HudFrameBuildAndDraw)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace gameplay_hud_bench

QEL_BENCHMARK_MAIN();
