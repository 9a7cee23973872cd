#pragma once

// The collision entry of the type-13 gunner with every value of the first
// release's record that the type-13 checks compare: models 291, mass 100,
// its acquisition box, its behaviour words, its steering, emitter, flight,
// K and L records and its choice list (aimless 1, search and attack 3).

#include <array>
#include <cstdint>

#include "qel_core/fatal.hpp"
#include "qel_game/families/intro2_type13/live.hpp"
#include "qel_game/families/intro2_type13/metadata.hpp"
#include "testkit/byte_writer.hpp"
#include "testkit/collision_writer.hpp"

namespace testkit {

inline constexpr std::uint32_t TYPE13_FLAGS = 8;
inline constexpr std::uint32_t TYPE13_HEALTH = 100;

namespace type13_type_offsets {
inline constexpr std::size_t MASS = 4;
inline constexpr std::size_t FLAGS = 8;
inline constexpr std::size_t MODEL_SLOTS = 12;
inline constexpr std::size_t HEALTH = 20;
inline constexpr std::size_t DAMAGE_PROFILE = 24;  // seven timing words, then seven scale words
inline constexpr std::size_t STATE_POLICY = 192;
inline constexpr std::size_t SEARCH_RADIUS = 200;
inline constexpr std::size_t SEARCH_FILTER = 204;
inline constexpr std::size_t RULE_REFERENCE = 284;
inline constexpr std::size_t ALTERNATE_CLASS = 292;
}  // namespace type13_type_offsets

// Header-only: it reads the family's own records, which the tools that link
// the test kit alone do not carry.
inline CollisionSpec type13_collision_type() {
  namespace t13 = qel_game::intro2_type13;
  namespace at = type13_type_offsets;
  CollisionSpec e;
  for (std::size_t i = 0; i < 4; ++i) e.u16_at(at::MODEL_SLOTS + 2 * i, t13::TYPE13_MODEL);
  e.u16_at(at::MASS, t13::TYPE13_MASS);
  // Health 100 and flags 8 (it shows the primary-hit effect), as its exploding death expects them.
  e.u32_at(at::FLAGS, TYPE13_FLAGS).u32_at(at::HEALTH, TYPE13_HEALTH);
  // Hurt in full on the craft's channels.
  constexpr std::array<std::uint32_t, 14> profile{0, 0, 0, 0, 0, 0, 0, 0, 256, 256, 256, 256, 256, 0};
  for (std::size_t i = 0; i < profile.size(); ++i) e.u32_at(at::DAMAGE_PROFILE + 4 * i, profile[i]);
  e.u32_at(at::STATE_POLICY, t13::TYPE13_STATE_POLICY);
  e.u32_at(at::SEARCH_RADIUS, t13::SEARCH_RADIUS).u32_at(at::SEARCH_FILTER, t13::SEARCH_FILTER);
  e.u32_at(at::RULE_REFERENCE, t13::BEHAVIOR_RULE_REFERENCE).u32_at(at::ALTERNATE_CLASS, t13::ALTERNATE_BEHAVIOR_CLASS);
  const auto d = t13::type13_steering();
  e.component('D', ByteWriter()
                       .i32(d.steering_divisor_raw)
                       .u8(static_cast<std::uint8_t>(d.couple_yaw_into_roll_raw))
                       .u8(d.enable_pitch_steering_raw)
                       .i16(d.forward_probe_raw)
                       .i16(d.lateral_probe_raw)
                       .u8(d.classifier_flags)
                       .u8(d.reserved_at_0x0b)
                       .bytes());
  ByteWriter emitter;
  for (const std::uint32_t word : t13::type13_emitter().words) emitter.u32(word);
  e.component('E', emitter.bytes());
  const auto flight = t13::type13_sub_g_payload();
  e.component('G', std::vector<std::uint8_t>(flight.bytes.begin(), flight.bytes.end()));
  e.component('K', ByteWriter().u16(t13::TYPE13_K_PAYLOAD).bytes());
  const auto l = t13::type13_sub_l_payload();
  e.component('L', ByteWriter().i32(l.strict_axis_limit_raw).u16(l.raw_word_at_0x04).bytes());
  e.trailer = {{1, 1, 5}, {1, 3, 7}};
  return e;
}

// The opening world's gunner `id` at its birth place, published with the
// world random seeded `seed` (0x43882AD6 gives a searching gunner, 0x6328849D
// an aimless one) from the state word `state` with every bit known.
inline qel_game::entity::Entity published_opening_type13(std::uint32_t id,
                                                         const qel_game::entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                                                         std::uint32_t seed, std::uint32_t state = 0) {
  namespace t13 = qel_game::intro2_type13;
  qel_game::entity::Entity e;
  e.id = id;
  e.entity_type = t13::TYPE13;
  e.model_slots.fill(t13::TYPE13_MODEL);
  e.active_model = t13::TYPE13_MODEL;
  e.set_position_raw(0xB300 | std::uint64_t{0x0200} << 16 | std::uint64_t{0x2800} << 32);
  e.state_flags = {state, 0xFFFFFFFFu};
  t13::prepare_type13_construction(e, metadata);
  qel_formats::world_random::WorldRandom random{seed};
  if (!t13::publish_intro2_type13(e, metadata, random)) qel_core::fatal_stop("the test gunner is published");
  return e;
}

}  // namespace testkit
