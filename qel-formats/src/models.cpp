#include "qel_formats/models.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "qel_formats/bytes.hpp"

namespace qel_formats::models {

namespace {

constexpr std::size_t kSection = 8;
constexpr std::size_t kMaxNameBytes = 64;  // 63 characters and the NUL

QelError section_error(const char* message) { return QelError::section(kSection, message); }

VertexSlot read_slot(const std::uint8_t* p) {
  return {bytes::load_u16(p), bytes::load_u16(p + 2), bytes::load_u16(p + 4), bytes::load_u16(p + 6)};
}
ModelPlane read_plane(const std::uint8_t* p) {
  return {bytes::load_u16(p), bytes::load_i16(p + 2), bytes::load_i16(p + 4), bytes::load_i16(p + 6)};
}
std::uint16_t read_word(const std::uint8_t* p) { return bytes::load_u16(p); }

// A table of `count` records of `Size` bytes at `p`. The records are 16-bit
// fields in file order without padding, so on a little-endian host their bytes
// are the records themselves and are copied whole.
template <class T, std::size_t Size, auto read>
SharedArray<T> place_table(const std::shared_ptr<ArrayArena>& arena, const std::uint8_t* p, std::size_t count) {
  static_assert(sizeof(T) == Size);
  if constexpr (std::endian::native == std::endian::little)
    return SharedArray<T>::place_bytes(arena, p, count);
  else
    return SharedArray<T>::place(arena, bytes::RecordReader<T, Size, read>(p), count);
}

// Reads the entries of one block, from `start` while entries start before `end`.
// An entry is checked whole before it is stored, and then built in its place.
void read_block(ModelCollection& collection, const std::shared_ptr<ArrayArena>& arena, bytes::Bytes payload,
                std::size_t start, std::size_t end, std::size_t count, Materialization materialization) {
  const std::size_t length = payload.size();
  std::size_t p = start;
  for (std::size_t read = 0; read < count && bytes::fits_len(end, p, ENTRY_HEADER_SIZE); ++read) {
    const std::uint8_t* h = payload.data() + p;
    const std::uint16_t word_count = bytes::load_u16(h);
    const std::uint8_t collision_size = h[2];
    const std::uint8_t flags = h[3];
    const std::uint16_t slot_size = bytes::load_u16(h + 4);
    const std::uint16_t plane_size = bytes::load_u16(h + 6);
    const std::size_t slot_count = slot_size / 2u;
    // (size - 2) / 2 by arithmetic shift, none when negative: sizes 0 to 3 give no plane.
    const std::size_t plane_count = plane_size >= 2 ? (plane_size - 2u) >> 1 : 0;

    // Offsets stay far below SIZE_MAX: every count here is at most 16 bits.
    const std::size_t collision_at = p + ENTRY_HEADER_SIZE;
    const std::size_t collision_bytes = std::size_t{collision_size} * 4;
    const std::size_t slots_at = collision_at + collision_bytes;
    const std::size_t planes_at = slots_at + slot_count * 8;
    const std::size_t words_at = planes_at + plane_count * 8;
    const std::size_t words_end = words_at + std::size_t{word_count} * 2;
    if (words_end > end + 3) break;

    std::size_t entry_end = words_end;
    std::string_view name;
    if ((flags & FLAG_NO_NAME) == 0) {
      if (words_end >= end) break;
      const std::size_t window = std::min(kMaxNameBytes, end - words_end);
      const auto* first = payload.data() + words_end;
      // Names are a few bytes long: a plain loop finds their end sooner than memchr.
      const auto* nul = std::find(first, first + window, std::uint8_t{0});
      if (nul == first + window) break;
      const bool ascii = std::all_of(first, nul, [](std::uint8_t b) { return b < 0x80; });
      if (ascii) name = {reinterpret_cast<const char*>(first), static_cast<std::size_t>(nul - first)};
      entry_end = words_end + static_cast<std::size_t>(nul - first) + 1;
    }

    ModelEntry& entry = collection.entries.emplace_back();
    entry.index = collection.entries.size() - 1;
    entry.word_count = word_count;
    entry.collision_size = collision_size;
    entry.flags = flags;
    entry.slot_size = slot_size;
    entry.plane_info = bytes::load_u32(h + 6);
    entry.collision_radius = bytes::load_u16(h + 10);
    // An empty name, or one with a byte of 0x80 or above, is no name.
    if (!name.empty()) entry.name.emplace(name);
    if (bytes::fits_len(length, collision_at, collision_bytes))
      entry.collision_program = SharedArray<std::uint8_t>::place_bytes(arena, h + ENTRY_HEADER_SIZE, collision_bytes);
    const auto at = [&](std::size_t offset) { return payload.data() + std::min(offset, length); };
    entry.slots = place_table<VertexSlot, 8, read_slot>(arena, at(slots_at),
                                                        bytes::items_that_fit(length, slots_at, 8, slot_count));
    entry.planes = place_table<ModelPlane, 8, read_plane>(arena, at(planes_at),
                                                         bytes::items_that_fit(length, planes_at, 8, plane_count));
    entry.draw_program = place_table<std::uint16_t, 2, read_word>(arena, at(words_at),
                                                                  bytes::items_that_fit(length, words_at, 2, word_count));
    if (materialization == Materialization::AtLoad) materialize_at_load(collection, entry);

    const std::size_t next = bytes::round4(entry_end);
    if (next <= p) break;
    p = next;
  }
}

// The sum of the model counts along the block chain (an upper bound of the entries).
std::size_t chain_model_count(bytes::Bytes payload, std::uint16_t block_size, std::uint16_t model_count) {
  std::size_t total = model_count;
  for (std::size_t prefix = block_size; bytes::fits(payload, prefix, 4);) {
    const std::uint16_t size = bytes::load_u16(payload, prefix);
    const std::uint16_t count = bytes::load_u16(payload, prefix + 2);
    if (size == 0 || count == 0) break;
    total += count;
    prefix += 4 + size;
  }
  return total;
}

}  // namespace

void materialize_at_load(ModelCollection& collection, ModelEntry& entry) {
  // View branches off (so no view offset), zero variables, no linked slots, no resolver.
  const vertex::ModelContext empty_context;
  MaterializedModel m;
  entry.materialize_into_with_context(m, empty_context, collection.stats);
  entry.positions = std::move(m.positions);
  entry.vertex_kinds = std::move(m.vertex_kinds);
  entry.placements = std::move(m.placements);
  entry.on_water_surface = std::move(m.on_water_surface);
  entry.wave_surface = std::move(m.wave_surface);
  entry.triangles = std::move(m.triangles);
  entry.source_polygons = std::move(m.source_polygons);
  entry.face_normals = std::move(m.face_normals);
  entry.plane_anchors = std::move(m.plane_anchors);
  entry.face_materials = std::move(m.face_materials);
  entry.face_uvs = std::move(m.face_uvs);
  entry.corner_normals = std::move(m.corner_normals);
  entry.face_kinds = std::move(m.face_kinds);
  entry.spare_words = std::move(m.spare_words);
  entry.edges = std::move(m.edges);
  entry.billboards = std::move(m.billboards);
  entry.instances = std::move(m.instances);
  entry.painter_ops = std::move(m.painter_ops);
  entry.view_dependent = m.view_dependent;
}

namespace {

// Decodes `payload` with the entries' tables placed in `arena`.
QelResult<ModelCollection> parse_models_into(std::uint32_t header_value, std::span<const std::uint8_t> payload,
                                             const std::shared_ptr<ArrayArena>& arena,
                                             Materialization materialization) {
  const std::size_t length = payload.size();
  std::uint16_t block_size = static_cast<std::uint16_t>(header_value);
  std::uint16_t model_count = static_cast<std::uint16_t>(header_value >> 16);
  if (block_size == 0 || block_size > length)
    return std::unexpected(section_error("invalid header_value for section 8"));

  ModelCollection collection;
  collection.entries.reserve(std::min(chain_model_count(payload, block_size, model_count), length / ENTRY_HEADER_SIZE));
  std::size_t start = 0;
  for (std::size_t ordinal = 0;; ++ordinal) {
    const std::size_t end = std::min(length, start + block_size);
    ModelBlock block{collection.entries.size(), 0, ordinal, block_size, model_count};
    if (model_count != 0 && bytes::fits_len(end, start, ENTRY_HEADER_SIZE))
      read_block(collection, arena, payload, start, end, model_count, materialization);
    block.end_entry = collection.entries.size();
    collection.blocks.push_back(block);

    const std::size_t prefix = start + block_size;
    if (!bytes::fits_len(length, prefix, 4)) break;
    block_size = bytes::load_u16(payload, prefix);
    model_count = bytes::load_u16(payload, prefix + 2);
    if (block_size == 0 || model_count == 0) break;
    start = prefix + 4;
  }

  if (collection.entries.empty()) return std::unexpected(section_error("no valid model entries found"));
  return collection;
}

}  // namespace

QelResult<ModelCollection> parse_models(std::uint32_t header_value, std::span<const std::uint8_t> payload,
                                        Materialization materialization) {
  // Every entry's tables lie inside the payload, one after another, so one block
  // of the payload's size holds them all.
  return parse_models_into(header_value, payload, std::make_shared<ArrayArena>(payload.size()), materialization);
}

QelResult<ModelCollection> parse_models(std::uint32_t header_value, std::vector<std::uint8_t>&& payload,
                                        Materialization materialization) {
  // The tables are left where they lie in the payload, which the arena keeps;
  // a small block takes what cannot stay in place.
  const auto arena = std::make_shared<ArrayArena>(4096);
  const std::span<const std::uint8_t> kept = arena->adopt(std::move(payload));
  return parse_models_into(header_value, kept, arena, materialization);
}

}  // namespace qel_formats::models
