/*
 * Pins the fixed packets, the class traits and the velocity conversion to literal values, so a
 * change in the descriptor table or in the rounding shows up here.
 */
#include "qel_game/hits/playing_hits/particle_packets.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace qel_game::playing_hits::particle_packets_test {
namespace {

TEST(ParticlePackets, FixedPacketsByRoutineAndTarget) {
  EXPECT_EQ(attached_damage_packet(0x4CC048), (damage::DamagePacket{{2, 3}, {500, 6000}}));
  EXPECT_EQ(attached_damage_packet(0x4CC0F0), (damage::DamagePacket{{2, 6}, {1000, 1000}}));
  EXPECT_EQ(attached_damage_packet(0x4CC108), (damage::DamagePacket{{2, 6}, {2000, 2000}}));
  // An address with no packet must come back unchanged in the error.
  EXPECT_EQ(attached_damage_packet(0x4CC060), std::unexpected(PacketAddress{0x4CC060}));
  EXPECT_EQ(flare_damage_packet(119), (damage::DamagePacket{{2, 3}, {2000, 24000}}));
  EXPECT_EQ(flare_damage_packet(118), (damage::DamagePacket{{2, 3}, {500, 6000}}));
}

TEST(ParticlePackets, HitStyleAndSpecialClassesFollowTheClassTable) {
  std::vector<unsigned> infecting, cleansing, special;
  // Runs through all 256 class numbers, so an extra class fails as surely as a lost one. The
  // counter is wider than a byte because a byte could never reach 256 and end the loop.
  for (unsigned cls = 0; cls < 256; ++cls) {
    const auto c = static_cast<std::uint8_t>(cls);
    if (particle_hit_style(c) == 1) infecting.push_back(cls);
    if (particle_hit_style(c) == 2) cleansing.push_back(cls);
    if (special_hit_class(c)) special.push_back(cls);
  }
  EXPECT_EQ(infecting, std::vector<unsigned>{5});
  EXPECT_EQ(cleansing, std::vector<unsigned>{6});
  EXPECT_EQ(special, (std::vector<unsigned>{52, 68, 85}));
}

TEST(ParticlePackets, OwnerVelocityWords) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  // 1.5 * 256 is 384; the second value scales to -0.5, which rounds away from zero to -1, or
  // 0xFFFF.
  EXPECT_EQ(velocity_raw_words({1.5f, -0.001953125f, nan}), (std::array<std::uint16_t, 3>{384, 0xFFFF, 0}));
  // 256.0 scales to 65536, which wraps to 0.
  EXPECT_EQ(velocity_raw_words({256.0f, -1.0f, 0.0f}), (std::array<std::uint16_t, 3>{0, 0xFF00, 0}));
}

}  // namespace
}  // namespace qel_game::playing_hits::particle_packets_test
