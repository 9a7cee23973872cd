// The walking families' frame pieces that decide alone: the environment
// mass, which finished steps ask for a new behaviour, the carrying slot a
// non-captor may not hold, and how the frame's blocks read.
#include <gtest/gtest.h>

#include <cstdint>

#include "qel_game/families/intro2_type16/walker_frame.hpp"
#include "qel_game/families/intro2_type16/walker_live.hpp"
#include "qel_game/families/intro2_type16/walker_steps.hpp"

namespace qel_game::intro2_type16::walker_frame_test {
namespace {

TEST(WalkerFrame, EnvironmentMassIsTheWrappedSumRaisedToOne) {
  struct Case {
    std::int16_t base, adjustment;
    std::uint16_t mass;
  };
  // The fields are signed so a negative adjustment can be written plainly; the casts in the call
  // turn -1 into 65535. So -1 + 3 is 65538, which wraps to 2, while -1 + 1 wraps to 0 and is
  // raised to 1. The last case, 65535 + 0, shows that a large mass is kept as it is and not read
  // as negative.
  for (const Case c : {Case{0, 0, 1}, Case{5, -4, 1}, Case{5, -3, 2}, Case{-1, 3, 2}, Case{-1, 1, 1}, Case{-1, 0, 65535}}) {
    EXPECT_EQ(walker_frame::environment_mass(static_cast<std::uint16_t>(c.base), static_cast<std::uint16_t>(c.adjustment)),
              c.mass)
        << c.base << " + " << c.adjustment;
  }
}

TEST(WalkerFrame, OnlyTheOtherIdentitiesAndStatusesChooseAgain) {
  struct Case {
    std::uint32_t identity;
    bool aim, following;
  };
  // Each predicate has its own pair of identities that keep the behaviour: 0x4BE154 and 0x4BE156
  // for the aim, 0x4BE114 and 0x4BE116 for the following. The odd value between each pair asks for
  // a new behaviour in both, so neither test may be widened to a range.
  for (const Case c : {Case{0x4BE155, true, true}, Case{0x4BE154, false, true}, Case{0x4BE156, false, true},
                       Case{0x4BE115, true, true}, Case{0x4BE114, true, false}, Case{0x4BE116, true, false}}) {
    EXPECT_EQ(walker_steps::aim_reselects(c.identity), c.aim) << std::hex << c.identity;
    EXPECT_EQ(walker_steps::following_reselects(c.identity), c.following) << std::hex << c.identity;
  }
  for (std::uint8_t status = 0; status < 4; ++status) {
    EXPECT_EQ(walker_steps::furniture_reselects(status), status >= 2) << int{status};
  }
}

TEST(WalkerFrame, AFollowerMayNotHoldACarryingSlot) {
  entity::Entity e = entity::Entity::unresolved_port_entity(3, 0, 58, 58);
  e.sub_j_runtime = entity_collision_state::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(std::nullopt);
  EXPECT_EQ(walker_live::absent_sub_j(e), std::nullopt);
  // The id list is empty here, yet the slot is refused: the record's presence decides, not whether
  // it holds anyone.
  e.sub_j_runtime = entity_collision_state::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(
      sub_j_attachment::SubJAttachmentRuntime{.ids = {}, .authored_slots = 1, .capacity = 1, .reserved_word = 0});
  EXPECT_EQ(walker_live::absent_sub_j(e), WalkerFrameBlock::runtime("absent Sub-J"));
}

TEST(WalkerFrame, BlocksReadAsTheirKindAndPayload) {
  EXPECT_EQ(debug_text(WalkerFrameBlock::runtime("Type128 drowning without the lent world")),
            "Runtime(\"Type128 drowning without the lent world\")");
  // A missing index prints as None and a present one as the bare number, without a wrapper around
  // it.
  EXPECT_EQ(debug_text({frame_block::SubDFirstQuery{std::nullopt, 4}}), "SubDFirstQuery { spawn_index: None, seed: 4 }");
  EXPECT_EQ(debug_text({frame_block::SubDFirstQuery{12, 0}}), "SubDFirstQuery { spawn_index: 12, seed: 0 }");
  EXPECT_EQ(walker_block_of(WalkerBlock::behavior("weighted selection")),
            WalkerFrameBlock{frame_block::Behavior{"weighted selection"}});
  EXPECT_EQ(walker_block_of(WalkerBlock::of(WalkerBlock::Kind::Metadata)), WalkerFrameBlock::metadata());
}

}  // namespace
}  // namespace qel_game::intro2_type16::walker_frame_test
