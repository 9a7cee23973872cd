// `install` and `extract-music` end to end: what reaches the destination, what
// the user sees, and what a failure or a kill in the middle leaves behind.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/bin_cue_disc.hpp"
#include "testkit/game_disc.hpp"
#include "testkit/iso_writer.hpp"
#include "testkit/ovl_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/text_file.hpp"
#include "testkit/tree_listing.hpp"

namespace install_command_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kXorriso = "/usr/bin/xorriso";
constexpr const char* kSox = "/usr/bin/sox";
constexpr const char* kSoxi = "/usr/bin/soxi";
// Turns sector numbers into byte offsets in a raw BIN file, and sizes the made-up audio tracks in
// whole sectors.
constexpr std::uint64_t kRaw = testkit::kRawSector;

// Runs the built program as a real child process, so exit codes, signals and both output streams
// are what a user would get. The arguments come by value because the program's path is put in
// front of them.
testkit::ProcessResult qel(std::vector<std::string> args, std::vector<std::string> env = {}) {
  args.insert(args.begin(), QEL_GAME_EXE);
  return testkit::run_process(args, env);
}

// A final newline adds no empty element, so back() is the last line printed. Empty text gives an
// empty vector, on which front() and back() are undefined.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Progress lines end in "(current/total)".
std::vector<std::string> progress_lines(const std::string& err) {
  std::vector<std::string> out;
  // The range-for keeps the returned vector alive for the whole loop, so its strings can be moved
  // out.
  for (std::string& line : lines(err))
    if (line.ends_with(")") && line.find(" (") != std::string::npos && line.find('/') != std::string::npos)
      out.push_back(std::move(line));
  return out;
}

// The installation itself, without what the installer keeps beside it.
testkit::TreeListing installation_listing(const fs::path& root) {
  // Staging folders, backups and the journal are bookkeeping that may differ between two equal
  // installations. Leaving them out lets a recovered destination be compared with one that was
  // never interrupted.
  return testkit::sha256_listing(root, [](const std::string& path) {
    return path.starts_with("kalto-backups/") || path.starts_with(".kalto-stage-") || path == "kalto-commit.journal";
  });
}

// An empty result means that no staging folder is left behind; the tests expect that after a
// finished install as well as after a refused one.
std::vector<std::string> stage_folders(const fs::path& root) {
  std::vector<std::string> out;
  for (const std::string& name : testkit::file_names(root))
    if (name.starts_with(".kalto-stage-")) out.push_back(name);
  return out;
}

// The tag text is the payload of the overlay's single section, so a test can build the same bytes
// again and tell which old file a backup holds.
Bytes tagged_overlay(std::string_view tag) {
  return testkit::OvlWriter().section(3, 0, Bytes(tag.begin(), tag.end())).bytes();
}

// The game as an older copy left it: two overlays differ, one film is missing,
// and there is no manifest.
void write_older_installation(const fs::path& root) {
  for (const auto& file : testkit::game_files()) {
    if (file.relative_path == "BANNERLO.AVI") continue;
    Bytes bytes = file.bytes;
    // Each of the two overlays gets its own tag, so their old contents differ from each other too.
    // All other files are byte for byte those of the disc, which lets a reinstall show that it
    // replaces only what changed.
    if (file.relative_path == "Overlay/1X7XX.OVL" || file.relative_path == "Overlay/2X30XX.OVL")
      bytes = tagged_overlay("older " + file.relative_path);
    testkit::write_file(root / file.relative_path, bytes);
  }
}

// Covers the whole path with an image made by an independent tool: install, the report, a separate
// verify, and finally a start of the installed program.
TEST(InstallCommand, InstallsFromAnXorrisoImageAndVerifies) {
  if (!fs::exists(kXorriso)) GTEST_SKIP() << "xorriso missing";
  testkit::TempDir dir;
  testkit::write_game_files(dir / "tree" / "Kalto");
  ASSERT_EQ(testkit::run_process({kXorriso, "-as", "mkisofs", "-quiet", "-R", "-J", "-o", (dir / "disc.iso").string(),
                                  (dir / "tree").string()})
                .exit_code,
            0);

  // The destination is spelled through new/.., while the output must name the resolved path, which
  // fs::canonical gives once the folder exists.
  const auto r = qel({"install", (dir / "disc.iso").string(), (dir / "new" / ".." / "dest").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path dest = fs::canonical(dir / "dest");
  const std::string installed = "Installed Kalto to " + dest.string() + "\n";
  ASSERT_TRUE(r.out.starts_with(installed)) << r.out.substr(0, 200);
  // After the first line, standard output must be exactly one JSON document: parse throws on
  // anything that follows it, such as a warning printed to the wrong stream.
  const auto report = nlohmann::json::parse(r.out.substr(installed.size()));
  EXPECT_EQ(report["checked_overlays"], 212);
  EXPECT_TRUE(report["manifest_verified"]);

  // 215 game files and films, the program; the data-only image has no music.
  const auto progress = progress_lines(r.err);
  // front() and back() below need a list that is not empty, hence ASSERT, which ends the test
  // here, and not EXPECT.
  ASSERT_GE(progress.size(), 2u) << r.err;
  EXPECT_EQ(progress.front(), "Validating PRELOAD and every overlay before replacing files (0/216)");
  EXPECT_EQ(progress.back(), "Installation verified (216/216)");
  EXPECT_NE(r.err.find("qel-game (215/216)\n"), std::string::npos) << "the program is staged last";
  EXPECT_TRUE(
      r.err.ends_with("Installation verified (216/216)\n"
                      "Music disabled: this data-only ISO contains no CD audio tracks.\n"
                      "Music disabled: no CD audio tracks could be extracted\n"))
      << r.err;

  // A second process checks the files from disk, so the result does not rest on what the installer
  // reported about itself.
  const auto verified = qel({"verify", dest.string()});
  EXPECT_EQ(verified.exit_code, 0) << verified.err;
  EXPECT_TRUE(nlohmann::json::parse(verified.out)["manifest_verified"]);

  // The installed copy is a program that runs.
  EXPECT_NE(fs::status(dest / "qel-game").permissions() & fs::perms::owner_exec, fs::perms::none);
  const auto help = testkit::run_process({(dest / "qel-game").string(), "--help"});
  EXPECT_EQ(help.exit_code, 0) << help.err;
  EXPECT_EQ(stage_folders(dest), std::vector<std::string>{});
}

// Follows the samples from generated tones through the BIN into WAV files, then decodes those with
// sox and compares the bytes.
TEST(InstallCommand, TheSoundtrackOfABinCueImageBecomesWavFiles) {
  if (!fs::exists(kSox) || !fs::exists(kSoxi)) GTEST_SKIP() << "sox missing";
  testkit::TempDir dir;
  std::vector<Bytes> audio;
  // Track 1 is the data track, so audio starts at 2. The tones are 600, 900 and 1200 Hz; as the
  // tracks differ, swapped ones would fail the comparison. Each is 0.1 s, or 4410 stereo frames of
  // 4 bytes, 17640 bytes in all.
  for (int n = 2; n <= 4; ++n) {
    const fs::path raw = dir / fmt::format("track{:02}.raw", n);
    ASSERT_EQ(testkit::run_process({kSox, "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", "-L",
                                    "-t", "raw", raw.string(), "synth", "0.1", "sine", std::to_string(300 * n)})
                  .exit_code,
              0);
    audio.push_back(testkit::read_file(raw));
  }
  const auto disc =
      testkit::write_bin_cue(dir.path(), "Kalto", testkit::game_disc(), testkit::RawMode::Mode2, audio, 150);

  const auto r = qel({"install", "--assets-only", disc.sheet.string(), (dir / "dest").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The count in brackets is what was done before this item: 215 game files come first, then
  // tracks 2 to 4 bring the total to 218. With --assets-only the program is not counted.
  EXPECT_NE(r.err.find("CD track 02 (215/218)\n"), std::string::npos) << r.err;
  const Bytes bin = testkit::read_file(disc.bin);
  for (int n = 2; n <= 4; ++n) {
    const fs::path wav = dir / "dest" / "cdaudio" / fmt::format("track{:02}.wav", n);
    ASSERT_TRUE(fs::exists(wav)) << wav;
    for (auto [option, value] : {std::pair{"-r", "44100\n"}, std::pair{"-c", "2\n"}, std::pair{"-b", "16\n"}})
      EXPECT_EQ(testkit::run_process({kSoxi, option, wav.string()}).out, value) << wav << " " << option;
    const auto decoded = testkit::run_process({kSox, wav.string(), "-t", "raw", "-"});
    // The track list holds audio only and starts at track 2, so track 2 is index 0 and track 4 is
    // index 2.
    const auto& track = disc.tracks[static_cast<std::size_t>(n - 2)];
    const std::string expected(bin.begin() + static_cast<std::ptrdiff_t>(track.first_sector * kRaw),
                               bin.begin() + static_cast<std::ptrdiff_t>(track.end_sector * kRaw));
    // Comparing inside EXPECT_TRUE keeps a failure from dumping the binary samples into the log,
    // as EXPECT_EQ would.
    EXPECT_TRUE(decoded.out == expected) << wav << ": the samples are the BIN's track bytes";
  }
  EXPECT_FALSE(fs::exists(dir / "dest" / "cdaudio" / "track05.wav"));
}

// One damaged file must stop the install before anything in the destination is touched, even
// though the other files on the disc are good.
TEST(InstallCommand, ABadOverlayOnTheDiscLeavesTheDestinationAsItWas) {
  testkit::TempDir dir;
  testkit::IsoWriter iso;
  for (auto& file : testkit::game_files()) {
    // Cutting five bytes off the end leaves the overlay on the disc under its right name but
    // incomplete.
    if (file.relative_path == "Overlay/2X30XX.OVL") file.bytes.resize(file.bytes.size() - 5);
    std::string upper = file.relative_path;
    // The image holds names such as KALTO/OVERLAY/2X30XX.OVL, yet the error expected below uses
    // the installed spelling, Overlay/2X30XX.OVL. The cast to unsigned char is needed because
    // toupper is undefined for negative values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    iso.file("KALTO/" + upper, std::move(file.bytes));
  }
  testkit::write_file(dir / "disc.iso", iso.bytes());
  write_older_installation(dir / "dest");
  testkit::write_text(dir / "dest" / "saves" / "slot1.sav", "the player's progress");
  // This listing is unfiltered, unlike installation_listing, so a backup or a journal left by the
  // failed install would also count as a change.
  const auto before = testkit::sha256_listing(dir / "dest");

  const auto r = qel({"install", "--assets-only", (dir / "disc.iso").string(), (dir / "dest").string()});
  EXPECT_EQ(r.exit_code, 1);
  ASSERT_TRUE(r.err.ends_with("\n")) << r.err;
  const auto err = lines(r.err);
  EXPECT_TRUE(err.back().starts_with("Error: Disc Overlay/2X30XX.OVL: ")) << err.back();
  EXPECT_EQ(testkit::sha256_listing(dir / "dest"), before);
  EXPECT_EQ(stage_folders(dir / "dest"), std::vector<std::string>{});
  EXPECT_TRUE(r.out.empty()) << r.out;
}

// Only files whose content is replaced are backed up. The missing film and the first manifest are
// new, and the remaining files are identical, so none of them shows up among the backups.
TEST(InstallCommand, ReinstallingKeepsTheReplacedFilesInBackups) {
  testkit::TempDir dir;
  testkit::write_file(dir / "disc.iso", testkit::game_disc());
  write_older_installation(dir / "dest");
  const fs::path dest = fs::canonical(dir / "dest");

  const auto r = qel({"install", "--assets-only", "--no-music", (dir / "disc.iso").string(), dest.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto backups = testkit::sha256_listing(dest / "kalto-backups");
  ASSERT_EQ(backups.size(), 2u) << "the two overlays that differed";
  for (const auto& [path, digest] : backups) {
    // The first path component is the folder of one install's backups; what follows the first
    // slash is the file's path in the installation.
    const std::string relative = path.substr(path.find('/') + 1);
    EXPECT_TRUE(relative == "Overlay/1X7XX.OVL" || relative == "Overlay/2X30XX.OVL") << path;
  }
  // Relies on the listing being ordered by path: inside the one backups folder, 1X7XX.OVL comes
  // before 2X30XX.OVL.
  EXPECT_EQ(testkit::read_file(dest / "kalto-backups" / backups.begin()->first),
            tagged_overlay("older Overlay/1X7XX.OVL"));
  EXPECT_EQ(stage_folders(dest), std::vector<std::string>{});
  EXPECT_EQ(qel({"verify", dest.string()}).exit_code, 0);

  // Again: now only the manifest is replaced, into a second backups folder.
  ASSERT_EQ(qel({"install", "--assets-only", "--no-music", (dir / "disc.iso").string(), dest.string()}).exit_code, 0);
  EXPECT_EQ(testkit::file_names(dest / "kalto-backups").size(), 2u);
  EXPECT_EQ(stage_folders(dest), std::vector<std::string>{});
}

// A destination whose track file is a named pipe nobody writes: installing
// ends by itself (`timeout` ends it with 124 otherwise). Without music the new
// files are committed and the pipe is a problem of track 3; with music the
// pipe is in the way of the new track, and nothing in the destination changes.
TEST(InstallCommand, ATrackFileThatIsAPipeNeverHoldsTheInstallUp) {
  testkit::TempDir dir;
  const std::vector<Bytes> audio{Bytes(3 * kRaw, 1), Bytes(2 * kRaw, 2)};
  const auto disc = testkit::write_bin_cue(dir.path(), "Kalto", testkit::game_disc(), testkit::RawMode::Mode1, audio);
  write_older_installation(dir / "dest");
  const fs::path dest = fs::canonical(dir / "dest");
  const fs::path pipe = dest / "cdaudio" / "track03.wav";
  fs::create_directories(pipe.parent_path());
  // Opening a pipe for reading normally blocks until a writer opens it, and this one never gets a
  // writer. Any plain open of the track would therefore hang.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto install = [&](std::vector<std::string> options) {
    std::vector<std::string> args{"/usr/bin/timeout", "60", QEL_GAME_EXE, "install", "--assets-only"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {disc.sheet.string(), dest.string()});
    return testkit::run_process(args);
  };

  // The run with music must come first: it has to leave this listing unchanged, while the run
  // without music commits new files.
  const auto before = installation_listing(dest);
  const auto with_music = install({});
  EXPECT_EQ(with_music.exit_code, 1) << with_music.err;
  EXPECT_TRUE(lines(with_music.err).back().ends_with("Unsafe existing installation target " + pipe.string()))
      << with_music.err;
  EXPECT_EQ(installation_listing(dest), before);
  EXPECT_EQ(stage_folders(dest), std::vector<std::string>{});

  const auto without_music = install({"--no-music"});
  ASSERT_EQ(without_music.exit_code, 0) << without_music.err;
  const std::string installed = "Installed Kalto to " + dest.string() + "\n";
  ASSERT_TRUE(without_music.out.starts_with(installed)) << without_music.out.substr(0, 200);
  const auto report = nlohmann::json::parse(without_music.out.substr(installed.size()));
  EXPECT_EQ(report["checked_overlays"], 212);
  // The report's track list starts at track 2, so index 1 is track 3, the one that is a pipe.
  EXPECT_EQ(report["music"]["tracks"][1]["errors"],
            nlohmann::json::array({"Failed to open " + pipe.string() + ": not a regular file"}));
  EXPECT_NE(installation_listing(dest), before);
  EXPECT_TRUE(fs::is_fifo(pipe)) << "a file the install does not own stays as it is";
}

// The commit is killed for real at each of its steps; whatever runs next
// (verify, or the install again) finds the old or the new installation, whole.
TEST(InstallCommand, AKillAtAnyStepOfTheCommitLeavesTheOldOrTheNewInstallation) {
  testkit::TempDir dir;
  const fs::path image = dir / "disc.iso";
  testkit::write_file(image, testkit::game_disc());
  // Every run uses the same options and image, so runs differ only in the destination and in the
  // step at which they are killed.
  const auto install = [&](const fs::path& dest, std::vector<std::string> env = {}) {
    return qel({"install", "--assets-only", "--no-music", image.string(), dest.string()}, std::move(env));
  };

  // One untouched and one fully installed copy give the only two states allowed after a kill. They
  // must differ, or the comparison would prove nothing.
  write_older_installation(dir / "old");
  const auto old_listing = installation_listing(dir / "old");
  write_older_installation(dir / "new");
  ASSERT_EQ(install(dir / "new").exit_code, 0);
  const auto new_listing = installation_listing(dir / "new");
  ASSERT_NE(old_listing, new_listing);

  // The outcome of one killed install and of the command that followed it. When killed.signal is 0
  // the install survived and the later fields keep their defaults, so check the signal first.
  struct Run {
    int step = 0;
    testkit::ProcessResult killed;
    testkit::ProcessResult next;
    bool by_verify = false;
    testkit::TreeListing after;
    bool journal_left = false;
  };
  const auto run_at = [&](int step) {
    // Steps 2, 6 and 10 recover by installing again, the others by verify, so both ways are tried.
    Run run{step, {}, {}, step % 4 != 2, {}, false};  // mostly verify, which is quicker
    const fs::path dest = dir / fmt::format("kill{}", step);
    write_older_installation(dest);
    run.killed = install(dest, {fmt::format("QEL_TEST_KILL_AT_COMMIT_STEP={}", step)});
    if (run.killed.signal == 0) return run;
    run.next = run.by_verify ? qel({"verify", dest.string()}) : install(dest);
    // Taken after the second command, because the state right after the kill may be
    // half-committed; it is the recovery that must make it whole.
    run.after = installation_listing(dest);
    run.journal_left = fs::exists(dest / "kalto-commit.journal");
    return run;
  };

  // Four at a time, until a run reaches the end of its commit alive.
  int kills = 0;
  // Goes on only while every step so far was killed. After steps 1 to 4, kills is 4 and first is
  // 5, so the next batch runs. In the third batch steps 9 and 10 are killed and 11 and 12 survive,
  // which makes 10 against 12 and ends the loop.
  for (int first = 1; kills == first - 1; first += 4) {
    std::vector<std::future<Run>> batch;
    // Each step has its own destination, so the parallel runs share only the image, which they
    // read. The futures wait for their threads when destroyed, so the locals captured by reference
    // outlive every run.
    for (int step = first; step < first + 4; ++step) batch.push_back(std::async(std::launch::async, run_at, step));
    for (auto& pending : batch) {
      const Run run = pending.get();
      if (run.killed.signal == 0) {
        EXPECT_EQ(run.killed.exit_code, 0) << run.killed.err;
        continue;
      }
      ++kills;
      // A crash would also end the process by a signal, but not by SIGKILL.
      EXPECT_EQ(run.killed.signal, SIGKILL) << run.step;
      EXPECT_EQ(run.next.exit_code, 0) << "step " << run.step << ": " << run.next.err;
      EXPECT_TRUE(run.after == old_listing || run.after == new_listing) << "step " << run.step;
      if (!run.by_verify) {
        // Verify may settle on either state, but a repeated install has to end in the new one.
        EXPECT_EQ(run.after, new_listing) << "step " << run.step;
      }
      EXPECT_FALSE(run.journal_left) << "step " << run.step;
    }
  }
  // Before the journal; before each rename (a new film, two replaced
  // overlays, the new manifest); after placing, after validating, after the
  // journal is gone.
  EXPECT_EQ(kills, 10);
}

// The game folder starts without a manifest. After two runs the manifest must list the two tracks
// once each, so the second run has to replace its entries instead of adding to them.
TEST(ExtractMusicCommand, ListsEachTrackOnceHoweverOftenItRuns) {
  testkit::TempDir dir;
  std::vector<Bytes> audio{Bytes(3 * kRaw, 1), Bytes(2 * kRaw, 2)};
  const auto disc = testkit::write_bin_cue(dir.path(), "Kalto", testkit::game_disc(), testkit::RawMode::Mode1, audio);
  for (const auto& file : testkit::game_files()) testkit::write_file(dir / "game" / file.relative_path, file.bytes);

  for (int run = 0; run < 2; ++run) {
    const auto r = qel({"extract-music", disc.sheet.string(), "--data-dir", (dir / "game").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(lines(r.err).front(), "CD track 02 (0/2)");
    const auto report = nlohmann::json::parse(r.out);
    // The folder is passed as the test spells it, but the report gives the canonical path.
    EXPECT_EQ(report["music"]["tracks"][0]["path"], (fs::canonical(dir / "game") / "cdaudio" / "track02.wav").string());
  }
  const auto manifest = nlohmann::json::parse(testkit::read_text(dir / "game" / "kalto-installation.json"));
  std::vector<std::string> paths;
  for (const auto& file : manifest["files"]) paths.push_back(file["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"cdaudio/track02.wav", "cdaudio/track03.wav"}));
}

TEST(ExtractMusicCommand, ExtractingNothingIsAFailure) {
  testkit::TempDir dir;
  testkit::write_file(dir / "disc.iso", testkit::game_disc());
  for (const auto& file : testkit::game_files()) testkit::write_file(dir / "game" / file.relative_path, file.bytes);
  const auto before = testkit::sha256_listing(dir / "game");
  const auto r = qel({"extract-music", (dir / "disc.iso").string(), "--data-dir", (dir / "game").string()});
  EXPECT_EQ(r.exit_code, 1);
  // The exact text pins the order: earlier notes are printed as warnings, and the last note
  // becomes the error instead of being printed twice. It also shows that no progress line appears.
  EXPECT_EQ(r.err,
            "Music disabled: this data-only ISO contains no CD audio tracks.\n"
            "Error: Music disabled: no usable audio tracks are available in this image\n");
  EXPECT_TRUE(r.out.empty());
  // The failed command must not even leave a manifest behind, since the folder had none before.
  EXPECT_EQ(testkit::sha256_listing(dir / "game"), before);
}

}  // namespace
}  // namespace install_command_test
