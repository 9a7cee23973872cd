#pragma once

// What a person sees of another entity (its candidate record), and the
// allocation check of the thirteen people of the opening world.

#include <cstdint>
#include <optional>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/preceding_store.hpp"

namespace qel_game::intro2_type9 {

// A candidate record, field for field as the nearby scans read it.
struct Candidate {
  std::uint32_t marker = 0;  // always 0; a set low bit fails a scan
  std::uint32_t type_flag_word = 0;
  std::uint32_t relation_state = 0;  // 0: no recent relation
  std::uint32_t relation_value = 0;
  std::uint32_t id = 0;
  std::uint32_t entity_type = 0;
  std::uint32_t state_word = 0;
  std::uint32_t state_mask = 0;
  std::uint32_t position_xy = 0;  // raw x low, raw height high
  std::uint16_t position_z = 0;

  std::uint64_t position_raw() const { return std::uint64_t{position_xy} | std::uint64_t{position_z} << 32; }
  friend constexpr bool operator==(const Candidate&, const Candidate&) = default;
};

// The entity's recent relation as the candidate records carry it: state 0 for
// none, 1 with the related id, 2 while it is unresolved.
struct RecentRelation {
  std::uint32_t state = 0;
  std::uint32_t value = 0;
  friend constexpr bool operator==(const RecentRelation&, const RecentRelation&) = default;
};
RecentRelation recent_relation(const entity::Entity& entity);

Candidate candidate(const entity::Entity& entity);

// The spawn index the level placed the entity at, none for one born in play.
inline std::optional<std::uint64_t> authored_spawn_index(const entity::Entity& entity) {
  return preceding_store::spawn_index_of(entity);
}

// The opening world's people carry an allocation record instead of a birth
// receipt; only the thirteen placements of that world pass.
bool intro2_type9_allocation_authenticates(const entity::Entity& entity);

}  // namespace qel_game::intro2_type9
