/*
 * Checks the weapon's timing against hand-worked numbers, with literal profiles and no game around
 * it. Slots built byte by byte test how a fire profile is derived; the other tests drive one
 * weapon through a series of frames and look at the shots returned and the state left behind.
 * Times are absolute on the weapon's own clock, which starts at zero, so the order and length of
 * the calls before a check decide its expected values.
 */
#include "qel_game/families/player_craft/primary_weapon.hpp"

#include <gtest/gtest.h>

namespace qel_game::primary_weapon::primary_weapon_test {
namespace {

using weapon_inventory::WeaponSlot;

// A slot of `kind` with the given cooldown ticks, decay, flags and sound.
WeaponSlot slot_of(std::uint32_t kind, std::uint8_t cooldown, std::uint8_t decay, std::uint8_t flags,
                   std::uint16_t sound, std::uint32_t rounds = 0) {
  // Descriptor bytes not set here stay zero. The sound is split low byte first, the way the
  // profile puts it together again.
  WeaponSlot slot{kind, rounds, {}};
  slot.descriptor[2] = cooldown;
  slot.descriptor[3] = decay;
  slot.descriptor[4] = flags;
  slot.descriptor[6] = static_cast<std::uint8_t>(sound);
  slot.descriptor[7] = static_cast<std::uint8_t>(sound >> 8);
  return slot;
}

// Kind 18 is not forward only in the kind table. The default decay of 5 gives the flash tests a
// drop of 2500 per 8 ms.
FireProfile gun(std::uint64_t cooldown_ms, std::uint8_t decay = 5) {
  return FireProfile{Duration::from_millis(cooldown_ms), 4000, 2, 88, SHOT_PARTICLE, true, 18, decay};
}

constexpr LaunchState LAUNCH{7, {1.0f, 2.0f, 3.0f}};

TEST(PrimaryWeapon, FireProfiles) {
  struct Case {
    const char* name;
    WeaponSlot slot;
    std::optional<FireProfile> profile;
  };
  // A cooldown byte counts 20 ms ticks: 2 gives 40 ms, 20 gives 400 and 50 gives 1000. The trail
  // depends on bit 0x4 alone, so flags 7 and 4 have it and flags 1 do not. Kind 11 is within the
  // table but has neither a particle class nor an entity weapon profile.
  const Case cases[] = {
      {"empty slot", slot_of(0, 2, 5, 7, 88), std::nullopt},
      {"kind 1 ignores its bytes", slot_of(1, 99, 9, 0, 3),
       FireProfile{Duration::from_millis(160), 4000, 1, 88, SHOT_PARTICLE, true, 1, 5}},
      {"kind 2 ignores its bytes", slot_of(2, 99, 9, 0, 3),
       FireProfile{Duration::from_millis(300), 2000, 3, 60, SHOT_PARTICLE, true, 2, 5}},
      {"kind 18 particle gun", slot_of(18, 2, 5, 7, 88),
       FireProfile{Duration::from_millis(40), 4000, 2, 88, SHOT_PARTICLE, true, 18, 5}},
      {"rocket is an entity weapon", slot_of(5, 50, 3, 4, 79),
       FireProfile{Duration::from_millis(1000), 1, 0, 79, SHOT_ENTITY_WEAPON, true, 5, 3}},
      {"guided missile without trail", slot_of(17, 50, 3, 0, 0x1234),
       FireProfile{Duration::from_millis(1000), 1, 0, 0x1234, SHOT_ENTITY_WEAPON, false, 17, 3}},
      {"mind-control ray", slot_of(27, 20, 5, 1, 0),
       FireProfile{Duration::from_millis(400), 1000, 0, 0, SHOT_MIND_CONTROL, false, 27, 5}},
      {"meteor kind has no particle", slot_of(11, 2, 5, 0, 1), std::nullopt},
      {"kind above 31", slot_of(32, 2, 5, 0, 1), std::nullopt},
      {"kind above 255", slot_of(256, 2, 5, 0, 1), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fire_profile_from_descriptor(c.slot), c.profile) << c.name;
}

TEST(PrimaryWeapon, HeldTriggerFiresOnTheCooldownGridOnAlternatingSides) {
  PrimaryWeapon w;
  // A step of zero length still counts as a press and fires at time 0, which puts the grid on
  // whole multiples of the cooldown. The frames after it hold the other button: either one keeps
  // the trigger held, so the change must not count as a new press.
  std::vector<PlayerShot> shots = w.update_with_profile({}, true, false, LAUNCH, gun(160), false, 0);
  for (int frame = 0; frame < 50; ++frame) {
    for (const auto& s : w.update_with_profile(Duration::from_millis(20), false, true, LAUNCH, gun(160), false, 0)) {
      shots.push_back(s);
    }
  }
  // 50 frames of 20 ms reach 1000 ms, and the grid 0, 160, ... 960 has 7 instants up to there.
  ASSERT_EQ(shots.size(), 7u);
  for (std::size_t i = 0; i < shots.size(); ++i) {
    EXPECT_EQ(shots[i].time, Duration::from_millis(160 * i)) << i;
    EXPECT_EQ(shots[i].side, i % 2 == 0 ? 1 : 0) << i;
    EXPECT_EQ(shots[i].shooter, 7u);
    EXPECT_EQ(shots[i].origin, LAUNCH.origin);
  }
}

TEST(PrimaryWeapon, FrameSchedules) {
  struct Case {
    const char* name;
    std::uint64_t cooldown_ms;
    std::vector<std::pair<std::uint64_t, bool>> frames;  // frame step (ms) and trigger
    bool limited;
    std::uint32_t rounds;           // per frame
    std::vector<std::uint64_t> at;  // shot times (µs) of all frames
    std::optional<std::uint64_t> next_us;
  };
  // A press fires at its frame's end, so a first frame of 20 ms gives 20,000 µs. In the limited
  // row the second frame schedules 30, 60, 90 and 120 ms but has rounds for two, and the next shot
  // is still due at 150. After the release at 50 ms, the new press in a 10 ms frame fires at 60
  // instead of waiting for 100.
  const Case cases[] = {
      {"press and release in one frame", 40, {{20, true}, {20, false}}, false, 0, {20'000}, std::nullopt},
      {"one long frame fires every instant", 40, {{0, true}, {125, true}}, false, 0,
       {0, 40'000, 80'000, 120'000}, 160'000},
      {"2 rounds for 4 scheduled", 30, {{0, true}, {125, true}}, true, 2, {0, 30'000, 60'000}, 150'000},
      {"release clears the schedule", 100, {{0, true}, {50, false}, {10, true}}, false, 0, {0, 60'000}, 160'000},
      {"no cooldown fires once per frame", 0, {{20, true}, {20, true}, {20, true}}, false, 0,
       {20'000, 20'000, 40'000}, 60'000},
  };
  for (const auto& c : cases) {
    PrimaryWeapon w;
    std::vector<std::uint64_t> at;
    for (auto [ms, trigger] : c.frames) {
      for (const auto& s :
           w.update_with_profile(Duration::from_millis(ms), trigger, false, LAUNCH, gun(c.cooldown_ms), c.limited,
                                 c.rounds)) {
        at.push_back(s.time.micros());
      }
    }
    // Compared on its own because microseconds hide the extra nanosecond; the exact value shows
    // only in next_shot.
    if (c.cooldown_ms == 0) {
      // The repeats of a cooldown-free trigger come a nanosecond after the last frame's end.
      ASSERT_EQ(at.size(), 3u) << c.name;
      EXPECT_EQ(at[0], 20'000u);
      EXPECT_EQ(at[1], 20'000u);  // 20 ms + 1 ns
      EXPECT_EQ(at[2], 40'000u);
      EXPECT_EQ(w.next_shot, (Duration{0, 60'000'001})) << c.name;
      continue;
    }
    EXPECT_EQ(at, c.at) << c.name;
    EXPECT_EQ(w.next_shot ? std::optional(w.next_shot->micros()) : std::nullopt, c.next_us) << c.name;
  }
}

TEST(PrimaryWeapon, AnEmptyBudgetFiresNothingButKeepsTheSchedule) {
  PrimaryWeapon w;
  EXPECT_TRUE(w.update_with_profile(Duration::from_millis(125), true, false, LAUNCH, gun(40), true, 0).empty());
  // A shot without rounds must not turn the side or light a flash, yet the press at 125 ms still
  // books the next shot 40 ms later.
  EXPECT_EQ(w.side, 0);
  EXPECT_EQ(w.flash_word(), 0u);
  EXPECT_EQ(w.next_shot, Duration::from_millis(165));
  EXPECT_TRUE(w.held);
}

TEST(PrimaryWeapon, FlashDecay) {
  struct Case {
    std::uint64_t elapsed_us;
    std::uint8_t rate;
    std::uint16_t from, to;
  };
  // 8000 µs are 500 units of 16 µs, times 5 a drop of 2500; a level of 100 stops at 0 instead of
  // wrapping. In the last row the time is capped to 32 bits, giving 268,435,455 units, and times
  // 17 that passes 32 bits and takes the path that clears both flashes.
  const Case cases[] = {
      {8000, 5, 0xFFFF, 0xFFFF - 2500},
      {8000, 5, 100, 0},
      {15, 5, 0xFFFF, 0xFFFF},  // below one 16 µs step
      {1'000'000, 255, 0xFFFF, 0},
      {(1ull << 32) + 5, 1, 0xFFFF, 0},  // saturated microseconds: the drop fits and is capped at 0xFFFF
      {(1ull << 32) * 3, 17, 0xFFFF, 0},                 // the product overflows 32 bits
  };
  for (const auto& c : cases) {
    std::array<std::uint16_t, 2> flash{c.from, c.from};
    decay_flash(flash, Duration::from_micros(c.elapsed_us), c.rate);
    EXPECT_EQ(flash[0], c.to) << c.elapsed_us;
    EXPECT_EQ(flash[1], c.to) << c.elapsed_us;
  }
}

TEST(PrimaryWeapon, FlashesFadePiecewiseBetweenShots) {
  PrimaryWeapon w;
  w.update_with_profile({}, true, false, LAUNCH, gun(40), false, 0);
  EXPECT_EQ(w.flash, (std::array<std::uint16_t, 2>{0, 0xFFFF}));
  // 40 ms later side 0 fires; side 1 faded by 2500 per 8 ms for 40 ms, then 8 ms more.
  w.update_with_profile(Duration::from_millis(48), true, false, LAUNCH, gun(40), false, 0);
  // Side 0 fired at 40 ms, so it has faded for only the last 8 ms of the 48 ms step.
  EXPECT_EQ(w.flash[0], 0xFFFF - 2500);
  EXPECT_EQ(w.flash[1], 0xFFFF - 5 * 2500 - 2500);
}

TEST(PrimaryWeapon, RefusedUpdatesCountWithoutFiring) {
  PrimaryWeapon w;
  w.flash = {1000, 0xFFFF};
  // The press fires at 20 ms and books 60. The next step ends at 100 ms and counts 60 and 100, the
  // second falling exactly on the frame's end. The release then counts nothing and clears the
  // schedule.
  EXPECT_EQ(w.update_refused(Duration::from_millis(20), true, false, gun(40)), 1u);
  EXPECT_EQ(w.update_refused(Duration::from_millis(80), false, true, gun(40)), 2u);
  EXPECT_EQ(w.update_refused(Duration::from_millis(20), false, false, gun(40)), 0u);
  EXPECT_EQ(w.side, 0);
  // Refusing still fades the flashes: 20 ms at rate 5 is a drop of 6250, more than the 1000 this
  // side started with.
  EXPECT_EQ(w.flash[0], 0);
  EXPECT_EQ(w.next_shot, std::nullopt);
}

TEST(PrimaryWeapon, IdleKeepsAHeldScheduleForTheNextProfile) {
  PrimaryWeapon w;
  w.update_with_profile({}, true, false, LAUNCH, gun(100), false, 0);
  EXPECT_TRUE(w.idle(Duration::from_millis(60), 5, true));
  EXPECT_EQ(w.clock, Duration::from_millis(60));
  EXPECT_EQ(w.next_shot, Duration::from_millis(100));
  // The selection changed while held: the pending shot keeps its time, the new cooldown follows it.
  const auto shots = w.update_with_profile(Duration::from_millis(100), true, false, LAUNCH, gun(30), false, 0);
  // The step runs from 60 to 160 ms: the pending shot at 100, then 130 and 160 on the new 30 ms
  // cooldown.
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_EQ(shots[0].time, Duration::from_millis(100));
  EXPECT_EQ(shots[2].time, Duration::from_millis(160));
  EXPECT_FALSE(w.idle(Duration::from_millis(1), 5, false));
  EXPECT_EQ(w.next_shot, std::nullopt);
}

TEST(PrimaryWeapon, ClockSaturatesAndAnOverflowingScheduleEnds) {
  PrimaryWeapon w;
  w.clock = Duration::max();
  // Adding 20 ms cannot move the clock beyond the largest duration, so the press fires at that
  // instant. Its next time would overflow and becomes none, which keeps the loop from running on.
  const auto shots = w.update_with_profile(Duration::from_millis(20), true, false, LAUNCH, gun(40), false, 0);
  EXPECT_EQ(shots.size(), 1u);
  EXPECT_EQ(w.clock, Duration::max());
  EXPECT_EQ(w.next_shot, std::nullopt);
  EXPECT_EQ(Duration::max().micros(), UINT64_MAX);
}

}  // namespace
}  // namespace qel_game::primary_weapon::primary_weapon_test
