// The sample installation's disc image: Kalto.bin holds a MODE2/2352 data
// track with the game's files in the folder KALTO, then the soundtrack as CD
// audio; Kalto.cue describes it. Made from the installation just written, so
// that an install from the disc gives the same files.
#include <fmt/format.h>

#include <cstring>
#include <stdexcept>

#include "sample.hpp"
#include "testkit/cue_writer.hpp"
#include "testkit/iso_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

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

  Bytes bin = testkit::raw_data_sectors(iso.bytes(), testkit::RawMode::Mode2);
  testkit::CueWriter cue;
  cue.file("Kalto.bin").track(1, "MODE2/2352").index(1, 0);
  for (int track = 2; track <= 11; ++track) {
    cue.track(track, "AUDIO");
    if (track == 2) {
      cue.index(0, bin.size() / testkit::kRawSector);
      bin.resize(bin.size() + kPregapSectors * testkit::kRawSector, 0);
    }
    cue.index(1, bin.size() / testkit::kRawSector);
    const Bytes samples =
        wav_samples(testkit::read_file(installation / "cdaudio" / fmt::format("track{:02}.wav", track)));
    bin.insert(bin.end(), samples.begin(), samples.end());
    bin.resize((bin.size() + testkit::kRawSector - 1) / testkit::kRawSector * testkit::kRawSector, 0);
  }
  testkit::write_file(folder / "Kalto.bin", bin);
  testkit::write_text(folder / "Kalto.cue", cue.text());
}

}  // namespace sample
