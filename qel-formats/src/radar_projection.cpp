/*
 * Checks and extracts three grids from the linkage section: shade, coordinates and mask. Each
 * record is first checked alone for its shape, alignment, bounds and the order of its regions,
 * which yields a byte range for its payload. Only then are the three compared with each other for
 * matching dimensions and overlapping payloads. Bytes are copied out after every check has passed,
 * so a caller gets either all the tables or one error naming the first rule that was broken.
 */
#include "qel_formats/radar_projection.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <utility>

#include "qel_formats/bytes.hpp"
#include "qel_formats/linkage.hpp"

namespace qel_formats::radar_projection {

namespace {

using qel_core::QelError;
using qel_formats::linkage::LinkageDescriptor;

// The values per cell and bytes per cell a record must declare; the name appears only in error
// messages.
struct GridShape {
  const char* name;
  std::uint32_t values;
  std::uint32_t stride;
};
// The position is the record number. A coordinate cell is eight 16-bit values, hence 16 bytes; the
// other two grids use one byte a cell.
constexpr GridShape kGrids[3] = {{"shade", 1, 1}, {"coordinate", 8, 16}, {"mask", 1, 1}};

// A grid that passed its checks. Start and end are offsets into the section's data, with end one
// past the last payload byte.
struct Grid {
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t start = 0;
  std::size_t end = 0;
};

QelError radar_error(std::string message) { return QelError::section(14, std::move(message)); }

// Checks one grid record against its required shape and the section's bytes.
qel_core::QelResult<Grid> check_grid(const linkage::LinkageTable& table, std::size_t i) {
  const LinkageDescriptor& d = table.records[i];
  const GridShape& shape = kGrids[i];
  const std::size_t length = table.data.size();
  const auto fail = [&](std::string what) {
    return std::unexpected(radar_error(fmt::format("radar {} record {} {}", shape.name, i, what)));
  };

  if (d.type != linkage::TYPE_GRID || d.values != shape.values || d.stride != shape.stride) {
    return fail(fmt::format("has descriptor shape type={}, values={}, stride={}; expected type=2, values={}, stride={}",
                            d.type, d.values, d.stride, shape.values, shape.stride));
  }

  // A region of `size` bytes at `ptr`, aligned and inside the section. Section
  // offsets are 32-bit: a region whose end does not fit one overflows.
  const auto check_range = [&](const char* field, std::uint64_t ptr, std::uint64_t size) -> std::optional<QelError> {
    const auto error = [&](std::string what) {
      return radar_error(fmt::format("radar {} record {} {} {}", shape.name, i, field, what));
    };
    if (ptr % 4 != 0) return error(fmt::format("pointer {} is not 4-byte aligned", ptr));
    // The pointer is a 32-bit value held in 64 bits, so the subtraction cannot go below zero. For
    // pointer 4294967292 and size 8, only 3 is left, and the range is refused.
    if (size > UINT32_MAX - ptr) return error("range overflows");
    if (ptr + size > length) return error(fmt::format("range {}..{} exceeds {} bytes", ptr, ptr + size, length));
    return std::nullopt;
  };
  // These two sizes are known up front. The payload's size depends on the dimensions, so its range
  // can be checked only after they have been read, and they may be read only once this check has
  // passed.
  if (auto e = check_range("dimensions", d.dimensions_ptr, 8)) return std::unexpected(*e);
  if (auto e = check_range("defaults", d.defaults_ptr, std::uint64_t{d.values} * 4)) return std::unexpected(*e);
  if (d.payload_ptr % 4 != 0) return fail(fmt::format("payload pointer {} is not 4-byte aligned", d.payload_ptr));

  // The array spans all the records in the table, not just the three used here, so no region may
  // start inside a later descriptor either.
  const std::size_t array_bytes = linkage::DESCRIPTOR_SIZE * table.records.size();
  const std::pair<const char*, std::uint32_t> pointers[] = {
      {"dimensions", d.dimensions_ptr}, {"defaults", d.defaults_ptr}, {"payload", d.payload_ptr}};
  for (auto [field, ptr] : pointers)
    if (ptr < array_bytes)
      return fail(fmt::format("{} pointer {} aliases the {}-byte descriptor array", field, ptr, array_bytes));

  // This also fixes the order: dimensions, defaults, payload. Gaps are allowed. For a coordinate
  // grid with dimensions at 400, the defaults may start at 408 and the payload no earlier than 408
  // + 32 = 440. The sums are widened so that they cannot wrap.
  if (std::uint64_t{d.defaults_ptr} < std::uint64_t{d.dimensions_ptr} + 8 ||
      std::uint64_t{d.payload_ptr} < std::uint64_t{d.defaults_ptr} + std::uint64_t{d.values} * 4)
    return fail("dimensions/defaults/payload regions overlap");

  Grid g;
  g.width = bytes::load_u32(table.data.data() + d.dimensions_ptr);
  g.height = bytes::load_u32(table.data.data() + d.dimensions_ptr + 4);
  if (g.width == 0 || g.height == 0) return fail(fmt::format("has zero dimensions {}x{}", g.width, g.height));
  const std::uint64_t cells = std::uint64_t{g.width} * g.height;  // two u32: cannot overflow
  // The comparison is made in 64 bits: 65536x65536 is 2^32 cells, which would wrap to 0 in 32 bits
  // and match a record declaring no entries. Equality also limits the cell count to 32 bits, which
  // the product below relies on.
  if (d.entries != cells)
    return fail(fmt::format("declares {} entries for {}x{} dimensions", d.entries, g.width, g.height));

  // Below 2^32 cells of at most 16 bytes: the product fits.
  const std::uint64_t payload_bytes = cells * d.stride;
  if (auto e = check_range("payload", d.payload_ptr, payload_bytes)) return std::unexpected(*e);
  g.start = d.payload_ptr;
  g.end = d.payload_ptr + payload_bytes;
  return g;
}

}  // namespace

}  // namespace qel_formats::radar_projection

namespace qel_formats::linkage {

// Uses records 0, 1 and 2 and ignores later ones. It calls helpers from the unnamed namespace
// above, so it has to be defined in the same source file as they are.
qel_core::QelResult<radar_projection::RadarProjectionTables> LinkageTable::radar_projection_tables() const {
  using radar_projection::Grid;
  if (records.size() < 3) {
    return std::unexpected(radar_projection::radar_error(
        fmt::format("radar projection requires at least {} linkage records, found {}", 3, records.size())));
  }
  std::array<Grid, 3> grids;
  for (std::size_t i = 0; i < 3; ++i) {
    auto g = radar_projection::check_grid(*this, i);
    if (!g) return std::unexpected(g.error());
    grids[i] = *g;
  }
  const Grid& shade = grids[0];
  // Must come before the half-size comparison: a width of 5 would halve to 2 and wrongly accept a
  // grid two cells wide.
  if (shade.width % 2 != 0 || shade.height % 2 != 0) {
    return std::unexpected(radar_projection::radar_error(
        fmt::format("radar shade dimensions must be even, found {}x{}", shade.width, shade.height)));
  }
  // The mask is compared before the coordinates, so it is the one named when both are wrong.
  for (std::size_t i : {2u, 1u}) {
    if (grids[i].width != shade.width / 2 || grids[i].height != shade.height / 2) {
      return std::unexpected(radar_projection::radar_error(fmt::format(
          "radar {} dimensions {}x{} do not match half shade dimensions {}x{}", i == 2 ? "mask" : "coordinate",
          grids[i].width, grids[i].height, shade.width / 2, shade.height / 2)));
    }
  }
  // Two ranges overlap when each starts before the other ends. Payloads that merely touch, such as
  // 400..432 and 432..440, pass.
  for (auto [a, b] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}}) {
    if (grids[a].start < grids[b].end && grids[b].start < grids[a].end)
      return std::unexpected(
          radar_projection::radar_error(fmt::format("radar projection payloads {} and {} overlap", a, b)));
  }

  radar_projection::RadarProjectionTables t;
  // The results are copies, so they stay valid after the linkage table is gone.
  const auto slice = [&](const Grid& g) {
    return std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(g.start),
                                     data.begin() + static_cast<std::ptrdiff_t>(g.end));
  };
  t.shade = slice(grids[0]);
  t.mask = slice(grids[2]);
  // The stride was checked to be 16, so the division is exact. An 8x4 shade grid has 4x2
  // coordinate cells, which is 128 bytes and a count of 8.
  const std::size_t count = (grids[1].end - grids[1].start) / 16;
  t.coordinates.resize(count);
  for (std::size_t k = 0; k < count; ++k)
    for (std::size_t j = 0; j < 8; ++j)
      t.coordinates[k][j] = bytes::load_i16(data.data() + grids[1].start + 16 * k + 2 * j);
  // These are the shade grid's dimensions; the mask and coordinates cover half of each.
  t.width = shade.width;
  t.height = shade.height;
  return t;
}

}  // namespace qel_formats::linkage
