/*
 * Checks the recording set-up from its single steps up to set_up_recording as a whole, using real
 * files in temporary folders where files matter. fill_replays builds a replays folder and
 * replays_in reads back which runs are left, so the pruning tests compare whole lists of stems.
 * The last three tests parse real options with parse_command_line, capture the console while the
 * set-up runs, and look at the chosen folder, the error text or the message to the user.
 */
#include "qel_game/main/play/session_recording.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>

#include "testkit/process.hpp"
#include "testkit/std_capture.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::play::session_recording_test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The cases in turn: no option, a separate value, both forms mixed, and an option at the end
// without its value. The chosen folder comes last each time, even when the given one stood in the
// middle.
TEST(EffectiveCommandLine, NamesTheDataFolderTheRunPlaysFrom) {
  struct Case {
    Lines arguments;
    Lines effective;
  };
  const Case cases[] = {
      {{"qel-game"}, {"qel-game", "--data-dir", "chosen"}},
      {{"qel-game", "--data-dir", "given", "--level", "13"}, {"qel-game", "--level", "13", "--data-dir", "chosen"}},
      {{"qel-game", "--data-dir=given", "-v", "--data-dir", "again"}, {"qel-game", "-v", "--data-dir", "chosen"}},
      {{"qel-game", "--level", "13", "--data-dir"}, {"qel-game", "--level", "13", "--data-dir", "chosen"}},
  };
  for (const Case& c : cases) EXPECT_EQ(effective_command_line(c.arguments, "chosen"), c.effective) << c.arguments[1];
}

// A replays folder holding `count` recorded runs, each a replay, a log and a
// saves folder, stamped oldest first.
Lines fill_replays(const Path& folder, int count) {
  Lines stems;
  for (int i = 0; i < count; ++i) {
    // The zero-padded day keeps name order equal to age: i = 0 gives run-20250101-120000 and i =
    // 11 gives run-20250112-120000, so stems[0] is the oldest.
    const std::string stem = fmt::format("run-202501{:02}-120000", i + 1);
    testkit::write_text(folder / (stem + ".replay"), "");
    testkit::write_text(folder / (stem + ".log"), "");
    testkit::write_text(folder / (stem + ".saves") / "Slot01", "");
    stems.push_back(stem);
  }
  return stems;
}

Lines replays_in(const Path& folder) {
  Lines stems;
  for (const auto& name : testkit::file_names(folder)) {
    // 7 is the length of ".replay". The stems are returned in the order file_names gives them, and
    // the callers compare them with ascending lists.
    if (name.ends_with(".replay")) stems.push_back(name.substr(0, name.size() - 7));
  }
  return stems;
}

TEST(PruneReplays, KeepsTheNineNewestRunsWithAllTheirFiles) {
  testkit::TempDir dir;
  const Path folder = dir / "replays";
  // Twelve runs are three over the limit, so stems[0] to stems[2] go. The two files written next
  // are neither counted as runs nor removed.
  const Lines stems = fill_replays(folder, 12);
  // Not a recorded run: a name that is not text, and a file of another kind.
  testkit::write_text(folder / "run-\xFF.replay", "");
  testkit::write_text(folder / "notes.txt", "");
  ASSERT_TRUE(prune_replays(folder, std::nullopt).has_value());
  Lines expected(stems.begin() + 3, stems.end());
  // Byte FF sorts after the digit 2 that follows "run-" in the other names, so this one comes
  // last.
  expected.push_back("run-\xFF");
  EXPECT_EQ(replays_in(folder), expected);
  EXPECT_FALSE(fs::exists(folder / (stems[2] + ".saves")));
  EXPECT_FALSE(fs::exists(folder / (stems[2] + ".log")));
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));
  // Nine runs of three entries each, plus the odd replay and notes.txt, make 29.
  EXPECT_EQ(testkit::file_names(folder).size(), 9u * 3 + 2);
}

TEST(PruneReplays, LeavesNineAloneAndNeverTheReplayBeingRerun) {
  testkit::TempDir dir;
  const Path nine = dir / "nine";
  // Nine runs is the boundary: nothing is over the limit, and prune_replays returns before it
  // removes anything.
  const Lines kept = fill_replays(nine, 9);
  ASSERT_TRUE(prune_replays(nine, std::nullopt).has_value());
  EXPECT_EQ(replays_in(nine), kept);

  const Path folder = dir / "replays";
  const Lines stems = fill_replays(folder, 11);
  testkit::write_text(folder / (stems[0] + ".replay-saves") / "Slot01", "");
  // Two runs are over the limit. The oldest is passed over, so stems[1] and stems[2] go and nine
  // remain. The .replay-saves folder starts with the stem and a dot, so without the keep argument
  // it would have gone with its run.
  ASSERT_TRUE(prune_replays(folder, folder / (stems[0] + ".replay")).has_value());
  Lines expected{stems[0]};
  expected.insert(expected.end(), stems.begin() + 3, stems.end());
  EXPECT_EQ(replays_in(folder), expected);
  EXPECT_TRUE(fs::exists(folder / (stems[0] + ".replay-saves") / "Slot01"));

  // A regular file in the middle of the path keeps the folder from being created, which is an
  // error the caller gets to see, unlike a failed removal.
  testkit::write_text(dir / "file", "in the way");
  EXPECT_FALSE(prune_replays(dir / "file" / "replays", std::nullopt).has_value());
}

TEST(ReserveSessionFiles, GivesRunsOfTheSameSecondSetsOfTheirOwn) {
  testkit::TempDir dir;
  const auto first = reserve_session_files(dir.path(), "20250101-120000");
  // The first call left a replay file behind, so this one finds the plain name in use and moves on
  // to -2.
  const auto second = reserve_session_files(dir.path(), "20250101-120000");
  // The next call passes the plain name and -2 because of their replays and -3 because of this log
  // alone, and settles on -4.
  testkit::write_text(dir / "run-20250101-120000-3.log", "a run that kept only its log");
  const auto fourth = reserve_session_files(dir.path(), "20250101-120000");
  ASSERT_TRUE(first && second && fourth);
  EXPECT_EQ(first->replay, dir / "run-20250101-120000.replay");
  EXPECT_EQ(second->replay, dir / "run-20250101-120000-2.replay");
  EXPECT_EQ(second->log, dir / "run-20250101-120000-2.log");
  EXPECT_EQ(fourth->replay, dir / "run-20250101-120000-4.replay");
  EXPECT_TRUE(fs::exists(second->replay));
}

TEST(SessionLogHeader, HoldsEightLinesAboutTheRun) {
  const auto files = session_log::SessionFiles::create("logs", "20250101-120000-2");
  const Lines command{"qel-game", "--data-dir", "d"};
  // The last field names the replay being re-run and adds the bracketed ending to header[5];
  // without it that line ends after the path.
  const auto header = session_log_header({"20250101-120000", command, "d", &files, Path("old/run-1.replay")});
  // ASSERT stops the test here on a wrong count, since the checks below index up to 7.
  ASSERT_EQ(header.size(), 8u);
  EXPECT_EQ(header[0], "Kalto port session log");
  EXPECT_EQ(header[1], "Started: 20250101-120000 (local)");
  EXPECT_TRUE(header[2].starts_with("Executable: "));
  EXPECT_EQ(header[3], R"(Command line: ["qel-game","--data-dir","d"])");
  EXPECT_EQ(header[4], "Data folder: d");
  EXPECT_EQ(header[5], "Replay: logs/run-20250101-120000-2.replay (this run replays old/run-1.replay)");
  EXPECT_EQ(header[6],
            "Settings and saves the run starts from: logs/run-20250101-120000-2.settings and "
            "logs/run-20250101-120000-2.saves");
  EXPECT_TRUE(header[7].starts_with("Platform: "));
}

TEST(CopyStartState, KeepsTheStateAndTheSaveItNames) {
  testkit::TempDir dir;
  const auto files = session_log::SessionFiles::create(dir / "session", "S");
  // copy_start_state creates files but no folders, so the session folder has to be there first.
  fs::create_directories(dir / "session");

  // The members are given out of order to show that they come back sorted, with an indent of two.
  // No save is named, so no start save may appear.
  testkit::write_text(dir / "states" / "level.json", R"({"position": [1, 2, 3], "level": 13, "heading": 100})");
  ASSERT_TRUE(copy_start_state(dir / "states" / "level.json", files).has_value());
  EXPECT_EQ(testkit::read_text(files.start_json),
            "{\n  \"heading\": 100,\n  \"level\": 13,\n  \"position\": [\n    1,\n    2,\n    3\n  ]\n}\n");
  EXPECT_FALSE(fs::exists(files.start_save));

  testkit::write_text(dir / "states" / "Slot02", "a save");
  // Slot02 is found beside save.json, not in the working directory, and the copied state names the
  // new save by its file name alone.
  testkit::write_text(dir / "states" / "save.json", R"({"save": "Slot02"})");
  ASSERT_TRUE(copy_start_state(dir / "states" / "save.json", files).has_value());
  EXPECT_EQ(testkit::read_text(files.start_json), "{\n  \"save\": \"run-S.start-save\"\n}\n");
  EXPECT_EQ(testkit::read_text(files.start_save), "a save");

  // The array form names its save first; the copy names the copied save there too.
  fs::remove(files.start_save);
  // With the earlier copy removed above, the check on start_save can pass only if the array form
  // copies the save again.
  testkit::write_text(dir / "states" / "save-array.json", R"(["Slot02", null, null, null])");
  ASSERT_TRUE(copy_start_state(dir / "states" / "save-array.json", files).has_value());
  EXPECT_EQ(testkit::read_text(files.start_json), "[\n  \"run-S.start-save\",\n  null,\n  null,\n  null\n]\n");
  EXPECT_EQ(testkit::read_text(files.start_save), "a save");

  // A "save" that is not a string is no save.
  testkit::write_text(dir / "states" / "odd.json", R"({"save": 2})");
  ASSERT_TRUE(copy_start_state(dir / "states" / "odd.json", files).has_value());
  EXPECT_EQ(testkit::read_text(files.start_json), "{\n  \"save\": 2\n}\n");
  testkit::write_text(dir / "states" / "odd-array.json", "[2, 13]");
  ASSERT_TRUE(copy_start_state(dir / "states" / "odd-array.json", files).has_value());
  EXPECT_EQ(testkit::read_text(files.start_json), "[\n  2,\n  13\n]\n");

  // Three failures at three steps: copying the save, parsing the text and reading the start state
  // itself. The first and last give the system's message without naming a file.
  testkit::write_text(dir / "states" / "gone.json", R"({"save": "Slot09"})");
  EXPECT_EQ(copy_start_state(dir / "states" / "gone.json", files).error(), "No such file or directory");
  testkit::write_text(dir / "states" / "broken.json", "{");
  EXPECT_TRUE(
      copy_start_state(dir / "states" / "broken.json", files).error().starts_with("[json.exception.parse_error"));
  EXPECT_EQ(copy_start_state(dir / "states" / "missing.json", files).error(), "No such file or directory");
}

TEST(SetUpRecording, ChoosesWhereARunIsRecorded) {
  struct Case {
    Lines args;
    bool interactive;
    std::string folder;  // under the temporary folder; empty: not recorded
    bool log;
  };
  // The fourth row shows that --resume is enough for the replays folder even when interactive is
  // false; the last row gives no reason to record.
  const Case cases[] = {
      {{"--session-log", "explicit"}, false, "explicit", true},
      {{"--session-log"}, false, "logs", true},
      {{}, true, "logs/replays", false},
      {{"--replay-session", "r", "--resume"}, false, "logs/replays", false},
      {{"--frames", "3"}, false, "", false},
  };
  for (const Case& c : cases) {
    testkit::TempDir dir;
    Lines args = c.args;
    for (auto& arg : args) {
      // The table is built before a temporary folder exists, so the word "explicit" is swapped for
      // a real path here.
      if (arg == "explicit") arg = (dir / "explicit").string();
    }
    auto cli = parse_command_line(args);
    ASSERT_TRUE(cli.has_value());
    RecordingInputs request;
    request.cli = &*cli;
    request.interactive = c.interactive;
    // request holds only a span over this list, so it must be a named variable that lives through
    // the call.
    const Lines arguments{"qel-game"};
    request.arguments = arguments;
    request.data_dir = "data";
    request.logs_folder = dir / "logs";
    testkit::StdCapture console;
    auto recording = set_up_recording(request);
    ASSERT_TRUE(recording.has_value()) << recording.error().message;
    if (recording->log) session_log::release(*recording->log);
    console.stop();
    EXPECT_EQ(recording->command_line, (Lines{"qel-game", "--data-dir", "data"}));
    EXPECT_EQ(recording->log.has_value(), c.log) << c.folder;
    // A run that is not recorded must leave the disk alone, down to not creating the logs folder.
    if (c.folder.empty()) {
      EXPECT_FALSE(recording->files);
      EXPECT_FALSE(fs::exists(dir / "logs"));
      continue;
    }
    ASSERT_TRUE(recording->files) << c.folder;
    EXPECT_EQ(recording->files->replay.parent_path(), dir / c.folder);
    // The stamp comes from the clock, so the name is matched by pattern, with room for the number
    // that a second run in the same second gets.
    EXPECT_TRUE(std::regex_match(recording->files->replay.filename().string(),
                                 std::regex(R"(run-\d{8}-\d{6}(-\d+)?\.replay)")));
    EXPECT_EQ(fs::exists(recording->files->log), c.log) << c.folder;
  }
}

TEST(SetUpRecording, StopsWhereTheUserAskedForWhatCannotBeDone) {
  testkit::TempDir dir;
  testkit::write_text(dir / "file", "in the way");
  const Lines arguments{"qel-game"};
  // Returns the error message, or an empty string when the set-up unexpectedly succeeds. EXPECT
  // does not leave the lambda, so the test of recording before error() is needed. A log handed
  // back with the failure is released here.
  const auto failure = [&](const Lines& args) {
    auto cli = parse_command_line(args);
    EXPECT_TRUE(cli.has_value());
    RecordingInputs request;
    request.cli = &*cli;
    request.arguments = arguments;
    request.logs_folder = dir / "logs";
    testkit::StdCapture console;
    auto recording = set_up_recording(request);
    EXPECT_FALSE(recording.has_value());
    if (recording) return std::string();
    if (recording.error().log) session_log::release(*recording.error().log);
    return recording.error().message;
  };
  EXPECT_EQ(failure({"--session-log", (dir / "file" / "logs").string()}),
            "--session-log " + (dir / "file" / "logs").string() + ": Not a directory");
  const std::string start = (dir / "missing.json").string();
  // By the time the start state turns out to be missing the log has been started, so this failure
  // carries a log as well as a message.
  EXPECT_EQ(failure({"--session-log", (dir / "out").string(), "--start", start}),
            "--start " + start + ": No such file or directory");
}

TEST(SetUpRecording, SaysSoWhenAUserStartedRunKeepsNoReplay) {
  testkit::TempDir dir;
  // A regular file named logs keeps logs/replays from being created. Under --session-log such a
  // folder is an error; for an interactive run the set-up succeeds without files and the reason
  // goes to standard error.
  testkit::write_text(dir / "logs", "a file where the logs folder should be");
  auto cli = parse_command_line(Lines{});
  ASSERT_TRUE(cli.has_value());
  const Lines arguments{"qel-game"};
  RecordingInputs request;
  request.cli = &*cli;
  request.interactive = true;
  request.arguments = arguments;
  request.logs_folder = dir / "logs";
  testkit::StdCapture console;
  auto recording = set_up_recording(request);
  console.stop();
  ASSERT_TRUE(recording.has_value());
  EXPECT_FALSE(recording->files);
  EXPECT_EQ(console.err(), "This run keeps no replay: Not a directory\n");
}

}  // namespace
}  // namespace qel_game::play::session_recording_test
