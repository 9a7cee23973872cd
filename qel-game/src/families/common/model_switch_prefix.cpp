#include "qel_game/families/common/model_switch_prefix.hpp"

namespace qel_game::model_switch_prefix {

namespace {

using entity::Entity;
using entity::EntityManager;

constexpr std::uint32_t SWITCHED_MODEL_BIT = entity::state_bit::DYING_MODEL;  // bit 13
constexpr std::uint32_t SWITCH_DYING_BIT = entity::state_bit::DEAD;           // bit 14

const entity_collision_state::EntityTypeRuntimeMetadata* switch_type_metadata(const EntityManager& store,
                                                                              std::uint32_t type) {
  return type < store.type_metadata.size() ? &store.type_metadata[type] : nullptr;
}

// A cue as the prefix plays it: a resolved sound or none; an unresolved one sounds nothing.
ModelSwitchCue cue_of(const entity::RetailOptional<std::uint16_t>& cue, std::uint64_t position_raw) {
  const auto* known = cue.known_value();
  if (known == nullptr || !*known) return {.tag = 0, .sound_id = 0, .position_raw = position_raw};
  return {.tag = 1, .sound_id = **known, .position_raw = position_raw};
}

}  // namespace

std::optional<ModelSwitchCue> apply_fun_00411250_infected_model_bit(EntityManager& store, std::uint32_t entity_id) {
  Entity* entity = store.find_entity(entity_id);
  if (entity == nullptr) return std::nullopt;
  const std::uint64_t at = entity->position_raw();
  const bool dying_known = (entity->state_flags.known_mask & SWITCH_DYING_BIT) != 0;
  const bool dying = dying_known && (entity->state_flags.value & SWITCH_DYING_BIT) != 0;
  entity->state_flags.commit(SWITCHED_MODEL_BIT, SWITCHED_MODEL_BIT);
  if (!dying_known || dying) return ModelSwitchCue{.tag = 0, .sound_id = 0, .position_raw = at};
  const auto* metadata = switch_type_metadata(store, entity->entity_type);
  if (metadata == nullptr) return ModelSwitchCue{.tag = 0, .sound_id = 0, .position_raw = at};
  return cue_of(metadata->infect_cue, at);
}

std::optional<ModelSwitchCue> apply_fun_00411320_cured_model_bit(EntityManager& store, std::uint32_t entity_id) {
  Entity* entity = store.find_entity(entity_id);
  if (entity == nullptr) return std::nullopt;
  const auto* metadata = switch_type_metadata(store, entity->entity_type);
  if (metadata == nullptr || !metadata->cure_cue.is_known()) return std::nullopt;
  entity->state_flags.commit(SWITCHED_MODEL_BIT, 0);
  return cue_of(metadata->cure_cue, entity->position_raw());
}

std::optional<ModelSwitchCue> apply_model_switch_particle_hit_prefix(EntityManager& store, std::uint32_t entity_id,
                                                                     std::uint8_t mode) {
  if (mode == INFECTING_MODE) return apply_fun_00411250_infected_model_bit(store, entity_id);
  if (mode == CURING_MODE) return apply_fun_00411320_cured_model_bit(store, entity_id);
  return std::nullopt;
}

}  // namespace qel_game::model_switch_prefix
