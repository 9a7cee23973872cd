#pragma once

// The comparisons that the level-one metadata predicates of types 9, 61 and
// 66 share. A descriptor group of the first release is absent (unresolved
// here), on (known with a value) or off (known to have none); the groups map
// onto the collision metadata as follows:
//
//   Sub-A descriptor        `propulsion` (component A)
//   Sub-D reversal group    `lateral_correction` (component B)
//   group P                 `lift` (component C)
//   Sub-D steering          `steering` (component D)
//   group Q                 `sub_f` (component F)
//   flag byte X             the low byte of `raw_dword_at_0x110`
//   group U                 `sub_m` (component M)
//   group V                 `actor_animation` (component I)
//   groups R, S, T, W       `raw_word_at_0x98`, `0x9a`, `0x9c`, `0x9e`
//                           (death-sound flag word, death sound, voice, ...)
//   group Z                 `raw_group_at_0x50`
//   timing and scale tables the two halves of `raw_block_at_0x18`, its
//                           presence the presence word
//   behaviour rows          `initializer->behavior_choices`
//   job search radius       `initializer->raw_dword_at_0xc8`
//   second table word       `initializer->raw_dword_at_0xcc`
//   third table word        `initializer->state_policy`
//   fourth table word       `initializer->raw_dword_at_0x11c`
//   terminal program word   `initializer->raw_dword_at_0x124`
//   extent words            `model_slots`
//   class word              `mass`
//   capability word         `capability_flags`

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "qel_game/actors/entity_collision_state.hpp"

namespace qel_game::main_base_level_one_metadata {

using entity_behavior::BehaviorChoice;
using entity_collision_state::CommonMoverComponentTopology;
using entity_collision_state::EntityInitializerSpec;
using entity_collision_state::EntityTypeRuntimeMetadata;
using entity_collision_state::RetailOptional;

// The group is known to have no value.
template <class T>
bool off(const RetailOptional<T>& group) {
  const auto* known = group.known_value();
  return known != nullptr && !*known;
}

// The group's value when it is on, else null.
template <class T>
const T* on(const RetailOptional<T>& group) {
  const auto* known = group.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

// The group is on with exactly `expected`.
template <class T>
bool group_is(const RetailOptional<T>& group, const T& expected) {
  const T* value = on(group);
  return value != nullptr && *value == expected;
}

// Extent words, class word, capability word and initial health.
struct LevelOneHead {
  std::array<std::uint16_t, 4> extent_words{};
  std::uint16_t class_word = 0;
  std::uint32_t capability_word = 0;
  std::uint32_t initial_health = 0;
};

inline bool head_holds(const EntityTypeRuntimeMetadata& m, const LevelOneHead& expected) {
  return m.model_slots == expected.extent_words && m.mass == expected.class_word &&
         m.capability_flags == expected.capability_word && m.initial_health == expected.initial_health;
}

// The behaviour table after its rows' presence: the third word, the job search
// radius and the second word, the rows, then the fourth and terminal words.
struct LevelOneBehaviorTable {
  std::span<const BehaviorChoice> rows;
  std::uint32_t job_search_radius = 0;
  std::uint32_t second_word = 0;
  std::uint32_t third_word = 0;
  std::uint32_t fourth_word = 0;
  std::uint32_t terminal_program_word = 0;
};

inline bool behavior_table_holds(const EntityInitializerSpec& table, const LevelOneBehaviorTable& expected) {
  return table.state_policy == expected.third_word && table.raw_dword_at_0xc8 == expected.job_search_radius &&
         table.raw_dword_at_0xcc == expected.second_word && std::ranges::equal(table.behavior_choices, expected.rows) &&
         table.raw_dword_at_0x11c == expected.fourth_word && table.raw_dword_at_0x124 == expected.terminal_program_word;
}

// The presence word, then the timing table (the first seven words) and the
// scale table (the last seven).
inline bool timing_and_scale_hold(const EntityTypeRuntimeMetadata& m, const std::array<std::uint32_t, 7>& timing,
                                  const std::array<std::uint32_t, 7>& scale) {
  if (!m.raw_block_at_0x18) return false;
  const auto& block = *m.raw_block_at_0x18;
  return std::ranges::equal(std::span(block).first<7>(), timing) &&
         std::ranges::equal(std::span(block).last<7>(), scale);
}

// Groups R, S, T and W; an expected 0 means the group is off, and W, whose
// value no type compares, only on or off.
inline bool sound_words_hold(const EntityTypeRuntimeMetadata& m, std::uint16_t r, std::uint16_t s, std::uint16_t t,
                             bool w_on) {
  const auto holds = [](const RetailOptional<std::uint16_t>& group, std::uint16_t value) {
    return value == 0 ? off(group) : group_is(group, value);
  };
  return holds(m.raw_word_at_0x98, r) && holds(m.raw_word_at_0x9a, s) && holds(m.raw_word_at_0x9c, t) &&
         (w_on ? on(m.raw_word_at_0x9e) != nullptr : off(m.raw_word_at_0x9e));
}

// Group Z: the third word absent, the first two 0.
inline bool group_z_empty(const EntityTypeRuntimeMetadata& m) {
  const auto* z = m.raw_group_at_0x50.known_value();
  return z != nullptr && !z->raw_qword_at_0x60 && z->raw_qword_at_0x50 == 0 && z->raw_qword_at_0x58 == 0;
}

// Flag byte X.
inline bool flag_byte_x_clear(const EntityTypeRuntimeMetadata& m) {
  const std::uint32_t* x = m.raw_dword_at_0x110.known_value();
  return x != nullptr && (*x & 0xFFu) == 0;
}

// Groups Sub-A, Sub-D reversal, P, Sub-D and Q all off.
inline bool motion_groups_off(const EntityTypeRuntimeMetadata& m) {
  return off(m.propulsion) && off(m.lateral_correction) && off(m.lift) && off(m.steering) && off(m.sub_f);
}

inline bool topology_is(const EntityTypeRuntimeMetadata& m, const CommonMoverComponentTopology& expected) {
  const auto* t = m.topology.known_value();
  return t != nullptr && *t == expected;
}

}  // namespace qel_game::main_base_level_one_metadata
