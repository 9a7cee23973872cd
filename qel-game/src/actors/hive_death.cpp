#include "qel_game/actors/hive_death.hpp"

#include "qel_core/fatal.hpp"

namespace qel_game::hive_death {

namespace {
constexpr std::uint32_t HIVE_TYPE = 67;
constexpr std::uint32_t ALIEN_HIVE_CLASS = 46;
}  // namespace

bool hive_dying_initializer_ready(std::uint32_t entity_type,
                                  const std::array<std::optional<std::uint16_t>, 4>& model_words,
                                  std::uint32_t model_pair, const entity_behavior::BehaviorStyle& style) {
  const entity_behavior::BehaviorProgram* hive = entity_behavior::audited_behavior_program(ALIEN_HIVE_CLASS);
  if (hive == nullptr) qel_core::fatal_stop("Alien Hive initial style is in the static catalog");
  const auto& [live, dying, live_copy, dying_copy] = model_words;
  const bool models_paired = live && dying && live_copy && dying_copy && *live_copy == *live && *dying_copy == *dying;
  return entity_type == HIVE_TYPE && models_paired && (model_pair == 2 || model_pair == 3) &&
         style == hive->initial_style;
}

}  // namespace qel_game::hive_death
