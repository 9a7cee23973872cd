/*
 * Builds the type record for one of seven slots by joining a table of per-slot values with
 * constants that the slots share. The values go to fixed offsets first, then come the lettered
 * components, then the trailer of choices. Slots 0 to 4 also take limb lists from a second table,
 * while slots 5 and 6 are turrets and have none. Each call returns a fresh record, so a test can
 * alter its own without touching the tables.
 */
#include "testkit/type38_family_types.hpp"

#include <array>
#include <stdexcept>
#include <vector>

#include "testkit/byte_writer.hpp"

namespace testkit {

namespace {

using O = Type38RecordOffsets;

// Rows fill these fields by position, so their order is part of the table. Swapping two integer
// fields here would still compile and would move values to the wrong offsets.
struct Type38Row {
  std::uint16_t model;
  std::uint32_t health;
  std::uint16_t timer_base;
  std::uint16_t mass;
  std::uint32_t capability;
  std::uint32_t contact_flags;
  std::uint32_t search_range;
  std::uint32_t kind_mask;
  std::uint32_t record_dword;
  std::uint32_t twin;
  std::uint32_t last_value;
  std::array<std::uint32_t, 14> damage;
  // The 'E' record: method, period, then the words at 8 to 18, the byte at 23 and the word at 24.
  std::uint32_t method, period;
  // Two 32-bit values come before these, so the six words land at 8, 10, 12, 14, 16 and 18 of the
  // component.
  std::array<std::uint16_t, 6> emitter_words;
  std::uint8_t emitter_byte23;
  std::uint32_t emitter_word24;
  std::int16_t clearance, lift_range;
  std::int32_t divisor;
  std::int16_t forward, lateral;
  std::vector<std::array<std::uint32_t, 3>> choices;
};

// The index is the slot, in the order of TYPE38_FAMILY_MEMBER_TYPES, so row 5 belongs to type 107.
// Rows 0 and 1 differ in three values: the kind mask (3109 and 3073), the last value (1 and 63)
// and the fifth emitter word (82 and 0). The table is built once, on the first call.
const std::array<Type38Row, 7>& type38_rows() {
  static const std::array<Type38Row, 7> ROWS{{
      {1131, 15000, 300, 100, 8, 0x39, 3840, 3109, 500, 100000, 1,
       {0, 10000, 5000, 10000, 200, 500, 0, 0, 128, 128, 128, 128, 512, 0}, 10, 600000,
       {256, 4000, 1500, 5120, 82, 122}, 0, 0, 150, 75, 100, 512, 256, {{1, 1, 5}, {6, 5, 7}}},
      {1131, 15000, 300, 100, 8, 0x39, 3840, 3073, 500, 100000, 63,
       {0, 10000, 5000, 10000, 200, 500, 0, 0, 128, 128, 128, 128, 512, 0}, 10, 600000,
       {256, 4000, 1500, 5120, 0, 122}, 0, 0, 150, 75, 100, 512, 256, {{1, 1, 5}, {6, 5, 7}}},
      {1161, 20000, 350, 500, 8, 0x439, 3840, 3077, 2000, 10000, 1,
       {0, 10000, 5000, 25000, 200, 0, 0, 0, 0, 0, 256, 0, 0, 0}, 10, 800000, {256, 8000, 1500, 3840, 82, 48}, 0, 0,
       75, 50, 64, 800, 300, {{1, 1, 5}, {1, 1, 7}}},
      {1098, 10000, 350, 600, 8, 0x439, 3840, 3077, 6000, 10000, 1,
       {0, 10000, 10000, 10000, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 10, 800000, {256, 8000, 1500, 3840, 82, 48}, 0, 0, 75,
       50, 64, 800, 300, {{1, 1, 5}, {1, 1, 7}, {11, 5, 33}}},
      {1168, 4000, 200, 100, 8, 0x39, 3840, 1, 0, 10000, 1,
       {0, 8000, 6000, 5000, 200, 0, 0, 0, 256, 256, 128, 128, 512, 0}, 25, 400000, {256, 30000, 0, 3072, 8, 0}, 0, 0,
       75, 75, 100, 512, 256, {{1, 1, 4}, {1, 1, 5}, {2, 1, 7}}},
      {24, 6000, 500, 100, 4100, 0x8039, 5120, 26, 0, 100000, 49,
       {0, 6000, 200, 0, 200, 0, 0, 0, 256, 256, 512, 128, 0, 64}, 18, 500000, {4000, 4000, 2000, 2560, 88, 16}, 1,
       0x00040302, 100, 75, 64, 256, 128, {{1, 1, 7}, {7, 10, 29}, {12, 32000, 29}}},
      {28, 30000, 500, 100, 4100, 0x8039, 5120, 26, 0, 100000, 49,
       {0, 8000, 2000, 500, 200, 0, 0, 0, 256, 256, 512, 128, 0, 64}, 13, 500000, {4000, 4000, 2000, 2560, 77, 8}, 1,
       0x00040302, 100, 75, 64, 256, 128, {{1, 1, 7}, {7, 10, 29}, {12, 32000, 29}}},
  }};
  return ROWS;
}

// Links are indices into the same slot's list. A limb with fewer than four neighbours repeats some
// to fill the array: {1, 2, 3, 3} names three limbs. No limb names itself.
struct Type38Limb {
  std::uint16_t a, b, c;
  std::array<std::uint8_t, 4> links;
};

// Inserting or reordering limbs means renumbering the links. In slots 0 and 1 they stay within two
// groups, limbs 0 to 3 and 4 to 7. In slot 4 they need not be mutual: limb 4 names 6 and 7, but
// neither names it back. Turret slots get an empty list.
std::vector<Type38Limb> type38_limbs(std::uint8_t slot) {
  switch (slot) {
    case 0:
    case 1:
      return {{4, 34, 42, {1, 2, 3, 3}},  {5, 35, 43, {0, 2, 3, 3}},  {10, 36, 44, {0, 1, 3, 3}},
              {11, 37, 45, {0, 1, 2, 2}}, {16, 38, 46, {5, 6, 7, 7}}, {17, 39, 47, {4, 6, 7, 7}},
              {22, 40, 48, {4, 5, 7, 7}}, {23, 41, 49, {4, 5, 6, 6}}};
    case 2:
    case 3:
      return {{24, 26, 28, {1, 1, 2, 2}}, {25, 27, 29, {0, 0, 3, 3}}, {28, 32, 34, {0, 0, 3, 3}},
              {29, 33, 35, {1, 1, 2, 2}}};
    case 4:
      return {{2, 54, 60, {1, 2, 3, 4}},     {3, 55, 61, {0, 2, 3, 5}},     {52, 56, 62, {0, 1, 4, 5}},
              {53, 57, 63, {0, 1, 4, 5}},    {0, 58, 64, {2, 5, 6, 7}},     {1, 59, 65, {1, 2, 3, 4}},
              {44, 46, 54, {7, 8, 9, 9}},    {45, 47, 55, {6, 8, 9, 9}},    {20, 48, 56, {6, 7, 9, 9}},
              {21, 49, 57, {6, 7, 8, 8}},    {42, 50, 58, {12, 12, 13, 13}}, {43, 51, 59, {10, 12, 13, 13}},
              {30, 52, 60, {10, 11, 13, 13}}, {31, 53, 61, {10, 11, 12, 12}}};
    default:
      return {};
  }
}

}  // namespace

CollisionSpec type38_family_type(std::uint8_t slot) {
  if (slot >= type38_rows().size()) throw std::invalid_argument("not a type-38 family slot");
  const Type38Row& r = type38_rows()[slot];
  const bool turret = slot >= 5;
  CollisionSpec e;
  // Four 16-bit copies of the model fill offsets 12 to 19 and end right before the health at 20.
  for (std::size_t i = 0; i < 4; ++i) e.u16_at(12 + 2 * i, r.model);
  e.u16_at(O::MASS, r.mass).u32_at(O::CAPABILITY, r.capability).u32_at(O::HEALTH, r.health);
  // Fourteen 32-bit values from offset 24 on: the last one starts at 76 and ends at 79.
  for (std::size_t i = 0; i < r.damage.size(); ++i) e.u32_at(O::DAMAGE + 4 * i, r.damage[i]);
  e.u16_at(O::RECORD_WORD, slot < 4 ? 1 : 0).u32_at(O::RECORD_DWORD, r.record_dword);
  if (slot < 2) e.u16_at(O::HIT_SOUND, 82).u16_at(O::HIT_SOUND_NEIGHBOUR, 75);
  if (slot == 0) e.u16_at(O::THIRD_VALUE, 87);
  // The tagged word and the variable count below follow the same rule, 2 for slot 4 and 4 for the
  // others, so change them together.
  e.u32_at(O::TAGGED_WORD, slot == 4 ? 2 : 4).u32_at(O::LAST_VALUE, r.last_value);
  e.u32_at(O::CONTACT_FLAGS, r.contact_flags).u32_at(O::SEARCH_RANGE, r.search_range).u32_at(O::KIND_MASK, r.kind_mask);
  e.u32_at(O::TWIN_0, r.twin).u32_at(O::TWIN_1, r.twin);
  e.u32_at(MODEL_VARIABLE_COUNT_OFFSET, slot == 4 ? 2 : 4).u32_at(VARIABLE_BANK_MARKER_OFFSET, 0);

  e.component('A', propulsion_component(1500, -3000, r.timer_base));
  e.component('B', ByteWriter().i32(0x800).i32(0x400).bytes());
  e.component('C', ByteWriter()
                       .i16(r.clearance)
                       .i16(r.lift_range)
                       .i32(48 * 65536)
                       .i16(100)
                       .i16(200)
                       .u8(turret ? 1 : 0)
                       .u8(0)
                       .zeros(2)
                       .bytes());
  e.component('D', ByteWriter()
                       .i32(r.divisor)
                       .u8(0)
                       .u8(0)
                       .i16(r.forward)
                       .i16(r.lateral)
                       .u8(turret ? 21 : 19)
                       .u8(0)
                       .bytes());
  // The write order is the layout: 8 bytes for method and period, 12 for the words, then three
  // zero bytes to reach offset 23, the byte there and the word at 24, 28 bytes in all.
  ByteWriter emitter;
  emitter.u32(r.method).u32(r.period);
  for (const std::uint16_t w : r.emitter_words) emitter.u16(w);
  emitter.u16(0).u8(0).u8(r.emitter_byte23).u32(r.emitter_word24);
  e.component('E', std::move(emitter).bytes());
  if (!turret) {
    std::vector<std::array<std::uint8_t, 20>> records;
    const std::uint32_t second = slot == 2 || slot == 3 ? 0x10000000 : 0x20000000;
    for (const Type38Limb& limb : type38_limbs(slot)) {
      records.push_back(frame_chain_record(static_cast<std::int32_t>(second), limb.a, limb.b, limb.c, 0, limb.links,
                                           0x20000000));
    }
    e.component('H', frame_chain_component(slot == 2 || slot == 3 ? 90 : 0, records));
    // SUB_K has entries for slots 0 to 4 alone, so indexing it by slot relies on the turret test
    // around it.
    constexpr std::array<std::array<std::uint8_t, 2>, 5> SUB_K{{{4, 3}, {4, 3}, {3, 4}, {3, 4}, {1, 2}}};
    e.component('K', sub_k_component(SUB_K[slot][0], SUB_K[slot][1]));
  }
  // Slot 4 meets neither this condition nor the next, so its record carries no 'L' component.
  // Slots 0 and 1 end with 4000 and the turrets with 8000.
  if (slot < 2 || turret) e.component('L', sub_l_component(1, 2, 8000, turret ? 8000 : 4000));
  if (slot == 2 || slot == 3) e.component('L', sub_l_component(2, 1, 8000, 4000));
  e.trailer = r.choices;
  return e;
}

}  // namespace testkit
