#pragma once

// The collision entries of the type-10 family (types 10, 5, 80, 126, 55, 81
// and 29) and of type 57, with every value of the first release's records
// that the family's metadata check compares, and where an entry keeps them.

#include <cstddef>
#include <cstdint>

#include "qel_game/families/intro2_type10/identity.hpp"
#include "qel_game/families/intro2_type57/identity.hpp"
#include "testkit/byte_writer.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/level_one_types.hpp"

namespace testkit {

namespace type10_offsets {
inline constexpr std::size_t MASS = 4;
inline constexpr std::size_t KIND = 8;
inline constexpr std::size_t MODEL_SLOTS = 12;
inline constexpr std::size_t HEALTH = 20;
inline constexpr std::size_t DERIVED = 24;
inline constexpr std::size_t FIRST_OPTIONAL_WORD = 0x80;
inline constexpr std::size_t SECOND_OPTIONAL_WORD = 0x82;
inline constexpr std::size_t STATE_POLICY = 0xC0;
inline constexpr std::size_t QUERY_RADIUS = 0xC8;
inline constexpr std::size_t QUERY_FILTER = 0xCC;
inline constexpr std::size_t FIRST_SELECTION_WORD = 0x11C;
inline constexpr std::size_t SECOND_SELECTION_WORD = 0x124;
}  // namespace type10_offsets

// Header-only: it reads the family's tables of the game, which the tools
// that link the test kit alone do not carry.
inline CollisionSpec type10_record_collision_type(const qel_game::intro2_type10::SlotRecord& r, bool has_sub_k,
                                                  std::int16_t sub_l_second_bound, bool type81_words) {
  namespace at = type10_offsets;
  CollisionSpec e;
  e.u16_at(at::MASS, 100).u32_at(at::KIND, 8).u32_at(at::HEALTH, r.health);
  for (std::size_t i = 0; i < 4; ++i) e.u16_at(at::MODEL_SLOTS + 2 * i, r.model);
  for (std::size_t i = 0; i < r.derived.size(); ++i) e.u32_at(at::DERIVED + 4 * i, r.derived[i]);
  if (type81_words) e.u16_at(at::FIRST_OPTIONAL_WORD, 82).u16_at(at::SECOND_OPTIONAL_WORD, 87);
  e.u32_at(at::STATE_POLICY, 8).u32_at(at::QUERY_RADIUS, r.query_radius_raw).u32_at(at::QUERY_FILTER, r.word_at_0xcc);
  e.u32_at(at::FIRST_SELECTION_WORD, r.word_at_0x11c).u32_at(at::SECOND_SELECTION_WORD, r.word_at_0x124);
  e.component('D', ByteWriter()
                       .i32(static_cast<std::int32_t>(r.steering_divisor))
                       .u8(1)
                       .u8(0)
                       .i16(512)
                       .i16(256)
                       .u8(0)
                       .u8(0)
                       .bytes());
  ByteWriter emitter;
  for (const std::uint32_t word : qel_game::intro2_type10::emitter_descriptor(r.emitter).words) emitter.u32(word);
  e.component('E', emitter.bytes());
  const auto g = qel_game::intro2_type10::sub_g_descriptor(r.sub_g_variant);
  e.component('G', std::vector<std::uint8_t>(g.bytes.begin(), g.bytes.end()));
  if (has_sub_k) e.component('K', sub_k_component(11, 10));
  e.component('L', sub_l_component(6, 7, 8000, sub_l_second_bound));
  for (const auto& row : r.rows) {
    e.trailer.push_back({row.evaluator, static_cast<std::uint32_t>(row.weight), row.behavior_class});
  }
  return e;
}

// The entry of a family slot (0 to 6).
inline CollisionSpec type10_family_collision_type(qel_game::intro2_type10::Intro2Type10Slot slot) {
  return type10_record_collision_type(*qel_game::intro2_type10::slot_record(slot), slot != 6,
                                      slot == 6 ? 4000 : 8000, slot == 5);
}

inline CollisionSpec type57_collision_type() {
  return type10_record_collision_type(qel_game::intro2_type57::type57_record(), true, 8000, false);
}

// A body as its construction leaves it for a birth: models, a stored basis
// of zero angle words, its environment flags and health, its drive known
// absent (the type has none), an unresolved Sub-G state and the type's
// search record; a search selection when the type is born searching.
struct Type10FreshBody {
  qel_game::entity::Entity e;
  std::optional<qel_game::intro2_type10::Type10SubGState> sub_g = qel_game::intro2_type10::Type10SubGState{};
  qel_game::intro2_type10::Type10SearchRecord search;
};
inline Type10FreshBody type10_fresh_body(const qel_game::intro2_type10::SlotRecord& r, bool born_searching,
                                         std::uint32_t id = 5) {
  namespace ecs = qel_game::entity_collision_state;
  Type10FreshBody b;
  b.e.id = id;
  b.e.entity_type = r.type;
  b.e.model_slots.fill(r.model);
  b.e.active_model = r.model;
  b.e.body_basis = qel_game::hover::HoverBasis::from_angle_words(0, 0, 0);
  b.e.effective_flags = ecs::RetailRuntimeValue<std::uint32_t>::known(8);
  b.e.health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(r.health);
  b.e.propulsion_runtime = decltype(b.e.propulsion_runtime)::known(std::nullopt);
  if (born_searching) {
    b.e.initial_behavior = ecs::RetailOptional<qel_game::entity_behavior::BehaviorSelection>::known(
        qel_game::entity_behavior::BehaviorSelection{
            0, qel_game::entity_behavior::behavior_program(qel_game::intro2_type10::SEARCH_CLASS)});
  }
  b.search = {0, r.query_radius_raw, r.word_at_0xcc};
  return b;
}
inline Type10FreshBody type10_fresh_body(qel_game::intro2_type10::Intro2Type10Slot slot, std::uint32_t id = 5) {
  return type10_fresh_body(*qel_game::intro2_type10::slot_record(slot), slot < 4, id);
}
inline Type10FreshBody type57_fresh_body(std::uint32_t id = 5) {
  return type10_fresh_body(qel_game::intro2_type57::type57_record(), true, id);
}

}  // namespace testkit
