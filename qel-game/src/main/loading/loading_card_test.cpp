// The loading card's timer on a clock the test moves, its stage redraws and
// worker waits with the session tape (recorded, then replayed), and the card's
// picture.
#include "qel_game/main/loading/loading_card.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "qel_core/fatal.hpp"
#include "qel_game/main/loading/worker_wait.hpp"
#include "qel_game/presentation/menu_text.hpp"
#include "qel_game/diagnostics/session_log/tape.hpp"
#include "testkit/doubles/loop.hpp"
#include "testkit/process.hpp"
#include "testkit/recording_renderer.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::loading::loading_card_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using session_log::ReplayEntry;
using session_log::Tape;
using Entries = std::vector<ReplayEntry>;

// Counts the callbacks and the frame times they were given.
struct CountingFace final : CardFace {
  std::vector<std::uint32_t> frames;
  std::vector<std::uint64_t> ticks;
  void show(std::uint32_t frame_us, std::uint64_t tick) override {
    frames.push_back(frame_us);
    ticks.push_back(tick);
  }
};

// A tape recording into a file; `entries()` ends the recording and reads back what it wrote.
struct Recording {
  // The order matters: the file's path needs the directory and the tape needs the file.
  // Destruction runs backwards, so the tape is gone before its directory.
  testkit::TempDir dir;
  fs::path file = dir / "run.replay";
  std::optional<Tape> tape{
      std::in_place, session_log::SessionRecorder(*BufferedFile::create(file, RECORDING_BUFFER_BYTES)), std::nullopt};

  Entries entries() {
    // Destroying the tape ends the recording before the file is read. A card built on this tape
    // keeps a reference to it, so it must not be used after this call.
    tape.reset();
    const auto replay = session_log::SessionReplay::parse("qel-game session replay 1\n" + testkit::read_text(file));
    EXPECT_TRUE(replay) << replay.error();
    // A failed parse fails the test, yet returns an empty list so that the caller can go on to its
    // own checks.
    return replay ? replay->entries : Entries{};
  }
};

Tape replaying(Entries entries) { return Tape(std::nullopt, session_log::ReplayCursor(std::move(entries), false)); }

// Runs one wait and rearm per cost and returns the period that results. The clock moves between
// the two calls, which is where a real callback updates and draws, so each cost is exactly what
// rearm measures.
std::uint32_t period_after(std::vector<std::chrono::microseconds> callback_costs) {
  testkit::FakeClock clock;
  testkit::TapeDouble tape;
  auto timer = LoadingCardTimer::arm(clock);
  for (const auto cost : callback_costs) {
    timer.wait_for_callback(tape);
    clock.advance(cost);
    timer.rearm();
  }
  return timer.period_ms();
}

TEST(LoadingCardTimer, APeriodGrowsAfterASlowCallbackAndShrinksOnlyAboveFiftySeconds) {
  EXPECT_EQ(period_after({}), 50u);
  // One microsecond under the limit still counts as quick; the limit itself, on the next line,
  // counts as slow.
  EXPECT_EQ(period_after({43749us}), 50u);
  EXPECT_EQ(period_after({43750us}), 56u);           // 50 × 9 / 8, rounded down
  EXPECT_EQ(period_after({43750us, 43750us}), 63u);  // 56 × 9 / 8
  EXPECT_EQ(period_after({43750us, 1000us}), 56u);   // a grown period stays

  // Grown past 50,000 ms, a quick callback takes an eighth off; at 50,000 or below it does not.
  std::vector<std::chrono::microseconds> slow;
  std::uint32_t period = 50;
  while (period <= SHORTENING_PERIOD_MS) {
    // 50 ms is over the 43.75 ms limit, so every entry lengthens the period. The loop repeats the
    // timer's arithmetic, rounding down at each step, so both reach the same number.
    slow.push_back(50ms);
    period = static_cast<std::uint32_t>(std::uint64_t{period} * 9 / 8);
  }
  // An assertion that ends the test, since the quick callbacks below build on this period.
  ASSERT_EQ(period_after(slow), period);
  auto quick = slow;
  quick.push_back(1ms);
  EXPECT_EQ(period_after(quick), period * 7 / 8);
  quick.push_back(1ms);
  // The last step started at 50,000 or less, so the period is at most 56,250 and an eighth off
  // leaves at most 49,218. That is below the threshold, so the second quick callback changes
  // nothing.
  const std::uint32_t twice = period * 7 / 8;
  EXPECT_EQ(period_after(quick), twice > SHORTENING_PERIOD_MS ? twice * 7 / 8 : twice);
}

TEST(LoadingCardTimer, ACallbackSleepsUntilDueAndItsFrameTimeIsKeptInRange) {
  testkit::FakeClock clock;
  clock.sleep_divisor = 2;  // sleeps end early: the wait sleeps again
  testkit::TapeDouble tape;
  auto timer = LoadingCardTimer::arm(clock);
  // The full 50 ms in microseconds, although the sleeps were cut short: a wait that slept only
  // once would return less.
  EXPECT_EQ(timer.wait_for_callback(tape), 50000u);
  EXPECT_GE(clock.now(), timer.due());
  timer.rearm();
  // No time passed before the rearm, so the period is still 50 ms. The gap is then 400,000 µs,
  // well over the 125,000 µs limit.
  clock.advance(400ms);  // far past due: the frame time is capped
  EXPECT_EQ(timer.wait_for_callback(tape), MAX_CALLBACK_US);
}

TEST(LoadingCardTimer, AReplayedCallbackReturnsItsRecordedTimeWithoutSleeping) {
  testkit::FakeClock clock;
  Tape tape = replaying({{ReplayEntry::CardDelta{9100}}});
  auto timer = LoadingCardTimer::arm(clock);
  EXPECT_EQ(timer.wait_for_callback(tape), 9100u);
  // The timer isn't due yet here, so a live wait would have had to sleep.
  EXPECT_TRUE(clock.sleeps.empty());
  // The replayed wait still marks its instant as the last callback, and the clock has not moved
  // since.
  EXPECT_EQ(timer.last(), clock.now());
}

TEST(LoadingCard, AStageRedrawDrawsOnlyWhenDueAndSaysHowLateItRan) {
  testkit::FakeClock clock;
  Recording r;
  CountingFace face;
  LoadingCard card(LoadingCardTimer::arm(clock), *r.tape, face, 0);

  // Due at 50 ms, so at 30 ms the stage's end draws nothing and prints nothing.
  clock.advance(30ms);
  testing::internal::CaptureStderr();
  card.stage_redraw(13, "'s level checks and music");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(face.frames.empty());

  clock.advance(220ms);  // 200 ms past the due instant
  testing::internal::CaptureStderr();
  card.stage_redraw(13, "'s terrain upload");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Loading card: a callback ran 200000 us late, after world 13's terrain upload\n");
  // 250,000 µs have passed since the arming, so the frame time is capped. The lateness in the
  // message is measured from the due instant and isn't capped.
  ASSERT_EQ(face.frames, std::vector<std::uint32_t>{MAX_CALLBACK_US});
  EXPECT_EQ(card.loading_clock_us(), MAX_CALLBACK_US);
  EXPECT_EQ(face.ticks, std::vector<std::uint64_t>{6});  // 125,000 µs in 20 ms ticks

  // The first redraw drew nothing but still left an entry. The second left two: that a card was
  // due, and its frame time.
  const Entries expected{
      {ReplayEntry::CardDue{false}}, {ReplayEntry::CardDue{true}}, {ReplayEntry::CardDelta{MAX_CALLBACK_US}}};
  EXPECT_EQ(r.entries(), expected);
}

TEST(LoadingCard, WithoutATimerNothingIsDrawnOrRecordedAndTheWorkRunsHere) {
  Recording r;
  CountingFace face;
  // Starts at 40,000 µs, so the check at the end can tell a clock that was advanced from one that
  // was set.
  LoadingCard card(std::nullopt, *r.tape, face, 40000);
  card.stage_redraw(13, "'s sky and water frames");
  card.worker_callback();
  const auto caller = std::this_thread::get_id();
  // With no timer there are no cards to draw while waiting, so the work runs on the calling
  // thread, as the thread ids show.
  const auto worker = wait_for_worker("level 13's overlay reader", card, [] { return std::this_thread::get_id(); });
  EXPECT_EQ(worker, caller);
  EXPECT_EQ(card.wait_for_final_callback(), std::nullopt);
  card.advance_final(UNTIMED_CALLBACK_US);
  // The final card's time is added even without a timer: 40,000 + 7,800 = 47,800 µs.
  EXPECT_EQ(card.loading_clock_us(), 40000u + UNTIMED_CALLBACK_US);
  EXPECT_TRUE(face.frames.empty());
  EXPECT_TRUE(r.entries().empty());
}

// A preparation that takes `real` time on its worker.
auto slow_work(std::chrono::milliseconds real) {
  return [real] {
    std::this_thread::sleep_for(real);
    return 7;
  };
}

TEST(WorkerWait, AReplayDrawsTheRecordedCardsWhateverTheWorkerTakesNow) {
  // Live, on the real clock: the worker outlasts several card periods.
  Recording r;
  CountingFace live_face;
  SteadyClock steady;
  LoadingCard live(LoadingCardTimer::arm(steady), *r.tape, live_face, 0);
  EXPECT_EQ(wait_for_worker("level 13's overlay reader", live, slow_work(180ms)), 7);
  const Entries recorded = r.entries();
  // Only one card is required, because real sleeps vary from run to run; a 180 ms worker against a
  // 50 ms timer normally gives more.
  ASSERT_GE(live_face.frames.size(), 1u);
  // Counts the "due" answers alone. Entries for "not due" and for frame times also stand in the
  // recording and must not be counted as cards.
  const auto dues = std::ranges::count_if(recorded, [](const ReplayEntry& e) {
    const auto* due = std::get_if<ReplayEntry::CardDue>(&e.value);
    return due != nullptr && due->due;
  });
  EXPECT_EQ(static_cast<std::size_t>(dues), live_face.frames.size());

  // Replayed with a worker far quicker, then far slower: the same cards with the same times.
  for (const auto real : {0ms, 400ms}) {
    testkit::FakeClock clock;
    Tape tape = replaying(recorded);
    CountingFace face;
    LoadingCard card(LoadingCardTimer::arm(clock), tape, face, 0);
    EXPECT_EQ(wait_for_worker("level 13's overlay reader", card, slow_work(real)), 7);
    EXPECT_EQ(face.frames, live_face.frames) << real.count();
    // The text on the right is evaluated only when the check fails, which is just when there is
    // one to dereference.
    EXPECT_FALSE(tape.cursor()->parted_text()) << *tape.cursor()->parted_text();
    // An entry left over would mean that the replay asked for fewer answers than the live run did.
    EXPECT_TRUE(tape.cursor()->empty());
  }
}

TEST(WorkerWait, AWorkerThatEndsWithoutItsValueStopsTheProgram) {
  testkit::FakeClock clock;
  testkit::TapeDouble tape;
  CountingFace face;
  LoadingCard card(LoadingCardTimer::arm(clock), tape, face, 0);
  try {
    // The exception is thrown inside the work. The waiting side must turn it into a fatal stop
    // that names the worker, and the text "lost" is not part of that message.
    wait_for_worker("world 13's construction worker", card, []() -> int { throw std::runtime_error("lost"); });
    FAIL() << "the wait returned";
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_EQ(std::string(stop.what()), "world 13's construction worker stopped without a result");
  }
}

TEST(RenderLoadingCard, TheLoadingLineBlinksEveryTwentyTicksBelowTheMiddle) {
  struct Case {
    std::uint64_t tick;
    std::size_t texts;  // entries of the text table; entry 34, if any, reads "Lade"
    const char* shown;  // none: the line is off
  };
  // The ticks are the edges of the blink: 0 and 19 show, 20 and 39 hide, 40 shows again. A table
  // of 34 entries ends at index 33, so it falls back to "Loading"; 35 is the smallest that holds
  // entry 34. The 40-entry case shows that a text doesn't override the hidden phase.
  const Case cases[] = {{0, 0, "Loading"}, {19, 34, "Loading"}, {20, 0, nullptr}, {39, 40, nullptr}, {40, 35, "Lade"}};
  for (const Case& c : cases) {
    std::vector<std::string_view> texts(c.texts, "");
    if (c.texts > LOADING_TEXT_ENTRY) texts[LOADING_TEXT_ENTRY] = "Lade";
    testkit::RecordingRenderer renderer;
    renderer.viewport = {640, 480};
    LoadingCardFrame frame;
    frame.texts = texts;
    frame.tick = c.tick;
    // Four white RGBA pixels, 16 bytes in all.
    const qel_render::CapturedFrame background{std::vector<std::uint8_t>(16, 255), 2, 2};
    frame.background = &background;  // without a branding nothing is drawn behind
    render_loading_card(renderer, frame);
    EXPECT_TRUE(renderer.all<testkit::RecordingRenderer::Fullscreen>().empty());
    ASSERT_FALSE(renderer.calls.empty());
    // The clear must be the second call, right after the scene begins, so that nothing drawn
    // earlier is wiped.
    const auto* clear = std::get_if<testkit::RecordingRenderer::Clear>(&renderer.calls[1]);
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->red + clear->green + clear->blue, 0.0f);
    const auto sprites = renderer.all<testkit::RecordingRenderer::Sprite>();
    if (c.shown == nullptr) {
      EXPECT_TRUE(sprites.empty()) << c.tick;
      continue;
    }
    ASSERT_EQ(sprites.size(), 1u) << c.tick;
    // The frame has no fonts, so the line is drawn as one rasterized sprite; rasterizing the
    // expected text the same way gives the size to compare.
    const auto raster = menu_text::rasterize_text_colored(c.shown, LOADING_COLOUR);
    EXPECT_EQ(sprites[0].width, raster.width) << c.shown;
    EXPECT_EQ(sprites[0].x, static_cast<std::int32_t>((640 - raster.width) / 2));
    // 480 × 11 / 12 = 440 is the line's bottom edge, so its top lies one raster height above.
    EXPECT_EQ(sprites[0].y, static_cast<std::int32_t>(440 - raster.height));
  }
}

}  // namespace
}  // namespace qel_game::loading::loading_card_test
