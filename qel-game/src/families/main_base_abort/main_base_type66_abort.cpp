/*
 * Compares factory metadata with a fixed type 66 record. The shared function takes the four models
 * and the class word from its caller and holds everything else to the type 66 constants. The exact
 * test for type 66 is that function called with the constants' own models and class word.
 */
#include "qel_game/families/main_base_abort/main_base_type66_abort.hpp"

#include "qel_game/families/main_base_abort/level_one_metadata.hpp"

namespace qel_game::main_base_type66_abort {

namespace {

namespace lo = main_base_level_one_metadata;

constexpr entity_behavior::BehaviorChoice FACTORY_ROWS[] = {{1, 1, 39}};
constexpr lo::LevelOneBehaviorTable FACTORY_TABLE{FACTORY_ROWS, 0, 0, 0x25027, 1, 0};
// The factory and its wreck.
constexpr lo::LevelOneHead FACTORY_HEAD{{210, 225, 210, 225}, 1000, 132, 99999};
constexpr std::array<std::uint32_t, 7> FACTORY_TIMING{0, 2000, 200, 0, 200, 0, 0};
constexpr std::array<std::uint32_t, 7> FACTORY_SCALE{0, 256, 256, 512, 128, 0, 0};
constexpr std::uint16_t FACTORY_DEATH_SOUND_FLAGS = 7;
constexpr std::uint16_t FACTORY_DEATH_SOUND = 62;
// Its component M: the count 8, the six bytes 4, 3, 0, 2, 1, 0, then ten
// zero bytes.
constexpr entity_collision_state::SubMPayload FACTORY_PRODUCTS{8, {4, 3, 0, 2, 1, 0}, {}, 0};

}  // namespace

bool level_one_factory_metadata(const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                                const std::array<std::uint16_t, 4>& models, std::uint32_t class_word) {
  constexpr entity_collision_state::CommonMoverComponentTopology FACTORY_TOPOLOGY{.sub_m = true};
  // The constants are copied and the caller's words are put into the copies. The class word goes
  // into the behaviour table's third word, 0x25027 for type 66, and not into the head, whose 1000
  // stays required for every caller.
  lo::LevelOneHead head = FACTORY_HEAD;
  head.extent_words = models;
  lo::LevelOneBehaviorTable table = FACTORY_TABLE;
  table.third_word = class_word;
  // The initializer's presence is tested first because the last term dereferences it; the terms
  // between could change places without changing the answer.
  return metadata.initializer && lo::head_holds(metadata, head) &&
         lo::timing_and_scale_hold(metadata, FACTORY_TIMING, FACTORY_SCALE) &&
         lo::sound_words_hold(metadata, FACTORY_DEATH_SOUND_FLAGS, FACTORY_DEATH_SOUND, 0, false) &&
         lo::motion_groups_off(metadata) && lo::flag_byte_x_clear(metadata) &&
         lo::group_is(metadata.sub_m, FACTORY_PRODUCTS) && lo::off(metadata.actor_animation) &&
         lo::group_z_empty(metadata) && lo::topology_is(metadata, FACTORY_TOPOLOGY) &&
         lo::behavior_table_holds(*metadata.initializer, table);
}

bool exact_level_one_type66_metadata(const entity_collision_state::EntityTypeRuntimeMetadata& metadata) {
  return level_one_factory_metadata(metadata, FACTORY_HEAD.extent_words, FACTORY_TABLE.third_word);
}

}  // namespace qel_game::main_base_type66_abort
