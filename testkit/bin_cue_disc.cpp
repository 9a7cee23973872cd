/*
 * Builds the whole BIN in memory, and its length so far, in raw sectors, supplies each position in
 * the CUE sheet and track list. Both files are written once all tracks are laid out.
 */
#include "testkit/bin_cue_disc.hpp"

#include <string>

#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace testkit {

BinCueDisc write_bin_cue(const std::filesystem::path& folder, std::string_view name,
                         std::span<const std::uint8_t> volume, RawMode mode,
                         const std::vector<std::vector<std::uint8_t>>& audio, std::uint64_t pregap_sectors) {
  const std::string base(name);
  std::vector<std::uint8_t> bin = raw_data_sectors(volume, mode);
  CueWriter cue;
  cue.file(base + ".bin").track(1, mode == RawMode::Mode1 ? "MODE1/2352" : "MODE2/2352").index(1, 0);
  BinCueDisc disc{folder / (base + ".cue"), folder / (base + ".bin"), {}};
  int number = 2;
  for (const auto& samples : audio) {
    cue.track(number, "AUDIO");
    // Only track 2 can have a pregap; its INDEX 00 marks where the silence starts.
    if (number == 2 && pregap_sectors > 0) {
      cue.index(0, bin.size() / kRawSector);
      bin.resize(bin.size() + pregap_sectors * kRawSector, 0);
    }
    const std::uint64_t first = bin.size() / kRawSector;
    cue.index(1, first);
    bin.insert(bin.end(), samples.begin(), samples.end());
    // Rounds up to a whole sector, so the next track's start divides evenly: 3000 bytes of samples
    // take 4704.
    bin.resize((bin.size() + kRawSector - 1) / kRawSector * kRawSector, 0);
    disc.tracks.push_back({first, bin.size() / kRawSector});
    ++number;
  }
  write_file(disc.bin, bin);
  write_text(disc.sheet, cue.text());
  return disc;
}

}  // namespace testkit
