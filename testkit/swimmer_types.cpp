#include "testkit/swimmer_types.hpp"

#include <array>

#include "qel_game/families/common/emitter_descriptor.hpp"
#include "testkit/byte_writer.hpp"

namespace testkit {

namespace {

struct SwimmerTable {
  std::uint32_t policy, second, third;
  std::vector<std::array<std::uint32_t, 3>> rows;
};

SwimmerTable swimmer_table(std::uint32_t type) {
  switch (type) {
    case 19: return {4, 1, 1, {{1, 3, 5}, {2, 6, 10}, {1, 1, 6}}};
    case 20: return {0x2004, 0, 0, {{1, 2, 5}, {1, 1, 6}}};
    case 24: return {0x200C, 0, 0, {{1, 1, 5}}};
    case 25: return {12, 1, 12, {{1, 1, 6}, {6, 40, 69}, {1, 6, 5}}};
    default: return {0x2004, 0, 0, {{1, 1, 5}}};  // 21, 22 and 23
  }
}

}  // namespace

std::vector<std::uint8_t> swimming_component(std::int16_t depth_base, std::int16_t depth_range, std::int16_t speed,
                                             std::uint8_t mode) {
  return ByteWriter()
      .i16(depth_base)
      .i16(depth_range)
      .i16(speed)
      .u8(1).u8(2).u8(3).u8(4).u8(5).u8(6)
      .u8(mode)
      .u8(0)
      .bytes();
}

CollisionSpec swimmer_type(std::uint32_t type, std::uint16_t model) {
  namespace at = swimmer_offsets;
  CollisionSpec e;
  for (std::size_t i = 0; i < 4; ++i) e.u16_at(at::MODEL_SLOTS + 2 * i, model);
  // The small fish that runs away when hit lives through the craft's first shots.
  e.u16_at(at::MASS, 100).u32_at(at::CAPABILITY, 0x2).u32_at(at::HEALTH, type == 19 ? 4000 : 400);
  e.u32_at(at::MODEL_VARIABLE_COUNT, 8);
  // Hurt in full on the craft's channels.
  constexpr std::array<std::uint32_t, 14> profile{0, 0, 0, 0, 0, 0, 0, 0, 256, 256, 256, 256, 256, 0};
  for (std::size_t i = 0; i < profile.size(); ++i) e.u32_at(at::DAMAGE_PROFILE + 4 * i, profile[i]);
  const SwimmerTable table = swimmer_table(type);
  e.u32_at(at::STATE_POLICY, table.policy).u32_at(at::TABLE_SECOND_WORD, table.second).u32_at(at::TABLE_THIRD_WORD, table.third);
  // A shark notices the player's craft (capability bit 0) within 64 world
  // units; the small fish, running away, looks for it within 32 (the
  // searches measure a quarter of the squared distance against the radius's square).
  if (type == 25) e.u32_at(at::ACQUISITION_RADIUS, 0x2000).u32_at(at::ACQUISITION_FILTER, 1);
  if (type == 19) e.u32_at(at::ACQUISITION_RADIUS, 0x1000).u32_at(at::ACQUISITION_FILTER, 1);
  e.component('B', ByteWriter().i32(0x800).i32(0x400).bytes());
  e.component('D', steering_component(64, 512, 256));
  e.component('F', swimming_component(256, 256, type == 25 ? 1600 : 1200));
  e.trailer = table.rows;
  return e;
}

std::vector<std::uint8_t> shark_gun_component() {
  // Method 24 every 1.2 s, spread 100, aim tolerance 4,000, no launch speed of
  // its own, axis range 3,072, fire sound 40, muzzle model 38.
  constexpr qel_game::emitter_descriptor::EmitterFields GUN{24, 1'200'000, 100, 4'000, 0, 3'072, 40, 38};
  ByteWriter emitter;
  for (const std::uint32_t word : GUN.descriptor().words) emitter.u32(word);
  return std::move(emitter).bytes();
}

CollisionSpec hunting_shark_type(std::uint16_t model) {
  namespace at = swimmer_offsets;
  CollisionSpec e = swimmer_type(21, model);
  e.u32_at(at::STATE_POLICY, 12).u32_at(at::TABLE_SECOND_WORD, 1).u32_at(at::TABLE_THIRD_WORD, 12);
  e.u32_at(at::ACQUISITION_RADIUS, 0x2000).u32_at(at::ACQUISITION_FILTER, 1);
  e.trailer = {{1, 4, 5}, {6, 40, 7}, {1, 1, 7}};
  e.component('E', shark_gun_component());
  return e;
}

CollisionSpec infecting_fish_type(std::uint16_t model) {
  namespace at = swimmer_offsets;
  CollisionSpec e = swimmer_type(37, model);
  e.u32_at(at::STATE_POLICY, 12).u32_at(at::TABLE_SECOND_WORD, 1).u32_at(at::TABLE_THIRD_WORD, 12);
  // A shark's rules ask whether the player's craft is within its reach.
  e.u32_at(at::ACQUISITION_RADIUS, 0x2000).u32_at(at::ACQUISITION_FILTER, 1);
  e.u16_at(at::INFECTION_DROP, 2000);
  e.trailer = {{1, 4, 5}, {1, 1, 4}, {6, 15, 10}};
  return e;
}

}  // namespace testkit
