#pragma once

// The words of a person that its lifecycle checks read, in the first
// release's terms: its rotation, its Sub-A runtime as four words, the fresh
// animation controller it is born with, and the values of the exact
// level-one record that a person's checks compare with.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/hover.hpp"

namespace qel_game::ordinary_type9_person {

inline constexpr std::uint32_t PERSON_TYPE = 9;
inline constexpr std::uint16_t PERSON_MODEL = 558;
inline constexpr std::uint32_t PERSON_TYPE_FLAGS = 0x1804;
inline constexpr std::uint32_t PERSON_HEALTH = 1500;
inline constexpr std::uint16_t PERSON_MASS = 10;
inline constexpr std::uint32_t PERSON_DEFAULT_STATE_FLAGS = 47;
inline constexpr std::int32_t PERSON_AXIS_LIMIT = 3840;
inline constexpr std::uint16_t PERSON_AXIS_WORD = 132;
inline constexpr std::int32_t PERSON_SUB_A_BASE = 250;
// The state word of a person built from the spawn list, outside the water bits.
inline constexpr std::uint32_t SPAWN_LIST_STATE_WORD = 0x6068801;
inline constexpr std::uint32_t WATER_BITS = 0x600000;

inline bool wears_person_model(const entity::Entity& e) {
  return std::ranges::all_of(e.model_slots, [](const auto& m) { return m == PERSON_MODEL; });
}

// The heading word of the entity's float heading (2π gives 0x10000, low 16 bits 0).
inline std::uint16_t heading_word(float heading) {
  const float scaled = heading * 65536.0f / 6.2831855f;
  return static_cast<std::uint16_t>(qel_formats::fixed_math::saturating_f32_to_i32(std::round(scaled)));
}
// Heading word, then the two attitude words, in 48 bits.
inline std::uint64_t rotation48(const entity::Entity& e) {
  return (std::uint64_t{heading_word(e.heading)} | std::uint64_t{e.attitude} << 16) & 0xFFFF'FFFF'FFFFull;
}

// The Sub-A runtime as the receipts keep it: state, target speed, 1, 100.
// None when the entity keeps no runtime.
inline std::optional<std::array<std::uint32_t, 4>> sub_a_words(const entity::Entity& e) {
  const auto* known = e.propulsion_runtime.known_value();
  if (known == nullptr || !*known) return std::nullopt;
  const entity::SubAPropulsionRuntime& r = **known;
  const auto* speed = r.target_speed_raw.known_value();
  return std::array<std::uint32_t, 4>{r.phase, speed != nullptr ? static_cast<std::uint32_t>(*speed) : 0,
                                      static_cast<std::uint32_t>(r.direction_multiplier),
                                      static_cast<std::uint32_t>(r.drive_scale_percent)};
}
inline entity::SubAPropulsionRuntime sub_a_runtime(std::uint32_t state, std::int32_t speed) {
  return entity::SubAPropulsionRuntime{
      .target_speed_raw = entity_collision_state::RetailRuntimeValue<std::int32_t>::known(speed),
      .direction_multiplier = 1.0f,
      .drive_scale_percent = 100,
      .phase = state,
  };
}
inline void set_sub_a(entity::Entity& e, std::uint32_t state, std::int32_t speed) {
  e.propulsion_runtime =
      entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>::known(sub_a_runtime(state, speed));
}

// A speed drawn from the top byte of a world draw: base + base × r / 2560.
constexpr std::int32_t drawn_speed(std::int32_t base, std::uint32_t state) {
  return base + static_cast<std::int32_t>((state >> 24) * static_cast<std::uint32_t>(base) / 2560u);
}

// The animation controller a person is born with: descriptor {72, 0, 72, 1,
// 4}, frames of 80 ms, everything else at rest.
inline actor_animation::ActorAnimationController fresh_person_animation() {
  actor_animation::ActorAnimationController c;
  c.descriptor = {72, 0, 0, 0, 72, 0, 1, 4};
  c.reload_millis = 80;
  return c;
}
inline bool has_fresh_person_animation(const entity::Entity& e) {
  const auto* known = e.actor_animation_runtime.known_value();
  return known != nullptr && *known && **known == fresh_person_animation();
}

inline bool spawn_indexes_agree(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) { return a == b; }

}  // namespace qel_game::ordinary_type9_person
