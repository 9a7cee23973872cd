/*
 * Turns a validation report into the texts the user reads, and looks up the stored crash-report
 * choice. report_description gathers entries in a fixed order, using music_description for the
 * soundtrack, and joins them; popup_description splits that result into lines again and cuts it.
 * The report itself is not changed.
 */
#include "qel_game/launcher/launcher.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_core/utf8.hpp"

namespace qel_game::launcher {

namespace {

using setup::validation::IssueSeverity;

constexpr std::size_t kPopupLines = 12;

std::string text_of(const Path& path) { return qel_core::utf8_lossy(path.native()); }

// Whether `path` lies inside `folder`, by whole components.
bool inside(const Path& path, const Path& folder) {
  // Stops at the first differing component; reaching the folder's end means the whole folder
  // matched. "/m/cd2/a" is thus not inside "/m/cd", though the text begins alike. A folder counts
  // as inside itself.
  auto [in_folder, in_path] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return in_folder == folder.end();
}

// A warning about a file of a soundtrack folder that is missing says nothing
// the missing folder does not say already.
bool about_missing_music(const ValidationReport& report, const setup::validation::AssetIssue& issue) {
  // The folder's own issue must still be shown, hence the comparison with `folder`. Errors are
  // kept as well; warnings alone are dropped.
  const Path& folder = report.music.directory;
  return report.music.directory_missing && issue.severity == IssueSeverity::Warning && issue.path != folder &&
         inside(issue.path, folder);
}

}  // namespace

std::string music_description(const ValidationReport& report) {
  const auto& music = report.music;
  const std::size_t available = music.found();
  // This test comes first so that a missing folder is not reported as merely having no tracks.
  if (music.directory_missing) return "Music directory missing.";
  if (available == 0) return "Music disabled: no soundtrack tracks are available.";
  if (music.missing_tracks().empty()) return "Music available: all 10 CD audio tracks.";
  return fmt::format("Music incomplete: {} of 10 tracks available.", available);
}

std::string report_description(const ValidationReport& report) {
  const auto& music = report.music;
  std::vector<std::string> lines;
  lines.push_back(fmt::format("Game files: {}. Checked {} overlays.",
                              setup::validation::is_ready(report) ? "ready" : "missing or inconsistent",
                              report.checked_overlays));
  // With the folder missing, this line is left out and the issue list below speaks for it.
  if (!music.directory_missing) lines.push_back(music_description(report));
  const auto missing = music.missing_tracks();
  // With no track found, the line above already says that music is disabled, and a list would name
  // every track.
  if (!missing.empty() && music.found() > 0) {
    std::string list;
    for (std::uint8_t track : missing) list += fmt::format("{}{:02}", list.empty() ? "" : ", ", track);
    lines.push_back("Missing music tracks: " + list + ".");
  }
  if (report.embedded_checksums_verified)
    lines.push_back("Bundled retail checksums verified.");
  else if (report.manifest_verified)
    lines.push_back("Installation checksum manifest verified.");
  // Path and message form one entry but two lines, and the popup counts them as two.
  for (const auto& issue : report.issues)
    if (!about_missing_music(report, issue)) lines.push_back(text_of(issue.path) + "\r\n" + issue.message);
  for (const auto& problem : music.problems) lines.push_back(problem);
  for (const auto& track : music.tracks)
    for (const auto& problem : track.problems) lines.push_back(fmt::format("Music track {:02}: {}", track.number, problem));

  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += "\r\n";
    text += line;
  }
  return text;
}

std::string popup_description(const ValidationReport& report) {
  std::string text = report_description(report);
  // These are views into `text`, so it must stay unchanged until the shortened copy is built.
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // Fifteen lines, for example, become the first twelve, a blank line and a note of 3 additional
  // details.
  if (lines.size() <= kPopupLines) return text;
  std::string shortened;
  for (std::size_t i = 0; i < kPopupLines; ++i) {
    if (i > 0) shortened += "\r\n";
    shortened += lines[i];
  }
  return fmt::format("{}\r\n\r\n{} additional details are available in the main window's scrollable list.", shortened,
                     lines.size() - kPopupLines);
}

// Without a readable preference file the answer is the default of LauncherPreferences.
bool send_crash_reports(const std::optional<Path>& launcher_state) {
  return LauncherPreferences::load(launcher_preferences::state_path(launcher_state)).send_crash_reports;
}

}  // namespace qel_game::launcher
