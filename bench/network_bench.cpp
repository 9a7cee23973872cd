// Network play's steady costs: decoding a full `Data` datagram (1,042 bytes),
// filling a frame with body syncs and taking it, a handle taken and freed
// again, and the poll of a hosted game that nobody talks to (on the system's
// own socket). The allocations made while a frame is filled are counted
// (allocation_count.hpp): packing a record allocates nothing, only the taken
// frame owns its bytes.
#include <benchmark/benchmark.h>

#include <vector>

#include "qel_game/diagnostics/run_hooks.hpp"
#include "qel_game/network/framing.hpp"
#include "qel_game/network/game.hpp"
#include "qel_game/network/handles.hpp"
#include "qel_game/network/protocol.hpp"
#include "qel_game/network/transport/packet.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace network_bench {

namespace {

namespace net = qel_game::network;
namespace sync_flag = qel_game::entity::network_body::sync_flag;

void BM_DecodeFullDataDatagram(benchmark::State& state) {
  net::transport::packet::Data data{0x0102030405060708, 0x11223344, std::vector<std::uint8_t>(1024, 0x5A)};
  const std::vector<std::uint8_t> datagram = net::transport::Packet{data}.encode();
  if (datagram.size() != 1042) state.SkipWithError("the datagram is not 1,042 bytes");
  for (auto _ : state) {
    auto packet = net::transport::Packet::decode(datagram);
    benchmark::DoNotOptimize(packet);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * datagram.size()));
}
BENCHMARK(BM_DecodeFullDataDatagram);

// Body syncs of position, velocity and angles, with the extras of a full
// sync on every fourth, as a frame of the networked world carries them.
std::vector<net::protocol::GameRecord> body_syncs() {
  std::vector<net::protocol::GameRecord> out;
  for (std::uint32_t i = 0; i < 64; ++i) {
    qel_game::entity::network_body::BodySync s;
    s.handle = (2u << 26) | (255u << 16) | (i + 1);
    s.resend = 3;
    s.flags = sync_flag::POSITION | sync_flag::VELOCITY | sync_flag::ANGLES;
    s.position = {static_cast<std::int16_t>(i), -40, 300};
    s.velocity = {1, 2, 3};
    s.heading = static_cast<std::uint16_t>(i * 512);
    out.emplace_back(net::protocol::record::Body{s});
  }
  return out;
}

void BM_FillAndTakeBodyFrame(benchmark::State& state) {
  const auto syncs = body_syncs();
  net::framing::Outgoing channel(net::framing::GAME_CHANNEL);
  std::uint64_t records = 0;
  std::uint64_t fill_allocations = 0;
  for (auto _ : state) {
    channel.open(2, net::framing::GameHeader{0x11223344, 7, 0, 2, 1});
    const std::uint64_t before = bench::allocations.load(std::memory_order_relaxed);
    std::size_t i = 0;
    while (channel.append(syncs[i % syncs.size()])) ++i;
    fill_allocations += bench::allocations.load(std::memory_order_relaxed) - before;
    records += channel.count();
    auto frame = channel.take();
    benchmark::DoNotOptimize(frame);
  }
  state.counters["records_per_frame"] = static_cast<double>(records) / static_cast<double>(state.iterations());
  state.counters["allocations_per_record"] = static_cast<double>(fill_allocations) / static_cast<double>(records);
  state.SetItemsProcessed(static_cast<std::int64_t>(records));
}
BENCHMARK(BM_FillAndTakeBodyFrame);

void BM_HandleTakeAndFree(benchmark::State& state) {
  net::handles::HandleTable table;
  std::uint32_t value = 1;
  for (auto _ : state) {
    const auto handle = table.take(2, value++);
    if (!handle) {
      state.SkipWithError("the pool is full");
      break;
    }
    table.free(*handle);
    benchmark::DoNotOptimize(table);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandleTakeAndFree);

void BM_IdlePoll(benchmark::State& state) {
  auto network = qel_render::platform::udp_socket::system_network();
  qel_game::SteadyClock clock;
  const net::transport::Transport transport{*network, clock};
  auto game = net::game::NetworkGame::host("Bench", "host", 0, {}, transport);
  if (!game) {
    state.SkipWithError(game.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    (*game)->poll(clock.now());
    benchmark::DoNotOptimize(game);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IdlePoll);

}  // namespace

}  // namespace network_bench

QEL_BENCHMARK_MAIN();
