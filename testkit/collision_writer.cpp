/*
 * Builds a section of back-to-back entries, each a 296-byte header followed by its components and
 * a trailer. The free functions pack component payloads in little-endian order, a CollisionSpec
 * gathers them by tag, and CollisionWriter::section() lays them out in the order of kRows and
 * writes their offsets into a copy of the header. Sizes come from the same table, except for H and
 * J, whose leading count decides. Values set by u16_at and u32_at survive unless section() writes
 * the same header word.
 */
#include "testkit/collision_writer.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "testkit/byte_writer.hpp"

namespace testkit {

namespace {

// `slot` counts 32-bit header words, so A's offset lands at byte 52 * 4 = 208. `align` rounds the
// component's start up to a multiple of 4 within the entry.
struct Row {
  char tag;
  std::size_t slot;
  std::size_t size;
  bool align;
};
// Row order is layout order. H and J have size 0 here because collision_component_size computes
// theirs. No row uses word 64, which is byte 0x100, where the model-variable count sits.
constexpr Row kRows[] = {
    {'A', 52, 6, false},  {'B', 53, 8, true},   {'C', 54, 16, true},  {'D', 55, 12, true},  {'E', 56, 28, true},
    {'F', 57, 14, false}, {'G', 58, 104, true}, {'H', 59, 0, true},   {'I', 60, 8, false},  {'J', 61, 0, false},
    {'K', 62, 2, false},  {'L', 63, 6, false},  {'M', 65, 18, false}, {'N', 66, 10, false}, {'O', 67, 4, false},
};

const Row& row(char tag) {
  for (const Row& r : kRows)
    if (r.tag == tag) return r;
  throw std::invalid_argument(std::string("no collision component ") + tag);
}

// Writes the low `n` bytes of `v`, lowest first. A 4-byte write at 292 is the last that fits; at
// 293 it throws and the header stays unchanged.
void put(std::array<std::uint8_t, 296>& h, std::size_t offset, std::uint32_t v, std::size_t n) {
  if (offset + n > h.size()) throw std::out_of_range("collision header offset");
  for (std::size_t i = 0; i < n; ++i) h[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

CollisionSpec& CollisionSpec::u16_at(std::size_t offset, std::uint16_t v) {
  put(header, offset, v, 2);
  return *this;
}
CollisionSpec& CollisionSpec::u32_at(std::size_t offset, std::uint32_t v) {
  put(header, offset, v, 4);
  return *this;
}

std::vector<std::uint8_t> propulsion_component(std::int16_t acceleration, std::int16_t overspeed, std::uint16_t speed) {
  return ByteWriter().i16(acceleration).i16(overspeed).u16(speed).bytes();
}

std::vector<std::uint8_t> steering_component(std::int32_t divisor, std::int16_t forward_probe,
                                             std::int16_t lateral_probe) {
  return ByteWriter().i32(divisor).u8(0).u8(0).i16(forward_probe).i16(lateral_probe).u8(0).u8(0).bytes();
}

std::vector<std::uint8_t> sub_k_component(std::uint8_t slot_a, std::uint8_t slot_b) { return {slot_a, slot_b}; }

std::vector<std::uint8_t> sub_l_component(std::uint8_t slot_a, std::uint8_t slot_b, std::int16_t horizontal_limit,
                                          std::int16_t vertical_limit) {
  return ByteWriter().u8(slot_a).u8(slot_b).i16(horizontal_limit).i16(vertical_limit).bytes();
}

// D, K and L are replaced on every call, while an E or H already present is kept, so a second call
// changes nothing more.
void make_kl_ground_mover(CollisionSpec& entry) {
  for (const char absent : {'F', 'G', 'I', 'J', 'M', 'N', 'O'}) entry.components.erase(absent);
  if (!entry.components.contains('E')) entry.component('E', std::vector<std::uint8_t>(28, 0));
  if (!entry.components.contains('H')) {
    // Two limbs, each waiting for the other to land before it steps.
    std::array<std::uint8_t, 20> left{}, right{};
    // Bytes 16 to 19 of a record are its four links; the left limb's all become 1 and the right
    // limb's stay 0.
    std::fill(left.begin() + 16, left.end(), std::uint8_t{1});
    entry.component('H', frame_chain_component(0, {left, right}));
  }
  // Steering of one of the game's shapes, which classifies the ground it probes.
  entry.component('D', ByteWriter().i32(64).u8(0).u8(0).i16(256).i16(128).u8(17).u8(0).bytes());
  entry.component('K', sub_k_component(3, 4)).component('L', sub_l_component(2, 1, 8000, 4000));
  entry.u32_at(MODEL_VARIABLE_COUNT_OFFSET, 4).u32_at(VARIABLE_BANK_MARKER_OFFSET, 0);
}

std::array<std::uint8_t, 20> frame_chain_record(std::int32_t step_rate, std::uint16_t anchor_ref,
                                                std::uint16_t joint_ref, std::uint16_t endpoint_ref,
                                                std::uint16_t bend_axis, std::array<std::uint8_t, 4> links,
                                                std::uint32_t leading_word) {
  const auto bytes = ByteWriter()
                         .u32(leading_word)
                         .i32(step_rate)
                         .u16(anchor_ref)
                         .u16(joint_ref)
                         .u16(endpoint_ref)
                         .u16(bend_axis)
                         .bytes(links)
                         .bytes();
  // The fields add up to 4 + 4 + 4 * 2 + 4 = 20 bytes, so the copy fills the record exactly.
  std::array<std::uint8_t, 20> record{};
  std::copy(bytes.begin(), bytes.end(), record.begin());
  return record;
}

std::vector<std::uint8_t> frame_chain_component(std::uint16_t sound,
                                                const std::vector<std::array<std::uint8_t, 20>>& records) {
  ByteWriter w;
  w.u16(static_cast<std::uint16_t>(records.size())).u16(sound);
  for (const auto& r : records) w.bytes(r);
  return std::move(w).bytes();
}

std::vector<std::uint8_t> attachment_component(std::uint8_t byte1,
                                               const std::vector<std::array<std::uint8_t, 8>>& slots) {
  ByteWriter w;
  w.u8(static_cast<std::uint8_t>(slots.size())).u8(byte1);
  for (const auto& s : slots) w.bytes(s);
  return std::move(w).bytes();
}

// H with a count of 2 takes 2 * 20 + 4 = 44 bytes, and J with a count of 3 takes 3 * 8 + 2 = 26.
// Bytes too short to hold the count are sized as a count of zero. Other tags need a row, or row()
// throws.
std::size_t collision_component_size(char tag, const std::vector<std::uint8_t>& bytes) {
  if (tag == 'H') return bytes.size() < 2 ? 4 : std::size_t(bytes[0] | bytes[1] << 8) * 20 + 4;
  if (tag == 'J') return bytes.empty() ? 2 : std::size_t{bytes[0]} * 8 + 2;
  return row(tag).size;
}

SectionBytes CollisionWriter::section() const {
  ByteWriter w;
  for (const CollisionSpec& blueprint : entries_) {
    const std::size_t entry_at = w.size();
    // Work on a copy, so that section() leaves the blueprint as it was and can be called again.
    std::array<std::uint8_t, 296> header = blueprint.header;
    // Lay the components out behind the header, as the reader counts them.
    ByteWriter body;
    // `pos` is relative to the entry and starts just behind the header. After an A of 6 bytes it
    // is 302; an aligned B then starts at 304, with two zero bytes between.
    std::size_t pos = 296;
    for (const Row& r : kRows) {
      const auto it = blueprint.components.find(r.tag);
      if (it == blueprint.components.end()) continue;
      if (r.align) {
        while (pos % 4 != 0) ++pos;
      }
      while (296 + body.size() < pos) body.u8(0);
      std::vector<std::uint8_t> bytes = it->second;
      bytes.resize(collision_component_size(r.tag, bytes), 0);
      // Stored offsets count from the start of the section, hence `entry_at`. The word of an
      // absent component keeps what the blueprint's header holds.
      put(header, r.slot * 4, static_cast<std::uint32_t>(entry_at + pos), 4);
      body.bytes(bytes);
      pos += bytes.size();
    }
    while (pos % 4 != 0) ++pos;
    while (296 + body.size() < pos) body.u8(0);
    put(header, 280, blueprint.trailer.empty() ? 0 : static_cast<std::uint32_t>(entry_at + pos), 4);
    for (const auto& t : blueprint.trailer) body.u32(t[0]).u32(t[1]).u32(t[2]);
    // Twelve zero bytes, the size of one trailer record, close the entry even when the trailer is
    // empty. The entry's length stays a multiple of 4, so the next one starts aligned too.
    body.zeros(12);
    w.bytes(header).bytes(body.bytes());
  }
  return SectionBytes{0, std::move(w).bytes()};
}

}  // namespace testkit
