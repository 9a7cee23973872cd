/*
 * Builds the bytes of a level description section from values that a test sets piece by piece. The
 * setters write little-endian fields straight into a fixed header or a 68-byte spawn record and
 * return the object, so calls chain and a later write to the same offset wins. Counts and offsets
 * that depend on the whole level are left to section(), which works on copies, lays out the
 * variable parts and replaces whatever a setter put in those fields. The campaign helpers at the
 * end build 32-byte records of the kind section() appends last.
 */
#include "testkit/levels_writer.hpp"

#include <algorithm>
#include <stdexcept>

#include "testkit/byte_writer.hpp"

namespace testkit {

namespace {

// Writes the low n bytes of v, lowest first: 0x1234 with n = 2 becomes 34 12. n must not exceed 4,
// since v has only 32 bits to shift. A field that would cross the end of the array throws before a
// byte is changed.
template <std::size_t N>
void put(std::array<std::uint8_t, N>& a, std::size_t offset, std::uint32_t v, std::size_t n) {
  if (offset + n > N) throw std::out_of_range("level descriptor offset");
  for (std::size_t i = 0; i < n; ++i) a[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

LevelDescWriter::Spawn& LevelDescWriter::Spawn::u16_at(std::size_t offset, std::uint16_t v) {
  put(record, offset, v, 2);
  return *this;
}
LevelDescWriter::Spawn& LevelDescWriter::Spawn::u32_at(std::size_t offset, std::uint32_t v) {
  put(record, offset, v, 4);
  return *this;
}

LevelDescWriter::Spawn& LevelDescWriter::Spawn::spawn_index(std::uint64_t index) {
  // The 64-bit index goes in as two halves, low word first, which together read as one
  // little-endian value.
  put(record, 0x08, static_cast<std::uint32_t>(index), 4);
  put(record, 0x0c, static_cast<std::uint32_t>(index >> 32), 4);
  return *this;
}
LevelDescWriter::Spawn& LevelDescWriter::Spawn::models(const std::array<std::uint32_t, 4>& overrides) {
  for (std::size_t i = 0; i < 4; ++i) put(record, 0x10 + 4 * i, overrides[i], 4);
  return *this;
}
LevelDescWriter::Spawn& LevelDescWriter::Spawn::position(std::uint16_t x, std::int16_t y, std::uint16_t z) {
  // The cast keeps the bit pattern of a negative y, so -3 is stored as 0xFFFD.
  return u16_at(0x20, x).u16_at(0x22, static_cast<std::uint16_t>(y)).u16_at(0x24, z);
}
LevelDescWriter::Spawn& LevelDescWriter::Spawn::pose(std::uint16_t heading, std::uint16_t pitch, std::uint16_t roll) {
  return u16_at(0x26, heading).u16_at(0x28, pitch).u16_at(0x2a, roll);
}
LevelDescWriter::Spawn& LevelDescWriter::Spawn::subtype(std::uint8_t v) {
  put(record, 0x34, v, 1);
  return *this;
}
LevelDescWriter::Spawn& LevelDescWriter::Spawn::override_flags(const std::array<std::uint8_t, 3>& flags) {
  for (std::size_t i = 0; i < 3; ++i) put(record, 0x35 + i, flags[i], 1);
  return *this;
}

LevelDescWriter& LevelDescWriter::sea(std::uint32_t wave_mode, const std::array<std::uint32_t, 2>& wave_words,
                                      const std::array<std::uint16_t, 3>& amplitudes,
                                      const std::array<std::uint32_t, 2>& switches) {
  header_u32(0x6c, wave_mode).header_u32(0x70, wave_words[0]).header_u32(0x74, wave_words[1]);
  // These are 16-bit fields, so header_u32 would overwrite the neighbour of the one it sets.
  for (std::size_t i = 0; i < 3; ++i) put(header_, 0x78 + 2 * i, amplitudes[i], 2);
  return header_u32(0x40, switches[0]).header_u32(0x44, switches[1]);
}

LevelDescWriter& LevelDescWriter::header_u32(std::size_t offset, std::uint32_t v) {
  put(header_, offset, v, 4);
  return *this;
}

LevelDescWriter& LevelDescWriter::name_bytes(std::vector<std::uint8_t> bytes) {
  // Exactly 64 bytes are accepted, which leaves no zero after the name.
  if (bytes.size() > 64) throw std::invalid_argument("level name field is 64 bytes");
  name_bytes_ = std::move(bytes);
  return *this;
}

LevelDescWriter& LevelDescWriter::weather(const std::array<std::uint32_t, 4>& words) {
  for (std::size_t i = 0; i < 4; ++i) header_u32(0x8c + 4 * i, words[i]);
  return *this;
}

LevelDescWriter& LevelDescWriter::draw_settings(std::uint32_t sprite_base, std::uint32_t draw_depth,
                                                std::uint32_t world_style, std::uint16_t sky_colour,
                                                std::uint16_t sky_model) {
  return header_u32(0x48, sprite_base)
      .header_u32(0x4c, draw_depth)
      .header_u32(0x54, world_style)
      .header_u32(0x58, static_cast<std::uint32_t>(sky_colour) | static_cast<std::uint32_t>(sky_model) << 16);
}

LevelDescWriter& LevelDescWriter::selectors(const std::array<std::uint32_t, 8>& words) {
  for (std::size_t i = 0; i < 8; ++i) header_u32(0xa8 + 4 * i, words[i]);
  return *this;
}

SectionBytes LevelDescWriter::section() const {
  auto header = header_;
  // Bytes given through name_bytes win over the plain name, even when they are empty.
  const std::vector<std::uint8_t> name = name_bytes_.value_or(std::vector<std::uint8_t>(name_.begin(), name_.end()));
  if (name.size() > 64) throw std::invalid_argument("level name longer than 64 bytes");
  // Clearing the whole field first pads a short name with zeros; it also drops anything header_u32
  // wrote below offset 64.
  std::fill_n(header.begin(), 64, 0);
  std::copy(name.begin(), name.end(), header.begin());
  put(header, 0xc8, static_cast<std::uint32_t>(spawns_.size()), 4);

  // Layout: header, pointer table, records, then each spawn's list and block, then campaign records.
  std::size_t at = 208 + 4 * spawns_.size();
  std::vector<std::size_t> record_at;
  // Offsets count from the start of the header. With one spawn the record lies at 208 + 4 = 212,
  // and the loop leaves `at` at 280, where the tail begins.
  for (std::size_t i = 0; i < spawns_.size(); ++i, at += 68) record_at.push_back(at);
  ByteWriter tail;
  std::vector<std::array<std::uint8_t, 68>> records;
  for (const Spawn& s : spawns_) {
    auto r = s.record;
    // Both pointers start as zero, so a spawn without items or block keeps null there.
    put(r, 0x3c, 0, 4);
    put(r, 0x40, 0, 4);
    if (s.items) {
      auto head = s.items_head;
      put(head, 16, static_cast<std::uint32_t>(s.items->size()), 4);
      put(head, 20, 0, 4);  // the items follow the head
      // The offset must be taken before the head is appended, while tail.size() still marks where
      // it will start. An empty but present list still gets a head, with count 0.
      put(r, 0x3c, static_cast<std::uint32_t>(at + tail.size()), 4);
      tail.bytes(head);
      for (const auto& item : *s.items) tail.bytes(item);
    }
    if (s.block) {
      put(r, 0x40, static_cast<std::uint32_t>(at + tail.size()), 4);
      tail.bytes(*s.block);
    }
    records.push_back(r);
  }
  const std::size_t campaign_at = at + tail.size();
  put(header, 0x64, static_cast<std::uint32_t>(campaign_.size()), 4);
  // Without campaign records the pointer is zero rather than the offset of the section's end.
  put(header, 0x68, campaign_.empty() ? 0 : static_cast<std::uint32_t>(campaign_at), 4);

  ByteWriter w;
  w.bytes(header);
  for (std::size_t p : record_at) w.u32(static_cast<std::uint32_t>(p));
  for (const auto& r : records) w.bytes(r);
  w.bytes(tail.bytes());
  for (const auto& c : campaign_) w.bytes(c);
  return SectionBytes{0, std::move(w).bytes()};
}

std::array<std::uint8_t, 32> campaign_record(std::uint32_t flags, std::uint32_t destination_world) {
  std::array<std::uint8_t, 32> r{};
  put(r, 0, destination_world, 4);
  put(r, 12, flags, 4);
  return r;
}

std::array<std::uint8_t, 32> campaign_route(std::uint32_t destination_world, std::array<std::uint16_t, 3> arrival,
                                            std::uint8_t subtype, std::uint8_t match_a, std::uint8_t match_b) {
  // Flag word 16 marks the record; the arrival words then fill bytes 4 to 9, between the
  // destination and the flags at 12.
  std::array<std::uint8_t, 32> r = campaign_record(16, destination_world);
  for (std::size_t i = 0; i < 3; ++i) put(r, 4 + 2 * i, arrival[i], 2);
  r[29] = subtype;
  r[30] = match_a;
  r[31] = match_b;
  return r;
}

}  // namespace testkit
