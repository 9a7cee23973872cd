/*
 * Checks the type 66 predicate against records built by the testkit. The unchanged record has to
 * pass, and each record with one change has to fail. Changes to component M have a test of their
 * own because its payload is compared by content, while the second list covers the head, profile,
 * sounds, other groups and behaviour table.
 */
#include "qel_game/families/main_base_abort/main_base_type66_abort.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include "testkit/byte_writer.hpp"
#include "testkit/level_one_types.hpp"

namespace qel_game::main_base_type66_abort::main_base_type66_abort_test {

using testkit::ByteWriter;
using testkit::CollisionSpec;
using testkit::EntryChange;
using testkit::metadata_from_entry;
namespace at = testkit::level_one_offsets;

// Component M with the count 8 and the given six bytes, then ten zero bytes.
std::vector<std::uint8_t> group_u(std::uint16_t count, std::array<std::uint8_t, 6> bytes, std::uint8_t last = 0) {
  // The layout is 2 bytes of count, the 6 given bytes, 9 zeros and a last byte, 18 in all. The
  // last byte is a parameter so that a test can show the comparison reaches the payload's end.
  return ByteWriter().u16(count).bytes(bytes).zeros(9).u8(last).bytes();
}

TEST(MainBaseType66Abort, TheLevelOneFactoryRecordIsLevelOne) {
  EXPECT_TRUE(exact_level_one_type66_metadata(metadata_from_entry(testkit::level_one_working_factory_type())));
}

TEST(MainBaseType66Abort, GroupUMustHoldItsBytes) {
  const EntryChange changes[] = {
      {"count 8, the last of the six bytes 1",
       [](CollisionSpec& e) {
         e.component('M', group_u(8, {4, 3, 0, 2, 1, 1}));
       }},
      {"count 8, the first two bytes swapped",
       [](CollisionSpec& e) {
         // The same six values in another order have to fail, so the bytes are compared by
         // position.
         e.component('M', group_u(8, {3, 4, 0, 2, 1, 0}));
       }},
      {"count 8, the last zero byte 1",
       [](CollisionSpec& e) {
         // The count and the six bytes are as expected here, which leaves the final byte as the
         // only cause of refusal.
         e.component('M', group_u(8, {4, 3, 0, 2, 1, 0}, 1));
       }},
      {"count 7",
       [](CollisionSpec& e) {
         e.component('M', group_u(7, {4, 3, 0, 2, 1, 0}));
       }},
      {"group U off", [](CollisionSpec& e) { e.components.erase('M'); }},
  };
  EXPECT_EQ(
      testkit::changes_still_held(testkit::level_one_working_factory_type(), changes, exact_level_one_type66_metadata),
      std::vector<std::string_view>{});
}

// Several changes sit right beside the expected value: 0x85 is 133 where 132 is wanted, and the
// health is 100000 where 99999 is wanted. Profile word 1 is the second timing value, 2000 made
// 2001; word 10 is the fourth scale value, 512 made 256. The offset of 2 bytes into the model
// slots reaches the second one, 225 made 227.
TEST(MainBaseType66Abort, AnyOtherChangeOfANamedValueIsRefused) {
  const EntryChange changes[] = {
      {"a second row",
       [](CollisionSpec& e) {
         // A copy of the expected row, so the row count is what has to be refused.
         e.trailer.push_back({1, 1, 39});
       }},
      {"the row's weight", [](CollisionSpec& e) { e.trailer[0][1] = 2; }},
      {"the wreck's extent word", [](CollisionSpec& e) { e.u16_at(at::MODEL_SLOTS + 2, 227); }},
      {"the class word", [](CollisionSpec& e) { e.u16_at(at::MASS, 999); }},
      {"the capability word", [](CollisionSpec& e) { e.u32_at(at::CAPABILITY, 0x85); }},
      {"the initial health", [](CollisionSpec& e) { e.u32_at(at::HEALTH, 100000); }},
      {"a timing word", [](CollisionSpec& e) { e.u32_at(at::DAMAGE_PROFILE + 4, 2001); }},
      {"a scale word", [](CollisionSpec& e) { e.u32_at(at::DAMAGE_PROFILE + 4 * 10, 256); }},
      {"group R's value", [](CollisionSpec& e) { e.u16_at(at::DEATH_SOUND_FLAGS, 6); }},
      {"group S's value", [](CollisionSpec& e) { e.u16_at(at::DEATH_SOUND, 35); }},
      {"group T on", [](CollisionSpec& e) { e.u16_at(at::VOICE, 44); }},
      {"group W on", [](CollisionSpec& e) { e.u16_at(at::FOURTH_SOUND_WORD, 1); }},
      {"Sub-A on", [](CollisionSpec& e) { e.component('A', testkit::propulsion_component(1, 2, 3)); }},
      {"group Q on", [](CollisionSpec& e) { e.component('F', ByteWriter().zeros(14).bytes()); }},
      {"flag byte X set", [](CollisionSpec& e) { e.u32_at(at::FLAG_X, 0x80); }},
      {"group V on", [](CollisionSpec& e) { e.component('I', ByteWriter().zeros(8).bytes()); }},
      {"group Z's third word present", [](CollisionSpec& e) { e.u32_at(at::GROUP_Z + 20, 1); }},
      {"an O beside the M", [](CollisionSpec& e) { e.component('O', ByteWriter().zeros(4).bytes()); }},
      {"the third table word", [](CollisionSpec& e) { e.u32_at(at::STATE_POLICY, 0x25026); }},
      {"the fourth table word", [](CollisionSpec& e) { e.u32_at(at::FOURTH_TABLE_WORD, 0); }},
      {"the terminal program word", [](CollisionSpec& e) { e.u32_at(at::TERMINAL_PROGRAM, 1); }},
  };
  EXPECT_EQ(
      testkit::changes_still_held(testkit::level_one_working_factory_type(), changes, exact_level_one_type66_metadata),
      std::vector<std::string_view>{});
}

}  // namespace qel_game::main_base_type66_abort::main_base_type66_abort_test
