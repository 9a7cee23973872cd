#pragma once

// Section 8: the model entries of an overlay, stored as a chain of blocks.
// Each entry carries a collision program, a vertex slot table, a plane table
// and a drawing program; the programs are run by the code under models/.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel_core/error.hpp"

namespace qel_formats::models {

using qel_core::QelError;
using qel_core::QelResult;

// One vertex slot as stored (8 bytes): a literal point or a rule over other slots.
struct VertexSlot {
  std::uint16_t kind = 0;
  std::uint16_t a = 0;
  std::uint16_t b = 0;
  std::uint16_t c = 0;

  friend bool operator==(const VertexSlot&, const VertexSlot&) = default;
};

// One plane record as stored (8 bytes): the slot id of a point on the plane and its normal.
struct ModelPlane {
  std::uint16_t point_slot = 0;
  std::int16_t nx = 0;
  std::int16_t ny = 0;
  std::int16_t nz = 0;

  friend bool operator==(const ModelPlane&, const ModelPlane&) = default;
};

// Bit 6 of an entry's flags: the entry has no name.
inline constexpr std::uint8_t FLAG_NO_NAME = 0x40;
// The entry header before the collision program.
inline constexpr std::size_t ENTRY_HEADER_SIZE = 12;

struct ModelEntry {
  std::vector<std::uint8_t> collision_program;
  std::vector<VertexSlot> slots;
  std::vector<ModelPlane> planes;
  std::vector<std::uint16_t> draw_program;
  std::optional<std::string> name;
  // The model number within the overlay (position in ModelCollection::entries).
  std::size_t index = 0;

  // Header values as read.
  std::uint16_t word_count = 0;
  std::uint8_t collision_size = 0;  // in 4-byte units
  std::uint8_t flags = 0;
  std::uint16_t slot_size = 0;
  std::uint32_t plane_info = 0;  // entry bytes 6-9; the low half is the plane table size
  std::uint16_t collision_radius = 0;

  // Kept from the entry's load-time materialisation: vertex positions in model
  // space and triangles as three vertex indices. Empty until it runs.
  std::vector<std::array<double, 3>> positions;
  std::vector<std::array<std::uint16_t, 3>> triangles;
};

struct ModelBlock {
  std::size_t first_entry = 0;  // entries read before this block
  std::size_t end_entry = 0;    // entries read up to the end of this block
  std::size_t ordinal = 0;      // 0 for the block that the header value describes
  std::uint16_t block_size = 0;
  std::uint16_t model_count = 0;
};

struct ModelCollection {
  // Every block of the chain, also those that yielded no entry.
  std::vector<ModelBlock> blocks;
  // Entries in the order read; position = model number.
  std::vector<ModelEntry> entries;
};

// Decodes section 8. `header_value` is block 0's prefix: size in the low 16 bits,
// model count in the high 16 bits. Fails with a Section error when the header is
// unusable or the chain holds no entry; malformed entries only end their block.
QelResult<ModelCollection> parse_models(std::uint32_t header_value, std::span<const std::uint8_t> payload);

// The load-time materialisation of one entry, run just before the entry joins
// `collection`. The model program interpreter fills it in; until then it leaves
// the entry as read.
void materialize_at_load(ModelCollection& collection, ModelEntry& entry);

}  // namespace qel_formats::models
