#include "qel_formats/ovl.hpp"

#include <array>
#include <cstring>

#include "qel_formats/bytes.hpp"

namespace qel_formats::ovl {

namespace {

constexpr std::array<std::string_view, SECTION_COUNT> kSectionNames = {
    "fixup_data",    "fixup_code",   "strings",        "sprites",    "params",
    "display_modes", "fog_gradient", "color_palettes", "models",     "anim_frames",
    "terrain",       "anim_sound",   "collision",      "level_desc", "linkage",
};

constexpr std::size_t NO_MARKER = static_cast<std::size_t>(-1);

QelError truncated_at(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t need) {
  const std::size_t have = offset < bytes.size() ? bytes.size() - offset : 0;
  return QelError::truncated(offset, need, have);
}

// The first "abcd" at or after `from`; NO_MARKER when there is none.
std::size_t find_marker(std::span<const std::uint8_t> bytes, std::size_t from) {
  const std::uint8_t* const begin = bytes.data();
  for (std::size_t p = from; bytes.size() >= 4 && p <= bytes.size() - 4;) {
    // Jump to the next 'a' that could start a marker.
    const void* hit = std::memchr(begin + p, 'a', bytes.size() - 3 - p);
    if (hit == nullptr) break;
    p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - begin);
    if (std::memcmp(begin + p, "abcd", 4) == 0) return p;
    ++p;
  }
  return NO_MARKER;
}

QelError marker_count_error(std::size_t found) {
  return QelError::ovl_format(fmt::format("expected {} 'abcd' markers, found {}", SECTION_COUNT, found));
}

}  // namespace

std::string_view section_name(std::size_t index) {
  return index < kSectionNames.size() ? kSectionNames[index] : std::string_view{"unknown"};
}

std::vector<std::size_t> scan_markers(std::span<const std::uint8_t> bytes) {
  std::vector<std::size_t> markers;
  for (std::size_t p = find_marker(bytes, 0); p != NO_MARKER; p = find_marker(bytes, p + 4)) markers.push_back(p);
  return markers;
}

QelResult<std::uint32_t> read_u32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  if (!bytes::fits(bytes, offset, 4)) return std::unexpected(truncated_at(bytes, offset, 4));
  return bytes::load_u32(bytes, offset);
}

QelResult<std::uint16_t> read_u16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  if (!bytes::fits(bytes, offset, 2)) return std::unexpected(truncated_at(bytes, offset, 2));
  return bytes::load_u16(bytes, offset);
}

QelResult<OvlFile> OvlFile::parse(std::span<const std::uint8_t> bytes) {
  // Each payload is copied as soon as the scan has found where it ends, while
  // its bytes are still in the cache from the scan; a wrong marker count is
  // only known once the scan has reached the end, and then the copies are dropped.
  OvlFile file;
  file.sections.reserve(SECTION_COUNT);
  std::size_t m = find_marker(bytes, 0);
  for (std::size_t k = 0; m != NO_MARKER && k < SECTION_COUNT; ++k) {
    const std::size_t next = find_marker(bytes, m + 4);
    OvlSection& section = file.sections.emplace_back();
    section.index = k;
    section.marker_offset = m;
    // The header value is cut off only for the buffer's last marker, and then
    // only the marker count (checked first) or the last section can report it.
    section.header_value = bytes::fits(bytes, m + 4, 4) ? bytes::load_u32(bytes, m + 4) : 0;
    const std::size_t end = next != NO_MARKER ? next : bytes.size();
    // A next marker that starts inside this header value leaves the payload empty.
    if (end >= m + 8)
      section.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(m + 8),
                          bytes.begin() + static_cast<std::ptrdiff_t>(end));
    m = next;
  }

  std::size_t found = file.sections.size();
  for (; m != NO_MARKER; m = find_marker(bytes, m + 4)) ++found;
  if (found != SECTION_COUNT) return std::unexpected(marker_count_error(found));
  const std::size_t last = file.sections.back().marker_offset;
  if (!bytes::fits(bytes, last + 4, 4)) return std::unexpected(truncated_at(bytes, last + 4, 4));
  return file;
}

}  // namespace qel_formats::ovl
