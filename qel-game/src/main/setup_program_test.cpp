// Whole runs of the executable, headless, over the sample installation and
// small test-kit installations: the session set-up with its fallbacks, the
// first state, and the front end's keys and automatic new game.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "qel_formats/bytes.hpp"
#include "qel_formats/ovl.hpp"
#include "testkit/ovl_writer.hpp"
#include "testkit/preload_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/strings_writer.hpp"
#include "testkit/text_file.hpp"

namespace setup_program_test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The parts of a frame line that the tests compare; the line's other fields are dropped.
struct Frame {
  std::string state;
  std::uint64_t tick = 0;
};

// Each test runs the real executable as a child process whose working directory is the test's own
// temporary directory. Relative names such as e.jsonl and k.json therefore mean the same file to
// the child and to the test that writes or reads it.
class SetupProgram : public ::testing::Test {
 protected:
  // Tests that alter files work on sample_copy() instead, because other tests read this same
  // installation.
  static const fs::path& sample() { return testkit::sample_installation(QEL_SAMPLE_TOOL); }

  // The fixed arguments come first and the test's own follow. Entries of env have the form
  // NAME=value. Settings are kept under the temporary directory, so a run does not depend on the
  // user's own.
  testkit::ProcessResult run(const fs::path& data, Lines args, const std::vector<std::string>& env = {}) {
    Lines argv{QEL_GAME_EXE, "--no-launcher", "--hidden", "--settings", (dir / "settings").string(),
               "--data-dir", data.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testkit::run_process(argv, env, dir.path());
  }

  // The frame lines of the event log `name`.
  std::vector<Frame> frames(const std::string& name) {
    std::vector<Frame> out;
    const Lines lines = testkit::lines_of(testkit::read_text(dir / name));
    // Starts at 1 because the log's first line is a header, not an event.
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const auto line = nlohmann::json::parse(lines[i]);
      // Other kinds of event share the log, so the result's index counts frames and not log lines.
      if (line["ev"] != "frame") continue;
      out.push_back({line["state"].get<std::string>(), line["tick"].get<std::uint64_t>()});
    }
    return out;
  }

  // A copy of the sample that the test may change.
  fs::path sample_copy() {
    const fs::path copy = dir / "data";
    // Without an overwrite option the copy fails on files that already exist, so a test calls this
    // once.
    fs::copy(sample(), copy, fs::copy_options::recursive);
    return copy;
  }

  testkit::TempDir dir;
};

TEST_F(SetupProgram, TheSampleLoadsTheMenuFonts) {
  // Three frames of 8000 microseconds advance the run by 24 ms whatever the speed of the machine.
  const auto r = run(sample(), {"--skip-intro", "--frames", "3", "--fixed-step-micros", "8000", "--verbose"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The expected text stops after the comma, since what follows depends on where the fonts came
  // from.
  EXPECT_NE(r.err.find("Menu fonts: green/yellow sprite fonts loaded (640x480 asset space, "), std::string::npos)
      << r.err;
  // The leading tier digit is left out, so 1X3XX.OVL, 2X3XX.OVL and 3X3XX.OVL all satisfy this.
  EXPECT_NE(r.err.find("X3XX.OVL (system levels 2-5)\n"), std::string::npos) << r.err;
}

TEST_F(SetupProgram, WithoutTheHighTierMenuOverlaysTheLowResolutionOneServes) {
  const fs::path data = sample_copy();
  // Only 0X3XX.OVL stays behind. Removing a file that does not exist is no error here, so the
  // sample need not hold all three tiers.
  for (int tier = 1; tier <= 3; ++tier) fs::remove(data / "Overlay" / (std::to_string(tier) + "X3XX.OVL"));
  const auto r = run(data, {"--skip-intro", "--frames", "3", "--fixed-step-micros", "8000", "--verbose"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Accepts any one of the removed tiers and any reason that fits on one line, but insists that
  // the warning names the low-resolution file as the next try.
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex(R"(Warning: [123]X3XX\.OVL not loaded \([^\n]+\); trying low-resolution 0X3XX\.OVL\n)")))
      << r.err;
  EXPECT_NE(r.err.find("(640x480 asset space, PRELOAD fallback)\n"), std::string::npos) << r.err;
}

TEST_F(SetupProgram, OverlayNamesAreFoundWhateverTheirCase) {
  const fs::path data = sample_copy();
  // The directory is renamed first, so the loop reaches the files through its new name. Unlike a
  // removal, a rename throws when its file is missing, so all four tiers must be in the sample.
  fs::rename(data / "Overlay", data / "overlay");
  for (int tier = 0; tier <= 3; ++tier) {
    const std::string name = std::to_string(tier) + "X3XX.OVL";
    fs::rename(data / "overlay" / name, data / "overlay" / (std::to_string(tier) + "x3xx.ovl"));
  }
  const auto r = run(data, {"--skip-intro", "--frames", "1", "--fixed-step-micros", "8000", "--verbose"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A failed lookup would show as a fallback warning, so the names must be found at the first try.
  // Any other warning fails the test too.
  EXPECT_EQ(r.err.find("Warning: "), std::string::npos) << r.err;
}

TEST_F(SetupProgram, AnInstallationWithoutAWorldProjectionStopsTheSetUp) {
  testkit::PreloadWriter w;
  // Seven overlays with nothing but a section 2 holding one string each, "system 0" to "system 6".
  // They parse as overlays but carry no projection.
  for (int n = 0; n < 7; ++n) {
    w.overlay(testkit::OvlWriter().section(2, testkit::strings_section({"system " + std::to_string(n)})).bytes());
  }
  w.entry(0, 2, 5).entry(14, 52, -1);
  const fs::path data = dir / "bare";
  fs::create_directories(data);
  testkit::write_file(data / "PRELOAD.DAT", w.bytes());
  // Runs without --verbose, so the reason for stopping has to be printed in an ordinary run as
  // well.
  const auto r = run(data, {"--skip-intro", "--frames", "3", "--fixed-step-micros", "8000"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("System level 2 has no valid authored world projection"), std::string::npos) << r.err;
}

TEST_F(SetupProgram, ShiftEscapeEndsTheRunInTheFrontEnd) {
  // Shift goes down in frame 5 and is never released, so it is still held when Escape arrives in
  // frame 6.
  testkit::write_text(dir / "k.json", R"([{"frame": 5, "key": "Left Shift", "pressed": true},
                                          {"frame": 6, "key": "Escape", "pressed": true}])");
  const auto r = run(sample(), {"--skip-intro", "--frames", "100", "--fixed-step-micros", "20000", "--event-log",
                                "e.jsonl", "--input-replay", "k.json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto seen = frames("e.jsonl");
  // Far fewer than the 100 frames asked for shows that the keys ended the run. The lower bound
  // shows that it did not end at start-up, before they were pressed.
  EXPECT_LT(seen.size(), 10u);
  EXPECT_GE(seen.size(), 4u);
}

TEST_F(SetupProgram, TheAutomaticNewGameLeavesTheFrontEndOnceTheMenuHasOpened) {
  // 400 frames of 20 ms give 8 seconds of game time, enough for the menu to open and the load to
  // follow.
  const Lines args{"--skip-intro", "--frames", "400", "--fixed-step-micros", "20000", "--event-log", "e.jsonl"};
  const auto r = run(sample(), args, {"QEL_NEW_GAME_AFTER_TICKS=0"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto seen = frames("e.jsonl");
  ASSERT_EQ(seen.size(), 400u);
  // When no frame is loading, the search yields the end and first_load becomes 400, which the next
  // assertion reports.
  const auto first_load =
      std::ranges::find_if(seen, [](const Frame& f) { return f.state == "loading"; }) - seen.begin();
  ASSERT_LT(first_load, 400) << "the run never left the front end";
  for (std::ptrdiff_t i = 0; i < first_load; ++i) EXPECT_EQ(seen[i].state, "menu") << i;
  // The delay asked for is zero ticks, yet the last menu frame lies beyond tick 151: the new game
  // also waits for the front end itself.
  EXPECT_GT(seen[first_load - 1].tick, 151u);
  // The load builds the opening world and its story plays from the next frame.
  ASSERT_LT(first_load + 1, 400);
  EXPECT_EQ(seen[first_load + 1].state, "opening_cinematic");
  EXPECT_EQ(r.err.find("initialization blocked"), std::string::npos) << r.err;

  // A value that is not a number starts no new game. The run writes the same e.jsonl, so the
  // frames of the first run had to be read before this point, and the loop below relies on the log
  // being replaced and not extended.
  const auto idle = run(sample(), args, {"QEL_NEW_GAME_AFTER_TICKS=abc"});
  ASSERT_EQ(idle.exit_code, 0) << idle.err;
  for (const Frame& f : frames("e.jsonl")) ASSERT_EQ(f.state, "menu");
}

TEST_F(SetupProgram, ADebugBootLoadsItsLevelInItsFirstFrame) {
  // --skip-intro is not given: --level alone has to bypass the front end.
  const auto r = run(sample(), {"--level", "13", "--verbose", "--frames", "120", "--fixed-step-micros", "20000",
                                "--event-log", "e.jsonl"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Loading level 13...\n"), std::string::npos) << r.err;
  // The duration varies between runs, so only its form is checked, with one decimal as in 12.3ms.
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(\nLevel 13 loaded in \d+\.\dms\n)"))) << r.err;
  // With a fixed step there is no card timer: no callbacks, only the final card at the untimed card's time.
  EXPECT_EQ(r.err.find("Loading card: callback"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Loading card: a callback ran"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Loading card: final callback 7800 us\n"), std::string::npos) << r.err;
  // The sample's first world is fresh level one: its player is appended, and the load ends in play.
  EXPECT_NE(r.err.find("Player entity found \u2014 chase camera active (F11 toggles free-fly)\n"), std::string::npos)
      << r.err;
  // The header and the frame lines (the store in play has lines of its own).
  Lines lines;
  for (const std::string& line : testkit::lines_of(testkit::read_text(dir / "e.jsonl"))) {
    // The first line is kept unconditionally because the header does not match the frame text.
    if (lines.empty() || line.find(R"("ev":"frame")") != std::string::npos) lines.push_back(line);
  }
  // One header and 120 frames.
  ASSERT_EQ(lines.size(), 121u);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto line = nlohmann::json::parse(lines[i]);
    EXPECT_EQ(line["level"], 13) << lines[i];
    // This holds from the very first frame line, so the load has finished before that line is
    // written.
    EXPECT_EQ(line["state"], "playing") << lines[i];
  }
}

TEST_F(SetupProgram, AFirstWorldThatIsNotFreshLevelOnePlaysWithoutAPlayer) {
  // The first world's overlays lose their last spawn record: 34 records are
  // no fresh level one, so no persistent player is appended.
  const fs::path data = sample_copy();
  // Byte offset of the spawn count within the data of section 13.
  constexpr std::size_t SPAWN_COUNT_FIELD = 0xc8;
  for (int tier = 0; tier <= 3; ++tier) {
    const fs::path file = data / "Overlay" / (std::to_string(tier) + "X13XX.OVL");
    // Tiers that the sample does not ship are skipped; those present are all changed, so the
    // result does not depend on which tier the game picks.
    if (!fs::exists(file)) continue;
    auto ovl = qel_formats::ovl::OvlFile::parse(testkit::read_file(file));
    ASSERT_TRUE(ovl) << file;
    testkit::OvlWriter writer;
    for (auto& section : ovl->sections) {
      if (section.index == 13) {
        ASSERT_EQ(qel_formats::bytes::load_u32(section.data, SPAWN_COUNT_FIELD), 35u) << file;
        // Writing one byte is enough, since a count of 35 fits in the lowest byte of the
        // little-endian word. The last record's bytes stay in the section and are merely no longer
        // counted.
        section.data[SPAWN_COUNT_FIELD] = 34;
      }
      // Index, header value and order are carried over, so the count is the one intended
      // difference. The data is moved out, and ovl is not used again after the loop.
      writer.section(section.index, section.header_value, std::move(section.data));
    }
    testkit::write_file(file, writer.bytes());
  }
  const auto r = run(
      data, {"--level", "13", "--verbose", "--frames", "30", "--fixed-step-micros", "20000", "--event-log", "e.jsonl"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("No player entity (type 46) \u2014 free-fly camera only\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Player entity found"), std::string::npos) << r.err;
  const auto seen = frames("e.jsonl");
  ASSERT_EQ(seen.size(), 30u);
  for (const Frame& f : seen) EXPECT_EQ(f.state, "playing");
}

TEST_F(SetupProgram, ALevelThatCannotBeReadReturnsToTheFrontEnd) {
  // The sample has no readable level 99. The blocked load is not fatal: the run still exits with 0
  // and completes its ten frames.
  const auto r =
      run(sample(), {"--level", "99", "--frames", "10", "--fixed-step-micros", "20000", "--event-log", "e.jsonl"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Level 99 load blocked: "), std::string::npos) << r.err;
  const auto seen = frames("e.jsonl");
  ASSERT_EQ(seen.size(), 10u);
  // The whole load runs in the first frame, whose line holds the state it left.
  EXPECT_EQ(seen[0].state, "returning_to_frontend");
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i].state, "menu") << i;
}

TEST_F(SetupProgram, ADebugBootSkipsTheIntroAndTheMenu) {
  // No fixed step is given here, so the test does not name the state of the single frame. It only
  // rules out the two states that a debug boot must skip.
  const auto r = run(sample(), {"--level", "13", "--frames", "1", "--verbose", "--event-log", "e.jsonl"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Debug boot: loading overlay 13, skipping intro and menu\n"), std::string::npos) << r.err;
  const auto seen = frames("e.jsonl");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].state, "intro");
  EXPECT_NE(seen[0].state, "menu");
}

}  // namespace
}  // namespace setup_program_test
