/*
 * Reports a failed run on standard error and, for an interactive run, in a crash log and a message
 * box. It also builds the context lines that describe the run: program, arguments, folders,
 * platform and replay. What cannot be found out about the executable is left blank, so its line is
 * produced all the same.
 */
#include "qel_game/main/play/failure_report.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "qel_core/utf8.hpp"
#include "qel_game/diagnostics/recording_head.hpp"
#include "qel_game/main/version.hpp"
#include "qel_render/platform/process.hpp"

namespace qel_game::play {

std::string display(const Path& path) { return qel_core::utf8_lossy(path.string()); }

void report_failure(bool interactive, const std::string& message, const ShowError& show_error) {
  // Printed before anything else, so the message is out even if writing the log or showing the box
  // goes wrong.
  fmt::print(stderr, "Error: {}\n", message);
  if (!interactive) return;
  const std::vector<std::string> what_failed{message};
  const auto written = crash_log::write(what_failed);
  if (written) fmt::print(stderr, "Crash log written: {}\n", display(*written));
  // The box blocks until it is closed, so the log is written and named first. An empty function
  // means no box.
  if (show_error) show_error(box_text(message, written));
}

std::string box_text(const std::string& message, const std::optional<Path>& crash_log) {
  if (!crash_log) return message;
  return message + "\n\nA crash log was saved to:\n" + display(*crash_log);
}

crash_log::CrashContext crash_context(const Path& folder, std::span<const std::string> args,
                                      const std::optional<Path>& data_dir, const std::optional<Path>& session_log,
                                      const std::optional<Path>& replay) {
  // Four lines are always present; the data folder and the replay add one each, so later positions
  // shift with them.
  std::vector<std::string> run;
  run.push_back(executable_line());
  run.push_back("Command line: " + json_string_array(args));
  if (data_dir) run.push_back("Data folder: " + display(*data_dir));
  run.push_back(platform_line());
  run.push_back(session_log ? "Session log: " + display(*session_log)
                            : std::string("Session log: none (start with --session-log to keep the whole run)"));
  if (replay) {
    run.push_back("Replay: " + display(*replay) +
                  " (qel-game --replay-session FILE reruns it; add --resume to play on from where it ends)");
  }
  return {folder / "qel-crash-log.txt", std::move(run)};
}

std::string executable_line() {
  auto path = qel_render::platform::process::executable_path();
  return executable_line(path ? std::optional<Path>(*path) : std::nullopt);
}

std::string executable_line(const std::optional<Path>& executable) {
  std::string detail;
  if (executable) {
    // With error codes these calls do not throw on a missing or unreadable file. Both must
    // succeed, or the detail stays empty.
    std::error_code size_error, time_error;
    const auto size = std::filesystem::file_size(*executable, size_error);
    const auto modified = std::filesystem::last_write_time(*executable, time_error);
    if (!size_error && !time_error) {
      // The file clock's epoch is up to the library, so the time is converted to the system clock,
      // which counts from 1970.
      const auto since_epoch = std::chrono::file_clock::to_sys(modified).time_since_epoch();
      // Floor rounds down, so half a second before 1970 gives -1, which is then printed as 0.
      const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
      detail = fmt::format("{} bytes, modified unix {}", size, seconds < 0 ? 0 : seconds);
    }
  }
  return fmt::format("Executable: {} ({}), qel-game {}", executable ? display(*executable) : std::string(), detail,
                     VERSION);
}

std::string platform_line() {
  namespace process = qel_render::platform::process;
  // The CPU count is 0 when the library cannot determine it.
  return fmt::format("Platform: {} {}, {} logical CPUs", process::os_name(), process::cpu_family(),
                     std::thread::hardware_concurrency());
}

}  // namespace qel_game::play
