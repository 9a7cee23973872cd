// The ISO 9660 walk on arbitrary volumes. The first byte picks the track's raw
// sector format (plain 2048-byte blocks, Mode 1 or Mode 2 raw sectors); the
// rest is the track from its logical sector 16 on, the first 16 sectors being
// zeros, so that small inputs reach the volume descriptors.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "fuzz_folder.hpp"
#include "qel_game/setup/disc/iso.hpp"
#include "testkit/process.hpp"

using namespace qel_game::setup::disc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  struct Layout {
    std::uint64_t sector_size;
    std::uint64_t data_offset;
  };
  constexpr Layout kLayouts[] = {{2048, 0}, {2352, 16}, {2352, 24}};
  const Layout layout = kLayouts[data[0] % 3];

  std::vector<std::uint8_t> image(16 * layout.sector_size, 0);
  image.insert(image.end(), data + 1, data + size);
  const auto file = fuzz::scratch_folder("iso") / "disc.img";
  testkit::write_file(file, image);

  const DataTrack track{file, 0, image.size() / layout.sector_size, layout.sector_size, layout.data_offset};
  auto handle = ReadHandle::open(file);
  if (!handle) return 0;
  const auto listing = read_disc_listing(track, *handle);
  if (!listing) return 0;
  // Read what the listing hands out, as an install would.
  for (const auto& [path, disc_file] : *listing) (void)track.read_extent(disc_file.first_block, disc_file.byte_length);
  return 0;
}
