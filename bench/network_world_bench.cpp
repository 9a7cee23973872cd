// The networked world's steady cost: one advance with 1,000 bodies owned
// here and 1,000 copies of a peer's bodies, over a transport that records
// every datagram (target: 0.2 ms a frame), and the reading of one full frame
// of a peer's body syncs (target: 20 µs). Allocations are counted: a frame's
// advance allocates only for the frames it takes and sends.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "allocation_count.hpp"
#include "testkit/network_world.hpp"
#include "bench_main.hpp"

namespace network_world_bench {

namespace {

namespace nw = testkit::network_world;
namespace handles = qel_game::network::handles;
namespace entity = qel_game::entity;
namespace sync_flag = entity::network_body::sync_flag;

// Used for each half of the store: the 1,000 bodies owned here and the 1,000 copies.
constexpr std::uint32_t BODIES = 1000;
constexpr std::uint8_t PEER_SLOT = 2;

// Both benchmarks start from this world. Members are destroyed in reverse order, so `peer` must
// stay declared first to outlive `game`.
struct World {
  nw::RecordingPeer peer;  // outlives the game's socket on its bus
  std::unique_ptr<qel_game::network::game::NetworkGame> game = nw::network_game(1, 1);
  nw::LevelWorld level;
  nw::FrameParts parts;
  std::vector<std::uint32_t> copy_handles;

  World() {
    peer.attach(*game);
    level.entities.set_network_player_hits();
    // Both slots' pools are grown to 1,024 before the loop, above the 1,000 bodies each side
    // holds; the copies' handles are registered as the entities are made.
    handles::HandleTable& table = game->handles;
    (void)table.grow(1, 1024);
    (void)table.grow(PEER_SLOT, 1024);
    for (std::uint32_t i = 0; i < 2 * BODIES; ++i) {
      const std::uint32_t id = level.entities.next_entity_id++;
      const bool copy = i >= BODIES;
      entity::Entity e = entity::Entity::unresolved_port_entity(id, 5, copy ? 51 : 12, copy ? 51 : 12);
      // Rows of 250: owned bodies fill z 0 to 3 and copies z 4 to 7. Body 1,000, the first copy,
      // stands at x 0, z 4.
      e.position = {static_cast<float>(i % 250), 2.0f, static_cast<float>(i / 250)};
      e.velocity = {0.5f, 0.0f, 0.25f};
      e.state_flags = {0x80, 0x8000080};
      if (copy) {
        e.network_body = entity::NetworkBody{};
        // The same velocity as the float one above at 128 raw units to one: 0.5 gives 64 and 0.25
        // gives 32.
        e.network_body->velocity_raw = {64, 0, 32};
        e.network_body->timeout_micros = 0xFFFFFFFF;
        // Copy indices run from 1 to 1,000: i = 1000 gives 1 and i = 1999 gives 1,000.
        const std::uint32_t h = handles::make_handle(PEER_SLOT, i - BODIES + 1, 1);
        (void)table.register_handle(h, id);
        // The reverse of the table's entry, from entity id to handle. The two must name the same
        // pair.
        game->peer_bodies[id] = h;
        copy_handles.push_back(h);
      }
      level.entities.append_live_entity(e);
    }
  }
  std::uint32_t advance() {
    auto frame = parts.frame(level.entities, 20000);
    return qel_game::network_play::advance_network_world(*game, frame);
  }
};

void BM_AdvanceNetworkWorld(benchmark::State& state) {
  World w;
  for (int i = 0; i < 10; ++i) w.advance();  // every body registered and synced once
  // The warm-up's datagrams are dropped here, or the first measured frame would count them as its
  // own.
  w.peer.bus.sent.clear();
  std::uint64_t allocations = 0;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    const std::uint64_t before = bench::allocations.load(std::memory_order_relaxed);
    benchmark::DoNotOptimize(w.advance());
    // The difference closes before the datagrams are cleared, so it covers the advance and
    // whatever the recording transport allocates during it.
    allocations += bench::allocations.load(std::memory_order_relaxed) - before;
    frames += w.peer.bus.sent.size();
    w.peer.bus.sent.clear();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["allocations_per_frame"] = static_cast<double>(allocations) / n;
  state.counters["frames_sent_per_frame"] = static_cast<double>(frames) / n;
}
BENCHMARK(BM_AdvanceNetworkWorld)->Unit(benchmark::kMicrosecond);

// A frame filled with the peer's partial syncs of known copies.
std::vector<std::uint8_t> full_sync_frame(const World& w) {
  auto writer = nw::frame_from(PEER_SLOT);
  // A running estimate that starts at 16 bytes. Each record adds its size rounded up to four (22
  // becomes 24), and every fourth adds four more.
  std::size_t bytes = 16;
  // The 40 is room kept for the next record, so the last one starts at 984 bytes or less. Running
  // out of handles ends the frame early.
  for (std::size_t i = 0; bytes + 40 <= 1024 && i < w.copy_handles.size(); ++i) {
    testkit::net::BodyBytes body;
    body.handle = w.copy_handles[i];
    body.resend = 2;
    body.flags = static_cast<std::uint16_t>(sync_flag::POSITION | sync_flag::VELOCITY | sync_flag::ANGLES);
    // Each record adds at least four bytes, so i stays below 250 and i * 64 below 16,000, well
    // inside a signed 16-bit word.
    body.position = std::array<std::int16_t, 3>{static_cast<std::int16_t>(i * 64), 512, 1024};
    body.velocity = std::array<std::int16_t, 3>{1, 2, 3};
    body.euler = std::array<std::uint16_t, 3>{0x1000, 0x20, 0x30};
    const auto record = testkit::net::body_record(body);
    bytes += (record.size() + 3) / 4 * 4 + (i % 4 == 0 ? 4 : 0);
    writer.record(7, record);
  }
  return writer.bytes();
}

void BM_ReadFullFrameOfSyncs(benchmark::State& state) {
  World w;
  const std::vector<std::uint8_t> frame = full_sync_frame(w);
  // The writer's real length is checked here because the filling loop works from its own estimate.
  if (frame.size() > 1024) state.SkipWithError("the frame is longer than 1,024 bytes");
  auto context = w.level.receive();
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = bench::allocations.load(std::memory_order_relaxed);
    w.game->read_message(frame, &context);
    allocations += bench::allocations.load(std::memory_order_relaxed) - before;
    // Every pass reads the same bytes; clearing the events keeps the queue from growing from one
    // pass to the next.
    w.game->events.clear();
  }
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
  state.counters["allocations_per_read"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReadFullFrameOfSyncs)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace network_world_bench

QEL_BENCHMARK_MAIN();
