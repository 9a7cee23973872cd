#include "qel_formats/ovl.hpp"

#include <array>
#include <cstring>

#include "qel_formats/bytes.hpp"

namespace qel_formats::ovl {

namespace {

constexpr std::array<std::string_view, SECTION_COUNT> kSectionNames = {
    "fixup_data", "fixup_code", "strings",    "sprites",   "params",
    "display_modes", "fog_gradient", "color_palettes", "models", "anim_frames",
    "terrain",    "anim_sound", "collision",  "level_desc", "linkage",
};

QelError truncated_at(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t need) {
  const std::size_t have = offset < bytes.size() ? bytes.size() - offset : 0;
  return QelError::truncated(offset, need, have);
}

}  // namespace

std::string_view section_name(std::size_t index) {
  return index < kSectionNames.size() ? kSectionNames[index] : std::string_view{"unknown"};
}

std::vector<std::size_t> scan_markers(std::span<const std::uint8_t> bytes) {
  std::vector<std::size_t> markers;
  const std::uint8_t* const begin = bytes.data();
  std::size_t p = 0;
  while (bytes.size() >= 4 && p <= bytes.size() - 4) {
    // Jump to the next 'a' that could start a marker.
    const void* hit = std::memchr(begin + p, 'a', bytes.size() - 3 - p);
    if (hit == nullptr) break;
    p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - begin);
    if (std::memcmp(begin + p, "abcd", 4) == 0) {
      markers.push_back(p);
      p += 4;
    } else {
      p += 1;
    }
  }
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
  const std::vector<std::size_t> markers = scan_markers(bytes);
  if (markers.size() != SECTION_COUNT) {
    return std::unexpected(QelError::ovl_format(
        fmt::format("expected {} 'abcd' markers, found {}", SECTION_COUNT, markers.size())));
  }

  OvlFile file;
  file.sections.reserve(SECTION_COUNT);
  for (std::size_t k = 0; k < SECTION_COUNT; ++k) {
    const std::size_t m = markers[k];
    auto header = read_u32(bytes, m + 4);
    if (!header) return std::unexpected(header.error());

    const std::size_t end = k + 1 < SECTION_COUNT ? markers[k + 1] : bytes.size();
    OvlSection section;
    section.index = k;
    section.marker_offset = m;
    section.header_value = *header;
    // A next marker that starts inside this header value leaves the payload empty.
    if (end >= m + 8) section.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(m + 8),
                                          bytes.begin() + static_cast<std::ptrdiff_t>(end));
    file.sections.push_back(std::move(section));
  }
  return file;
}

}  // namespace qel_formats::ovl
