// The CUE sheet parser on arbitrary sheets, beside a few BIN files and
// folders of the kinds a sheet may name.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "fuzz_folder.hpp"
#include "qel_game/setup/disc/cue.hpp"
#include "testkit/process.hpp"

namespace {

const std::filesystem::path& image_folder() {
  // Built on the first call and kept for the whole process; create_symlink throws if the link
  // exists, so this must run once, in a freshly emptied folder.
  static const std::filesystem::path folder = [] {
    const auto base = fuzz::scratch_folder("cue");
    const auto img = base / "img";
    testkit::write_file(img / "data.bin", std::vector<std::uint8_t>(20 * 2352));
    // Seven bytes past 30 sectors of 2352, so the length is no whole number of sectors.
    testkit::write_file(img / "audio.bin", std::vector<std::uint8_t>(30 * 2352 + 7));
    testkit::write_file(img / "iso.bin", std::vector<std::uint8_t>(20 * 2048));
    testkit::write_file(img / "sub" / "a.bin", std::vector<std::uint8_t>(2352));
    testkit::write_file(base / "outside.bin", std::vector<std::uint8_t>(2352));
    // A name inside the sheet's folder whose target lies outside it.
    std::filesystem::create_symlink(base / "outside.bin", img / "link.bin");
    return img;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Each input overwrites the same sheet, which sits beside the BIN files so that relative names
  // can find them.
  const auto sheet = image_folder() / "disc.cue";
  testkit::write_file(sheet, std::vector<std::uint8_t>(data, data + size));
  const auto parsed = qel_game::setup::disc::parse_cue(sheet);
  if (parsed) (void)parsed->data_track.sector_count();
  return 0;
}
