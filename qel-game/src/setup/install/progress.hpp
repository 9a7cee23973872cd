#pragma once

// How installer operations report their progress: one report per call, in
// call order, handed to a sink. The command line prints each report as a line
// on standard error; the launcher sends it to its window as a worker event.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qel_game::setup::install {

struct SetupProgress {
  std::string phase;          // heading of the current step
  std::string detail;         // a file's relative path, or a sentence
  std::uint64_t current = 0;  // items of the step done so far
  std::uint64_t total = 0;    // items in the step

  friend bool operator==(const SetupProgress&, const SetupProgress&) = default;
};

// Receives every report. A sink that cannot deliver a report drops it; the
// reporting operation goes on as if it had been delivered.
using ProgressSink = std::function<void(const SetupProgress&)>;

// Builds one report and hands it to `sink` (an empty sink drops it).
void progress(const ProgressSink& sink, std::string_view phase, std::string_view detail, std::uint64_t current,
              std::uint64_t total);

// The command line's form of a report: detail, " (", current, "/", total,
// ")" and a line break; the phase is not shown.
std::string progress_line(const SetupProgress& report);

// The sink of the command line: writes each report's line to standard error.
ProgressSink standard_error_sink();

}  // namespace qel_game::setup::install
