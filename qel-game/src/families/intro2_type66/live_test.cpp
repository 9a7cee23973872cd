#include "qel_game/families/intro2_type66/live.hpp"

#include <gtest/gtest.h>

namespace qel_game::intro2_type66::live_test {

namespace {

namespace gn = gameplay_notifications;
using N = UnderAttackNotification;

TEST(Intro2Type66UnderAttack, OnePerAttack) {
  // One factory's frames: the level tick, its last hit, and what the frame raises.
  struct Frame {
    std::uint32_t tick;
    std::uint32_t last_hit;
    N outcome;
    bool latched_after;
  };
  const Frame frames[] = {
      {100, 100, N::NoAttackAndLatchCleared, false},  // the first window of the level counts no hit
      {300, 300, N::NotificationRequested, true},
      {301, 300, N::AlreadyLatched, true},
      {500, 500, N::AlreadyLatched, true},  // a second hit 200 ticks later
      {749, 500, N::AlreadyLatched, true},
      {750, 500, N::NoAttackAndLatchCleared, false},  // 250 ticks after the last hit
      {760, 755, N::NotificationRequested, true},
  };
  bool latched = false;
  gn::GameplayNotifications notifications{};
  int raised = 0;
  for (const auto& f : frames) {
    const auto before = notifications.primary;
    EXPECT_EQ(notify_under_attack(latched, f.tick, f.last_hit, false, notifications), f.outcome) << f.tick;
    EXPECT_EQ(latched, f.latched_after) << f.tick;
    if (f.outcome == N::NotificationRequested) {
      ++raised;
      EXPECT_EQ(notifications.primary,
                (gn::NotificationSlot{211, 0, static_cast<std::int32_t>(f.tick), gn::SlotState::Shown}))
          << f.tick;
    } else {
      EXPECT_EQ(notifications.primary, before) << f.tick;
    }
  }
  EXPECT_EQ(raised, 2);
}

TEST(Intro2Type66UnderAttack, HeldBackButLatched) {
  bool latched = false;
  gn::GameplayNotifications notifications{};
  EXPECT_EQ(notify_under_attack(latched, 300, 299, true, notifications), N::SuppressedByMainBaseAbort);
  EXPECT_FALSE(latched) << "the abort leaves the latch clear";
  EXPECT_EQ(notifications.primary.state, gn::SlotState::Empty);

  notifications.primary = {217, 0, 280, gn::SlotState::Shown};
  const auto shown = notifications.primary;
  EXPECT_EQ(notify_under_attack(latched, 300, 299, false, notifications), N::NotificationRequested);
  EXPECT_TRUE(latched);
  EXPECT_EQ(notifications.primary, shown) << "217 stays on the line";
}

TEST(Intro2Type66Dormant, PublishedAgainOnlyPastNineSeconds) {
  EXPECT_FALSE(dormant_timer_due(9000));
  EXPECT_TRUE(dormant_timer_due(9001));
}

}  // namespace

}  // namespace qel_game::intro2_type66::live_test
