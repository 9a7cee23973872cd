/*
 * Builds type 61 records with the testkit, turns them into metadata and runs both predicates on
 * the result. The unchanged record has to pass, a list of single changes has to fail, and two
 * values outside the comparison may vary. The last test separates the behaviour-table half from
 * the whole by spoiling one while the other still holds.
 */
#include "qel_game/families/main_base_abort/main_base_type61_abort.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include "testkit/byte_writer.hpp"
#include "testkit/level_one_types.hpp"

namespace qel_game::main_base_type61_abort::main_base_type61_abort_test {

using entity_collision_state::EntityTypeRuntimeMetadata;
using testkit::ByteWriter;
using testkit::CollisionSpec;
using testkit::EntryChange;
using testkit::metadata_from_entry;
namespace at = testkit::level_one_offsets;

// This is the baseline for the refusal tests below: if the unchanged record failed, each changed
// one would fail too and prove nothing.
TEST(MainBaseType61Abort, TheLevelOnePowerUpRecordIsLevelOne) {
  const EntityTypeRuntimeMetadata m = metadata_from_entry(testkit::level_one_power_up_type());
  EXPECT_TRUE(exact_level_one_type61_metadata(m));
  ASSERT_TRUE(m.initializer);
  EXPECT_TRUE(exact_level_one_type61_behavior_table(*m.initializer));
}

// Each entry changes one thing, so a name left in the result points at one comparison. The damage
// profile is seven timing words followed by seven scale words, four bytes each: word 4 is the
// fifth timing value, 4000 made 4001, and word 13 is the last scale value, 0 made 1.
TEST(MainBaseType61Abort, AnyChangeOfANamedValueIsRefused) {
  const EntryChange changes[] = {
      {"an extra row",
       [](CollisionSpec& e) {
         // The added row repeats the expected one, so only the number of rows can cause the
         // refusal.
         e.trailer.push_back({1, 1, 23});
       }},
      {"the row's class", [](CollisionSpec& e) { e.trailer[0][2] = 22; }},
      {"Sub-A on", [](CollisionSpec& e) { e.component('A', testkit::propulsion_component(1, 2, 3)); }},
      {"the reversal group on", [](CollisionSpec& e) { e.component('B', ByteWriter().zeros(8).bytes()); }},
      {"group P on", [](CollisionSpec& e) { e.component('C', ByteWriter().zeros(16).bytes()); }},
      {"Sub-D on", [](CollisionSpec& e) { e.component('D', ByteWriter().zeros(12).bytes()); }},
      {"group Q on", [](CollisionSpec& e) { e.component('F', ByteWriter().zeros(14).bytes()); }},
      {"flag byte X set", [](CollisionSpec& e) { e.u32_at(at::FLAG_X, 1); }},
      {"group U on", [](CollisionSpec& e) { e.component('M', ByteWriter().zeros(18).bytes()); }},
      {"group V on", [](CollisionSpec& e) { e.component('I', ByteWriter().zeros(8).bytes()); }},
      {"group Z's first word", [](CollisionSpec& e) { e.u32_at(at::GROUP_Z, 1); }},
      {"group Z's second word", [](CollisionSpec& e) { e.u32_at(at::GROUP_Z + 12, 1); }},
      {"group Z's third word present", [](CollisionSpec& e) { e.u32_at(at::GROUP_Z + 16, 1); }},
      {"an extent word", [](CollisionSpec& e) { e.u16_at(at::MODEL_SLOTS, 83); }},
      {"the class word", [](CollisionSpec& e) { e.u16_at(at::MASS, 2); }},
      {"the capability word", [](CollisionSpec& e) { e.u32_at(at::CAPABILITY, 65); }},
      {"the initial health", [](CollisionSpec& e) { e.u32_at(at::HEALTH, 900001); }},
      {"a timing word", [](CollisionSpec& e) { e.u32_at(at::DAMAGE_PROFILE + 4 * 4, 4001); }},
      {"a scale word", [](CollisionSpec& e) { e.u32_at(at::DAMAGE_PROFILE + 4 * 13, 1); }},
      {"group R on", [](CollisionSpec& e) { e.u16_at(at::DEATH_SOUND_FLAGS, 1); }},
      {"group S on", [](CollisionSpec& e) { e.u16_at(at::DEATH_SOUND, 62); }},
      {"group T's value", [](CollisionSpec& e) { e.u16_at(at::VOICE, 45); }},
      {"group W off", [](CollisionSpec& e) { e.u16_at(at::FOURTH_SOUND_WORD, 0); }},
      {"an L beside the K", [](CollisionSpec& e) { e.component('L', testkit::sub_l_component(1, 2, 0, 0)); }},
      {"no K", [](CollisionSpec& e) { e.components.erase('K'); }},
      {"the third table word", [](CollisionSpec& e) { e.u32_at(at::STATE_POLICY, 0x23204); }},
      {"the first table word", [](CollisionSpec& e) { e.u32_at(at::JOB_SEARCH_RADIUS, 1); }},
      {"the second table word", [](CollisionSpec& e) { e.u32_at(at::SECOND_TABLE_WORD, 1); }},
      {"the fourth table word", [](CollisionSpec& e) { e.u32_at(at::FOURTH_TABLE_WORD, 2); }},
      {"the terminal program word", [](CollisionSpec& e) { e.u32_at(at::TERMINAL_PROGRAM, 14); }},
  };
  // The expected list is empty, and a failure therefore prints the names of the changes that were
  // still accepted.
  EXPECT_EQ(testkit::changes_still_held(testkit::level_one_power_up_type(), changes, exact_level_one_type61_metadata),
            std::vector<std::string_view>{});
}

// Group W is compared on or off, never by its value; the K payload is not
// compared at all.
TEST(MainBaseType61Abort, GroupWsValueAndTheKPayloadMayDiffer) {
  CollisionSpec entry = testkit::level_one_power_up_type();
  // 0x1234 is not zero, so group W still counts as on. The new K payload leaves K as the only
  // component, which is what the topology comparison asks for.
  entry.u16_at(at::FOURTH_SOUND_WORD, 0x1234).component('K', testkit::sub_k_component(7, 0));
  EXPECT_TRUE(exact_level_one_type61_metadata(metadata_from_entry(entry)));
}

// The behaviour table's half of the test, on its own: the rows and the five
// words, whatever the rest of the record holds.
TEST(MainBaseType61Abort, TheBehaviourTableAlone) {
  CollisionSpec other = testkit::level_one_power_up_type();
  // The class word belongs to the head, so changing it from 1 to 2 fails the full test and leaves
  // the behaviour table as it was.
  other.u16_at(at::MASS, 2);
  const EntityTypeRuntimeMetadata m = metadata_from_entry(other);
  ASSERT_TRUE(m.initializer);
  EXPECT_FALSE(exact_level_one_type61_metadata(m));
  EXPECT_TRUE(exact_level_one_type61_behavior_table(*m.initializer));
  // Works on a copy, so the extra row does not reach the initializer inside the metadata.
  auto table = *m.initializer;
  table.behavior_choices.push_back(table.behavior_choices.front());
  EXPECT_FALSE(exact_level_one_type61_behavior_table(table));
  EntityTypeRuntimeMetadata without_rows = metadata_from_entry(testkit::level_one_power_up_type());
  // With all else as expected, a missing initializer alone has to give false, and the predicate
  // must not dereference it.
  without_rows.initializer.reset();
  EXPECT_FALSE(exact_level_one_type61_metadata(without_rows));
}

}  // namespace qel_game::main_base_type61_abort::main_base_type61_abort_test
