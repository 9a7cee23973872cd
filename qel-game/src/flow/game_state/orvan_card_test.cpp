// The host character's card: its commands, its clocks, the settling of tilt
// and zoom, the idle gesture's random draws, and the step without sound.
#include "qel_game/flow/game_state/orvan_card.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_game/flow/game_state/game_state.hpp"
#include "testkit/menu_test_tree.hpp"

namespace qel_game::game_state::orvan_card_test {
namespace {

using test_tree::SoundRecorder;

constexpr std::uint32_t kFrame = 16667;  // 60 frames per second
constexpr std::uint32_t kLongFrame = 125000;

// Turns a fatal stop into its message so tests can compare the exact text; "no stop" marks a call
// that returned normally.
std::string stop_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const qel_core::FatalStop& stop) {
    return stop.what();
  }
  return "no stop";
}

TEST(OrvanCard, AShellStartsWithTheCardAtRest) {
  const GameConfig config;
  const DisplayModes modes;
  const MenuCtx ctx{nullptr, config, modes, nullptr};
  const MenuShell shell = MenuShell::new_frontend(ctx, false, test_tree::engine());
  // 72 is 192 - 4 × 30, from the default gesture period, and 1310 is 0xffff / 50 for a card that
  // has not slid.
  EXPECT_EQ(shell.card.card_output, (OrvanCardOutput{72, 0, 1310, 0, 0, 1, 1}));
  EXPECT_EQ(shell.card.blink_enabled, 1);
  const MenuShell in_game = MenuShell::new_single_player_menu(ctx, true, test_tree::engine());
  EXPECT_EQ(in_game.card.blink_enabled, 0);
}

// A loading card: only StartOpening, stepped without sound, opens on the ninth step.
TEST(OrvanCard, OpeningNeedsNoSoundAndEndsOnTheNinthLongStep) {
  OrvanCard card;
  card.post(OrvanCardCommand::StartOpening);
  // Each step adds 125000 / 16 = 7812, so eight steps reach 62496 and the ninth passes 0x10000.
  // The null sound also proves that opening makes no random draw.
  for (int step = 1; step <= 8; ++step) {
    card.step(kLongFrame, nullptr);
    EXPECT_EQ(card.card_state, OrvanCardState::Opening) << step;
    EXPECT_EQ(card.card_slide, 7812u * static_cast<std::uint32_t>(step));
  }
  card.step(kLongFrame, nullptr);
  EXPECT_EQ(card.card_state, OrvanCardState::Opened);
  EXPECT_EQ(card.card_slide, 0u);
  EXPECT_EQ(card.card_output.card_visible, 0);
  card.step(1, nullptr);  // an opened card stays put
  EXPECT_EQ(card.card_state, OrvanCardState::Opened);
}

TEST(OrvanCard, TheStepWithoutSoundStopsWhereItWouldNeedOne) {
  // The Talk command plays its sound before the gesture draw is reached, so the sound message is
  // the one reported here.
  OrvanCard talking;
  talking.post(OrvanCardCommand::Talk);
  EXPECT_EQ(stop_text([&] { talking.step(kFrame, nullptr); }),
            "internal error: entered unreachable code: command 2 primes Opening without a sound");
  OrvanCard idle;  // gestures allowed: an idle card draws a random number every step
  EXPECT_EQ(stop_text([&] { idle.step(kFrame, nullptr); }),
            "internal error: entered unreachable code: command 2 primes Opening without a random draw");
}

TEST(OrvanCard, WithoutGesturesTheRandomGeneratorIsNeverStepped) {
  SoundRecorder sound;
  sound.random.state = 1234;
  OrvanCard card;
  card.blink_enabled = 0;
  card.post(OrvanCardCommand::Talk);
  // At 520 clock units a frame, speech ends on frame 127. The remaining frames show that a
  // finished clock stays at 0 and does not play the sound again.
  for (int i = 0; i < 200; ++i) card.step(kFrame, &sound);
  card.post(OrvanCardCommand::Leave);
  for (int i = 0; i < 10; ++i) card.step(kFrame, &sound);
  EXPECT_EQ(sound.random.state, 1234u);
  EXPECT_EQ(sound.played, (std::vector<std::uint64_t>{ORVAN_SPEAKS_SOUND}));
}

TEST(OrvanCard, AnIdleCardDrawsOnceAFrameAndStartsAGestureOnALuckyDraw) {
  // A state whose next draw has bits 16 to 20 clear.
  qel_formats::world_random::WorldRandom lucky;
  for (;; ++lucky.state) {
    // The probe is a copy, so testing a state does not advance the generator that the card will
    // use.
    auto probe = lucky;
    if ((probe.next() & 0x1f0000u) == 0) break;
  }
  SoundRecorder sound;
  sound.random = lucky;
  OrvanCard card;
  // A lucky step draws twice, once for the chance and once for the period, and both draws must
  // come in this order to match `expected`.
  card.step(kFrame, &sound);
  auto expected = lucky;
  expected.next();
  const std::uint32_t period_draw = expected.next();
  EXPECT_EQ(sound.random, expected);
  // The clock is still 1 because clocks advance before the draw, so a new gesture first moves on
  // the next step.
  EXPECT_EQ(card.gesture_clock, 1u);
  EXPECT_EQ(card.gesture_period, (period_draw >> 27) | 0x20);

  // While the gesture runs, the frame still draws once but starts nothing.
  card.step(kFrame, &sound);
  expected.next();
  EXPECT_EQ(sound.random, expected);
  EXPECT_EQ(card.gesture_clock, 1u + kFrame / card.gesture_period);
}

TEST(OrvanCard, AGesturePeriodOfZeroCountsAsOne) {
  SoundRecorder sound;
  OrvanCard card;
  card.blink_enabled = 0;
  card.gesture_clock = 1;
  card.gesture_period = 0;
  card.step(1000, &sound);
  // The divisor is raised to 1, so the clock gains the whole dt of 1000, while the drawn size uses
  // the stored period of 0.
  EXPECT_EQ(card.gesture_clock, 1001u);
  EXPECT_EQ(card.card_output.gesture_size, 192);
}

TEST(OrvanCard, ShowRestartsSpeechWhileTalkingAndResetsTheCardOtherwise) {
  SoundRecorder sound;
  OrvanCard card;
  card.blink_enabled = 0;
  card.post(OrvanCardCommand::Talk);
  // Speech turns quiet on frame 48, when the clock reaches 24961, which leaves 13 frames of
  // zooming in.
  for (int i = 0; i < 60; ++i) card.step(kFrame, &sound);
  const std::int16_t zoom = card.card_zoom;
  EXPECT_GT(zoom, CARD_REST_ZOOM);  // quiet speech zooms in
  card.post(OrvanCardCommand::Show);
  // A step of 0 microseconds applies the command without moving any clock, zoom or slide, so the
  // checks see only what Show did.
  card.step(0, &sound);
  EXPECT_EQ(sound.played, (std::vector<std::uint64_t>{ORVAN_SPEAKS_SOUND, ORVAN_SPEAKS_SOUND}));
  EXPECT_EQ(card.talk_clock, 1u);
  EXPECT_EQ(card.card_zoom, zoom);
  EXPECT_EQ(card.card_state, OrvanCardState::Idle);

  // These values differ from what Show sets, so the second call, now made from Idle, has to
  // restore them. The count of sounds stays at two because only a talking card speaks again.
  card.card_fade = 5;
  card.card_output.card_visible = 0;
  card.post(OrvanCardCommand::Show);
  card.step(0, &sound);
  EXPECT_EQ(card.card_zoom, CARD_REST_ZOOM);
  EXPECT_EQ(card.card_fade, 0xffffu);
  EXPECT_EQ(card.card_output.card_visible, 1);
  EXPECT_EQ(sound.played.size(), 2u);
}

TEST(OrvanCard, ClocksSlidesAndFade) {
  SoundRecorder sound;
  OrvanCard card;
  card.blink_enabled = 0;

  card.post(OrvanCardCommand::Present);
  card.step(kFrame, &sound);
  EXPECT_EQ(card.card_output.slide, 0xffff);  // written by the command itself
  // Present fills the slide and the same step already lowers it by 1041, so the state is one step
  // ahead of the drawn output.
  EXPECT_EQ(card.card_slide, 0xffffu - kFrame / 16);
  card.step(kFrame, &sound);
  EXPECT_EQ(card.card_output.slide, 0xffff - kFrame / 16);
  // The rest is (0xffff - 64494) / 50, or 1041 / 50 = 20.
  EXPECT_EQ(card.card_output.slide_rest, (kFrame / 16) / 50);

  card.post(OrvanCardCommand::Leave);
  card.step(kFrame, &sound);
  EXPECT_EQ(card.card_state, OrvanCardState::Leaving);
  // The fade falls by dt / 8, twice as fast as the slide, so here it loses 2083.
  EXPECT_EQ(card.card_fade, 0xffffu - kFrame / 8);

  // Speech: loud for its first 24576 units, over at 0x10000.
  card.post(OrvanCardCommand::Talk);
  // The clock starts at 1 and gains 24575, stopping one short of 24577, the first quiet value, so
  // the zoom must not have moved.
  card.step(24575 * 32, &sound);
  EXPECT_EQ(card.talk_clock, 24576u);
  EXPECT_EQ(card.card_zoom, CARD_REST_ZOOM);
  card.step(kFrame, &sound);  // now quiet: the card zooms in
  EXPECT_EQ(card.talk_clock, 24576u + kFrame / 32);
  EXPECT_GT(card.card_zoom, CARD_REST_ZOOM);
  card.talk_clock = 0xffff;
  // 32 microseconds add exactly one unit, which takes 0xffff to the end value and resets the clock
  // to silent.
  card.step(32, &sound);
  EXPECT_EQ(card.talk_clock, 0u);
}

TEST(OrvanCard, TiltAndZoomSettleTowardsRest) {
  struct Case {
    OrvanCardState state;
    std::int16_t tilt, zoom, talk_clock;
    std::int16_t tilt_after, zoom_after;
  };
  // Rows two units or less from rest, such as zoom 2559 and 2561, check that a step cannot
  // overshoot. The Talking rows are silent and therefore quiet, so they zoom in at once, and at
  // 5120 neither zoom nor tilt moves.
  const Case cases[] = {
      {OrvanCardState::Idle, -100, 2000, 0, -78, 2039},    {OrvanCardState::Idle, 100, 5120, 0, 81, 4976},
      {OrvanCardState::Idle, -10, 2559, 0, 0, 2560},       {OrvanCardState::Idle, 10, 2561, 0, 0, 2560},
      {OrvanCardState::Leaving, -100, 2000, 0, -78, 2039}, {OrvanCardState::Talking, 0, 2560, 0, 64, 2689},
      {OrvanCardState::Talking, 0, 5120, 0, 0, 5120},
  };
  SoundRecorder sound;
  for (const auto& c : cases) {
    OrvanCard card;
    card.blink_enabled = 0;
    card.card_state = c.state;
    card.card_tilt = c.tilt;
    card.card_zoom = c.zoom;
    card.step(kFrame, &sound);
    EXPECT_EQ(card.card_tilt, c.tilt_after) << c.tilt << " " << c.zoom;
    EXPECT_EQ(card.card_zoom, c.zoom_after) << c.tilt << " " << c.zoom;
  }
}

}  // namespace
}  // namespace qel_game::game_state::orvan_card_test
