// make-disc-fuzz-seeds CORPUS_DIR: writes the seed inputs of fuzz/cue_fuzz.cpp
// and fuzz/iso_fuzz.cpp into CORPUS_DIR/cue and CORPUS_DIR/iso (checked in
// under fuzz/corpus/).
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "testkit/cue_writer.hpp"
#include "testkit/iso_writer.hpp"
#include "testkit/ovl_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A small volume shaped like the game's disc: a game folder with PRELOAD.DAT,
// films and an OVERLAY folder, and a file in the root.
Bytes small_volume() {
  testkit::IsoWriter writer;
  writer.file("README.TXT", Bytes(100, 'r'));
  writer.file("KALTO/PRELOAD.DAT", Bytes(3180, 0));
  writer.file("KALTO/BANNERHI.AVI", Bytes(10, 'h'));
  for (int n = 0; n < 3; ++n)
    writer.file("KALTO/OVERLAY/0X" + std::to_string(n) + "XX.OVL", testkit::OvlWriter().bytes());
  writer.file("KALTO/OVERLAY/EMPTY.OVL", {});
  return writer.bytes();
}

// The fuzz input: the layout byte, then the track from its logical sector 16 on.
Bytes iso_seed(std::uint8_t layout, const Bytes& track, std::size_t sector_size) {
  const std::span<const std::uint8_t> tail = std::span(track).subspan(std::min(track.size(), 16 * sector_size));
  Bytes out(1 + tail.size(), layout);
  std::ranges::copy(tail, out.begin() + 1);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-disc-fuzz-seeds CORPUS_DIR\n");
    return 2;
  }
  try {
    const std::filesystem::path corpus = argv[1];
    const Bytes volume = small_volume();
    testkit::write_file(corpus / "iso" / "plain", iso_seed(0, volume, 2048));
    testkit::write_file(corpus / "iso" / "mode1",
                        iso_seed(1, testkit::raw_data_sectors(volume, testkit::RawMode::Mode1), 2352));
    testkit::write_file(corpus / "iso" / "mode2",
                        iso_seed(2, testkit::raw_data_sectors(volume, testkit::RawMode::Mode2), 2352));

    // The fuzz target's folder holds data.bin (20 raw sectors), audio.bin (30
    // and a bit), iso.bin (20 blocks), sub/a.bin and link.bin (leading outside).
    testkit::CueWriter one_bin;
    one_bin.line("REM a whole disc in one file").line("CATALOG 0000000000000");
    one_bin.file("data.bin").track(1, "MODE2/2352").index(1, 0);
    one_bin.track(2, "AUDIO").line("    FLAGS DCP").index(0, 10).index(1, 12);
    one_bin.track(3, "AUDIO").index(1, 15).line("    INDEX 02 00:00:17");
    testkit::write_text(corpus / "cue" / "one-bin", one_bin.text());

    testkit::CueWriter per_track;
    per_track.file("iso.bin").track(1, "MODE1/2048").index(1, 0);
    per_track.file("audio.bin").track(2, "AUDIO").index(1, 0).track(5, "audio").index(1, 20);
    per_track.file("sub\\a.bin").track(6, "AUDIO").index(1, 0);
    per_track.file("missing.bin").track(7, "AUDIO").index(1, 0);
    testkit::write_text(corpus / "cue" / "per-track", per_track.text());

    testkit::write_text(corpus / "cue" / "loose",
                        "file DATA.BIN binary\r\n track +1 mode1/2352\r\n  index 01 00:00:00\r\n"
                        "FILE link.bin BINARY\r\nTRACK 02 AUDIO\r\nINDEX 01 00:00:00");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-disc-fuzz-seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
