/*
 * Decodes the descriptor array of section 14 and, on request, the sprite dependency list it points
 * to. Both parse_linkage overloads run read_records first and attach the payload as the table's
 * data only when that succeeds. Descriptor pointers are stored as read; sprite_dependencies checks
 * its own against data when called.
 */
#include "qel_formats/linkage.hpp"

#include <algorithm>

#include "qel_formats/bytes.hpp"

namespace qel_formats::linkage {

namespace {

// The descriptors of a table, without its copy of the payload.
qel_core::QelResult<LinkageTable> read_records(std::span<const std::uint8_t> payload, std::uint32_t declared_count) {
  // This also guarantees that the pointers of descriptor 0, at 16, 20 and 24, can be loaded below.
  if (payload.size() < DESCRIPTOR_SIZE)
    return std::unexpected(qel_core::QelError::section(14, "section 14 data too short"));

  const std::size_t fitting = payload.size() / DESCRIPTOR_SIZE;
  std::size_t count = declared_count;
  if (count == 0) {
    std::optional<std::size_t> first;
    for (std::size_t at : {16u, 20u, 24u}) {
      const std::uint32_t ptr = bytes::load_u32(payload, at);
      if (ptr != 0 && ptr <= payload.size()) first = std::min(first.value_or(ptr), std::size_t{ptr});
    }
    // The smallest usable pointer marks the end of the descriptors: 84 / 28 gives 3. A pointer off
    // the 28-byte grid, such as 90, or no usable pointer means taking as many as fit.
    count = first && *first % DESCRIPTOR_SIZE == 0 && *first >= DESCRIPTOR_SIZE ? *first / DESCRIPTOR_SIZE : fitting;
  }
  count = std::min(count, fitting);

  LinkageTable table;
  table.records.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* d = payload.data() + i * DESCRIPTOR_SIZE;
    table.records[i] = LinkageDescriptor{bytes::load_u32(d),      bytes::load_u32(d + 4),  bytes::load_u32(d + 8),
                                         bytes::load_u32(d + 12), bytes::load_u32(d + 16), bytes::load_u32(d + 20),
                                         bytes::load_u32(d + 24)};
  }
  return table;
}

}  // namespace

qel_core::QelResult<LinkageTable> parse_linkage(std::span<const std::uint8_t> payload, std::uint32_t declared_count) {
  auto table = read_records(payload, declared_count);
  if (table) table->data.assign(payload.begin(), payload.end());
  return table;
}

qel_core::QelResult<LinkageTable> parse_linkage(std::vector<std::uint8_t>&& payload, std::uint32_t declared_count) {
  // The records hold plain numbers, not references into the payload, so the vector can be moved
  // afterwards.
  auto table = read_records(payload, declared_count);
  if (table) table->data = std::move(payload);
  return table;
}

std::optional<std::vector<std::uint32_t>> LinkageTable::sprite_dependencies() const {
  const auto d = std::ranges::find(records, TYPE_SPRITE_DEPENDENCIES, &LinkageDescriptor::type);
  if (d == records.end() || d->stride != 4 || d->entries > MAX_SPRITE_DEPENDENCIES) return std::nullopt;
  if (!bytes::fits_len(data.size(), d->payload_ptr, std::size_t{d->entries} * 4)) return std::nullopt;
  std::vector<std::uint32_t> list;
  bytes::append_u32s(list, data.data() + d->payload_ptr, d->entries);
  return list;
}

}  // namespace qel_formats::linkage
