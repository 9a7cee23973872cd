// What a peer's frames cost this copy's world: the last phase of the
// networked world over 100 mixed events (target: 50 µs), a host's 44 terrain
// runs that change no cell (target: 10 µs), and the network HUD with 8 score
// rows and 4 message lines drawn through a recording font (target: 20 µs).
// Allocations are counted: applying an event allocates nothing.
#include <benchmark/benchmark.h>

#include "allocation_count.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/network_play/network_hud.hpp"
#include "qel_game/network_play/received_terrain.hpp"
#include "qel_game/network_play/world_advance.hpp"
#include "testkit/doubles/gameplay_text_submission.hpp"
#include "testkit/network_world.hpp"
#include "testkit/recording_renderer.hpp"
#include "bench_main.hpp"

namespace network_effects_bench {

namespace {

namespace nw = testkit::network_world;
namespace ev = qel_game::network::events::event;
using qel_game::network::events::NetworkEvent;

// A client of the host in slot 1 over a whole flat level.
struct World {
  std::unique_ptr<qel_game::network::game::NetworkGame> game = nw::network_game(2, 1);
  nw::LevelWorld level;
  nw::FrameParts parts;
  std::uint32_t body = 0;

  World() {
    qel_game::resource_cache::LevelState state;
    state.terrain = level.terrain;
    state.anim_frames.emplace(4);
    parts.cache.append_level(std::move(state));
    parts.cache.set_network_cell_journal(std::vector<qel_game::resource_cache::NetworkCellChange>{});
    body = level.entities.next_entity_id;
    level.entities.append_live_entity(qel_game::entity::Entity::unresolved_port_entity(body, 5, 12, 12));
  }
  std::uint32_t apply(const std::vector<NetworkEvent>& events) {
    game->events.assign(events.begin(), events.end());
    auto frame = parts.frame(level.entities, 20000);
    const std::uint32_t result = qel_game::network_play::apply_events(*game, frame);
    parts.fx.events.clear();
    return result;
  }
};

// Sounds, jolts, statics on empty cells, removals of bodies that are gone,
// the host's unchanged cells and a winner flash, in turn.
std::vector<NetworkEvent> mixed_events(const World& w) {
  std::vector<NetworkEvent> events;
  for (std::uint32_t i = 0; events.size() < 100; ++i) {
    const auto cell = static_cast<std::uint16_t>(i * 0x0101);
    const auto& c = w.level.terrain.cells[std::size_t{cell & 0xFFu} << 8 | (cell >> 8)];
    switch (i % 6) {
      case 0:
        events.emplace_back(ev::PeerSound{.sound = 7, .position = {0x1200, 0x0100, 0x3400}});
        break;
      case 1:
        events.emplace_back(ev::PeerImpact{w.body, {1, 0xFFFF, 2, 100, 1, 1}});
        break;
      case 2:
        events.emplace_back(ev::PeerStaticDestroyed{cell});
        break;
      case 3:
        events.emplace_back(ev::PowerUpRemoved{w.body + 1000});
        break;
      case 4:
        events.emplace_back(ev::PeerCell{cell | std::uint32_t{c[2]} << 16 | std::uint32_t{c[1]} << 24, true});
        break;
      default:
        events.emplace_back(ev::WinnerFlash{});
        break;
    }
  }
  return events;
}

void BM_ApplyHundredMixedEvents(benchmark::State& state) {
  World w;
  const std::vector<NetworkEvent> events = mixed_events(w);
  w.apply(events);
  for (auto _ : state) benchmark::DoNotOptimize(w.apply(events));
  bench::per_call_counters(state, 50.0, [&] { w.apply(events); });
}
BENCHMARK(BM_ApplyHundredMixedEvents)->Unit(benchmark::kMicrosecond);

void BM_HostTerrainRunsChangingNoCell(benchmark::State& state) {
  World w;
  // 44 runs of class 0 over cells that are neither burned nor infected.
  std::vector<std::array<std::uint8_t, 2>> runs(44, {200, 0});
  const ev::PeerTerrainRuns event{true, testkit::net::terrain_runs_record(0, 0, 0, runs)};
  qel_formats::terrain::TerrainGrid& terrain = *w.parts.cache.level_terrain();
  for (auto& cell : terrain.cells) cell[2] &= 0xE7;
  auto frame = w.parts.frame(w.level.entities, 20000);
  for (auto _ : state) qel_game::network_play::apply_peer_terrain_runs(frame, event);
  bench::per_call_counters(state, 10.0, [&] { qel_game::network_play::apply_peer_terrain_runs(frame, event); });
}
BENCHMARK(BM_HostTerrainRunsChangingNoCell)->Unit(benchmark::kMicrosecond);

void BM_DrawNetworkHud(benchmark::State& state) {
  using qel_game::gameplay_text_submission::TextFontDouble;
  TextFontDouble small, large;
  const qel_game::gameplay_text_submission::TextFonts fonts{&small, &large, 640.0f, 480.0f};
  testkit::RecordingRenderer renderer;
  qel_game::resource_cache::LevelState origin, pitch;
  origin.system_id = qel_game::network_play::MESSAGE_ORIGIN_OVERLAY;
  origin.fixup_code.emplace().entries.assign(qel_game::network_play::MESSAGE_ORIGIN_WORD + 1, 20u << 16 | 16);
  pitch.system_id = qel_game::network_play::MESSAGE_PITCH_OVERLAY;
  pitch.fixup_data.emplace().entries.assign(qel_game::network_play::MESSAGE_PITCH_WORD + 1, 30);
  const qel_game::resource_cache::ResourceCache cache({origin, pitch});
  auto game = nw::network_game(1, 1);
  auto& s = game->scoring;
  for (std::uint8_t slot = 1; slot <= 8; ++slot) {
    s.known[slot] = true;
    s.initials[slot] = "AB";
    s.table[slot] = {static_cast<std::uint16_t>(slot), 1, static_cast<std::uint16_t>(10 * slot)};
  }
  const auto draw = [&] {
    for (auto& line : s.lines) line = {7500000, "PILOT ONE shot down PILOT TWO over the bay"};
    small.drawn.clear();
    large.drawn.clear();
    qel_game::network_play::draw_network_hud(renderer, fonts, cache, *game, 20, 20000);
  };
  draw();
  for (auto _ : state) draw();
  bench::per_call_counters(state, 20.0, draw);
}
BENCHMARK(BM_DrawNetworkHud)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace network_effects_bench

QEL_BENCHMARK_MAIN();
