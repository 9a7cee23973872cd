/*
 * Checks the names that SessionFiles derives from a replay path, with and without an extension,
 * and the form of the stamp used for new runs. Only paths and text are compared; no files are
 * created.
 */
#include "qel_game/diagnostics/session_log/session_files.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace qel_game::session_log::session_files_test {
namespace {

TEST(SessionFiles, NamesTheCompanionsFromTheReplaysStem) {
  struct Case {
    Path replay;
    SessionFiles files;
  };
  const Case cases[] = {
      {"D/run-20250102-030405.replay",
       {"D/run-20250102-030405.log", "D/run-20250102-030405.replay", "D/run-20250102-030405.settings",
        "D/run-20250102-030405.saves", "D/run-20250102-030405.start.json", "D/run-20250102-030405.start-save"}},
      // Without an extension the whole name is the stem.
      {"D/recording",
       {"D/recording.log", "D/recording", "D/recording.settings", "D/recording.saves", "D/recording.start.json",
        "D/recording.start-save"}},
      // Only the last extension goes.
      {"a.b.replay", {"a.b.log", "a.b.replay", "a.b.settings", "a.b.saves", "a.b.start.json", "a.b.start-save"}},
  };
  for (const Case& c : cases) {
    const SessionFiles files = SessionFiles::from_replay(c.replay);
    // Compared field by field, so that a failure tells which companion has the wrong name.
    EXPECT_EQ(files.log, c.files.log) << c.replay;
    EXPECT_EQ(files.replay, c.files.replay) << c.replay;
    EXPECT_EQ(files.settings, c.files.settings) << c.replay;
    EXPECT_EQ(files.saves, c.files.saves) << c.replay;
    EXPECT_EQ(files.start_json, c.files.start_json) << c.replay;
    EXPECT_EQ(files.start_save, c.files.start_save) << c.replay;
  }
  // Covers the way from a folder and a stamp through create to a companion's name.
  EXPECT_EQ(SessionFiles::create("logs", "20250102-030405").log, Path("logs/run-20250102-030405.log"));
}

TEST(SessionFiles, StampsSortByTime) {
  // Fixed-width fields from year down to second are what make text order follow time order. The
  // pattern checks this form, and its seconds leave room for a leap second, 60.
  EXPECT_TRUE(std::regex_match(local_stamp(), std::regex(R"(20\d{2}(0[1-9]|1[0-2])[0-3]\d-[0-2]\d[0-5]\d[0-6]\d)")))
      << local_stamp();
}

}  // namespace
}  // namespace qel_game::session_log::session_files_test
