/*
 * Turns a hive's packed position, its model's height and its type's health into a filled record,
 * without changing the entity it reads.
 */
#include "qel_game/population/hive_construction.hpp"

#include <limits>

#include "qel_formats/fixed_math.hpp"

namespace qel_game::entity::hive_construction {

HiveRecord authored_hive_record(const Entity& hive, std::optional<std::int16_t> model_height_raw,
                                std::optional<std::uint32_t> type_health) {
  namespace fm = qel_formats::fixed_math;
  const std::uint64_t at = hive.position_raw();
  HiveRecord record;
  record.mouth_word = 0;
  record.mouth_active = RetailRuntimeValue<bool>::known(true);
  // Bits 16-31 are read as signed y and added to the height in 32 bits before narrowing: y 512
  // with height 300 puts the mouth at 812.
  record.mouth_raw = {static_cast<std::int16_t>(static_cast<std::uint16_t>(at)),
                      fm::wrap_cast<std::int16_t>(std::int32_t{static_cast<std::int16_t>(at >> 16)} +
                                                  model_height_raw.value_or(0)),
                      static_cast<std::int16_t>(static_cast<std::uint16_t>(at >> 32))};
  HiveComponent component;
  component.exclusions.emplace();
  // A health above 2147483647 does not fit the signed strength and gives 0, the same as no health.
  component.strength = type_health && *type_health <= std::uint32_t{std::numeric_limits<std::int32_t>::max()}
                           ? static_cast<std::int32_t>(*type_health)
                           : 0;
  component.cue_enabled = 1;
  component.growth_enabled = 1;
  component.growth_armed = 1;
  component.anchor = record.mouth_raw;
  record.component = component;
  return record;
}

}  // namespace qel_game::entity::hive_construction
