/*
 * Walks the entity store once and collects what a guided missile needs to steer: the packed
 * position of each entity, and the bodies that may be locked on to. State that is not known ends
 * the walk with a block instead of being taken as a default. The lists live in the caller's
 * buffers and the result views them, so it holds good until those buffers are filled again.
 */
#include "qel_game/families/native_entity_weapons/production.hpp"

namespace qel_game::native_entity_weapons {

namespace {

using specialized_actor_task_production::EntityWeaponBlock;

// Either bit is enough: the test below asks for a non-zero overlap, not for both bits.
constexpr std::uint32_t CANDIDATE_FLAGS = 9;  // the player craft and the enemies
constexpr std::uint32_t CANDIDATE_STATE_BITS = 0xC000;
// Of the two bits, 0x8000 must be set and 0x4000 clear; a body with both set is passed over.
constexpr std::uint32_t CANDIDATE_STATE = 0x8000;

// Whether `from` is related to `to` by a relation younger than the grace.
bool fresh_relation(const entity::Entity& from, std::uint32_t to) {
  // The handle has three states: a null pointer is not known, an empty optional is known to have
  // no relation, and a value is the related id. An age of exactly 750,000 µs is no longer fresh.
  const std::optional<std::uint32_t>* related = from.attached_entity_handle.known_value();
  const std::uint32_t* age = from.attachment_age_micros.known_value();
  return related != nullptr && *related && **related == to && age != nullptr &&
         *age < GUIDED_MISSILE_RELATION_GRACE_US;
}

}  // namespace

std::expected<GuidedMissileInputs, EntityWeaponBlock> guided_missile_inputs(const entity::EntityManager& store,
                                                                            std::uint32_t missile_id,
                                                                            GuidedMissileBuffers& buffers) {
  // A missile that is not in the store ends in the same block as one whose age is not known.
  const entity::Entity* missile = store.find_entity(missile_id);
  const std::uint32_t* age = missile != nullptr ? missile->attachment_age_micros.known_value() : nullptr;
  if (age == nullptr || missile->attached_entity_handle.is_unresolved()) {
    return std::unexpected(EntityWeaponBlock::runtime("guided missile relation age"));
  }
  // Clearing a vector keeps its capacity, so later calls can refill it without allocating.
  buffers.positions.clear();
  buffers.candidates.clear();
  for (const entity::Entity& e : store.entities()) {
    const entity::RawPosition at = entity::raw_position(e);
    buffers.positions.push_back({e.id, pack_xy(at), at.z});
    // The position is already stored by now, so the missile itself and bodies without the flags
    // still appear among the positions.
    if (e.id == missile_id || (e.capability_flags & CANDIDATE_FLAGS) == 0) continue;
    if ((e.state_flags.known_mask & CANDIDATE_STATE_BITS) != CANDIDATE_STATE_BITS) {
      return std::unexpected(EntityWeaponBlock::runtime("guided missile candidate state"));
    }
    if ((e.state_flags.value & CANDIDATE_STATE_BITS) != CANDIDATE_STATE) continue;
    const std::optional<std::uint32_t>* related = e.attached_entity_handle.known_value();
    if (related == nullptr || (*related && e.attachment_age_micros.is_unresolved())) {
      return std::unexpected(EntityWeaponBlock::runtime("guided missile candidate relation"));
    }
    // A freshly related body stays in the list, marked as excluded. The relation counts from
    // either side, whether it is held by the body or by the missile.
    buffers.candidates.push_back({.id = e.id,
                                  .flags = e.capability_flags,
                                  .state = CANDIDATE_STATE,
                                  .xy_raw = pack_xy(at),
                                  .z_raw = at.z,
                                  .excluded = fresh_relation(e, missile_id) || fresh_relation(*missile, e.id)});
  }
  // The views are taken after the loop because a growing vector may move its elements. No target
  // is chosen here.
  return GuidedMissileInputs{.target_id = std::nullopt,
                             .target_position_raw = 0,
                             .positions = buffers.positions,
                             .candidates = buffers.candidates,
                             .lockable = pack_guided_missile_lockable(missile_id, buffers.candidates, buffers.lockable),
                             .relation_age_us = *age};
}

}  // namespace qel_game::native_entity_weapons
