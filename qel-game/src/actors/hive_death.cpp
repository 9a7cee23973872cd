/*
 * Checks whether a hive may turn into a dying one, and emits the burst that goes with it. The
 * check only reads its arguments and the behaviour catalogue; the burst goes to the effects
 * object, either at a given position or at that of a hive found by id.
 */
#include "qel_game/actors/hive_death.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::hive_death {

namespace {
constexpr std::uint32_t HIVE_TYPE = 67;
constexpr std::uint32_t ALIEN_HIVE_CLASS = 46;
}  // namespace

bool hive_dying_initializer_ready(std::uint32_t entity_type,
                                  const std::array<std::optional<std::uint16_t>, 4>& model_words,
                                  std::uint32_t model_pair, const entity_behavior::BehaviorStyle& style) {
  const entity_behavior::BehaviorProgram* hive = entity_behavior::audited_behavior_program(ALIEN_HIVE_CLASS);
  // A missing catalogue entry stops the program instead of reading as a hive that is not ready.
  if (hive == nullptr) qel_core::fatal_stop("Alien Hive initial style is in the static catalog");
  const auto& [live, dying, live_copy, dying_copy] = model_words;
  // Presence is tested before any word is read. {300, 301, 300, 301} is paired; {300, 301, 300,
  // 302} or a missing word is not.
  const bool models_paired = live && dying && live_copy && dying_copy && *live_copy == *live && *dying_copy == *dying;
  return entity_type == HIVE_TYPE && models_paired && (model_pair == 2 || model_pair == 3) &&
         style == hive->initial_style;
}

void emit_hive_dying_surface_burst(world_fx::WorldFx& fx, std::uint64_t position_raw, std::int16_t extent,
                                   bool sea_present, std::int16_t sea_level, std::uint32_t hive_id) {
  // The extent's bits are passed on unsigned, so -1 would arrive as 65535.
  fx.emit_scatter_surface_burst_raw(position_raw, static_cast<std::uint16_t>(extent), sea_present, sea_level, hive_id);
}

void emit_hive_dying_surface_burst_for_entity(const entity::EntityManager& entities, world_fx::WorldFx& fx,
                                              std::uint32_t hive_id, std::int16_t extent, bool sea_present,
                                              std::int16_t sea_level) {
  const entity::Entity* hive = entities.find_entity(hive_id);
  if (hive == nullptr) return;
  emit_hive_dying_surface_burst(fx, hive->position_raw(), extent, sea_present, sea_level, hive_id);
}

}  // namespace qel_game::hive_death
