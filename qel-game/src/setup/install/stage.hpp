#pragma once

// The install stage: a scratch folder inside the installation into which an
// installer operation writes everything it is going to place. Each staged file
// is read back and compared at once; the commit later moves the staged files
// into the installation by renames within one volume.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "qel_game/setup/validation/digest.hpp"
#include "qel_game/setup/validation/manifest.hpp"

namespace qel_game::setup::install {

using Path = std::filesystem::path;
using validation::FileDigest;
using validation::ManifestFile;

// Stage folders are named with this prefix followed by the stage id.
inline constexpr std::string_view kStagePrefix = ".kalto-stage-";

// Owns a stage folder: destroying the Stage deletes the folder with all it
// holds, ignoring whatever resists. One owner at a time.
class Stage {
 public:
  explicit Stage(Path folder) : folder_(std::move(folder)) {}
  Stage(Stage&& other) noexcept : folder_(std::exchange(other.folder_, Path())) {}
  Stage& operator=(Stage&& other) noexcept;
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;
  ~Stage();

  const Path& path() const { return folder_; }

 private:
  Path folder_;
};

struct StagedInstallation {
  Path root;  // the installation folder, canonical: every later step uses this form
  Stage stage;
  std::string id;  // names the stage folder and the commit's backups
};

// The stage id of process `pid` at `now`: "<pid>-<nanoseconds since 1970>",
// the time counted in 100-nanosecond steps (so it ends in "00"). Fails with
// the clock's text for a time before 1970.
std::expected<std::string, std::string> stage_id(std::uint32_t pid, std::chrono::system_clock::time_point now);

// Creates `folder` (and its parents) when missing, resolves it, and creates a
// fresh stage folder directly inside it.
std::expected<StagedInstallation, std::string> stage_at(const Path& folder);

// Writes `data` as the file `relative` ("/" or "\" separated) of the stage,
// reads it back and compares size and digest. Returns the file's manifest entry
// (its path with "/" separators). `executable` keeps a program runnable.
std::expected<ManifestFile, std::string> write_stage(const Path& stage, std::string_view relative,
                                                     std::span<const std::uint8_t> data, bool executable = false);

// Where the file `relative` ("/" or "\" separated) of the stage lies.
Path staged_path(const Path& stage, std::string_view relative);

// A file's size and digest text, streamed from disk.
std::expected<FileDigest, std::string> hash_file(const Path& path);

}  // namespace qel_game::setup::install
