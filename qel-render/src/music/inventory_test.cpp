/*
 * Checks the soundtrack inventory against real folders built in temporary directories. The tests
 * go from parsing file names, through choosing between candidates and recording their problems, to
 * folder failures and the search across several folders. Most tracks are tiny WAV files from
 * write_track; one test makes its audio with sox and oggenc and is skipped without them. Expected
 * paths are made canonical where the inspected folder exists, because the inventory stores the
 * canonical folder.
 */
#include "qel_render/music/inventory.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "testkit/process.hpp"
#include "testkit/wav_writer.hpp"

namespace qel_render::music::inventory::inventory_test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::int16_t> kTiny{1, 2, 3, 4};

void write_track(const fs::path& path) { testkit::write_file(path, testkit::cd_wav(kTiny)); }

TEST(Soundtrack, TrackNumbersFromFileNames) {
  struct Case {
    const char* name;
    int track;  // 0: not a track file
  };
  // The rejected names fail at different checks. "track1.ogg" and "track02.ogg.bak" have the wrong
  // length, "tracks2.ogg" has 11 characters but no digit at index 5, and "track02.mp3" fails on
  // its extension. The last literal is split because "\xff2" would be read as one longer hex
  // escape; it is 11 bytes long and fails the digit check.
  const Case cases[] = {{"track02.ogg", 2}, {"Track11.WAV", 11}, {"TRACK07.Ogg", 7}, {"track1.ogg", 0},
                        {"track12.ogg", 0}, {"track01.wav", 0},  {"track02.mp3", 0}, {"track02.ogg.bak", 0},
                        {"trackxx.ogg", 0}, {"tracks2.ogg", 0},  {"song02.ogg", 0},  {"track\xff" "2.ogg", 0}};
  // A rejected name gives an empty optional, which value_or turns into 0. No accepted name can
  // give 0, as accepted numbers start at 2.
  for (auto c : cases) EXPECT_EQ(track_number(c.name).value_or(0), c.track) << c.name;
}

TEST(Soundtrack, InventoriesRealFilesAndKeepsTheProblemsOfBrokenOnes) {
  if (std::system("command -v sox >/dev/null 2>&1 && command -v oggenc >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "sox or oggenc not installed";
  }
  testkit::TempDir dir;
  const fs::path music = dir / "cdaudio";
  fs::create_directories(music);
  const std::string m = music.string();
  const std::string synth = "sox -n -r 44100 -c 2 -b 16 -e signed-integer ";
  // Track 2 exists in both formats, track 3 as a WAV and track 11 as an Ogg with mixed letter
  // case. The && chain stops at the first failure, which the exit code then shows.
  auto r = testkit::run_process(
      {"/bin/sh", "-c",
       synth + "'" + m + "/track02.wav' synth 0.1 sine 300 && " + synth + "-t wav - synth 0.1 sine 400 | oggenc -Q -o '" +
           m + "/track02.ogg' - && " + synth + "'" + m + "/track03.WAV' synth 0.1 sine 500 && " + synth +
           "-t wav - synth 0.1 sine 600 | oggenc -Q -o '" + m + "/Track11.Ogg' -"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // An Ogg page header and then rubbish.
  testkit::write_file(music / "track03.ogg", {'O', 'g', 'g', 'S', 0, 2, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6});
  // These hold valid WAV data, so it is the name alone that keeps them out.
  for (const char* ignored : {"track1.ogg", "track12.ogg", "track02.mp3", "notes.txt"}) write_track(music / ignored);

  const auto inv = inspect_soundtrack(music);
  EXPECT_EQ(inv.directory, fs::canonical(music));
  EXPECT_FALSE(inv.directory_missing);
  // Failures of single files belong to their track; this list is for the folder itself.
  EXPECT_TRUE(inv.problems.empty());
  ASSERT_TRUE(inv.track(2)->path);
  EXPECT_EQ(inv.track(2)->path->filename(), "track02.ogg");  // Ogg before WAV
  EXPECT_TRUE(inv.track(2)->problems.empty());
  ASSERT_TRUE(inv.track(3)->path);
  EXPECT_EQ(inv.track(3)->path->filename(), "track03.WAV");
  ASSERT_EQ(inv.track(3)->problems.size(), 1u);
  // rfind with position 0 gives 0 only if the text starts with this prefix. What follows the
  // prefix is the decoder's wording and is left open.
  EXPECT_EQ(inv.track(3)->problems[0].rfind("Failed to parse " + (fs::canonical(music) / "track03.ogg").string() + ": ", 0),
            0u)
      << inv.track(3)->problems[0];
  ASSERT_TRUE(inv.track(11)->path);
  EXPECT_EQ(inv.track(11)->path->filename(), "Track11.Ogg");
  EXPECT_EQ(inv.availability(), SoundtrackAvailability::Partial);
  EXPECT_EQ(inv.missing_tracks(), (std::vector<std::uint8_t>{4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(inv.found(), 3u);
}

// A folder may hold anything under a track's name. Such a candidate is a
// problem of its track, the other file of that number is tried, and inspecting
// never waits on a pipe or reads a device.
TEST(Soundtrack, CandidatesThatAreNotRegularFilesAreProblemsOfTheirTrack) {
  testkit::TempDir dir;
  // The expected messages are built from this path, so it must be the canonical one that the
  // inventory uses.
  const fs::path music = fs::canonical(dir.path());
  write_track(music / "track02.wav");
  // Nothing opens the writing end, so an ordinary blocking open for reading would hang the test
  // here.
  ASSERT_EQ(::mkfifo((music / "track03.wav").c_str(), 0600), 0);
  // As an ".ogg" the folder is sorted before track04.wav, so it is refused first and the WAV is
  // chosen after it.
  fs::create_directory(music / "track04.ogg");
  write_track(music / "track04.wav");
  // The device gives zeros without end; reading it to its end would not finish.
  fs::create_symlink("/dev/zero", music / "track05.wav");
  write_track(music / "track06.wav");
  fs::create_symlink(music / "track06.wav", music / "track07.wav");  // a link to a regular file is one

  const auto inv = inspect_soundtrack(music);
  // The whole list is compared, so a second problem for the same track would fail the test too.
  const auto refused = [&](const char* name) {
    return std::vector<std::string>{"Failed to open " + (music / name).string() + ": not a regular file"};
  };
  EXPECT_FALSE(inv.track(3)->path);
  EXPECT_EQ(inv.track(3)->problems, refused("track03.wav"));
  ASSERT_TRUE(inv.track(4)->path);
  EXPECT_EQ(inv.track(4)->path->filename(), "track04.wav");
  EXPECT_EQ(inv.track(4)->problems, refused("track04.ogg"));
  EXPECT_FALSE(inv.track(5)->path);
  EXPECT_EQ(inv.track(5)->problems, refused("track05.wav"));
  ASSERT_TRUE(inv.track(7)->path);
  EXPECT_TRUE(inv.track(7)->problems.empty());
  EXPECT_EQ(inv.missing_tracks(), (std::vector<std::uint8_t>{3, 5, 8, 9, 10, 11}));
}

TEST(Soundtrack, AvailabilityAndMissingTracks) {
  testkit::TempDir dir;
  auto inv = inspect_soundtrack(dir.path());
  EXPECT_EQ(inv.availability(), SoundtrackAvailability::Missing);
  EXPECT_EQ(inv.missing_tracks().size(), 10u);
  write_track(dir / "track02.wav");
  write_track(dir / "track11.wav");
  inv = inspect_soundtrack(dir.path());
  EXPECT_EQ(inv.missing_tracks(), (std::vector<std::uint8_t>{3, 4, 5, 6, 7, 8, 9, 10}));
  // Numbers below 10 need the leading zero: 3 gives "track03.wav", 10 gives "track10.wav". Tracks
  // 2 and 11 are there already, which makes the set complete.
  for (int n = 3; n <= 10; ++n) write_track(dir / ("track" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".wav"));
  inv = inspect_soundtrack(dir.path());
  EXPECT_EQ(inv.availability(), SoundtrackAvailability::Complete);
  EXPECT_TRUE(inv.missing_tracks().empty());
}

TEST(Soundtrack, FolderProblems) {
  testkit::TempDir dir;
  auto missing = inspect_soundtrack(dir / "nowhere");
  EXPECT_TRUE(missing.directory_missing);
  EXPECT_TRUE(missing.problems.empty());
  // A path that does not exist has no canonical form, so the folder is kept as it was passed in.
  EXPECT_EQ(missing.directory, dir / "nowhere");

  // A regular file does have a canonical path, so this case gets as far as the listing and fails
  // there with another error than a missing folder.
  write_track(dir / "file");
  auto not_a_folder = inspect_soundtrack(dir / "file");
  EXPECT_FALSE(not_a_folder.directory_missing);
  ASSERT_EQ(not_a_folder.problems.size(), 1u);
  EXPECT_EQ(not_a_folder.problems[0], "Cannot inspect music directory " + (dir / "file").string() + ": Not a directory");
}

// The steps share one tree and each adds to it, so their order matters: every new folder must win
// over, or lose to, the ones made before it.
TEST(Soundtrack, LocatesTheFolderHoldingTracks) {
  testkit::TempDir dir;
  const fs::path data = dir / "game";
  fs::create_directories(data);
  // Nothing anywhere: the data folder's cdaudio, reported missing.
  auto none = locate_soundtrack(data);
  EXPECT_TRUE(none.directory_missing);
  EXPECT_EQ(none.directory, data / "cdaudio");

  // A "Music" folder matches "music" in any letter case.
  write_track(data / "Music" / "track05.wav");
  auto music = locate_soundtrack(data);
  EXPECT_EQ(music.directory, fs::canonical(data / "Music"));
  EXPECT_TRUE(music.track(5)->path);

  // The parent's cdaudio comes before the data folder's music.
  write_track(dir / "CDAudio" / "track06.wav");
  EXPECT_EQ(locate_soundtrack(data).directory, fs::canonical(dir / "CDAudio"));

  // An empty cdaudio of the data folder does not stop the search...
  fs::create_directories(data / "cdaudio");
  EXPECT_EQ(locate_soundtrack(data).directory, fs::canonical(dir / "CDAudio"));
  // ...one with a track ends it.
  write_track(data / "cdaudio" / "track07.wav");
  EXPECT_EQ(locate_soundtrack(data).directory, fs::canonical(data / "cdaudio"));
}

}  // namespace
}  // namespace qel_render::music::inventory::inventory_test
