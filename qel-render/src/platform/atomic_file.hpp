#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace qel_render::platform::atomic_file {

using Path = std::filesystem::path;
using Outcome = std::expected<void, std::error_code>;

// The name a replacement is written under before it takes the target's place:
// the target with its extension replaced by "tmp-<process id>-<n>", so
// "settings.json" of process 4242 becomes "settings.tmp-4242-0".
Path temp_path(const Path& target, std::uint64_t n);

// Replaces `target` with `bytes` so that a reader (or a crash) sees either the
// old file or the whole new one: the bytes go to `temp` (which must not exist
// yet), are flushed to disk, and the temporary file is renamed over the target.
// On any failure the temporary file is removed and the target keeps its content.
Outcome replace(const Path& target, std::span<const std::uint8_t> bytes, const Path& temp);
Outcome replace(const Path& target, std::string_view text, const Path& temp);

// The same, with a temporary name from this module's own counter.
Outcome replace(const Path& target, std::span<const std::uint8_t> bytes);
Outcome replace(const Path& target, std::string_view text);

// Creates `target` with `bytes` unless a file of that name exists already
// (`std::errc::file_exists`, and nothing changes). The bytes go to `temp`
// (which must not exist yet) and are flushed to disk first; only then does the
// whole file appear under the target's name, without ever replacing one that
// appeared meanwhile. A crash or a full disk thus never leaves a truncated
// target behind. On any failure the temporary file is removed.
Outcome publish_new(const Path& target, std::span<const std::uint8_t> bytes, const Path& temp);

// The whole content of a file, or why it could not be read.
std::expected<std::string, std::error_code> read_whole(const Path& file);

// A user file that could not be read or understood is about to be replaced:
// keep it as "<name>.bad" beside it, unless an earlier one is kept there
// already, and say so under --verbose. Returns true when the file was moved.
bool set_aside_broken(const Path& file);

// Fault injection for tests: while a Fault is alive, every replacement whose
// target has the given file name (any target when empty) fails at `step` with
// `error`. A failing write stores half of the bytes first, as a full disk or a
// killed process would. Rename is the step that puts the temporary file in the
// target's place, for publish_new as well.
enum class Step { Create, Write, Sync, Rename };

class Fault {
 public:
  Fault(Step step, std::string target_name = {}, std::error_code error = std::make_error_code(std::errc::io_error));
  ~Fault();
  Fault(const Fault&) = delete;
  Fault& operator=(const Fault&) = delete;

  bool applies(Step step, const Path& target) const;
  const std::error_code& error() const { return error_; }

 private:
  Step step_;
  std::string target_name_;
  std::error_code error_;
};

}  // namespace qel_render::platform::atomic_file
