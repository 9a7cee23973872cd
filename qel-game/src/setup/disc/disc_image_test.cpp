/*
 * Checks DiscImage on images written to a temporary folder: which kinds open, what tracks and
 * notes they yield, and which game files read back. One test makes its discs with xorriso and sox
 * and is skipped when either is absent; the others build theirs through testkit. The expected
 * content comes from testkit::game_files, which expect_the_game_files compares with both the
 * allowlist keys and the bytes read. Error and note texts are matched word for word, so rewording
 * a message in the code under test fails here.
 */
#include "qel_game/setup/disc/disc_image.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "qel_game/setup/setup.hpp"
#include "testkit/cue_writer.hpp"
#include "testkit/game_disc.hpp"
#include "testkit/iso_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::setup::disc::disc_image_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint64_t kRaw = testkit::kRawSector;
constexpr const char* kXorriso = "/usr/bin/xorriso";
constexpr const char* kSox = "/usr/bin/sox";

// read_file answers only for a path it is given, so comparing the whole key set is what shows that
// nothing extra was let in.
std::set<std::string> keys_of(const DiscImage& disc) {
  std::set<std::string> keys;
  for (const auto& [key, file] : disc.allowlist) keys.insert(key);
  return keys;
}

// The game's files below the disc's game folder, and one more file in each place.
void write_game_tree(const Path& root) {
  testkit::write_game_files(root / "Kalto");
  // This file and SETUP.EXE are there to be left out: they are on the disc but must not reach the
  // allowlist.
  testkit::write_file(root / "Kalto" / "README.TXT", {1, 2, 3});
  testkit::write_file(root / "SETUP.EXE", {4, 5, 6});
}

// ASSERT_EQ leaves only this function, so after a failed tool the caller carries on and may report
// further failures from the missing output.
void run(const std::vector<std::string>& argv) {
  const auto r = testkit::run_process(argv);
  ASSERT_EQ(r.exit_code, 0) << argv[0] << ": " << r.err;
}

// Ten soundtrack tracks of 15 sectors (0.2 s) each, from a real audio tool.
std::vector<Bytes> soundtrack(const testkit::TempDir& dir) {
  std::vector<Bytes> tracks;
  for (int n = 2; n <= 11; ++n) {
    const Path raw = dir / fmt::format("track{:02}.raw", n);
    // 0.2 s at 44100 Hz is 8820 stereo frames of 4 bytes, 35280 bytes in all, which is exactly 15
    // sectors of 2352. Headerless raw output keeps it so. Each track has its own pitch, from 400
    // Hz for track 2 to 2200 Hz for track 11, so swapped tracks would show.
    run({kSox, "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", "-L", "-t", "raw", raw.string(),
         "synth", "0.2", "sine", std::to_string(200 * n)});
    tracks.push_back(testkit::read_file(raw));
  }
  return tracks;
}

// Every game file is allowlisted, and reads back as written.
void expect_the_game_files(const DiscImage& disc) {
  std::set<std::string> expected;
  for (const auto& file : testkit::game_files()) {
    expected.insert(file.relative_path);
    const auto bytes = disc.read_file(file.relative_path);
    ASSERT_TRUE(bytes.has_value()) << file.relative_path << ": " << bytes.error();
    EXPECT_EQ(*bytes, file.bytes) << file.relative_path;
  }
  // The loop finds files that are missing or altered; this comparison also finds a key too many.
  EXPECT_EQ(keys_of(disc), expected);
}

TEST(DiscImage, OpensImagesMadeByRealTools) {
  if (!std::filesystem::exists(kXorriso) || !std::filesystem::exists(kSox)) GTEST_SKIP() << "xorriso or sox missing";
  testkit::TempDir dir;
  write_game_tree(dir / "tree");
  // Plain ISO 9660, and with Rock Ridge and Joliet, whose extra descriptor and
  // system-use data the reader passes over.
  run({kXorriso, "-as", "mkisofs", "-quiet", "-V", "KALTO", "-o", (dir / "plain.iso").string(),
       (dir / "tree").string()});
  run({kXorriso, "-as", "mkisofs", "-quiet", "-R", "-J", "-o", (dir / "rich.iso").string(), (dir / "tree").string()});
  for (const char* name : {"plain.iso", "rich.iso"}) {
    const auto disc = DiscImage::open(dir / name);
    ASSERT_TRUE(disc.has_value()) << name << ": " << disc.error();
    expect_the_game_files(*disc);
    EXPECT_TRUE(disc->audio_tracks.empty());
    EXPECT_EQ(disc->notes, std::vector<std::string>{"Music disabled: this data-only ISO contains no CD audio tracks."});
    // README.TXT does lie on this disc, so the refusal comes from the allowlist and not from a
    // file that is absent.
    EXPECT_EQ(disc->read_file("README.TXT").error(), "File is outside the installation allowlist: README.TXT");
  }

  // The same volume as the data track of a BIN, in both raw formats, with the
  // soundtrack after it: one BIN for the whole disc, 15 sectors of silence
  // before each audio track.
  const Bytes iso = testkit::read_file(dir / "plain.iso");
  const auto audio = soundtrack(dir);
  for (auto [mode, mode_name] :
       {std::pair{testkit::RawMode::Mode1, "MODE1/2352"}, std::pair{testkit::RawMode::Mode2, "MODE2/2352"}}) {
    Bytes bin = testkit::raw_data_sectors(iso, mode);
    testkit::CueWriter cue;
    // One FILE entry covers the whole disc, so every index below counts sectors from the start of
    // Kalto.bin.
    cue.file("Kalto.bin").track(1, mode_name).index(1, 0);
    std::vector<AudioTrack> expected_tracks;
    for (int n = 2; n <= 11; ++n) {
      // The BIN's size so far gives each position. If it held 1000 sectors, track 2 would get
      // index 0 at 1000, index 1 at 1015 and its end at 1030, where the pregap of track 3 begins.
      const std::uint64_t pregap = bin.size() / kRaw;
      bin.resize(bin.size() + 15 * kRaw, 0);
      const std::uint64_t start = bin.size() / kRaw;
      const Bytes& samples = audio[static_cast<std::size_t>(n - 2)];
      bin.insert(bin.end(), samples.begin(), samples.end());
      cue.track(n, "AUDIO").index(0, pregap).index(1, start);
      // The end is exclusive and is taken before the next pregap is appended, so that silence
      // belongs to neither track. The file is left empty here and filled in once the canonical BIN
      // path is known.
      expected_tracks.push_back({{}, start, bin.size() / kRaw, static_cast<std::uint8_t>(n)});
    }
    testkit::write_file(dir / "Kalto.bin", bin);
    testkit::write_text(dir / "Kalto.cue", cue.text());

    // Chosen as the sheet, or as the BIN with the sheet beside it.
    for (const char* chosen : {"Kalto.cue", "Kalto.bin"}) {
      const auto disc = DiscImage::open(dir / chosen);
      ASSERT_TRUE(disc.has_value()) << mode_name << " " << chosen << ": " << disc.error();
      expect_the_game_files(*disc);
      // All of tracks 2 to 11 and both films are present, so nothing is left to note.
      EXPECT_TRUE(disc->notes.empty()) << fmt::format("{}", fmt::join(disc->notes, "; "));
      const Path bin_path = std::filesystem::canonical(dir / "Kalto.bin");
      // image_path is the file that was chosen, while data_track.file is the BIN in both cases;
      // the two differ when the sheet is chosen.
      EXPECT_EQ(disc->image_path, std::filesystem::canonical(dir / chosen));
      EXPECT_EQ(disc->data_track.file, bin_path);
      ASSERT_EQ(disc->audio_tracks.size(), 10u);
      for (std::size_t i = 0; i < 10; ++i) {
        AudioTrack expected = expected_tracks[i];
        expected.file = bin_path;
        EXPECT_EQ(disc->audio_tracks[i], expected) << i;
        const auto& track = disc->audio_tracks[i];
        // Cutting the BIN at the reported sectors must give back the tone alone. A start at index
        // 0 instead of index 1 would bring in 15 sectors of silence.
        const Bytes samples(bin.begin() + static_cast<std::ptrdiff_t>(track.first_sector * kRaw),
                            bin.begin() + static_cast<std::ptrdiff_t>(track.end_sector * kRaw));
        EXPECT_EQ(samples, audio[i]) << i;
      }
    }
    std::filesystem::remove(dir / "Kalto.cue");
  }
}

TEST(DiscImage, ImageKindsByExtension) {
  testkit::TempDir dir;
  const Bytes iso = testkit::game_disc();
  testkit::write_file(dir / "upper.ISO", iso);
  testkit::write_file(dir / "mode1.Bin", testkit::raw_data_sectors(iso, testkit::RawMode::Mode1));
  testkit::write_file(dir / "mode2.bin", testkit::raw_data_sectors(iso, testkit::RawMode::Mode2));
  testkit::write_file(dir / "pair.bin", testkit::raw_data_sectors(iso, testkit::RawMode::Mode2));
  testkit::write_text(dir / "PAIR.CUE",
                      testkit::CueWriter().file("pair.bin").track(1, "MODE2/2352").index(1, 0).text());
  // stray.cue has the name of stray.bin but points at other.bin. Both BIN files exist and hold a
  // good volume, so only the comparison of paths can turn this pair down.
  testkit::write_file(dir / "other.bin", testkit::raw_data_sectors(iso, testkit::RawMode::Mode2));
  testkit::write_file(dir / "stray.bin", testkit::raw_data_sectors(iso, testkit::RawMode::Mode2));
  testkit::write_text(dir / "stray.cue",
                      testkit::CueWriter().file("other.bin").track(1, "MODE2/2352").index(1, 0).text());
  // One byte more than whole sectors: 23521 % 2352 leaves 1. short.iso does the same with
  // 2048-byte sectors.
  testkit::write_file(dir / "short.bin", Bytes(10 * kRaw + 1));
  testkit::write_file(dir / "short.iso", Bytes(iso.size() + 1));
  // The same bytes as upper.ISO, under an unknown extension and under none: the name decides the
  // kind, not the content.
  testkit::write_file(dir / "disc.img", iso);
  testkit::write_file(dir / "disc", iso);
  // A folder passes canonical and the extension check, and is stopped only when image_size looks
  // at its type.
  std::filesystem::create_directory(dir / "folder.iso");

  const std::string iso_note = "Music disabled: this data-only ISO contains no CD audio tracks.";
  const std::string bin_note =
      "Music disabled: companion CUE sheet missing. Select the CUE to recover authored audio-track boundaries.";
  struct KindCase {
    std::string chosen;
    std::string outcome;  // the first note, or the error
    std::uint64_t data_offset = 0;
  };
  // The offsets are where user data starts in a sector: 0 in an ISO, 16 in raw Mode 1, and 24 in
  // raw Mode 2, where a subheader of 8 bytes comes first.
  const KindCase cases[] = {
      {"upper.ISO", iso_note, 0},
      {"mode1.Bin", bin_note, 16},
      // Without its sheet a Mode 2 BIN is read as Mode 1, where no volume lies.
      {"mode2.bin", "Image does not contain a supported ISO9660 volume"},
      // The sheet beside a BIN is found in any letter case.
      {"pair.bin", "", 24},
      {"PAIR.CUE", "", 24},
      {"stray.bin", "Companion CUE data track refers to a different BIN; select that CUE directly"},
      {"short.bin", "BIN image is not a complete sequence of 2352-byte sectors; select its CUE sheet"},
      {"short.iso", "ISO image has a partial 2048-byte sector"},
      {"disc.img", "Select a Kalto BIN, CUE or ISO image"},
      {"disc", "Select a Kalto BIN, CUE or ISO image"},
      {"folder.iso", "Is a directory"},
      {"missing.iso",
       fmt::format("Cannot open disc image {}: No such file or directory", (dir / "missing.iso").string())},
  };
  for (const KindCase& c : cases) {
    const auto disc = DiscImage::open(dir / c.chosen);
    // Offset 0 stands both for an ISO that opens and for a case that must fail, and iso_note tells
    // them apart: upper.ISO goes on to the checks below, while short.bin, with 0 and another text,
    // must give that text as its error. A new case that opens at offset 0 needs iso_note as its
    // outcome.
    if (c.data_offset == 0 && c.outcome != iso_note) {
      ASSERT_FALSE(disc.has_value()) << c.chosen;
      EXPECT_EQ(disc.error(), c.outcome) << c.chosen;
      continue;
    }
    ASSERT_TRUE(disc.has_value()) << c.chosen << ": " << disc.error();
    EXPECT_EQ(disc->data_track.data_offset, c.data_offset) << c.chosen;
    // The preload file, the overlays and the two films; a disc without films has 213.
    EXPECT_EQ(disc->allowlist.size(), 215u) << c.chosen;
    if (c.outcome.empty()) {
      // A sheet without audio tracks says so.
      EXPECT_EQ(disc->notes, std::vector<std::string>{"Music disabled: the CUE contains no usable CD audio tracks."});
    } else {
      EXPECT_EQ(disc->notes, std::vector<std::string>{c.outcome}) << c.chosen;
    }
  }
}

TEST(DiscImage, GameFilesOnTheDisc) {
  testkit::TempDir dir;
  const std::string iso_note = "Music disabled: this data-only ISO contains no CD audio tracks.";

  // In the root instead of the game folder.
  testkit::write_file(dir / "root.iso", testkit::game_disc(""));
  const auto root = DiscImage::open(dir / "root.iso");
  ASSERT_TRUE(root.has_value()) << root.error();
  expect_the_game_files(*root);

  // Both: the game folder wins.
  testkit::IsoWriter both;
  // The root copy is a decoy of three bytes with no overlays beside it, so choosing the root would
  // make open fail, and the bytes read below show which copy was taken.
  both.file("PRELOAD.DAT", Bytes{1, 2, 3});
  for (auto& file : testkit::game_files()) both.file("KALTO/" + ascii_upper(file.relative_path), file.bytes);
  testkit::write_file(dir / "both.iso", both.bytes());
  const auto in_folder = DiscImage::open(dir / "both.iso");
  ASSERT_TRUE(in_folder.has_value()) << in_folder.error();
  // Relies on game_files listing PRELOAD.DAT first.
  EXPECT_EQ(in_folder->read_file("PRELOAD.DAT"), testkit::game_files().front().bytes);

  // A missing overlay is named by its path on the disc.
  testkit::write_file(dir / "lacking.iso", testkit::game_disc("KALTO/", {"Overlay/2X40XX.OVL"}));
  EXPECT_EQ(DiscImage::open(dir / "lacking.iso").error(), "Disc is missing required file KALTO/OVERLAY/2X40XX.OVL");
  // With no preload in the game folder the prefix stays empty, so the message names the bare file
  // without KALTO/.
  testkit::write_file(dir / "no-preload.iso", testkit::game_disc("", {"PRELOAD.DAT"}));
  EXPECT_EQ(DiscImage::open(dir / "no-preload.iso").error(), "Disc is missing required file PRELOAD.DAT");

  // Without films the image opens, with a note for each.
  testkit::write_file(dir / "no-films.iso", testkit::game_disc("KALTO/", {"BANNERHI.AVI", "BANNERLO.AVI"}));
  const auto no_films = DiscImage::open(dir / "no-films.iso");
  ASSERT_TRUE(no_films.has_value()) << no_films.error();
  EXPECT_EQ(no_films->allowlist.size(), 213u);
  // The order is part of the check: the note from tracks_of comes first, then the films in the
  // order of kFilms. The soundtrack check adds nothing, as an ISO has no audio tracks.
  EXPECT_EQ(no_films->notes,
            (std::vector<std::string>{iso_note, "Disc is missing BANNERHI.AVI; intro video will be unavailable",
                                      "Disc is missing BANNERLO.AVI; intro video will be unavailable"}));

  // The allowlist is exact: letter case and separators as its keys have them.
  for (const char* outside : {"BANNERHI.AVI", "preload.dat", "overlay/0X0XX.OVL", "Overlay\\0X0XX.OVL", "README.TXT"}) {
    // BANNERHI.AVI is a game file, but this disc lacks it, so it has no key and is refused like
    // any other name.
    EXPECT_EQ(no_films->read_file(outside).error(),
              std::string("File is outside the installation allowlist: ") + outside);
  }
  // The keys iterate in byte order.
  EXPECT_EQ(no_films->allowlist.begin()->first, "Overlay/0X0XX.OVL");
  EXPECT_EQ(std::next(no_films->allowlist.begin())->first, "Overlay/0X10XX.OVL");
  // O sorts before P, so the overlays come ahead of PRELOAD.DAT.
  EXPECT_EQ(no_films->allowlist.rbegin()->first, "PRELOAD.DAT");

  // A file's length is bounded before anything is read.
  DiscImage huge = *no_films;
  // Only the recorded length is changed, on a copy, to the smallest value that is refused. The
  // limit is thus tested without an image of that size.
  huge.allowlist["PRELOAD.DAT"].byte_length = kMaxDiscFileBytes + 1;
  EXPECT_EQ(huge.read_file("PRELOAD.DAT").error(), "Disc file PRELOAD.DAT exceeds the bounded asset size");
}

TEST(DiscImage, IncompleteSoundtrack) {
  testkit::TempDir dir;
  testkit::write_file(dir / "data.bin", testkit::raw_data_sectors(testkit::game_disc(), testkit::RawMode::Mode2));
  // Room for ten tracks of 15 sectors. Only track numbers and notes matter in this test, so the
  // content may be all zeros.
  testkit::write_file(dir / "audio.bin", Bytes(10 * 15 * kRaw));
  struct SoundtrackCase {
    std::vector<int> tracks;
    std::vector<std::string> notes;
  };
  const SoundtrackCase cases[] = {
      {{2, 3, 4, 6, 8, 9, 10, 11}, {"Disc soundtrack incomplete; no audio tracks [5, 7]"}},
      {{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {}},
      {{11}, {"Disc soundtrack incomplete; no audio tracks [2, 3, 4, 5, 6, 7, 8, 9, 10]"}},
      {{}, {"Music disabled: the CUE contains no usable CD audio tracks."}},
  };
  for (const SoundtrackCase& c : cases) {
    testkit::CueWriter cue;
    // The second FILE entry starts a new sector count, which is why the audio positions below
    // begin at 0 and not after the data track.
    cue.file("data.bin").track(1, "MODE2/2352").index(1, 0).file("audio.bin");
    std::uint64_t at = 0;
    for (int n : c.tracks) {
      // No index 0 is written, so the tracks follow each other without pregaps: the first at 0,
      // the second at 15, the third at 30, whatever their numbers are.
      cue.track(n, "AUDIO").index(1, at);
      at += 15;
    }
    testkit::write_text(dir / "disc.cue", cue.text());
    const auto disc = DiscImage::open(dir / "disc.cue");
    ASSERT_TRUE(disc.has_value()) << disc.error();
    EXPECT_EQ(disc->audio_tracks.size(), c.tracks.size());
    // With no tracks the sheet's own note must stand alone; soundtrack_note stays silent then, so
    // the user is not told twice.
    EXPECT_EQ(disc->notes, c.notes);
  }
}

}  // namespace
}  // namespace qel_game::setup::disc::disc_image_test
