// The launcher in the real program: copies of the sample installation that
// hold the executable, started the way a user starts the game, on an X
// display of their own and driven from outside with xdotool.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"
#include "testkit/x_server.hpp"

namespace qel_game::launcher::launcher_program_test {

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// The overlay a damaged copy lacks.
constexpr const char* kLostOverlay = "0X4XX.OVL";
// A smoke run's life: well beyond the first verification even in a sanitized
// build, so that the compact window stays up long enough to be seen. A run
// whose time is up closes in the very tick that brings the late report.
constexpr const char* kSmokeMs = "20000";

class LauncherProgram : public ::testing::Test {
 protected:
  // A copy of the sample installation with the program in it: a hard link
  // where the file system allows it, since the program is large.
  fs::path installation(const std::string& name, bool damaged) {
    const fs::path folder = dir / name;
    fs::copy(testkit::sample_installation(QEL_SAMPLE_TOOL), folder, fs::copy_options::recursive);
    std::error_code error;
    fs::create_hard_link(fs::absolute(QEL_GAME_EXE), folder / "qel-game", error);
    if (error) fs::copy_file(fs::absolute(QEL_GAME_EXE), folder / "qel-game");
    if (damaged) {
      EXPECT_TRUE(fs::remove(folder / "Overlay" / kLostOverlay));
    }
    return fs::canonical(folder);
  }

  // The copy's own program, in its folder, with a preference file of the test's.
  Lines program(const fs::path& folder, Lines args) const {
    Lines argv{(folder / "qel-game").string(), "--launcher-state", state_file().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  fs::path state_file() const { return dir / "state" / "launcher.json"; }

  testkit::TempDir dir;
};

TEST_F(LauncherProgram, NoLauncherInADamagedCopyNamesEachIssue) {
  const fs::path folder = installation("damaged", true);
  const auto r = testkit::run_process(program(folder, {"--no-launcher"}), {"SDL_VIDEODRIVER=dummy"}, folder);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const std::string head = "Error: Kalto installation is incomplete or damaged:\n";
  ASSERT_TRUE(r.err.starts_with(head)) << r.err;
  const std::string lost = (folder / "Overlay" / kLostOverlay).string();
  EXPECT_NE(r.err.find("\n" + lost + ": Cannot read " + lost + ": "), std::string::npos) << r.err;
  // Every line after the first is one issue: its path, ": " and its message.
  const Lines lines = testkit::lines_of(r.err.substr(head.size()));
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    EXPECT_TRUE(line.starts_with(folder.string() + "/")) << line;
    EXPECT_NE(line.find(": "), std::string::npos) << line;
  }
}

// The launcher window on a display of its own, seen through xdotool.
class LauncherWindowOnX : public LauncherProgram {
 protected:
  struct Run {
    testkit::ProcessResult result;
    std::vector<std::string> sizes;  // each client size seen, in order, without repeats
    bool killed = false;             // it outlived the test's patience
  };

  // Runs `argv` on `server`; `drive` acts on the window meanwhile, given
  // a way to wait for a size. The run is killed after a minute.
  template <class Drive>
  Run run_on(const testkit::PrivateXServer& server, const Lines& argv, const fs::path& folder, Drive drive) {
    Run run;
    const std::string display = server.display();
    // The launcher's window unloads the GL driver when it closes, and what the
    // driver kept can then no longer be traced to it: a sanitized program's
    // leak check would blame the run for it. Memory errors are still caught.
    const std::vector<std::string> env{"DISPLAY=" + display, "SDL_VIDEODRIVER=x11",
                                       "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0"};
    run.result = testkit::run_process(
        argv, env, folder, [&](int pid, const std::atomic<bool>& ended) {
          const auto give_up = Clock::now() + std::chrono::minutes(1);
          // Waits until the window has the size `wanted` (any size when empty),
          // noting every size seen; false when the run ended or time ran out.
          auto wait_for = [&](const std::string& wanted) {
            while (!ended && Clock::now() < give_up) {
              if (auto size = client_size(display)) {
                if (run.sizes.empty() || run.sizes.back() != *size) run.sizes.push_back(*size);
                if (wanted.empty() || *size == wanted) return true;
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return false;
          };
          drive(wait_for, [&](const std::string& key) { press(display, key); });
          (void)wait_for("\n");  // no such size: notes the sizes until the run ends
          if (!ended) {
            run.killed = true;
            kill(pid, SIGKILL);
          }
        });
    return run;
  }

  static std::optional<std::string> client_size(const std::string& display) {
    const auto r = testkit::run_process({"/usr/bin/xdotool", "search", "--name", "^QEL$", "getwindowgeometry"},
                                        {"DISPLAY=" + display});
    std::smatch size;
    if (r.exit_code != 0 || !std::regex_search(r.out, size, std::regex(R"(Geometry: (\d+x\d+))"))) return std::nullopt;
    return size[1].str();
  }

  static void press(const std::string& display, const std::string& key) {
    (void)testkit::run_process(
        {"/usr/bin/xdotool", "search", "--name", "^QEL$", "windowfocus", "--sync", "key", key},
        {"DISPLAY=" + display});
  }
};

#define REQUIRE_X(server)                                   \
  if (!(server).started()) {                                \
    GTEST_SKIP() << "Xvfb is not available";                \
  }                                                         \
  if (!fs::exists("/usr/bin/xdotool")) {                    \
    GTEST_SKIP() << "xdotool is not available";             \
  }

TEST_F(LauncherWindowOnX, ASmokeRunOfAReadyCopyTurnsCompactAndRemembersTheFolder) {
  testkit::PrivateXServer server("1280x1024x24", 96);
  REQUIRE_X(server);
  const fs::path folder = installation("ready", false);
  const Run run = run_on(server, program(folder, {"--launcher", "--launcher-smoke-ms", kSmokeMs}), folder,
                         [](auto wait_for, auto) { EXPECT_TRUE(wait_for("660x358")); });
  EXPECT_FALSE(run.killed);
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  ASSERT_FALSE(run.sizes.empty()) << run.result.err;
  EXPECT_EQ(run.sizes.front(), "660x503");
  EXPECT_EQ(run.sizes.back(), "660x358");
  EXPECT_EQ(testkit::read_text(state_file()),
            "{\n  \"data_dir\": \"" + folder.string() +
                "\",\n  \"last_image\": null,\n  \"skip_launcher\": false,\n  \"send_crash_reports\": false\n}\n");
}

TEST_F(LauncherWindowOnX, OnASmallScreenTheCompactWindowShrinksWithTheScale) {
  testkit::PrivateXServer server("1024x600x24", 96);
  REQUIRE_X(server);
  const fs::path folder = installation("ready", false);
  const Run run = run_on(server, program(folder, {"--launcher", "--launcher-smoke-ms", kSmokeMs}), folder,
                         [](auto wait_for, auto) { EXPECT_TRUE(wait_for("535x290")); });
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  ASSERT_FALSE(run.sizes.empty()) << run.result.err;
  EXPECT_EQ(run.sizes.front(), "535x407");
  EXPECT_EQ(run.sizes.back(), "535x290");
}

TEST_F(LauncherWindowOnX, ADamagedCopyKeepsTheFullWindowAndEscapeEndsIt) {
  testkit::PrivateXServer server("1280x1024x24", 96);
  REQUIRE_X(server);
  const fs::path folder = installation("damaged", true);
  const Run run = run_on(server, program(folder, {"--launcher"}), folder, [](auto wait_for, auto press) {
    ASSERT_TRUE(wait_for(""));
    // Time for the first verification to end; the window stays as it is.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    press("Escape");
  });
  EXPECT_FALSE(run.killed);
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  EXPECT_EQ(run.sizes, std::vector<std::string>{"660x503"});
  EXPECT_FALSE(fs::exists(state_file()));
}

TEST_F(LauncherWindowOnX, ReturnInAReadyCopyStartsTheGameThere) {
  testkit::PrivateXServer server("1280x1024x24", 96);
  REQUIRE_X(server);
  const fs::path folder = installation("ready", false);
  const Run run = run_on(server,
                         program(folder, {"--launcher", "-v", "--frames", "5"}),
                         folder, [](auto wait_for, auto press) {
                           ASSERT_TRUE(wait_for("660x358"));
                           press("Return");
                         });
  EXPECT_FALSE(run.killed);
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  EXPECT_NE(run.result.err.find("Save directory: " + folder.string() + "\n"), std::string::npos) << run.result.err;
}

}  // namespace

}  // namespace qel_game::launcher::launcher_program_test
