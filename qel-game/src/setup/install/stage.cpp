/*
 * Prepares installer output in a private folder and proves each file by reading it back. stage_at
 * comes first: it creates and resolves the installation folder, takes a name from stage_id and
 * returns a Stage owning the new subfolder. write_stage gets only that folder's path, so the Stage
 * must outlive its calls; it places the file with staged_path and checks it through hash_file.
 * Failures come back as text in std::expected, and the folder goes when its last owner does.
 */
#include "qel_game/setup/install/stage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <system_error>

#include "qel_game/setup/setup.hpp"
#include "qel_render/platform/file_ops.hpp"
#include "qel_render/platform/process.hpp"

namespace qel_game::setup::install {

namespace {

namespace fs = std::filesystem;
namespace file_ops = qel_render::platform::file_ops;

// Files from this size on are digested on a second thread while they are written.
constexpr std::size_t kDigestAlongside = 1 << 20;

}  // namespace

Stage& Stage::operator=(Stage&& other) noexcept {
  if (this != &other) {
    // The old folder moves into a local that deletes it at the end of this block. Without the self
    // check, moving a Stage onto itself would delete its own folder.
    Stage discarded(std::move(*this));
    folder_ = std::exchange(other.folder_, Path());
  }
  return *this;
}

Stage::~Stage() {
  // A moved-from Stage holds an empty path and has nothing to delete.
  if (folder_.empty()) return;
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

std::expected<std::string, std::string> stage_id(std::uint32_t pid, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto ticks = duration_cast<duration<std::int64_t, std::ratio<1, 10'000'000>>>(now.time_since_epoch());
  if (ticks.count() < 0) return std::unexpected(std::string("system time is before 1970-01-01 00:00:00 UTC"));
  // Whole seconds and the nanoseconds after them, joined in decimal: the same
  // digits as seconds * 10^9 + nanoseconds, with no product to overflow.
  const auto seconds = duration_cast<std::chrono::seconds>(ticks);
  const auto nanos = duration_cast<nanoseconds>(ticks - seconds).count();
  // Nanoseconds are padded to nine digits only behind a seconds part: 1 s gives "1000000000",
  // while 0 s and 300 ns gives plain "300".
  if (seconds.count() == 0) return fmt::format("{}-{}", pid, nanos);
  return fmt::format("{}-{}{:09}", pid, seconds.count(), nanos);
}

std::expected<StagedInstallation, std::string> stage_at(const Path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec)
    return std::unexpected(fmt::format("Cannot create installation directory {}: {}", display(folder), ec.message()));
  // Resolved only after creation, because canonical fails on a path that does not exist.
  Path root = fs::canonical(folder, ec);
  if (ec) return std::unexpected(ec.message());

  auto id = stage_id(qel_render::platform::process::id(), std::chrono::system_clock::now());
  if (!id) return std::unexpected(std::move(id.error()));
  Path stage = root / (std::string(kStagePrefix) + *id);
  if (!fs::create_directory(stage, ec)) {
    // create_directory returns false without an error when the folder is already there. That
    // counts as a failure, so two stages never share a folder.
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    return std::unexpected(ec.message());
  }
  return StagedInstallation{std::move(root), Stage(std::move(stage)), std::move(*id)};
}

Path staged_path(const Path& stage, std::string_view relative) {
  Path out = stage;
  std::size_t start = 0;
  while (start <= relative.size()) {
    // With no separator left, npos is clamped to the length. "Overlay\sub/0X0XX.OVL" (21
    // characters) is cut at 7, 11 and 21; start then becomes 22 and the loop ends.
    const std::size_t end = std::min(relative.find_first_of("/\\", start), relative.size());
    if (end > start) out /= Path(relative.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::expected<ManifestFile, std::string> write_stage(const Path& stage, std::string_view relative,
                                                     std::span<const std::uint8_t> data, bool executable) {
  const Path file = staged_path(stage, relative);
  if (file.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  // The digest of what is meant to be written is taken while it is written.
  auto digest_of_data = std::async(data.size() >= kDigestAlongside ? std::launch::async : std::launch::deferred,
                                   [data] { return validation::digest(data); });
  auto handle = file_ops::WriteHandle::create(file, executable);
  file_ops::Outcome written = handle ? handle->write(data) : std::unexpected(handle.error());
  if (written) {
    handle->start_sync();  // the commit flushes every staged file; let the device start on it now
    written = handle->close();
  }
  // Below the threshold the digest is computed here, on this thread. Waiting before any return
  // also keeps the second thread from outliving the caller's bytes.
  const std::string expected_digest = digest_of_data.get();
  if (!written) return std::unexpected(fmt::format("Cannot stage {}: {}", relative, written.error().message()));

  auto found = hash_file(file);
  if (!found) return std::unexpected(std::move(found.error()));
  // One digest comes from memory and the other from the file reopened by path, so a difference
  // means the disk holds something else.
  if (found->bytes != data.size() || found->sha256 != expected_digest)
    return std::unexpected(fmt::format("Staged source/destination checksum mismatch: {}", relative));

  std::string path(relative);
  std::ranges::replace(path, '\\', '/');
  return ManifestFile{std::move(path), data.size(), expected_digest};
}

std::expected<FileDigest, std::string> hash_file(const Path& path) {
  auto found = validation::digest_file(path);
  if (found) return std::move(*found);
  if (found.error().opening)
    return std::unexpected(fmt::format("Cannot hash {}: {}", display(path), found.error().error.message()));
  return std::unexpected(found.error().error.message());
}

}  // namespace qel_game::setup::install
