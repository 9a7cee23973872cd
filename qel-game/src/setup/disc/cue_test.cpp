/*
 * Runs parse_cue on real sheets in a temporary folder and compares complete messages, tracks and
 * notes. CueFolder supplies BIN files of known sizes and writes each sheet beside them as the same
 * disc.cue, so one folder can serve a whole table of cases. The ranges expected below follow from
 * those sizes, mainly the 20 sectors of data.bin and the 30 of audio.bin. Expected paths are built
 * from root(), because the parser reports canonical paths.
 */
#include "qel_game/setup/disc/cue.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testkit/cue_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::setup::disc::cue_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
// A literal of its own, so the sizes written here would not follow a change to the header's
// kRawSectorSize.
constexpr std::uint64_t kRaw = 2352;

// Zeros are enough, because parse_cue looks at the size of a BIN and never at its contents.
Bytes sectors(std::uint64_t n, std::uint64_t size = kRaw) { return Bytes(n * size, 0); }

// A folder with the BIN files the sheets below name.
class CueFolder {
 public:
  CueFolder() {
    const Path img = dir_ / "img";
    testkit::write_file(img / "data.bin", sectors(20));
    testkit::write_file(img / "data2048.bin", sectors(20, 2048));
    // Ten whole sectors and 5 bytes, for the cases where a file ends inside a sector.
    testkit::write_file(img / "partial.bin", Bytes(10 * kRaw + 5));
    testkit::write_file(img / "audio.bin", sectors(30));
    testkit::write_file(img / "sub" / "inner.bin", sectors(10));
    // A directory with a BIN's name: it exists, so it resolves, but it is not a regular file.
    std::filesystem::create_directory(img / "folder.bin");
    // A link inside the folder to a BIN outside it.
    testkit::write_file(dir_ / "outside.bin", sectors(10));
    // Its name passes the textual check, so only comparing the canonical paths can refuse it.
    std::filesystem::create_symlink(dir_ / "outside.bin", img / "link.bin");
  }

  // The canonical image folder, as paths in results and messages are written.
  Path root() const { return std::filesystem::canonical(dir_ / "img"); }

  // Overwrites the sheet of the previous call but leaves the BIN files alone, so a test may add
  // its own under root() first.
  DiscResult<CueSheet> parse(std::string_view sheet_text) const {
    testkit::write_text(dir_ / "img" / "disc.cue", sheet_text);
    return parse_cue(dir_ / "img" / "disc.cue");
  }

 private:
  testkit::TempDir dir_;
};

// A MODE2 data track in data.bin and the sheet lines around it.
std::string data_sheet(std::string_view more = "") {
  // `more` continues inside track 1: INDEX lines at its start belong to the data track, until a
  // TRACK line begins another. The data track runs to sector 20, the end of data.bin, unless
  // `more` adds a track in the same file.
  return fmt::format("FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n{}", more);
}

// One sheet and the complete text it must fail with.
struct CueErrorCase {
  std::string sheet;
  std::string message;  // "{dir}" stands for the canonical folder
};

// Since parsing stops at the first fault, a sheet need only be correct up to the line under test.
// The groups follow the order in which the parser works: text and commands, FILE, TRACK, INDEX,
// then building the tracks.
TEST(CueSheet, EveryFaultEndsParsingWithItsMessage) {
  CueFolder folder;
  const std::string data_file = "FILE \"data.bin\" BINARY\n";
  // Several cases sit right at a limit. Track 256 is an invalid number while 100 is merely out of
  // range. INDEX 01 at frame 20 is the first sector past data.bin. In partial.bin, a second track
  // at sector 11 lies beyond its 10 whole sectors, so the data track is cut short inside a sector.
  const CueErrorCase cases[] = {
      {"REM \xFF\n", "Cannot read CUE: stream did not contain valid UTF-8"},
      {"foo bar\n", "Unsupported CUE command FOO"},
      {"\xEF\xBB\xBF"
       "FILE \"data.bin\" BINARY\n",
       "Unsupported CUE command \xEF\xBB\xBF"
       "FILE"},
      // FILE
      {"FILE\n", "CUE FILE requires a type"},
      {"FILE data.bin\n", "CUE FILE requires a type"},
      {"FILE \"data.bin BINARY\n", "CUE FILE has an unterminated filename"},
      {"FILE \"data.bin\"\n", "Only BINARY CUE files are supported"},
      {"FILE data.bin WAVE\n", "Only BINARY CUE files are supported"},
      {"FILE \"../data.bin\" BINARY\n", "CUE FILE must stay inside the image directory"},
      {"FILE \"sub\\..\\..\\data.bin\" BINARY\n", "CUE FILE must stay inside the image directory"},
      {"FILE \"./data.bin\" BINARY\n", "CUE FILE must stay inside the image directory"},
      {"FILE \"/etc/passwd\" BINARY\n", "CUE FILE must stay inside the image directory"},
      {"FILE \"\\data.bin\" BINARY\n", "CUE FILE must stay inside the image directory"},
      {"FILE \"C:data.bin\" BINARY\n", "CUE FILE must stay inside the image directory"},
      {"FILE \"link.bin\" BINARY\n", "CUE FILE resolves outside the image directory"},
      // TRACK
      {data_file + "TRACK 01\n", "Malformed CUE TRACK on line 2"},
      {data_file + "\n\nTRACK 01 MODE2/2352 extra\n", "Malformed CUE TRACK on line 4"},
      {data_file + "TRACK 256 AUDIO\n", "Invalid CUE track number"},
      {data_file + "TRACK -1 AUDIO\n", "Invalid CUE track number"},
      {data_file + "TRACK 1a AUDIO\n", "Invalid CUE track number"},
      {data_file + "TRACK 00 AUDIO\n", "CUE tracks must have increasing numbers 01\u201399"},
      {data_file + "TRACK 100 AUDIO\n", "CUE tracks must have increasing numbers 01\u201399"},
      {data_file + "TRACK 02 AUDIO\nTRACK 02 AUDIO\n", "CUE tracks must have increasing numbers 01\u201399"},
      {data_file + "TRACK 01 Mode3/2352\n", "Unsupported CUE track mode MODE3/2352"},
      {"TRACK 01 AUDIO\n", "CUE TRACK appears before FILE"},
      // INDEX
      {data_sheet("INDEX 01\n"), "Malformed CUE INDEX"},
      {data_file + "INDEX 01 00:00:00\n", "CUE INDEX appears before TRACK"},
      {data_sheet("INDEX 02 00:00\n"), "CUE time must be MM:SS:FF"},
      {data_sheet("INDEX 02 00:00:00:00\n"), "CUE time must be MM:SS:FF"},
      {data_sheet("INDEX 02 -1:00:00\n"), "Invalid CUE minutes"},
      {data_sheet("INDEX 02 00:x:00\n"), "Invalid CUE seconds"},
      {data_sheet("INDEX 02 00:00:\n"), "Invalid CUE frames"},
      {data_sheet("INDEX 02 00:60:00\n"), "CUE seconds/frames exceed CD limits"},
      {data_sheet("INDEX 02 00:00:75\n"), "CUE seconds/frames exceed CD limits"},
      {data_sheet("INDEX 02 18446744073709551615:00:00\n"), "CUE timestamp overflow"},
      {data_sheet("INDEX 02 99999999999999999999:00:00\n"), "Invalid CUE minutes"},
      {data_sheet("INDEX 01 00:00:01\n"), "Duplicate INDEX 01"},
      {data_sheet("INDEX 00 00:00:00\nINDEX 00 00:00:00\n"), "Duplicate INDEX 00"},
      // Building the tracks
      {data_sheet("FILE audio.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"
                  "FILE data.bin BINARY\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n"),
       "CUE reuses a FILE non-contiguously; track ranges would overlap"},
      {"FILE data.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:05\n",
       "Mixed 2048/2352 sector sizes in one CUE FILE are unsupported"},
      {"FILE missing.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n",
       "CUE data file {dir}/missing.bin unavailable: No such file or directory"},
      {"FILE folder.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n",
       "CUE data file {dir}/folder.bin unavailable: not a regular file"},
      {"FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 1 00:00:00\n", "CUE track 1 has no INDEX 01"},
      {data_file + "TRACK 01 MODE2/2352\nINDEX 00 00:00:02\nINDEX 01 00:00:01\n", "INDEX 00 occurs after INDEX 01"},
      {data_sheet("TRACK 02 AUDIO\n"), "Next CUE track has no index"},
      {data_file + "TRACK 01 MODE2/2352\nINDEX 01 00:00:20\n", "CUE data track 1 has invalid or out-of-bounds indices"},
      {data_sheet("TRACK 02 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:00:05\n"),
       "CUE data track 1 has invalid or out-of-bounds indices"},
      {"FILE partial.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n",
       "CUE data file {dir}/partial.bin has a partial sector"},
      {"FILE partial.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:11\n",
       "CUE data file {dir}/partial.bin has a partial sector"},
      {data_sheet("FILE audio.bin BINARY\nTRACK 02 MODE1/2352\nINDEX 01 00:00:00\n"),
       "Disc has multiple data tracks; select a conventional Kalto image"},
      {"FILE audio.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n", "CUE has no supported data track"},
      {"REM only a comment\n", "CUE has no supported data track"},
  };
  // The temporary folder is known only at run time, so its path is put into the messages in the
  // loop.
  const std::string dir = folder.root().string();
  for (const CueErrorCase& c : cases) {
    const auto sheet = folder.parse(c.sheet);
    // This must be an ASSERT, because calling error() on an accepted sheet is undefined. The first
    // sheet wrongly accepted therefore ends the whole table.
    ASSERT_FALSE(sheet.has_value()) << c.sheet;
    std::string message = c.message;
    // 5 is the length of "{dir}"; messages without the placeholder stay as they are.
    if (auto at = message.find("{dir}"); at != std::string::npos) message.replace(at, 5, dir);
    EXPECT_EQ(sheet.error(), message) << c.sheet;
  }
}

TEST(CueSheet, OneBinWithADataTrackAndTheSoundtrack) {
  CueFolder folder;
  // Data in sectors 0-149, then ten audio tracks of 100 sectors, each with a
  // 10-sector pregap (INDEX 00) except track 3.
  testkit::CueWriter cue;
  // No end is given for the data track; it must come from INDEX 00 of track 2, at sector 150.
  cue.file("disc.bin").track(1, "MODE2/2352").index(1, 0);
  // The first sector of the track being written, pregap included. After ten steps of 100 it is
  // 1150, the sector count of the whole BIN.
  std::uint64_t at = 150;
  for (int n = 2; n <= 11; ++n) {
    cue.track(n, "AUDIO");
    if (n != 3) cue.index(0, at);
    // INDEX 02 must change nothing: were it taken for a start or an end, the ranges below would
    // not match.
    cue.index(1, at + 10).index(2, at + 50);
    at += 100;
  }
  // Written only now because the loop has just fixed the size; parse_cue needs the file to exist
  // with all its sectors.
  testkit::write_file(folder.root() / "disc.bin", sectors(at));
  const auto sheet = folder.parse(cue.text());
  ASSERT_TRUE(sheet.has_value()) << sheet.error();

  const Path bin = folder.root() / "disc.bin";
  EXPECT_EQ(sheet->data_track, (DataTrack{bin, 0, 150, 2352, 24}));
  ASSERT_EQ(sheet->audio_tracks.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    // Track 2 starts at 160 and ends at 260, the INDEX 01 of track 3, which has no INDEX 00. Track
    // 3 runs from 260 to 350, where the pregap of track 4 begins. Track 11 starts at 1060 and runs
    // to the end of the file, 1150.
    const std::uint64_t track_start = 150 + 100 * i + 10;
    // A track ends where the next one's INDEX 00 (or, without one, its INDEX 01) begins.
    const std::uint64_t next = i == 0 ? 260 : i == 9 ? at : track_start + 90;
    EXPECT_EQ(sheet->audio_tracks[i], (AudioTrack{bin, track_start, next, static_cast<std::uint8_t>(i + 2)})) << i;
  }
  // With all ten tracks usable, not even the general note about music may appear.
  EXPECT_TRUE(sheet->notes.empty());
}

// Each track has its own file, so each one's end comes from its file's size and not from a
// following index. Faults in the audio must leave the sheet accepted.
TEST(CueSheet, OneBinPerTrackWithUnusableAudio) {
  CueFolder folder;
  const Path root = folder.root();
  testkit::write_file(root / "t2.bin", sectors(5));
  // Nothing follows in the same file, so the single spare byte marks the track as cut short,
  // although its 5 whole sectors could be read.
  testkit::write_file(root / "t3.bin", Bytes(5 * kRaw + 1));  // a partial last sector
  testkit::write_file(root / "t5.bin", sectors(5));
  testkit::write_file(root / "t12.bin", sectors(5));
  testkit::CueWriter cue;
  cue.file("data2048.bin").track(1, "MODE1/2048").index(1, 0);
  cue.file("t2.bin").track(2, "AUDIO").index(1, 0);
  cue.file("t3.bin").track(3, "AUDIO").index(1, 0);
  cue.file("t4.bin").track(4, "AUDIO").index(1, 0);  // missing
  // The file has sectors 0 to 4, so a start at 5 leaves an empty range.
  cue.file("t5.bin").track(5, "AUDIO").index(1, 5);  // starts at the file's end
  cue.file("folder.bin").track(6, "AUDIO").index(1, 0);
  cue.file("t12.bin").track(12, "AUDIO").index(1, 0);  // not part of the soundtrack
  const auto sheet = folder.parse(cue.text());
  ASSERT_TRUE(sheet.has_value()) << sheet.error();

  // The sheet mixes 2048-byte and 2352-byte sectors, which is allowed because they are in
  // different files.
  EXPECT_EQ(sheet->data_track, (DataTrack{root / "data2048.bin", 0, 20, 2048, 0}));
  EXPECT_EQ(sheet->audio_tracks, (std::vector<AudioTrack>{{root / "t2.bin", 0, 5, 2}}));
  // Notes come in sheet order. Track 12 has none although it is left out, and the general note
  // about music is absent because track 2 remains.
  const std::vector<std::string> notes{
      "CD track 03 unavailable: its declared sectors are missing or truncated",
      fmt::format("CD track 04 unavailable: {}: No such file or directory", (root / "t4.bin").string()),
      "CD track 05 unavailable: its declared sectors are missing or truncated",
      fmt::format("CD track 06 unavailable: {}: not a regular file", (root / "folder.bin").string()),
  };
  EXPECT_EQ(sheet->notes, notes);
}

TEST(CueSheet, WithoutSoundtrackTracksMusicIsDisabled) {
  CueFolder folder;
  // The first sheet has a usable audio track whose number lies outside 2 to 11; the second names
  // audio.bin but declares no track in it.
  for (const char* audio : {"TRACK 12 AUDIO\nINDEX 01 00:00:00\n", ""}) {
    const auto sheet = folder.parse(data_sheet(fmt::format("FILE audio.bin BINARY\n{}", audio)));
    ASSERT_TRUE(sheet.has_value()) << sheet.error();
    EXPECT_TRUE(sheet->audio_tracks.empty());
    // Comparing the whole list also shows that track 12 gets no note of its own.
    EXPECT_EQ(sheet->notes, std::vector<std::string>{"Music disabled: the CUE contains no usable CD audio tracks."});
  }
  // Track 1 as audio does not count either.
  const auto sheet = folder.parse(
      "FILE audio.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
      "FILE data.bin BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n");
  ASSERT_TRUE(sheet.has_value()) << sheet.error();
  EXPECT_EQ(sheet->notes, std::vector<std::string>{"Music disabled: the CUE contains no usable CD audio tracks."});
}

TEST(CueSheet, LenientSpellings) {
  CueFolder folder;
  const Path root = folder.root();
  // A sheet that bends the usual spelling, with the data track and the number of audio tracks it
  // must give. An empty `data.file` marks the one case that must fail.
  struct SpellingCase {
    std::string sheet;
    DataTrack data;
    std::size_t audio_tracks;
  };
  const DataTrack data{root / "data.bin", 0, 20, 2352, 24};
  // In the case with tracks 03 and 07, `INDEX 1` is passed over and so is no duplicate of INDEX
  // 01. Track 3 takes sectors 0 to 20 of audio.bin and track 7 takes 20 to 30, so both count. The
  // MODE1/2352 case expects offset 16 where the MODE2 ones expect 24.
  const SpellingCase cases[] = {
      // Any letter case for commands, the type, the mode and the file's own name.
      {"file \"DATA.BIN\" binary\r\n  track 1 mode2/2352\r\n    index 01 00:00:00\r\n", data, 0},
      // No final line feed; unquoted name; ignored commands with any arguments.
      {"REM x\nCATALOG 1\nTITLE \"t\"\nPERFORMER p\nSONGWRITER s\nFILE data.bin BINARY\nTRACK +01 MODE1/2352\n"
       "FLAGS DCP\nISRC X\nPREGAP 00:02:00\nINDEX 01 00:00:00\nPOSTGAP 00:02:00",
       {root / "data.bin", 0, 20, 2352, 16},
       0},
      // Tracks may skip numbers; other index points only need a valid time; 00:02:00 is sector 150.
      {data_sheet("INDEX 02 00:00:10\nINDEX 1 00:00:00\nFILE audio.bin BINARY\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n"
                  "TRACK 07 AUDIO\nINDEX 01 00:00:20\n"),
       data, 2},
      // Files in a subfolder, with either separator.
      {"FILE \"sub/inner.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n",
       {root / "sub" / "inner.bin", 0, 10, 2352, 24},
       0},
      {"FILE \"sub\\inner.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n",
       {root / "sub" / "inner.bin", 0, 10, 2352, 24},
       0},
      {"FILE data.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:05\nTRACK 02 MODE2/2352\nINDEX 00 00:00:10\n"
       "INDEX 01 00:00:15\n",
       {},
       0},
  };
  for (const SpellingCase& c : cases) {
    const auto sheet = folder.parse(c.sheet);
    // The first data track of that sheet covers sectors 5 to 10 and the second 15 to 20. Both lie
    // inside data.bin, so the range checks pass and only the count of data tracks is left to fail.
    if (c.data.file.empty()) {
      // Two data tracks are refused even when both are valid.
      EXPECT_EQ(sheet.error(), "Disc has multiple data tracks; select a conventional Kalto image");
      continue;
    }
    ASSERT_TRUE(sheet.has_value()) << c.sheet << ": " << sheet.error();
    EXPECT_EQ(sheet->data_track, c.data) << c.sheet;
    EXPECT_EQ(sheet->audio_tracks.size(), c.audio_tracks) << c.sheet;
  }
}

// Tests both sides of the bound: exactly 1,048,576 bytes must pass and one byte more must fail.
TEST(CueSheet, SheetSizeIsBounded) {
  CueFolder folder;
  const std::string sheet = data_sheet();
  // The padding goes into a REM line, which is ignored whatever its length, so size is the only
  // thing under test.
  std::string padded = sheet + "REM ";
  // One byte is held back for the line feed added next.
  padded.append(1'048'576 - padded.size() - 1, 'x');
  padded += '\n';
  // If the length were off, the two results below would say nothing about the bound.
  ASSERT_EQ(padded.size(), 1'048'576u);
  const auto accepted = folder.parse(padded);
  // The streamed text is evaluated only when the expectation fails, so error() is not called on an
  // accepted sheet.
  EXPECT_TRUE(accepted.has_value()) << accepted.error();
  EXPECT_EQ(folder.parse(padded + "\n").error(), "CUE sheet is unreasonably large");

  // parse has not been called on this new folder, so it holds no sheet. The message has no "Cannot
  // read CUE" prefix because the lookup of the file's metadata fails before any reading.
  CueFolder empty;
  EXPECT_EQ(parse_cue(empty.root() / "none.cue").error(), "No such file or directory");
}

TEST(CueSheet, AnIndexTimeCountsSeventyFiveSectorsASecond) {
  CueFolder folder;
  // data.bin has only 20 sectors, so a start at 150 would be out of bounds there.
  testkit::write_file(folder.root() / "big.bin", sectors(200));
  // 00:01:74 is 75 + 74 = 149 and 00:02:00 is 150, so the two indices are neighbouring sectors and
  // in the required order. Counting anything but 75 frames a second would move the start.
  const auto sheet = folder.parse("FILE big.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 00 00:01:74\nINDEX 01 00:02:00\n");
  ASSERT_TRUE(sheet.has_value()) << sheet.error();
  EXPECT_EQ(sheet->data_track.first_sector, 150u);
}

}  // namespace
}  // namespace qel_game::setup::disc::cue_test
