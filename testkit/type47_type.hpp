#pragma once

// The collision entry of the type-47 gunner (or its type-71 variant) with
// every value of the first release's record that the gunner's checks
// compare: its models, mass, kind word and health, its behaviour words, its
// drive, lateral correction, lift, steering and limb records, its emitter
// and its choice list (Guard Location 9, Wander Near 1).

#include <array>
#include <cstdint>

#include "qel_game/families/common/chase_target.hpp"
#include "qel_game/families/shared_type47/live.hpp"
#include "qel_game/families/shared_type47/publication.hpp"
#include "testkit/byte_writer.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/level_one_types.hpp"

namespace testkit {

namespace type47_type_offsets {
inline constexpr std::size_t MASS = 4;
inline constexpr std::size_t KIND_WORD = 8;
inline constexpr std::size_t MODEL_SLOTS = 12;
inline constexpr std::size_t HEALTH = 20;
inline constexpr std::size_t STATE_POLICY = 192;
inline constexpr std::size_t GUARD_RADIUS = 200;
inline constexpr std::size_t WORD_B = 204;
inline constexpr std::size_t THIRD_WORD = 284;
inline constexpr std::size_t FOURTH_WORD = 292;
}  // namespace type47_type_offsets

// Header-only: it reads the family's own records, which the tools that link
// the test kit alone do not carry.
inline CollisionSpec type47_collision_type(bool variant = false) {
  namespace s47 = qel_game::shared_type47;
  namespace ct = qel_game::chase_target;
  namespace at = type47_type_offsets;
  const s47::Type47Form form = s47::type47_form(variant);
  CollisionSpec e;
  for (std::size_t i = 0; i < 4; ++i) e.u16_at(at::MODEL_SLOTS + 2 * i, form.model);
  e.u16_at(at::MASS, s47::TYPE47_MASS).u32_at(at::KIND_WORD, s47::TYPE47_GUNNER_KIND).u32_at(at::HEALTH, form.health);
  e.u32_at(at::STATE_POLICY, form.behavior_flags);
  e.u32_at(at::GUARD_RADIUS, static_cast<std::uint32_t>(form.guard_radius)).u32_at(at::WORD_B, form.word_b);
  e.u32_at(at::THIRD_WORD, 1).u32_at(at::FOURTH_WORD, form.fourth_word);
  e.component('A', propulsion_component(ct::TYPE47_SUB_A.acceleration_raw, ct::TYPE47_SUB_A.overspeed_correction_raw,
                                        ct::TYPE47_SUB_A.target_speed_base_raw));
  e.component('B', ByteWriter().i32(ct::TYPE47_SUB_B.projection_threshold_rate_raw).i32(ct::TYPE47_SUB_B.correction_rate_raw).bytes());
  e.component('C', std::vector<std::uint8_t>(ct::TYPE47_SUB_C_BYTES.begin(), ct::TYPE47_SUB_C_BYTES.end()));
  const auto& d = ct::TYPE47_SUB_D;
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
  const auto parameters = variant ? s47::TYPE71_AIM_PARAMETERS : s47::TYPE47_AIM_PARAMETERS;
  for (const std::uint32_t word : s47::emitter_descriptor(parameters).words) emitter.u32(word);
  e.component('E', emitter.bytes());
  const auto limbs = ct::type47_limb_records();
  e.component('H', frame_chain_component(0, std::vector<std::array<std::uint8_t, 20>>(limbs.begin(), limbs.end())));
  // One carrying slot: 1, with the six bytes after it zero.
  e.component('J', attachment_component(0, {std::array<std::uint8_t, 8>{1, 0, 0, 0, 0, 0, 0, 0}}));
  e.trailer = {{1, 9, 32}, {1, 1, 6}};
  return e;
}

inline qel_game::entity_collision_state::EntityTypeRuntimeMetadata type47_metadata(bool variant = false) {
  return metadata_from_entry(type47_collision_type(variant));
}

}  // namespace testkit
