#include "qel_game/families/common/oriented_model_contact_memo.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string_view>

namespace qel_game::oriented_model_contact::oriented_model_contact_memo_test {

PairWalkKey some_key() {
  PairWalkKey k;
  k.models_stamp = 12;
  k.model_a = 41;
  k.model_b = 3;
  k.pose_a = {.source = PairPose::Angles, .words = {std::bit_cast<std::uint32_t>(1.5f), 0x00400010}};
  k.pose_b = {.source = PairPose::Basis, .words = {0x7FFFFFFF, 0, 0, 0, 0x7FFFFFFF, 0, 0, 0, 0x7FFFFFFF}};
  k.offset = {0xFF00, 0, 300};
  return k;
}

constexpr active_pair::ActivePairContact TOUCH{.penetration_raw = 9, .normal_q12 = {4096, 0, 0}};

// A key that differs from the kept one in any input finds nothing.
TEST(PairWalkMemo, AKeyDifferingInOneInputFindsNothing) {
  struct Case {
    std::string_view name;
    void (*change)(PairWalkKey&);
  };
  const Case cases[] = {
      {"the cache's models changed", [](PairWalkKey& k) { ++k.models_stamp; }},
      {"A's model", [](PairWalkKey& k) { k.model_a = 42; }},
      {"B's model", [](PairWalkKey& k) { k.model_b = 4; }},
      {"A's model and B's swapped", [](PairWalkKey& k) { std::swap(k.model_a, k.model_b); }},
      {"A turned", [](PairWalkKey& k) { k.pose_a.words[0] = std::bit_cast<std::uint32_t>(std::nextafter(1.5f, 2.0f)); }},
      {"A pitched", [](PairWalkKey& k) { k.pose_a.words[1] = 0x00400011; }},
      {"A rolled", [](PairWalkKey& k) { k.pose_a.words[1] = 0x00410010; }},
      {"B's basis turned", [](PairWalkKey& k) { k.pose_b.words[5] = 1; }},
      {"B's last basis lane", [](PairWalkKey& k) { k.pose_b.words[8] = 0x7FFFFFFE; }},
      {"A's words read as a basis", [](PairWalkKey& k) { k.pose_a.source = PairPose::Basis; }},
      {"A one raw unit along x", [](PairWalkKey& k) { k.offset[0] = 0xFF01; }},
      {"A one raw unit along y", [](PairWalkKey& k) { k.offset[1] = 1; }},
      {"A one raw unit along z", [](PairWalkKey& k) { k.offset[2] = 299; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairWalkMemo memo;
    memo.keep(5, some_key(), TOUCH);
    PairWalkKey changed = some_key();
    c.change(changed);
    EXPECT_EQ(memo.find(5, changed), nullptr);
    EXPECT_EQ(memo.find(6, changed), nullptr);
    const KeptPairAnswer* same = memo.find(6, some_key());
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(*same, KeptPairAnswer{TOUCH});
  }
}

// An answer is kept for its frame and the one after; one found again in the
// next frame is kept on, and one left unasked for a frame is gone.
TEST(PairWalkMemo, AnswersLastTheFrameAfterTheirs) {
  PairWalkMemo memo;
  PairWalkKey apart = some_key();
  apart.offset[0] = 0x4000;
  memo.keep(5, some_key(), TOUCH);
  memo.keep(5, apart, std::nullopt);
  ASSERT_NE(memo.find(5, some_key()), nullptr);
  const KeptPairAnswer* none = memo.find(6, apart);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(*none, std::nullopt);  // no contact is an answer kept too
  EXPECT_NE(memo.find(7, apart), nullptr);
  EXPECT_EQ(memo.find(7, some_key()), nullptr);  // not asked for in frame 6
  EXPECT_NE(memo.find(8, apart), nullptr);
  // Frames are told apart across the wrap of the frame word.
  memo.keep(0xFFFF, some_key(), TOUCH);
  EXPECT_NE(memo.find(0, some_key()), nullptr);
}

// One frame keeps no more than its bound: past it the frame's earlier
// answers count as the frame before's.
TEST(PairWalkMemo, AFrameKeepsABoundedNumberOfAnswers) {
  PairWalkMemo memo;
  const auto key_of = [](std::size_t k) {
    PairWalkKey key = some_key();
    key.model_b = k;
    return key;
  };
  for (std::size_t k = 0; k < PairWalkMemo::FRAME_ANSWERS; ++k) memo.keep(5, key_of(k), TOUCH);
  for (std::size_t k = 0; k < PairWalkMemo::FRAME_ANSWERS; k += 4099) ASSERT_NE(memo.find(5, key_of(k)), nullptr) << k;
  // The bound's next answer sets the ones before aside; the bound's next
  // again forgets those not asked for meanwhile.
  memo.keep(5, key_of(PairWalkMemo::FRAME_ANSWERS), TOUCH);
  EXPECT_NE(memo.find(5, key_of(1)), nullptr);
  for (std::size_t k = 1; k <= PairWalkMemo::FRAME_ANSWERS; ++k) memo.keep(5, key_of(PairWalkMemo::FRAME_ANSWERS + k), TOUCH);
  EXPECT_EQ(memo.find(5, key_of(2)), nullptr);
  EXPECT_NE(memo.find(5, key_of(2 * PairWalkMemo::FRAME_ANSWERS)), nullptr);
}

}  // namespace qel_game::oriented_model_contact::oriented_model_contact_memo_test
