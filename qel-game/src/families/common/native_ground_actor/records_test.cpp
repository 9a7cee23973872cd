/*
 * Pins down how the ground actor's block values are numbered, printed, compared and copied, and
 * when a lent world counts as present. The first test runs a table of blocks through tag() and
 * debug_text(), the second copies a block that holds another block, and the third changes the tag
 * of a NativeGroundLentWorld.
 */
#include "qel_game/families/common/native_ground_actor/records.hpp"

#include <gtest/gtest.h>

namespace qel_game::native_ground_actor::records_test {

TEST(NativeGroundActorBlock, TagsAndEquality) {
  using intro2_common_dying::ReleaseHook;
  namespace dying = intro2_common_dying::dying_block;
  struct Case {
    NativeGroundActorBlock block;
    std::uint32_t tag;
    const char* text;
  };
  // A surface block's tag depends on the block inside it, so the two surface rows expect 14 and
  // 20.
  const Case cases[] = {
      {NativeGroundActorBlock::surface(Intro2CommonDyingBlock::allocation_unavailable()), 14,
       "Surface(AllocationUnavailable)"},
      {NativeGroundActorBlock::surface(
           Intro2CommonDyingBlock{dying::UnsupportedReleaseHook{ReleaseHook::from_address(0x12345)}}),
       20, "Surface(UnsupportedReleaseHook(UnknownAddress(0x12345)))"},
      {NativeGroundActorBlock::allocation(), 24, "Allocation"},
      {NativeGroundActorBlock::graph(), 25, "Graph"},
      {NativeGroundActorBlock::runtime("state bits"), 27, "Runtime(\"state bits\")"},
      {{ground_block::SubDFirstQuery{NativeGroundAllocationOrigin::authored(3), 2}},
       28,
       "SubDFirstQuery { origin: Authored { spawn_index: 3 }, seed: 2 }"},
      {{ground_block::Acquisition{{NativeGroundAcquisitionError::Kind::RecentRelationUnresolved, 7}}},
       34,
       "Acquisition(Selection(RecentRelationUnresolved { id: 7 }))"},
      {{ground_block::Capture{{"capture root", true}}},
       37,
       "Capture(CaptureBlock { reason: \"capture root\", committed_prefix: true })"},
      {{ground_block::BehaviorTransition{7, 1}}, 39, "BehaviorTransition { class: 7, variant: 1 }"},
  };
  for (const Case& c : cases) {
    // The expected text doubles as the failure message, since a bare tag mismatch would not tell
    // which row failed.
    EXPECT_EQ(c.block.tag(), c.tag) << c.text;
    EXPECT_EQ(debug_text(c.block), c.text);
  }
  EXPECT_EQ(NativeGroundActorBlock::runtime("state bits"), NativeGroundActorBlock::runtime("state bits"));
  EXPECT_NE(NativeGroundActorBlock::runtime("state bits"), NativeGroundActorBlock::runtime("terrain"));
  // The same message in a surface block and in a plain runtime block must stay unequal.
  EXPECT_NE(NativeGroundActorBlock::surface(Intro2CommonDyingBlock::runtime("terrain")),
            NativeGroundActorBlock::runtime("terrain"));
}

TEST(NativeGroundActorBlock, CaptureTaskOwnsItsBox) {
  const NativeGroundActorBlock inner = NativeGroundActorBlock::graph();
  const NativeGroundActorBlock block = NativeGroundActorBlock::capture_task({"carry", {inner}});
  NativeGroundActorBlock copy = block;
  EXPECT_EQ(copy, block);
  EXPECT_EQ(debug_text(copy), "CaptureTask(\"carry\", Graph)");
  const auto* boxed = std::get_if<ground_block::CaptureTask>(&copy.value);
  ASSERT_TRUE(boxed != nullptr);
  // Equal contents at different addresses show a deep copy; a shared box would pass the equality
  // check above.
  EXPECT_NE(boxed->boxed.data(), std::get<ground_block::CaptureTask>(block.value).boxed.data());
  EXPECT_NE(copy, NativeGroundActorBlock::capture_task({"carry", {}}));
}

TEST(NativeGroundLentWorld, TagTwoIsAbsent) {
  NativeGroundLentWorld lent;
  lent.playing_marker = 1;
  lent.playing_flag = 1;
  // Setting the playing fields does not make the world present while the tag keeps its default.
  EXPECT_FALSE(lent.present());
  lent.tag = NativeGroundLentWorld::WITHOUT_PLAYING;
  EXPECT_TRUE(lent.present());
}

}  // namespace qel_game::native_ground_actor::records_test
