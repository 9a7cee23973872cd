/*
 * Checks the typed form of a collision entry from the bottom up: first the three-state value and
 * the masked state word, then the component readers on hand-written bytes, then the whole
 * conversion by `from_section12`. The conversion tests describe an entry in a CollisionSpec;
 * `entry_of` writes it to bytes and parses it back, so writer, section parser and conversion run
 * as one chain. Where a component needs a size of the test's choosing, `with_component` edits the
 * parsed entry afterwards. Many inputs are bytes that rise by one, so that an expected word can be
 * read off its offset. The tests share no mutable state and need no order.
 */
#include "qel_game/actors/entity_collision_state.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "testkit/byte_writer.hpp"
#include "testkit/collision_writer.hpp"

namespace qel_game::entity_collision_state::entity_collision_state_test {
namespace {

TEST(RetailRuntimeValue, ThreeStatesOfAnOptionalValue) {
  using Word = RetailRuntimeValue<std::optional<std::uint16_t>>;
  // Default construction gives the unresolved state. Metadata fields without an initializer rely
  // on this, as `blank` shows.
  const Word unresolved;
  const Word absent = Word::known(std::nullopt);
  const Word present = Word::known(0xFFFB);
  EXPECT_TRUE(unresolved.is_unresolved());
  // `known_value` gives a null pointer here, so a caller has to check for the known state before
  // it dereferences. When the value is known, the pointer leads to the optional, which may itself
  // be empty.
  EXPECT_EQ(unresolved.known_value(), nullptr);
  EXPECT_TRUE(absent.is_known());
  EXPECT_EQ(*absent.known_value(), std::nullopt);
  EXPECT_EQ(*present.known_value(), 0xFFFB);
  // Unresolved and known absent must stay distinct in comparisons: the one means that nothing
  // could be read, the other that the type surely lacks the value.
  EXPECT_NE(unresolved, absent);
  EXPECT_NE(absent, present);
  EXPECT_EQ(unresolved, Word::unresolved());
  EXPECT_EQ(present, Word::known(0xFFFB));
}

TEST(RetailStateWord, MaskedCommit) {
  struct Case {
    RetailStateWord before;
    std::uint32_t change_mask, new_bits;
    RetailStateWord after;
  };
  // The first row in numbers: the known mask becomes 0x6000 | 0x160000 = 0x166000, and of the new
  // bits only 0x100000 lies under the change mask. In the second row the commit clears 0x40000 and
  // 0x20000 of 0x60003, sets 0x100000 and leaves the low 3 alone, which gives 0x100003.
  const Case cases[] = {
      {{0, 0x6000}, 0x160000, 0x100000, {0x100000, 0x166000}},
      {{0x60003, 0x60003}, 0x160000, 0x100000, {0x100003, 0x160003}},  // bits outside the mask keep their values
      {{0, 0}, 0x1, 0x3, {0x1, 0x1}},                                  // new bits outside the mask are ignored
      {{0x8, 0}, 0x1, 0x1, {0x1, 0x1}},                                // a value bit nobody knows does not survive
  };
  for (const auto& [before, change_mask, new_bits, after] : cases) {
    // The table entry is const and `commit` changes the word in place, so the commit works on a
    // copy and `before` stays intact for the failure message.
    RetailStateWord word = before;
    word.commit(change_mask, new_bits);
    EXPECT_EQ(word, after) << std::hex << before.value << " " << before.known_mask;
  }
}

TEST(ComponentRecords, ReadLittleEndianFromTheLeadingBytes) {
  // Negative numbers in the signed fields show that the sign survives the read, and 0x80 in the
  // unsigned sample byte must not turn negative. The record takes 16 bytes; the buffer has 17.
  const auto lift = testkit::ByteWriter()
                        .i16(-150)
                        .i16(125)
                        .i32(-0x900000)
                        .i16(100)
                        .i16(-200)
                        .i8(-1)
                        .u8(0x80)
                        .u8(0xAB)
                        .u8(0xCD)
                        .u8(0x77)  // one byte past the record
                        .bytes();
  const auto c = read_component<SubCLiftDescriptor>(lift);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (SubCLiftDescriptor{-150, 125, -0x900000, 100, -200, -1, 0x80, {0xAB, 0xCD}}));
  // One byte less than the record gives none rather than a partly filled record.
  EXPECT_FALSE(read_component<SubCLiftDescriptor>(std::span(lift).first(15)));

  // No two of the fields hold the same number here, so swapped fields or a wrong offset would show
  // up in the comparison.
  const auto steering = testkit::ByteWriter().i32(28).i8(1).u8(2).i16(-3).i16(4).u8(5).u8(6).bytes();
  EXPECT_EQ(read_component<SubDSteeringDescriptor>(steering), (SubDSteeringDescriptor{28, 1, 2, -3, 4, 5, 6}));
  const auto animation = testkit::ByteWriter().u16(0x48).u16(0).u16(0x49).u8(1).u8(4).bytes();
  EXPECT_EQ(read_component<ActorAnimationDescriptor>(animation), (ActorAnimationDescriptor{0x48, 0, 0x49, 1, 4}));
  const auto m = testkit::ByteWriter().u16(0xFFFE).fill(6, 1).fill(8, 2).u16(0x1234).bytes();
  EXPECT_EQ(read_component<SubMPayload>(m),
            (SubMPayload{0xFFFE, {1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2}, 0x1234}));
}

TEST(ComponentRecords, AttachmentSlotsMustFillTheComponentExactly) {
  // The count byte and the number of slots written are separate arguments, so that the two can
  // disagree. Each slot takes 8 bytes after the two leading ones: `j(8, 8)` gives 2 + 8 * 8 = 66
  // bytes. The word 0x100 + i marks a slot's place in the order.
  const auto j = [](std::uint8_t count, std::size_t slots_written) {
    testkit::ByteWriter w;
    w.u8(count).u8(0x5A);
    for (std::size_t i = 0; i < slots_written; ++i) w.u16(static_cast<std::uint16_t>(0x100 + i)).fill(6, 0xC0);
    return std::move(w).bytes();
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::optional<std::size_t> slots;
  };
  // Nine slots in 74 bytes agree with their count byte and are refused only for the limit of 8.
  // The other refused rows hold fewer or more bytes than their count asks for, or lack the two
  // leading bytes.
  const Case kCases[] = {
      {"no bytes", {}, std::nullopt},
      {"count 0, two bytes", j(0, 0), 0},
      {"count 8, 66 bytes", j(8, 8), 8},
      {"count 9, 74 bytes", j(9, 9), std::nullopt},
      {"count 2, one slot short", j(2, 1), std::nullopt},
      {"count 1, a trailing slot", j(1, 2), std::nullopt},
      {"count byte alone", {1}, std::nullopt},
  };
  for (const auto& c : kCases) {
    const auto read = read_attachment_descriptor(c.bytes);
    ASSERT_EQ(read.has_value(), c.slots.has_value()) << c.what;
    // The assertion above has already matched a refusal with the table, and a refused row has no
    // slots to look at.
    if (!read) continue;
    EXPECT_EQ(read->attachment_slots.size(), *c.slots) << c.what;
    EXPECT_EQ(read->raw_byte_at_0x01, 0x5A);
    for (std::size_t i = 0; i < read->attachment_slots.size(); ++i) {
      EXPECT_EQ(read->attachment_slots[i],
                (SubJAttachmentSlot{static_cast<std::uint16_t>(0x100 + i), {0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0}}));
    }
  }
}

// --- Per-type metadata ------------------------------------------------------

using qel_formats::collision::CollisionEntry;
using qel_formats::collision::CollisionSubsection;
using testkit::CollisionSpec;
using testkit::CollisionWriter;

// Builds a one-entry section and returns that entry as the parser sees it. A parse failure is
// reported with EXPECT, because ASSERT returns without a value and cannot be used in a function
// that returns one; the caller then goes on with an empty entry.
CollisionEntry entry_of(const CollisionSpec& blueprint) {
  auto model = qel_formats::collision::parse_collision(CollisionWriter().entry(blueprint).section().payload);
  EXPECT_TRUE(model);
  return model ? model->entries.at(0) : CollisionEntry{};
}

// Replaces (or adds) the bytes of component `tag`, of any length.
CollisionEntry with_component(CollisionEntry entry, char tag, std::vector<std::uint8_t> bytes) {
  // `entry` came by value, so the caller's entry is untouched and one bare entry can serve many
  // cases. Returning at the first match also matters because `bytes` has been moved from by then.
  for (CollisionSubsection& c : entry.subsections) {
    if (c.tag == tag) {
      c.data = std::move(bytes);
      return entry;
    }
  }
  // No component had this tag, so one is added. Nothing here checks the size, which lets the size
  // tests pass in lengths that a record would not have.
  entry.subsections.push_back({std::move(bytes), tag, 0});
  return entry;
}

// Gives `n` bytes that rise by one from `first` and wrap from 0xFF to 0. `counting(16, 0xC0)` ends
// in 0xCF, so the little-endian word at offset 4 is 0xC7C6C5C4.
std::vector<std::uint8_t> counting(std::size_t n, std::uint8_t first) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// Unwraps both layers, the known state and the optional. A missing value is a recorded failure and
// not a crash; the fallback is static because the function returns a reference, which must outlive
// the call.
template <class T>
const T& present(const RetailOptional<T>& v) {
  static const T fallback{};
  if (!v.is_known() || !*v.known_value()) {
    ADD_FAILURE() << "not known present";
    return fallback;
  }
  return **v.known_value();
}

// False for an unresolved value as well as for a present one. The state is checked first because
// an unresolved value has no optional to look into.
template <class T>
bool known_absent(const RetailOptional<T>& v) {
  return v.is_known() && !*v.known_value();
}

// An entry that was read but has no components must come out as known absent throughout, not as
// unresolved: that difference tells it from a type without collision data.
TEST(EntityTypeMetadata, EntryWithoutComponents) {
  const auto m = EntityTypeRuntimeMetadata::from_section12(entry_of(CollisionSpec{}));
  EXPECT_EQ(m.topology, RetailRuntimeValue<CommonMoverComponentTopology>::known({}));
  EXPECT_TRUE(known_absent(m.propulsion));
  EXPECT_TRUE(known_absent(m.lateral_correction));
  EXPECT_TRUE(known_absent(m.lift));
  EXPECT_TRUE(known_absent(m.steering));
  EXPECT_TRUE(known_absent(m.sub_f));
  EXPECT_TRUE(known_absent(m.projectile_emitter));
  EXPECT_TRUE(known_absent(m.sub_m));
  EXPECT_TRUE(known_absent(m.actor_animation));
  EXPECT_TRUE(known_absent(m.sub_h_descriptor));
  EXPECT_TRUE(known_absent(m.sub_j));
  // `sub_n` is a plain optional, so it cannot tell absent from unresolved.
  EXPECT_FALSE(m.sub_n);
  // The payload group as a whole is known, and its three members are empty.
  EXPECT_EQ(m.gkl_payloads, RetailRuntimeValue<CommonMoverGklPayloads>::known({}));
  ASSERT_TRUE(m.initializer);
  EXPECT_TRUE(m.initializer->behavior_choices.empty());
  EXPECT_TRUE(m.initial_health && m.raw_block_at_0x18);
  EXPECT_TRUE(m.raw_record_at_0x72.is_known() && m.raw_record_at_0xa4.is_known() && m.raw_word_at_0xa2.is_known());
  // The third word of the group at 0x50 is "none" when 0.
  EXPECT_EQ(m.raw_group_at_0x50, RetailRuntimeValue<RawGroupAt0x50>::known({}));
}

TEST(EntityTypeMetadata, HeaderWords) {
  CollisionSpec blueprint;
  // Gives each header byte its own offset as its value, wrapping after 0xFF. The word at 0x0C
  // therefore reads 0x0D0C, and the dword at 0x110 reads 0x13121110.
  std::iota(blueprint.header.begin(), blueprint.header.end(), std::uint8_t{0});
  // The rising pattern would otherwise leave non-zero words in the component table. The loop
  // covers offsets 0xD0 to 0x10C.
  for (std::size_t slot = 52; slot <= 67; ++slot) blueprint.u32_at(slot * 4, 0);
  blueprint.u32_at(280, 0);
  // This has to follow the loop above, which also clears 0x100 (slot 64).
  blueprint.u32_at(0x100, 82);  // the word between the component slots of L and M
  blueprint.u32_at(4, 0x00010064);  // bytes 100, 0, 1, 0: the mass is the low half
  // Offsets 0x80, 0x82 and 0x9E. A zero in one of these optional words must read as known absent,
  // while 0xFFFB is an ordinary value and must stay present.
  blueprint.u16_at(128, 0).u16_at(130, 0xFFFB).u16_at(158, 0);
  // The second number is unsigned here and signed in the choice: 0xFFFFFFFF - i reads back as -1 -
  // i. The last row, i = 11, thus becomes {12, -12, 51}.
  for (std::uint32_t i = 0; i < 12; ++i) blueprint.trailer.push_back({i % 13 + 1, 0xFFFFFFFFu - i, 40 + i});
  const auto m = EntityTypeRuntimeMetadata::from_section12(entry_of(blueprint));

  EXPECT_EQ(m.model_slots, (std::array<std::uint16_t, 4>{0x0D0C, 0x0F0E, 0x1110, 0x1312}));
  EXPECT_EQ(m.mass, 100);
  EXPECT_EQ(m.capability_flags, 0x0B0A0908u);
  EXPECT_EQ(m.initial_health, 0x17161514u);
  ASSERT_TRUE(m.raw_block_at_0x18);
  EXPECT_EQ(m.raw_block_at_0x18->front(), 0x1B1A1918u);
  // Fourteen dwords from 0x18 put the last one at 0x18 + 13 * 4 = 0x4C, right before the group at
  // 0x50.
  EXPECT_EQ(m.raw_block_at_0x18->back(), 0x4F4E4D4Cu);
  EXPECT_EQ(*m.raw_record_at_0x72.known_value(), (RawRecordAt0x72{0x7372, 0x77767574, 0x9594, 0x9796, 0xA1A0}));
  // This record repeats the initial health from 0x14 and shares the words at 0x94, 0x96 and 0xA0
  // with the record at 0x72, so the same header bytes have to appear in both.
  EXPECT_EQ(*m.raw_record_at_0xa4.known_value(),
            (RawRecordAt0xa4{0xA7A6A5A4, 0xB3B2B1B0, 0x17161514, 0x9594, 0x9796, 0xA1A0}));
  EXPECT_EQ(*m.raw_word_at_0xa2.known_value(), 0xA3A2);
  EXPECT_TRUE(known_absent(m.raw_word_at_0x80));
  EXPECT_EQ(present(m.raw_word_at_0x82), 0xFFFB);
  EXPECT_EQ(present(m.raw_word_at_0x84), 0x8584);
  EXPECT_EQ(present(m.raw_word_at_0x90), 0x9190);
  EXPECT_EQ(present(m.raw_word_at_0x92), 0x9392);
  EXPECT_EQ(present(m.raw_word_at_0xb4), 0xB5B4);
  EXPECT_EQ(present(m.raw_word_at_0x98), 0x9998);
  EXPECT_EQ(present(m.raw_word_at_0x9a), 0x9B9A);
  EXPECT_EQ(present(m.raw_word_at_0x9c), 0x9D9C);
  EXPECT_TRUE(known_absent(m.raw_word_at_0x9e));
  EXPECT_EQ(*m.raw_dword_at_0xa8.known_value(), 0xABAAA9A8u);
  EXPECT_EQ(*m.raw_dword_at_0xac.known_value(), 0xAFAEADACu);
  EXPECT_EQ(*m.raw_dword_at_0x110.known_value(), 0x13121110u);
  EXPECT_EQ(m.model_variable_count, 82u);
  EXPECT_EQ(m.pair_contact_sound_ids, (std::array<std::uint16_t, 2>{0xB9B8, 0xBBBA}));
  // The marker only tells whether the dword at 0x114 is non-zero; the pattern leaves 0x17161514
  // there.
  EXPECT_TRUE(m.variable_bank_marker);
  EXPECT_EQ(*m.raw_group_at_0x50.known_value(),
            (RawGroupAt0x50{0x5756555453525150, 0x5F5E5D5C5B5A5958, 0x6766656463626160}));

  ASSERT_TRUE(m.initializer);
  EXPECT_EQ(m.initializer->state_policy, 0xC3C2C1C0u);
  EXPECT_EQ(m.initializer->raw_dword_at_0xc8, 0xCBCAC9C8u);
  EXPECT_EQ(m.initializer->raw_dword_at_0xcc, 0xCFCECDCCu);
  EXPECT_EQ(m.initializer->raw_dword_at_0x11c, 0x1F1E1D1Cu);
  EXPECT_EQ(m.initializer->raw_dword_at_0x124, 0x27262524u);
  // All twelve choices: refusing more than eight is the initializer's business.
  ASSERT_EQ(m.initializer->behavior_choices.size(), 12u);
  EXPECT_EQ(m.initializer->behavior_choices[0], (entity_behavior::BehaviorChoice{1, -1, 40}));
  EXPECT_EQ(m.initializer->behavior_choices[11], (entity_behavior::BehaviorChoice{12, -12, 51}));
}

// The two pair-contact sounds sit in the header's u16 words 0xB8 and 0xBA,
// each little-endian: written there by the writer, read from there by the
// reader, and neither touches the words about them.
TEST(EntityTypeMetadata, PairContactSoundsRoundTrip) {
  // The pairs cover zero, values that fit the low byte, a word with two different bytes, which
  // would reveal a swapped byte order, and the largest word.
  const struct {
    std::uint16_t first, second;
  } cases[] = {{0, 0}, {21, 22}, {0, 0x1234}, {0xFFFF, 1}};
  for (const auto& c : cases) {
    CollisionSpec blueprint;
    // Fills the words on both sides with values of their own, so that a write or read at the wrong
    // offset shows.
    blueprint.u16_at(0xB4, 0xAAAA).u16_at(0xB6, 0xCCCC).u16_at(0xBC, 0xBBBB);
    blueprint.pair_contact_sounds(c.first, c.second);
    const CollisionEntry entry = entry_of(blueprint);
    // Ten bytes from 0xB4 up to and including 0xBD: two neighbouring words, the two sounds and the
    // next word. A second sound of 0x1234 must appear as 0x34, 0x12.
    EXPECT_EQ(std::vector<std::uint8_t>(entry.header.begin() + 0xB4, entry.header.begin() + 0xBE),
              (std::vector<std::uint8_t>{0xAA, 0xAA, 0xCC, 0xCC, static_cast<std::uint8_t>(c.first),
                                         static_cast<std::uint8_t>(c.first >> 8), static_cast<std::uint8_t>(c.second),
                                         static_cast<std::uint8_t>(c.second >> 8), 0xBB, 0xBB}))
        << c.first << "/" << c.second;
    const auto m = EntityTypeRuntimeMetadata::from_section12(entry);
    EXPECT_EQ(m.pair_contact_sound_ids, (std::array<std::uint16_t, 2>{c.first, c.second})) << c.first << "/" << c.second;
    EXPECT_EQ(present(m.raw_word_at_0xb4), 0xAAAA);
  }
}

TEST(EntityTypeMetadata, ComponentRecords) {
  CollisionSpec blueprint;
  // Gives all fifteen components at sizes their readers accept. The rising patterns start at a
  // different byte for most letters, so a record filled from another component's bytes would not
  // match.
  blueprint.component('A', testkit::propulsion_component(1400, -300, 3000))
      .component('B', testkit::ByteWriter().i32(-7).i32(500).bytes())
      .component('C', counting(16, 0xC0))
      .component('D', counting(12, 0xD0))
      .component('E', counting(28, 0xE0))
      .component('F', counting(14, 0xF0))
      .component('G', counting(104, 0))
      .component('H', testkit::frame_chain_component(9, {{}, {}}))
      .component('I', testkit::ByteWriter().u16(11).u16(12).u16(13).u8(1).u8(4).bytes())
      .component('J', testkit::attachment_component(0x5A, {{1, 0, 2, 3, 4, 5, 6, 7}}))
      .component('K', {0x34, 0x12})
      .component('L', testkit::ByteWriter().i32(-2).u16(3).bytes())
      .component('M', counting(18, 0x20))
      .component('N', counting(10, 0x40))
      .component('O', {1, 2, 3, 4});
  const auto m = EntityTypeRuntimeMetadata::from_section12(entry_of(blueprint));

  // Component O has no record in the metadata; its topology flag is the only trace it leaves.
  CommonMoverComponentTopology all;
  all.sub_a = all.sub_b = all.sub_c = all.sub_d = all.sub_e = all.sub_f = all.sub_g = all.sub_h = true;
  all.sub_i = all.sub_j = all.sub_k = all.sub_l = all.sub_m = all.sub_n = all.sub_o = true;
  EXPECT_EQ(m.topology, RetailRuntimeValue<CommonMoverComponentTopology>::known(all));
  EXPECT_EQ(present(m.propulsion), (SubAPropulsionDescriptor{1400, -300, 3000}));
  EXPECT_EQ(present(m.lateral_correction), (SubBLateralDescriptor{-7, 500}));
  // The casts are needed because a constant such as 0xC1C0 does not fit a signed 16-bit field, and
  // braces refuse a narrowing conversion.
  EXPECT_EQ(present(m.lift), (SubCLiftDescriptor{static_cast<std::int16_t>(0xC1C0),
                                                 static_cast<std::int16_t>(0xC3C2),
                                                 static_cast<std::int32_t>(0xC7C6C5C4),
                                                 static_cast<std::int16_t>(0xC9C8),
                                                 static_cast<std::int16_t>(0xCBCA),
                                                 static_cast<std::int8_t>(0xCC),
                                                 0xCD,
                                                 {0xCE, 0xCF}}));
  EXPECT_EQ(present(m.steering),
            (SubDSteeringDescriptor{static_cast<std::int32_t>(0xD3D2D1D0), static_cast<std::int8_t>(0xD4), 0xD5,
                                    static_cast<std::int16_t>(0xD7D6), static_cast<std::int16_t>(0xD9D8), 0xDA, 0xDB}));
  // Word 6 starts at byte 24, and 0xE0 + 24 = 0xF8, so this checks the last four of the 28 bytes.
  EXPECT_EQ(present(m.projectile_emitter).words[6], 0xFBFAF9F8u);
  EXPECT_EQ(present(m.sub_f), (SubFPayload{0xF1F0, 0xF3F2, 0xF5F4, 0xF6, {0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC}, 0xFD}));
  EXPECT_EQ(present(m.actor_animation), (ActorAnimationDescriptor{11, 12, 13, 1, 4}));
  EXPECT_EQ(present(m.sub_h_descriptor).records.size(), 2u);
  EXPECT_EQ(present(m.sub_h_descriptor).completion_sound, 9);
  EXPECT_EQ(present(m.sub_j).attachment_slots, (std::vector<SubJAttachmentSlot>{{0x0001, {2, 3, 4, 5, 6, 7}}}));
  // The last word of the record: it starts at byte 16, and 0x20 + 16 = 0x30.
  EXPECT_EQ(present(m.sub_m).raw_word_at_0x10, 0x3130);
  EXPECT_EQ(m.sub_n, (SubNDescriptor{{0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47}, 0x4948}));
  const CommonMoverGklPayloads& gkl = *m.gkl_payloads.known_value();
  ASSERT_TRUE(gkl.sub_g);
  EXPECT_EQ(gkl.sub_g->bytes[103], 103);
  EXPECT_EQ(gkl.sub_k, 0x1234);
  EXPECT_EQ(gkl.sub_l, (CommonAxisDescriptor{-2, 3}));
}

TEST(EntityTypeMetadata, ComponentSizeRules) {
  const CollisionEntry bare = entry_of(CollisionSpec{});
  enum class State { Absent, Present, Unresolved };
  const auto state = [](const auto& v) {
    if (!v.is_known()) return State::Unresolved;
    return *v.known_value() ? State::Present : State::Absent;
  };
  // Sets the count byte apart from the size, and leaves an empty component empty instead of
  // writing past its end.
  const auto j = [](std::uint8_t count, std::size_t size) {
    auto bytes = counting(size, 0);
    if (!bytes.empty()) bytes[0] = count;
    return bytes;
  };
  // The count is a little-endian word here, so `size` must be at least 2.
  const auto h = [](std::uint16_t count, std::size_t size) {
    auto bytes = counting(size, 0);
    bytes[0] = static_cast<std::uint8_t>(count);
    bytes[1] = static_cast<std::uint8_t>(count >> 8);
    return bytes;
  };
  struct Case {
    char tag;
    std::vector<std::uint8_t> bytes;
    State expected;
  };
  // The H sizes follow 4 + 20 * count: 324 bytes fit 16 and 344 fit 17, so the row with 17 is
  // refused for its count and not its size, while 25 is one byte more than a count of 1 needs. The
  // J rows do the same with 2 + 8 * count, where 74 bytes fit the refused count of 9.
  const Case kCases[] = {
      {'A', counting(5, 0), State::Absent},
      {'A', counting(7, 0), State::Absent},
      {'A', counting(6, 0), State::Present},
      {'B', counting(9, 0), State::Absent},
      {'C', counting(15, 0), State::Unresolved},
      {'C', counting(16, 0), State::Present},
      {'D', counting(11, 0), State::Absent},
      {'E', counting(27, 0), State::Absent},
      {'F', counting(14, 0), State::Present},
      {'F', counting(13, 0), State::Unresolved},
      {'I', counting(9, 0), State::Absent},
      {'M', counting(17, 0), State::Absent},
      {'H', h(17, 344), State::Unresolved},
      {'H', h(1, 25), State::Unresolved},
      {'H', h(16, 324), State::Present},
      {'H', {0, 0, 0}, State::Unresolved},
      {'J', j(9, 74), State::Unresolved},
      {'J', {}, State::Unresolved},
      {'J', j(0, 2), State::Present},
      {'J', j(8, 66), State::Present},
      {'J', j(1, 11), State::Unresolved},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.tag << " of " << c.bytes.size() << " bytes");
    const auto m = EntityTypeRuntimeMetadata::from_section12(with_component(bare, c.tag, c.bytes));
    // The value's state, and whether the topology records the component.
    const CommonMoverComponentTopology& t = *m.topology.known_value();
    // Picks the field and the topology flag that belong to the tag. The default stands for M, so a
    // row with a new letter needs a case of its own or it would be checked against M's field.
    const auto [got, recorded] = [&]() -> std::pair<State, bool> {
      switch (c.tag) {
        case 'A':
          return {state(m.propulsion), t.sub_a};
        case 'B':
          return {state(m.lateral_correction), t.sub_b};
        case 'C':
          return {state(m.lift), t.sub_c};
        case 'D':
          return {state(m.steering), t.sub_d};
        case 'E':
          return {state(m.projectile_emitter), t.sub_e};
        case 'F':
          return {state(m.sub_f), t.sub_f};
        case 'H':
          return {state(m.sub_h_descriptor), t.sub_h};
        case 'I':
          return {state(m.actor_animation), t.sub_i};
        case 'J':
          return {state(m.sub_j), t.sub_j};
        default:
          return {state(m.sub_m), t.sub_m};
      }
    }();
    EXPECT_EQ(got, c.expected);
    EXPECT_TRUE(recorded);  // whatever its size
  }
  EXPECT_EQ(present(EntityTypeRuntimeMetadata::from_section12(with_component(bare, 'J', j(8, 66))).sub_j)
                .attachment_slots.size(),
            8u);

  // N, G, K and L are present only at their exact sizes, absent otherwise.
  const auto wrong = EntityTypeRuntimeMetadata::from_section12(
      with_component(with_component(with_component(with_component(bare, 'N', counting(9, 0)), 'G', counting(105, 0)),
                                    'K', counting(3, 0)),
                     'L', counting(5, 0)));
  EXPECT_FALSE(wrong.sub_n);
  // G, K and L at wrong sizes leave an empty but known group, equal to that of an entry without
  // them. Only the topology below still tells the two apart.
  EXPECT_EQ(wrong.gkl_payloads, RetailRuntimeValue<CommonMoverGklPayloads>::known({}));
  const auto& topology = *wrong.topology.known_value();
  EXPECT_TRUE(topology.sub_n && topology.sub_g && topology.sub_k && topology.sub_l);
  EXPECT_FALSE(topology.sub_a || topology.sub_h || topology.sub_o);
}

TEST(EntityTypeMetadata, EqualityComparesEveryByte) {
  CollisionSpec blueprint;
  blueprint.component('D', counting(12, 1));
  const CollisionEntry entry = entry_of(blueprint);
  const auto m = EntityTypeRuntimeMetadata::from_section12(entry);
  const EntityTypeRuntimeMetadata copy = m;
  EXPECT_EQ(copy, m);
  EXPECT_EQ(EntityTypeRuntimeMetadata::from_section12(entry), m);

  auto reserved = counting(12, 1);
  reserved[11] ^= 0x80;  // the reserved byte at 0x0b
  // The entry already has a D, so its bytes are replaced and no second component is added. A
  // single changed bit in a reserved byte must be enough to make the metadata differ.
  EXPECT_NE(EntityTypeRuntimeMetadata::from_section12(with_component(entry, 'D', reserved)), m);
}

// A type's descriptor shape is its component topology byte by byte: the drive
// is the marker, B to I the shape bytes, J to M the further bytes, N and O
// the two more; a component of any size counts, and a type without collision
// data has no shape.
// Each flag on its own, for the comparison's table.
constexpr CommonMoverComponentTopology only(bool CommonMoverComponentTopology::*flag) {
  CommonMoverComponentTopology t;
  t.*flag = true;
  return t;
}
// Lists the flags in the order of their declaration. The tables below test just what stands here,
// so a flag added to the topology has to be added here too.
constexpr bool CommonMoverComponentTopology::*TOPOLOGY_FLAGS[] = {
    &CommonMoverComponentTopology::sub_a, &CommonMoverComponentTopology::sub_b, &CommonMoverComponentTopology::sub_c,
    &CommonMoverComponentTopology::sub_d, &CommonMoverComponentTopology::sub_e, &CommonMoverComponentTopology::sub_f,
    &CommonMoverComponentTopology::sub_g, &CommonMoverComponentTopology::sub_h, &CommonMoverComponentTopology::sub_i,
    &CommonMoverComponentTopology::sub_j, &CommonMoverComponentTopology::sub_k, &CommonMoverComponentTopology::sub_l,
    &CommonMoverComponentTopology::sub_m, &CommonMoverComponentTopology::sub_n, &CommonMoverComponentTopology::sub_o};

// The same answer at run time as in a constant expression: two topologies
// are equal exactly when every one of the fifteen flags is, the last one too.
static_assert(only(&CommonMoverComponentTopology::sub_o) != CommonMoverComponentTopology{});
// A static assertion is a constant expression and so takes the flag-by-flag branch of the
// comparison; the test below runs the byte comparison.
static_assert(only(&CommonMoverComponentTopology::sub_a) == only(&CommonMoverComponentTopology::sub_a));

TEST(EntityTypeMetadata, TopologiesAreEqualExactlyWhenEveryFlagIs) {
  CommonMoverComponentTopology all;
  for (const auto flag : TOPOLOGY_FLAGS) all.*flag = true;
  for (std::size_t i = 0; i < std::size(TOPOLOGY_FLAGS); ++i) {
    const CommonMoverComponentTopology one = only(TOPOLOGY_FLAGS[i]);
    CommonMoverComponentTopology all_but_one = all;
    // Near misses from both ends: a single flag against none, and all but one against all. A
    // comparison that left out flag i would call both pairs equal.
    all_but_one.*TOPOLOGY_FLAGS[i] = false;
    EXPECT_NE(one, CommonMoverComponentTopology{}) << i;
    EXPECT_NE(all_but_one, all) << i;
    EXPECT_EQ(one, only(TOPOLOGY_FLAGS[i])) << i;
    for (std::size_t j = 0; j < std::size(TOPOLOGY_FLAGS); ++j) {
      // Goes through all 15 * 15 pairs of single flags, which must be equal only on the diagonal.
      // This would catch a comparison that merely counts the flags that are set.
      EXPECT_EQ(one == only(TOPOLOGY_FLAGS[j]), i == j) << i << " against " << j;
    }
  }
  EXPECT_EQ(all, all);
}

TEST(EntityTypeMetadata, DescriptorShapeIsTheTopologysByteImage) {
  using Shape = native_flyer_records::DescriptorShape;
  struct Case {
    const char* name;
    std::string tags;
    Shape shape;
  };
  const Case cases[] = {
      {"no components", "", {.marker = 0, .shape_flags = 0, .person_copy = 0}},
      {"a steered ground actor", "AD", {.marker = 1, .shape_flags = 1ull << 16, .person_copy = 0}},
      {"a person", "ABCDI",
       {.marker = 1, .shape_flags = 1ull | 1ull << 8 | 1ull << 16 | 1ull << 56, .person_copy = 1}},
      {"a fish", "DFK", {.marker = 0, .shape_flags = 1ull << 16 | 1ull << 32, .further_flags = 1u << 8, .person_copy = 0}},
      {"an anchored flyer", "DGL",
       {.marker = 0, .shape_flags = 1ull << 16 | 1ull << 40, .further_flags = 1u << 16, .person_copy = 0}},
      {"an emitter alone", "E", {.marker = 0, .shape_flags = 0x1000000, .person_copy = 0}},
      {"the last letters", "HJMNO",
       {.marker = 0, .shape_flags = 1ull << 48, .further_flags = 1u | 1u << 24, .extra_bytes = {1, 1}, .person_copy = 0}},
  };
  for (const Case& c : cases) {
    CollisionEntry entry = entry_of(CollisionSpec{});
    // A single byte is too short for most of these records, yet the component must still count in
    // the shape.
    for (const char tag : c.tags) entry = with_component(entry, tag, {1});
    EXPECT_EQ(EntityTypeRuntimeMetadata::from_section12(entry).descriptor_shape, c.shape) << c.name;
  }
  // An entry without components has marker 0. Blank metadata has the unresolved marker instead, so
  // that "no drive" and "not known" stay apart.
  EXPECT_EQ(EntityTypeRuntimeMetadata::blank({}).descriptor_shape.marker, Shape::UNRESOLVED);
}

TEST(EntityTypeMetadata, BlankMetadataKnowsOnlyItsModels) {
  const auto blank = EntityTypeRuntimeMetadata::blank({7, 0, 0, 9});
  EXPECT_EQ(blank.model_slots, (std::array<std::uint16_t, 4>{7, 0, 0, 9}));
  EXPECT_EQ(blank.mass, 0);
  EXPECT_EQ(blank.capability_flags, 0u);
  // These are plain optionals, where empty is the only way to say that nothing is known. The
  // fields checked below carry an unresolved state of their own.
  EXPECT_FALSE(blank.initial_health || blank.raw_block_at_0x18 || blank.sub_n || blank.initializer);
  EXPECT_TRUE(blank.topology.is_unresolved());
  EXPECT_TRUE(blank.gkl_payloads.is_unresolved());
  EXPECT_TRUE(blank.propulsion.is_unresolved());
  EXPECT_TRUE(blank.raw_record_at_0x72.is_unresolved());
  EXPECT_TRUE(blank.raw_group_at_0x50.is_unresolved());
  // Both sides lack components and have empty model slots, but only the converted entry knows that
  // it has no components.
  EXPECT_NE(EntityTypeRuntimeMetadata::blank({}), EntityTypeRuntimeMetadata::from_section12(entry_of(CollisionSpec{})));
}

}  // namespace
}  // namespace qel_game::entity_collision_state::entity_collision_state_test
