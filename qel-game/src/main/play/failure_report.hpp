#pragma once

// What a normal run tells the user when it fails, and the lines that head
// every crash log of the run.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel_game/diagnostics/crash_log/crash_log.hpp"

namespace qel_game::play {

using Path = std::filesystem::path;

// Shows a failure in a message box captioned "QEL" with the error icon and
// waits until the user closes it.
using ShowError = std::function<void(const std::string& text)>;

// A path as text; bytes that are not UTF-8 are replaced, never refused.
std::string display(const Path& path);

// "Error: " + message on standard error; for an interactive run also a crash
// log (named on standard error) and the message box.
void report_failure(bool interactive, const std::string& message, const ShowError& show_error);

// The box's text: the message, and where the crash log went when one was written.
std::string box_text(const std::string& message, const std::optional<Path>& crash_log);

// The crash log's context: its path is `folder` joined with "qel-crash-log.txt".
crash_log::CrashContext crash_context(const Path& folder, std::span<const std::string> args,
                                      const std::optional<Path>& data_dir, const std::optional<Path>& session_log,
                                      const std::optional<Path>& replay);

// "Executable: PATH (SIZE bytes, modified unix SECONDS), qel-game 0.9.0", of
// the running program.
std::string executable_line();
// The same for a given file; the parentheses stay empty when its metadata
// cannot be read, and the path is empty when there is none.
std::string executable_line(const std::optional<Path>& executable);

// "Platform: linux x86_64, 8 logical CPUs".
std::string platform_line();

}  // namespace qel_game::play
