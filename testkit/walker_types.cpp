/*
 * Builds the collision entries of the walking types from one row of numbers per type. record_of
 * picks the row, and walker_type writes it into a new CollisionSpec: words at their fixed offsets
 * first, then the lettered components, then the trailing rows. Values that all the types share
 * stand as literals in walker_type, while Record carries those that vary.
 */
#include "testkit/walker_types.hpp"

#include <array>
#include <vector>

#include "testkit/byte_writer.hpp"

namespace testkit {

namespace {

struct Frame {
  std::array<std::uint16_t, 3> vertices;
  std::array<std::uint8_t, 4> neighbours;
};

// Two separate groups, 0 to 3 and 4 to 7: each frame lists the three others of its group and
// repeats the last to fill the fourth place, as frame 0 does with 1, 2, 3, 3.
constexpr Frame TYPE16_FRAMES[] = {
    {{0, 56, 64}, {1, 2, 3, 3}},   {{1, 57, 65}, {0, 2, 3, 3}},  {{52, 58, 66}, {0, 1, 3, 3}},
    {{53, 59, 67}, {0, 1, 2, 2}},  {{54, 60, 68}, {5, 6, 7, 7}}, {{55, 61, 69}, {4, 6, 7, 7}},
    {{150, 62, 70}, {4, 5, 7, 7}}, {{151, 63, 71}, {4, 5, 6, 6}},
};
// Each frame lists all the others but one: 0 and 5, 1 and 4, and 2 and 3 do not name each other.
// TYPE94_FRAMES keeps the same pattern.
constexpr Frame TYPE58_FRAMES[] = {
    {{86, 88, 94}, {1, 2, 3, 4}},  {{87, 89, 95}, {0, 2, 3, 5}}, {{148, 90, 96}, {0, 1, 4, 5}},
    {{149, 91, 97}, {0, 1, 4, 5}}, {{2, 92, 98}, {0, 2, 3, 5}},  {{3, 93, 99}, {1, 2, 3, 4}},
};
constexpr Frame TYPE94_FRAMES[] = {
    {{114, 58, 64}, {1, 2, 3, 4}},  {{115, 59, 65}, {0, 2, 3, 5}},  {{112, 56, 62}, {0, 1, 4, 5}},
    {{113, 57, 63}, {0, 1, 4, 5}},  {{66, 120, 118}, {0, 2, 3, 5}}, {{67, 121, 119}, {1, 2, 3, 4}},
};

// record_of fills this by position, so a field added or moved here shifts the values in each of
// its lists.
struct Record {
  std::uint16_t descriptor;
  std::uint32_t health;
  std::uint16_t speed;
  std::int16_t clearance;
  std::uint8_t surface_mode;
  std::int32_t divisor;
  std::int16_t forward_probe, lateral_probe;
  std::uint32_t emitter_second;
  std::array<std::uint16_t, 6> emitter_halves;
  std::uint32_t flags, radius, word_cc, word_124;
  std::vector<std::array<std::uint32_t, 3>> rows;
  std::uint32_t frame_first, frame_second;
  // Points into the constant tables above, which outlive any Record.
  std::span<const Frame> frames;
  bool carries;
};

Record record_of(std::uint32_t type) {
  switch (type) {
    case 58:
      return {273, 7000, 300, 50, 0, 96, 512, 200, 400000, {256, 16000, 0, 2560, 70, 150}, 57, 4096, 5, 12,
              {{1, 1, 33}, {8, 5, 26}, {6, 10, 7}}, 536870912, 805306368, TYPE58_FRAMES, false};
    case 94:
      return {272, 10000, 400, 50, 1, 96, 512, 200, 700000, {256, 12000, 0, 2304, 69, 102}, 1081, 4608, 37, 12,
              {{1, 1, 33}, {6, 10, 7}, {10, 8, 9}}, 536870912, 536870912, TYPE94_FRAMES, false};
    // Types 16 and 128 differ only in the fifth emitter half (81 against 0) and in word_124 (12
    // against 63).
    default: {
      const bool is_128 = type == 128;
      return {257, 12000, 200, 75, 0, 128, 600, 256, 300000,
              {100, 16000, 0, 2560, static_cast<std::uint16_t>(is_128 ? 0 : 81), 158}, 1081, 3584, 3109,
              is_128 ? 63u : 12u, {{2, 50, 7}, {10, 10, 9}, {6, 10, 7}, {1, 1, 5}, {1, 1, 4}}, 1073741824, 201326592,
              TYPE16_FRAMES, true};
    }
  }
}

}  // namespace

CollisionSpec walker_type(std::uint32_t type) {
  namespace o = walker_offsets;
  const Record r = record_of(type);
  CollisionSpec e;
  // Four 16-bit slots fill bytes 12 to 19, right up to the health word at 20.
  for (std::size_t slot = 0; slot < 4; ++slot) e.u16_at(o::DESCRIPTORS + 2 * slot, r.descriptor);
  e.u16_at(o::MASS, 100).u32_at(o::CLASS_WORD, 8).u32_at(o::HEALTH, r.health).u16_at(o::WORD_A2, 0);
  // Hurt in full on the craft's channels (the family checks leave the damage profile free).
  constexpr std::array<std::uint32_t, 14> DAMAGE = {0, 0, 0, 0, 0, 0, 0, 0, 256, 256, 256, 256, 256, 0};
  // The seven thresholds are zero; of the multipliers only the second to sixth are 256, at offsets
  // 0x38 to 0x48.
  for (std::size_t i = 0; i < DAMAGE.size(); ++i) e.u32_at(o::DAMAGE_PROFILE + 4 * i, DAMAGE[i]);
  e.u32_at(o::FLAGS_C0, r.flags).u32_at(o::QUERY_RADIUS, r.radius).u32_at(o::WORD_CC, r.word_cc);
  e.u32_at(o::WORD_11C, 1).u32_at(o::WORD_124, r.word_124);
  e.component('A', propulsion_component(1500, -3000, r.speed));
  e.component('B', ByteWriter().i32(10000).i32(1000).bytes());
  // Lift: clearance, range 75, strength 3145728, boosts 100 and 200, surface mode.
  e.component('C', ByteWriter().i16(r.clearance).i16(75).i32(3145728).i16(100).i16(200).u8(r.surface_mode).u8(0).zeros(2).bytes());
  e.component('D', ByteWriter().i32(r.divisor).u8(0).u8(0).i16(r.forward_probe).i16(r.lateral_probe).u8(0x13).u8(0).bytes());
  ByteWriter emitter;
  emitter.u32(20).u32(r.emitter_second);
  for (const std::uint16_t h : r.emitter_halves) emitter.u16(h);
  e.component('E', emitter.zeros(8).bytes());
  std::vector<std::array<std::uint8_t, 20>> frames;
  for (const Frame& f : r.frames) {
    // The second word goes in first and the first word last. Type 94 has both equal, so a swap
    // would show only in the other types.
    frames.push_back(frame_chain_record(static_cast<std::int32_t>(r.frame_second), f.vertices[0], f.vertices[1],
                                        f.vertices[2], 0, f.neighbours, r.frame_first));
  }
  e.component('H', frame_chain_component(0, frames));
  if (r.carries) e.component('J', attachment_component(0, {std::array<std::uint8_t, 8>{1, 0, 0, 0, 10, 0, 110, 0}}));
  e.trailer = r.rows;
  return e;
}

}  // namespace testkit
