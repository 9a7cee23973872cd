/*
 * Tests the record check, the terminal context and the held poses, mostly by starting from one
 * accepted input and spoiling it one value at a time. The record tests build a level-one entry,
 * edit its bytes or the metadata made from it, and ask whether it is still accepted. The context
 * tests do the same with a freshly started exploding person. The pose tests compare the table
 * first by fraction and then by whole word.
 */
#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include "testkit/byte_writer.hpp"
#include "testkit/level_one_types.hpp"

namespace qel_game::main_base_type9_abort::main_base_type9_abort_test {

using entity_behavior::BehaviorContextRuntime;
using entity_behavior::BehaviorStyle;
using entity_collision_state::EntityTypeRuntimeMetadata;
using entity_collision_state::RetailRuntimeValue;
using testkit::ByteWriter;
using testkit::CollisionSpec;
using testkit::EntryChange;
using testkit::metadata_from_entry;
namespace at = testkit::level_one_offsets;

// The baseline for the refusals below: if the check refused everything, they would all pass, and
// only the tests that expect acceptance would notice.
TEST(MainBaseType9Abort, TheLevelOnePeopleRecordIsLevelOne) {
  EXPECT_TRUE(exact_level_one_type9_metadata(metadata_from_entry(testkit::level_one_person_type())));
}

// Every value the test names, changed alone in the entry, makes the record
// another one.
TEST(MainBaseType9Abort, AnyChangeOfANamedValueIsRefused) {
  // Each change is judged alone, on the level-one entry, so one refusal cannot hide another value
  // that is not checked.
  const EntryChange changes[] = {
      {"the last row's weight 2", [](CollisionSpec& e) { e.trailer.back()[1] = 2; }},
      {"a fifth row",
       [](CollisionSpec& e) {
         // The added row equals the existing last one, {1, 1, 6}, so only the number of rows can
         // give it away.
         e.trailer.push_back({1, 1, 6});
       }},
      {"the rows in another order", [](CollisionSpec& e) { std::swap(e.trailer[0], e.trailer[1]); }},
      {"the last extent word", [](CollisionSpec& e) { e.u16_at(at::MODEL_SLOTS + 6, 559); }},
      {"the class word", [](CollisionSpec& e) { e.u16_at(at::MASS, 11); }},
      {"the capability word", [](CollisionSpec& e) { e.u32_at(at::CAPABILITY, 0x1805); }},
      {"the initial health", [](CollisionSpec& e) { e.u32_at(at::HEALTH, 1499); }},
      {"group R off", [](CollisionSpec& e) { e.u16_at(at::DEATH_SOUND_FLAGS, 0); }},
      {"group R's value", [](CollisionSpec& e) { e.u16_at(at::DEATH_SOUND_FLAGS, 94); }},
      {"group S's value", [](CollisionSpec& e) { e.u16_at(at::DEATH_SOUND, 36); }},
      {"group T on", [](CollisionSpec& e) { e.u16_at(at::VOICE, 44); }},
      {"group W on", [](CollisionSpec& e) { e.u16_at(at::FOURTH_SOUND_WORD, 1); }},
      {"Sub-A's base word",
       [](CollisionSpec& e) { e.component('A', testkit::propulsion_component(1500, -3000, 251)); }},
      {"Sub-A off", [](CollisionSpec& e) { e.components.erase('A'); }},
      {"the reversal divisor", [](CollisionSpec& e) { e.component('B', ByteWriter().i32(10001).i32(1000).bytes()); }},
      {"the Sub-D classifier flags",
       [](CollisionSpec& e) {
         // The twelve bytes follow the steering descriptor's fields: divisor, roll, pitch, the two
         // probes, classifier flags, reserved byte. Only the flags differ here, 0x16 for 0x17.
         e.component('D', ByteWriter().i32(20).u8(0).u8(0).i16(128).i16(64).u8(0x16).u8(0).bytes());
       }},
      {"the Sub-D reserved byte",
       [](CollisionSpec& e) {
         // The reserved byte takes part in the comparison although it is zero in the expected
         // record.
         e.component('D', ByteWriter().i32(20).u8(0).u8(0).i16(128).i16(64).u8(0x17).u8(1).bytes());
       }},
      {"the Sub-D pitch steering",
       [](CollisionSpec& e) {
         // The second of the two single bytes is the pitch switch; the first, for roll, stays 0.
         e.component('D', ByteWriter().i32(20).u8(0).u8(1).i16(128).i16(64).u8(0x17).u8(0).bytes());
       }},
      {"group V's frames per direction",
       [](CollisionSpec& e) { e.component('I', ByteWriter().u16(72).u16(0).u16(72).u8(1).u8(3).bytes()); }},
      {"group V off", [](CollisionSpec& e) { e.components.erase('I'); }},
      {"a lift in the topology", [](CollisionSpec& e) { e.component('C', ByteWriter().zeros(16).bytes()); }},
      {"the third table word", [](CollisionSpec& e) { e.u32_at(at::STATE_POLICY, 0x2E); }},
      {"the job search radius", [](CollisionSpec& e) { e.u32_at(at::JOB_SEARCH_RADIUS, 3841); }},
      {"the second table word", [](CollisionSpec& e) { e.u32_at(at::SECOND_TABLE_WORD, 133); }},
      {"the fourth table word", [](CollisionSpec& e) { e.u32_at(at::FOURTH_TABLE_WORD, 0); }},
      {"the terminal program word", [](CollisionSpec& e) { e.u32_at(at::TERMINAL_PROGRAM, 49); }},
  };
  // The helper gives the names of the changes that were still accepted, so a failure prints
  // exactly which values are not checked.
  EXPECT_EQ(testkit::changes_still_held(testkit::level_one_person_type(), changes, exact_level_one_type9_metadata),
            std::vector<std::string_view>{});
}

// What the people's test does not name may differ (the other types' tables,
// group Z, flag byte X, the header words no group names).
TEST(MainBaseType9Abort, ValuesTheTestDoesNotNameMayDiffer) {
  CollisionSpec entry = testkit::level_one_person_type();
  // All four changes are made together: one acceptance shows that none of them matters.
  entry.u32_at(at::DAMAGE_PROFILE, 5).u32_at(at::GROUP_Z, 1).u32_at(at::FLAG_X, 1).u16_at(128, 9);
  EXPECT_TRUE(exact_level_one_type9_metadata(metadata_from_entry(entry)));
}

// A value that is not resolved must count as a difference, not as a match. The changes are made on
// the metadata itself, since an entry's bytes cannot express a missing value.
TEST(MainBaseType9Abort, UnresolvedValuesAreNoLevelOneRecord) {
  const EntityTypeRuntimeMetadata exact = metadata_from_entry(testkit::level_one_person_type());
  const std::function<void(EntityTypeRuntimeMetadata&)> changes[] = {
      [](EntityTypeRuntimeMetadata& m) { m.initializer.reset(); },
      [](EntityTypeRuntimeMetadata& m) { m.initial_health.reset(); },
      [](EntityTypeRuntimeMetadata& m) { m.raw_word_at_0x9c = {}; },
      [](EntityTypeRuntimeMetadata& m) { m.steering = {}; },
      [](EntityTypeRuntimeMetadata& m) { m.topology = {}; },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    // Copied anew each time, so every round lacks just one thing.
    EntityTypeRuntimeMetadata m = exact;
    changes[i](m);
    // These changes have no names, so the index identifies the one that failed.
    EXPECT_FALSE(exact_level_one_type9_metadata(m)) << i;
  }
  // The four model words are the right ones, yet they are not enough without the rest of the
  // record.
  EXPECT_FALSE(exact_level_one_type9_metadata(EntityTypeRuntimeMetadata::blank({558, 558, 558, 558})));
}

// --- the exploding person's terminal context --------------------------------

const entity_behavior::BehaviorProgram& exploding_person() {
  // Returns the catalogue's own entry, not a copy, which is what lets a later test compare
  // addresses. The catalogue must hold class 14, as the pointer is not checked.
  return *entity_behavior::audited_behavior_program(EXPLODING_PERSON_CLASS);
}

// An exploding person's context as its explosion starts it: the class's
// initial style, with a target and an auxiliary word of its own.
BehaviorContextRuntime exploding_context() {
  // Style index 0 is paired with the program's initial style. The target 77 and the auxiliary word
  // 5 are distinct and not zero, so a word that is dropped or swapped on the way to the terminal
  // context shows up.
  auto context = BehaviorContextRuntime::named_audited(
      exploding_person(), 0, RetailRuntimeValue<entity_behavior::BehaviorChoiceListSource>::known({}),
      RetailRuntimeValue<std::optional<std::uint32_t>>::known(77), RetailRuntimeValue<std::uint32_t>::known(5),
      exploding_person().initial_style);
  // EXPECT rather than ASSERT, because ASSERT returns void and this function returns a context.
  EXPECT_TRUE(context);
  return *context;
}

TEST(MainBaseType9Abort, AnExplodingPersonEndsInStyleOneKeepingItsWords) {
  const BehaviorContextRuntime start = exploding_context();
  const auto terminal = exploding_person_terminal_context(start);
  ASSERT_TRUE(terminal);
  // Compares addresses: the terminal context must point at the catalogue's entry, not merely at an
  // equal program.
  EXPECT_EQ(terminal->descriptor.program(), &exploding_person());
  // The index and the style record are separate fields, and both must move from 0 to 1.
  EXPECT_EQ(terminal->style_table_index_raw_at_0x10, 1u);
  const BehaviorStyle* style = terminal->active_style.audited();
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(style->variant, 1);
  // The initial style's frame is 0x4C70C0, so this also shows that the style record was replaced
  // and not just renumbered.
  EXPECT_EQ(style->frame_address, 0x4C7108u);
  EXPECT_EQ(terminal->choice_list_source, start.choice_list_source);
  EXPECT_EQ(terminal->target_handle_at_0x08, start.target_handle_at_0x08);
  EXPECT_EQ(terminal->auxiliary_word_at_0x0c, start.auxiliary_word_at_0x0c);
}

TEST(MainBaseType9Abort, OnlyAnExplodingPersonInItsFirstStyleHasATerminalContext) {
  // The style edits reach into the context's own copy through std::get, which leaves the catalogue
  // untouched for the next case. The first gives the style the terminal frame while its variant is
  // still 0, so the frame has to be checked in its own right.
  const std::pair<std::string_view, std::function<void(BehaviorContextRuntime&)>> changes[] = {
      {"class 14 at another frame address",
       [](BehaviorContextRuntime& c) { std::get<BehaviorStyle>(c.active_style.style).frame_address = 0x4C7108; }},
      {"style 1 already", [](BehaviorContextRuntime& c) { c = *exploding_person_terminal_context(c); }},
      {"a release routine",
       [](BehaviorContextRuntime& c) { std::get<BehaviorStyle>(c.active_style.style).release_callback_address = 1; }},
      {"a death routine",
       [](BehaviorContextRuntime& c) { std::get<BehaviorStyle>(c.active_style.style).death_callback_address = 1; }},
      {"the fallback style",
       [](BehaviorContextRuntime& c) { c.active_style.style = entity_behavior::InitializerFailureFallback{}; }},
      {"the fallback program",
       [](BehaviorContextRuntime& c) {
         // The style is still class 14's initial one, so the refusal must come from the program.
         c.descriptor = entity_behavior::BehaviorDescriptorIdentity::initializer_failure_fallback();
       }},
      {"another program",
       [](BehaviorContextRuntime& c) {
         // Replaces the whole context, its style as well as its program.
         c = *BehaviorContextRuntime::from_fresh_weighted_selection(*entity_behavior::behavior_program(6));
       }},
  };
  for (const auto& [what, change] : changes) {
    BehaviorContextRuntime context = exploding_context();
    change(context);
    EXPECT_FALSE(exploding_person_terminal_context(context)) << what;
  }
}

// --- the captured person's pose ---------------------------------------------

TEST(MainBaseType9Abort, CapturedPosesBySpawnKind) {
  struct PoseCase {
    std::uint32_t spawn_kind;
    bool defined;
    std::int16_t c, s;
    std::uint8_t flag;
  };
  // The undefined kinds are a gap between rows (11), one past the last row (23) and zero. Their
  // other numbers are placeholders that the loop never reads.
  constexpr PoseCase CASES[] = {{9, true, 19720, 26160, 0},   {10, true, 13024, 30061, 0}, {11, false, 0, 0, 0},
                                {14, true, 27472, -17848, 0}, {15, true, 32574, 3535, 0},  {16, true, 32762, -540, 1},
                                {22, true, 4496, 32455, 0},   {23, false, 0, 0, 0},        {0, false, 0, 0, 0}};
  for (const PoseCase& k : CASES) {
    const auto profile = MainBaseType9CapturedProfile::for_spawn(k.spawn_kind);
    ASSERT_EQ(profile.has_value(), k.defined) << k.spawn_kind;
    if (!profile) continue;
    const auto& b = profile->basis;
    // The right shift of a signed word keeps the sign, so negative fractions come back whole: kind
    // 16 gives -540 in the s place and 540 in the minus-s place.
    EXPECT_EQ(b[0][0] >> 16, k.c) << k.spawn_kind;
    EXPECT_EQ(b[2][2] >> 16, k.c) << k.spawn_kind;
    EXPECT_EQ(b[2][0] >> 16, k.s) << k.spawn_kind;
    EXPECT_EQ(b[0][2] >> 16, -k.s) << k.spawn_kind;
    EXPECT_EQ(profile->flag, k.flag) << k.spawn_kind;
  }
}

// The shifts in the test before drop the lower halves; comparing whole words shows that those are
// zero.
TEST(MainBaseType9Abort, APoseHoldsItsFractionsInTheUpperHalves) {
  const auto profile = MainBaseType9CapturedProfile::for_spawn(14);
  ASSERT_TRUE(profile);
  // Written unsigned because 0xBA480000, the word for -17848, does not fit a signed 32-bit
  // literal. 0x7FFE is 32766, the upright fraction.
  const std::array<std::array<std::uint32_t, 3>, 3> words = {{
      {0x6B500000, 0, 0x45B80000},
      {0, 0x7FFE0000, 0},
      {0xBA480000, 0, 0x6B500000},
  }};
  for (std::size_t row = 0; row < 3; ++row) {
    for (std::size_t column = 0; column < 3; ++column) {
      EXPECT_EQ(static_cast<std::uint32_t>(profile->basis[row][column]), words[row][column]) << row << column;
    }
  }
}

}  // namespace qel_game::main_base_type9_abort::main_base_type9_abort_test
