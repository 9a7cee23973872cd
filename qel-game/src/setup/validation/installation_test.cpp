/*
 * Runs validate_installation on folders written to a temporary directory and compares the issues,
 * flags and counts it returns. Installation builds a structurally valid game folder whose
 * reference set starts empty; recognise_all_files and write_manifest_of then make files known by
 * digest or by manifest. Both describe the files as they are at that moment, so whether a test
 * changes a file before or after decides what is found. The soundtrack is stubbed except in the
 * empty-folder test. The last test fills a report by hand and checks its JSON.
 */
#include "qel_game/setup/validation/installation.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "qel_game/setup/validation/digest.hpp"
#include "qel_game/setup/validation/manifest.hpp"
#include "qel_game/setup/validation/required_paths.hpp"
#include "testkit/installation_writer.hpp"
#include "testkit/ovl_writer.hpp"
#include "testkit/preload_writer.hpp"
#include "testkit/process.hpp"

namespace qel_game::setup::validation::installation_test {
namespace {

namespace fs = std::filesystem;
namespace inventory = qel_render::music::inventory;
using ::testing::ElementsAre;
using ::testing::Field;
using Bytes = std::vector<std::uint8_t>;

// Repeats the text because the constant in the implementation is local to its file; a change of
// wording there has to be made here too.
constexpr std::string_view kUnrecognised =
    "Checksum not recognized: not from a retail release this port knows, or the file was changed. Structural "
    "checks passed, so the game can start; expect unexpected behavior";

// A full soundtrack, so that only what a test is about shows up as an issue.
SoundtrackInventory complete_music(const Path& root) {
  SoundtrackInventory music;
  music.directory = root / "cdaudio";
  // Index 0 becomes CD track 2 with track02.wav, index 9 becomes track 11 with track11.wav. The
  // paths are filled in without any file on disk.
  for (std::size_t i = 0; i < music.tracks.size(); ++i) {
    music.tracks[i].number = static_cast<std::uint8_t>(2 + i);
    music.tracks[i].path = music.directory / fmt::format("track{:02}.wav", 2 + i);
  }
  return music;
}

// Still valid in structure but different in its bytes from the default overlay, so only the digest
// gives it away.
Bytes changed_overlay() { return testkit::OvlWriter().section(5, 3, {1, 2, 3}).bytes(); }

// A game folder in its own temporary directory, with the references to validate it against. dir
// must stay declared before root, which is initialised from it.
struct Installation {
  testkit::TempDir dir;
  Path root = dir / "Kalto";
  // An empty set: until recognise_all_files runs, no digest is known and each sound game file
  // draws a warning.
  ReferenceSet references = ReferenceSet::from_documents({});

  explicit Installation(const testkit::InstallationWriter& writer = {}, bool with_films = true) {
    writer.write(root);
    // One byte will do, as the films are looked up by name and read only if a manifest lists them.
    if (with_films)
      for (const char* film : {"BANNERHI.AVI", "BANNERLO.AVI"}) testkit::write_file(root / film, {0});
  }

  // Reference rows for every game file as it is on disk now.
  void recognise_all_files() {
    std::string rows;
    auto add = [&](const std::string& relative) {
      const Bytes bytes = testkit::read_file(root / relative);
      rows += fmt::format(R"({}{{"path": "{}", "bytes": {}, "sha256": "{}"}})", rows.empty() ? "" : ",", relative,
                          bytes.size(), digest(bytes));
    };
    add("PRELOAD.DAT");
    for (const auto& name : overlay_names()) add("Overlay/" + name);
    const std::string doc = fmt::format(R"({{"version": 1, "source": "test", "files": [{}]}})", rows);
    const std::string_view docs[] = {doc};
    references = ReferenceSet::from_documents(docs);
  }

  // Describes the file as it is at the moment of the call; changing the file or the entry
  // afterwards makes the manifest fail.
  ManifestFile entry_for(const std::string& relative) const {
    const Bytes bytes = testkit::read_file(root / relative);
    return {relative, bytes.size(), digest(bytes)};
  }

  // ASSERT_TRUE needs a function that returns void. A failed write ends this function, not the
  // test that called it.
  void write_manifest_of(std::vector<ManifestFile> files) const {
    ASSERT_TRUE(write_manifest(root, InstallManifest{1, "test", std::move(files)}));
  }

  ValidationReport validate() const {
    return validate_installation(root, ValidationSources{&references, complete_music});
  }
};

// One line for each issue in report order: E or W for the severity, the last part of the path,
// then the message.
std::vector<std::string> messages(const ValidationReport& report) {
  std::vector<std::string> out;
  for (const auto& issue : report.issues)
    out.push_back(fmt::format("{} {}: {}", issue.severity == IssueSeverity::Error ? "E" : "W",
                              issue.path.filename().native(), issue.message));
  return out;
}

TEST(ValidateInstallation, EmptyFolder) {
  testkit::TempDir dir;
  const ValidationReport report = validate_installation(dir.path());
  EXPECT_EQ(report.root, dir.path());
  EXPECT_EQ(report.checked_overlays, 0u);
  EXPECT_FALSE(is_ready(report));
  // Four groups of 53 slots, 0X0XX to 3X52XX, make 212 overlays. The preload file comes before
  // them, two films and the music folder after, which gives 216 issues: 0 to 212 are Errors, 213
  // to 215 Warnings.
  ASSERT_EQ(report.issues.size(), 1u + 212u + 3u);
  EXPECT_EQ(report.issues[0].path, dir / "PRELOAD.DAT");
  EXPECT_EQ(report.issues[1].path, dir / "Overlay" / "0X0XX.OVL");
  EXPECT_EQ(report.issues[212].path, dir / "Overlay" / "3X52XX.OVL");
  for (std::size_t i = 0; i < 213; ++i) EXPECT_EQ(report.issues[i].severity, IssueSeverity::Error);
  const auto all = messages(report);
  EXPECT_THAT(std::vector(all.end() - 3, all.end()),
              ElementsAre("W BANNERHI.AVI: Intro video unavailable; game can still start",
                          "W BANNERLO.AVI: Intro video unavailable; game can still start",
                          "W cdaudio: Missing cdaudio music directory. See Options."));
}

TEST(ValidateInstallation, IntactInstallationWithUnknownDigestsIsReady) {
  const Installation inst;
  const ValidationReport report = inst.validate();
  EXPECT_EQ(report.checked_overlays, 212u);
  EXPECT_TRUE(is_ready(report));
  // One warning for the preload file and one for each overlay. The preload file is issue 0, so
  // issue 5 is the fifth overlay, 0X4XX.OVL.
  ASSERT_EQ(report.issues.size(), 213u);
  EXPECT_EQ(report.issues[0].path, inst.root / "PRELOAD.DAT");
  EXPECT_EQ(report.issues[0].message, kUnrecognised);
  EXPECT_EQ(report.issues[5].path, inst.root / "Overlay" / "0X4XX.OVL");
  EXPECT_FALSE(report.embedded_checksums_verified);
  EXPECT_EQ(report.verified_game_checksums, 0u);
}

TEST(ValidateInstallation, AllFilesRecognisedByDigest) {
  Installation inst;
  inst.recognise_all_files();
  const ValidationReport report = inst.validate();
  // The message is built only when the check fails, so an empty list is never indexed.
  EXPECT_TRUE(report.issues.empty()) << messages(report)[0];
  EXPECT_TRUE(report.embedded_checksums_verified);
  EXPECT_FALSE(report.manifest_verified);
  EXPECT_EQ(report.verified_game_checksums, 213u);
  EXPECT_TRUE(is_ready(report));
}

TEST(ValidateInstallation, AChangedOverlayIsAWarningUnlessTheManifestVouchesForIt) {
  Installation inst;
  inst.recognise_all_files();
  // Written after the references were taken, so 212 of the 213 files still match.
  testkit::write_file(inst.root / "Overlay" / "1X7XX.OVL", changed_overlay());
  ValidationReport report = inst.validate();
  EXPECT_THAT(messages(report), ElementsAre(fmt::format("W 1X7XX.OVL: {}", kUnrecognised)));
  EXPECT_EQ(report.verified_game_checksums, 212u);
  EXPECT_TRUE(is_ready(report));

  // Lists just the changed overlay; the other 212 count through their digests, and together they
  // satisfy manifest_verified. embedded_checksums_verified is settled before the manifest is read
  // and stays false.
  inst.write_manifest_of({inst.entry_for("Overlay/1X7XX.OVL")});
  report = inst.validate();
  EXPECT_TRUE(report.issues.empty());
  EXPECT_EQ(report.verified_game_checksums, 213u);
  EXPECT_FALSE(report.embedded_checksums_verified);
  EXPECT_TRUE(report.manifest_verified);
}

TEST(ValidateInstallation, ManifestOfOtherFilesOverRecognisedGameFiles) {
  Installation inst;
  inst.recognise_all_files();
  testkit::write_file(inst.root / "cdaudio" / "track02.wav", {1, 2});
  testkit::write_file(inst.root / "qel-game", {3});
  // Neither entry is a game file. The manifest counts as verified because both entries match and
  // all 213 game files are already known by digest.
  inst.write_manifest_of({inst.entry_for("cdaudio/track02.wav"), inst.entry_for("qel-game")});
  ValidationReport report = inst.validate();
  EXPECT_TRUE(report.issues.empty());
  EXPECT_TRUE(report.manifest_verified);

  // A changed music file or program file is a warning on that file, and the
  // manifest no longer vouches for the installation.
  testkit::write_file(inst.root / "cdaudio" / "track02.wav", {1, 2, 3});
  // A removed file fails when its path is resolved, before any digest is taken. Its report is the
  // general runtime message, while the music file keeps its exact mismatch.
  fs::remove(inst.root / "qel-game");
  report = inst.validate();
  EXPECT_THAT(messages(report),
              ElementsAre(fmt::format("W track02.wav: Checksum mismatch: {}; repair from the original disc image",
                                      (inst.root / "cdaudio/track02.wav").native()),
                          "W qel-game: Port runtime changed or unavailable since installation; game-data checks "
                          "remain valid."));
  EXPECT_FALSE(report.manifest_verified);
  EXPECT_EQ(report.verified_game_checksums, 213u);
  EXPECT_TRUE(is_ready(report));
}

TEST(ValidateInstallation, AGameFileFailingTheManifestIsAnErrorOnTheManifest) {
  Installation inst;
  testkit::write_file(inst.root / "BANNERHI.AVI", {1});
  auto preload = inst.entry_for("PRELOAD.DAT");
  auto overlay = inst.entry_for("Overlay/0X0XX.OVL");
  auto film = inst.entry_for("BANNERHI.AVI");
  // Entries are handled in order: the preload file matches, the overlay fails on its size although
  // its digest is right, and the film is never reached.
  overlay.bytes += 1;
  film.sha256 = std::string(64, '0');
  inst.write_manifest_of({preload, overlay, film});
  const ValidationReport report = inst.validate();
  // The film after the failing overlay is not examined; the unknown digests are not reported.
  EXPECT_THAT(messages(report),
              ElementsAre(fmt::format("E kalto-installation.json: Checksum mismatch: {}; repair from the original "
                                      "disc image",
                                      (inst.root / "Overlay/0X0XX.OVL").native())));
  // The preload entry had matched, but matches are dropped when the manifest step ends in an
  // Error.
  EXPECT_EQ(report.verified_game_checksums, 0u);
  EXPECT_FALSE(report.manifest_verified);
  EXPECT_FALSE(is_ready(report));
}

// write_manifest stores these entries without complaint; they are refused when validation reads
// them back.
TEST(ValidateInstallation, ManifestsThatCannotBeTrusted) {
  struct Case {
    const char* what;
    std::vector<ManifestFile> files;
    std::string error;
  };
  const std::string digest_text(64, 'a');
  // Of these messages only the one about an unsafe or duplicate path is written by check_manifest;
  // the others come from read_manifest. É.wav gets past the reader, fails as a missing file and is
  // set aside. Then é.wav lowers to the same text, and the Error discards what was set aside, so
  // one message remains.
  const Case cases[] = {
      {"same overlay in two letter cases",
       {{"Overlay/0X0XX.OVL", 1, digest_text}, {"overlay/0x0xx.ovl", 1, digest_text}},
       "Invalid or duplicate installation manifest entry"},
      {"same name in two non-ASCII letter cases",
       {{"\xc3\x89.wav", 1, digest_text}, {"\xc3\xa9.wav", 1, digest_text}},  // "É", "é"
       "Unsafe or duplicate path in installation checksum manifest"},
      {"parent folder", {{"../x", 1, digest_text}}, "Unsafe installation target path"},
      {"drive letter", {{"C:x", 1, digest_text}}, "Unsafe installation target path"},
      {"backslash", {{"Overlay\\0X0XX.OVL", 1, digest_text}}, "Unsafe installation target path"},
  };
  for (const auto& c : cases) {
    const Installation inst;
    inst.write_manifest_of(c.files);
    const ValidationReport report = inst.validate();
    EXPECT_THAT(messages(report), ElementsAre("E kalto-installation.json: " + c.error)) << c.what;
    EXPECT_FALSE(is_ready(report)) << c.what;
  }
}

TEST(ValidateInstallation, OverlaysAreCheckedAgainstTheCountsOfPreload) {
  // Table 14 declares one linkage record for slot 13; the overlays hold none.
  testkit::PreloadWriter preload;
  for (int i = 0; i < 7; ++i) preload.overlay(testkit::minimal_overlay());
  // The count for slot 13 applies to the four files 0X13XX to 3X13XX, so 4 of the 212 overlays
  // fail and 208 pass.
  preload.linkage_count(13, 1);
  const Installation inst(testkit::InstallationWriter().preload(preload.bytes()));
  const ValidationReport report = inst.validate();
  EXPECT_EQ(report.checked_overlays, 208u);
  // The empty reference set also brings warnings for the preload file and the 208 good overlays,
  // so only the Errors are compared.
  std::vector<std::string> errors;
  for (const auto& issue : report.issues)
    if (issue.severity == IssueSeverity::Error) errors.push_back(issue.path.filename().native() + ": " + issue.message);
  EXPECT_THAT(errors, ElementsAre("0X13XX.OVL: Section-14 descriptor array is truncated",
                                  "1X13XX.OVL: Section-14 descriptor array is truncated",
                                  "2X13XX.OVL: Section-14 descriptor array is truncated",
                                  "3X13XX.OVL: Section-14 descriptor array is truncated"));
}

TEST(ValidateInstallation, ABrokenPreloadLeavesTheOverlaysToTheirContainerCheck) {
  Bytes overlay_with_data = testkit::OvlWriter().section(14, 0, {1, 2, 3, 4}).bytes();  // fine without counts
  // With the preload file refused, overlays are only parsed as containers, and the one with
  // section data passes. All 212 are counted, so it is the preload Error alone that keeps is_ready
  // false.
  const Installation inst(testkit::InstallationWriter().preload(Bytes(100)).overlay(2, 9, overlay_with_data));
  const ValidationReport report = inst.validate();
  EXPECT_EQ(report.checked_overlays, 212u);
  EXPECT_FALSE(is_ready(report));
  EXPECT_EQ(report.issues[0].severity, IssueSeverity::Error);
  EXPECT_EQ(report.issues[0].message, "OVL format error: PRELOAD.DAT too small: 100 bytes, need at least 3180");
}

TEST(ValidateInstallation, NamesAreFoundInAnyLetterCase) {
  // Starts without films, since the upper-case ones would be found in place of the mixed-case
  // names written below.
  Installation inst({}, false);
  // Has to come before the renames, because it opens the files by their standard names.
  inst.recognise_all_files();
  // The same files as another system may have copied them.
  fs::rename(inst.root / "PRELOAD.DAT", inst.root / "preload.dat");
  // The files are renamed before their folder, as these paths still go through Overlay.
  for (const auto& name : overlay_names()) {
    std::string lower = name;
    std::ranges::transform(lower, lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    fs::rename(inst.root / "Overlay" / name, inst.root / "Overlay" / lower);
  }
  fs::rename(inst.root / "Overlay", inst.root / "oVeRlAy");
  testkit::write_file(inst.root / "bannerhi.avi", {0});
  testkit::write_file(inst.root / "BannerLo.Avi", {0});

  const ValidationReport report = inst.validate();
  EXPECT_EQ(report.checked_overlays, 212u);
  EXPECT_TRUE(report.issues.empty()) << messages(report)[0];
  // The digests count after the renames because they are recorded under the standard names, not
  // the names on disk.
  EXPECT_EQ(report.verified_game_checksums, 213u);
}

TEST(ValidateInstallation, SoundtrackFindings) {
  struct Case {
    std::vector<std::size_t> present;  // indices of tracks with a file
    bool folder_missing;
    std::string warning;  // empty: none
  };
  // Index i stands for CD track i + 2, so leaving out 1 and 5 is reported as tracks 3 and 7.
  const Case cases[] = {
      {{}, true, "Missing cdaudio music directory. See Options."},
      {{}, false, "Music disabled: no valid CD audio tracks are installed"},
      {{0, 2, 3, 4, 6, 7, 8, 9}, false, "Soundtrack incomplete; missing CD tracks [3, 7]"},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false, ""},
  };
  Installation inst;
  inst.recognise_all_files();
  for (const auto& c : cases) {
    // Starts from a full soundtrack and clears the path of each track whose index the case does
    // not list.
    const auto music = [&](const Path& root) {
      SoundtrackInventory found = complete_music(root);
      found.directory_missing = c.folder_missing;
      for (std::size_t i = 0; i < found.tracks.size(); ++i)
        if (std::ranges::find(c.present, i) == c.present.end()) found.tracks[i].path.reset();
      return found;
    };
    const ValidationReport report = validate_installation(inst.root, ValidationSources{&inst.references, music});
    if (c.warning.empty()) {
      EXPECT_TRUE(report.issues.empty());
    } else {
      EXPECT_THAT(messages(report), ElementsAre("W cdaudio: " + c.warning));
    }
    // No state of the soundtrack keeps the game from starting.
    EXPECT_TRUE(is_ready(report));
  }
}

TEST(ReportJson, KeysInFieldOrderPathsAsTextMissingTrackAsNull) {
  ValidationReport report;
  report.root = "/games/Kalto";
  report.error("/games/Kalto/PRELOAD.DAT", "broken");
  report.issue("/games/Kalto/BANNERHI.AVI", "missing");
  report.music = complete_music("/games/Kalto");
  report.music.tracks[1].path.reset();
  report.music.tracks[1].problems = {"Unrecognized CD-audio header in /games/Kalto/cdaudio/track03.ogg"};
  report.music.problems = {"Cannot inspect music file: denied"};
  report.checked_overlays = 212;
  report.verified_game_checksums = 7;
  const auto text = report_json(report);
  ASSERT_TRUE(text);
  // Compared as raw text, because the two-space indent is lost once the text is parsed.
  EXPECT_TRUE(text->starts_with("{\n  \"root\": \"/games/Kalto\",\n  \"issues\": [\n    {\n      \"path\""));

  // ordered_json keeps the keys as they stand in the text; the plain json type would sort them and
  // hide a wrong order.
  const auto doc = nlohmann::ordered_json::parse(*text);
  auto keys = [](const nlohmann::ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& item : object.items()) out.push_back(item.key());
    return out;
  };
  EXPECT_THAT(keys(doc), ElementsAre("root", "issues", "music", "checked_overlays", "manifest_verified",
                                     "embedded_checksums_verified", "verified_game_checksums"));
  EXPECT_THAT(keys(doc["issues"][0]), ElementsAre("path", "message", "severity"));
  EXPECT_EQ(doc["issues"][0]["severity"], "Error");
  EXPECT_EQ(doc["issues"][1]["severity"], "Warning");
  EXPECT_THAT(keys(doc["music"]), ElementsAre("directory", "directory_missing", "tracks", "scan_errors"));
  EXPECT_EQ(doc["music"]["tracks"].size(), 10u);
  EXPECT_THAT(keys(doc["music"]["tracks"][0]), ElementsAre("cd_track", "path", "errors"));
  EXPECT_EQ(doc["music"]["tracks"][0]["path"], "/games/Kalto/cdaudio/track02.wav");
  EXPECT_EQ(doc["music"]["tracks"][1], nlohmann::ordered_json::parse(R"({"cd_track": 3, "path": null,
      "errors": ["Unrecognized CD-audio header in /games/Kalto/cdaudio/track03.ogg"]})"));
  EXPECT_EQ(doc["music"]["scan_errors"][0], "Cannot inspect music file: denied");
  EXPECT_EQ(doc["checked_overlays"], 212);
  EXPECT_EQ(doc["manifest_verified"], false);
  EXPECT_EQ(doc["verified_game_checksums"], 7);

  // The byte ff never occurs in UTF-8, so writing the document throws and report_json returns the
  // error instead of text.
  report.root = "/games/\xff";
  EXPECT_FALSE(report_json(report));
}

}  // namespace
}  // namespace qel_game::setup::validation::installation_test
