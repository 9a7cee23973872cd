/*
 * Feeds the metadata check one record it must accept, then a table of copies that each differ from
 * it in one compared value. The table is handed to a shared helper together with the unedited type
 * and a predicate, and the test passes when the helper reports no entries. Edits reach the record
 * three ways: fixed-width writes at named offsets, rewritten component bytes, and changes to the
 * behaviour rows in the trailer.
 */
#include "qel_game/families/intro2_type17/native.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "testkit/byte_writer.hpp"
#include "testkit/intro2_type17_type.hpp"
#include "testkit/level_one_types.hpp"

namespace qel_game::intro2_type17::native {
namespace {

using testkit::ByteWriter;
using testkit::CollisionSpec;
namespace o = testkit::intro2_type17_offsets;

// The record with one limb node's field changed.
void change_limb(CollisionSpec& e, std::size_t node, std::size_t offset, std::uint8_t value) {
  // Component H has four leading bytes, then 20 bytes for each node, so node 3 at offset 7 is byte
  // 4 + 60 + 7 = 71. The XOR alters the byte whatever it held, provided `value` is not zero.
  auto& h = e.components['H'];
  h[4 + 20 * node + offset] ^= value;
}

// Every value the check compares, changed alone, is refused; the record as
// the first release has it is accepted.
TEST(Type17Metadata, EveryComparedValueOfTheRecordCounts) {
  // The unedited record has to pass first; otherwise a refusal further down would prove nothing
  // about the value that was edited.
  EXPECT_EQ(authenticate_metadata(testkit::intro2_type17_metadata()), METADATA_ACCEPTED);
  // The plain writes need a number other than the accepted one, and most sit right beside it
  // (health 5001 for 5000, third row weight 9 for 8), so a range test in place of an exact
  // comparison would show up. A value newly added to the check needs its own entry here.
  const testkit::EntryChange changes[] = {
      {"a model slot", [](CollisionSpec& e) { e.u16_at(o::MODEL_SLOTS + 4, 257); }},
      {"health", [](CollisionSpec& e) { e.u32_at(o::HEALTH, 5001); }},
      {"capability flags", [](CollisionSpec& e) { e.u32_at(o::KIND_WORD, 9); }},
      {"mass", [](CollisionSpec& e) { e.u16_at(o::MASS, 99); }},
      {"default flags", [](CollisionSpec& e) { e.u32_at(o::STATE_POLICY, 56); }},
      {"acquisition radius", [](CollisionSpec& e) { e.u32_at(o::AXIS_LIMIT, 2559); }},
      {"acquisition kind mask", [](CollisionSpec& e) { e.u32_at(o::AXIS_KIND_MASK, 1); }},
      {"first selection word", [](CollisionSpec& e) { e.u32_at(o::FIRST_SELECTION_WORD, 0); }},
      {"second selection word", [](CollisionSpec& e) { e.u32_at(o::SECOND_SELECTION_WORD, 11); }},
      {"a row's weight", [](CollisionSpec& e) { e.trailer[2][1] = 9; }},
      {"a fifth row", [](CollisionSpec& e) { e.trailer.push_back({1, 1, 33}); }},
      {"acceleration", [](CollisionSpec& e) { e.component('A', testkit::propulsion_component(1501, -3000, 250)); }},
      {"target speed", [](CollisionSpec& e) { e.component('A', testkit::propulsion_component(1500, -3000, 251)); }},
      {"damping", [](CollisionSpec& e) { e.component('B', ByteWriter().i32(10000).i32(999).bytes()); }},
      {"lift strength", [](CollisionSpec& e) { e.components['C'][4] = 76; }},
      {"lift damping", [](CollisionSpec& e) { e.components['C'][10] = 201; }},
      {"lift surface mode", [](CollisionSpec& e) { e.components['C'][12] = 1; }},
      {"lift last byte", [](CollisionSpec& e) { e.components['C'][13] = 1; }},
      {"steering divisor", [](CollisionSpec& e) { e.components['D'][0] = 65; }},
      {"steering probe", [](CollisionSpec& e) { e.components['D'][8] = 1; }},
      {"steering classifier", [](CollisionSpec& e) { e.components['D'][10] = 0x11; }},
      {"steering reserved byte", [](CollisionSpec& e) { e.components['D'][11] = 1; }},
      {"topology with E", [](CollisionSpec& e) { e.component('E', std::vector<std::uint8_t>(32, 0)); }},
      {"no carrying slot", [](CollisionSpec& e) { e.components.erase('J'); }},
      {"carrying slot offset", [](CollisionSpec& e) { e.components['J'][2 + 6] = 111; }},
      {"carrying descriptor flagged", [](CollisionSpec& e) { e.components['J'][1] = 1; }},
      {"no limbs", [](CollisionSpec& e) { e.components.erase('H'); }},
      {"limb completion word", [](CollisionSpec& e) { e.components['H'][2] = 1; }},
      {"limb 0 leading word", [](CollisionSpec& e) { change_limb(e, 0, 3, 0x01); }},
      {"limb 3 second word", [](CollisionSpec& e) { change_limb(e, 3, 7, 0x01); }},
      {"limb 6 node word", [](CollisionSpec& e) { change_limb(e, 6, 8, 0x01); }},
      {"limb 7 last word", [](CollisionSpec& e) { change_limb(e, 7, 14, 0x01); }},
      {"limb 5 link", [](CollisionSpec& e) { change_limb(e, 5, 17, 0x01); }},
  };
  // Compared with the accepting code itself, because the refusing code 1 is also non-zero and
  // would read as true.
  const auto accepted = [](const entity_collision_state::EntityTypeRuntimeMetadata& m) {
    return authenticate_metadata(m) == METADATA_ACCEPTED;
  };
  // Comparing against an empty list, not a bool, lets a failure print the entries concerned.
  EXPECT_EQ(testkit::changes_still_held(testkit::intro2_type17_type(), changes, accepted),
            std::vector<std::string_view>{});
}

}  // namespace
}  // namespace qel_game::intro2_type17::native
