#include "qel_render/music/inventory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testkit/byte_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/wav_writer.hpp"

namespace qel_render::music::inventory {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Any file whose name holds "bad" fails to open.
std::optional<std::string> fake_check(const Path& file) {
  if (file.filename().native().find("bad") != std::string::npos) return "cannot play " + file.filename().native();
  return std::nullopt;
}

void touch(const Path& file) { testkit::write_file(file, {0}); }

TEST(SoundtrackInventory, TrackFileNames) {
  testkit::TempDir dir;
  for (const char* name : {"track02.ogg", "Track11.WAV", "track1.ogg", "track12.ogg", "track02.mp3", "track10.wav.bak",
                           "xtrack03.wav", "track0a.wav"})
    touch(dir / name);
  const auto found = inspect_soundtrack(dir.path(), fake_check);
  EXPECT_EQ(found.directory, fs::canonical(dir.path()));
  EXPECT_EQ(found.tracks[0].number, 2);
  EXPECT_EQ(found.tracks[0].path, dir / "track02.ogg");
  EXPECT_EQ(found.tracks[9].number, 11);
  EXPECT_EQ(found.tracks[9].path, dir / "Track11.WAV");
  EXPECT_THAT(found.missing_tracks(), ElementsAre(3, 4, 5, 6, 7, 8, 9, 10));
  EXPECT_EQ(found.availability(), SoundtrackAvailability::Partial);
}

TEST(SoundtrackInventory, OggFirstThenThePlayableCandidate) {
  testkit::TempDir dir;
  touch(dir / "track02.wav");
  touch(dir / "track02.ogg");
  // Track 3: the Ogg file is broken; the WAV file plays, and the Ogg file's problem is kept.
  testkit::write_file(dir / "track03.ogg", {1});
  touch(dir / "track03.wav");
  auto check = [](const Path& file) -> std::optional<std::string> {
    if (file.filename() == "track03.ogg") return "broken";
    return std::nullopt;
  };
  const auto found = inspect_soundtrack(dir.path(), check);
  EXPECT_EQ(found.tracks[0].path, dir / "track02.ogg");
  EXPECT_EQ(found.tracks[1].path, dir / "track03.wav");
  EXPECT_THAT(found.tracks[1].problems, ElementsAre("broken"));
}

TEST(LocateSoundtrack, FirstCandidateWithAnyTrack) {
  testkit::TempDir dir;
  const Path data = dir / "game";
  fs::create_directories(data / "cdaudio");
  touch(data / "cdaudio" / "track04.bad.wav");  // not a track name
  touch(data / "Music" / "track05.wav");
  EXPECT_EQ(locate_soundtrack(data, fake_check).directory, fs::canonical(data / "Music"));

  touch(dir / "cdaudio" / "track06.wav");  // beside the data folder: comes before "music"
  EXPECT_EQ(locate_soundtrack(data, fake_check).directory, fs::canonical(dir / "cdaudio"));

  touch(data / "CDAUDIO2" / "x");
  touch(data / "cdaudio" / "track07.wav");
  EXPECT_EQ(locate_soundtrack(data, fake_check).directory, fs::canonical(data / "cdaudio"));
}

TEST(LocateSoundtrack, WithoutTracksDescribesTheDataFoldersCdaudio) {
  testkit::TempDir dir;
  const auto found = locate_soundtrack(dir.path(), fake_check);
  EXPECT_EQ(found.directory, dir / "cdaudio");
  EXPECT_TRUE(found.directory_missing);
  EXPECT_EQ(found.availability(), SoundtrackAvailability::Missing);
  EXPECT_EQ(found.missing_tracks().size(), 10u);
}

TEST(CheckTrackFile, AcceptsOnlyTheCdFormat) {
  testkit::TempDir dir;
  auto check_bytes = [&](const std::vector<std::uint8_t>& bytes) {
    testkit::write_file(dir / "t.wav", bytes);
    return check_track_file(dir / "t.wav");
  };
  EXPECT_EQ(check_bytes(testkit::wav_file()), std::nullopt);

  const std::string prefix = "Failed to parse " + (dir / "t.wav").native() + ": ";
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string problem;
  };
  auto with_data_size = [](std::uint32_t size) {
    auto b = testkit::wav_file();
    testkit::ByteWriter w;
    w.bytes(b);
    w.put_u32_at(40, size);
    return std::move(w).bytes();
  };
  const Case cases[] = {
      {testkit::wav_file({.rate = 22050}),
       prefix +
           "Unsupported WAVE format: encoding 1, 22050 Hz, 2 channels, 16 bits (expected PCM 44100 Hz stereo 16-bit)"},
      {testkit::wav_file({.channels = 1}),
       prefix +
           "Unsupported WAVE format: encoding 1, 44100 Hz, 1 channels, 16 bits (expected PCM 44100 Hz stereo 16-bit)"},
      {with_data_size(6), prefix + "Empty, duplicate, or incomplete stereo WAVE data"},
      {with_data_size(100), prefix + "Truncated WAVE chunk payload or padding"},
      {testkit::ByteWriter().text("RIFF").u32(4).text("WAVE").bytes(), prefix + "WAVE file has no PCM format chunk"},
      {testkit::ByteWriter().text("RIFF").u32(100).text("WAVE").bytes(), prefix + "Truncated RIFF WAVE container"},
      {testkit::ByteWriter().text("RIFF").u32(16).text("WAVE").text("data").u32(4).u32(0).bytes(),
       prefix + "WAVE file has no PCM format chunk"},
      {testkit::ByteWriter().text("MThd").u32(0).bytes(),
       "Unrecognized CD-audio header in " + (dir / "t.wav").native()},
      {{'R', 'I'}, "Failed to read " + (dir / "t.wav").native() + ": failed to fill whole buffer"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_bytes(c.bytes), c.problem);
  EXPECT_THAT(check_track_file(dir / "none.wav").value_or(""), HasSubstr("Failed to open"));
}

TEST(CheckTrackFile, OggVorbisFromARealEncoder) {
  if (!fs::exists("/usr/bin/sox") || !fs::exists("/usr/bin/oggenc")) GTEST_SKIP() << "sox or oggenc missing";
  testkit::TempDir dir;
  auto encode = [&](int rate, const char* name) {
    return testkit::run_process({"/usr/bin/sox", "-n", "-r", std::to_string(rate), "-c", "2", "-b", "16",
                                 (dir / "in.wav").native(), "trim", "0", "0.05"})
                   .exit_code == 0 &&
           testkit::run_process({"/usr/bin/oggenc", "-Q", "-o", (dir / name).native(), (dir / "in.wav").native()})
                   .exit_code == 0;
  };
  ASSERT_TRUE(encode(44100, "cd.ogg") && encode(48000, "dat.ogg"));
  EXPECT_EQ(check_track_file(dir / "cd.ogg"), std::nullopt);
  EXPECT_EQ(check_track_file(dir / "dat.ogg"), "Unsupported CD-audio format in " + (dir / "dat.ogg").native() +
                                                   ": 48000 Hz, 2 channels (expected 44100 Hz stereo)");
  testkit::write_file(dir / "broken.ogg", {'O', 'g', 'g', 'S', 0, 0, 0});
  EXPECT_THAT(check_track_file(dir / "broken.ogg").value_or(""), HasSubstr("Failed to parse"));
}

}  // namespace
}  // namespace qel_render::music::inventory
