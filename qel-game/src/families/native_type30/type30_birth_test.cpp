/*
 * Runs the mover birth on the testkit's walker and compares the actor with values worked out
 * beside it. A second generator with the same seed foretells the draw, so the expected speed is
 * computed rather than written down. The last test takes the drive's descriptor away and expects
 * the program stop.
 */
#include "qel_game/families/native_type30/type30_birth.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "testkit/kl_walker.hpp"

namespace qel_game::native_type30::type30_birth_test {

using qel_formats::world_random::WorldRandom;

TEST(Type30MoverBirth, DrawsTheDrivesSpeedAndGivesTheActorItsSteeringAndTarget) {
  testkit::KlWalker w;  // Sub-A base speed 300
  entity::Entity e = w.entity;
  e.heading = 1.0f;
  // Bit 2 starts outside the known mask, so the birth has to add 0x4 to both words: 0x40000
  // becomes 0x40004 and 0x88c0000 becomes 0x88c0004.
  e.state_flags = {0x40000, 0x88c0000};
  WorldRandom random{9};
  WorldRandom drawn{9};
  // The byte runs from 0 to 255, so the speed lies between 300 and 300 + 300 * 255 / 2560 = 329.
  const std::uint32_t d = drawn.next() >> 24;
  publish_type30_mover_birth(e, w.metadata, random);

  EXPECT_EQ(random.state, drawn.state);  // one draw
  const auto& drive = **e.propulsion_runtime.known_value();
  EXPECT_EQ(*drive.target_speed_raw.known_value(), static_cast<std::int32_t>(300 + 300 * d / 2560));
  EXPECT_EQ(drive.direction_multiplier, 1.0f);
  EXPECT_EQ(drive.drive_scale_percent, 100);
  ASSERT_TRUE(e.type30_runtime);
  EXPECT_EQ(e.type30_runtime->target.target_position_raw, (std::array<std::int16_t, 3>{0x4000, 384, 0x4000}));
  EXPECT_EQ(e.type30_runtime->sub_d_owner.cache.origin.kind,
            common_mover::sub_d::GenericSubDClassifierOrigin::Kind::NativeFirstQueryReset);
  ASSERT_TRUE(e.body_basis);
  EXPECT_EQ(*e.body_basis, hover::HoverBasis::from_angle_words(hover::saturating_heading_word_from_radians(1.0f), 0, 0));
  EXPECT_EQ(e.state_flags.value, 0x40004u);
  EXPECT_EQ(e.state_flags.known_mask, 0x88c0004u);
  // Its environment flags, which its dying checks: type 30's, and type 33's for the other member.
  EXPECT_EQ(e.effective_flags, entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0x439));
  entity::Entity other = w.entity;
  other.entity_type = 33;
  publish_type30_mover_birth(other, w.metadata, random);
  EXPECT_EQ(other.effective_flags, entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0x31));
}

TEST(Type30MoverBirth, ATypeWithoutADriveStopsTheProgram) {
  testkit::KlWalker w;
  // Known to have no descriptor, which differs from an unknown one; the birth stops on either.
  w.metadata.propulsion = entity_collision_state::RetailOptional<entity_collision_state::SubAPropulsionDescriptor>::known(std::nullopt);
  entity::Entity e = w.entity;
  WorldRandom random{9};
  EXPECT_THROW(publish_type30_mover_birth(e, w.metadata, random), qel_core::FatalStop);
}

}  // namespace qel_game::native_type30::type30_birth_test
