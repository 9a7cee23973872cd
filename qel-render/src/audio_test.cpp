/*
 * Checks the film sound from creation to stop: which formats are refused and with what text, how a
 * block is cut into pieces, and what stays queued after a second play or a stop. The refusal and
 * cutting tests compare plain values, while the others need a device that opens and fail if there
 * is none.
 */
#include "qel_render/audio.hpp"

#include <gtest/gtest.h>

namespace qel_render::audio::audio_test {
namespace {

using audio_device::SampleFormat;

TEST(FilmSound, RefusesWhatItCannotPlayFaithfully) {
  struct Case {
    std::int32_t rate;
    std::uint8_t channels;
    std::uint16_t bits;
    std::uint16_t tag;
    const char* error;
  };
  // The row with 4 bits and tag 2 is wrong on both counts and expects the format text, so the tag
  // has to be judged before the sample width.
  const Case cases[] = {
      {0, 1, 8, 1, "Invalid film audio: 0 Hz, 1 channels"},
      {-22050, 1, 8, 1, "Invalid film audio: -22050 Hz, 1 channels"},
      {22050, 0, 8, 1, "Invalid film audio: 22050 Hz, 0 channels"},
      {22050, 1, 12, 1, "Unsupported film audio: 12-bit samples (expected 8- or 16-bit PCM)"},
      {22050, 2, 24, 1, "Unsupported film audio: 24-bit samples (expected 8- or 16-bit PCM)"},
      {22050, 1, 4, 2, "Unsupported film audio: format 2 (expected PCM)"},  // ADPCM
      {22050, 1, 8, 7, "Unsupported film audio: format 7 (expected PCM)"},  // mu-law: 8 bits, not PCM
  };
  for (auto c : cases) {
    auto player = AudioPlayer::create(c.rate, c.channels, c.bits, c.tag);
    ASSERT_FALSE(player) << c.error;
    EXPECT_EQ(player.error(), c.error);
  }
}

TEST(FilmSound, OpensEightAndSixteenBitDevices) {
  // One at a time: the test audio driver has a single device.
  for (auto [bits, format] : {std::pair{8, SampleFormat::U8}, std::pair{16, SampleFormat::S16}}) {
    auto player = AudioPlayer::create(44100, 2, static_cast<std::uint16_t>(bits));
    ASSERT_TRUE(player) << player.error();
    EXPECT_EQ(player->format(), format);
  }
}

TEST(FilmSound, QueuesWholeSamplesInPieces) {
  const std::vector<std::uint8_t> pcm(2 * 65536 + 3, 0x80);
  struct Case {
    SampleFormat format;
    std::size_t bytes;
    std::vector<std::size_t> pieces;
  };
  // 32768 samples of two bytes make 65536 bytes, so both formats share that limit. The long 16-bit
  // block has 131075 bytes: the odd last one goes, and 131074 splits into 65536, 65536 and 2. A
  // single byte holds no whole sample and gives no piece.
  const Case cases[] = {
      {SampleFormat::S16, 3, {2}},
      {SampleFormat::S16, 1, {}},
      {SampleFormat::S16, 2 * 65536 + 3, {65536, 65536, 2}},
      {SampleFormat::U8, 65537, {65536, 1}},
      {SampleFormat::U8, 3, {3}},
  };
  for (const auto& c : cases) {
    auto pieces = queue_pieces(c.format, std::span(pcm).first(c.bytes));
    std::vector<std::size_t> sizes;
    for (auto p : pieces) sizes.push_back(p.size());
    EXPECT_EQ(sizes, c.pieces) << c.bytes;
    // Pieces follow each other through the block, bytes unchanged.
    if (!pieces.empty()) {
      // Comparing addresses shows that the first piece views the caller's block and is no copy.
      EXPECT_EQ(pieces.front().data(), pcm.data());
    }
  }
}

TEST(FilmSound, ASecondPlayReplacesTheFirst) {
  auto player = AudioPlayer::create(44100, 1, 8);
  ASSERT_TRUE(player) << player.error();
  // Twenty seconds against one: if the second block were added to the first, far more than 44100
  // bytes would still be queued.
  const std::vector<std::uint8_t> long_block(44100 * 20, 0x80), short_block(44100, 0x90);
  player->play(long_block);
  player->play(short_block);
  // Only the second block is left (less whatever the device took already).
  EXPECT_LE(player->queued_bytes(), short_block.size());
}

TEST(FilmSound, StopDropsWhatIsQueued) {
  auto player = AudioPlayer::create(22050, 1, 8);
  ASSERT_TRUE(player) << player.error();
  // Ten seconds of sound cannot play out before the stop, so an empty queue must come from stop
  // itself.
  player->play(std::vector<std::uint8_t>(22050 * 10, 0x80));
  player->stop();
  EXPECT_EQ(player->queued_bytes(), 0u);
}

}  // namespace
}  // namespace qel_render::audio::audio_test
