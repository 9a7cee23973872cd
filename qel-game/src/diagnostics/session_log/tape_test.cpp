// The session tape: what a recording run writes, what a replay hands back in
// its place, where a replay parts from its recording and how it ends.
#include "qel_game/diagnostics/session_log/tape.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::session_log::tape_test {
namespace {

namespace fs = std::filesystem;
using E = ReplayEntry;
using Input = WindowInput;
using Entries = std::vector<ReplayEntry>;

constexpr std::uint32_t PANEL_WINDOW = 7;

Input key_down(std::int32_t key) { return Input{Input::KeyDown{key}}; }
Input key_up(std::int32_t key) { return Input{Input::KeyUp{key}}; }

// A tape recording into a file of its own; `entries()` reads back what it wrote.
struct Recording {
  testkit::TempDir dir;
  fs::path file = dir / "run.replay";
  Tape tape{SessionRecorder(*BufferedFile::create(file, RECORDING_BUFFER_BYTES)), std::nullopt};

  Entries entries() const {
    const auto replay = SessionReplay::parse("qel-game session replay 1\n" + testkit::read_text(file));
    EXPECT_TRUE(replay) << replay.error();
    return replay ? replay->entries : Entries{};
  }
};

Tape replaying(Entries entries, bool resume = false) {
  return Tape(std::nullopt, ReplayCursor(std::move(entries), resume));
}

TEST(Tape, RecordsEachFramesClockInputAndController) {
  Recording r;
  r.tape.record_frame(20000);
  std::vector<Input> events{key_down('a'),
                            Input{Input::MouseMotion{3, -4}},
                            Input{Input::MouseDown{1}},
                            Input{Input::OtherWindowClick{PANEL_WINDOW, 1, 2}},
                            Input{Input::CloseRequested{PANEL_WINDOW}},
                            key_up('a'),
                            Input{Input::FocusLost{}},
                            Input{Input::CloseRequested{1}}};
  std::vector<KeyTiming> keys{{'a', true, 1000}, {'a', false, 5000}};
  r.tape.frame_input(events, keys, PANEL_WINDOW);
  EXPECT_EQ(r.tape.controller(std::nullopt), std::nullopt);
  // The recorded entries are on disk at the end of each frame's input.
  EXPECT_EQ(r.entries(), (Entries{{E::Frame{20000}},
                                  {E::Key{'a', true, 1000}},
                                  {E::MouseMotion{3, -4}},
                                  {E::MouseButton{1, true}},
                                  {E::Key{'a', false, 5000}},
                                  {E::Focus{false}},
                                  {E::Quit{}}}));
  // The live input goes on as it was.
  EXPECT_EQ(events.size(), 8u);

  r.tape.record_frame(20000);
  std::vector<Input> none;
  std::vector<KeyTiming> no_keys;
  r.tape.frame_input(none, no_keys, std::nullopt);
  r.tape.controller(std::nullopt);  // unchanged: no second line
  r.tape.record_frame(8000);
  r.tape.stop_recording();
  r.tape.stop_recording();
  EXPECT_FALSE(r.tape.recording());
  const Entries all = r.entries();
  ASSERT_EQ(all.size(), 11u);
  EXPECT_EQ(all[7], (ReplayEntry{E::Controller{std::nullopt}}));
  EXPECT_EQ(all[8], (ReplayEntry{E::Frame{20000}}));
  EXPECT_EQ(all[9], (ReplayEntry{E::Frame{8000}}));
  EXPECT_EQ(all[10], (ReplayEntry{E::End{"network play, whose peers a replay cannot reproduce"}}));
}

TEST(Tape, AKeyEventWithoutItsOffsetIsAProgramError) {
  Recording r;
  std::vector<Input> events{key_down('a')};
  std::vector<KeyTiming> keys;
  EXPECT_THROW(r.tape.frame_input(events, keys, std::nullopt), qel_core::FatalStop);
}

TEST(Tape, AReplayHandsBackTheRecordedFrameInPlaceOfTheLiveOne) {
  Tape tape = replaying({{E::Frame{20000}},
                         {E::Key{'b', true, 300}},
                         {E::Controller{std::nullopt}},
                         {E::Resize{640, 480}},
                         {E::Focus{true}},
                         {E::IntroFrame{5}},
                         {E::Frame{30000}}});
  EXPECT_EQ(tape.replayed_frame().micros, 20000u);
  std::vector<Input> events{key_down('z'), Input{Input::CloseRequested{1}}, Input{Input::Quit{}}};
  std::vector<KeyTiming> keys{{'z', true, 0}};
  tape.frame_input(events, keys, std::nullopt);
  // The live events are dropped, except that a quit still ends the run.
  EXPECT_EQ(events, (std::vector<Input>{key_down('b'), Input{Input::Resized{640, 480}}, Input{Input::FocusGained{}},
                                        Input{Input::Quit{}}}));
  EXPECT_EQ(keys, (std::vector<KeyTiming>{{'b', true, 300}}));
  EXPECT_EQ(tape.intro_frame(Instant{0}, Instant{std::chrono::seconds(100)}, 15.0f), 5u);
  EXPECT_EQ(tape.replayed_frame().micros, 30000u);

  const ReplayedClock end = tape.replayed_frame();
  EXPECT_EQ(end.kind, ReplayedClock::Kind::Ended);
  EXPECT_EQ(end.message, "the recording ends there");
  EXPECT_EQ(end.frames, 2u);
  EXPECT_FALSE(tape.cursor());
  // Live from here.
  EXPECT_EQ(tape.replayed_frame().kind, ReplayedClock::Kind::Live);
}

TEST(Tape, TheReplayEndsWithTheMessageOfWhatItMeets) {
  struct Case {
    Entries entries;
    bool resume;
    std::string message;
  };
  const Case cases[] = {
      {{{E::Frame{8000}}, {E::End{"the user quit"}}}, false, "the recording stopped there: the user quit"},
      {{{E::Frame{8000}}, {E::Key{'a', true, 0}}},
       true,
       "the game went another way than the recording at its entry 2: it read the next frame where the recording holds "
       "Key { key: 97, pressed: true, offset_us: 0 }"},
  };
  for (const Case& c : cases) {
    Tape tape = replaying(c.entries, c.resume);
    ASSERT_EQ(tape.replayed_frame().kind, ReplayedClock::Kind::Frame);
    const ReplayedClock end = tape.replayed_frame();
    EXPECT_EQ(end.kind, ReplayedClock::Kind::Ended);
    EXPECT_EQ(end.message, c.message);
    EXPECT_EQ(end.frames, 1u);
    EXPECT_EQ(end.resume, c.resume);
  }
}

TEST(Tape, AnExpectedEntryOfAnotherKindPartsTheReplay) {
  Tape tape = replaying({{E::Frame{8000}}, {E::Controller{std::nullopt}}, {E::Key{'a', true, 0}}, {E::Frame{8000}}});
  ASSERT_EQ(tape.replayed_frame().kind, ReplayedClock::Kind::Frame);
  // The intro asks for its frame where a key stands: the replay parts, the
  // film's frame is live.
  const Instant start{0};
  EXPECT_EQ(tape.intro_frame(start, Instant{std::chrono::milliseconds(2500)}, 10.0f), 25u);
  const std::string parted =
      "the game went another way than the recording at its entry 2: it read the intro movie's frame where the "
      "recording holds Controller { sample: None }";
  EXPECT_EQ(tape.cursor()->parted_text(), parted);
  // The input still reads up to the next frame entry while the cursor lasts.
  std::vector<Input> events;
  std::vector<KeyTiming> keys;
  tape.frame_input(events, keys, std::nullopt);
  EXPECT_EQ(events, std::vector<Input>{key_down('a')});
  // Later steps are live; the next frame ends the replay with the parting.
  EXPECT_TRUE(tape.card_due(true));
  EXPECT_EQ(tape.card_delta(200000), 125000u);
  EXPECT_EQ(tape.replayed_frame().message, parted);
}

TEST(Tape, TheLoadingCardsStepsTakeTheirEntriesAndAnEmptyQueuePartsWithTheLabel) {
  Recording r;
  Tape tape(SessionRecorder(*BufferedFile::create(r.file, RECORDING_BUFFER_BYTES)),
            ReplayCursor({{E::CardDue{true}}, {E::CardDelta{4000}}}, false));
  EXPECT_TRUE(tape.card_due(false));
  EXPECT_EQ(tape.card_delta(9000), 4000u);
  EXPECT_EQ(tape.card_delta(9000), 9000u);
  EXPECT_EQ(tape.cursor()->parted_text(), "the recording ends before a loading card callback");
  std::vector<Input> events;
  std::vector<KeyTiming> keys;
  tape.frame_input(events, keys, std::nullopt);
  // A replayed run records what it plays, the live values after the parting too.
  EXPECT_EQ(r.entries(), (Entries{{E::CardDue{true}}, {E::CardDelta{4000}}, {E::CardDelta{9000}}}));
}

TEST(Tape, TheControllerOfAReplayIsTheLastRecordedOne) {
  qel_render::window::pad::PadSnapshot pad;
  pad.left_x = 100;
  const ControllerSample recorded = pad;
  Tape tape = replaying({{E::Controller{recorded}}, {E::Frame{8000}}});
  const ControllerSample live = qel_render::window::pad::PadSnapshot{};
  EXPECT_EQ(tape.controller(live), std::nullopt);  // none recorded yet
  std::vector<Input> events;
  std::vector<KeyTiming> keys;
  tape.frame_input(events, keys, std::nullopt);
  EXPECT_EQ(tape.controller(live), recorded);
  Tape plain(std::nullopt, std::nullopt);
  EXPECT_EQ(plain.controller(live), live);
}

}  // namespace
}  // namespace qel_game::session_log::tape_test
