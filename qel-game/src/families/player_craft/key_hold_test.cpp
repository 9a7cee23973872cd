/*
 * Checks how long keys count as down inside one 16,000 µs frame, given the frame's events and the
 * set held at its end. The cases cover a single control, a control with two keys, several controls
 * measured in one walk, and the fire chord. The expected times are sums of intervals worked out
 * from the event offsets.
 */
#include "qel_game/families/player_craft/key_hold.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qel_game::key_hold::key_hold_test {

constexpr std::uint32_t FRAME_US = 16000;
constexpr std::uint32_t UP_KEYS[] = {key::UP};

struct OnTimeCase {
  const char* name;
  std::vector<FrameKeyEvent> events;
  // The set at the frame's end, not its start: a key released in the frame is absent here even
  // when it was down before.
  HeldKeys held;
  std::uint32_t expected;
};

TEST(KeyHold, OnTimeUs) {
  const OnTimeCase cases[] = {
      {"press and release inside the frame", {{key::UP, true, 1500}, {key::UP, false, 4500}}, {}, 3000},
      {"held from before the frame", {{key::UP, false, 4500}}, {}, 4500},
      {"pressed late, still down", {{key::UP, true, 11500}}, {key::UP}, 4500},
      {"release stamped before its press", {{key::UP, true, 6000}, {key::UP, false, 5000}}, {}, 0},
      {"no events, held", {}, {key::UP}, FRAME_US},
      {"no events, not held", {}, {}, 0},
      {"another key's events", {{key::DOWN, true, 100}, {key::DOWN, false, 200}}, {}, 0},
  };
  for (const auto& c : cases) {
    // The frame only points at the events and the held set, so both must outlive the measure.
    const FrameKeyEvents frame{c.events, &c.held, FRAME_US};
    EXPECT_EQ(frame.on_time_us(UP_KEYS), c.expected) << c.name;
  }
}

TEST(KeyHold, AnyKeyOfTheListCountsOnce) {
  constexpr std::uint32_t left[] = {key::LEFT, key::COMMA};
  const std::vector<FrameKeyEvent> events = {
      {key::LEFT, true, 1000}, {key::COMMA, true, 2000}, {key::LEFT, false, 3000}, {key::COMMA, false, 5000}};
  const HeldKeys held;
  // The two presses overlap from 2000 to 3000, yet the control is on once, from 1000 to 5000.
  EXPECT_EQ((FrameKeyEvents{events, &held, FRAME_US}.on_time_us(left)), 4000u);
}

// The one-walk form answers each channel as its own measure would, also for a
// key two channels share and for a channel no event touches.
TEST(KeyHold, SeveralChannelsInOneWalk) {
  constexpr std::uint32_t left[] = {key::LEFT, key::COMMA};
  constexpr std::uint32_t up_or_left[] = {key::UP, key::LEFT};
  constexpr std::uint32_t space[] = {key::SPACE};
  const std::span<const std::uint32_t> channels[] = {UP_KEYS, left, up_or_left, space};
  const std::vector<FrameKeyEvent> events = {{key::UP, true, 1000},    {key::LEFT, true, 3000},
                                             {key::UP, false, 6000},   {key::COMMA, true, 7000},
                                             {key::LEFT, false, 9000}, {key::UP, true, 12000}};
  const HeldKeys held = {key::UP, key::COMMA, key::SPACE};
  const FrameKeyEvents frame{events, &held, FRAME_US};
  std::uint32_t out[4] = {};
  frame.on_times_us(channels, out);
  for (std::size_t i = 0; i < std::size(channels); ++i) EXPECT_EQ(out[i], frame.on_time_us(channels[i])) << i;
  // UP is down from 1000 to 6000 and again from 12000 to the frame's end.
  EXPECT_EQ(out[0], 5000u + 4000u);
  // COMMA goes down at 7000, before LEFT is released at 9000, so the control never drops out after
  // 3000.
  EXPECT_EQ(out[1], FRAME_US - 3000);
  // LEFT carries the control on from UP's release at 6000 until 9000; UP brings it back at 12000.
  EXPECT_EQ(out[2], 8000u + 4000u);
  EXPECT_EQ(out[3], FRAME_US);
}

TEST(KeyHold, FireFormFollowsTheChord) {
  // A alone fires; Slash joining it breaks the chord; Slash alone fires again.
  const std::vector<FrameKeyEvent> events = {
      {key::A, true, 1000}, {key::SLASH, true, 3000}, {key::A, false, 7000}, {key::SLASH, false, 9000}};
  const HeldKeys held;
  EXPECT_EQ((FrameKeyEvents{events, &held, FRAME_US}.on_time_us()), 2000u + 2000u);
  const HeldKeys shifted = {key::LEFT_SHIFT, key::A};
  // With no events the end set holds for the whole frame, and A together with the left shift is no
  // fire chord.
  EXPECT_EQ((FrameKeyEvents{{}, &shifted, FRAME_US}.on_time_us()), 0u);
  const HeldKeys returned = {key::RETURN};
  EXPECT_EQ((FrameKeyEvents{{}, &returned, FRAME_US}.on_time_us()), FRAME_US);
}

}  // namespace qel_game::key_hold::key_hold_test
