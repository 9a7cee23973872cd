// The world's sound in the real program: level 13 of the sample installation,
// played on a fixed step with SDL's disk audio driver, which writes the mixed
// output into a file instead of a sound card; and the sample's hive world,
// whose hive dies again when the world is rebuilt completed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "qel_formats/collision.hpp"
#include "qel_formats/ovl.hpp"
#include "testkit/native_save_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace world_audio_program_test {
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
// way to the one the environment names. The first world keeps still for its
// first 20 frames; within the first 100 the gunners by the craft's start
// fire on it and strike it, and the world audio pass plays what is heard.
constexpr AudibleRun kAudibleRuns[] = {{"shown, 100 frames", false, "100"}, {"hidden, 100 frames", true, "100"}};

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
    // The disk driver takes a buffer every millisecond instead of at the
    // sound's own pace: a run whose frames go faster than real time (a hidden
    // one draws nothing) still has what it played mixed before it ends.
    const auto r = testkit::run_process(argv,
                                        {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=disk",
                                         "SDL_DISKAUDIOFILE=" + audio.string(), "SDL_DISKAUDIODELAY=1"},
                                        dir.path());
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

// The sample's hive world (level 34, logical world 22): one hive, four world
// units from where the save below puts the player. The hive's death sound
// (type 67: overlay 3's entry 3, the word at 0x9a) is 500, which names no slot
// of the pool of 112.
constexpr std::uint32_t kHiveWorld = 22;
constexpr std::size_t kHiveEntry = 3;
constexpr std::size_t kDeathSoundWord = 0x9a;
constexpr const char* kMissingSoundLine = "Positional sound 500: MissingSlot { global_id: 500, chain: [500] }\n";

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A save in the hive world, at the middle of its island, with the world's
// status word as given (bit 0: completed).
void write_hive_world_save(const fs::path& path, std::uint32_t world_status) {
  testkit::NativeBodyWriter body;
  body.world(kHiveWorld).position(-0x7F80, 0x0800, -0x7F80).heading(0x4000).world_status(kHiveWorld, world_status);
  testkit::write_file(path, testkit::native_slot_image(body.bytes(), 1));
}

// A copy of the sample whose hive names `sound` as its death sound, in every
// display tier's overlay 3.
fs::path sample_with_hive_death_sound(const fs::path& into, std::uint16_t sound) {
  fs::copy(testkit::sample_installation(QEL_SAMPLE_TOOL), into, fs::copy_options::recursive);
  for (int tier = 0; tier < 4; ++tier) {
    const fs::path file = into / "Overlay" / (std::to_string(tier) + "X3XX.OVL");
    std::vector<std::uint8_t> bytes = testkit::read_file(file);
    const auto ovl = qel_formats::ovl::OvlFile::parse(bytes);
    EXPECT_TRUE(ovl) << file;
    if (!ovl) return into;
    const auto& types = ovl->sections[12];
    const auto entries = qel_formats::collision::parse_collision(types.data);
    EXPECT_TRUE(entries && entries->entries.size() > kHiveEntry) << file;
    if (!entries || entries->entries.size() <= kHiveEntry) return into;
    // The payload follows the section's marker and header word.
    const std::size_t at = types.marker_offset + 8 + entries->entries[kHiveEntry].offset + kDeathSoundWord;
    bytes.at(at) = static_cast<std::uint8_t>(sound);
    bytes.at(at + 1) = static_cast<std::uint8_t>(sound >> 8);
    testkit::write_file(file, bytes);
  }
  return into;
}

// The frames of an event log after its header: (state, level) of each.
std::vector<std::pair<std::string, int>> frames_of(const std::string& log) {
  std::vector<std::pair<std::string, int>> frames;
  std::istringstream in(log);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    const auto event = nlohmann::json::parse(line);
    if (event.value("ev", "") != "frame") continue;
    frames.emplace_back(event["state"].get<std::string>(), event["level"].is_null() ? -1 : event["level"].get<int>());
  }
  return frames;
}

// A world the player completed is rebuilt from a save as the player left it:
// its hive dies again, and its death sound goes out at the hive. A sound the
// pool does not hold is reported once, with the pool's error, and play goes
// on; a world not completed keeps its hive alive and silent, and a sound the
// pool holds plays without a report.
TEST(WorldAudioProgram, AHiveDyingAgainIsHeardOrItsMissingSoundReportedAndPlayGoesOn) {
  struct Case {
    const char* name;
    std::uint32_t world_status;
    std::optional<std::uint16_t> death_sound;  // none: the sample's own
    std::size_t reports;
  };
  const Case cases[] = {{"completed, sound missing", 1, std::nullopt, 1},
                        {"not completed", 0, std::nullopt, 0},
                        {"completed, sound in the pool", 1, 5, 0}};
  testkit::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path run = dir / c.name;
    fs::create_directories(run);
    const fs::path data = c.death_sound ? sample_with_hive_death_sound(run / "sample", *c.death_sound)
                                        : testkit::sample_installation(QEL_SAMPLE_TOOL);
    write_hive_world_save(run / "hive.sav", c.world_status);
    testkit::write_text(run / "start.json", R"({"save": "hive.sav"})");
    const auto r =
        testkit::run_process({QEL_GAME_EXE, "--hidden", "--no-launcher", "--data-dir", data.string(), "--settings",
                              (run / "settings").string(), "--start", "start.json", "--frames", "60", "--renderer",
                              "software", "--fixed-step-micros", "20000", "--event-log", "e.jsonl"},
                             {}, run);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("initialization blocked"), std::string::npos) << r.err;
    EXPECT_EQ(count_of(r.err, kMissingSoundLine), c.reports) << r.err;
    EXPECT_EQ(count_of(r.err, "Positional sound "), c.reports) << r.err;
    const auto frames = frames_of(testkit::read_text(run / "e.jsonl"));
    ASSERT_EQ(frames.size(), 60u);
    for (const auto& frame : frames) EXPECT_EQ(frame, (std::pair<std::string, int>{"playing", 34}));
  }
}

}  // namespace
}  // namespace world_audio_program_test
