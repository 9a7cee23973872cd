// The world's sound in the real program: level 13 of the sample installation,
// played on a fixed step with SDL's disk audio driver, which writes the mixed
// output into a file instead of a sound card.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The sample without its soundtrack. The music player opens a device of its
// own, and the disk driver writes every device into the same file: without
// the soundtrack the file holds the sound effects alone.
fs::path sample_without_music(const fs::path& into) {
  const fs::path& sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  fs::create_directories(into);
  for (const auto& entry : fs::directory_iterator(sample)) {
    if (entry.path().filename() == "cdaudio") continue;
    fs::copy(entry.path(), into / entry.path().filename(), fs::copy_options::recursive);
  }
  return into;
}

bool all_zero(const std::vector<std::uint8_t>& bytes) {
  return std::ranges::all_of(bytes, [](std::uint8_t b) { return b == 0; });
}

struct AudibleRun {
  const char* name;
  bool hidden;
  const char* frames;
};

// A shown window (on SDL's window-less video driver, so no display is
// needed) and a hidden one, whose own choice of the silent audio driver gives
// way to the one the environment names. Within the first 30 frames the
// sample's craft sounds its hull warning through the world audio pass.
constexpr AudibleRun kAudibleRuns[] = {{"shown, 60 frames", false, "60"}, {"hidden, 30 frames", true, "30"}};

TEST(WorldAudioProgram, Level13IsHeardOnTheDiskAudioDriver) {
  testkit::TempDir dir;
  const fs::path data = sample_without_music(dir / "sample");
  for (const AudibleRun& run : kAudibleRuns) {
    SCOPED_TRACE(run.name);
    const fs::path audio = dir / (std::string(run.frames) + ".raw");
    Lines argv{QEL_GAME_EXE,
               "--no-launcher",
               "--data-dir",
               data.string(),
               "--settings",
               (dir / "settings").string(),
               "--level",
               "13",
               "--frames",
               run.frames,
               "--renderer",
               "software",
               "--fixed-step-micros",
               "20000"};
    if (run.hidden) argv.push_back("--hidden");
    const auto r = testkit::run_process(
        argv, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audio.string()}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Every sound the level asks for is in the pool.
    for (const char* report : {"Entity audio: ", "Positional sound ", "Global sound "}) {
      EXPECT_EQ(r.err.find(report), std::string::npos) << r.err;
    }
    ASSERT_TRUE(fs::exists(audio)) << r.err;
    const std::vector<std::uint8_t> written = testkit::read_file(audio);
    EXPECT_FALSE(written.empty());
    EXPECT_FALSE(all_zero(written)) << "the level made no sound in " << run.frames << " frames";
  }
}

}  // namespace
