// The launcher in the real program: copies of the sample installation that
// hold the executable, started the way a user starts the game, on an X
// display of their own and driven from outside with xdotool.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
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

  // Keys, or typed text, for the window named exactly `name`. The window
  // is given the focus first and a moment to take it, so that a modifier
  // pressed at once is not lost in the change of focus. The keys are then
  // sent to the display as a keyboard would type them, not to that window:
  // a key that opens another window moves the focus between its press and
  // its release, and a release sent to the window that lost the focus would
  // leave the key held on the display, repeating into the new window and
  // swallowing its next press. The search fails now and then with BadWindow
  // while another window is being destroyed, before anything was sent: it is
  // tried again. With `pid`, only that process's window of the name is
  // meant: another program's window of the same name (a copy the first one
  // started) does not take the keys.
  static void on_window(const std::string& display, const std::string& name, std::vector<std::string> action,
                        int pid = 0) {
    std::vector<std::string> focus = {"/usr/bin/xdotool", "search"};
    if (pid != 0) focus.insert(focus.end(), {"--all", "--pid", std::to_string(pid)});
    focus.insert(focus.end(), {"--name", "^" + name + "$", "windowfocus", "--sync", "sleep", "0.6"});
    std::vector<std::string> command = {"/usr/bin/xdotool"};
    command.insert(command.end(), action.begin(), action.end());
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (testkit::run_process(focus, {"DISPLAY=" + display}).exit_code == 0) {
        (void)testkit::run_process(command, {"DISPLAY=" + display});
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  static void press(const std::string& display, const std::string& key) { on_window(display, "QEL", {"key", key}); }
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
  // The smoke run's snapshot is the compact window's last picture.
  const fs::path png = folder.parent_path() / "small-screen.png";
  const Run run = run_on(server,
                         program(folder, {"--launcher", "--launcher-smoke-ms", kSmokeMs, "--snapshot", png.string()}),
                         folder, [](auto wait_for, auto) { EXPECT_TRUE(wait_for("535x290")); });
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  ASSERT_FALSE(run.sizes.empty()) << run.result.err;
  EXPECT_EQ(run.sizes.front(), "535x407");
  EXPECT_EQ(run.sizes.back(), "535x290");
  const std::string written = testkit::read_text(png);
  ASSERT_GE(written.size(), 24u) << run.result.err;
  const auto word = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(written[at + i]);
    return v;
  };
  EXPECT_EQ(written.substr(12, 4), "IHDR");
  EXPECT_EQ(word(16), 535u);
  EXPECT_EQ(word(20), 290u);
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

// The launcher driven through its choosers and its Options window.
class LauncherCommandsOnX : public LauncherWindowOnX {
 protected:
  std::vector<std::string> environment(const testkit::PrivateXServer& server) const {
    return {"DISPLAY=" + server.display(), "SDL_VIDEODRIVER=x11", "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0",
            "XDG_CONFIG_HOME=" + (dir / "config").string()};
  }
  static void keys(const std::string& display, const std::string& name, const std::string& key) {
    on_window(display, name, {"key", key});
  }
  static void type(const std::string& display, const std::string& name, const std::string& text) {
    on_window(display, name, {"type", "--delay", "20", text});
  }
  static bool window_named(const std::string& display, const std::string& name) {
    return testkit::run_process({"/usr/bin/xdotool", "search", "--name", "^" + name + "$"}, {"DISPLAY=" + display})
               .exit_code == 0;
  }
  // The processes that show a window named "QEL".
  static std::vector<int> launcher_pids(const std::string& display) {
    const auto r = testkit::run_process({"/usr/bin/xdotool", "search", "--name", "^QEL$", "getwindowpid", "%@"},
                                        {"DISPLAY=" + display});
    std::vector<int> pids;
    for (const std::string& line : testkit::lines_of(r.out))
      if (!line.empty()) pids.push_back(std::stoi(line));
    return pids;
  }
  static std::optional<std::string> client_size_of(const std::string& display, int pid) {
    const auto r = testkit::run_process({"/usr/bin/xdotool", "search", "--all", "--pid", std::to_string(pid), "--name",
                                         "^QEL$", "getwindowgeometry"},
                                        {"DISPLAY=" + display});
    std::smatch size;
    if (r.exit_code != 0 || !std::regex_search(r.out, size, std::regex(R"(Geometry: (\d+x\d+))"))) return std::nullopt;
    return size[1].str();
  }
  template <class Ready>
  static bool wait(Ready ready, std::chrono::seconds patience = std::chrono::seconds(60)) {
    const auto give_up = Clock::now() + patience;
    while (!ready()) {
      if (Clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }
  // Whether `pid` still runs (it may be left unreaped once it has ended).
  static bool running(int pid) {
    const std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  }
  static std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST_F(LauncherCommandsOnX, InstallingFromTheDiscImageHandsOverToTheCopyInstalledThere) {
  testkit::PrivateXServer server("1280x1024x24", 96);
  REQUIRE_X(server);
  const std::string display = server.display();
  // A folder that holds only the program.
  const fs::path lone = dir / "lone";
  fs::create_directories(lone);
  std::error_code error;
  fs::create_hard_link(fs::absolute(QEL_GAME_EXE), lone / "qel-game", error);
  if (error) fs::copy_file(fs::absolute(QEL_GAME_EXE), lone / "qel-game");
  const fs::path destination = dir / "D";
  fs::create_directories(destination);
  const fs::path image = fs::absolute(testkit::sample_disc(QEL_SAMPLE_TOOL) / "Kalto.cue").lexically_normal();

  struct Installed {
    int pid = 0;
    std::optional<std::string> size;
    fs::path cwd;
    std::vector<std::string> args;
  } installed;
  const auto result = testkit::run_process(
      program(lone, {"--launcher"}), environment(server), lone, [&](int pid, const std::atomic<bool>& ended) {
        ASSERT_TRUE(wait([&] { return ended || client_size(display) == "660x503"; }));
        std::this_thread::sleep_for(std::chrono::seconds(2));  // the first verification
        keys(display, "QEL", "alt+i");
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        keys(display, "QEL", "ctrl+a");
        type(display, "QEL", image.string());
        keys(display, "QEL", "Return");
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        keys(display, "QEL", "ctrl+a");
        type(display, "QEL", destination.string());
        keys(display, "QEL", "Return");
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        keys(display, "QEL", "Return");  // "Install QEL": Yes
        EXPECT_TRUE(wait([&] { return ended || fs::exists(destination / "kalto-installation.json"); }));
        // "QEL setup complete" comes once the new installation has been
        // checked; until then Enter presses the disabled "Play" and does nothing.
        // The keys go to this launcher's window alone: once it has handed over,
        // the installed copy's launcher, of the same name, would take an Enter
        // as "Play" and start the game.
        EXPECT_TRUE(wait([&] {
          if (ended || !running(pid)) return true;
          on_window(display, "QEL", {"key", "Return"}, pid);
          std::this_thread::sleep_for(std::chrono::milliseconds(900));
          return false;
        }));
        // The copy installed in D opens its own launcher. The size kept is
        // the one the wait saw: looking again could catch the window at
        // another moment of its start-up.
        const bool seen = wait([&] {
          for (int other : launcher_pids(display))
            if (other != pid) installed.pid = other;
          if (installed.pid == 0) return false;
          installed.size = client_size_of(display, installed.pid);
          return installed.size == "660x358";
        });
        EXPECT_TRUE(seen);
        if (installed.pid != 0) {
          installed.cwd = fs::read_symlink("/proc/" + std::to_string(installed.pid) + "/cwd", error);
          std::string cmdline = file_text("/proc/" + std::to_string(installed.pid) + "/cmdline");
          for (std::size_t start = 0; start < cmdline.size();) {
            const std::size_t end = cmdline.find('\0', start);
            installed.args.push_back(cmdline.substr(start, end - start));
            start = end == std::string::npos ? cmdline.size() : end + 1;
          }
          kill(installed.pid, SIGKILL);
        }
        if (!wait([&] { return ended.load(); }, std::chrono::seconds(20))) kill(pid, SIGKILL);
      });
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(installed.size, "660x358");
  EXPECT_EQ(installed.cwd, fs::canonical(destination));
  ASSERT_FALSE(installed.args.empty());
  EXPECT_EQ(installed.args[0], (fs::canonical(destination) / "qel-game").string());
  EXPECT_NE(std::find(installed.args.begin(), installed.args.end(), "--launcher"), installed.args.end());
  EXPECT_NE(file_text(state_file()).find("\"last_image\": \"" + image.string() + "\""), std::string::npos)
      << file_text(state_file());
}

TEST_F(LauncherCommandsOnX, OptionsSaveTheSkipChoiceAndEscapeWritesNothing) {
  testkit::PrivateXServer server("1280x1024x24", 96);
  REQUIRE_X(server);
  const std::string display = server.display();
  const fs::path folder = installation("ready", false);
  const fs::path settings = folder / "settings.json";
  const auto result = testkit::run_process(
      program(folder, {"--launcher"}), environment(server), folder, [&](int pid, const std::atomic<bool>& ended) {
        ASSERT_TRUE(wait([&] { return ended || client_size(display) == "660x358"; }));
        // The folder is remembered once the check has found it ready, which
        // may come a little after the window turned compact.
        ASSERT_TRUE(wait([&] { return ended || fs::exists(state_file()); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::error_code no_time;
        const auto remembered = fs::last_write_time(state_file(), no_time);
        ASSERT_FALSE(no_time) << no_time.message();
        keys(display, "QEL", "alt+o");
        // The new window is looked for once it has been shown.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_TRUE(wait([&] { return window_named(display, "QEL Options"); }, std::chrono::seconds(20)));
        keys(display, "QEL Options", "Escape");
        EXPECT_TRUE(wait([&] { return !window_named(display, "QEL Options"); }, std::chrono::seconds(20)));
        EXPECT_FALSE(fs::exists(settings));
        EXPECT_EQ(fs::last_write_time(state_file(), no_time), remembered);
        // The focus goes back to the launcher once the window has gone.
        std::this_thread::sleep_for(std::chrono::seconds(1));

        keys(display, "QEL", "alt+o");
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_TRUE(wait([&] { return window_named(display, "QEL Options"); }, std::chrono::seconds(20)));
        keys(display, "QEL Options", "alt+k");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        keys(display, "QEL Options", "Return");
        EXPECT_TRUE(wait([&] { return !window_named(display, "QEL Options"); }, std::chrono::seconds(20)));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        keys(display, "QEL", "Escape");
        if (!wait([&] { return ended.load(); }, std::chrono::seconds(20))) kill(pid, SIGKILL);
      });
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(fs::exists(settings));
  EXPECT_TRUE(fs::exists(folder / "port-config.json"));
  EXPECT_NE(file_text(state_file()).find("\"skip_launcher\": true"), std::string::npos) << file_text(state_file());
}

}  // namespace

}  // namespace qel_game::launcher::launcher_program_test
