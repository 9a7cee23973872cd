#include "qel_formats/collision.hpp"

#include <algorithm>

#include "qel_formats/bytes.hpp"

namespace qel_formats::collision {

namespace {

constexpr std::size_t kSection = 12;

struct Present {
  const ComponentInfo* info;
  std::size_t at;  // payload offset from the header slot
};

// The bytes component `c` takes in the payload, by its table size or its count.
// H and J whose count lies outside the payload take the table's 0.
std::size_t component_size(bytes::Bytes payload, const Present& c) {
  switch (c.info->tag) {
    case 'H': {
      std::uint16_t count = 0;
      return bytes::try_u16(payload, c.at, count) ? std::size_t{count} * FRAME_RECORD_SIZE + 4 : 0;
    }
    case 'J':
      return c.at < payload.size() ? std::size_t{payload[c.at]} * 8 + 2 : 0;
    default:
      return c.info->size;
  }
}

// The entry's length as the first release counts it: components by their sizes
// in tag order, aligned where the table says, then the trailer and its terminator.
std::size_t components_length(bytes::Bytes payload, std::span<const Present> present) {
  std::size_t length = HEADER_SIZE;
  for (const Present& c : present) {
    switch (c.info->tag) {
      case 'H': {
        std::uint16_t count = 0;
        const bool known = bytes::try_u16(payload, c.at, count);
        length = bytes::round4(length) + (known ? std::size_t{count} * FRAME_RECORD_SIZE : 0) + 4;
        break;
      }
      case 'J':
        length += c.at < payload.size() ? std::size_t{payload[c.at]} * 8 + 2 : 2;
        break;
      default:
        length = (c.info->align ? bytes::round4(length) : length) + c.info->size;
    }
  }
  return length;
}

CollisionFrameRecord read_frame_record(const std::uint8_t* p) {
  CollisionFrameRecord r;
  r.u32_at_0x00 = bytes::load_u32(p);
  r.u32_at_0x04 = bytes::load_u32(p + 4);
  r.i16_at_0x08 = bytes::load_i16(p + 8);
  r.i16_at_0x0a = bytes::load_i16(p + 10);
  r.i16_at_0x0c = bytes::load_i16(p + 12);
  std::copy_n(p + 16, 4, r.bytes_at_0x10.begin());
  r.bytes_0x12_0x13_equal = p[18] == p[19];
  return r;
}

void read_header_values(CollisionEntry& e) {
  const std::uint8_t* h = e.header.data();
  e.u64_at_0x00 = bytes::load_u64(h);
  e.u32_at_0x08 = bytes::load_u32(h + 8);
  e.u16_at_0x0c = bytes::load_u16(h + 12);
  e.u16_at_0x0e = bytes::load_u16(h + 14);
  e.u16_at_0x10 = bytes::load_u16(h + 16);
  e.u16_at_0x12 = bytes::load_u16(h + 18);
  e.u32_at_0x0c = bytes::load_u32(h + 12);
  e.u32_at_0x10 = bytes::load_u32(h + 16);
  std::copy_n(h + 20, e.bytes_at_0x14.size(), e.bytes_at_0x14.begin());
  std::copy_n(h + 36, e.bytes_at_0x24.size(), e.bytes_at_0x24.begin());
  e.u32_at_0xc0 = bytes::load_u32(h + 192);
  e.u32_at_0xc8 = bytes::load_u32(h + 200);
  e.u32_at_0x11c = bytes::load_u32(h + 284);
  e.u32_at_0x124 = bytes::load_u32(h + 292);
}

void read_entry(CollisionEntry& e, const std::shared_ptr<ArrayArena>& arena, bytes::Bytes payload, std::size_t offset) {
  e.offset = offset;
  std::copy_n(payload.data() + offset, HEADER_SIZE, e.header.begin());
  read_header_values(e);

  std::array<Present, COMPONENTS.size()> present_store;
  std::size_t present_count = 0;
  for (const ComponentInfo& info : COMPONENTS) {
    const std::uint32_t at = bytes::load_u32(e.header.data() + info.header_offset());
    if (at != 0) present_store[present_count++] = Present{&info, at};
  }
  const std::span<const Present> present(present_store.data(), present_count);

  const std::uint32_t trailer_at = bytes::load_u32(e.header.data() + TRAILER_SLOT_OFFSET);
  if (trailer_at != 0) {
    std::array<TrailerRecord, MAX_TRAILER_RECORDS> trailer;
    std::size_t count = 0;
    for (std::size_t at = trailer_at; count < MAX_TRAILER_RECORDS; at += TRAILER_RECORD_SIZE) {
      if (!bytes::fits(payload, at, TRAILER_RECORD_SIZE)) break;
      const TrailerRecord record = {bytes::load_u32(payload, at), bytes::load_u32(payload, at + 4),
                                    bytes::load_u32(payload, at + 8)};
      if (record[0] == 0) break;
      trailer[count++] = record;
    }
    e.trailer = SharedArray<TrailerRecord>::place(arena, trailer.begin(), count);
  }
  e.length = bytes::round4(components_length(payload, present)) + TRAILER_RECORD_SIZE * (e.trailer.size() + 1);

  std::array<char, COMPONENTS.size()> tags;
  for (std::size_t i = 0; i < present.size(); ++i) tags[i] = present[i].info->tag;
  e.tags = SharedArray<char>::place(arena, tags.begin(), present.size());
  e.subsections.reserve(present.size());
  for (const Present& c : present) {
    const std::size_t size = component_size(payload, c);

    if (c.info->tag == 'H' && bytes::fits(payload, c.at, 2)) {
      const std::size_t wanted = bytes::load_u16(payload, c.at);
      const std::size_t count = bytes::items_that_fit(payload.size(), c.at + 4, FRAME_RECORD_SIZE, wanted);
      e.frame_records = SharedArray<CollisionFrameRecord>::place(
          arena,
          bytes::RecordReader<CollisionFrameRecord, FRAME_RECORD_SIZE, read_frame_record>(payload.data() + c.at + 4),
          count);
    }
    if (c.info->tag == 'A' && bytes::fits(payload, c.at, 6)) {
      e.propulsion = SubAPropulsionDescriptor{bytes::load_i16(payload, c.at), bytes::load_i16(payload, c.at + 2),
                                              bytes::load_u16(payload, c.at + 4)};
    }
    if (bytes::fits(payload, c.at, size)) {
      const auto* first = payload.data() + c.at;
      e.subsections.push_back(
          CollisionSubsection{SharedArray<std::uint8_t>::place_bytes(arena, first, size), c.info->tag, c.info->slot});
    }
  }
}

}  // namespace

const CollisionSubsection* CollisionEntry::component(char tag) const {
  for (const auto& s : subsections)
    if (s.tag == tag) return &s;
  return nullptr;
}

std::optional<ProjectileEmitterDescriptor> CollisionEntry::projectile_emitter_descriptor(
    std::span<const CollisionSubsection> subsections) {
  const auto e = std::ranges::find(subsections, 'E', &CollisionSubsection::tag);
  if (e == subsections.end() || e->data.size() != 28) return std::nullopt;
  ProjectileEmitterDescriptor d;
  for (std::size_t i = 0; i < d.words.size(); ++i) d.words[i] = bytes::load_u32(e->data.data() + 4 * i);
  return d;
}

std::optional<SubHExternalFrameDescriptor> CollisionEntry::sub_h_external_frame_descriptor(
    std::span<const CollisionSubsection> subsections) {
  const auto h = std::ranges::find(subsections, 'H', &CollisionSubsection::tag);
  if (h == subsections.end() || h->data.size() < 4) return std::nullopt;
  const std::size_t count = bytes::load_u16(h->data.data());
  if (count > 16 || h->data.size() != count * FRAME_RECORD_SIZE + 4) return std::nullopt;
  SubHExternalFrameDescriptor d;
  d.records.resize(count);
  for (std::size_t i = 0; i < count; ++i)
    std::copy_n(h->data.data() + 4 + i * FRAME_RECORD_SIZE, FRAME_RECORD_SIZE, d.records[i].begin());
  d.completion_sound = bytes::load_u16(h->data.data() + 2);
  d.has_completion_sound = d.completion_sound != 0;
  return d;
}

namespace {

// Decodes `payload` with the entries' lists and component bytes placed in `arena`.
QelResult<CollisionModel> parse_collision_into(std::span<const std::uint8_t> payload,
                                               const std::shared_ptr<ArrayArena>& arena) {
  if (payload.size() < HEADER_SIZE)
    return std::unexpected(QelError::section(kSection, "section 12 data too short for even one entry"));

  CollisionModel model;
  // Entries are at least a header and a terminator long.
  model.entries.reserve(payload.size() / (HEADER_SIZE + TRAILER_RECORD_SIZE) + 1);
  for (std::size_t offset = 0; bytes::fits(payload, offset, HEADER_SIZE);) {
    CollisionEntry& entry = model.entries.emplace_back();
    entry.index = model.entries.size() - 1;
    read_entry(entry, arena, payload, offset);
    offset += entry.length;
  }
  return model;
}

}  // namespace

QelResult<CollisionModel> parse_collision(std::span<const std::uint8_t> payload) {
  // Every entry's length counts the full size of each component it names, and
  // entries follow one another by that length, so components shared between
  // entries cannot make the copies outgrow the payload. The entries' lists and
  // component bytes go into one arena of the payload's size; it takes a further
  // block when the chain records, kept both whole and read, need it.
  return parse_collision_into(payload, std::make_shared<ArrayArena>(payload.size()));
}

QelResult<CollisionModel> parse_collision(std::vector<std::uint8_t>&& payload) {
  // The component bytes are left where they lie in the payload, which the
  // arena keeps; the lists read from it go into a block of their own.
  const auto arena = std::make_shared<ArrayArena>(payload.size() / 4);
  const std::span<const std::uint8_t> kept = arena->adopt(std::move(payload));
  return parse_collision_into(kept, arena);
}

}  // namespace qel_formats::collision
