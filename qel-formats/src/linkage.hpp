#pragma once

// Section 14: a table of 28-byte descriptors that point at typed arrays further
// on in the same section: the sprite dependency list and the grid records of
// the radar projection.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qel_core/error.hpp"
#include "qel_formats/radar_projection.hpp"

namespace qel_formats::linkage {

inline constexpr std::size_t DESCRIPTOR_SIZE = 28;
inline constexpr std::uint32_t TYPE_SPRITE_DEPENDENCIES = 1;
inline constexpr std::uint32_t TYPE_GRID = 2;
inline constexpr std::uint32_t MAX_SPRITE_DEPENDENCIES = 10000;

struct LinkageDescriptor {
  std::uint32_t type = 0;     // 1 sprite dependency list, 2 grid record
  std::uint32_t values = 0;   // 32-bit default values of a grid record
  std::uint32_t entries = 0;  // array entries
  std::uint32_t stride = 0;   // bytes per entry
  std::uint32_t dimensions_ptr = 0;
  std::uint32_t defaults_ptr = 0;
  std::uint32_t payload_ptr = 0;

  friend bool operator==(const LinkageDescriptor&, const LinkageDescriptor&) = default;
};

struct LinkageTable {
  std::vector<LinkageDescriptor> records;
  std::vector<std::uint8_t> data;  // the whole payload, where the arrays are read

  // The first type-1 descriptor's list; none when it is missing or malformed.
  std::optional<std::vector<std::uint32_t>> sprite_dependencies() const;
  // Records 0 to 2 checked and extracted as the radar projection tables.
  qel_core::QelResult<radar_projection::RadarProjectionTables> radar_projection_tables() const;
};

// `declared_count` is the record count PRELOAD.DAT declares, 0 when unknown:
// then the descriptor array ends where the first array of descriptor 0 begins.
qel_core::QelResult<LinkageTable> parse_linkage(std::span<const std::uint8_t> payload, std::uint32_t declared_count);
// The same for a payload the caller gives up: the table keeps it as its `data`
// (on failure it is left as it was).
qel_core::QelResult<LinkageTable> parse_linkage(std::vector<std::uint8_t>&& payload, std::uint32_t declared_count);

}  // namespace qel_formats::linkage
