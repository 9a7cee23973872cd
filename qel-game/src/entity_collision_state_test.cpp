/*
 * Checks the three states of a runtime value and the decoding of component bytes into records.
 * Inputs are built field by field with ByteWriter, then compared with whole expected records, so a
 * wrong offset, width or sign shows up as a mismatch. The attachment record gets a table of its
 * own, since its length depends on its count byte.
 */
#include "qel_game/entity_collision_state.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "testkit/byte_writer.hpp"

namespace qel_game::entity_collision_state {
namespace {

TEST(RetailRuntimeValue, ThreeStatesOfAnOptionalValue) {
  using Word = RetailRuntimeValue<std::optional<std::uint16_t>>;
  const Word unresolved;
  // Known absent is a filled outer optional around an empty inner one, so it must differ from
  // unresolved, where the outer one is empty.
  const Word absent = Word::known(std::nullopt);
  const Word present = Word::known(0xFFFB);
  EXPECT_TRUE(unresolved.is_unresolved());
  EXPECT_EQ(unresolved.known_value(), nullptr);
  EXPECT_TRUE(absent.is_known());
  EXPECT_EQ(*absent.known_value(), std::nullopt);
  EXPECT_EQ(*present.known_value(), 0xFFFB);
  EXPECT_NE(unresolved, absent);
  EXPECT_NE(absent, present);
  EXPECT_EQ(unresolved, Word::unresolved());
  EXPECT_EQ(present, Word::known(0xFFFB));
}

TEST(ComponentRecords, ReadLittleEndianFromTheLeadingBytes) {
  // Negative values exercise sign extension at each width, while 0x80 must stay 128 because its
  // field is unsigned. The writer produces 17 bytes for a 16-byte record.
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
  const auto c = SubCLiftDescriptor::read(lift);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (SubCLiftDescriptor{-150, 125, -0x900000, 100, -200, -1, 0x80, {0xAB, 0xCD}}));
  // One byte short of SIZE must give no record, not a partly filled one.
  EXPECT_FALSE(SubCLiftDescriptor::read(std::span(lift).first(15)));

  const auto steering = testkit::ByteWriter().i32(28).i8(1).u8(2).i16(-3).i16(4).u8(5).u8(6).bytes();
  EXPECT_EQ(SubDSteeringDescriptor::read(steering), (SubDSteeringDescriptor{28, 1, 2, -3, 4, 5, 6}));
  const auto animation = testkit::ByteWriter().u16(0x48).u16(0).u16(0x49).u8(1).u8(4).bytes();
  EXPECT_EQ(ActorAnimationDescriptor::read(animation), (ActorAnimationDescriptor{0x48, 0, 0x49, 1, 4}));
  const auto m = testkit::ByteWriter().u16(0xFFFE).fill(6, 1).fill(8, 2).u16(0x1234).bytes();
  EXPECT_EQ(SubMPayload::read(m), (SubMPayload{0xFFFE, {1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2}, 0x1234}));
}

TEST(ComponentRecords, AttachmentSlotsMustFillTheComponentExactly) {
  // The count byte and the number of slots written are independent, so that the two can disagree.
  const auto j = [](std::uint8_t count, std::size_t slots_written) {
    testkit::ByteWriter w;
    w.u8(count).u8(0x5A);
    for (std::size_t i = 0; i < slots_written; ++i) w.u16(static_cast<std::uint16_t>(0x100 + i)).fill(6, 0xC0);
    return std::move(w).bytes();
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    // None means that the read must refuse the bytes.
    std::optional<std::size_t> slots;
  };
  // Nine slots in 74 bytes agree with their count, so only the slot limit can refuse them. The
  // short case has 10 bytes where 18 are needed, and the trailing case has 18 where 10 are needed.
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
    const auto read = SubJAttachmentDescriptor::read(c.bytes);
    ASSERT_EQ(read.has_value(), c.slots.has_value()) << c.what;
    if (!read) continue;
    EXPECT_EQ(read->attachment_slots.size(), *c.slots) << c.what;
    EXPECT_EQ(read->raw_byte_at_0x01, 0x5A);
    // Each slot's word carries its index, so a wrong stride or order would be noticed.
    for (std::size_t i = 0; i < read->attachment_slots.size(); ++i) {
      EXPECT_EQ(read->attachment_slots[i],
                (SubJAttachmentSlot{static_cast<std::uint16_t>(0x100 + i), {0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0}}));
    }
  }
}

}  // namespace
}  // namespace qel_game::entity_collision_state
