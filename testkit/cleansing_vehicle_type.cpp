#include "testkit/cleansing_vehicle_type.hpp"

#include <array>
#include <cstdint>

#include "testkit/byte_writer.hpp"

namespace testkit {

CollisionSpec cleansing_vehicle_type() {
  namespace at = cleansing_vehicle_offsets;
  CollisionSpec e;
  for (std::size_t i = 0; i < 4; ++i) e.u16_at(at::MODEL_SLOTS + 2 * i, 266);
  e.u16_at(at::MASS, 100).u32_at(at::KIND_WORD, 0x1204).u32_at(at::HEALTH, 3000);
  // Hits of every channel but the infecting one hurt it at full weight.
  constexpr std::array<std::uint32_t, 14> kDamage = {0, 0, 0, 0, 0, 0, 10000, 256, 256, 256, 256, 256, 256, 0};
  for (std::size_t i = 0; i < kDamage.size(); ++i) e.u32_at(at::DAMAGE_PROFILE + 4 * i, kDamage[i]);
  e.u16_at(at::FIRST_LEADING_WORD, 1).u32_at(at::SECOND_LEADING_WORD, 2000);
  e.u32_at(at::WORD_BEFORE_TYPE, 1).u32_at(at::TYPE_NUMBER, 49);
  e.u32_at(at::STATE_POLICY, 0x8039).u32_at(at::GUARD_RADIUS, 3072).u32_at(at::WORD_AFTER_RADIUS, 0);
  e.component('A', propulsion_component(1500, -3000, 500));
  e.component('B', ByteWriter().i32(100000).i32(100000).bytes());
  e.component('C', ByteWriter().u16(0).u16(48).u16(100).u16(75).u16(100).u16(200).u16(0).u16(1).bytes());
  // The steering: divisor 64, no yaw coupling or pitch steering, probes 256 and 128, classifier flags 0x11.
  e.component('D', ByteWriter().i32(64).u8(0).u8(0).i16(256).i16(128).u8(0x11).u8(0).bytes());
  // "Stationary" when another actor is near, else "Cleansing Landscape".
  e.trailer = {{12, 32000, 68}, {1, 1, 42}};
  return e;
}

}  // namespace testkit
