// Scripted keys (--input-replay) from arbitrary text, read as a run reads
// them: by the command line's probe run, then delivered frame by frame. Each
// key of the file becomes one event, delivered once, by the frame (or level
// frame) it names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <vector>

#include "fuzz_folder.hpp"
#include "qel_game/diagnostics/probe/probe_run.hpp"
#include "qel_game/diagnostics/probe/scripted_keys.hpp"
#include "qel_game/main/cli.hpp"
#include "testkit/text_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto path = fuzz::scratch_folder("scripted-keys") / "keys.json";
  testkit::write_text(path, text);

  qel_game::Cli cli;
  cli.input_replay = path;
  auto run = cli.probe_run({});
  if (!run) return 0;
  const auto file = qel_game::probe::parse_scripted_keys(text);
  auto& replay = run->scripted_keys;
  const std::vector events(replay.converted().begin(), replay.converted().end());
  if (!file || file->size() != events.size()) std::abort();

  // The frame and the level frame only go up, as in a run.
  std::size_t delivered = 0;
  std::uint64_t frame = 0;
  std::uint64_t level_frame = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& key = (*file)[i];
    if (events[i].frame != key.frame || events[i].pressed != key.pressed || key.frame == 0) std::abort();
    if (events[i].in_level != key.in_level) std::abort();
    if (events[i].key.has_value() == (key.key == qel_game::probe::WINDOW_FOCUS_KEY)) std::abort();
    (key.in_level ? level_frame : frame) = key.frame;
    if (delivered > i) continue;  // came with an earlier frame's events
    delivered += replay.events(frame, level_frame).size();
    if (delivered <= i) std::abort();
  }
  constexpr auto LAST = std::numeric_limits<std::uint64_t>::max();
  if (delivered != events.size() || !replay.events(LAST, LAST).empty()) std::abort();
  return 0;
}
