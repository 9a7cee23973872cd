// What a probe run and a replay cost per frame:
// - one frame's probe outputs in a level of 1,000 entities: the event log's
//   frame line with its spawn/dispose comparison and the actor log's line,
//   against one fwrite of the same bytes (targets: at most 3x, and at most
//   0.1 ms a frame);
// - the session tape's work in one replayed frame: the clock step and the
//   frame's input with no keys (target: at most 2 us).
//
//   build-rel/bench_probe
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/diagnostics/probe/event_log.hpp"
#include "qel_game/diagnostics/session_log/tape.hpp"
#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace {

namespace fs = std::filesystem;
using qel_game::probe::EventLog;
using qel_game::probe::KnownEntities;
using qel_game::probe::ProbeFrame;
using qel_game::session_log::ReplayCursor;
using qel_game::session_log::ReplayEntry;
using qel_game::session_log::Tape;

constexpr std::size_t kEntities = 1000;
constexpr std::size_t kReplayFrames = 10'000;

fs::path g_dir;
std::string g_frame_bytes;  // what one frame writes to the two logs
// Seconds of each benchmark's iterations.
bench::IterationTimes g_outputs;
bench::IterationTimes g_fwrite;
bench::IterationTimes g_tape;  // per run of kReplayFrames

// A level's store: entities spread over the map, half with health points,
// some with the status bit known.
qel_game::entity::EntityManager level_store() {
  qel_game::entity::EntityManager store;
  for (std::size_t i = 0; i < kEntities; ++i) {
    qel_game::entity::Entity e;
    e.id = static_cast<std::uint32_t>(1000 + i * 7);
    e.entity_type = static_cast<std::uint32_t>(i % 60);
    e.position = {static_cast<float>(i % 250) + 0.37f, static_cast<float>(i % 40) * 1.5f,
                  static_cast<float>(i / 4) + 0.81f};
    if (i % 2 == 0) {
      e.health_state = qel_game::entity::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(i));
    }
    if (i % 3 == 0) e.state_flags.commit(qel_game::entity::state_bit::NO_EARLY_CALLBACKS, 0);
    store.append_live_entity(e);
  }
  return store;
}

ProbeFrame frame_values(std::uint64_t frame, const qel_game::entity::EntityManager& store) {
  return ProbeFrame{frame, "playing", 13u, 8000, static_cast<std::uint32_t>(frame / 2), 0x1234abcdu, &store, {}};
}

void BM_ProbeFrameOutputs(benchmark::State& state) {
  const auto store = level_store();
  auto events = EventLog::create(g_dir / "events.jsonl", std::vector<std::string>{"--frames", "100"});
  auto actors = EventLog::create(g_dir / "actors.jsonl", std::vector<std::string>{"--frames", "100"});
  if (!events || !actors) std::abort();
  KnownEntities known;
  std::uint64_t frame = 1;
  // The first frame of a level reports every entity as a spawn; the frames timed are the usual ones.
  (void)write_probe_events(*events, known, frame_values(frame, store));
  (void)actors->actors(frame, 0, store.entities());
  bench::each_iteration(
      state, g_outputs,
      [&] {
        ++frame;
        (void)write_probe_events(*events, known, frame_values(frame, store));
        (void)actors->actors(frame, static_cast<std::uint32_t>(frame / 2), store.entities());
      },
      [] {});
  (void)events->flush();
  (void)actors->flush();

  // The same frame's bytes, for the yardstick.
  auto sample = EventLog::create(g_dir / "sample.jsonl", {});
  KnownEntities sample_known = known;
  (void)write_probe_events(*sample, sample_known, frame_values(frame, store));
  (void)sample->actors(frame, static_cast<std::uint32_t>(frame / 2), store.entities());
  (void)sample->flush();
  const std::string text = testkit::read_text(g_dir / "sample.jsonl");
  g_frame_bytes = text.substr(text.find('\n') + 1);
  state.counters["bytes/frame"] = static_cast<double>(g_frame_bytes.size());
}

void BM_FwriteOfTheSameBytes(benchmark::State& state) {
  std::FILE* file = std::fopen((g_dir / "yardstick.jsonl").c_str(), "wb");
  if (file == nullptr || g_frame_bytes.empty()) std::abort();
  bench::each_iteration(
      state, g_fwrite, [&] { std::fwrite(g_frame_bytes.data(), 1, g_frame_bytes.size(), file); }, [] {});
  std::fclose(file);
}

// A replay of frames without input: the clock step and the frame's input,
// 10,000 frames per iteration on a fresh tape.
void BM_TapeReplayedFrame(benchmark::State& state) {
  std::vector<ReplayEntry> entries;
  for (std::size_t i = 0; i < kReplayFrames; ++i) {
    entries.push_back({ReplayEntry::Frame{8000 + (i % 3) * 1000}});
    if (i % 50 == 0) entries.push_back({ReplayEntry::Controller{std::nullopt}});
  }
  std::vector<qel_game::WindowInput> events;
  std::vector<qel_game::FrameKeyEvent> keys;
  events.reserve(16);
  keys.reserve(16);
  // A fresh tape for each iteration, made while the clock stands.
  std::optional<Tape> tape;
  const auto fresh_tape = [&] { tape.emplace(std::nullopt, ReplayCursor(entries, false)); };
  fresh_tape();
  bench::each_iteration(
      state, g_tape,
      [&] {
        for (std::size_t i = 0; i < kReplayFrames; ++i) {
          const auto clock = tape->replayed_frame();
          benchmark::DoNotOptimize(clock.micros);
          tape->frame_input(events, keys, std::nullopt);
          benchmark::DoNotOptimize(events.data());
        }
      },
      fresh_tape);
}

BENCHMARK(BM_ProbeFrameOutputs)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FwriteOfTheSameBytes)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TapeReplayedFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  testkit::TempDir dir;
  g_dir = dir.path();
  benchmark::RunSpecifiedBenchmarks();
  if (g_outputs.count != 0 && g_fwrite.count != 0) {
    fmt::print(
        "One frame's probe outputs for {} entities ({} bytes) / one fwrite of the same bytes: means {:.1f} us / "
        "{:.1f} us = {:.2f}x, bests {:.1f} us / {:.1f} us = {:.2f}x (targets <= 3x, <= 100 us)\n",
        kEntities, g_frame_bytes.size(), g_outputs.mean() * 1e6, g_fwrite.mean() * 1e6,
        g_outputs.mean() / g_fwrite.mean(), g_outputs.best * 1e6, g_fwrite.best * 1e6, g_outputs.best / g_fwrite.best);
  }
  if (g_tape.count != 0) {
    fmt::print(
        "The tape's work per replayed frame (clock step and input, no keys), over runs of {} frames: mean {:.3f} us, "
        "best {:.3f} us (target <= 2 us)\n",
        kReplayFrames, g_tape.mean() / kReplayFrames * 1e6, g_tape.best / kReplayFrames * 1e6);
  }
  benchmark::Shutdown();
  return 0;
}
