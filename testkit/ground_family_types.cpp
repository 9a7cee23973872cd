/*
 * Writes the collision entries of the ground creature types from one table of rows plus a few
 * tables for limbs and guns. ground_family_type looks up the row, writes the header words, then
 * adds the components and the behaviour choices. Types 26 and 53 take branches of their own and
 * return early; the other types share one set of components, with the gun, limbs and attachment
 * point added as the row asks. The limb records come from ground_family_limbs, which can also be
 * called alone and reads the same row. A type without a row is refused with an exception.
 */
#include "testkit/ground_family_types.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "qel_game/families/common/emitter_descriptor.hpp"
#include "testkit/byte_writer.hpp"

namespace testkit {

namespace {

struct GroundTypeRow {
  std::uint32_t type = 0;
  std::uint16_t descriptor = 0;
  std::uint32_t health = 0;
  std::uint32_t policy = 0;
  std::uint32_t axis_limit = 0;
  std::uint32_t axis_filter = 0;
  // Each triple goes unchanged into the entry's trailer as weight rule, weight and behaviour
  // class, so {6, 8, 7} is class 7 with weight 8 under rule 6.
  std::vector<std::array<std::uint32_t, 3>> choices;
  std::uint8_t limbs = 0;
  // The last argument of each limb's frame chain record, whereas second_word is the first; the row
  // order is not the argument order.
  std::uint32_t first_word = 0;
  std::uint32_t second_word = 0;
  bool kl = false;
  // Read only for the types on the shared path. True gives the entry an 'E' component even when
  // the type has no gun in the table, false gives it none.
  bool emitter = true;
  std::uint16_t speed = 4000;   // the drive's base walking speed
  bool carries = false;         // storage for one carried person
};

const std::vector<GroundTypeRow>& ground_type_rows() {
  // The rows are filled by position, and a row that stops early keeps the defaults: type 31 ends
  // after its second word, so it has kl false, an emitter, speed 4000 and no carried person. To
  // set a speed, a row must spell out kl and emitter before it. The table is static because row_of
  // hands out references into it.
  static const std::vector<GroundTypeRow> ROWS = {
      {12, 684, 10000, 57, 3584, 5, {{1, 2, 33}, {6, 8, 7}, {10, 3, 9}, {9, 1, 15}}, 8, 1u << 29, 3u << 28, true},
      {127, 684, 10000, 57, 4096, 1, {{1, 2, 33}, {6, 8, 7}, {10, 3, 9}, {9, 1, 15}}, 8, 1u << 29, 3u << 28, true},
      {30, 1042, 12000, 1081, 3584, 165, {{1, 1, 5}, {6, 9, 7}, {1, 4, 26}}, 10, 1u << 30, 3u << 28, true},
      {33, 1171, 6000, 49, 3072, 5, {{1, 1, 6}, {1, 5, 32}}, 4, 1u << 29, 1u << 28, true},
      {31, 279, 8000, 1081, 2560, 5, {{2, 8, 10}, {1, 1, 4}, {1, 2, 5}}, 14, 1u << 30, 3u << 28},
      {105, 280, 3000, 57, 2048, 5, {{2, 8, 10}, {1, 1, 4}}, 0, 0, 0},
      {73, 303, 1000, 57, 3584, 3, {{1, 20, 6}, {2, 100, 10}, {1, 20, 4}}, 0, 0, 0, false, false},
      {109, 304, 1000, 1081, 3584, 3, {{1, 10, 6}, {2, 100, 10}, {1, 20, 4}}, 0, 0, 0},
      {76, 269, 7000, 57, 3584, 7, {{1, 1, 33}, {8, 5, 26}, {2, 10, 7}}, 6, 1u << 29, 3u << 28},
      {77, 271, 10000, 1081, 3584, 261, {{1, 10, 33}, {8, 5, 26}, {2, 20, 7}, {1, 1, 4}, {1, 2, 5}}, 6, 1u << 29, 1u << 29},
      // The single types.
      {18, 35, 8000, 1073, 4352, 37, {{1, 1, 4}, {10, 8, 9}, {6, 20, 7}, {1, 3, 33}, {8, 1, 26}}, 8, 1u << 29, 1u << 28,
       false, true, 300, true},
      // Type 28 carries no projectile emitter.
      {28, 31, 5000, 1081, 3840, 5, {{10, 9, 9}, {2, 20, 10}, {8, 5, 26}, {1, 3, 33}}, 8, 1u << 29, 1u << 28, false, false,
       550, true},
      {40, 1040, 8000, 57, 5120, 3, {{2, 1, 7}, {1, 1, 9}}, 14, 1u << 30, 3u << 28, false, true, 200},
      {56, 1041, 4000, 57, 3072, 1, {{6, 1, 7}, {1, 1, 4}, {6, 1, 10}}, 14, 1u << 30, 3u << 28, false, true, 600},
      {122, 274, 7000, 1081, 4608, 3077, {{1, 1, 33}, {2, 20, 7}, {10, 4, 9}, {6, 5, 7}}, 6, 1u << 29, 3u << 28, false,
       true, 460, true},
      // Type 53 has no gun.
      {53, 302, 3000, 57, 3840, 3077, {{1, 1, 33}, {2, 20, 7}, {10, 4, 9}, {6, 5, 7}}, 6, 1u << 29, 3u << 28, false,
       false, 400, true},
      // Type 26 has no gun and carries nobody.
      {26, 267, 5000, 1081, 3840, 549, {{8, 2, 26}, {1, 4, 33}, {1, 3, 4}}, 6, 1u << 29, 3u << 28, false, false, 200},
  };
  return ROWS;
}

const GroundTypeRow& row_of(std::uint32_t type) {
  for (const GroundTypeRow& row : ground_type_rows()) {
    if (row.type == type) return row;
  }
  throw std::invalid_argument("not a ground family type");
}

// The links of types 12 and 127 and of types 76 and 77; the other types'
// limbs each follow the next two and the previous two.
constexpr std::array<std::array<std::uint8_t, 4>, 8> TYPE12_LINKS{
    {{1, 2, 3, 4}, {0, 2, 3, 5}, {0, 3, 4, 5}, {1, 2, 4, 5}, {2, 5, 6, 7}, {3, 4, 6, 7}, {2, 4, 5, 7}, {3, 4, 5, 6}}};
constexpr std::array<std::array<std::uint8_t, 4>, 6> TYPE76_LINKS{
    {{1, 2, 3, 4}, {0, 2, 3, 5}, {0, 1, 4, 5}, {0, 1, 4, 5}, {0, 2, 3, 5}, {1, 2, 3, 4}}};

// The three numbers of each of type 53's six limbs.
constexpr std::array<std::array<std::uint16_t, 3>, 6> TYPE53_LIMB_NUMBERS{
    {{86, 88, 94}, {87, 89, 95}, {148, 90, 96}, {149, 91, 97}, {2, 92, 98}, {3, 93, 99}}};

std::array<std::uint8_t, 4> links_of(std::uint32_t type, std::uint8_t node, std::uint8_t count) {
  // The fixed tables have one line per limb, eight here and six below, so the limb counts in these
  // types' rows must not grow past them. Type 53 shares the table of types 76 and 77.
  if (type == 12 || type == 127) return TYPE12_LINKS[node];
  if (type == 76 || type == 77 || type == 53) return TYPE76_LINKS[node];
  // Adding count before the remainder keeps the steps back from going negative. With 14 limbs,
  // node 0 links to 1, 2, 13 and 12; with type 33's four limbs it links to 1, 2, 3 and 2, so one
  // limb appears twice.
  const auto at = [&](int step) { return static_cast<std::uint8_t>((node + step + count) % count); };
  return {at(1), at(2), at(-1), at(-2)};
}

// The 'E' record of a shooting type: its gun's descriptor (method, shot
// period, spread, aim tolerance, launch speed, axis gate, sound, muzzle
// model), or zeros for a type without one.
std::vector<std::uint8_t> gft_emitter_record(std::uint32_t type) {
  using qel_game::emitter_descriptor::EmitterFields;
  static constexpr std::array<std::pair<std::uint32_t, EmitterFields>, 10> GUNS{{
      {12, {24, 200'000, 256, 4'000, 1'500, 3'072, 82, 56}},
      {127, {24, 200'000, 256, 4'000, 1'500, 3'072, 82, 56}},
      {30, {20, 500'000, 512, 25'000, 0, 3'840, 75, 50}},
      {33, {24, 400'000, 256, 12'000, 1'500, 3'072, 105, 48}},
      {76, {24, 150'000, 256, 8'000, 0, 5'120, 70, 114}},
      {77, {30, 300'000, 256, 8'000, 0, 2'560, 70, 168}},
      {18, {20, 500'000, 100, 30'000, 0, 3'072, 69, 156}},
      {40, {1, 600'000, 256, 16'000, 0, 5'120, 0, 0}},
      {56, {30, 300'000, 64, 32'000, 0, 2'560, 70, 96}},
      {122, {24, 400'000, 100, 12'000, 0, 2'560, 70, 150}},
  }};
  for (const auto& [t, gun] : GUNS) {
    if (t != type) continue;
    ByteWriter emitter;
    for (const std::uint32_t word : gun.descriptor().words) emitter.u32(word);
    return std::move(emitter).bytes();
  }
  // Types 31, 105 and 109 end here: their rows ask for an emitter but have no gun, so their
  // component is 28 zero bytes.
  return std::vector<std::uint8_t>(28, 0);
}

}  // namespace

std::vector<std::array<std::uint8_t, 20>> ground_family_limbs(std::uint32_t type) {
  const GroundTypeRow& row = row_of(type);
  std::vector<std::array<std::uint8_t, 20>> records;
  for (std::uint8_t i = 0; i < row.limbs; ++i) {
    // The ninth limb of types 31, 40 and 56 steps slower than the others.
    const bool slow_ninth = type == 31 || type == 40 || type == 56;
    // Index 8 is the ninth limb. Its word is 1 << 26 where the rows of these three types have 1 <<
    // 30, a sixteenth of it.
    const std::uint32_t first = slow_ninth && i == 8 ? 1u << 26 : row.first_word;
    // The limbs of types 12 and 127 are numbered from 110, of 18 from 60, of 28 from 24.
    const std::uint16_t base = type == 12 || type == 127 ? 110 : type == 18 ? 60 : type == 28 ? 24 : 0;
    // The steps 0, 8 and 16 match the eight limbs of each numbered type, so the three runs do not
    // overlap: type 12 has 110 to 117, 118 to 125 and 126 to 133. A type without a base gets plain
    // zeros, not its limb index.
    const auto number = [&](std::uint16_t step) {
      return base != 0 ? static_cast<std::uint16_t>(base + step + i) : std::uint16_t{0};
    };
    if (type == 53) {
      records.push_back(frame_chain_record(static_cast<std::int32_t>(row.second_word), TYPE53_LIMB_NUMBERS[i][0],
                                           TYPE53_LIMB_NUMBERS[i][1], TYPE53_LIMB_NUMBERS[i][2], 0,
                                           links_of(type, i, row.limbs), first));
      continue;
    }
    records.push_back(frame_chain_record(static_cast<std::int32_t>(row.second_word), number(0), number(8), number(16), 0,
                                         links_of(type, i, row.limbs), first));
  }
  return records;
}

CollisionSpec ground_family_type(std::uint32_t type) {
  const GroundTypeRow& row = row_of(type);
  CollisionSpec e;
  // Four 16-bit model slots at offsets 12, 14, 16 and 18 hold the same model.
  for (std::size_t slot = 0; slot < 4; ++slot) e.u16_at(12 + 2 * slot, row.descriptor);
  e.u16_at(4, 100).u32_at(8, 8).u32_at(20, row.health);
  e.u32_at(192, row.policy).u32_at(200, row.axis_limit).u32_at(204, row.axis_filter);
  // The families' damage profile, and that of types 40, 56, 26 and 53: no
  // channel's damage absorbed, every channel's passed whole.
  if (std::ranges::find(GROUND_FAMILY_TYPES, type) != std::end(GROUND_FAMILY_TYPES) || type == 40 || type == 56 ||
      type == 26 || type == 53) {
    // Writes the seven words at offsets 52 to 76, 256 standing for the whole amount. The seven
    // threshold words before them, at 24 to 48, are not written here.
    for (std::size_t channel = 0; channel < 7; ++channel) e.u32_at(24 + 4 * (7 + channel), 256);
  }
  // Returns before the shared components, so nothing added further down reaches this type. The
  // mass word of 400 replaces the 100 written above.
  if (type == 26) {
    // Type 26's own mass word, drive, lift and steering.
    e.u16_at(4, 400).u32_at(284, 1).u32_at(292, 12);
    e.component('A', propulsion_component(1500, -3000, row.speed));
    e.component('B', ByteWriter().i32(10000).i32(10000).bytes());
    e.component('C', ByteWriter().i16(0).i16(48).i16(75).i16(75).i16(100).i16(200).u8(0).u8(0).zeros(2).bytes());
    e.component('D', ByteWriter().i32(128).u8(0).u8(0).i16(512).i16(200).u8(0x12).u8(0).bytes());
    e.component('H', frame_chain_component(0, ground_family_limbs(type)));
    e.trailer = row.choices;
    return e;
  }
  // Also returns early, but keeps the shared mass of 100. Its attachment point is added here
  // directly, so the row's carries flag is not read for it.
  if (type == 53) {
    // Type 53's own drive and steering, and one attachment point for the
    // person it carries.
    e.u32_at(284, 1).u32_at(292, 12);
    e.component('A', propulsion_component(1500, -3000, row.speed));
    e.component('B', ByteWriter().i32(0x800).i32(0x400).bytes());
    e.component('C', ByteWriter().i16(256).i16(512).i32(0x1000).i16(128).i16(64).u8(1).u8(0).zeros(2).bytes());
    e.component('D', ByteWriter().i32(64).u8(0).u8(0).i16(512).i16(256).u8(0x13).u8(0).bytes());
    e.component('H', frame_chain_component(0, ground_family_limbs(type)));
    e.component('J', attachment_component(0, {std::array<std::uint8_t, 8>{1, 0, 0, 0, 0, 0, 120, 0}}));
    e.trailer = row.choices;
    return e;
  }
  e.component('A', propulsion_component(230, 40, row.speed));
  e.component('B', ByteWriter().i32(0x800).i32(0x400).bytes());
  e.component('C', ByteWriter().i16(256).i16(512).i32(0x1000).i16(128).i16(64).u8(1).u8(0).zeros(2).bytes());
  e.component('D', ByteWriter().i32(64).u8(0).u8(0).i16(256).i16(128).u8(17).u8(0).bytes());
  if (row.emitter) e.component('E', gft_emitter_record(type));
  // Types 105, 73 and 109 have no limbs and so get no 'H' component, rather than an empty one.
  if (row.limbs != 0) e.component('H', frame_chain_component(0, ground_family_limbs(type)));
  if (row.kl) make_kl_ground_mover(e);
  if (row.carries) e.component('J', attachment_component(0, {std::array<std::uint8_t, 8>{1, 0, 0, 0, 0, 0, 0, 0}}));
  e.trailer = row.choices;
  return e;
}

}  // namespace testkit
