/*
 * Copies a game from a disc image into an installation by way of a staging folder. PRELOAD is read
 * and checked first because its counts are needed to check each overlay. The remaining game files,
 * the optional music and the program's own files follow. Each staged file adds a manifest entry to
 * one shared list, and commit_stage receives that list with the stage at the end. An error before
 * that point returns early with its text, so the commit is never reached with a partial set.
 */
#include "qel_game/setup/install/from_image.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "qel_core/utf8.hpp"
#include "qel_game/setup/install/cd_audio.hpp"
#include "qel_game/setup/install/commit.hpp"
#include "qel_game/setup/install/commit_journal.hpp"
#include "qel_game/setup/install/runtime_files.hpp"
#include "qel_game/setup/install/stage.hpp"
#include "qel_game/setup/setup.hpp"
#include "qel_game/setup/validation/required_paths.hpp"
#include "qel_game/setup/validation/structure.hpp"

namespace qel_game::setup::install {

namespace {

constexpr std::string_view kOverlayPrefix = "Overlay/";

}  // namespace

// For "Overlay/1X7XX.OVL" the text after the first X is "7XX.OVL", which the second cut shortens
// to "7". Without a second X, find gives npos and substr keeps the whole rest, so "Overlay/1X7"
// also yields 7.
std::optional<std::uint64_t> overlay_number_of(std::string_view relative_path) {
  const std::size_t first = relative_path.find('X');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view text = relative_path.substr(first + 1);
  text = text.substr(0, text.find('X'));
  // from_chars does not accept a leading plus, so it is dropped here. A minus is left in place and
  // makes the unsigned parse fail.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The end check rejects trailing characters such as the "a" in "7a", and the error check catches
  // numbers beyond 64 bits.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

std::expected<SetupOutcome, std::string> install_from_image(const Path& image_path, const InstallRequest& request,
                                                            const ProgressSink& sink) {
  auto image = disc::DiscImage::open(image_path);
  if (!image) return std::unexpected(std::move(image.error()));
  return install_from_disc(*image, request, sink);
}

std::expected<SetupOutcome, std::string> install_from_disc(const disc::DiscImage& image, const InstallRequest& request,
                                                           const ProgressSink& sink) {
  // An interrupted commit is settled before a new stage is made, so this install starts from a
  // destination in a known state.
  auto settled = settle_interrupted_commit(request.destination);
  if (!settled) return std::unexpected(std::move(settled.error()));
  auto staged = stage_at(request.destination);
  if (!staged) return std::unexpected(std::move(staged.error()));
  // This refers into staged, which therefore has to stay alive until the commit and the outcome
  // are done.
  const Path& root = staged->root;
  const Path& stage = staged->stage.path();

  std::vector<std::string> notes;
  if (*settled) notes.push_back(std::move(**settled));
  notes.insert(notes.end(), image.notes.begin(), image.notes.end());
  // The allowlist already includes PRELOAD, so it is not added again: 215 game files and one
  // executable without music give 216.
  const std::uint64_t total = image.allowlist.size() + (request.install_music ? image.audio_tracks.size() : 0) +
                              request.runtime_files.size() + (request.executable ? 1 : 0);
  std::vector<validation::ManifestFile> entries;
  progress(sink, "Checking disc", "Validating PRELOAD and every overlay before replacing files", 0, total);

  const std::string preload_name(validation::kPreloadName);
  auto preload_bytes = image.read_file(preload_name);
  if (!preload_bytes) return std::unexpected(std::move(preload_bytes.error()));
  auto preload = validation::validate_preload(*preload_bytes);
  if (!preload) return std::unexpected(std::move(preload.error()));
  auto preload_entry = write_stage(stage, preload_name, *preload_bytes);
  if (!preload_entry) return std::unexpected(std::move(preload_entry.error()));
  entries.push_back(std::move(*preload_entry));
  // PRELOAD is staged by now and counts as the first step, which is why the loop below skips it.
  std::uint64_t step = 1;

  for (const auto& [relative, file] : image.allowlist) {
    if (relative == preload_name) continue;
    progress(sink, "Installing game data", relative, step, total);
    auto bytes = image.read_file(relative);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (relative.starts_with(kOverlayPrefix)) {
      const auto number = overlay_number_of(relative);
      if (!number) return std::unexpected(std::string("Invalid allowlisted overlay name"));
      const auto expected = static_cast<std::uint32_t>(preload->count(*number));
      // A number too large for 32 bits is clamped, not wrapped: a plain cast would turn 4294967296
      // into slot 0. The count lookup above still uses the full number.
      const auto slot =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(*number, std::numeric_limits<std::uint32_t>::max()));
      if (auto checked = validation::validate_overlay(*bytes, expected, slot); !checked)
        return std::unexpected(fmt::format("Disc {}: {}", relative, checked.error()));
    }
    auto entry = write_stage(stage, relative, *bytes);
    if (!entry) return std::unexpected(std::move(entry.error()));
    entries.push_back(std::move(*entry));
    ++step;
  }

  if (request.install_music) {
    auto warnings = stage_music(image.audio_tracks, stage, entries, step, total, sink);
    notes.insert(notes.end(), std::make_move_iterator(warnings.begin()), std::make_move_iterator(warnings.end()));
  }

  std::vector<Path> programs;
  if (request.executable) programs.push_back(*request.executable);
  programs.insert(programs.end(), request.runtime_files.begin(), request.runtime_files.end());
  for (const Path& source : programs) {
    const auto name = runtime_file_name(source);
    if (!name) return std::unexpected(std::string("Runtime file has no filename"));
    // Such a file is counted so that the steps still add up, but it gets neither a staged copy nor
    // a manifest entry.
    if (same_file(source, root / *name)) {  // the installed copy is running this install
      ++step;
      continue;
    }
    const std::string shown = qel_core::utf8_lossy(name->native());
    progress(sink, "Installing executable", shown, step, total);
    auto bytes = read_whole_file(source, std::numeric_limits<std::uint64_t>::max());
    if (!bytes)
      return std::unexpected(fmt::format("Cannot copy runtime {}: {}", display(source), bytes.error().message()));
    // The runnable state is taken from the source, since the stage receives only bytes and a name.
    auto entry = write_stage(stage, shown, *bytes, is_runnable(source));
    if (!entry) return std::unexpected(std::move(entry.error()));
    entries.push_back(std::move(*entry));
    ++step;
  }

  validation::InstallManifest manifest{validation::kManifestVersion, qel_core::utf8_lossy(image.image_path.native()),
                                       std::move(entries)};
  // Everything is staged by now, and "Complete" is reported only once this call has succeeded.
  auto committed = commit_stage(root, stage, staged->id, std::move(manifest), sink);
  if (!committed) return std::unexpected(std::move(committed.error()));
  progress(sink, "Complete", "Installation verified", total, total);
  return setup_outcome(root, std::move(*committed), std::move(notes));
}

}  // namespace qel_game::setup::install
