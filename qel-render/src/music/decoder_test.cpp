/*
 * Checks the decoder from outside, through open_decoder(), kind() and read(), on files written to
 * a temporary directory. WAVE files built byte by byte cover chunk order, chunk sizes and the
 * exact text of the refusals. Files made by sox and oggenc check it against other writers, and
 * those tests are skipped where the tools are not installed. read_all() drains a decoder the way a
 * player would, so the tests compare whole tracks and not single chunks.
 */
#include "qel_render/music/decoder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testkit/byte_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/wav_writer.hpp"

namespace qel_render::music::decoder_test {
namespace {

using testkit::WavFormat;
using testkit::WavWriter;

// The index is unsigned, so the first values wrap below zero and the cast keeps the low 16 bits:
// -30000, -29993 and so on. After 32762 (i = 8966) comes -32767, so long ramps cover both signs.
// As 7 is odd, no value repeats within 65536 samples, and a lost, doubled or swapped chunk shows
// up in a comparison.
std::vector<std::int16_t> ramp(std::size_t n) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int16_t>(i * 7 - 30000);
  return v;
}

// Stops at the first empty chunk, the decoder's sign for the end, or at an error, which it records
// as a failure before returning what it has so far. `max_chunk` counts samples, not bytes, and is
// only ever raised, so the caller sets its starting value.
std::vector<std::int16_t> read_all(StreamDecoder& d, std::size_t* max_chunk = nullptr) {
  std::vector<std::int16_t> all, chunk;
  for (;;) {
    auto r = d.read(chunk);
    EXPECT_TRUE(r) << r.error();
    if (!r || chunk.empty()) return all;
    if (max_chunk) *max_chunk = std::max(*max_chunk, chunk.size());
    all.insert(all.end(), chunk.begin(), chunk.end());
  }
}

// The shell's `command -v` exits with 0 when it finds the tool; its output is discarded to keep
// the test log readable.
bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

TEST(OpenDecoder, ReadsAWaveFileInChunks) {
  testkit::TempDir dir;
  // 20000 samples are 40000 bytes, more than two full reads, so the decoder must join chunks of
  // 8192, 8192 and 3616 samples without a gap.
  const auto samples = ramp(20000);
  // An odd-sized chunk of another id (with its pad byte) and an 18-byte fmt
  // chunk come before the data.
  WavFormat extended;
  extended.extension = {0, 0};
  // Three bytes, an odd size: a reader that skipped just the stated size would look for the next
  // chunk header one byte early.
  const std::vector<std::uint8_t> note{'h', 'i', '!'};
  testkit::write_file(dir / "t.wav", WavWriter().chunk("LIST", note).fmt(extended).data(samples).bytes());
  auto d = open_decoder(dir / "t.wav");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->kind(), StreamDecoder::Kind::Wav);
  std::size_t max_chunk = 0;
  EXPECT_EQ(read_all(*d, &max_chunk), samples);
  EXPECT_EQ(max_chunk, 8192u);  // 16384 bytes
}

// The header reader has to go past the audio to find the format and then come back. Equal samples
// prove that the file is left at the start of the data and not at the end of the last chunk.
TEST(OpenDecoder, DataBeforeFormatIsFine) {
  testkit::TempDir dir;
  const auto samples = ramp(8);
  testkit::write_file(dir / "t.wav", WavWriter().data(samples).fmt({}).bytes());
  auto d = open_decoder(dir / "t.wav");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(read_all(*d), samples);
}

TEST(OpenDecoder, RefusesBadFilesWithTheirMessages) {
  testkit::TempDir dir;
  const auto good = ramp(4);
  // One and a half stereo frames of 4 bytes each, so the data is refused as incomplete.
  const std::vector<std::uint8_t> six(6, 0);
  WavFormat f22050;
  f22050.sample_rate = 22050;
  // 22050 × 4 bytes per frame, so the byte rate agrees with the sample rate and the file is
  // consistent in itself.
  f22050.byte_rate = 88200;
  WavFormat mono;
  mono.channels = 1;
  WavFormat bad_align;  // the values the message does not show must match too
  bad_align.block_align = 2;
  // Two bytes short of the 16 that the PCM format fields take up.
  const std::vector<std::uint8_t> short_fmt(14, 0);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string message;  // after "<path>: " or as a whole with {path}
  };
  const std::string parse = "Failed to parse {path}: ";
  const Case cases[] = {
      {"short.wav", {'R', 'I', 'F'}, "Failed to read {path}: unexpected end of file"},
      {"mp3.wav", {'I', 'D', '3', 4, 0, 0}, "Unrecognized CD-audio header in {path}"},
      {"riff11.wav", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V'},
       parse + "Cannot read PCM WAVE stream: unexpected end of file"},
      {"avi.wav", testkit::ByteWriter().text("RIFF").u32(4).text("AVI ").bytes(),
       parse + "Expected a RIFF WAVE CD-audio file"},
      {"f22050.wav", WavWriter().fmt(f22050).data(good).bytes(),
       parse + "Unsupported WAVE format: encoding 1, 22050 Hz, 2 channels, 16 bits (expected PCM 44100 Hz stereo "
               "16-bit)"},
      {"mono.wav", WavWriter().fmt(mono).data(good).bytes(),
       parse + "Unsupported WAVE format: encoding 1, 44100 Hz, 1 channels, 16 bits (expected PCM 44100 Hz stereo "
               "16-bit)"},
      {"align.wav", WavWriter().fmt(bad_align).data(good).bytes(),
       parse + "Unsupported WAVE format: encoding 1, 44100 Hz, 2 channels, 16 bits (expected PCM 44100 Hz stereo "
               "16-bit)"},
      {"data6.wav", WavWriter().fmt({}).data(six).bytes(), parse + "Empty, duplicate, or incomplete stereo WAVE data"},
      {"data0.wav", WavWriter().fmt({}).data(std::vector<std::uint8_t>{}).bytes(),
       parse + "Empty, duplicate, or incomplete stereo WAVE data"},
      {"data2x.wav", WavWriter().fmt({}).data(good).data(good).bytes(),
       parse + "Empty, duplicate, or incomplete stereo WAVE data"},
      {"fmt14.wav", WavWriter().chunk("fmt ", short_fmt).data(good).bytes(),
       parse + "Short or duplicate PCM WAVE format fields"},
      {"fmt2x.wav", WavWriter().fmt({}).fmt({}).data(good).bytes(), parse + "Short or duplicate PCM WAVE format fields"},
      {"nofmt.wav", WavWriter().data(good).bytes(), parse + "WAVE file has no PCM format chunk"},
      {"empty.wav", WavWriter().bytes(), parse + "WAVE file has no PCM format chunk"},
      {"nodata.wav", WavWriter().fmt({}).bytes(), parse + "WAVE file has no audio data chunk"},
      {"size3.wav", WavWriter().fmt({}).data(good).size_field(3).bytes(), parse + "Truncated RIFF WAVE container"},
      {"long.wav", WavWriter().fmt({}).data(good).size_field(100).bytes(), parse + "Truncated RIFF WAVE container"},
      // The data chunk claims more than the RIFF body holds.
      {"bigdata.wav", WavWriter().fmt({}).tail(testkit::ByteWriter().text("data").u32(64).zeros(16).bytes()).bytes(),
       parse + "Truncated WAVE chunk payload or padding"},
      // Two bytes after the last chunk: too few for a chunk header.
      {"header.wav", WavWriter().fmt({}).data(good).tail(std::vector<std::uint8_t>{0, 0}).bytes(),
       parse + "Truncated WAVE chunk header"},
      {"odd.wav", WavWriter().fmt({}).data(good).tail(testkit::ByteWriter().text("abcd").u32(1).u8(7).bytes()).bytes(),
       parse + "Truncated WAVE chunk payload or padding"},
  };
  // A file that opens against expectation ends the test at once, since there is no error to
  // compare. A wrong message is only recorded, and the remaining cases still run.
  for (const auto& c : cases) {
    const auto path = dir / c.name;
    testkit::write_file(path, c.bytes);
    auto d = open_decoder(path);
    ASSERT_FALSE(d) << c.name;
    std::string want = c.message;
    // The directory is known only at run time, so the path is filled in here; 6 is the length of
    // `{path}`. Each message must contain the placeholder, or find() returns npos and replace()
    // throws.
    want.replace(want.find("{path}"), 6, path.string());
    EXPECT_EQ(d.error(), want) << c.name;
  }
  // This name was not written above, so the failure comes from opening the file and carries the
  // system's own text.
  auto missing = open_decoder(dir / "none.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to open " + (dir / "none.wav").string() + ": No such file or directory");
}

TEST(OpenDecoder, ReadsWhatSoxWrites) {
  if (!have("sox")) GTEST_SKIP() << "sox not installed";
  testkit::TempDir dir;
  const auto path = (dir / "sox.wav").string();
  auto r = testkit::run_process(
      {"/bin/sh", "-c", "sox -n -r 44100 -c 2 -b 16 -e signed-integer '" + path + "' synth 0.25 sine 440 gain -3"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto d = open_decoder(path);
  ASSERT_TRUE(d) << d.error();
  const auto samples = read_all(*d);
  // 0.25 s at 44100 Hz is 11025 frames of two samples.
  EXPECT_EQ(samples.size(), 2u * 11025);
  const auto raw = testkit::read_file(path);  // sox puts the data at the end
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Counts back from the end of the file, so the length of sox's header does not matter: the
    // 22050 samples are the last 44100 bytes, and sample 0 starts at raw.size() - 44100.
    const std::size_t at = raw.size() - 2 * samples.size() + 2 * i;
    ASSERT_EQ(samples[i], static_cast<std::int16_t>(raw[at] | raw[at + 1] << 8)) << i;
  }
}

TEST(OpenDecoder, ReadsWhatOggencWritesAndRefusesOtherRates) {
  if (!have("sox") || !have("oggenc")) GTEST_SKIP() << "sox or oggenc not installed";
  testkit::TempDir dir;
  const auto ogg = (dir / "t.ogg").string();
  const auto ogg48 = (dir / "t48.ogg").string();
  auto r = testkit::run_process(
      {"/bin/sh", "-c",
       "sox -n -r 44100 -c 2 -b 16 -e signed-integer -t wav - synth 0.5 sine 440 | oggenc -Q -o '" + ogg +
           "' - && sox -n -r 48000 -c 2 -b 16 -e signed-integer -t wav - synth 0.1 sine 440 | oggenc -Q -o '" +
           ogg48 + "' -"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto d = open_decoder(ogg);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->kind(), StreamDecoder::Kind::Ogg);
  const auto samples = read_all(*d);
  // 0.5 s is 22050 frames. Vorbis works in blocks, but the position stored in the last Ogg page
  // trims the padding, so the count comes out exact.
  EXPECT_EQ(samples.size(), 2u * 22050);
  // Vorbis is lossy, so the samples cannot be compared one by one with the input. The peak shows
  // that real audio came through.
  int peak = 0;
  for (auto s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  EXPECT_GT(peak, 10000);  // a loud sine, not silence

  // This file is valid Vorbis, so it passes the header parsing and is refused by the format check
  // after it, which can name the rate it found.
  auto d48 = open_decoder(ogg48);
  ASSERT_FALSE(d48);
  EXPECT_EQ(d48.error(), "Unsupported CD-audio format in " + ogg48 + ": 48000 Hz, 2 channels (expected 44100 Hz stereo)");

  // A damaged Ogg: the page header is there, the Vorbis headers are not.
  auto bytes = testkit::read_file(ogg);
  // 40 bytes keep the OggS mark, so the file is still taken for Ogg, but cut off the first Vorbis
  // header after the 28 bytes of page header.
  bytes.resize(40);
  testkit::write_file(dir / "cut.ogg", bytes);
  auto cut = open_decoder(dir / "cut.ogg");
  ASSERT_FALSE(cut);
  // rfind() from position 0 tests for a prefix. The reason after the path is the library's and is
  // left open here.
  EXPECT_EQ(cut.error().rfind("Failed to parse " + (dir / "cut.ogg").string() + ": ", 0), 0u) << cut.error();
}

}  // namespace
}  // namespace qel_render::music::decoder_test
