// The crash log's share of every frame: noting the game and the watchdog's
// heartbeat, as the main loop makes them (target: at most 1 µs a frame),
// beside a bare uncontended lock and unlock of a mutex.
//
//   build/bench_crash_notes [--benchmark_min_time=...]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <mutex>

#include "qel_game/diagnostics/crash_log/crash_log.hpp"
#include "qel_game/main/play/crash_notes.hpp"
#include "bench_main.hpp"

namespace crash_notes_bench {

namespace {

void BM_NoteAndHeartbeat(benchmark::State& state) {
  qel_game::play::CrashLogNotes notes;
  qel_game::GameNote note;
  note.level = 14;
  note.state_label = "playing";
  note.player_found = true;
  note.position_raw = 0x0000'0100'0200'0300ull;
  note.max_hull = 200;
  std::uint64_t frame = 0;
  for (auto _ : state) {
    notes.note_game(note);
    notes.heartbeat(++frame);
  }
  qel_game::crash_log::FRAME_AT.store(0);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NoteAndHeartbeat);

void BM_MutexLockUnlock(benchmark::State& state) {
  std::mutex lock;
  for (auto _ : state) {
    lock.lock();
    benchmark::ClobberMemory();
    lock.unlock();
  }
}
BENCHMARK(BM_MutexLockUnlock);

}  // namespace

}  // namespace crash_notes_bench

QEL_BENCHMARK_MAIN();
