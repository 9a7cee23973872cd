// A start state (--start) from arbitrary text, read as a run reads it: by
// the command line's probe run, then the save it names (the run's first
// load) and the copy a recording keeps of it in its replays folder, which
// must read back as the same state naming the copied save.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "fuzz_folder.hpp"
#include "qel_game/diagnostics/probe/probe_run.hpp"
#include "qel_game/diagnostics/probe/start_state.hpp"
#include "qel_game/main/cli.hpp"
#include "qel_game/main/play/session_recording.hpp"
#include "qel_game/main/start_setup.hpp"
#include "testkit/native_save_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace {

namespace fs = std::filesystem;
namespace probe = qel_game::probe;

// The folder holds the start state and a save "Slot02" beside it; the
// recording's files go to its "replays" folder.
const fs::path& folder() {
  static const fs::path root = [] {
    const auto base = fuzz::scratch_folder("start-state");
    testkit::write_file(base / "Slot02",
                        testkit::native_slot_image(testkit::NativeBodyWriter().world(2).name("Two").bytes(), 1));
    fs::create_directories(base / "replays");
    return base;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path start = folder() / "start.json";
  testkit::write_text(start, std::string_view(reinterpret_cast<const char*>(data), size));

  qel_game::Cli cli;
  cli.start = start;
  auto run = cli.probe_run({});
  if (!run) return 0;
  const probe::StartState& state = run->start_state.value();
  const auto given = probe::parse_start_state(testkit::read_text(start));
  if (given->save && !fuzz::stays_inside(*given->save)) return 0;

  if (state.save) (void)qel_game::start_setup::read_start_save(*state.save);
  if (state.network) (void)qel_game::start_setup::arena_level(state.network->arena);
  (void)probe::start_pose(state);

  const auto files = qel_game::session_log::SessionFiles::from_replay(folder() / "replays" / "run.replay");
  std::error_code ignored;
  fs::remove(files.start_json, ignored);
  fs::remove(files.start_save, ignored);
  const auto copied = qel_game::play::copy_start_state(start, files);
  if (!copied) {
    // Only a save that is not there may stop the copy.
    if (!state.save || fs::is_regular_file(*state.save, ignored)) std::abort();
    return 0;
  }
  probe::StartState expected = state;
  if (expected.save) expected.save = files.start_save;
  const auto again = probe::read_start_state(files.start_json);
  if (!again || *again != expected) std::abort();
  return 0;
}
