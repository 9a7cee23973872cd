// Whole runs of the loop in this process, headless, over the sample
// installation: set-up, the states visited, the clock, the intro chain, the
// recording head and the ends of a run.
#include "qel_game/main/run_game.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "qel_core/fatal.hpp"
#include "qel_core/verbose.hpp"
#include "qel_formats/ovl.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/population/raw_position.hpp"
#include "qel_game/main/menu_frame.hpp"
#include "testkit/doubles/level_install.hpp"
#include "testkit/doubles/loop.hpp"
#include "testkit/doubles/network.hpp"
#include "testkit/ovl_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"

namespace qel_game::run_game_test {
namespace {

namespace fs = std::filesystem;
using Frames = std::vector<testkit::ProbeDouble::Frame>;

// Binary, so that line ends arrive as written. A file that cannot be opened gives an empty text,
// which shows up as a failed check of its content.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A closing newline adds no empty line: "a\nb\n" gives two lines, as "a\nb" does.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> labels(const Frames& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames) out.push_back(f.state);
  return out;
}

// The flag is global to the process. Clearing it in the destructor keeps a failed ASSERT, which
// returns early, from leaving it on for later tests. It is set to false, not to its earlier value,
// so these objects must not be nested.
class VerboseOn {
 public:
  VerboseOn() { qel_core::VERBOSE.store(true); }
  ~VerboseOn() { qel_core::VERBOSE.store(false); }
};

class RunGame : public ::testing::Test {
 protected:
  // A hidden software run over the sample with a portable settings folder and
  // a clock that moves only when slept on; the probe notes every frame.
  RunRequest request(std::uint64_t frames) {
    RunRequest r;
    r.data_dir = sample();
    r.renderer = "software";
    // A registry kept in the scratch folder, so that the run neither reads nor changes the user's
    // own settings.
    r.registry.emplace(scratch / "registry.json");
    r.probe.settings = scratch / "settings";
    r.probe.hidden = true;
    // The limit is a frame number, not a count. The two agree here because the first recorded
    // frame is number 1.
    r.probe.frames = frames;
    // 20 ms for every frame. Tests of live or replayed time reset this first.
    r.probe.fixed_step_us = 20000;
    r.hooks.clock = clock;
    auto probe = std::make_unique<testkit::ProbeDouble>();
    // The request takes the probe with it, so the results come back through pointers to the
    // fixture's members, which outlive the run.
    probe->frames = &seen;
    probe->run_done_calls = &run_done_calls;
    r.hooks.probe = std::move(probe);
    return r;
  }

  // Two frames of a debug boot into level 21 of the installation in `data`:
  // what the run wrote to stderr; the phases the crash log was told go to
  // `phases`.
  std::string debug_boot_into_level_21(const fs::path& data, std::vector<RunPhase>& phases) {
    auto r = request(2);
    r.data_dir = data;
    r.debug_boot = true;
    r.skip_intro = true;
    r.level = 21;
    auto notes = std::make_unique<testkit::CrashNotesDouble>();
    notes->phases = &phases;
    r.hooks.crash_notes = std::move(notes);
    testing::internal::CaptureStderr();
    const bool ran = run_game(std::move(r)).has_value();
    const std::string err = testing::internal::GetCapturedStderr();
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a function that
    // returns a string does not allow.
    EXPECT_TRUE(ran) << err;
    return err;
  }

  // Two frames of a debug boot into level 13 with a start pose at (256, 0, -512), heading 16384.
  RunRequest debug_boot(std::optional<std::array<std::int16_t, 2>> attitude = std::nullopt) {
    auto r = request(2);
    r.debug_boot = true;
    r.skip_intro = true;
    probe::StartState start;
    start.level = 13;
    start.position = probe::Triple{256, 0, -512};
    // Angle words count 65536 to the turn, so 16384 is a quarter turn.
    start.heading = 16384;
    start.attitude = attitude;
    r.probe.start_state = start;
    return r;
  }

  // One sample is shared by the tests. A test that changes files of the installation has to work
  // on a copy.
  static const fs::path& sample() { return testkit::sample_installation(QEL_SAMPLE_TOOL); }

  testkit::TempDir scratch;
  // Shared with the run, so that the sleeps and the time can still be read after the run has
  // ended.
  std::shared_ptr<testkit::FakeClock> clock = std::make_shared<testkit::FakeClock>();
  Frames seen;
  int run_done_calls = 0;
};

TEST_F(RunGame, SkippingTheIntroRunsMenuFramesOnTheFixedStep) {
  auto r = request(4);
  r.skip_intro = true;
  std::vector<std::string> noted;
  std::vector<std::uint64_t> heartbeats;
  auto notes = std::make_unique<testkit::CrashNotesDouble>();
  notes->labels = &noted;
  notes->heartbeats = &heartbeats;
  r.hooks.crash_notes = std::move(notes);
  ASSERT_TRUE(run_game(std::move(r)));

  ASSERT_EQ(seen.size(), 4u);
  // The expected value comes from two steps of a freshly made generator: that is how far the run's
  // own generator has moved when the first frame is recorded.
  qel_formats::world_random::WorldRandom random;
  random.next();
  const std::uint32_t after_two_steps = random.next();
  // The first menu frame only takes the card; the second draws it, which takes
  // 7.8 ms of game time, and carries its own step into the third.
  const std::uint64_t ticks[] = {0, 0, 2, 3};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // With no first number in the request, the recorded frames count from 1.
    EXPECT_EQ(seen[i].number, i + 1);
    EXPECT_EQ(seen[i].state, "menu");
    EXPECT_EQ(seen[i].frame_step_us, 20000u);
    EXPECT_EQ(seen[i].tick, ticks[i]) << i;
  }
  EXPECT_EQ(seen[0].rng_state, after_two_steps);
  EXPECT_EQ(run_done_calls, 1);
  EXPECT_EQ(heartbeats, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(noted, (std::vector<std::string>(4, "menu")));
  // A fixed step never waits for real time, so the fake clock is not slept on.
  EXPECT_TRUE(clock->sleeps.empty());
}

TEST_F(RunGame, AFrameNumberThatStartsAboveZeroWritesOutputsFromTheFirstHead) {
  // The limit of 12 is the last frame's number: starting at 10, the run records 10, 11 and 12,
  // three frames.
  auto r = request(12);
  r.skip_intro = true;
  r.first_frame_number = 10;
  ASSERT_TRUE(run_game(std::move(r)));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen.front().number, 10u);
  EXPECT_EQ(seen.back().number, 12u);
}

TEST_F(RunGame, TheIntroPlaysUntilAKeySkipsIt) {
  auto r = request(4);
  auto keys = std::make_unique<testkit::ScriptedKeysDouble>();
  // The script is keyed by frame number, so the key goes down in the third frame. An ordinary
  // letter is enough to skip the film.
  keys->by_frame[3] = {WindowInput{WindowInput::KeyDown{'a'}}};
  r.hooks.scripted_keys = std::move(keys);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(run_game(std::move(r)));
  testing::internal::GetCapturedStderr();
  // Each frame is noted in the state it ended in: the third ends in the menu.
  EXPECT_EQ(labels(seen), (std::vector<std::string>{"intro", "intro", "menu", "menu"}));
}

TEST_F(RunGame, ASpaceDuringTheOpeningStoryOpensThePostIntroMenuInThatFrame) {
  auto r = request(4);
  r.debug_boot = true;
  r.skip_intro = true;
  // This level boots into the opening cinematic instead of into play, as the first label below
  // shows.
  r.level = 50;
  r.probe.fixed_step_us = 125000;
  auto keys = std::make_unique<testkit::ScriptedKeysDouble>();
  keys->by_frame[3] = {WindowInput{WindowInput::KeyDown{' '}}};
  r.hooks.scripted_keys = std::move(keys);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(run_game(std::move(r)));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(labels(seen),
            (std::vector<std::string>{"opening_cinematic", "opening_cinematic", "post_intro", "post_intro"}));
  // The skip starts the post-intro menu's clock afresh: its first frame is 125 ms in.
  EXPECT_EQ(seen[3].tick, 6u);
}

TEST_F(RunGame, HostingFromTheNetworkScreensLoadsTheTypedWorld) {
  // 110 frames leave ten after the host command in frame 100, enough to see that the loaded world
  // keeps playing.
  auto r = request(110);
  r.skip_intro = true;
  r.probe.fixed_step_us = 125000;
  auto sessions = std::make_shared<testkit::RecordingSessions>();
  r.network_sessions = sessions;
  auto keys = std::make_unique<testkit::ScriptedKeysDouble>();
  // Down and up arrive in the same frame, so no key is still held when the next one is pressed.
  const auto press = [](std::int32_t key) {
    return std::vector<WindowInput>{WindowInput{WindowInput::KeyDown{key}}, WindowInput{WindowInput::KeyUp{key}}};
  };
  // The frame numbers are the script's clock: at 125 ms a step, frame 40 is five seconds into the
  // run. Each key is meant for the screen that the one before it opened, so their order and
  // spacing matter.
  keys->by_frame[40] = press(menu_frame::keys::LEFT);     // round the ring to the network games
  keys->by_frame[50] = press(menu_frame::keys::RETURN);   // the connection choice
  keys->by_frame[65] = press(menu_frame::keys::RETURN);   // the address entry
  keys->by_frame[80] = press(menu_frame::keys::RETURN);   // the search on the local network
  keys->by_frame[95] = press('4');                        // the fourth host world, 17
  keys->by_frame[100] = press(menu_frame::keys::RETURN);  // host
  r.hooks.scripted_keys = std::move(keys);
  const VerboseOn verbose;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(run_game(std::move(r)));
  const std::string err = testing::internal::GetCapturedStderr();

  // The list refreshes while it shows; the hosted game stays open while its
  // world, the sample's level 29, is built and played, and the run's end closes it.
  const testkit::Log& log = sessions->log;
  // ASSERT, because the checks below index the log from both ends: the first two and the last two
  // entries are four different ones only from this size on.
  ASSERT_GE(log.size(), 4u) << err;
  EXPECT_EQ(log.front(), "search ");
  // Only the start of the entry is compared; what follows it is left open.
  EXPECT_EQ(log[1].substr(0, 8), "refresh ");
  EXPECT_EQ(log[log.size() - 2], "host ring pilot 47629 " + sample().string());
  EXPECT_EQ(log.back(), "close");
  EXPECT_NE(err.find("Network: hosting ring in world 17\n"), std::string::npos) << err;
  const auto states = labels(seen);
  ASSERT_EQ(states.size(), 110u);
  // The frame of the host command ends in the load, which builds the world whole.
  EXPECT_EQ(std::ranges::find(states, "loading") - states.begin(), 99);
  // Index i holds frame i + 1. Frame 99 is still the menu, frame 100 takes the host key and ends
  // in the load, and frames 101 to 110 play.
  EXPECT_EQ(states[98], "menu");
  EXPECT_EQ(std::vector(states.begin() + 100, states.end()), std::vector<std::string>(10, "playing"));
}

TEST_F(RunGame, WithoutAFilmTheRunStartsInTheMenu) {
  testkit::TempDir copy;
  // The films are deleted below, which must not touch the shared sample.
  fs::copy(sample(), copy.path(), fs::copy_options::recursive);
  // Both films go, and the request does not skip the intro, so it is their absence that brings the
  // run straight to the menu.
  fs::remove(copy / "BANNERHI.AVI");
  fs::remove(copy / "BANNERLO.AVI");
  auto r = request(2);
  r.data_dir = copy.path();
  ASSERT_TRUE(run_game(std::move(r)));
  EXPECT_EQ(labels(seen), (std::vector<std::string>{"menu", "menu"}));
}

// A copy of the sample in `into` whose level `number` has no landscape: its
// overlay in every display tier, written again without section 10.
fs::path sample_without_landscape(const fs::path& into, int number) {
  fs::copy(testkit::sample_installation(QEL_SAMPLE_TOOL), into, fs::copy_options::recursive);
  // All four tiers are rewritten, so the level lacks its landscape whichever tier the run reads.
  // For level 21 the names run from 0X21XX.OVL to 3X21XX.OVL.
  for (int tier = 0; tier < 4; ++tier) {
    const fs::path file = into / "Overlay" / fmt::format("{}X{}XX.OVL", tier, number);
    const auto ovl = qel_formats::ovl::OvlFile::parse(testkit::read_file(file));
    EXPECT_TRUE(ovl) << file;
    // EXPECT only notes the failure, so the loop has to stop here before a failed parse is
    // dereferenced.
    if (!ovl) break;
    testkit::OvlWriter w;
    for (const auto& section : ovl->sections) {
      // The other sections keep their order, header values and data, so the missing landscape is
      // the only thing a load can stumble over.
      if (section.index != 10) w.section(section.index, section.header_value, section.data);
    }
    testkit::write_file(file, w.bytes());
  }
  return into;
}

TEST_F(RunGame, ADebugBootLoadsItsLevelInItsFirstFrame) {
  std::vector<RunPhase> phases;
  const std::string err = debug_boot_into_level_21(sample(), phases);
  EXPECT_NE(err.find("Debug boot: loading overlay 21, skipping intro and menu\n"), std::string::npos) << err;
  // Checked together with the states below: a blocked load would name itself here and end its
  // frame in the returning state.
  EXPECT_EQ(err.find("initialization blocked"), std::string::npos) << err;
  EXPECT_EQ(labels(seen), (std::vector<std::string>{"playing", "playing"}));
  // The crash log knows a world was loading, and that frames run again after it.
  EXPECT_EQ(phases, (std::vector<RunPhase>{RunPhase::LoadingWorld, RunPhase::Frame}));
}

TEST_F(RunGame, ADebugBootIntoALevelWithoutALandscapeGoesBackToTheFrontEnd) {
  testkit::TempDir copy;
  std::vector<RunPhase> phases;
  // The temporary folder belongs to the test, so the altered copy lasts for the whole run.
  const std::string err = debug_boot_into_level_21(sample_without_landscape(copy.path(), 21), phases);
  // Its actors have no ground to stand on: the load fails after the level was
  // installed, and the run goes back to the front end.
  EXPECT_NE(err.find("Level 21 initialization blocked: authored world construction: NativeActorConstruction { "
                     "spawn_index: 2, reason: \"missing constructor terrain\" }\n"),
            std::string::npos)
      << err;
  // The first frame loads, fails and ends in the returning state; the second does the teardown and
  // ends in the menu.
  EXPECT_EQ(labels(seen), (std::vector<std::string>{"returning_to_frontend", "menu"}));
  // The same phases as for a load that succeeds: a failed one must not leave the crash log saying
  // that a world is still loading.
  EXPECT_EQ(phases, (std::vector<RunPhase>{RunPhase::LoadingWorld, RunPhase::Frame}));
}

TEST_F(RunGame, AnAdoptionRefusedAtTheFreshGuardsReturnsToTheMenuTheNextFrame) {
  auto r = request(3);
  r.debug_boot = true;
  r.skip_intro = true;
  r.level = 13;
  // Shared with the run's hooks, so that the list of adoptions asked for can be read after the
  // run.
  auto fresh = std::make_shared<testkit::ScriptedFreshAdoptions>();
  r.hooks.fresh_adoptions = fresh;
  const VerboseOn verbose;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(run_game(std::move(r)));
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string refusal =
      "Level 13 initialization blocked while adopting Type-47 production: GraphUnavailable { entity_id: 73 }\n";
  // The position is kept because the order counts: the return to the menu is searched for from
  // here on, so the same line printed earlier would not pass.
  const auto refused = err.find(refusal);
  ASSERT_NE(refused, std::string::npos) << err;
  // The refused adoption is the last one asked for, so the load went no further after the refusal.
  EXPECT_EQ(fresh->asked.back(), AdoptionOperation::FreshLevel1Type47Scheduler);
  // The level never went live: no completion, no last card of the load.
  EXPECT_EQ(err.find("Loading card: final callback"), std::string::npos) << err;
  EXPECT_NE(err.find("Returning to menu...\n", refused), std::string::npos) << err;
  EXPECT_EQ(labels(seen), (std::vector<std::string>{"returning_to_frontend", "menu", "menu"}));
}

TEST_F(RunGame, ADebugBootHandsTheStartPoseToThePlayerCraftWhoseStateEachFrameReports) {
  auto r = debug_boot();
  std::vector<probe::StartPose> poses;
  auto craft = std::make_unique<testkit::PlayerCraftDouble>();
  craft->poses = &poses;
  // A state that the double reports as its own. It differs from what a new craft would show, so
  // finding it in the record proves that the frame asked the hook.
  probe::PlayerCraftState flown;
  flown.pitch = 0.5f;
  flown.mode = probe::VehicleMode::Vtol;
  flown.health = 40;
  craft->flown = flown;
  r.hooks.player_craft = std::move(craft);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(run_game(std::move(r)));
  testing::internal::GetCapturedStderr();
  // Exactly one pose for two frames: the start pose is handed over once, at the load. Its last two
  // parts are empty because the request gave no attitude.
  EXPECT_EQ(poses, (std::vector<probe::StartPose>{{{256, 0, -512}, 16384, std::nullopt, std::nullopt}}));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].craft, flown);
}

TEST_F(RunGame, ADebugBootPlacesTheRunsOwnCraftAtTheStartPoseAndReportsItEachFrame) {
  // Pitch and roll as angle words. The negative roll checks how such a word is turned into
  // radians.
  auto r = debug_boot(std::array<std::int16_t, 2>{4096, -8192});
  testing::internal::CaptureStderr();
  ASSERT_TRUE(run_game(std::move(r)));
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(labels(seen), (std::vector<std::string>{"playing", "playing"}));
  ASSERT_TRUE(seen[1].craft.has_value());
  ASSERT_TRUE(seen[1].player_position_raw.has_value());
  // The record carries the position packed into one value, so it is unpacked before its parts are
  // compared.
  const entity::RawPosition at = entity::RawPosition::from_packed(*seen[1].player_position_raw);
  EXPECT_EQ(at.x, 256);
  // The parts are unsigned 16-bit words, in which -512 reads as 65024.
  EXPECT_EQ(at.z, static_cast<std::uint16_t>(-512));
  // The attitude words as radians: a sixteenth of a turn, and seven eighths.
  EXPECT_NEAR(seen[1].craft->pitch, 0.3927f, 1e-3f);
  // -8192 is read as 57344 of 65536, that is 0.875 of a turn, and 0.875 times 6.2832 is 5.4978.
  // The angle comes out positive, not as a negative eighth.
  EXPECT_NEAR(seen[1].craft->roll, 5.4978f, 1e-3f);
  EXPECT_EQ(seen[1].craft->mode, probe::VehicleMode::Hover);
  EXPECT_GT(seen[1].craft->health, 0);
}

TEST_F(RunGame, AQuitEndsTheRunNormallyAfterTheFirstMenuFrame) {
  auto r = request(100);
  r.skip_intro = true;
  r.hooks.make_tape = [](std::optional<BufferedFile>, ReplayPlayback*) {
    auto tape = std::make_unique<testkit::TapeDouble>();
    // The quit comes from the tape as a replayed event, so no window has to send it.
    tape->replayed_events = std::vector<WindowInput>{WindowInput{WindowInput::Quit{}}};
    return tape;
  };
  ASSERT_TRUE(run_game(std::move(r)));
  // The frame that takes the quit is still recorded, and none follows it, far below the limit of
  // 100.
  EXPECT_EQ(seen.size(), 1u);
  // A quit saves no final snapshot: the logs reach their files as they close.
  EXPECT_EQ(run_done_calls, 0);
}

TEST_F(RunGame, TheEndOfAReplayEndsTheRunNormally) {
  auto r = request(100);
  r.skip_intro = true;
  // Without a fixed step the tape's clock answers decide the length of the frames.
  r.probe.fixed_step_us.reset();
  r.hooks.make_tape = [](std::optional<BufferedFile>, ReplayPlayback*) {
    auto tape = std::make_unique<testkit::TapeDouble>();
    // The 2 is the number of frames played, which the message below repeats. This answer ends the
    // run and makes no third frame.
    ReplayedClock ended{ReplayedClock::Kind::Ended, 0, "the recording ends there", 2, false};
    tape->clock_answers = {
        {ReplayedClock::Kind::Frame, 8000, "", 0, false}, {ReplayedClock::Kind::Frame, 30000, "", 0, false}, ended};
    return tape;
  };
  testing::internal::CaptureStderr();
  ASSERT_TRUE(run_game(std::move(r)));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Session replay: the recording ends there, after 2 frames\n"),
            std::string::npos);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].frame_step_us, 8000u);
  EXPECT_EQ(seen[1].frame_step_us, 30000u);
  // Unlike a quit, the end of a replay asks the probe for its closing output.
  EXPECT_EQ(run_done_calls, 1);
  EXPECT_TRUE(clock->sleeps.empty());
}

TEST_F(RunGame, ALiveRunSleepsBetweenFrames) {
  auto r = request(3);
  r.skip_intro = true;
  // Dropping the fixed step makes this a live run, paced by sleeping on the fake clock.
  r.probe.fixed_step_us.reset();
  ASSERT_TRUE(run_game(std::move(r)));
  ASSERT_EQ(seen.size(), 3u);
  // Time passes only in the sleeps, so the frames come out at exactly 8000 microseconds, with
  // nothing added for the work done in them.
  for (const auto& frame : seen) EXPECT_EQ(frame.frame_step_us, 8000u);
  EXPECT_EQ(clock->sleeps.size(), 3u);
  // Three frames of 8 ms make 24 ms. The bound is a lower one, so a longer sleep would pass as
  // well.
  EXPECT_GE(clock->time, std::chrono::milliseconds(24));
}

TEST_F(RunGame, AProbeOutputErrorEndsTheRunWithIt) {
  auto r = request(10);
  r.skip_intro = true;
  // Replaces the fixture's probe, so the fixture's frame list stays empty in this test; the error
  // and the call count are what is checked.
  auto probe = std::make_unique<testkit::ProbeDouble>();
  probe->fail_at_frame = 2;
  probe->fail_at_frame_error = "event log: disk full";
  probe->run_done_calls = &run_done_calls;
  r.hooks.probe = std::move(probe);
  const auto result = run_game(std::move(r));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "event log: disk full");
  // An error leaves the loop at once, before the probe's closing output.
  EXPECT_EQ(run_done_calls, 0);
}

TEST_F(RunGame, AVerboseNormalEndSaysExiting) {
  auto r = request(1);
  r.skip_intro = true;
  VerboseOn verbose;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(run_game(std::move(r)));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Renderer: Software\n"), std::string::npos) << err;
  // The closing word has to be the last thing written, so a message printed after it would fail
  // here.
  EXPECT_TRUE(err.ends_with("Exiting.\n")) << err;
}

TEST_F(RunGame, ACrashTestStopsAfterTheRecordingHeadAndBeforeTheWindow) {
  auto r = request(1);
  r.probe.crash_test = true;
  r.probe.recording = RecordingRequest{scratch / "logs" / "run.replay",
                                       scratch / "logs" / "run.replay-settings",
                                       scratch / "logs" / "run.replay-saves",
                                       {"qel-game", "--crash-test"}};
  // The trace is asked for only so that its missing folder can show, below, how far the set-up
  // came.
  r.vtol_trace = scratch / "trace" / "vtol.jsonl";
  try {
    (void)run_game(std::move(r));
    FAIL() << "no fatal stop";
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_STREQ(stop.what(), "--crash-test: a deliberate crash, to check the crash log and crash reports");
  }
  // The head can be read back although the run was cut short by an exception, so it had reached
  // the file by then.
  EXPECT_TRUE(read_text(scratch / "logs" / "run.replay").starts_with("qel-game session replay 1\n"));
  // The trace file comes right after the window: neither exists.
  EXPECT_FALSE(fs::exists(scratch / "trace"));
}

TEST_F(RunGame, ARecordedRunWritesItsHeadSettingsAndSavesFolder) {
  // A space, quotes, a backslash, a tab and a control character: each of the last four has to be
  // escaped in JSON, and must come back unchanged.
  const std::vector<std::string> args{"qel-game", "--settings", "a \"quoted\" C:\\path", "tab\there", "bell\x07"};
  auto r = request(2);
  r.skip_intro = true;
  r.probe.new_game_after_ticks = 5;
  const fs::path logs = scratch / "logs";
  r.probe.recording =
      RecordingRequest{logs / "run.replay", logs / "run.replay-settings", logs / "run.replay-saves", args};
  ASSERT_TRUE(run_game(std::move(r)));

  const auto lines = lines_of(read_text(logs / "run.replay"));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "qel-game session replay 1");
  ASSERT_TRUE(lines[1].starts_with("args ["));
  // The first five characters are the word args and its space; the rest of the line is a JSON
  // array. Comparing parsed values leaves the way of escaping open.
  EXPECT_EQ(nlohmann::json::parse(lines[1].substr(5)).get<std::vector<std::string>>(), args);
  // The 5 set in the request is written as an environment line, so a replay can start from the
  // same value.
  EXPECT_EQ(lines[2], "env QEL_NEW_GAME_AFTER_TICKS 5");
  EXPECT_TRUE(lines[3].starts_with("display ")) << lines[3];
  EXPECT_TRUE(fs::exists(logs / "run.replay-settings" / "settings.json"));
  // The recording keeps the sample's loadable saves where its replay reads them.
  const auto kept = save::SaveManager::load_paths(save::paths::SavePathContext::replay_copy(logs / "run.replay-saves"));
  EXPECT_EQ(kept.entries()[0].kind, save::SaveSlotEntry::Kind::Loaded);
  EXPECT_EQ(kept.entries()[1].kind, save::SaveSlotEntry::Kind::Loaded);
}

TEST_F(RunGame, TheRendererMadeIsStoredWhenTheChoiceWasAuto) {
  struct Case {
    const char* option;
    std::optional<qel_render::config::RendererChoice> stored_before;  // nothing: no settings files
    qel_render::config::RendererChoice stored_after;
  };
  using qel_render::config::RendererChoice;
  const Case cases[] = {
      {"auto", std::nullopt, RendererChoice::Software},  // OpenGL cannot start here: software after the fallback
      {"software", RendererChoice::OpenGl, RendererChoice::OpenGl},
  };
  for (const auto& c : cases) {
    testkit::TempDir folder;
    // Without a stored choice the folder stays empty, and the run has to create the settings
    // itself.
    if (c.stored_before) {
      auto stored = qel_render::config::GameConfig::load_portable(folder.path());
      stored.renderer = *c.stored_before;
      ASSERT_TRUE(stored.try_save(folder.path()));
    }
    auto r = request(1);
    r.skip_intro = true;
    r.renderer = c.option;
    r.probe.settings = folder.path();
    testing::internal::CaptureStderr();
    const auto result = run_game(std::move(r));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result) << c.option << ": " << result.error() << "\n" << err;
    // With auto, the renderer that was really made is stored. With a named renderer the stored
    // choice stays: the second run draws in software and still leaves OpenGL in the settings.
    EXPECT_EQ(qel_render::config::GameConfig::load_portable(folder.path()).renderer, c.stored_after) << c.option;
  }
}

TEST_F(RunGame, AHiddenRunKeepsToAWindowAndSavesTheRegistryWithoutAPortableFolder) {
  auto r = request(1);
  r.skip_intro = true;
  r.renderer = "auto";
  // Without a portable folder the settings go to the data folder and the registry, which is why
  // the data folder here is a copy.
  r.probe.settings.reset();
  testkit::TempDir data;
  fs::copy(sample(), data.path(), fs::copy_options::recursive);
  // The same file as the one behind the request's registry, so what is stored here is what the run
  // reads, and the run's changes can be read back.
  const qel_render::platform::registry::Hive hive(scratch / "registry.json");
  auto stored = qel_render::config::GameConfig::load(data.path(), hive);
  stored.display = qel_render::config::WindowMode::FullScreen;
  ASSERT_TRUE(stored.try_save(data.path(), hive));
  r.data_dir = data.path();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(run_game(std::move(r)));
  testing::internal::GetCapturedStderr();
  const auto saved = qel_render::config::GameConfig::load(data.path(), hive);
  // Full screen was stored before the run. The hidden run used a window, and that is what it
  // saved.
  EXPECT_EQ(saved.display, qel_render::config::WindowMode::Window);
  EXPECT_EQ(saved.renderer, qel_render::config::RendererChoice::Software);
}

TEST_F(RunGame, ASessionThatCannotOpenEndsTheRunWithItsError) {
  auto r = request(1);
  // A folder inside the scratch directory that is never created.
  r.data_dir = scratch / "no-installation";
  const auto result = run_game(std::move(r));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("No such file or directory"), std::string::npos) << result.error();
  // The set-up fails before the loop starts, so no frame is recorded.
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace qel_game::run_game_test
