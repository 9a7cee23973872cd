/*
 * Checks the film reader through its public calls, with films built in memory and, where ffmpeg is
 * installed, against ffmpeg in both directions. A test builds a byte stream with the test kit's
 * writers, hands it to `open`, then compares header values, collected chunks or decoded pixels.
 * Expected pictures are top-down RGB555 and pass through `rgba` before they meet the decoder's
 * output. Frame codes instead go block by block from the bottom-left, so several tests convert a
 * block number into a row counted up from the bottom. Frames are deltas, so what a test expects
 * depends on the frames decoded before.
 */
#include "qel_formats/avi.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testkit/avi_writer.hpp"
#include "testkit/byte_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/riff_writer.hpp"

namespace qel_formats::avi::avi_test {
namespace {

using testkit::AviWriter;
using testkit::Msv1Frame;
using Picture = std::vector<std::uint16_t>;  // top-down RGB555

// Expands each pixel to four bytes. The result is opaque throughout, so it equals a decoded
// picture only where every block has been drawn; untouched pixels keep alpha 0.
std::vector<std::uint8_t> rgba(const Picture& p) {
  std::vector<std::uint8_t> out;
  for (auto v : p) {
    auto c = testkit::rgba_from_rgb555(v);
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

// An 8x8 picture: four 4x4 blocks, two in one colour, two in a two-colour pattern.
Picture checker(std::uint16_t a, std::uint16_t b) {
  Picture p(64);
  // Top-left and bottom-right blocks are plain `a`; the other two alternate `b` with a near
  // neighbour of `a`. The XOR with 0x0421 flips the lowest bit of each 5-bit channel: 0x001f
  // becomes 0x043e. Bit 15 stays as it was in `a`, so the value is still a plain RGB555 colour.
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 8; ++x)
      p[y * 8 + x] = (x < 4) == (y < 4) ? a : (x + y) % 2 != 0 ? b : static_cast<std::uint16_t>(a ^ 0x0421);
  return p;
}

// If the film opens after all, the expectation records the failure and a placeholder error is
// returned, because calling `error()` on a result that holds a value is undefined.
AviError error_of(const std::vector<std::uint8_t>& bytes) {
  auto film = AviPlayer::open(bytes);
  EXPECT_FALSE(film);
  return film ? AviError{AviError::Kind::NotRiff} : film.error();
}

TEST(AviPlayer, RefusesWhatItCannotPlay) {
  testkit::ByteWriter bare;
  bare.text("RIFF").u32(4).text("AVI ");
  testkit::ByteWriter wave;
  wave.text("RIFF").u32(4).text("WAVE");
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  // The second case stops one byte short of the 12 bytes that RIFF, the size and the form type
  // take, so it counts as no RIFF file at all, not as a wrong form type. Where the compression is
  // empty, the error names the handler's code.
  const Case cases[] = {
      {{}, "Not a RIFF file"},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I'}, "Not a RIFF file"},
      {wave.bytes(), "Not an AVI file"},
      {bare.bytes(), "No video stream found"},
      {AviWriter(8, 8).handler("cvid").compression("").bytes(), "Unsupported codec: cvid"},
      // The format's compression code overrides the stream handler.
      {AviWriter(8, 8).handler("MSVC").compression("IV50").bytes(), "Unsupported codec: IV50"},
      {AviWriter(8, 8).handler(std::string("\xff\xfe\x01\x02", 4)).compression("").bytes(),
       "Unsupported codec: ????"},
      {AviWriter(4100, 8).bytes(), "Picture too large: 4100x8 (at most 4096x4096)"},
      // |INT32_MIN| does not fit an i32; it is still only a (too large) size.
      {AviWriter(8, 8).format_height(INT32_MIN).bytes(), "Picture too large: 8x2147483648 (at most 4096x4096)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.bytes).to_string(), c.text) << c.text;
}

TEST(AviPlayer, AcceptsTheCodecNamesInAnyCaseAndNone) {
  for (const char* code : {"msvc", "MSVC", "Cram", "wham", ""}) {
    auto film = AviPlayer::open(AviWriter(8, 8).handler(code).compression(code).bytes());
    // The streamed message is evaluated only when the expectation fails, so `error()` is not
    // called on a film that opened.
    EXPECT_TRUE(film) << code << ": " << film.error().to_string();
  }
}

TEST(AviPlayer, ReadsHeadersWithTheirDefaults) {
  // Zero in both the frame time and the stream rate must leave the default of 15 fps and must not
  // be divided by. The empty frame still counts as one.
  auto plain = AviPlayer::open(AviWriter(8, 4).microseconds_per_frame(0).stream_rate(0, 0).frame({}).bytes());
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->fps(), 15.0f);
  EXPECT_EQ(plain->sample_rate(), 22050u);
  EXPECT_EQ(plain->channels(), 1u);
  EXPECT_EQ(plain->bits(), 8u);
  EXPECT_EQ(plain->frame_count(), 1u);

  // 1,000,000 / 40,000 microseconds gives 25 fps, used here because the stream's own rate is 0/0.
  auto rated = AviPlayer::open(AviWriter(8, 4).microseconds_per_frame(40000).stream_rate(0, 0).bytes());
  ASSERT_TRUE(rated);
  EXPECT_EQ(rated->fps(), 25.0f);
  // The stream header comes after the main header and wins.
  auto stream = AviPlayer::open(AviWriter(8, 4).microseconds_per_frame(40000).stream_rate(30000, 1001).bytes());
  ASSERT_TRUE(stream);
  EXPECT_FLOAT_EQ(stream->fps(), 30000.0f / 1001.0f);

  // A negative height marks rows stored top-down; the size reported is its absolute value. No
  // frame is added, so the 40 comes from the header and may differ from `frames().size()`. The
  // picture has its full 12 * 8 * 4 = 384 bytes before anything is decoded.
  auto top_down = AviPlayer::open(AviWriter(12, 8).format_height(-8).total_frames(40).bytes());
  ASSERT_TRUE(top_down);
  EXPECT_EQ(top_down->width(), 12u);
  EXPECT_EQ(top_down->height(), 8u);
  EXPECT_EQ(top_down->frame_count(), 40u);
  EXPECT_EQ(top_down->picture().size(), 12u * 8 * 4);
}

// No audio stream is described here, so this reads the default tag. It returns a copy, which
// outlives the temporary film.
std::uint16_t plain_audio_format() { return AviPlayer::open(AviWriter(4, 4).bytes())->audio_format(); }

TEST(AviPlayer, CollectsAudioChunksInFileOrder) {
  auto film = AviPlayer::open(AviWriter(4, 4)
                                  .audio({.format_tag = 2, .channels = 2, .sample_rate = 11025, .bits = 16})
                                  .audio_chunk({1, 2, 3})  // odd: a pad byte follows
                                  .frame({0x00, 0x80})
                                  .audio_chunk({4, 5})
                                  .bytes());
  ASSERT_TRUE(film);
  // Neither the pad byte after the odd chunk nor the video chunk between the two may show up in
  // the joined audio.
  EXPECT_EQ(film->audio(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(film->frames().size(), 1u);
  EXPECT_EQ(film->sample_rate(), 11025u);
  EXPECT_EQ(film->channels(), 2u);
  EXPECT_EQ(film->bits(), 16u);
  // Tag 2 is reported as stored: a format other than PCM does not make `open` fail.
  EXPECT_EQ(film->audio_format(), 2u);
  EXPECT_EQ(plain_audio_format(), 1u);
}

TEST(AviPlayer, SurvivesDeeplyNestedLists) {
  // Each level is a "LIST hdrl" holding the next; a recursive walk would run
  // out of stack long before the end.
  constexpr std::uint32_t kLevels = 100000;
  testkit::ByteWriter w;
  // Each level costs 12 bytes: id, size and list type. The size field leaves out the id and
  // itself, so the outermost list declares 4 + 12 * 99999 = 1199992 and the innermost just 4, for
  // its type.
  w.text("RIFF").u32(4 + 12 * kLevels).text("AVI ");
  for (std::uint32_t i = 0; i < kLevels; ++i) w.text("LIST").u32(4 + 12 * (kLevels - 1 - i)).text("hdrl");
  const auto& bytes = w.bytes();
  EXPECT_EQ(error_of(bytes).kind, AviError::Kind::NoVideoStream);
}

TEST(AviPlayer, DecodesFramesAndRestartsWhenSeekingBack) {
  const Picture p0 = checker(0x001f, 0x7c00);
  Picture p1 = p0;  // only the top-right block changes
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 4; x < 8; ++x) p1[y * 8 + x] = 0x03e0;
  Picture p2 = p1;  // the bottom-left block gets one colour pair per quadrant
  const std::array<std::uint16_t, 8> quad{0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0008};
  for (std::uint32_t i = 0; i < 16; ++i) {
    const std::uint32_t row = i / 4, col = i % 4;  // row 0 is the block's bottom row
    // Pairs 0 and 1 are the bottom-left and bottom-right quadrants, 2 and 3 the top ones. A set
    // flag bit picks the pair's first colour. For i = 2, bit 2 of 0x1234 is set and the pair is 1,
    // so pixel (2, 7) gets quad[2] = 0x0003; for i = 0 the bit is clear and pixel (0, 7) gets
    // quad[1] = 0x0002.
    const std::uint32_t pair = (row & 2) + (col >> 1);
    const bool first = (0x1234 >> i & 1) != 0;
    p2[(7 - row) * 8 + col] = quad[pair * 2 + (first ? 0 : 1)];
  }
  // Blocks are coded bottom-left, bottom-right, top-left, top-right, so skipping three reaches the
  // top-right one. The last frame codes only its first block and ends; the others keep their
  // pixels.
  const auto bytes = AviWriter(8, 8)
                         .frame(testkit::encode_msvideo1(p0, 8, 8))
                         .frame(Msv1Frame().skip(3).fill(0x03e0).bytes())
                         .frame(Msv1Frame().eight_colour(0x1234, quad).bytes())
                         .bytes();
  auto film = AviPlayer::open(bytes);
  ASSERT_TRUE(film);
  ASSERT_EQ(film->frames().size(), 3u);
  // `decode_frame` returns a view, so the bytes are copied out before a later call can change the
  // picture.
  auto show = [&](std::size_t n) {
    auto span = film->decode_frame(n);
    return std::vector<std::uint8_t>(span.begin(), span.end());
  };
  EXPECT_EQ(show(0), rgba(p0));
  EXPECT_EQ(show(2), rgba(p2));  // applies frames 1 and 2
  EXPECT_EQ(show(2), rgba(p2));
  EXPECT_EQ(show(7), rgba(p2));  // past the end: unchanged
  // The request for frame 7 must not move the position either, or the next seek would start from a
  // wrong place.
  EXPECT_EQ(film->last_decoded(), 2u);
  EXPECT_EQ(show(1), rgba(p1));  // back: cleared, frames 0 and 1 again

  // Seeking back to a frame that does not cover the picture shows what that
  // frame and its predecessors drew on a cleared picture, nothing of the later ones.
  auto partial = AviPlayer::open(AviWriter(8, 8)
                                     .frame(Msv1Frame().skip(1).fill(0x001f).bytes())
                                     .frame(Msv1Frame().fill(0x7c00).fill(0x7c00).fill(0x7c00).fill(0x7c00).bytes())
                                     .bytes());
  ASSERT_TRUE(partial);
  // Frame 1 paints every block red first, so any red left after the seek back would show that the
  // picture was not cleared.
  partial->decode_frame(1);
  auto first = partial->decode_frame(0);
  Picture expect(64, 0);
  for (std::uint32_t y = 4; y < 8; ++y)
    for (std::uint32_t x = 4; x < 8; ++x) expect[y * 8 + x] = 0x001f;
  auto want = rgba(expect);
  // `rgba` turns colour 0 into opaque black, while a cleared picture is zero in alpha too. Zero
  // can mark the undrawn pixels because the one drawn colour is 0x001f.
  for (std::size_t i = 0; i < want.size(); i += 4)
    if (expect[i / 4] == 0) std::fill(want.begin() + static_cast<std::ptrdiff_t>(i), want.begin() + static_cast<std::ptrdiff_t>(i) + 4, 0);
  EXPECT_EQ(std::vector<std::uint8_t>(first.begin(), first.end()), want);
}

TEST(AviPlayer, SkipCodesKeepBlocks) {
  // Sixteen blocks in a 16x16 picture; frame 0 paints them all red, frame 1
  // starts with a skip code and paints every block after it blue.
  struct Case {
    std::uint16_t code;
    std::size_t kept;
  };
  // The low ten bits hold the number of blocks to keep, so 0x8403 keeps 3. A count of zero still
  // keeps one block, and 0x8410 covers the whole picture with no code after it.
  const Case cases[] = {{0x8400, 1}, {0x8401, 1}, {0x8403, 3}, {0x840f, 15}, {0x8410, 16}};
  for (auto c : cases) {
    Msv1Frame red, blue;
    for (int i = 0; i < 16; ++i) red.fill(0x7c00);
    // Codes are stored low byte first: 0x8403 goes out as 03 84.
    blue.raw(std::vector<std::uint8_t>{static_cast<std::uint8_t>(c.code), static_cast<std::uint8_t>(c.code >> 8)});
    for (std::size_t i = c.kept; i < 16; ++i) blue.fill(0x001f);
    auto film = AviPlayer::open(AviWriter(16, 16).frame(red.bytes()).frame(blue.bytes()).bytes());
    ASSERT_TRUE(film);
    auto pic = film->decode_frame(1);
    for (std::size_t block = 0; block < 16; ++block) {
      // Block k's bottom-left pixel: block rows go up from the bottom of the picture.
      const std::size_t y = 15 - (block / 4) * 4, x = (block % 4) * 4;
      // Red is the first byte of a pixel: 0xff from 0x7c00, 0 from the blue 0x001f. Block 5, for
      // example, is looked up at x = 4, y = 11.
      const std::uint8_t red_byte = pic[(y * 16 + x) * 4];
      EXPECT_EQ(red_byte, block < c.kept ? 0xff : 0x00) << std::hex << c.code << " block " << block;
    }
  }
}

TEST(AviPlayer, DamagedFramesDrawWhatTheyHold) {
  const auto full = Msv1Frame().fill(0x7fff).fill(0x7fff).fill(0x7fff).fill(0x7fff).bytes();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> frame;
    std::size_t blocks_drawn;  // of the four, in coding order
  };
  // A code that is cut short draws nothing of its block, and the blocks before it stay drawn. In
  // the last case the top bit of 0x801f announces eight colours, but only three are there.
  const Case cases[] = {
      {"one byte", {0x00}, 0},
      {"empty", {}, 0},
      {"fill then half a code", Msv1Frame().fill(0x001f).raw(std::vector<std::uint8_t>{0x00}).bytes(), 1},
      {"two-colour code without its second colour",
       Msv1Frame().fill(0x001f).raw(std::vector<std::uint8_t>{0x0f, 0x00, 0x1f, 0x00, 0x00}).bytes(), 1},
      {"eight-colour code cut short",
       Msv1Frame().fill(0x001f).fill(0x001f).raw(std::vector<std::uint8_t>{0x0f, 0x00, 0x1f, 0x80, 1, 2, 3, 4})
           .bytes(),
       2},
  };
  for (const auto& c : cases) {
    auto film = AviPlayer::open(AviWriter(8, 8).frame(full).frame(c.frame).bytes());
    ASSERT_TRUE(film);
    // Frame 0 has made all four blocks white, so a red byte of 0xff means the damaged frame left
    // that block alone.
    auto pic = film->decode_frame(1);
    for (std::size_t block = 0; block < 4; ++block) {
      const std::size_t y = 7 - (block / 2) * 4, x = (block % 2) * 4;
      const std::uint8_t red_byte = pic[(y * 8 + x) * 4];
      EXPECT_EQ(red_byte, block < c.blocks_drawn ? 0 : 0xff) << c.name << " block " << block;
    }
  }
}

TEST(AviPlayer, LeavesUncodedEdgesAlone) {
  // 6x6: one block, at the bottom-left; the top two rows and the right two
  // columns are beyond the last full block.
  auto film = AviPlayer::open(AviWriter(6, 6).frame(Msv1Frame().fill(0x7fff).bytes()).bytes());
  ASSERT_TRUE(film);
  auto pic = film->decode_frame(0);
  // Alpha tells drawn from undrawn, as a cleared picture has alpha 0. The single block covers
  // columns 0 to 3 and rows 2 to 5.
  for (std::size_t y = 0; y < 6; ++y)
    for (std::size_t x = 0; x < 6; ++x)
      EXPECT_EQ(pic[(y * 6 + x) * 4 + 3], (y >= 2 && x < 4) ? 255 : 0) << x << "," << y;
}

// ffmpeg's own encoder writes the film; its decoder's picture is the reference.
TEST(AviPlayer, MatchesFfmpegOnItsOwnFilm) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  testkit::TempDir dir;
  const auto avi = (dir / "x.avi").string();
  const auto raw = (dir / "x.raw").string();
  // Five frames a second for two seconds gives the ten frames expected below. Passthrough stops
  // ffmpeg from repeating or dropping frames, so raw picture n matches stored frame n.
  auto enc = testkit::run_process({"/bin/sh", "-c",
                                   "ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=5 -t 2 -c:v msvideo1 "
                                   "-y '" + avi + "' && ffmpeg -v error -i '" + avi +
                                       "' -fps_mode passthrough -f rawvideo -pix_fmt rgb555le -y '" + raw + "'"});
  ASSERT_EQ(enc.exit_code, 0) << enc.err;
  auto film = AviPlayer::open(testkit::read_file(avi));
  ASSERT_TRUE(film) << film.error().to_string();
  ASSERT_EQ(film->width(), 64u);
  ASSERT_EQ(film->height(), 48u);
  EXPECT_EQ(film->fps(), 5.0f);
  const auto reference = testkit::read_file(raw);
  const std::size_t frame_bytes = 64 * 48 * 2;
  ASSERT_EQ(reference.size() % frame_bytes, 0u);
  const std::size_t frames = reference.size() / frame_bytes;
  ASSERT_EQ(frames, film->frames().size());
  ASSERT_GE(frames, 10u);
  for (std::size_t n = 0; n < frames; ++n) {
    Picture p(64 * 48);
    for (std::size_t i = 0; i < p.size(); ++i) {
      p[i] = static_cast<std::uint16_t>(reference[n * frame_bytes + 2 * i] | reference[n * frame_bytes + 2 * i + 1] << 8);
    }
    auto pic = film->decode_frame(n);
    // Stops at the first mismatch, since later frames build on this picture and would differ as
    // well.
    ASSERT_EQ(std::vector<std::uint8_t>(pic.begin(), pic.end()), rgba(p)) << "frame " << n;
  }
  // Backwards from the end gives the same picture as the straight run did.
  Picture p3(64 * 48);
  for (std::size_t i = 0; i < p3.size(); ++i)
    p3[i] = static_cast<std::uint16_t>(reference[3 * frame_bytes + 2 * i] | reference[3 * frame_bytes + 2 * i + 1] << 8);
  auto back = film->decode_frame(3);
  EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.end()), rgba(p3));
}

// The other way round: ffmpeg decodes our writer's film to the pictures we encoded.
TEST(AviPlayer, FfmpegReadsTheTestKitFilm) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  testkit::TempDir dir;
  AviWriter writer(16, 8);
  std::vector<Picture> pictures;
  for (std::uint16_t f = 0; f < 3; ++f) {
    Picture p(16 * 8);
    for (std::size_t i = 0; i < p.size(); ++i) {
      // Blocks are numbered from the top here, four to a row: i = 70 is x = 6, y = 4, which is
      // block 5.
      const std::size_t block = (i % 16) / 4 + (i / 16) / 4 * 4;
      // Within one block and frame the XOR value is constant, so a block has two colours at most
      // and fits a two-colour code. The largest value, 7 * 0x0421 + 2 * 0x20 = 0x1d27, leaves bit
      // 15 clear.
      p[i] = static_cast<std::uint16_t>((i % 3 == 0 ? 0x7c00 : 0x001f) ^ (block * 0x0421 + f * 0x20));
    }
    writer.frame(testkit::encode_msvideo1(p, 16, 8));
    pictures.push_back(p);
  }
  testkit::write_file(dir / "kit.avi", writer.bytes());
  auto r = testkit::run_process({"/bin/sh", "-c",
                                 "ffmpeg -v error -i '" + (dir / "kit.avi").string() +
                                     "' -fps_mode passthrough -f rawvideo -pix_fmt rgb555le -y '" +
                                     (dir / "kit.raw").string() + "'"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto raw = testkit::read_file(dir / "kit.raw");
  ASSERT_EQ(raw.size(), 3u * 16 * 8 * 2);
  auto film = AviPlayer::open(writer.bytes());
  ASSERT_TRUE(film);
  for (std::size_t f = 0; f < 3; ++f) {
    Picture theirs(16 * 8);
    for (std::size_t i = 0; i < theirs.size(); ++i) {
      const std::size_t at = (f * theirs.size() + i) * 2;
      theirs[i] = static_cast<std::uint16_t>(raw[at] | raw[at + 1] << 8);
    }
    // This comparison does not involve `AviPlayer`: a failure here points to the test kit's writer
    // or encoder, a failure of the next one alone to the player.
    EXPECT_EQ(theirs, pictures[f]) << "frame " << f;
    auto ours = film->decode_frame(f);
    EXPECT_EQ(std::vector<std::uint8_t>(ours.begin(), ours.end()), rgba(pictures[f])) << "frame " << f;
  }
}

TEST(AviPlayer, TagStrIsTheTextOrQuestionMarks) {
  EXPECT_EQ(tag_str(std::array<std::uint8_t, 4>{'m', 's', 'v', 'c'}), "msvc");
  // A complete two-byte character passes through unchanged. In the next case its lead byte comes
  // last with nothing after it, and the whole tag is replaced, not just the bad byte.
  EXPECT_EQ(tag_str(std::array<std::uint8_t, 4>{0xc3, 0xa9, 'a', 'b'}), "\xc3\xa9" "ab");
  EXPECT_EQ(tag_str(std::array<std::uint8_t, 4>{'a', 'b', 'c', 0xc3}), "????");
  EXPECT_EQ(tag_str(std::array<std::uint8_t, 4>{0xed, 0xa0, 0x80, 'a'}), "????");  // a lone surrogate
}

}  // namespace
}  // namespace qel_formats::avi::avi_test
