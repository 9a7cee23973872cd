#pragma once

// The writer of a run's replay file (see replay.hpp for the reader).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qel_game/diagnostics/recording_head.hpp"
#include "qel_game/diagnostics/session_log/replay.hpp"

namespace qel_game::session_log {

class SessionRecorder {
 public:
  using Outcome = std::expected<void, std::string>;

  // Creates the replay's folder when missing, creates or empties the file and
  // writes the head: the header, the command line and the environment values.
  static std::expected<SessionRecorder, std::string> create(const Path& replay, std::span<const std::string> args,
                                                            std::span<const RecordedVariable> env);
  // Takes over a replay file whose head is written.
  explicit SessionRecorder(BufferedFile file) : file_(std::move(file)) {}

  SessionRecorder(SessionRecorder&& other) noexcept;
  SessionRecorder& operator=(SessionRecorder&& other) noexcept;
  // Flushes what is pending (errors are lost here; call flush to see them).
  ~SessionRecorder();

  // One line of its own, after whatever run is pending.
  Outcome line(std::string_view text);
  // Records one entry. Equal clock values in a row become one line with a
  // count; a controller state equal to the last one written is not written.
  Outcome entry(const ReplayEntry& entry);
  // Writes the pending run of equal clock values, if any.
  Outcome flush_pending();
  // Writes the pending run and everything buffered to the file.
  Outcome flush();

 private:
  std::optional<BufferedFile> file_;
  struct Run {
    char code;
    std::uint64_t value;
    std::uint64_t count;
  };
  std::optional<Run> pending_;
  // Nothing until the first controller entry; then the last sample written.
  std::optional<std::optional<ControllerSample>> last_controller_;
};

}  // namespace qel_game::session_log
