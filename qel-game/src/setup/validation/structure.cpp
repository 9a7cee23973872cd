/*
 * Reads game files under a size limit and checks the layout of overlays and of PRELOAD.DAT.
 * `validate_preload` finds where each embedded overlay ends and passes exactly those bytes to
 * `validate_overlay`, with the record count of its slot. `validate_overlay` goes from the
 * container to the section lengths and then to the linkage records, whose regions `check_regions`
 * tests. The order matters, since later steps index and read what earlier ones have proved
 * present. Each check stops at the first failure and returns its message.
 */
#include "qel_game/setup/validation/structure.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "qel_formats/linkage.hpp"
#include "qel_formats/ovl.hpp"
#include "qel_game/setup/setup.hpp"
#include "qel_render/platform/read_handle.hpp"

namespace qel_game::setup::validation {

namespace {

namespace ovl = qel_formats::ovl;
namespace preload = qel_formats::preload;
namespace linkage = qel_formats::linkage;
using qel_render::platform::read_handle::not_regular_file_error;

using Check = std::expected<void, std::string>;

constexpr std::size_t kLinkageSection = 14;
constexpr std::size_t kDescriptorSize = 28;
// Just these sections must have a header value equal to their data size; a mismatch in another,
// such as section 3, is let through.
constexpr std::array<std::size_t, 4> kSizedSections = {0, 1, 2, kLinkageSection};

std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

bool begins_with_marker(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && bytes[0] == 'a' && bytes[1] == 'b' && bytes[2] == 'c' && bytes[3] == 'd';
}

// Tries each byte offset, aligned or not, so a marker inside stray data is counted too. Inputs
// under four bytes give 0.
std::size_t count_markers(std::span<const std::uint8_t> bytes) {
  std::size_t count = 0;
  for (std::size_t k = 0; k + 4 <= bytes.size(); ++k)
    if (bytes[k] == 'a' && bytes[k + 1] == 'b' && bytes[k + 2] == 'c' && bytes[k + 3] == 'd') ++count;
  return count;
}

// A region of `size` bytes at `offset` that is present (nonzero offset) and ends inside the section.
bool region_fits(std::uint64_t offset, std::uint64_t size, std::uint64_t length) {
  // Compares against the space left instead of adding, so a huge `size` cannot wrap around. The
  // test `offset <= length` must come first, or the subtraction would underflow. An empty region
  // right at the end fits.
  return offset != 0 && offset <= length && size <= length - offset;
}

// The descriptors' regions must lie in the data after the descriptor array,
// and the lists and grids they describe must fit there.
Check check_regions(const linkage::LinkageTable& table, std::uint32_t expected_count) {
  const std::uint64_t length = table.data.size();
  // With one descriptor the trailing data starts at 28. Widening before the multiplication keeps
  // the product from wrapping at 32 bits.
  const std::uint64_t trailing_start = std::uint64_t{expected_count} * kDescriptorSize;
  for (const linkage::LinkageDescriptor& d : table.records) {
    // Zero means an absent region and passes here; a grid refuses it further down. A pointer equal
    // to `length` also passes, as only the start is judged at this point.
    for (const std::uint32_t p : {d.dimensions_ptr, d.defaults_ptr, d.payload_ptr})
      if (p != 0 && (p < trailing_start || p > length))
        return fail(fmt::format("Section-14 region pointer {} is outside trailing data", p));
    if (d.type == linkage::TYPE_SPRITE_DEPENDENCIES) {
      if (d.stride != 4 || d.values != 1) return fail("Invalid sprite dependency descriptor");
      // In 64 bits the sum cannot wrap: a list at 28 with two entries ends at 36 and fails in a
      // 32-byte section. `sprite_dependencies` can still refuse a list that fits, for instance one
      // of 10001 entries.
      if (std::uint64_t{d.payload_ptr} + std::uint64_t{d.entries} * 4 > length || !table.sprite_dependencies())
        return fail("Sprite dependency list is incomplete");
    } else if (d.type == linkage::TYPE_GRID) {
      // The entry product can reach 2^64 - 2^33 + 1; `region_fits` never adds it to the offset.
      const std::uint64_t grid_bytes = std::uint64_t{d.entries} * d.stride;
      if (!region_fits(d.dimensions_ptr, 8, length) ||
          !region_fits(d.defaults_ptr, std::uint64_t{d.values} * 4, length) ||
          !region_fits(d.payload_ptr, grid_bytes, length))
        return fail("Section-14 grid region is incomplete");
      // Both reads stay inside the data because the eight bytes at `dimensions_ptr` were checked
      // above.
      auto width = ovl::read_u32(table.data, d.dimensions_ptr);
      if (!width) return fail(width.error().to_string());
      auto height = ovl::read_u32(table.data, d.dimensions_ptr + 4);
      if (!height) return fail(height.error().to_string());
      const std::uint64_t cells = std::uint64_t{*width} * *height;
      // The product is taken in 64 bits, so a 65536 by 65536 grid gives 2^32 and not 0, which
      // would agree with an entry count of 0.
      if (cells > UINT32_MAX || cells != d.entries)
        return fail("Section-14 grid dimensions disagree with its entry count");
    }
  }
  return {};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> read_asset(const Path& path) {
  auto bytes = read_whole_file(path, kGameFileSizeLimit);
  if (!bytes) {
    // An oversized file and something that is not a regular file, such as a directory or a pipe,
    // share one message; other errors keep the system's text.
    if (bytes.error() == std::errc::file_too_large || bytes.error() == not_regular_file_error())
      return fail(fmt::format("{} is not a bounded game-data file", display(path)));
    return fail(fmt::format("Cannot read {}: {}", display(path), bytes.error().message()));
  }
  return std::move(*bytes);
}

Check validate_overlay(std::span<const std::uint8_t> bytes, std::uint32_t expected_count,
                       std::optional<std::uint32_t> slot) {
  if (!begins_with_marker(bytes)) return fail("OVL does not begin with its section marker");
  auto file = ovl::OvlFile::parse(bytes);
  if (!file) return fail(file.error().to_string());
  for (std::size_t i : kSizedSections) {
    const ovl::OvlSection& section = file->sections[i];
    if (section.header_value != section.data.size())
      return fail(
          fmt::format("Section {} declares {} bytes but contains {}", i, section.header_value, section.data.size()));
  }
  const std::vector<std::uint8_t>& linkage = file->sections[kLinkageSection].data;
  // A count of zero requires an empty section and ends the check here, before any record or radar
  // table is parsed.
  if (expected_count == 0) {
    if (!linkage.empty()) return fail("PRELOAD declares no Section-14 records but data is present");
    return {};
  }
  // Dividing rounds down, so a partial descriptor does not count: 55 bytes hold one, not two.
  // Bytes beyond the array are allowed, as they hold the regions.
  if (linkage.size() / kDescriptorSize < expected_count) return fail("Section-14 descriptor array is truncated");
  auto table = linkage::parse_linkage(linkage, expected_count);
  if (!table) return fail(table.error().to_string());
  if (table->records.size() != expected_count) return fail("Section-14 record count disagrees with PRELOAD");
  if (auto regions = check_regions(*table, expected_count); !regions) return regions;
  // An empty `slot` never equals the radar slot, so an overlay without a slot skips this step.
  if (slot == kRadarSlot) {
    if (auto radar = table->radar_projection_tables(); !radar) return fail(radar.error().to_string());
  }
  return {};
}

std::expected<preload::PreloadDat, std::string> validate_preload(std::span<const std::uint8_t> bytes) {
  auto parsed = preload::PreloadDat::parse(bytes);
  if (!parsed) return fail(parsed.error().to_string());
  // The size test guards `subspan`, whose offset must not exceed the span. The tables themselves
  // are left out, so their bytes cannot add to the count.
  const std::size_t markers =
      bytes.size() > preload::TABLES_SIZE ? count_markers(bytes.subspan(preload::TABLES_SIZE)) : 0;
  const auto& embedded = parsed->embedded_ovls;
  // Seven overlays of 15 sections need 105 markers. Counting them apart from the parser exposes a
  // stray one, and the exact overlay count keeps `front()` and the indexing of `kEmbeddedSlots` in
  // range.
  if (embedded.size() != kEmbeddedSlots.size() || markers != kEmbeddedSlots.size() * ovl::SECTION_COUNT)
    return fail(fmt::format("PRELOAD must contain exactly seven intact overlays (found {}, {} section markers)",
                            embedded.size(), markers));
  if (embedded.front().offset != preload::TABLES_SIZE) return fail("Unexpected data before PRELOAD's first overlay");

  for (std::size_t i = 0; i < embedded.size(); ++i) {
    const preload::EmbeddedOvl& overlay = embedded[i];
    // An overlay may reach to the start of the next one, and the seventh to the end of the file.
    const std::size_t boundary = i + 1 < embedded.size() ? embedded[i + 1].offset : bytes.size();
    if (overlay.ovl.sections.size() < ovl::SECTION_COUNT) return fail("Embedded overlay has no final section");
    const ovl::OvlSection& last = overlay.ovl.sections[kLinkageSection];
    std::uint64_t end = 0;
    // The end comes from the last section's declared length, not from the data the parser gave it:
    // overlay start, marker offset, eight bytes of section header, then the declared bytes.
    if (__builtin_add_overflow(std::uint64_t{overlay.offset}, std::uint64_t{last.marker_offset}, &end) ||
        __builtin_add_overflow(end, std::uint64_t{8} + last.header_value, &end))
      return fail("Embedded overlay boundary overflow");
    if (end > boundary) return fail(fmt::format("Embedded overlay {} has a truncated final section", i));
    // Bytes after the declared end are accepted just behind the last overlay, and only when all
    // are zero. Between two overlays even a single zero is an error.
    if (end < boundary) {
      const bool zero_tail =
          i + 1 == embedded.size() && std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(end), bytes.end(),
                                                  [](std::uint8_t b) { return b == 0; });
      if (!zero_tail) return fail("Unexpected data outside PRELOAD's seven overlay boundaries");
    }
    const std::optional<std::uint32_t> slot = kEmbeddedSlots[i];
    const std::uint32_t expected = slot ? static_cast<std::uint32_t>(parsed->count(*slot)) : 0;
    // Cutting at the declared end keeps a zero tail out of the last section, whose size would
    // otherwise disagree with its header. The subtraction fits, since `end` is at most `boundary`.
    const auto own = bytes.subspan(overlay.offset, static_cast<std::size_t>(end) - overlay.offset);
    if (auto checked = validate_overlay(own, expected, slot); !checked)
      return fail(fmt::format("Embedded overlay {}: {}", i, checked.error()));
  }
  return std::move(*parsed);
}

}  // namespace qel_game::setup::validation
