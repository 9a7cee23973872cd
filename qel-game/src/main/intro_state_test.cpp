// The intro film state: frames by elapsed time, skipping, quitting, the end.
#include "qel_game/main/intro_state.hpp"

#include <gtest/gtest.h>

#include "testkit/avi_writer.hpp"
#include "testkit/doubles/loop.hpp"
#include "testkit/stub_renderer.hpp"

namespace qel_game::intro_state_test {
namespace {

using namespace std::chrono_literals;
using Input = WindowInput;

// Three 4x4 frames at 10 frames a second.
IntroFilm small_film() {
  testkit::AviWriter writer(4, 4);
  writer.microseconds_per_frame(100000).stream_rate(10, 1);
  for (std::uint16_t colour : {0x001f, 0x03e0, 0x7c00}) writer.frame(testkit::Msv1Frame().fill(colour).bytes());
  auto film = qel_formats::avi::AviPlayer::open(writer.bytes());
  EXPECT_TRUE(film);
  // The film carries no sound object, so the state's play and stop branches are not entered.
  return IntroFilm{std::move(*film), std::nullopt};
}

// The state and its collaborators for one test. The clock starts at 100 s rather than zero, so an
// elapsed time counted from zero instead of from the first shown frame would show up.
struct IntroFixture {
  testkit::FakeClock clock{100s};
  testkit::TapeDouble tape;
  testkit::StubRenderer renderer;
  IntroPlayback playback{small_film(), std::nullopt};
  FrameInput input;

  IntroOutcome frame(std::vector<Input> events = {}, std::vector<PadAction> actions = {}) {
    input.clear();
    input.events = std::move(events);
    input.pad_actions = std::move(actions);
    return run_intro_frame(playback, input, tape, clock, renderer);
  }
  std::optional<std::size_t> shown() const {
    return playback.intro ? playback.intro->film.last_decoded() : std::nullopt;
  }
};

TEST(IntroState, FramesFollowTheTimeSinceTheFirstShownFrame) {
  IntroFixture f;
  f.clock.advance(5s);  // set-up time does not count
  EXPECT_EQ(f.frame(), IntroOutcome::Showing);
  EXPECT_EQ(f.shown(), 0u);
  // This is 105 s, the time of the first frame, and not the 100 s at which the fixture was made.
  EXPECT_EQ(f.playback.film_start, f.clock.time);
  EXPECT_EQ(f.renderer.calls.clears, 1);
  EXPECT_EQ(f.renderer.calls.fullscreen_draws, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{4, 4}}));
  EXPECT_EQ(f.renderer.calls.presents, 1);

  f.clock.advance(250ms);
  EXPECT_EQ(f.frame(), IntroOutcome::Showing);
  // 0.25 / 0.1 is 2.5, cut down to 2; frame 1 is not shown at all, as frames are dropped to keep
  // time.
  EXPECT_EQ(f.shown(), 2u);
  // At 300 ms the division by the frame time (0.3 / 0.1) falls just short of 3.
  f.clock.advance(50ms);
  EXPECT_EQ(f.frame(), IntroOutcome::Showing);
  EXPECT_EQ(f.shown(), 2u);
  f.clock.advance(1ms);  // index 3 reaches the frame count
  EXPECT_EQ(f.frame(), IntroOutcome::FilmOver);
  EXPECT_FALSE(f.playback.intro);
  EXPECT_FALSE(f.playback.film_start);
  // The three shown frames account for all presents; the call that ends the film draws nothing.
  EXPECT_EQ(f.renderer.calls.presents, 3);
  EXPECT_EQ(f.renderer.calls.clears, 3);
}

TEST(IntroState, AReplayShowsTheRecordedFramesWhateverTheTime) {
  IntroFixture f;
  // Indices taken from the tape may jump ahead and go back; 3 equals the frame count, so it ends
  // the loop without being shown.
  f.tape.intro_frames = {0, 2, 1, 3};
  std::vector<std::size_t> shown;
  while (f.frame() == IntroOutcome::Showing) {
    shown.push_back(*f.shown());
    // An hour is far past the film's 0.3 s, so an index taken from the clock would end the film on
    // the second call.
    f.clock.advance(1h);
  }
  EXPECT_EQ(shown, (std::vector<std::size_t>{0, 2, 1}));
}

TEST(IntroState, AnyKeyButShiftOrAMouseButtonOrTheSkipActionSkips) {
  struct Case {
    const char* what;
    std::vector<Input> events;
    std::vector<PadAction> actions;
    IntroOutcome outcome;
  };
  // In the last case the quit comes after the key, so it must win even though the skip was already
  // noted.
  const Case cases[] = {
      {"left shift", {Input{Input::KeyDown{static_cast<std::int32_t>(KEY_LEFT_SHIFT)}}}, {}, IntroOutcome::Showing},
      {"right shift", {Input{Input::KeyDown{static_cast<std::int32_t>(KEY_RIGHT_SHIFT)}}}, {}, IntroOutcome::Showing},
      {"a key", {Input{Input::KeyDown{'a'}}}, {}, IntroOutcome::FilmOver},
      {"a key's release", {Input{Input::KeyUp{'a'}}}, {}, IntroOutcome::Showing},
      {"a mouse button", {Input{Input::MouseDown{1}}}, {}, IntroOutcome::FilmOver},
      {"mouse motion", {Input{Input::MouseMotion{3, 3}}}, {}, IntroOutcome::Showing},
      {"the skip action", {}, {{PAD_ACTION_SKIP, 0}}, IntroOutcome::FilmOver},
      {"another action", {}, {{1, 0}}, IntroOutcome::Showing},
      {"a quit with a skip quits", {Input{Input::KeyDown{'a'}}, Input{Input::Quit{}}}, {}, IntroOutcome::Quit},
  };
  for (const auto& c : cases) {
    IntroFixture f;
    EXPECT_EQ(f.frame(), IntroOutcome::Showing);
    // The clock has not moved since the first frame, so the film is still at frame 0 and FilmOver
    // can only come from a skip.
    EXPECT_EQ(f.frame(c.events, c.actions), c.outcome) << c.what;
  }
}

TEST(IntroState, AResizeReachesTheRenderer) {
  IntroFixture f;
  f.frame({Input{Input::Resized{800, 600}}});
  EXPECT_EQ(f.renderer.calls.resizes, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{800, 600}}));
}

TEST(IntroState, WithoutAFilmTheFrontEndOpensAtOnce) {
  IntroFixture f;
  // The start is empty too, as it is after a film has ended.
  f.playback.intro.reset();
  EXPECT_EQ(f.frame(), IntroOutcome::FilmOver);
  EXPECT_EQ(f.renderer.calls.presents, 0);
}

}  // namespace
}  // namespace qel_game::intro_state_test
