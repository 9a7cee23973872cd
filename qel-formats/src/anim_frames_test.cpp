/*
 * Checks the frame classification, the fixed record count and the size limit of parse_anim_frames.
 */
#include "qel_formats/anim_frames.hpp"

#include <gtest/gtest.h>

#include "testkit/anim_frames_writer.hpp"

namespace qel_formats::anim_frames::anim_frames_test {
namespace {

TEST(AnimFrames, PatternFollowsTheFrames) {
  auto section =
      testkit::anim_frames_section({{{3, 3, 3, 3}, 8}, {{3, 4, 3, 4}, 1}, {{3, 4, 5, 6}, 2}, {{3, 3, 3, 4}, 0}});
  section.payload.resize(4000, 0xee);  // bytes after the 256 records are ignored
  auto records = parse_anim_frames(section.payload);
  ASSERT_TRUE(records) << records.error().to_string();
  ASSERT_EQ(records->size(), 256u);
  EXPECT_EQ((*records)[0], (AnimFrameRecord{{3, 3, 3, 3}, 8, 0}));
  EXPECT_EQ((*records)[1].pattern, 1);
  EXPECT_EQ((*records)[2].pattern, 2);
  EXPECT_EQ((*records)[3].pattern, 2);
  // Only four records were given, so the last one reads as zeros, and four equal zeros make
  // pattern 0.
  EXPECT_EQ((*records)[255], (AnimFrameRecord{{0, 0, 0, 0}, 0, 0}));
}

TEST(AnimFrames, TooSmall) {
  // One byte short of 256 * 12 = 3072, the largest size that must fail.
  auto records = parse_anim_frames(std::vector<std::uint8_t>(3071));
  ASSERT_FALSE(records);
  EXPECT_EQ(records.error().to_string(), "Section 9 error: section 9 too small: 3071 bytes, need 3072");
}

}  // namespace
}  // namespace qel_formats::anim_frames::anim_frames_test
