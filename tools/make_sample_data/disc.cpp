// The sample installation's disc image: Kalto.bin holds a MODE2/2352 data
// track with the game's files in the folder KALTO, then the soundtrack as CD
// audio; Kalto.cue describes it. Made from the installation just written, so
// that an install from the disc gives the same files.
#include <fmt/format.h>

#include <cstring>
#include <stdexcept>

#include "sample.hpp"
#include "testkit/bin_cue_disc.hpp"
#include "testkit/iso_writer.hpp"
#include "testkit/process.hpp"

namespace sample {

namespace {

constexpr std::uint64_t kPregapSectors = 150;  // two seconds of silence before the first audio track

// The samples of a WAV file: the bytes of its "data" chunk.
Bytes wav_samples(const Bytes& wav) {
  std::size_t at = 12;
  while (at + 8 <= wav.size()) {
    const std::uint32_t size = static_cast<std::uint32_t>(wav[at + 4] | wav[at + 5] << 8 | wav[at + 6] << 16 |
                                                          static_cast<std::uint32_t>(wav[at + 7]) << 24);
    if (std::memcmp(wav.data() + at, "data", 4) == 0 && at + 8 + size <= wav.size()) {
      return Bytes(wav.begin() + static_cast<std::ptrdiff_t>(at + 8),
                   wav.begin() + static_cast<std::ptrdiff_t>(at + 8 + size));
    }
    at += 8 + size + size % 2;
  }
  throw std::runtime_error("WAV file without samples");
}

}  // namespace

void write_disc_image(const std::filesystem::path& installation, const std::filesystem::path& folder) {
  testkit::IsoWriter iso;
  iso.file("KALTO/PRELOAD.DAT", testkit::read_file(installation / "PRELOAD.DAT"));
  for (int tier = 0; tier < kTiers; ++tier) {
    for (int id = 0; id < kOverlayIds; ++id) {
      const std::string name = fmt::format("{}X{}XX.OVL", tier, id);
      iso.file("KALTO/OVERLAY/" + name, testkit::read_file(installation / "Overlay" / name));
    }
  }
  for (const char* film : {"BANNERHI.AVI", "BANNERLO.AVI"}) {
    iso.file(std::string("KALTO/") + film, testkit::read_file(installation / film));
  }

  std::vector<Bytes> soundtrack;
  for (int track = 2; track <= 11; ++track) {
    soundtrack.push_back(
        wav_samples(testkit::read_file(installation / "cdaudio" / fmt::format("track{:02}.wav", track))));
  }
  testkit::write_bin_cue(folder, "Kalto", iso.bytes(), testkit::RawMode::Mode2, soundtrack, kPregapSectors);
}

}  // namespace sample
