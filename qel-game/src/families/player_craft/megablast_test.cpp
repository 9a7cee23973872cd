/*
 * Drives the pickup, the deploy and the power-up pass against recording fakes and compares births,
 * sounds, messages, counts and the exact stderr text. RecordingMegablasts stands for the world and
 * can fail at a chosen birth; RecordingHold stands for the hold and can lack a level or refuse
 * each body. The held set is passed from call to call where a test spans several frames.
 */
#include "qel_game/families/player_craft/megablast.hpp"

#include <gtest/gtest.h>

#include <set>

namespace qel_game::megablast::megablast_test {

namespace pu = power_up_contact;

// A world that records its births; the `fail_at`th birth (1-based) fails.
struct RecordingMegablasts final : MegablastWorld {
  // Pitch and roll lie within a quarter turn of the 16-bit limit, so adding one has to wrap.
  EmitterAngles craft{0x1000, 0xF000, 0xE000};
  bool present = true;
  std::optional<std::size_t> fail_at;
  std::vector<std::pair<std::uint64_t, bool>> births;
  std::vector<std::uint16_t> sounds;
  std::vector<std::uint64_t> messages;

  EmitterAngles angles() const override { return craft; }
  std::uint64_t craft_position_raw() const override { return 0; }
  bool craft_present() const override { return present; }
  std::expected<std::uint32_t, std::string> birth(std::uint64_t packed, bool deploy) override {
    // Failed births are not recorded, so the number does not move on: once the chosen birth is
    // reached, every later one fails too.
    if (fail_at && births.size() + 1 == *fail_at) return std::unexpected(std::string("no room"));
    births.emplace_back(packed, deploy);
    // Counted after the birth is recorded, so the first id is 101.
    return static_cast<std::uint32_t>(100 + births.size());
  }
  std::uint32_t next_random() override { return 0x00380000; }
  void sound(std::uint16_t s, std::uint32_t, bool) override { sounds.push_back(s); }
  void message(std::uint64_t m) override { messages.push_back(m); }
};

TEST(Megablast, EachDeploySpendsOneAndBirthsThreeAtRightAngles) {
  RecordingMegablasts world;
  std::uint8_t count = 2;
  EXPECT_EQ(megablast_deploy(&world, count, false), (std::vector<std::uint32_t>{101, 102, 103}));
  EXPECT_EQ(count, 1);
  // Pitch 0xF000 + 0x4000 and roll 0xE000 + 0x4000 wrap in 16 bits.
  EXPECT_EQ(world.births, (std::vector<std::pair<std::uint64_t, bool>>{
                              {0xE000'F000'1000, true}, {0xE000'3000'1000, true}, {0x2000'3000'1000, true}}));
  // The second deploy takes the count from 1 to 0; the third finds 0 and returns before any sound
  // or birth, which is why six births and two sounds remain.
  EXPECT_EQ(megablast_deploy(&world, count, false).size(), 3u);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(megablast_deploy(&world, count, false).empty());
  EXPECT_EQ(world.births.size(), 6u);
  EXPECT_EQ(world.sounds, (std::vector<std::uint16_t>{DEPLOY_SOUND, DEPLOY_SOUND}));
}

TEST(Megablast, AFailedBirthStopsTheDeployWithTheMegablastSpent) {
  RecordingMegablasts world;
  world.fail_at = 2;
  std::uint8_t count = 1;
  testing::internal::CaptureStderr();
  // The first birth succeeds and its id is still returned; the second fails and the third is not
  // tried.
  EXPECT_EQ(megablast_deploy(&world, count, false), (std::vector<std::uint32_t>{101}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Megablast deploy stopped: no room\n");
  EXPECT_EQ(count, 0);
  // The message goes out in spite of the failure.
  EXPECT_EQ(world.messages, std::vector<std::uint64_t>{MEGABLAST_MESSAGE});
}

TEST(Megablast, WithoutAWorldOrACraftNothingIsBorn) {
  std::uint8_t count = 1;
  testing::internal::CaptureStderr();
  megablast_pickup(nullptr);
  EXPECT_TRUE(megablast_deploy(nullptr, count, false).empty());
  EXPECT_EQ(count, 1) << "without a world nothing is spent";
  RecordingMegablasts world;
  world.present = false;
  EXPECT_TRUE(megablast_deploy(&world, count, false).empty());
  // Unlike the missing world, the missing craft is noticed only after the megablast is spent.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Megablast pickup's Type65 stopped: no player or terrain\n"
            "Megablast deploy stopped: no player or terrain\n"
            "Megablast deploy stopped: no player\n");
}

TEST(Megablast, APickupBirthsOneAtTheCraftsAngles) {
  RecordingMegablasts world;
  megablast_pickup(&world);
  // The flag is false for a pickup, where a deploy passes true.
  EXPECT_EQ(world.births, (std::vector<std::pair<std::uint64_t, bool>>{{0xE000'F000'1000, false}}));
  EXPECT_EQ(world.sounds, std::vector<std::uint16_t>{PICKUP_SOUND});
}

struct RecordingHold final : HoldBirths {
  bool level = true;
  std::optional<std::string> failure;
  std::vector<std::uint32_t> born;
  bool level_present() const override { return level; }
  std::expected<void, std::string> bear(std::uint32_t type) override {
    // A failure leaves the list of born types untouched, and it applies to each body until the
    // text is cleared.
    if (failure) return std::unexpected(*failure);
    born.push_back(type);
    return {};
  }
};

TEST(PowerUpHoldBirths, AddedAndRefusedBodiesAreBornAndARefusedOnesPowerUpGoesWithTheCollected) {
  // One outcome of each kind the pass tells apart: a body added, a body the full hold refused, a
  // type that cannot be added, and a refusal that has nothing to do with bodies.
  const std::vector<pu::PowerUpOutcome> outcomes = {
      pu::BodyAdded{{11, 0}, 9},
      pu::Rejected{{12, 0}, pu::HoldRefused{7}},
      pu::Rejected{{13, 0}, pu::AddToHoldHeld{45}},
      pu::Rejected{{14, 0}, pu::FuelAtCapacity{190'001}},
  };
  RecordingHold hold;
  std::set<std::uint32_t> held;
  testing::internal::CaptureStderr();
  // Only 12 comes back: 11 was an added body, not a refused one, 13 bore nothing, and 14 names no
  // type and is passed over in silence.
  EXPECT_EQ(power_up_hold_births(outcomes, hold, held), std::vector<std::uint32_t>{12});
  // The text is compared whole, so this holds only with verbose output off; otherwise each body
  // born would add a line.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Power-up operation 0x38 held: Type45 has no port constructor at the player\n");
  EXPECT_EQ(hold.born, (std::vector<std::uint32_t>{9, 7}));
}

TEST(PowerUpHoldBirths, AFailedBirthIsHeldAndNoLevelEndsThePass) {
  const std::vector<pu::PowerUpOutcome> outcomes = {pu::Rejected{{12, 0}, pu::HoldRefused{7}},
                                                    pu::BodyAdded{{11, 0}, 9}};
  RecordingHold failing;
  failing.failure = "the hold has no port constructor";
  std::set<std::uint32_t> held;
  testing::internal::CaptureStderr();
  // Both bodies fail in turn, each with its own line, since a failed birth does not end the pass.
  EXPECT_TRUE(power_up_hold_births(outcomes, failing, held).empty())
      << "a refused body that was not born keeps its power-up";
  RecordingHold no_level;
  no_level.level = false;
  std::set<std::uint32_t> none;
  // Without a level the pass stops at the first body, so one line is printed for two outcomes.
  EXPECT_TRUE(power_up_hold_births(outcomes, no_level, none).empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Power-up operation 0x38 held: Type7: the hold has no port constructor\n"
            "Power-up operation 0x38 held: Type9: the hold has no port constructor\n"
            "Power-up operation 0x38 stopped: no world descriptor\n");
}

// A held power-up stays where it is and is touched frame after frame: its
// line is said when the touch begins, and again only after a frame without it.
TEST(PowerUpHoldBirths, AHeldPowerUpIsNamedOnceWhileItIsTouched) {
  const std::vector<pu::PowerUpOutcome> both = {pu::Rejected{{13, 0}, pu::AddToHoldHeld{45}},
                                                pu::Rejected{{12, 0}, pu::HoldRefused{7}}};
  const std::vector<pu::PowerUpOutcome> first_only = {both[0]};
  RecordingHold failing;
  failing.failure = "the hold has no port constructor";
  // Shared by all the calls below, as the game would carry it from frame to frame.
  std::set<std::uint32_t> held;
  const auto said = [&](std::span<const pu::PowerUpOutcome> frame) {
    testing::internal::CaptureStderr();
    power_up_hold_births(frame, failing, held);
    return testing::internal::GetCapturedStderr();
  };
  EXPECT_EQ(said(both),
            "Power-up operation 0x38 held: Type45 has no port constructor at the player\n"
            "Power-up operation 0x38 held: Type7: the hold has no port constructor\n");
  // Both ids were recorded by the call before, so neither line is due.
  EXPECT_EQ(said(both), "");
  // This frame leaves only 13 in the set; 12 drops out because it was not touched.
  EXPECT_EQ(said(first_only), "") << "power-up 13 is still touched";
  EXPECT_EQ(said(both), "Power-up operation 0x38 held: Type7: the hold has no port constructor\n")
      << "power-up 12 was let go for a frame and is touched again";
  // A frame without outcomes empties the set, so a later touch of either would be named again.
  EXPECT_EQ(said({}), "");
  EXPECT_TRUE(held.empty());
}

}  // namespace qel_game::megablast::megablast_test
