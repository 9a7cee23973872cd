/*
 * Flattens an entity into the plain record that nearby scans read, and checks whether an entity is
 * one of the people placed in the opening world. The check holds the entity, its birth record and
 * a fixed placement table against each other. Both only read the entity.
 */
#include "qel_game/families/ordinary_type9/intro2_type9.hpp"

#include <algorithm>
#include <array>

namespace qel_game::intro2_type9 {

namespace {

constexpr std::uint16_t PERSON_MODEL = 558;

struct OpeningPlacement {
  std::uint64_t spawn_index;
  std::uint32_t index_byte;
  std::uint32_t placement;  // (z << 16) | x
};
// Spawn index and index byte run alike up to 11 and then part: spawn 16 goes with byte 15, and
// spawn 49 with 32. A match therefore needs both.
constexpr std::array<OpeningPlacement, 13> OPENING_PLACEMENTS{{
    {2, 2, 0x7E008C00},   {3, 3, 0x7E008E00},   {9, 9, 0x80008E00},   {11, 11, 0x7C008D00}, {16, 15, 0x1100B400},
    {17, 16, 0x2500AE00}, {18, 17, 0x1300B500}, {19, 18, 0x1600B900}, {49, 32, 0x1600BC00}, {50, 33, 0x1500BF00},
    {58, 36, 0x7D00BF00}, {59, 37, 0x80009F00}, {60, 38, 0x7F00A200},
}};

}  // namespace

RecentRelation recent_relation(const entity::Entity& entity) {
  const auto* known = entity.attached_entity_handle.known_value();
  if (known == nullptr) return {2, 0};
  if (!*known) return {0, 0};
  return {1, **known};
}

Candidate candidate(const entity::Entity& entity) {
  const std::uint64_t raw = entity.position_raw();
  const RecentRelation relation = recent_relation(entity);
  return Candidate{
      .marker = 0,
      .type_flag_word = entity.capability_flags,
      .relation_state = relation.state,
      .relation_value = relation.value,
      .id = entity.id,
      .entity_type = entity.entity_type,
      .state_word = entity.state_flags.value,
      .state_mask = entity.state_flags.known_mask,
      .position_xy = static_cast<std::uint32_t>(raw),
      .position_z = static_cast<std::uint16_t>(raw >> 32),
  };
}

bool intro2_type9_allocation_authenticates(const entity::Entity& e) {
  if (!e.intro2_type9_birth || e.live != 1) return false;
  const entity::Intro2Type9BirthRecord& r = *e.intro2_type9_birth;
  if (r.entity_id != e.id || e.entity_type != 9 || e.creation_kind != 1 || r.spawn_index != e.authored_spawn_index) {
    return false;
  }
  if (!std::ranges::all_of(e.model_slots, [](const auto& m) { return m == PERSON_MODEL; })) return false;
  // Height is left out of the comparison. A birth at x 0x8C00 and z 0x7E00 packs to 0x7E008C00,
  // which is the row of spawn index 2.
  const std::uint32_t placement = std::uint32_t{r.position.z} << 16 | r.position.x;
  return std::ranges::any_of(OPENING_PLACEMENTS, [&](const OpeningPlacement& p) {
    return p.spawn_index == e.authored_spawn_index && p.index_byte == r.ordinal && p.placement == placement;
  });
}

}  // namespace qel_game::intro2_type9
