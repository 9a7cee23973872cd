// The intro films and the CD-audio soundtrack of the sample installation:
// short synthetic pictures and tones, made with the test kit's writers.
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "sample.hpp"
#include "testkit/avi_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/wav_writer.hpp"

namespace sample {

// Sound is added after each picture in chunks of a fifteenth of a second, so 15 frames carry
// exactly one second of it.
Bytes intro_film(std::uint32_t width, std::uint32_t height) {
  constexpr int kFrames = 15;
  constexpr std::uint32_t kRate = 22050;
  testkit::AviWriter film(width, height);
  film.audio({.channels = 1, .sample_rate = kRate, .bits = 8});
  std::vector<std::uint16_t> picture(std::size_t{width} * height);
  for (int f = 0; f < kFrames; ++f) {
    // Diagonal bands of colour sliding right, a two-colour stripe inside each block.
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const auto band = static_cast<std::uint16_t>((x / 4 + y / 4 + static_cast<std::uint32_t>(f)) % 8);
        // Green rises as blue falls: band 0 is pure blue (0, 31), band 7 gives green 28 and blue
        // 3.
        const std::uint16_t colour = static_cast<std::uint16_t>((band * 4) << 5 | (31 - band * 4));
        // The band is constant within a 4 × 4 block, so reddening one row in four leaves each
        // block just two colours.
        picture[y * width + x] = (y % 4 == 1) ? static_cast<std::uint16_t>(colour | 0x6000) : colour;
      }
    }
    film.frame(testkit::encode_msvideo1(picture, width, height));
    // 22050 / 15 is 1470 with no remainder, so the sound does not drift from the pictures.
    Bytes tone(kRate / 15);
    for (std::size_t i = 0; i < tone.size(); ++i) {
      const double t = static_cast<double>(f * tone.size() + i) / kRate;
      // Unsigned 8-bit sound rests at 128; the swing of 60 stays within 68 to 188.
      tone[i] = static_cast<std::uint8_t>(128 + 60 * std::sin(2 * std::numbers::pi * 330 * t));
    }
    film.audio_chunk(std::move(tone));
  }
  return film.bytes();
}

// The pitch follows the number, 220 Hz for track 2 and 1210 Hz for track 11, so tracks differ by
// ear.
Bytes soundtrack_track(int track) {
  constexpr int kFrames = 44100 / 4;
  std::vector<std::int16_t> samples(2 * kFrames);
  const double hz = 110.0 * track;
  for (int i = 0; i < kFrames; ++i) {
    const double v = 8000 * std::sin(2 * std::numbers::pi * hz * i / 44100.0);
    samples[2 * i] = static_cast<std::int16_t>(v);
    // The right channel mirrors the left, so mixing both to mono gives silence.
    samples[2 * i + 1] = static_cast<std::int16_t>(-v);
  }
  return testkit::cd_wav(samples);
}

void write_media(const std::filesystem::path& root) {
  testkit::write_file(root / "BANNERHI.AVI", intro_film(64, 48));
  testkit::write_file(root / "BANNERLO.AVI", intro_film(32, 24));
  for (int track = 2; track <= 11; ++track) {
    testkit::write_file(root / "cdaudio" / fmt::format("track{:02}.wav", track), soundtrack_track(track));
  }
}

}  // namespace sample
