#pragma once

// The collision entries of the class-0 actors with every value their checks
// compare: a host type's row (36, 50, 54, 63, 65, 72, 74, 85, 89, 110, 118)
// and the type-68 body's quiet-death profile. Header only: the test kit
// itself does not link the game component.

#include <cstdint>

#include "qel_game/families/main_base_abort/main_base_type54_abort.hpp"
#include "testkit/byte_writer.hpp"
#include "testkit/collision_writer.hpp"

namespace testkit {

namespace class0_offsets {
inline constexpr std::size_t MASS = 4;
inline constexpr std::size_t KIND_WORD = 8;
inline constexpr std::size_t MODEL_SLOTS = 12;
inline constexpr std::size_t HEALTH = 20;
inline constexpr std::size_t PROFILE_WORD_B = 114;    // u16
inline constexpr std::size_t PROFILE_OPTION_C = 116;  // u32
inline constexpr std::size_t PROFILE_TAG = 130;       // u16, 0: none
inline constexpr std::size_t POSITIONAL_SOUND = 132;  // u16, 0: none
inline constexpr std::size_t PROFILE_WORD_G = 162;    // u16
inline constexpr std::size_t PROFILE_WORD_A = 164;    // u32
inline constexpr std::size_t SECOND_CLASS = 168;      // u32
inline constexpr std::size_t STATE_POLICY = 192;      // the default environment profile
inline constexpr std::size_t PROFILE_WORD_H = 200;
inline constexpr std::size_t PROFILE_WORD_I = 204;
}  // namespace class0_offsets

inline CollisionSpec class0_host_type(std::uint32_t entity_type) {
  namespace at = class0_offsets;
  const auto row = qel_game::main_base_type54_abort::class0_host_row(entity_type);
  CollisionSpec e;
  if (!row) return e;
  const auto& w = *row;
  for (std::size_t i = 0; i < 4; ++i) e.u16_at(at::MODEL_SLOTS + 2 * i, static_cast<std::uint16_t>(w[11]));
  e.u16_at(at::MASS, static_cast<std::uint16_t>(w[11] >> 16)).u32_at(at::HEALTH, 1000);
  e.u16_at(at::PROFILE_WORD_B, static_cast<std::uint16_t>(w[2])).u32_at(at::PROFILE_OPTION_C, w[3]);
  e.u16_at(at::PROFILE_TAG, (w[0] & 1) != 0 ? static_cast<std::uint16_t>(w[0] >> 16) : 0);
  e.u16_at(at::PROFILE_WORD_G, static_cast<std::uint16_t>(w[10]));
  e.u32_at(at::PROFILE_WORD_A, w[5]).u32_at(at::SECOND_CLASS, w[7]).u32_at(at::STATE_POLICY, w[4]);
  e.u32_at(at::PROFILE_WORD_H, w[8]).u32_at(at::PROFILE_WORD_I, w[9]);
  if ((w[12] & 0xFFFF) != 0) e.component('K', ByteWriter().u16(static_cast<std::uint16_t>(w[12])).bytes());
  e.trailer = {{1, 1, w[6]}};
  return e;
}

inline CollisionSpec class0_zero_record_type() {
  namespace at = class0_offsets;
  CollisionSpec e;
  for (std::size_t i = 0; i < 4; ++i) e.u16_at(at::MODEL_SLOTS + 2 * i, 0x51);
  e.u16_at(at::MASS, 1).u32_at(at::KIND_WORD, 0x1040).u32_at(at::HEALTH, 50000);
  e.u32_at(at::PROFILE_OPTION_C, 200).u16_at(at::PROFILE_TAG, 62).u32_at(at::PROFILE_WORD_A, 1);
  e.u32_at(at::STATE_POLICY, 160292);
  e.trailer = {{1, 1, 0}};
  return e;
}

// The autobot body (type 64): the Defender Drone behaviour, model 248, a
// steering and a projectile emitter descriptor, and the profile words its
// check states.
inline CollisionSpec class0_autobot_type() {
  namespace at = class0_offsets;
  CollisionSpec e;
  for (std::size_t i = 0; i < 4; ++i) e.u16_at(at::MODEL_SLOTS + 2 * i, 248);
  e.u16_at(at::MASS, 10).u32_at(at::HEALTH, 100);
  e.u16_at(at::PROFILE_WORD_B, 64).u32_at(at::PROFILE_OPTION_C, 3000).u16_at(at::PROFILE_TAG, 62);
  e.u32_at(at::PROFILE_WORD_A, 1).u32_at(at::SECOND_CLASS, 11).u32_at(at::STATE_POLICY, 0x84);
  e.u32_at(at::PROFILE_WORD_H, 3072).u32_at(at::PROFILE_WORD_I, 24);
  e.component('D', ByteWriter().i32(64).u8(1).u8(0).i16(512).i16(256).u8(0).u8(0).bytes());
  e.component('E', ByteWriter().u32(1).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).bytes());
  e.trailer = {{1, 1, 53}};
  return e;
}

// The gate body (type 111): one class-0 behaviour, mass 1, option c 1, the
// positional sound attachment 100 and no mover descriptor.
inline CollisionSpec class0_gate_type(std::uint16_t model) {
  namespace at = class0_offsets;
  CollisionSpec e;
  for (std::size_t i = 0; i < 4; ++i) e.u16_at(at::MODEL_SLOTS + 2 * i, model);
  e.u16_at(at::MASS, 1).u32_at(at::HEALTH, 100).u32_at(at::PROFILE_OPTION_C, 1);
  e.u16_at(class0_offsets::POSITIONAL_SOUND, 100);
  e.trailer = {{1, 1, 0}};
  return e;
}

}  // namespace testkit
