#include "testkit/intro2_type17_type.hpp"

#include <array>

#include "testkit/byte_writer.hpp"

namespace testkit {

namespace {

// Type 17 wears model 256 in every slot.
constexpr std::uint16_t INTRO2_TYPE17_MODEL_NUMBER = 256;

// The limb chain's eight nodes: links, then the three node words.
struct Type17Limb {
  std::array<std::uint8_t, 4> links;
  std::array<std::uint16_t, 3> words;
};
constexpr Type17Limb TYPE17_LIMBS[] = {
    {{1, 2, 3, 3}, {0, 56, 64}},    {{0, 2, 3, 3}, {1, 57, 65}},    {{0, 1, 3, 3}, {52, 58, 66}},
    {{0, 1, 2, 2}, {53, 59, 67}},   {{5, 6, 7, 7}, {54, 60, 68}},   {{4, 6, 7, 7}, {55, 61, 69}},
    {{4, 5, 7, 7}, {150, 62, 70}},  {{4, 5, 6, 6}, {151, 63, 71}},
};

}  // namespace

CollisionSpec intro2_type17_type() {
  namespace o = intro2_type17_offsets;
  CollisionSpec e;
  for (std::size_t slot = 0; slot < 4; ++slot) e.u16_at(o::MODEL_SLOTS + 2 * slot, INTRO2_TYPE17_MODEL_NUMBER);
  e.u16_at(o::MASS, 100).u32_at(o::KIND_WORD, 8).u32_at(o::HEALTH, 5000);
  // Every kind of damage takes full effect, with no guard time.
  constexpr std::size_t kDamageKinds = 7;
  constexpr std::uint32_t kFullEffect = 256;
  for (std::size_t i = 0; i < kDamageKinds; ++i) {
    e.u32_at(level_one_offsets::DAMAGE_PROFILE + 4 * (kDamageKinds + i), kFullEffect);
  }
  e.u32_at(o::STATE_POLICY, 57).u32_at(o::AXIS_LIMIT, 2560).u32_at(o::AXIS_KIND_MASK, 3);
  e.u32_at(o::FIRST_SELECTION_WORD, 1).u32_at(o::SECOND_SELECTION_WORD, 12);
  e.component('A', propulsion_component(1500, -3000, 250));
  e.component('B', ByteWriter().i32(10000).i32(1000).bytes());
  // Lift: six words 0, 48, 75, 75, 100, 200, surface mode 0 and a last byte 0.
  e.component('C', ByteWriter().i16(0).i16(48).i16(75).i16(75).i16(100).i16(200).u8(0).u8(0).zeros(2).bytes());
  e.component('D', ByteWriter().i32(64).u8(0).u8(0).i16(512).i16(256).u8(0x13).u8(0).bytes());
  std::vector<std::array<std::uint8_t, 20>> limbs;
  for (const Type17Limb& limb : TYPE17_LIMBS) {
    limbs.push_back(frame_chain_record(0x0C000000, limb.words[0], limb.words[1], limb.words[2], 0, limb.links,
                                       0x40000000));
  }
  e.component('H', frame_chain_component(0, limbs));
  // One carrying slot: 1, then the local offset (0, 10, 110).
  e.component('J', attachment_component(0, {std::array<std::uint8_t, 8>{1, 0, 0, 0, 10, 0, 110, 0}}));
  e.trailer = {{10, 4, 9}, {6, 3, 10}, {2, 8, 10}, {1, 1, 33}};
  return e;
}

}  // namespace testkit
