/*
 * Checks the preparation of a re-run on small recordings written into temporary folders. The first
 * tests cover the two copying functions alone, above all what happens to links and to leftovers of
 * an earlier copy. The others send a hand-written replay through the real parser and replay_cli,
 * then look at the merged options, the copied folders and the values that hand_to_probe_run puts
 * into a RunProbe. Replay, settings and saves share the stem "run-S", because the code under test
 * finds the folders by the replay's name.
 */
#include "qel_game/main/play/replay_preparation.hpp"

#include <gtest/gtest.h>

#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::play::replay_preparation_test {
namespace {

namespace fs = std::filesystem;

// Parses this run's side of the merge with the real parser. A bad command line fails the test and
// yields a default Cli, so the caller can go on.
Cli live(std::vector<std::string> args) {
  auto cli = parse_command_line(args);
  EXPECT_TRUE(cli.has_value()) << (cli ? "" : cli.error().err);
  return cli ? *cli : Cli{};
}

// A recorded run in `dir`: its replay with `args`, and the settings and saves it started from.
Path recording(const testkit::TempDir& dir, std::string_view args) {
  const Path replay = dir / "run-S.replay";
  // The arguments are inserted as they are, so the caller must pass a JSON array. The "s" line
  // holds one entry, which the merge test counts.
  testkit::write_text(replay, "qel-game session replay 1\nargs " + std::string(args) + "\ns 8000\n");
  testkit::write_text(dir / "run-S.settings" / "settings.json", "{}");
  testkit::write_text(dir / "run-S.saves" / "Slot01", "save");
  return replay;
}

TEST(CopyFolder, CopiesATreeAndItsLinksAsLinks) {
  testkit::TempDir dir;
  // Lies outside the copied tree. Following a link in either direction would show up here as
  // changed content or as an extra file.
  testkit::write_text(dir / "outside" / "secret", "not to be copied");
  const Path from = dir / "from";
  testkit::write_text(from / "a.txt", "a");
  testkit::write_text(from / "deeper" / "b.txt", "b");
  fs::create_directory_symlink(dir / "outside", from / "folder-link");
  fs::create_symlink(dir / "outside" / "secret", from / "file-link");
  // A link already at the destination is replaced, not written through.
  fs::create_directories(dir / "to");
  // If a.txt were written through this link, the outside file would end up holding "a".
  fs::create_symlink(dir / "outside" / "secret", dir / "to" / "a.txt");

  ASSERT_TRUE(copy_folder(from, dir / "to").has_value());
  EXPECT_EQ(testkit::read_text(dir / "to" / "a.txt"), "a");
  EXPECT_FALSE(fs::is_symlink(dir / "to" / "a.txt"));
  EXPECT_EQ(testkit::read_text(dir / "to" / "deeper" / "b.txt"), "b");
  // Reads the stored target, which shows that the link itself was copied and still points to the
  // original place.
  EXPECT_EQ(fs::read_symlink(dir / "to" / "folder-link"), dir / "outside");
  EXPECT_EQ(fs::read_symlink(dir / "to" / "file-link"), dir / "outside" / "secret");
  EXPECT_EQ(testkit::read_text(dir / "outside" / "secret"), "not to be copied");
  EXPECT_EQ(testkit::file_names(dir / "outside"), std::vector<std::string>{"secret"});
}

TEST(CopyRecordedFolder, MakesAFreshCopyBesideTheReplay) {
  testkit::TempDir dir;
  const Path replay = dir / "run-S.replay";
  testkit::write_text(dir / "run-S.saves" / "Slot01", "recorded");
  // What a previous re-run left in its copy goes.
  testkit::write_text(dir / "run-S.replay-saves" / "Slot01", "changed by the last re-run");
  // The recording has no Slot09, so overwriting alone would leave it behind. It disappears only if
  // the old copy is cleared first.
  testkit::write_text(dir / "run-S.replay-saves" / "Slot09", "made by the last re-run");
  auto copy = copy_recorded_folder(replay, dir / "run-S.saves", ".replay-saves");
  ASSERT_TRUE(copy.has_value()) << copy.error();
  EXPECT_EQ(*copy, dir / "run-S.replay-saves");
  EXPECT_EQ(testkit::file_names(*copy), std::vector<std::string>{"Slot01"});
  EXPECT_EQ(testkit::read_text(*copy / "Slot01"), "recorded");

  // No settings folder was written in this test, so the source is missing.
  EXPECT_EQ(copy_recorded_folder(replay, dir / "run-S.settings", ".replay-settings").error(),
            (dir / "run-S.settings").string() + " is missing");
  // A plain file in the copy's place is refused with the system's text for that error instead of
  // being deleted.
  testkit::write_text(dir / "run-S.replay-x", "a file, not a folder");
  EXPECT_EQ(copy_recorded_folder(replay, dir / "run-S.saves", ".replay-x").error(), "Not a directory");
}

TEST(ReplayCli, MergesTheRecordedCommandLineWithThisOne) {
  testkit::TempDir dir;
  // The adjacent raw strings join into one JSON array. Several of its options are there to be
  // dropped or overridden: the launcher state, frames, input replay, hidden and session log.
  const Path replay = recording(dir, R"(["qel-game","--level","14","--renderer","opengl","--no-launcher",)"
                                     R"("--launcher-state","theirs.json","--frames","9","--skip-intro",)"
                                     R"("--input-replay","k.json","--fixed-step-micros","8000","--hidden",)"
                                     R"("--session-log","rec","--data-dir","recorded-data"])");
  const std::string path = replay.string();
  auto prepared = replay_cli(live({"--replay-session", path, "--frames", "3", "--launcher-state", "mine.json",
                                   "--verbose", "--snapshot-at", "2:a.png"}),
                             replay);
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  const Cli& cli = prepared->cli;
  EXPECT_EQ(cli.level, 14u);
  EXPECT_EQ(cli.renderer, "opengl");
  EXPECT_TRUE(cli.skip_intro);
  EXPECT_TRUE(cli.no_launcher);
  EXPECT_EQ(cli.fixed_step_micros, 8000u);
  EXPECT_EQ(cli.data_dir, Path("recorded-data"));
  // This run's 3 wins over the recorded 9.
  EXPECT_EQ(cli.frames, 3u);
  // Recorded as hidden and with a session log, but this run asks for neither, and its silence
  // counts.
  EXPECT_FALSE(cli.hidden);
  EXPECT_FALSE(cli.session_log);
  EXPECT_TRUE(cli.verbose);
  EXPECT_EQ(cli.snapshot_at.size(), 1u);
  EXPECT_EQ(cli.launcher_state, Path("mine.json"));
  EXPECT_FALSE(cli.input_replay);
  EXPECT_EQ(cli.replay_session, replay);
  EXPECT_EQ(cli.settings, dir / "run-S.replay-settings");
  // Neither a start file nor a recorded --start exists yet; the second half of the test adds the
  // file.
  EXPECT_FALSE(cli.start);
  EXPECT_EQ(prepared->saves, dir / "run-S.replay-saves");
  EXPECT_EQ(testkit::read_text(dir / "run-S.replay-settings" / "settings.json"), "{}");
  EXPECT_EQ(prepared->replay.entries.size(), 1u);

  // This run's own choices where it makes them; a recorded start state is
  // where the run starts.
  testkit::write_text(dir / "run-S.start.json", "{\"level\": 13}");
  // Removes the copy the first call made, so its absence further down shows that the second call,
  // which names its own settings, made none.
  fs::remove_all(dir / "run-S.replay-settings");
  auto own = replay_cli(live({"--replay-session", path, "--renderer", "software", "--settings", "mine", "--data-dir",
                              "my-data", "--hidden", "--resume"}),
                        replay);
  ASSERT_TRUE(own.has_value()) << own.error();
  EXPECT_EQ(own->cli.renderer, "software");
  EXPECT_EQ(own->cli.settings, Path("mine"));
  EXPECT_FALSE(fs::exists(dir / "run-S.replay-settings"));
  EXPECT_EQ(own->cli.data_dir, Path("my-data"));
  EXPECT_TRUE(own->cli.hidden);
  EXPECT_TRUE(own->cli.resume);
  EXPECT_EQ(own->cli.start, dir / "run-S.start.json");
  // This run names no launcher state, and the recorded "theirs.json" does not step in for it.
  EXPECT_FALSE(own->cli.launcher_state);
}

TEST(ReplayCli, RefusesARecordingItCannotRerun) {
  struct Case {
    std::string_view args;  // nothing: no args line at all
    // Empty when the message is the parser's; the test then just looks for the option's name in
    // it.
    std::string_view error;
  };
  const Case cases[] = {
      {"", "the replay holds no command line"},
      {R"(["qel-game","verify"])", "the recorded command line names a subcommand"},
      {R"(["qel-game","--help"])", "the recorded command line asks for help"},
      {R"(["qel-game","--level","13","--start","s.json"])", ""},
  };
  for (const Case& c : cases) {
    testkit::TempDir dir;
    const Path replay = recording(dir, c.args.empty() ? "[]" : c.args);
    // Rewrites the replay without an args line. That is a different case from "args []", which
    // does hold a command line, though an empty one.
    if (c.args.empty()) testkit::write_text(replay, "qel-game session replay 1\ns 8000\n");
    auto prepared = replay_cli(live({"--replay-session", replay.string()}), replay);
    ASSERT_FALSE(prepared.has_value()) << c.args;
    if (c.error.empty()) {
      // The parser's own words.
      EXPECT_NE(prepared.error().find("--start"), std::string::npos) << prepared.error();
    } else {
      EXPECT_EQ(prepared.error(), c.error);
    }
    // Nothing was copied for a recording that cannot run.
    EXPECT_FALSE(fs::exists(dir / "run-S.replay-saves")) << c.args;
  }
}

TEST(ReplayCli, HandsTheRecordingsOwnValuesToTheProbeRun) {
  struct Case {
    std::string_view env;
    bool hidden;
    std::optional<std::uint32_t> ticks;
    std::optional<std::uint32_t> width;
  };
  // The first value shows that a leading plus sign is accepted. The second has a trailing letter
  // and is rejected as a whole, not read as 25, and the third recording has no such entry.
  const Case cases[] = {
      {"env QEL_NEW_GAME_AFTER_TICKS +25\n", true, 25u, 640u},
      {"env QEL_NEW_GAME_AFTER_TICKS 25x\n", false, std::nullopt, std::nullopt},
      {"", false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    testkit::TempDir dir;
    const Path replay = recording(dir, R"(["qel-game"])");
    // Replaces the replay that recording() wrote but keeps its settings and saves folders. "s 8000
    // 3" stands for three entries, as the last check confirms.
    testkit::write_text(replay, "qel-game session replay 1\nargs [\"qel-game\"]\n" + std::string(c.env) +
                                    "display 640x480\ns 8000 3\n");
    std::vector<std::string> args{"--replay-session", replay.string(), "--resume", "--frames", "1", "--settings", "s"};
    if (c.hidden) args.push_back("--hidden");
    auto prepared = replay_cli(live(args), replay);
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    RunProbe probe;
    // Has to be gone in all three cases, including the two where the recording offers no valid
    // number.
    probe.new_game_after_ticks = 99;  // as this process's environment might say
    hand_to_probe_run(std::move(*prepared), probe);
    EXPECT_EQ(probe.new_game_after_ticks, c.ticks) << c.env;
    // A hidden re-run opens the window at the recorded size.
    EXPECT_EQ(probe.width, c.width) << c.env;
    // The height is set exactly when the width is: 480 for the hidden case, nothing for the
    // visible ones.
    EXPECT_EQ(probe.height, c.width ? std::optional<std::uint32_t>(480) : std::nullopt) << c.env;
    ASSERT_TRUE(probe.replay);
    // Handed over in visible re-runs as well, where the probe's own width and height stay unset.
    EXPECT_EQ(probe.replay->display, (qel_render::config::Resolution{640, 480}));
    EXPECT_TRUE(probe.replay->resume);
    EXPECT_EQ(probe.replay->saves, dir / "run-S.replay-saves");
    EXPECT_EQ(probe.replay->recording.entries.size(), 3u);
  }
}

}  // namespace
}  // namespace qel_game::play::replay_preparation_test
