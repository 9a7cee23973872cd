/*
 * Builds progress reports, formats them for the command line and writes them to standard error.
 */
#include "qel_game/setup/install/progress.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace qel_game::setup::install {

void progress(const ProgressSink& sink, std::string_view phase, std::string_view detail, std::uint64_t current,
              std::uint64_t total) {
  // The views are copied into strings, so a sink may keep the report after the caller's text is
  // gone.
  if (sink) sink(SetupProgress{std::string(phase), std::string(detail), current, total});
}

std::string progress_line(const SetupProgress& report) {
  return fmt::format("{} ({}/{})\n", report.detail, report.current, report.total);
}

ProgressSink standard_error_sink() {
  return [](const SetupProgress& report) {
    const std::string line = progress_line(report);
    std::fwrite(line.data(), 1, line.size(), stderr);
  };
}

}  // namespace qel_game::setup::install
