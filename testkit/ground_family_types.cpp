#include "testkit/ground_family_types.hpp"

#include <array>
#include <stdexcept>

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
  std::vector<std::array<std::uint32_t, 3>> choices;
  std::uint8_t limbs = 0;
  std::uint32_t first_word = 0;
  std::uint32_t second_word = 0;
  bool kl = false;
  bool emitter = true;
};

const std::vector<GroundTypeRow>& ground_type_rows() {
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

std::array<std::uint8_t, 4> links_of(std::uint32_t type, std::uint8_t node, std::uint8_t count) {
  if (type == 12 || type == 127) return TYPE12_LINKS[node];
  if (type == 76 || type == 77) return TYPE76_LINKS[node];
  const auto at = [&](int step) { return static_cast<std::uint8_t>((node + step + count) % count); };
  return {at(1), at(2), at(-1), at(-2)};
}

}  // namespace

std::vector<std::array<std::uint8_t, 20>> ground_family_limbs(std::uint32_t type) {
  const GroundTypeRow& row = row_of(type);
  std::vector<std::array<std::uint8_t, 20>> records;
  for (std::uint8_t i = 0; i < row.limbs; ++i) {
    // Type 31's ninth limb steps slower than the others.
    const std::uint32_t first = type == 31 && i == 8 ? 1u << 26 : row.first_word;
    const bool numbered = type == 12 || type == 127;
    records.push_back(frame_chain_record(static_cast<std::int32_t>(row.second_word),
                                         numbered ? static_cast<std::uint16_t>(110 + i) : std::uint16_t{0},
                                         numbered ? static_cast<std::uint16_t>(118 + i) : std::uint16_t{0},
                                         numbered ? static_cast<std::uint16_t>(126 + i) : std::uint16_t{0}, 0,
                                         links_of(type, i, row.limbs), first));
  }
  return records;
}

CollisionSpec ground_family_type(std::uint32_t type) {
  const GroundTypeRow& row = row_of(type);
  CollisionSpec e;
  for (std::size_t slot = 0; slot < 4; ++slot) e.u16_at(12 + 2 * slot, row.descriptor);
  e.u16_at(4, 100).u32_at(8, 8).u32_at(20, row.health);
  e.u32_at(192, row.policy).u32_at(200, row.axis_limit).u32_at(204, row.axis_filter);
  e.component('A', propulsion_component(230, 40, 4000));
  e.component('B', ByteWriter().i32(0x800).i32(0x400).bytes());
  e.component('C', ByteWriter().i16(256).i16(512).i32(0x1000).i16(128).i16(64).u8(1).u8(0).zeros(2).bytes());
  e.component('D', ByteWriter().i32(64).u8(0).u8(0).i16(256).i16(128).u8(17).u8(0).bytes());
  if (row.emitter) e.component('E', std::vector<std::uint8_t>(28, 0));
  if (row.limbs != 0) e.component('H', frame_chain_component(0, ground_family_limbs(type)));
  if (row.kl) make_kl_ground_mover(e);
  e.trailer = row.choices;
  return e;
}

}  // namespace testkit
