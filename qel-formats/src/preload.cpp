/*
 * Reads the fixed block of integer tables at the front of PRELOAD.DAT, then cuts the rest into
 * overlays by counting markers. Each group of fifteen markers makes one slice, which goes to the
 * overlay parser on its own. A slice that fails is recorded with its error and the loop carries
 * on, so both lists share one numbering.
 */
#include "qel_formats/preload.hpp"

#include <fmt/format.h>

#include "qel_formats/bytes.hpp"

namespace qel_formats::preload {

QelResult<PreloadDat> PreloadDat::parse(std::span<const std::uint8_t> file) {
  if (file.size() < TABLES_SIZE) {
    return std::unexpected(QelError::ovl_format(
        fmt::format("PRELOAD.DAT too small: {} bytes, need at least {}", file.size(), TABLES_SIZE)));
  }

  PreloadDat dat;
  dat.tables.resize(TABLE_COUNT);
  for (std::size_t t = 0; t < TABLE_COUNT; ++t) {
    auto& table = dat.tables[t];
    table.resize(TABLE_ENTRIES);
    // Tables are stored one after another: entry 52 of table 14 is at (14 * 53 + 52) * 4 = 3176,
    // the block's last four bytes.
    for (std::size_t i = 0; i < TABLE_ENTRIES; ++i)
      table[i] = bytes::load_i32(file.data() + (t * TABLE_ENTRIES + i) * 4);
  }

  // These offsets count from the end of the tables, so TABLES_SIZE is added back wherever one
  // becomes a file offset.
  const std::vector<std::size_t> markers = ovl::scan_markers(file.subspan(TABLES_SIZE));
  // Fewer than 15 markers give zero slices, and nothing is recorded as dropped.
  const std::size_t slices = markers.size() / ovl::SECTION_COUNT;
  for (std::size_t n = 0; n < slices; ++n) {
    const std::size_t start = TABLES_SIZE + markers[n * ovl::SECTION_COUNT];
    // Markers beyond a multiple of 15 fall into the last slice, which then fails.
    const std::size_t end = n + 1 < slices ? TABLES_SIZE + markers[(n + 1) * ovl::SECTION_COUNT] : file.size();
    auto parsed = ovl::OvlFile::parse(file.subspan(start, end - start));
    if (parsed) {
      dat.embedded_ovls.push_back(EmbeddedOvl{std::move(*parsed), n, start});
    } else {
      dat.dropped_ovls.push_back(DroppedOvl{n, start, end - start, std::move(parsed.error())});
    }
  }
  return dat;
}

std::int32_t PreloadDat::count(std::size_t number) const {
  // The size test covers a PreloadDat that was not filled by parse and has no tables.
  if (number >= TABLE_ENTRIES || tables.size() <= LINKAGE_COUNT_TABLE) return 0;
  return tables[LINKAGE_COUNT_TABLE][number];
}

}  // namespace qel_formats::preload
