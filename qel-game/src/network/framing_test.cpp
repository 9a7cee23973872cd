/*
 * Checks both directions of the frame format: what `Outgoing` writes is compared with frames from
 * the testkit's own writer, and `FrameWalk` reads frames made by that writer. The edge cases are
 * the closed frame, the start of a second kind group, the last bytes of room and length fields
 * that disagree with the received size.
 */
#include "qel_game/network/framing.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "testkit/network_packet_writer.hpp"

namespace qel_game::network::framing::framing_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A record of `length` bytes of `fill`, asking for `room` before it packs.
class Plain final : public Record {
 public:
  // The room asked for is separate from the length written, so a test can choose whether `append`
  // refuses at its room check or through a failed `pack`.
  Plain(std::uint8_t kind, std::size_t length, std::uint8_t fill = 0xAB, std::size_t room = 4)
      : kind_(kind), length_(length), fill_(fill), room_(room) {}
  std::uint8_t kind() const override { return kind_; }
  std::size_t size_word() const override { return room_; }
  // A length of 0 gives (true, 0), the answer for a record with nothing to send.
  std::pair<bool, std::size_t> pack(std::span<std::uint8_t> out) const override {
    if (out.size() < length_) return {false, length_};
    std::fill_n(out.begin(), length_, fill_);
    return {true, length_};
  }

 private:
  std::uint8_t kind_;
  std::size_t length_;
  std::uint8_t fill_;
  std::size_t room_;
};

TEST(Outgoing, AFreshOrEmptyFrameHoldsNothing) {
  Outgoing fresh(GAME_CHANNEL);
  // A frame never opened has room 0, less than the 4 bytes this record asks for.
  EXPECT_FALSE(fresh.append(Plain(1, 4)));
  EXPECT_FALSE(fresh.take());

  Outgoing opened(GAME_CHANNEL);
  opened.open(2);
  EXPECT_FALSE(opened.take());
  EXPECT_FALSE(opened.append(Plain(1, 4)));  // taking closed it
}

TEST(Outgoing, OneFiveByteRecordMakesATwentyEightByteGameFrame) {
  Outgoing out(GAME_CHANNEL);
  out.open(3, GameHeader{0x11223344, 7, 0x0102, 3, 1});
  ASSERT_TRUE(out.append(Plain(9, 5, 0xEE)));
  const auto frame = out.take();
  ASSERT_TRUE(frame);
  const Bytes expected = testkit::net::FrameWriter::game_channel(3, 0x11223344, 7, 0x0102, 3, 1)
                             .record(9, Bytes(5, 0xEE))
                             .bytes();
  EXPECT_EQ(*frame, expected);
  EXPECT_EQ(frame->size(), 28u);
  // The 28 bytes are 16 of header, 4 of kinds and 5 padded to 8. The kind is at 16, the unused
  // kinds at 17 to 19, the record at 20 to 24 and its padding at 25 to 27.
  EXPECT_EQ((*frame)[16], 9);
  EXPECT_EQ(Bytes(frame->begin() + 17, frame->begin() + 20), Bytes(3, 0));
  EXPECT_EQ(Bytes(frame->begin() + 25, frame->end()), Bytes(3, 0));
}

TEST(Outgoing, AFifthRecordOpensTheSecondKindGroup) {
  Outgoing out(SLOT_CHANNEL);
  out.open(1);
  testkit::net::FrameWriter expected = testkit::net::FrameWriter::slot_channel(1);
  // Record k is k bytes long, so the first four each pad to 4 and the fifth pads to 8.
  for (std::uint8_t k = 1; k <= 5; ++k) {
    ASSERT_TRUE(out.append(Plain(k, k, k)));
    expected.record(k, Bytes(k, k));
  }
  EXPECT_EQ(out.take(), expected.bytes());
  // Header, two groups and the padded records.
  EXPECT_EQ(expected.bytes().size(), 4u + 4 + 4 * 4 + 4 + 8);
}

TEST(Outgoing, AFullGroupWithLessThanEightBytesLeftTakesNoMoreRecords) {
  Outgoing out(SLOT_CHANNEL);
  out.open(1);
  // 1016 bytes of room: three records of 252 and a fourth that leaves 6.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(out.append(Plain(0, 252)));
  // This record is 254 bytes and takes 256 with padding. That leaves 1016 - 756 - 256 = 4 bytes,
  // too few for another group and a record, so the frame closes itself.
  ASSERT_TRUE(out.append(Plain(0, 1016 - 3 * 252 - 6)));
  EXPECT_EQ(out.room(), 0u);
  // Asking for no room passes the first check; the refusal comes from `pack`, which gets an empty
  // span.
  EXPECT_FALSE(out.append(Plain(0, 1, 0, 0)));
  // The 4 bytes left over are not sent: 4 + 4 + 756 + 256 = 1020.
  EXPECT_EQ(out.take()->size(), FRAME_BYTES - 4);
}

TEST(Outgoing, ARecordWithNothingToSendAddsNoKind) {
  Outgoing out(GAME_CHANNEL);
  out.open(1);
  // Success here means only that nothing is left to send; the frame still counts as empty, so
  // `take` gives none.
  EXPECT_TRUE(out.append(Plain(4, 0)));
  EXPECT_EQ(out.count(), 0u);
  EXPECT_FALSE(out.take());
}

TEST(Outgoing, ARecordNeedingMoreRoomThanLeftIsRefused) {
  Outgoing out(GAME_CHANNEL);
  out.open(1);
  // An open game frame has 1024 - 16 - 4 = 1004 bytes of room, so 1005 is the smallest request
  // that must fail.
  EXPECT_FALSE(out.append(Plain(4, 4, 0, 1005)));
  EXPECT_FALSE(out.append(Plain(4, 1005)));  // its pack fails
  EXPECT_EQ(out.count(), 0u);
}

TEST(FrameWalk, ReadsTheRecordsUpToTheEnd) {
  const Bytes frame = testkit::net::FrameWriter::slot_channel(1)
                          .record(0, Bytes(8, 1))
                          .record(0, Bytes(2, 2))
                          .record(5, Bytes(4, 3))
                          .bytes();
  FrameWalk walk(frame, SLOT_HEADER_BYTES);
  // The walk does not know record lengths; the caller supplies them. The 0 belongs to the unused
  // fourth kind, and the next call then looks for a new group and ends the walk.
  const std::size_t lengths[] = {8, 2, 4, 0};
  std::vector<std::pair<std::uint8_t, std::size_t>> seen;
  while (const auto kind = walk.next_kind()) {
    seen.emplace_back(*kind, walk.rest().size());
    walk.advance(lengths[seen.size() - 1]);
  }
  // The group's unused fourth byte reads as kind 0 with nothing left.
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint8_t, std::size_t>>{{0, 16}, {0, 8}, {5, 4}, {0, 0}}));
}

TEST(FrameWalk, TheLengthFieldBoundsTheWalk) {
  const Bytes whole = testkit::net::FrameWriter::slot_channel(1).record(0, Bytes(8, 1)).bytes();
  // The whole frame is 4 + 4 + 8 = 16 bytes. 0x8010 is the same 16 with bit 15 set and must count
  // as 0, and a single byte is too short to hold a length at all.
  const struct {
    const char* name;
    Bytes frame;
    std::size_t end;
  } cases[] = {
      {"as written", whole, 16},
      {"bit 15 set", testkit::net::FrameWriter::slot_channel(1).record(0, Bytes(8, 1)).length(0x8010).bytes(), 0},
      {"longer than received", testkit::net::FrameWriter::slot_channel(1).record(0, Bytes(8, 1)).length(400).bytes(),
       16},
      {"shorter than received", testkit::net::FrameWriter::slot_channel(1).record(0, Bytes(8, 1)).length(10).bytes(),
       10},
      {"one byte", Bytes{5}, 0},
  };
  for (const auto& c : cases) {
    FrameWalk walk(c.frame, SLOT_HEADER_BYTES);
    EXPECT_EQ(walk.end(), c.end) << c.name;
  }
  FrameWalk none(testkit::net::FrameWriter::slot_channel(1).record(0, Bytes(8, 1)).length(7).bytes(),
                 SLOT_HEADER_BYTES);
  EXPECT_FALSE(none.next_kind());  // the kind group would pass the end
}

}  // namespace
}  // namespace qel_game::network::framing::framing_test
