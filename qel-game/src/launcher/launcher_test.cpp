/*
 * Checks the texts the launcher makes from a validation report, and how it reads the crash report
 * choice. The report tests fill a ValidationReport by hand, change the fields under test and
 * compare strings, so wording, line order and the \r\n between lines all count. Paths under /k are
 * text put into the report; no files are made for them here. The last test differs: it writes real
 * preference files into a temporary folder.
 */
#include "qel_game/launcher/launcher.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "testkit/launcher_state_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::launcher::launcher_test {

namespace {

using setup::validation::AssetIssue;
using setup::validation::IssueSeverity;

// A report of `overlays` overlays whose soundtrack folder /k/cdaudio holds
// the tracks of `present` (CD track numbers).
ValidationReport report(std::uint64_t overlays, std::vector<std::uint8_t> present = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}) {
  ValidationReport r;
  r.root = "/k";
  r.checked_overlays = overlays;
  r.music.directory = "/k/cdaudio";
  // Slot 0 is track 2 and slot 9 is track 11. A track outside `present` keeps its number but has
  // an empty path, which the texts count as missing.
  for (std::size_t i = 0; i < r.music.tracks.size(); ++i) {
    auto& track = r.music.tracks[i];
    track.number = static_cast<std::uint8_t>(2 + i);
    if (std::ranges::find(present, track.number) != present.end())
      track.path = fmt::format("/k/cdaudio/track{:02}.wav", track.number);
  }
  return r;
}

}  // namespace

TEST(ReportTexts, AReadyReportIsThreeLines) {
  ValidationReport r = report(212);
  r.embedded_checksums_verified = true;
  r.manifest_verified = true;  // the bundled digests' line is the only one
  EXPECT_EQ(report_description(r),
            "Game files: ready. Checked 212 overlays.\r\n"
            "Music available: all 10 CD audio tracks.\r\n"
            "Bundled retail checksums verified.");
  // The manifest flag is still set, so its line now takes the place of the bundled digests' line.
  r.embedded_checksums_verified = false;
  EXPECT_TRUE(report_description(r).ends_with("\r\nInstallation checksum manifest verified."));
  // With neither flag set the music line is the last one, and no \r\n follows it.
  r.manifest_verified = false;
  EXPECT_TRUE(report_description(r).ends_with("all 10 CD audio tracks."));
}

TEST(ReportTexts, TheFirstLineFollowsTheReadyRule) {
  struct Case {
    std::uint64_t overlays;
    std::optional<IssueSeverity> issue;
    const char* first_line;
  };
  // Without any issue, 211 and 213 fail alike, so the count must be exactly 212 and not just high
  // enough. At 212 an Error spoils the line and a Warning does not.
  const Case cases[] = {
      {211, std::nullopt, "Game files: missing or inconsistent. Checked 211 overlays."},
      {212, IssueSeverity::Error, "Game files: missing or inconsistent. Checked 212 overlays."},
      {212, IssueSeverity::Warning, "Game files: ready. Checked 212 overlays."},
      {213, std::nullopt, "Game files: missing or inconsistent. Checked 213 overlays."},
  };
  for (const Case& c : cases) {
    ValidationReport r = report(c.overlays);
    if (c.issue) r.issues.push_back({"/k/PRELOAD.DAT", "broken", *c.issue});
    // The added \r\n pins the end of the line, so extra words after the count would fail too.
    EXPECT_TRUE(report_description(r).starts_with(std::string(c.first_line) + "\r\n")) << c.first_line;
  }
}

TEST(ReportTexts, TheSoundtrackLinesNameWhatIsMissing) {
  // Tracks 3 and 11 are left out, which gives 8 of 10. They are listed by two-digit CD number, not
  // by slot.
  EXPECT_EQ(report_description(report(212, {2, 4, 5, 6, 7, 8, 9, 10})),
            "Game files: ready. Checked 212 overlays.\r\n"
            "Music incomplete: 8 of 10 tracks available.\r\n"
            "Missing music tracks: 03, 11.");
  EXPECT_EQ(report_description(report(212, {})),
            "Game files: ready. Checked 212 overlays.\r\n"
            "Music disabled: no soundtrack tracks are available.");

  ValidationReport r = report(212, {});
  r.music.directory_missing = true;
  // With the directory missing, its own issue replaces the "Music disabled" line, and the warning
  // for track02 inside it is dropped as a consequence of the same cause. The Error for track03
  // stays, and it also turns the first line. The warning under /k/cdaudio2 stays because that
  // folder merely begins with the same letters, so a plain prefix comparison would wrongly drop
  // it.
  r.issues = {{"/k/cdaudio", "Missing cdaudio music directory. See Options.", IssueSeverity::Warning},
              {"/k/cdaudio/track02.wav", "unreadable", IssueSeverity::Warning},
              {"/k/cdaudio/track03.wav", "refused", IssueSeverity::Error},
              {"/k/cdaudio2/track04.wav", "beside it", IssueSeverity::Warning}};
  EXPECT_EQ(report_description(r),
            "Game files: missing or inconsistent. Checked 212 overlays.\r\n"
            "/k/cdaudio\r\nMissing cdaudio music directory. See Options.\r\n"
            "/k/cdaudio/track03.wav\r\nrefused\r\n"
            "/k/cdaudio2/track04.wav\r\nbeside it");
  EXPECT_EQ(music_description(r), "Music directory missing.");
}

TEST(ReportTexts, ScanAndTrackProblemsCloseTheReport) {
  ValidationReport r = report(212);
  r.music.problems = {"cannot list /k/cdaudio/old"};
  // Two problems of one track give two lines, each repeating the track number. The track still has
  // its path, so the count above stays at all 10.
  r.music.tracks[3].problems = {"not 44100 Hz", "too short"};  // CD track 5
  EXPECT_EQ(report_description(r),
            "Game files: ready. Checked 212 overlays.\r\n"
            "Music available: all 10 CD audio tracks.\r\n"
            "cannot list /k/cdaudio/old\r\n"
            "Music track 05: not 44100 Hz\r\n"
            "Music track 05: too short");
}

TEST(ReportTexts, AMessageBoxShowsTwelveLinesAndCountsTheRest) {
  // Two lines of text and five issues of two lines each: 12 lines.
  ValidationReport r = report(212, {});
  for (int i = 0; i < 5; ++i) r.issues.push_back({fmt::format("/k/f{}", i), "warned", IssueSeverity::Warning});
  // Exactly twelve lines still fit, so the text is the full report with no count added.
  EXPECT_EQ(popup_description(r), report_description(r));
  // One line more: the first twelve, an empty line and the count.
  r.music.problems = {"one more"};
  const std::string text = popup_description(r);
  // Searching for the last "\r\none more" cuts off the thirteenth line together with the line
  // break before it.
  EXPECT_EQ(text, report_description(r).substr(0, report_description(r).rfind("\r\none more")) +
                      "\r\n\r\n1 additional details are available in the main window's scrollable list.");
  // Issues of 212 files.
  for (int i = 5; i < 212; ++i) r.issues.push_back({fmt::format("/k/f{}", i), "warned", IssueSeverity::Warning});
  // The report now has 2 lines of text, 212 issues of 2 lines and 1 scan problem: 2 + 424 + 1 =
  // 427. Twelve are shown, which leaves 415.
  EXPECT_TRUE(popup_description(r).ends_with("\r\n\r\n415 additional details are available in the main window's "
                                             "scrollable list."));
}

TEST(SendCrashReports, ReadsTheChoiceFromThePreferenceFileInUse) {
  testkit::TempDir dir;
  testkit::write_text(dir / "on.json", testkit::LauncherStateWriter().send(true).text());
  testkit::write_text(dir / "off.json", testkit::LauncherStateWriter().send(false).text());
  EXPECT_TRUE(send_crash_reports(dir / "on.json"));
  EXPECT_FALSE(send_crash_reports(dir / "off.json"));
  // A preference file that does not exist gives the same answer as a stored refusal.
  EXPECT_FALSE(send_crash_reports(dir / "missing.json"));
}

}  // namespace qel_game::launcher::launcher_test
