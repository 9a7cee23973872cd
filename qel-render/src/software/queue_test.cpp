/*
 * Fills queues, flushes them and checks the order of drawing through what the draws leave behind:
 * overlapping lines in a one-row frame, or the ids a word image source is asked for. The remaining
 * tests look at the arena itself, comparing its bytes before and after refused calls, filling it
 * to the limit, and planting a bad handler word. The line tests rely on each later line being
 * shorter than those before it, so that every line keeps some visible pixels.
 */
#include "qel_render/software/queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_render/software/test_frame.hpp"

namespace qel_render::software::queue_test {
namespace {

namespace prim = testkit::primitive;

// Each queued primitive is a line along row 0 from x = 0, `length` pixels long,
// in colour `id`. Drawn longest first, the row shows the order of drawing:
// every pixel keeps the id of the last line that reached it.
class QueueOrder : public ::testing::Test {
 protected:
  testing::TestFrame frame{16, 1};
  PrimitiveQueue queue;

  // The end point is inclusive, hence length - 1: a length of 6 covers x = 0 to 5.
  static testkit::PrimitiveRecord line(std::int16_t length, std::uint16_t id) {
    return prim::line(0, 0, static_cast<std::int16_t>(length - 1), 0, id);
  }
  // The payload may be longer than the record through rounding, never shorter. A failed ASSERT
  // returns from this helper only, not from the test that called it.
  static void copy(std::span<std::uint8_t> payload, const testkit::PrimitiveRecord& r) {
    ASSERT_GE(payload.size(), r.bytes.size());
    std::copy(r.bytes.begin(), r.bytes.end(), payload.begin());
  }
  void push(std::int32_t key, std::int16_t length, std::uint16_t id) {
    const auto r = line(length, id);
    auto payload = queue.push(FillSlot::Line, key, static_cast<std::uint32_t>(r.bytes.size()));
    ASSERT_TRUE(payload);
    copy(*payload, r);
  }
  void push_fifo(std::int16_t length, std::uint16_t id) {
    const auto r = line(length, id);
    auto payload = queue.push_fifo(FillSlot::Line, static_cast<std::uint32_t>(r.bytes.size()));
    ASSERT_TRUE(payload);
    copy(*payload, r);
  }
  std::vector<std::uint16_t> flush() {
    // Cleared on each call so that lines of an earlier flush cannot be mistaken for new ones.
    std::fill(frame.pixels.begin(), frame.pixels.end(), 0);
    const FrameTarget target = frame.target();
    queue.flush(DispatchContext{frame.raster, target, frame.store, frame.word_images});
    return frame.pixels;
  }
  // The ids along the row, one per drawn line, from the last drawn to the first.
  static std::vector<std::uint16_t> drawn_last_to_first(const std::vector<std::uint16_t>& row) {
    std::vector<std::uint16_t> out;
    for (std::uint16_t p : row) {
      // Zero is the cleared background, so ids must be nonzero. Neighbouring lines also need
      // different ids, or their runs would merge into one entry.
      if (p != 0 && (out.empty() || out.back() != p)) out.push_back(p);
    }
    return out;
  }
};

TEST_F(QueueOrder, LargerKeysFirstAndEqualKeysInArrivalOrder) {
  push(3, 6, 3);
  push(7, 10, 71);
  push(-1, 2, 9);  // a key of -1 comes after a key of 0
  push(0, 4, 5);
  push(7, 8, 72);
  // Drawing order is 71, 72, 3, 5, 9 with lengths 10, 8, 6, 4, 2, so each line leaves two pixels
  // uncovered and the row reads from the last drawn to the first.
  EXPECT_EQ(drawn_last_to_first(flush()), (std::vector<std::uint16_t>{9, 5, 3, 72, 71}));
  EXPECT_TRUE(queue.empty());
  // The first flush reset the queue, so a second one draws nothing.
  EXPECT_EQ(drawn_last_to_first(flush()), std::vector<std::uint16_t>{});
}

TEST_F(QueueOrder, NestedGroupsAreDrawnAtTheirOwnKey) {
  push(10, 14, 1);
  ASSERT_TRUE(queue.begin_group(5, ARRIVAL_GROUP_HANDLER, false));
  push(-50, 12, 2);  // arrival order inside: the key is not used
  push(50, 10, 3);
  ASSERT_TRUE(queue.begin_group(0, SORTED_GROUP_HANDLER, true));
  push(1, 6, 5);
  push(2, 8, 4);
  ASSERT_TRUE(queue.end_group());
  ASSERT_TRUE(queue.end_group());
  ASSERT_TRUE(queue.begin_group(4, SORTED_GROUP_HANDLER, true));  // empty
  ASSERT_TRUE(queue.end_group());
  ASSERT_TRUE(queue.begin_group(3, ARRIVAL_GROUP_HANDLER, false));  // empty
  ASSERT_TRUE(queue.end_group());
  // Joins the root list after three closed groups, which works only if closing each one restored
  // the root's tail and sorted flag.
  push(1, 4, 6);
  EXPECT_EQ(drawn_last_to_first(flush()), (std::vector<std::uint16_t>{6, 5, 4, 3, 2, 1}));
}

TEST_F(QueueOrder, FlushClosesGroupsLeftOpen) {
  ASSERT_TRUE(queue.begin_group(1, SORTED_GROUP_HANDLER, true));
  ASSERT_TRUE(queue.begin_group(1, ARRIVAL_GROUP_HANDLER, false));
  // Lands two levels deep; flush must close both groups before it can start from the root.
  push_fifo(3, 1);
  EXPECT_FALSE(queue.at_root());
  EXPECT_EQ(drawn_last_to_first(flush()), std::vector<std::uint16_t>{1});
  EXPECT_TRUE(queue.at_root());
}

// Word images ask their source for the image: the source sees every record
// of the flush in the order drawn, as long as the list is.
class DrawnIds final : public WordImageSource {
 public:
  std::vector<std::uint32_t> ids;
  WordImage word_image(std::uint32_t id) override {
    ids.push_back(id);
    return WordImage{};
  }
};

// Compares the queue with a reference sort on both sides of the 64-member threshold: 63 takes the
// comparison sort, 64 the radix sort. Ids are unique and rise in push order, so any swap among
// equal keys shows up in the result.
TEST(PrimitiveQueue, LongListsAreOrderedAsShortOnes) {
  // The fixed seed gives the same keys on every run.
  std::mt19937 random(103);
  const std::int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX, 0x00010000, -0x00010000};
  for (const std::size_t count : {2, 19, 20, 63, 64, 65, 700}) {
    SCOPED_TRACE(count);
    testing::TestFrame frame(4, 4);
    DrawnIds drawn;
    PrimitiveQueue queue;
    std::vector<std::pair<std::int32_t, std::uint32_t>> expected;
    for (std::uint32_t id = 0; id < count; ++id) {
      // Many equal keys, keys far apart, and keys differing in one byte only.
      const std::int32_t key = random() % 3 == 0   ? extremes[random() % 8]
                               : random() % 2 == 0 ? static_cast<std::int32_t>(random() % 16) << (8 * (random() % 4))
                                                   : static_cast<std::int32_t>(random());
      const auto r = prim::word_image(0, 0, id, 1, 1);
      auto payload = queue.push(FillSlot::WordImage, key, static_cast<std::uint32_t>(r.bytes.size()));
      ASSERT_TRUE(payload);
      std::copy(r.bytes.begin(), r.bytes.end(), payload->begin());
      expected.emplace_back(key, id);
    }
    // Compares keys alone, which leaves equal keys in push order, the order the queue has to
    // reproduce.
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    const FrameTarget target = frame.target();
    queue.flush(DispatchContext{frame.raster, target, frame.store, drawn});
    std::vector<std::uint32_t> order;
    for (const auto& e : expected) order.push_back(e.second);
    EXPECT_EQ(drawn.ids, order);
  }
}

TEST(PrimitiveQueue, EndAtRootChangesNothing) {
  PrimitiveQueue queue;
  ASSERT_TRUE(queue.push(FillSlot::FlatQuad, 1, 24));
  // The snapshot takes in the header words as well, so a moved tail, open group or free address
  // would fail the comparison too.
  const std::vector<std::uint8_t> before(queue.arena().begin(), queue.arena().end());
  const auto result = queue.end_group();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), QueueError::EndAtRoot);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), queue.arena().begin()));
}

TEST(PrimitiveQueue, RecordsMayEndExactlyAtTheLimit) {
  PrimitiveQueue queue;
  // After the 24 header bytes, keyed records of 12 + 124 bytes, then two that
  // end exactly at the limit: the last one bare (12 bytes).
  std::uint32_t rest = QUEUE_END_LIMIT - QUEUE_BASE - 24;
  // Starts from 102364 bytes and takes 136 per round; after 752 rounds 92 are left, enough for the
  // two closing records.
  while (rest > 12 + 124 + 12) {
    ASSERT_TRUE(queue.allocate_sorted(0, FillSlot::FlatQuad, 124));
    rest -= 136;
  }
  // Both closing records need 12 bytes besides payload, so 92 - 24 = 68 is the payload here: 80
  // bytes now and 12 for the bare one. 68 is a multiple of 4, so rounding does not disturb the
  // sum.
  ASSERT_TRUE(queue.allocate_sorted(0, FillSlot::FlatQuad, rest - 24));
  ASSERT_TRUE(queue.allocate_sorted(0, FillSlot::FlatQuad, 0));
  const std::vector<std::uint8_t> before(queue.arena().begin(), queue.arena().end());
  struct Case {
    std::expected<void, QueueError> result;
    QueueError error;
  };
  // Drops the value type, so results holding an offset, a span or nothing fit in one table.
  const auto as_void = [](auto r) -> std::expected<void, QueueError> {
    if (r) return {};
    return std::unexpected(r.error());
  };
  // With no bytes left even the smallest record is refused. The calls can share one queue because
  // a refusal changes nothing, which the byte comparison at the end confirms.
  const Case cases[] = {
      {as_void(queue.allocate_sorted(0, FillSlot::FlatQuad, 0)), QueueError::PrimitiveOverflow},
      {as_void(queue.push(FillSlot::FlatQuad, 0, 4)), QueueError::PrimitiveOverflow},
      {as_void(queue.push_fifo(FillSlot::FlatQuad, 4)), QueueError::PrimitiveOverflow},
      {queue.begin_group(0, SORTED_GROUP_HANDLER, true), QueueError::GroupOverflow},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error(), c.error);
  }
  EXPECT_TRUE(std::equal(before.begin(), before.end(), queue.arena().begin()));
}

TEST(PrimitiveQueue, PayloadSizesAreRoundedToWords) {
  PrimitiveQueue queue;
  struct Case {
    std::uint32_t size;
    std::size_t payload;
  };
  constexpr Case CASES[] = {{0, 0}, {1, 4}, {5, 8}, {24, 24}, {124, 124}};
  for (const auto [size, payload] : CASES) {
    // The root is sorted, so this goes through the keyed path; the same call inside the arrival
    // group below takes the unkeyed one, and both must round alike.
    auto sorted = queue.push(FillSlot::FlatQuad, 0, size);
    ASSERT_TRUE(sorted);
    EXPECT_EQ(sorted->size(), payload);
    ASSERT_TRUE(queue.begin_group(0, ARRIVAL_GROUP_HANDLER, false));
    auto fifo = queue.push(FillSlot::FlatQuad, 0, size);
    ASSERT_TRUE(fifo);
    EXPECT_EQ(fifo->size(), payload);
    ASSERT_TRUE(queue.end_group());
  }
}

TEST(PrimitiveQueue, ForeignHandlerWordStops) {
  testing::TestFrame frame(4, 4);
  PrimitiveQueue queue;
  ASSERT_TRUE(queue.allocate_sorted(0, FillSlot::FlatQuad, 24));
  // The record's link word is at base + 28 (24 header bytes, then the key); its handler follows.
  const std::uint32_t handler = 0x12345678;
  // The queue reads words low byte first, which is how a little-endian host lays out the copied
  // value.
  std::memcpy(queue.arena().data() + 32, &handler, 4);
  const FrameTarget target = frame.target();
  try {
    queue.flush(DispatchContext{frame.raster, target, frame.store, frame.word_images});
    ADD_FAILURE();
  } catch (const qel_core::FatalStop& stop) {
    // 0100001C is the record's link address, base + 28, and not the start of its key.
    EXPECT_STREQ(stop.what(), "queue record at 0100001C calls 12345678, which no writer stores");
  }
}

TEST(PrimitiveQueue, SlotHandlerWords) {
  // Line is slot 1, one step of 32 above the first handler word; the second check fixes slot 31,
  // thirty steps further on.
  EXPECT_EQ(slot_handler(FillSlot::Line), 0x0047A740u);
  EXPECT_EQ(slot_handler(FillSlot::MappedShadedFogQuad), 0x0047A740u + 32 * 30);
}

}  // namespace
}  // namespace qel_render::software::queue_test
