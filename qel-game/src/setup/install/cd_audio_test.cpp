/*
 * Tests WAV extraction on three levels: the header bytes, staging of single tracks, and a full run
 * against an installation on disk. The staging tests build track lists by hand over a small
 * patterned file, which lets them reach limits that no real image would. The `ExtractMusic`
 * fixture writes an installation, a BIN/CUE image with three audio tracks and a data-only ISO,
 * then runs the same path a caller would: open the image, extract, and read the manifest back.
 */
#include "qel_game/setup/install/cd_audio.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel_game/setup/install/stage.hpp"
#include "qel_game/setup/validation/digest.hpp"
#include "qel_game/setup/validation/manifest.hpp"
#include "testkit/bin_cue_disc.hpp"
#include "testkit/game_disc.hpp"
#include "testkit/installation_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/text_file.hpp"
#include "testkit/wav_writer.hpp"

namespace qel_game::setup::install::cd_audio_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using disc::AudioTrack;

// Within a sector the bytes vary, and each sector equals the one before plus 32 at every position:
// 2352 * 31 + 2352 / 7 is 73,248, which is 32 modulo 256. A read that starts one sector off
// therefore cannot match. The pattern repeats after eight sectors.
Bytes samples(std::size_t bytes, std::uint8_t seed) {
  Bytes out(bytes);
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 31 + i / 7);
  return out;
}

// The end is exclusive, as in `AudioTrack`, so the bounds of a track can be passed straight in.
Bytes slice(const Bytes& bytes, std::uint64_t first_sector, std::uint64_t end_sector) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(first_sector * kCdSectorBytes),
               bytes.begin() + static_cast<std::ptrdiff_t>(end_sector * kCdSectorBytes));
}

TEST(CdAudio, TheHeaderIsTheCdFormatOfAWavFile) {
  // Covers no data, a single sector, and 75 sectors, which make 176,400 bytes or one second of
  // sound. The expected header comes from a separate writer, so a mistake in `wav_header` is not
  // repeated in the expectation.
  for (std::uint32_t sectors : {0u, 1u, 75u}) {
    const Bytes data(sectors * kCdSectorBytes, 0x5a);
    const Bytes wav = testkit::WavWriter().fmt({}).data(data).bytes();
    const auto header = wav_header(static_cast<std::uint32_t>(data.size()));
    EXPECT_EQ(Bytes(header.begin(), header.end()), Bytes(wav.begin(), wav.begin() + 44)) << sectors;
  }
  EXPECT_EQ(wav_header(0)[4], 36) << "RIFF length of an empty track";
  // The longest track: its RIFF length, 36 bytes more, still fits 32 bits.
  const auto longest = wav_header(static_cast<std::uint32_t>(1'826'091 * kCdSectorBytes));
  // 1,826,091 sectors are 4,294,966,032 bytes, 0xFFFFFB10. Adding 36 gives 0xFFFFFB34, stored
  // lowest byte first.
  EXPECT_EQ(Bytes(longest.begin() + 4, longest.begin() + 8), (Bytes{0x34, 0xfb, 0xff, 0xff}));
  EXPECT_EQ(Bytes(longest.begin() + 40, longest.end()), (Bytes{0x10, 0xfb, 0xff, 0xff}));
  EXPECT_EQ(staged_track_name(2), "cdaudio/track02.wav");
  EXPECT_EQ(staged_track_name(11), "cdaudio/track11.wav");
}

TEST(CdAudio, EachTrackBecomesAWavOfItsSectorsOrAWarning) {
  testkit::TempDir dir;
  // Ten sectors, so the valid tracks end at sector 10 at the latest and track 5, which asks for
  // sectors 8 to 11, finds only two of its four.
  const Bytes bin = samples(10 * kCdSectorBytes, 3);
  testkit::write_file(dir / "disc.bin", bin);
  const Path file = dir / "disc.bin";
  // The numbers are out of order on purpose: warnings and entries have to follow the list, not the
  // track numbers. Good and bad tracks alternate, so a failure must not stop the ones after it.
  const std::vector<AudioTrack> tracks = {
      {file, 1, 4, 2},
      {file, 4, 4, 3},                         // no sectors at all
      {file, 8, 12, 5},                        // runs past the end of the BIN
      {file, 0, 1'826'091, 4},                 // the most a WAV can hold: it fits, so the short image is what fails
      {file, 0, 1'826'092, 6},                 // one sector more than a WAV can hold
      {file, 0, ~std::uint64_t{0} / 2000, 7},  // more bytes than 64 bits count
      {dir / "missing.bin", 0, 1, 8},
      {file, 6, 10, 11},
  };
  // An entry that is already there shows that staging appends. Its presence must also not be
  // mistaken for a written track.
  std::vector<validation::ManifestFile> entries{{"PRELOAD.DAT", 1, std::string(64, '0')}};
  // A start other than zero shows that the caller's counter is continued and not reset.
  std::uint64_t step = 5;
  std::vector<SetupProgress> reports;
  const auto warnings =
      stage_music(tracks, dir / "stage", entries, step, 20, [&](const SetupProgress& p) { reports.push_back(p); });

  // There is no closing "Music disabled" line, because three tracks were written. Tracks 6 and 7
  // fail on arithmetic alone, before the image is opened.
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                "CD track 05 unavailable: Truncated CD track 5: the image ends before the track does",
                "CD track 04 unavailable: Truncated CD track 4: the image ends before the track does",
                "CD track 06 unavailable: CD track exceeds WAV's 32-bit length limit",
                "CD track 07 unavailable: CD audio size overflow",
                "CD track 08 unavailable: " + std::make_error_code(std::errc::no_such_file_or_directory).message(),
            }));
  EXPECT_EQ(step, 13u) << "one step per track, failed ones included";
  ASSERT_EQ(reports.size(), 8u);
  EXPECT_EQ(reports[0], (SetupProgress{"Extracting CD audio", "CD track 02", 5, 20}));
  // Reports are sent before the step is counted, so the eighth carries 12 although `step` ends at
  // 13.
  EXPECT_EQ(reports[7], (SetupProgress{"Extracting CD audio", "CD track 11", 12, 20}));

  // Track 3 has no sectors and still counts as written: its file is the bare 44-byte header.
  const std::pair<std::uint8_t, Bytes> written[] = {{2, slice(bin, 1, 4)}, {3, {}}, {11, slice(bin, 6, 10)}};
  ASSERT_EQ(entries.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& [number, data] = written[i];
    const auto header = wav_header(static_cast<std::uint32_t>(data.size()));
    Bytes wav(header.begin(), header.end());
    wav.insert(wav.end(), data.begin(), data.end());
    const std::string name = staged_track_name(number);
    EXPECT_EQ(testkit::read_file(dir / "stage" / name), wav) << name;
    // Index 0 is the preloaded entry, so the written tracks start at 1. Size and digest cover
    // header and samples together.
    EXPECT_EQ(entries[i + 1], (validation::ManifestFile{name, wav.size(), validation::digest(wav)}));
  }
  EXPECT_EQ(testkit::file_names(dir / "stage" / "cdaudio"),
            (std::vector<std::string>{"track02.wav", "track03.wav", "track11.wav"}))
      << "a failed track leaves no file behind";
}

TEST(CdAudio, NoTrackWrittenDisablesMusic) {
  testkit::TempDir dir;
  std::vector<validation::ManifestFile> entries;
  std::uint64_t step = 0;
  // The empty sink shows that staging also works when nobody listens for progress.
  EXPECT_EQ(stage_music({{dir / "missing.bin", 0, 1, 2}}, dir / "stage", entries, step, 1, {}),
            (std::vector<std::string>{
                "CD track 02 unavailable: " + std::make_error_code(std::errc::no_such_file_or_directory).message(),
                "Music disabled: no CD audio tracks could be extracted"}));
  // An empty list fails no track, so the closing line stands alone.
  EXPECT_EQ(stage_music({}, dir / "stage", entries, step, 1, {}),
            std::vector<std::string>{"Music disabled: no CD audio tracks could be extracted"});

  // A plain file occupies the folder's name, so creating the folder fails and staging returns
  // before its loop.
  testkit::write_text(dir / "blocked" / "cdaudio", "a file where the folder goes");
  const auto blocked = stage_music({{dir / "missing.bin", 0, 1, 2}}, dir / "blocked", entries, step, 1, {});
  ASSERT_EQ(blocked.size(), 1u);
  EXPECT_TRUE(blocked[0].starts_with("Music disabled: cannot prepare audio directory: ")) << blocked[0];
  // The counter is shared by all three calls; only the first had a track to try and reached the
  // increment.
  EXPECT_EQ(step, 1u) << "no track was tried";
}

class ExtractMusic : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::InstallationWriter().write(dir / "game");
    // Results are compared with resolved paths, so the expected root is resolved too, in case the
    // temporary folder is reached through a link.
    root = fs::canonical(dir / "game");
    // Lengths of 2,252, 4,604 and 6,956 bytes, each 100 short of a whole number of sectors.
    for (std::uint8_t n = 0; n < 3; ++n) tracks.push_back(samples((n + 1) * kCdSectorBytes - 100, n));
    const Bytes iso = testkit::game_disc();
    sheet = testkit::write_bin_cue(dir.path(), "Kalto", iso, testkit::RawMode::Mode1, tracks, 2).sheet;
    testkit::write_file(dir / "data.iso", iso);
  }

  std::expected<SetupOutcome, std::string> extract(const Path& image) {
    auto opened = disc::DiscImage::open(image);
    if (!opened) return std::unexpected(opened.error());
    // Reports pile up over several runs in one test, so only the last elements belong to the
    // latest run.
    return extract_music(*opened, dir / "game", [&](const SetupProgress& p) { reports.push_back(p); });
  }

  validation::InstallManifest manifest() const {
    auto read = validation::read_manifest(root, root / "kalto-installation.json");
    // Throws because the fatal assertions of GoogleTest work only in functions returning void; the
    // framework reports the exception as a failure of the test.
    if (!read) throw std::runtime_error(read.error());
    return *read;
  }

  testkit::TempDir dir;
  Path root;
  std::vector<Bytes> tracks;
  Path sheet;
  std::vector<SetupProgress> reports;
};

TEST_F(ExtractMusic, CreatesTheManifestAndReplacesItsOwnEntriesOnTheNextRun) {
  const auto first = extract(sheet);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->destination, root);
  // Three tracks and the manifest itself. No target existed before, so nothing was backed up.
  EXPECT_EQ(first->files_written, 4u);
  EXPECT_FALSE(first->backup);
  EXPECT_EQ(first->notes,
            std::vector<std::string>{"Disc soundtrack incomplete; no audio tracks [5, 6, 7, 8, 9, 10, 11]"});
  EXPECT_EQ(first->report.music.found(), 3u);
  EXPECT_EQ(reports.back(), (SetupProgress{"Complete", "CD audio extracted and verified", 3, 3}));
  auto written = manifest();
  EXPECT_EQ(written.version, 1u);
  EXPECT_EQ(written.source, fs::canonical(sheet).string());
  ASSERT_EQ(written.files.size(), 3u);

  // An entry written by another tool in other letter case is the same file;
  // entries of other files stay.
  written.files[0].path = "CDAUDIO/Track02.wav";
  testkit::write_text(root / "notes.txt", "kept");
  // Listed but never staged, so the commit skips the file and its entry must come through the
  // update unchanged.
  written.files.insert(written.files.begin(), {"notes.txt", 4, validation::digest(Bytes{'k', 'e', 'p', 't'})});
  ASSERT_TRUE(validation::write_manifest(root, written));
  const auto second = extract(sheet);
  ASSERT_TRUE(second) << second.error();
  std::vector<std::string> paths;
  for (const auto& file : manifest().files) paths.push_back(file.path);
  // The entry with altered case is gone, replaced by the name that staging uses; a case-sensitive
  // match would have left five entries.
  EXPECT_EQ(paths, (std::vector<std::string>{"notes.txt", "cdaudio/track02.wav", "cdaudio/track03.wav",
                                             "cdaudio/track04.wav"}));
  EXPECT_EQ(second->files_written, 1u) << "the tracks in place are right already; only the manifest changes";
  // The old manifest is the one file replaced, so it alone needs a backup.
  ASSERT_TRUE(second->backup);
  EXPECT_TRUE(fs::exists(*second->backup / "kalto-installation.json"));
}

TEST_F(ExtractMusic, AnImageWithoutAudioChangesNothing) {
  const auto outcome = extract(dir / "data.iso");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->files_written, 0u);
  // The image's own note comes first, then the one from `extract_music`, which stops there before
  // staging a track.
  EXPECT_EQ(outcome->notes, (std::vector<std::string>{"Music disabled: this data-only ISO contains no CD audio tracks.",
                                                      "Music disabled: no usable audio tracks are available in this "
                                                      "image"}));
  EXPECT_TRUE(validation::is_ready(outcome->report));
  EXPECT_FALSE(fs::exists(root / "kalto-installation.json"));
  EXPECT_FALSE(fs::exists(root / "cdaudio"));
}

}  // namespace
}  // namespace qel_game::setup::install::cd_audio_test
