/*
 * Compares a type's metadata with one fixed set of expected values and answers true when every
 * compared part agrees. The constants hold the expected record, and both functions pass them to
 * the shared level-one helpers. The metadata test covers the groups, head, timing, sounds and
 * topology, and ends by calling the behaviour-table test on the record's initializer.
 */
#include "qel_game/families/main_base_abort/main_base_type61_abort.hpp"

#include "qel_game/families/main_base_abort/level_one_metadata.hpp"

namespace qel_game::main_base_type61_abort {

namespace {

namespace lo = main_base_level_one_metadata;

constexpr entity_behavior::BehaviorChoice POWER_UP_ROWS[] = {{1, 1, 23}};
constexpr lo::LevelOneBehaviorTable POWER_UP_TABLE{POWER_UP_ROWS, 0, 0, 0x23205, 1, 49};
constexpr lo::LevelOneHead POWER_UP_HEAD{{82, 82, 82, 82}, 1, 64, 900000};
constexpr std::array<std::uint32_t, 7> POWER_UP_TIMING{0, 10000, 10000, 10000, 4000, 4000, 0};
constexpr std::array<std::uint32_t, 7> POWER_UP_SCALE{0, 256, 256, 256, 256, 0, 0};
// Its voice; no death sound.
constexpr std::uint16_t POWER_UP_VOICE = 44;

}  // namespace

bool exact_level_one_type61_behavior_table(const entity_collision_state::EntityInitializerSpec& table) {
  return lo::behavior_table_holds(table, POWER_UP_TABLE);
}

bool exact_level_one_type61_metadata(const entity_collision_state::EntityTypeRuntimeMetadata& metadata) {
  constexpr entity_collision_state::CommonMoverComponentTopology POWER_UP_TOPOLOGY{.sub_k = true};
  // The presence test on the initializer comes just before it is dereferenced, so a record without
  // one gives false.
  return lo::motion_groups_off(metadata) && lo::flag_byte_x_clear(metadata) && lo::off(metadata.sub_m) &&
         lo::off(metadata.actor_animation) && lo::group_z_empty(metadata) && lo::head_holds(metadata, POWER_UP_HEAD) &&
         lo::timing_and_scale_hold(metadata, POWER_UP_TIMING, POWER_UP_SCALE) &&
         lo::sound_words_hold(metadata, 0, 0, POWER_UP_VOICE, true) && lo::topology_is(metadata, POWER_UP_TOPOLOGY) &&
         metadata.initializer && exact_level_one_type61_behavior_table(*metadata.initializer);
}

}  // namespace qel_game::main_base_type61_abort
