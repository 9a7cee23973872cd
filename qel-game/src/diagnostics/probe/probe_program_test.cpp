// Probe runs, recordings and replays of the real executable, headless, over a
// freshly written sample installation.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "qel_game/flow/attract_demo.hpp"
#include "qel_render/gl_backend/golden_frames.hpp"
#include "testkit/actor_log_probe.hpp"
#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"
#include "testkit/x_server.hpp"

namespace probe_program_test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Path = fs::path;

Lines lines_of(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// An event log's header and its frame lines (the store in play has lines of its own).
Lines frame_lines_of(const std::string& text) {
  Lines lines;
  for (std::string& line : lines_of(text)) {
    if (lines.empty() || line.find(R"("ev":"frame")") != std::string::npos) lines.push_back(std::move(line));
  }
  return lines;
}

// Each change of state or level in an event log's frame lines, with the frame
// it first shows in: "40 opening_cinematic 50".
Lines road_of(const Lines& frame_lines) {
  Lines road;
  std::string last;
  for (std::size_t i = 1; i < frame_lines.size(); ++i) {
    const auto frame = nlohmann::json::parse(frame_lines[i]);
    const std::string at = frame["state"].get<std::string>() + " " + frame["level"].dump();
    if (at == last) continue;
    last = at;
    road.push_back(fmt::format("{} {}", frame["frame"].get<std::uint64_t>(), at));
  }
  return road;
}

// Everything after the first line.
std::string after_header(const std::string& text) { return text.substr(text.find('\n') + 1); }

// A run's actor and event logs after their headers; empty when the run
// failed (the failure is reported).
struct PlayedLogs {
  std::string actors;
  std::string events;
};

class ProbeProgram : public ::testing::Test {
 protected:
  // A headless run over the sample; `settings` adds a portable settings folder.
  testkit::ProcessResult run(Lines args, bool settings = true, const std::vector<std::string>& env = {}) {
    Lines argv{QEL_GAME_EXE, "--hidden", "--no-launcher", "--data-dir",
               testkit::sample_installation(QEL_SAMPLE_TOOL).string()};
    if (settings) argv.insert(argv.end(), {"--settings", (dir / "settings").string()});
    argv.insert(argv.end(), args.begin(), args.end());
    return testkit::run_process(argv, env, dir.path());
  }

  // A fixed-step run of `args` (its own settings when they name them) whose
  // logs are kept as NAME.actors and NAME.events; `says`, when given, must
  // show on its standard error.
  PlayedLogs played(const std::string& name, Lines args, const std::vector<std::string>& env = {},
                    const char* says = nullptr) {
    const bool own_settings = std::ranges::find(args, "--settings") != args.end();
    args.insert(args.end(), {"--fixed-step-micros", "20000", "--actor-log", name + ".actors", "--event-log",
                             name + ".events"});
    const auto r = run(args, !own_settings, env);
    EXPECT_EQ(r.exit_code, 0) << name << ": " << r.err;
    if (says != nullptr) {
      EXPECT_NE(r.err.find(says), std::string::npos) << name << ": " << r.err;
    }
    if (r.exit_code != 0) return {};
    return {after_header(testkit::read_text(dir / (name + ".actors"))),
            after_header(testkit::read_text(dir / (name + ".events")))};
  }

  // The actor log of `frames` frames of `level`, run twice: the two logs must
  // be the same after their headers.
  std::string twice_logged_actors(const std::string& level, const std::string& frames = "300") {
    const Lines args{"--level", level, "--frames", frames, "--fixed-step-micros", "20000", "--actor-log"};
    Lines first = args, second = args;
    first.push_back("a.actors");
    second.push_back("b.actors");
    const auto a = run(first);
    EXPECT_EQ(a.exit_code, 0) << a.err;
    const auto b = run(second);
    EXPECT_EQ(b.exit_code, 0) << b.err;
    const std::string a_actors = testkit::read_text(dir / "a.actors");
    EXPECT_EQ(after_header(a_actors), after_header(testkit::read_text(dir / "b.actors")));
    return a_actors;
  }

  // The one replay a session-log folder holds.
  static Path replay_in(const Path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".replay") return entry.path();
    }
    ADD_FAILURE() << "no replay in " << folder;
    return {};
  }

  // A key of an input replay pressed in `frame` and released in the next.
  static void press_and_release(nlohmann::json& keys, std::uint64_t frame, const std::string& key) {
    keys.push_back({{"frame", frame}, {"key", key}, {"pressed", true}});
    keys.push_back({{"frame", frame + 1}, {"key", key}, {"pressed", false}});
  }

  // A start state that plays the sample's saved game (the first world's arrival).
  void write_sample_save_start(const std::string& name) {
    const Path save = testkit::sample_installation(QEL_SAMPLE_TOOL) / "saves" / "Slot00";
    testkit::write_text(dir / name, nlohmann::json{{"save", save.string()}}.dump());
  }

  // Every cheat typed, then the pause menu's Cheats page picks the world skip at
  // frame 210, and the campaign map is left with Space at frame 330.
  void write_world_skip_keys(const std::string& name) {
    nlohmann::json keys = nlohmann::json::array();
    const auto tap = [&](std::uint64_t frame, const std::string& key) { press_and_release(keys, frame, key); };
    keys.push_back({{"frame", 60}, {"key", "Left Shift"}, {"pressed", true}});
    const std::string every_cheat = "QOSHTARE";
    for (std::size_t i = 0; i < every_cheat.size(); ++i) tap(61 + 2 * i, std::string(1, every_cheat[i]));
    keys.push_back({{"frame", 77}, {"key", "Left Shift"}, {"pressed", false}});
    tap(100, "Escape");
    // Down to Cheats, into it, and select the world skip.
    for (std::uint64_t frame : {150, 160, 170, 180, 190}) tap(frame, "Down");
    tap(200, "Return");
    tap(210, "Return");
    tap(330, "Space");  // on the campaign map: continue
    testkit::write_text(dir / name, keys.dump());
  }

  testkit::TempDir dir;
};

TEST_F(ProbeProgram, TheEventLogHasItsHeaderThenOneFrameLinePerFrame) {
  const auto r = run({"--skip-intro", "--frames", "3", "--fixed-step-micros", "20000", "--event-log", "ev.jsonl"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Lines lines = lines_of(testkit::read_text(dir / "ev.jsonl"));
  ASSERT_EQ(lines.size(), 4u);
  const auto header = nlohmann::ordered_json::parse(lines[0]);
  EXPECT_EQ(lines[0].rfind("{\"args\":[\"--hidden\",", 0), 0u) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("],\"tolvark\":\"0.9.0\",\"schema\":1}")) << lines[0];
  EXPECT_EQ(header["args"].back(), "ev.jsonl");
  const std::regex frame_line(
      R"(\{"delta_us":20000,"ev":"frame","frame":(\d),"level":null,"rng":"[0-9a-f]{8}","state":"menu","tick":\d+\})");
  for (std::size_t i = 1; i <= 3; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, frame_line)) << lines[i];
    EXPECT_EQ(m[1], std::to_string(i));
  }
}

// A new game's road: the opening story plays as a film for 86 s, hands over
// to the post-intro menu, and that loads the first world and plays it.
TEST_F(ProbeProgram, TheOpeningStoryLeadsThroughThePostIntroMenuIntoTheFirstWorld) {
  const auto r = run({"--level", "50", "--fixed-step-micros", "125000", "--frames", "720", "--event-log", "e.jsonl"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Lines lines = frame_lines_of(testkit::read_text(dir / "e.jsonl"));
  ASSERT_EQ(lines.size(), 721u);
  // The load's frame starts the clock: frame 690, 689 steps of 125 ms later,
  // reaches tick 4301 and finishes the film; the next frame hands over.
  EXPECT_EQ(road_of(lines), (Lines{"1 opening_cinematic 50", "691 post_intro 50", "700 loading 50", "701 playing 13"}));
}

// Every body of the opening story's world is born with a state word the
// searches can read: none is passed over as unreadable (the walker's search
// used to stop at the world's type-94 body, and the walker stood).
TEST_F(ProbeProgram, TheOpeningStorysBodiesAreAllReadableToTheSearches) {
  const auto r = run({"--level", "50", "--frames", "100", "--fixed-step-micros", "20000", "--verbose"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("actor eligibility is unresolved"), std::string::npos) << r.err;
}

// Started straight in the opening story, a run builds the story's world as a
// new game does: its four meteors are published and adopted, stand at their
// launch places until the script lets them loose, roll off and are gone once
// they have exploded; two runs log the same actors.
TEST_F(ProbeProgram, TheOpeningStorysMeteorsRollFromTheirPlacesAndExplode) {
  const Lines args{"--level", "50", "--frames", "450", "--fixed-step-micros", "20000", "--verbose", "--actor-log"};
  Lines first = args, second = args;
  first.push_back("a.actors");
  second.push_back("b.actors");
  const auto a = run(first);
  ASSERT_EQ(a.exit_code, 0) << a.err;
  EXPECT_NE(a.err.find("Intro2: adopted 4 Boulder/Trailing Fire owners\n"), std::string::npos) << a.err;
  const auto b = run(second);
  ASSERT_EQ(b.exit_code, 0) << b.err;
  const std::string a_actors = testkit::read_text(dir / "a.actors");
  EXPECT_EQ(after_header(a_actors), after_header(testkit::read_text(dir / "b.actors")));

  // Frame number → the type-34 actors of that frame by id: [x, y, z, health].
  using Meteors = std::map<std::uint32_t, std::array<std::int64_t, 4>>;
  std::map<std::uint64_t, Meteors> frames;
  const Lines lines = lines_of(a_actors);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto line = nlohmann::json::parse(lines[i]);
    Meteors& meteors = frames[line["frame"].get<std::uint64_t>()];
    for (const auto& actor : line["actors"]) {
      if (actor[1] != 34) continue;
      meteors[actor[0].get<std::uint32_t>()] = {actor[2].get<std::int64_t>(), actor[3].get<std::int64_t>(),
                                                actor[4].get<std::int64_t>(), actor[5].get<std::int64_t>()};
    }
  }
  ASSERT_TRUE(frames.contains(1) && frames.contains(150) && frames.contains(450));
  std::set<std::array<std::int64_t, 4>> at_start;
  for (const auto& [id, meteor] : frames[1]) at_start.insert(meteor);
  EXPECT_EQ(at_start, (std::set<std::array<std::int64_t, 4>>{{-32256, 6400, -26112, 100},
                                                            {-30464, 5120, -23552, 100},
                                                            {30976, 5120, -23552, 100},
                                                            {-31488, 5120, -23552, 100}}));
  for (const auto& [id, start] : frames[1]) {
    ASSERT_TRUE(frames[150].contains(id)) << id;
    const auto& later = frames[150][id];
    // Raw coordinates wrap at the world's edge: the way round that is shorter.
    double squared = 0;
    for (std::size_t axis = 0; axis < 3; ++axis) {
      const auto d = static_cast<double>(static_cast<std::int16_t>(later[axis] - start[axis]));
      squared += d * d;
    }
    EXPECT_GE(std::sqrt(squared), 512.0) << id;
  }
  EXPECT_TRUE(frames[450].empty());
}

// The same road from the front end: the automatic new game builds the opening
// world and plays its story, a Space skips the film, and the post-intro menu,
// opened by the same automatic choice, loads the first world.
TEST_F(ProbeProgram, ANewGameFromTheFrontEndBuildsTheOpeningWorldAndReachesTheFirstWorld) {
  testkit::write_text(dir / "k.json", R"([{"frame": 45, "key": "Space", "pressed": true},
                                          {"frame": 46, "key": "Space", "pressed": false}])");
  const auto r = run({"--skip-intro", "--fixed-step-micros", "125000", "--frames", "60", "--event-log", "e.jsonl",
                      "--input-replay", "k.json"},
                     true, {"QEL_NEW_GAME_AFTER_TICKS=0"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("initialization blocked"), std::string::npos) << r.err;
  const Lines lines = frame_lines_of(testkit::read_text(dir / "e.jsonl"));
  ASSERT_EQ(lines.size(), 61u);
  EXPECT_EQ(road_of(lines), (Lines{"1 menu null", "39 loading null", "40 opening_cinematic 50", "45 post_intro 50",
                                   "46 loading 50", "47 playing 13"}));
}

// The whole road, recorded and replayed: the intro film (skipped by a Space),
// the menu's automatic new game, the opening story (skipped), the post-intro
// menu and the first world in play. The replay repeats every frame's state and
// every actor to the byte.
TEST_F(ProbeProgram, ARecordedRunFromTheIntroIntoTheFirstWorldReplaysToTheByte) {
  testkit::write_text(dir / "k.json", R"([{"frame": 3, "key": "Space", "pressed": true},
    {"frame": 4, "key": "Space", "pressed": false}, {"frame": 50, "key": "Space", "pressed": true},
    {"frame": 51, "key": "Space", "pressed": false}])");
  const auto a = run({"--session-log", "L", "--fixed-step-micros", "125000", "--frames", "100", "--input-replay",
                      "k.json", "--event-log", "a.jsonl", "--actor-log", "a.actors"},
                     true, {"QEL_NEW_GAME_AFTER_TICKS=0"});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const std::string a_events = testkit::read_text(dir / "a.jsonl");
  const Lines frames = frame_lines_of(a_events);
  ASSERT_EQ(frames.size(), 101u);
  EXPECT_EQ(road_of(frames), (Lines{"1 intro null", "3 menu null", "42 loading null", "43 opening_cinematic 50",
                                    "50 post_intro 50", "51 loading 50", "52 playing 13"}));
  // Play goes on: the game tick moves on in every frame of the world.
  const auto tick_at = [&](std::size_t frame) { return nlohmann::json::parse(frames[frame])["tick"].get<int>(); };
  for (std::size_t frame = 60; frame <= 100; ++frame) EXPECT_GT(tick_at(frame), tick_at(frame - 1)) << frame;

  const auto b = run(
      {"--replay-session", replay_in(dir / "L").string(), "--event-log", "b.jsonl", "--actor-log", "b.actors"}, false);
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(after_header(a_events), after_header(testkit::read_text(dir / "b.jsonl")));
  const std::string a_actors = testkit::read_text(dir / "a.actors");
  EXPECT_NE(a_actors.find(R"("frame":100)"), std::string::npos);
  EXPECT_EQ(after_header(a_actors), after_header(testkit::read_text(dir / "b.actors")));
}

// The first world's ground creatures are in its store from the first frame
// on, and a run of it logs its actors the same way every time.
TEST_F(ProbeProgram, TheFirstWorldHoldsItsGroundCreatures) {
  const Lines lines = lines_of(twice_logged_actors("13"));
  ASSERT_GT(lines.size(), 1u);
  const auto frame_one = nlohmann::json::parse(lines[1]);
  ASSERT_EQ(frame_one["frame"], 1);
  std::set<std::uint32_t> types;
  for (const auto& actor : frame_one["actors"]) types.insert(actor[1].get<std::uint32_t>());
  for (std::uint32_t type : {2u, 12u, 18u, 28u, 30u, 31u, 32u, 33u}) EXPECT_EQ(types.count(type), 1u) << type;
}

// The ground families' world: its nine authored types are in the store from
// the first frame on, an actor of each of the four families walks away from
// where it was placed, and two runs log the same actors.
TEST_F(ProbeProgram, TheGroundFamiliesWorldSetsItsFamiliesWalking) {
  const Lines lines = lines_of(twice_logged_actors("31"));
  ASSERT_GT(lines.size(), 2u);
  // Where each actor stood in the first frame, and its type.
  std::map<std::uint32_t, std::pair<std::uint32_t, std::array<std::int64_t, 2>>> placed;
  const auto frame_one = nlohmann::json::parse(lines[1]);
  for (const auto& actor : frame_one["actors"]) {
    placed[actor[0].get<std::uint32_t>()] = {actor[1].get<std::uint32_t>(), {actor[2].get<std::int64_t>(), actor[4].get<std::int64_t>()}};
  }
  std::set<std::uint32_t> types;
  for (const auto& [id, at] : placed) types.insert(at.first);
  for (std::uint32_t type : {12u, 127u, 30u, 33u, 31u, 73u, 109u, 76u, 77u}) EXPECT_EQ(types.count(type), 1u) << type;
  // The furthest any member of a family got from its place, on x or z.
  const std::map<std::uint32_t, std::uint32_t> family_of = {{12, 12}, {127, 12}, {30, 30}, {33, 30}, {31, 31},
                                                           {73, 31},  {109, 31}, {76, 76}, {77, 76}};
  std::map<std::uint32_t, std::int64_t> furthest;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const auto frame = nlohmann::json::parse(lines[i]);
    for (const auto& actor : frame["actors"]) {
      const auto found = placed.find(actor[0].get<std::uint32_t>());
      if (found == placed.end() || !family_of.contains(found->second.first)) continue;
      const std::int64_t dx = std::abs(actor[2].get<std::int64_t>() - found->second.second[0]);
      const std::int64_t dz = std::abs(actor[4].get<std::int64_t>() - found->second.second[1]);
      std::int64_t& far = furthest[family_of.at(found->second.first)];
      far = std::max({far, dx, dz});
    }
  }
  for (std::uint32_t family : {12u, 30u, 31u, 76u}) EXPECT_GT(furthest[family], 64) << "family " << family;
}

// The ground families' world's sea floor, far from any shore: its type-31
// and type-40 actors run out of surface lifetime, die their own deaths and
// leave type-105 and type-56 actors behind; two runs log the same actors.
TEST_F(ProbeProgram, TheGroundFamiliesSeaFloorActorsDrownAndSplit) {
  const Lines lines = lines_of(twice_logged_actors("31", "600"));
  ASSERT_GT(lines.size(), 2u);
  // The drowning pair: the type-31 and type-40 actors placed by the world's corner.
  std::set<std::uint32_t> drowning;
  const auto first = nlohmann::json::parse(lines[1]);
  for (const auto& actor : first["actors"]) {
    const auto type = actor[1].get<std::uint32_t>();
    const bool corner = std::abs(actor[2].get<std::int64_t>()) < 0x1000 && std::abs(actor[4].get<std::int64_t>()) < 0x1000;
    if ((type == 31 || type == 40) && corner) drowning.insert(actor[0].get<std::uint32_t>());
  }
  ASSERT_EQ(drowning.size(), 2u);
  std::set<std::uint32_t> last_ids, last_types;
  const auto last = nlohmann::json::parse(lines.back());
  for (const auto& actor : last["actors"]) {
    last_ids.insert(actor[0].get<std::uint32_t>());
    last_types.insert(actor[1].get<std::uint32_t>());
  }
  for (const std::uint32_t id : drowning) EXPECT_FALSE(last_ids.contains(id)) << id << " still stands on the sea floor";
  EXPECT_TRUE(last_types.contains(105u)) << "type 31's children";
  EXPECT_TRUE(last_types.contains(56u)) << "type 40's children";
}

// A driver that opens one audio device at a time (the hidden run's dummy
// driver is one) still gives the game its sound: the mixer starts when the
// intro film lets the device go.
TEST_F(ProbeProgram, TheSoundMixerStartsOnceTheIntroFilmLetsTheAudioDeviceGo) {
  testkit::write_text(dir / "k.json", R"([{"frame": 3, "key": "Space", "pressed": true}])");
  const auto r = run({"--verbose", "--fixed-step-micros", "20000", "--frames", "5", "--input-replay", "k.json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("Sound init failed"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Sound: global pool loaded (112 slots)\n"), std::string::npos) << r.err;
}

// A minute without input at the root menu starts the attract mode: a demo
// world or the opening story, chosen by the world's generator, and its load.
TEST_F(ProbeProgram, AnIdleFrontEndStartsTheAttractModeAndItsLoad) {
  const auto r =
      run({"--skip-intro", "--verbose", "--fixed-step-micros", "125000", "--frames", "600", "--event-log", "e.jsonl"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::smatch choice;
  ASSERT_TRUE(std::regex_search(r.err, choice, std::regex("Idle frontend: attract demo, (World|Intro2)\n"))) << r.err;
  const Lines road = road_of(frame_lines_of(testkit::read_text(dir / "e.jsonl")));
  ASSERT_GE(road.size(), 2u);
  EXPECT_TRUE(road[0].ends_with(" menu null")) << road[0];
  EXPECT_TRUE(road[1].find(" loading ") != std::string::npos) << road[1];
  // The idle count starts with the front end's second frame: 480 frames of 125 ms.
  EXPECT_GT(std::stoi(road[1]), 480) << road[1];
  if (choice[1] == "World") {
    EXPECT_TRUE(std::regex_search(r.err, std::regex("Attract demo: row \\d+, logical world \\d+\n"))) << r.err;
  }
}

// An idle front end plays one attract demo after another: each runs its
// world until its clock reaches 57.02 s and goes back to the menu, which idles
// into the next demo 10 s later. The world generator picks row 0 (world 7,
// level 19), whose demo's craft is the world's flyer and hunts the world's
// ground actors; then, from the generator each demo's actors, its craft and
// its camera left, rows 10, 10, 1 and 2 (levels 36, 36, 39 and 14), and as
// the sixth row 6 (world 11, level 23). World 11's demo flies no craft: its
// camera starts where the last scene camera stood, not at the row's recorded
// place.
TEST_F(ProbeProgram, AnIdleFrontEndPlaysOneAttractDemoAfterAnotherAndReturnsToTheMenuAfterEach) {
  const auto r =
      run({"--skip-intro", "--verbose", "--fixed-step-micros", "125000", "--frames", "3700", "--event-log", "e.jsonl"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("blocked"), std::string::npos) << r.err;
  // Each demo's craft flies its whole demo: it finds a target in its world.
  EXPECT_EQ(r.err.find("Attract demo craft 1 stopped"), std::string::npos) << r.err;
  const std::string events = testkit::read_text(dir / "e.jsonl");
  const Lines frames = frame_lines_of(events);
  ASSERT_EQ(frames.size(), 3701u);
  EXPECT_EQ(road_of(frames),
            (Lines{"1 menu null",     "487 loading null",  "488 playing 19",  "945 returning_to_frontend 19",
                   "946 menu null",   "1032 loading null", "1033 playing 36", "1490 returning_to_frontend 36",
                   "1491 menu null",  "1577 loading null", "1578 playing 36", "2035 returning_to_frontend 36",
                   "2036 menu null",  "2122 loading null", "2123 playing 39", "2580 returning_to_frontend 39",
                   "2581 menu null",  "2667 loading null", "2668 playing 14", "3125 returning_to_frontend 14",
                   "3126 menu null",  "3212 loading null", "3213 playing 23", "3670 returning_to_frontend 23",
                   "3671 menu null"}));
  // Each demo ends in the frame whose tick reaches 2851.
  const auto tick_at = [&](std::size_t frame) { return nlohmann::json::parse(frames[frame])["tick"].get<int>(); };
  for (const std::size_t end : {945u, 1490u, 2035u, 2580u, 3125u, 3670u}) {
    EXPECT_LT(tick_at(end - 1), 2851) << end;
    EXPECT_GE(tick_at(end), 2851) << end;
  }
  // Every world was built with its actors; the first demo's craft comes
  // first, at its row's x and z. The sixth demo draws its row from the
  // generator the demos before it left (row 6, world 11), and no craft is
  // born in it.
  for (const std::string frame : {"488", "1033", "1578", "2123", "2668", "3213"}) {
    EXPECT_NE(events.find(R"("ev":"spawn","frame":)" + frame + ","), std::string::npos) << frame;
  }
  EXPECT_TRUE(std::regex_search(
      events,
      std::regex(R"(\{"ev":"spawn","frame":488,"id":1,"position":\[24320,-?\d+,19712\],"tick":0,"type":46\})")));
  // The verbose road of the first demo and of the craftless one, in order.
  const Lines expected{"Idle frontend: attract demo, World\n",
                       "Attract demo: row 0, logical world 7\n",
                       "Loading level 19...\n",
                       "Attract demo craft 1: logical world 7, method 14, sound 78, cadence 100 ms\n",
                       "Attract demo: overlay 19 in phase 4, camera proxy at ",
                       "Returning to menu...\n",
                       "Idle frontend: attract demo, World\n",
                       "Attract demo: row 6, logical world 11\n",
                       "Loading level 23...\n",
                       "No player entity (type 46) \u2014 free-fly camera only\n",
                       "Attract demo: overlay 23 in phase 4, camera proxy at ",
                       "Returning to menu...\n"};
  std::size_t at = 0;
  std::vector<std::size_t> found;
  for (const std::string& line : expected) {
    at = r.err.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << r.err;
    found.push_back(at);
  }
  // The craftless demo: no craft between its load and its camera, and its
  // camera away from the row's recorded x (0x8000), where a camera placed
  // from the row would stand.
  const std::size_t second_load = found[8];
  const std::size_t second_camera = found[10];
  EXPECT_EQ(r.err.substr(second_load, second_camera - second_load).find("Attract demo craft"), std::string::npos)
      << r.err;
  const std::string proxy = r.err.substr(second_camera, r.err.find('\n', second_camera) - second_camera);
  EXPECT_EQ(proxy.find("camera proxy at [32768, "), std::string::npos) << proxy;
  EXPECT_FALSE(std::regex_search(events, std::regex(R"(\{"ev":"spawn","frame":3213,[^}]*"type":46\})")));
}

TEST_F(ProbeProgram, TheFirstFrameIsTheIntroUnlessItIsSkipped) {
  struct Case {
    bool skip_intro;
    Lines states;
  };
  const Case cases[] = {{true, {"menu", "menu", "menu"}}, {false, {"intro", "intro", "intro"}}};
  for (const Case& c : cases) {
    Lines args{"--frames", "3", "--fixed-step-micros", "8000", "--event-log", "e.jsonl"};
    if (c.skip_intro) args.push_back("--skip-intro");
    const auto r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Lines lines = lines_of(testkit::read_text(dir / "e.jsonl"));
    Lines states;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      states.push_back(nlohmann::json::parse(lines[i])["state"].get<std::string>());
    }
    EXPECT_EQ(states, c.states) << c.skip_intro;
  }
}

// With a fixed step the film follows the steps, not the wall clock: the
// sample's film of 15 frames at 15 a second ends after 50 steps of 20 ms, in
// every run alike.
TEST_F(ProbeProgram, AFixedStepRunLeavesTheIntroInTheSameFrameEveryTime) {
  std::string first;
  for (const char* log : {"a.jsonl", "b.jsonl"}) {
    const auto r = run({"--frames", "80", "--fixed-step-micros", "20000", "--event-log", log});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string events = testkit::read_text(dir / log);
    EXPECT_EQ(road_of(frame_lines_of(events)), (Lines{"1 intro null", "51 menu null"})) << events;
    if (first.empty()) {
      first = after_header(events);
    } else {
      EXPECT_EQ(after_header(events), first);
    }
  }
}

TEST_F(ProbeProgram, ABadStartStateOrScriptedKeyEndsTheRunBeforeItsFirstFrame) {
  struct Case {
    std::string file;
    std::string contents;
    std::string option;
    std::string error;  // a prefix of standard error's first line
  };
  const Case cases[] = {
      {"f.json", "{}", "--start", "Error: start state: give save or level\n"},
      {"f.json", R"({"save": "Slot02", "level": 13})", "--start", "Error: start state: give either save or level\n"},
      {"f.json", R"({"level":13,"heading":1})", "--start",
       "Error: start state: a heading, velocity or attitude needs a position\n"},
      {"f.json", R"({"level": 13, "level": 13})", "--start", "Error: f.json: duplicate field \"level\""},
      {"keys.json", R"([{"frame": 1, "key": "Nope", "pressed": true}])", "--input-replay",
       "Error: input replay: \"Nope\" is not an SDL key name\n"},
  };
  for (const Case& c : cases) {
    testkit::write_text(dir / c.file, c.contents);
    const auto r = run({c.option, c.file, "--frames", "3", "--fixed-step-micros", "20000", "--event-log", "ev.jsonl"});
    EXPECT_EQ(r.exit_code, 1) << c.contents;
    EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
    // The run ended before its logs were opened.
    EXPECT_FALSE(fs::exists(dir / "ev.jsonl")) << c.contents;
  }
}

// Files nested hundreds of thousands deep are refused before the reader
// follows them, in one short line, whether or not the run keeps a session log
// (which copies its start state).
TEST_F(ProbeProgram, ADeeplyNestedFileEndsTheRunWithOneShortLine) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  testkit::write_text(dir / "deep.json", R"({"level":)" + nested(200000) + "}");
  testkit::write_text(dir / "keys.json", R"([{"frame": )" + nested(300000) + R"(, "key": "Up", "pressed": true}])");
  testkit::write_text(dir / "slot_3.json",
                      R"({"timestamp": "t", "level_name": "n", "level_id": 13, "extra": )" + nested(200000) + "}");
  testkit::write_text(dir / "save.json", R"({"save": "slot_3.json"})");
  struct Case {
    Lines args;
    std::string error;  // the last line of standard error
  };
  const Case cases[] = {
      {{"--start", "deep.json"}, "Error: deep.json: JSON nested deeper than 3 levels at line 1, column 12"},
      {{"--start", "deep.json", "--session-log", "logs"},
       "Error: --start deep.json: JSON nested deeper than 3 levels at line 1, column 12"},
      {{"--input-replay", "keys.json"}, "Error: keys.json: JSON nested deeper than 64 levels at line 1, column 74"},
      // A start save must be a native one; the portable slot is not read as one.
      {{"--start", "save.json"}, "Error: slot_3.json: not a valid Kalto save"},
  };
  for (const Case& c : cases) {
    Lines args = c.args;
    args.insert(args.end(), {"--frames", "3", "--fixed-step-micros", "20000"});
    const auto r = run(args);
    EXPECT_EQ(r.exit_code, 1) << c.error;
    EXPECT_EQ(r.signal, 0) << c.error;
    const Lines lines = lines_of(r.err);
    ASSERT_FALSE(lines.empty()) << c.error;
    EXPECT_EQ(lines.back(), c.error);
    for (const std::string& line : lines) EXPECT_LT(line.size(), 300u) << line.substr(0, 300);
  }
}

// An output the run cannot open ends it with the option and the path it was given.
TEST_F(ProbeProgram, AnOutputThatCannotBeOpenedIsNamedWithItsOption) {
  testkit::write_text(dir / "a file", "in the way");
  for (const char* option : {"--event-log", "--actor-log", "--vtol-trace", "--session-log"}) {
    const auto r = run({"--skip-intro", "--frames", "2", "--fixed-step-micros", "20000", option, "a file/out"});
    EXPECT_EQ(r.exit_code, 1) << option;
    const Lines lines = lines_of(r.err);
    ASSERT_FALSE(lines.empty()) << option;
    EXPECT_EQ(lines.back(), std::string("Error: ") + option + " a file/out: Not a directory") << r.err;
  }
  // A session log keeps a copy of every slot, and a folder in a slot's place cannot be copied.
  fs::create_directories(dir / "settings" / "Slot02");
  const auto r = run({"--skip-intro", "--frames", "2", "--fixed-step-micros", "20000", "--session-log", "logs"});
  EXPECT_EQ(r.exit_code, 1);
  const std::regex error("Error: Session recording: save slot " + (dir / "settings" / "Slot02").string() +
                         R"( cannot be copied to logs/run-\d{8}-\d{6}\.saves: Is a directory)");
  const Lines lines = lines_of(r.err);
  EXPECT_EQ(std::ranges::count_if(lines, [&](const std::string& line) { return std::regex_match(line, error); }), 1)
      << r.err;
}

TEST_F(ProbeProgram, AStartStateBootsStraightIntoItsLevel) {
  testkit::write_text(dir / "states" / "s.json", R"({"level": 13, "position": [256, 0, -512], "heading": null})");
  const auto r =
      run({"--start", "states/s.json", "--frames", "2", "--fixed-step-micros", "20000", "--event-log", "ev.jsonl"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Debug boot: loading overlay 13, skipping intro and menu\n"), std::string::npos) << r.err;
  const Lines lines = frame_lines_of(testkit::read_text(dir / "ev.jsonl"));
  ASSERT_EQ(lines.size(), 3u);
  // The level loads whole in the first frame.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto line = nlohmann::json::parse(lines[i]);
    EXPECT_EQ(line["state"], "playing") << lines[i];
    EXPECT_EQ(line["level"], 13) << lines[i];
  }
}

// The closing scene after the last world, booted from a start state: the
// camera proxy stands over the start's position, the scene's cues play it,
// and its end cue at 4 s (tick 200 of the scene's clock) ends it in that
// frame's drawing. The next frame opens the closing-scene leg, whose
// hand-over loads the first world afresh.
TEST_F(ProbeProgram, TheClosingScenePlaysToItsEndCueAndItsLegLoadsTheFirstWorld) {
  testkit::write_text(dir / "closing.json", R"({"closing_scene": [16384, 512, 16384]})");
  const auto r = run({"--start", "closing.json", "--frames", "260", "--fixed-step-micros", "20000", "--event-log",
                      "e.jsonl", "--verbose"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Closing scene: overlay 49 in phase 3, camera proxy at [16384, 1024, 9984]\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Loading level 13...\n"), std::string::npos) << r.err;
  const Lines lines = frame_lines_of(testkit::read_text(dir / "e.jsonl"));
  ASSERT_EQ(lines.size(), 261u);
  EXPECT_EQ(road_of(lines), (Lines{"1 playing 49", "202 closing_scene_leg 49", "255 loading 49", "256 playing 13"}));
  const auto tick = [&](std::size_t frame) { return nlohmann::json::parse(lines[frame])["tick"].get<std::uint64_t>(); };
  EXPECT_EQ(tick(201), 200u);
  EXPECT_EQ(tick(256), 0u);
}

// A key press during the closing scene ends it before its camera's last
// stage: the game goes back to the front end at once.
TEST_F(ProbeProgram, SpaceEndsTheClosingSceneForTheFrontEnd) {
  testkit::write_text(dir / "closing.json", R"({"closing_scene": [16384, 512, 16384]})");
  nlohmann::json keys = nlohmann::json::array();
  press_and_release(keys, 50, "Space");
  testkit::write_text(dir / "keys.json", keys.dump());
  const auto r = run({"--start", "closing.json", "--frames", "60", "--fixed-step-micros", "20000", "--input-replay",
                      "keys.json", "--event-log", "e.jsonl"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(road_of(frame_lines_of(testkit::read_text(dir / "e.jsonl"))),
            (Lines{"1 playing 49", "50 returning_to_frontend 49", "51 menu null"}));
}

// Worlds the game builds outside the campaign: every world an idle front
// end's attract demo may show (one for each row of its table) and the arena a
// network game hosts when none is chosen (level 29). Each is built whole in
// the first frame and played on.
TEST_F(ProbeProgram, TheAttractAndNetworkWorldsOfTheSampleAreBuiltAndPlayed) {
  std::set<std::uint32_t> levels{29};
  for (const auto& row : qel_game::attract_demo::ATTRACT_ROWS) levels.insert(row.world + 12u);
  ASSERT_EQ(levels.size(), 12u);  // two rows show the same world
  for (const std::uint32_t level : levels) {
    SCOPED_TRACE(level);
    const auto r = run({"--level", std::to_string(level), "--frames", "100", "--fixed-step-micros", "20000",
                        "--event-log", "e.jsonl"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("initialization blocked"), std::string::npos) << r.err;
    const Lines lines = frame_lines_of(testkit::read_text(dir / "e.jsonl"));
    ASSERT_EQ(lines.size(), 101u);
    EXPECT_EQ(road_of(lines), (Lines{fmt::format("1 playing {}", level)}));
    const auto tick = [&](std::size_t frame) {
      return nlohmann::json::parse(lines[frame])["tick"].get<std::uint64_t>();
    };
    EXPECT_EQ(tick(100), tick(1) + 99);  // the world's clock runs in every frame
  }
}

// Campaign worlds of the sample that hold no family's own scene: the worlds
// of made-up actors on their landscapes, the hive's world and the class-0
// world, whose actors stand still, each with a person wandering far off.
// Each is built whole in the first frame, and within its first second an
// actor other than the player's craft is on its way somewhere.
TEST_F(ProbeProgram, TheSamplesPlainWorldsAreBuiltAndTheirActorsGetGoing) {
  constexpr std::int64_t kCraftType = 46;
  constexpr int kFrames = 60;
  for (const int level : {21, 28, 32, 33, 34, 35, 44}) {
    SCOPED_TRACE(level);
    const auto r = run({"--level", std::to_string(level), "--frames", std::to_string(kFrames), "--fixed-step-micros",
                        "20000", "--actor-log", "a.actors"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("initialization blocked"), std::string::npos) << r.err;
    const auto frames = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors")));
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
    const auto travel = testkit::actor_travel(frames, [](std::int64_t type) { return type != kCraftType; });
    EXPECT_TRUE(std::ranges::any_of(travel, [](const auto& t) { return t.second.farthest > 0; }))
        << "of " << travel.size() << " actors none moved";
  }
}

TEST_F(ProbeProgram, AReplayPlaysTheRecordedRunAgainFrameForFrame) {
  testkit::write_text(dir / "keys.json", R"([{"frame": 3, "key": "Space", "pressed": true},
    {"frame": 4, "key": "Space", "pressed": false}, {"frame": 40, "key": "Up", "pressed": true},
    {"frame": 40, "key": "Window Focus", "pressed": false}, {"frame": 41, "key": "Window Focus", "pressed": true},
    {"frame": 299, "key": "Up", "pressed": false}])");
  const auto a = run({"--session-log", "L", "--fixed-step-micros", "20000", "--input-replay", "keys.json", "--frames",
                      "300", "--event-log", "a.jsonl", "--actor-log", "a.actors"});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const Path replay = replay_in(dir / "L");

  const auto b = run({"--replay-session", replay.string(), "--event-log", "b.jsonl", "--actor-log", "b.actors"}, false);
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_NE(b.err.find("Session replay: the recording ends there, after 300 frames\n"), std::string::npos) << b.err;

  const std::string a_events = testkit::read_text(dir / "a.jsonl");
  const std::string b_events = testkit::read_text(dir / "b.jsonl");
  EXPECT_EQ(lines_of(a_events).size(), 301u);
  EXPECT_EQ(after_header(a_events), after_header(b_events));
  EXPECT_NE(a_events.find("\"state\":\"intro\""), std::string::npos);
  EXPECT_NE(a_events.find("\"state\":\"menu\""), std::string::npos);
  EXPECT_NE(lines_of(b_events)[0].find("--replay-session"), std::string::npos);
  EXPECT_EQ(after_header(testkit::read_text(dir / "a.actors")), after_header(testkit::read_text(dir / "b.actors")));

  // Without the clock entry of the frame whose keys come first, the replay
  // parts from the recording there and ends normally.
  Lines edited = lines_of(testkit::read_text(replay));
  const auto first_key =
      std::find_if(edited.begin(), edited.end(), [](const std::string& l) { return l.starts_with("k "); });
  ASSERT_NE(first_key, edited.end());
  ASSERT_TRUE((first_key - 1)->starts_with("s ")) << *(first_key - 1);
  edited.erase(first_key - 1);
  std::string text;
  for (const auto& line : edited) text += line + "\n";
  testkit::write_text(replay, text);
  const auto c = run({"--replay-session", replay.string()}, false);
  EXPECT_EQ(c.exit_code, 0) << c.err;
  EXPECT_NE(c.err.find("Session replay: the game went another way than the recording at its entry "), std::string::npos)
      << c.err;
}

// Tab switches the craft to VTOL in the middle of a level: from that frame on
// every frame flies the VTOL step and writes its trace line, and the trace
// repeats byte for byte. The craft starts in the first world far from the
// Main Base, whose gunners would shoot it down before the run ends.
TEST_F(ProbeProgram, TheVtolTraceHasALineForEveryVtolFrameFromTheTabOn) {
  testkit::write_text(dir / "keys.json", R"([{"frame": 60, "key": "Tab", "pressed": true},
                                             {"frame": 61, "key": "Tab", "pressed": false}])");
  testkit::write_text(dir / "start.json", R"({"level": 13, "position": [25856, 1200, -19456], "heading": 0})");
  const auto traced_run = [&](const std::string& trace, const std::string& events) {
    const auto r = run({"--start", "start.json", "--frames", "200", "--fixed-step-micros", "20000", "--input-replay",
                        "keys.json", "--vtol-trace", trace, "--event-log", events});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return testkit::read_text(dir / trace);
  };
  const std::string a = traced_run("a.jsonl", "a_events.jsonl");
  const std::string b = traced_run("b.jsonl", "b_events.jsonl");
  EXPECT_EQ(a, b);

  // The ticks of frames 60 to 200, as the event log tells them.
  std::vector<std::uint64_t> vtol_ticks;
  for (const std::string& line : frame_lines_of(testkit::read_text(dir / "a_events.jsonl"))) {
    const auto frame = nlohmann::json::parse(line);
    if (!frame.contains("frame")) continue;  // the header
    EXPECT_EQ(frame["state"], "playing") << line;
    if (frame["frame"].get<std::uint64_t>() >= 60) vtol_ticks.push_back(frame["tick"].get<std::uint64_t>());
  }
  ASSERT_EQ(vtol_ticks.size(), 141u);

  const Lines lines = lines_of(a);
  ASSERT_EQ(lines.size(), vtol_ticks.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto line = nlohmann::json::parse(lines[i]);
    EXPECT_EQ(line["record_type"], "port_vtol_frame");
    EXPECT_EQ(line["sequence"], i);
    EXPECT_EQ(line["retail_tick"], vtol_ticks[i]) << lines[i];
    EXPECT_EQ(line["level_id"], 13);
    // The run's settings reach the craft: a fresh settings folder's defaults.
    EXPECT_EQ(line["sensitivity"], 10);
    EXPECT_EQ(line["self_righting"], 1);
  }
}

// A 24-bit bottom-up BMP as RGBA rows from the top.
std::vector<std::uint8_t> bmp_rgba(const std::vector<std::uint8_t>& bmp, std::uint32_t& width, std::uint32_t& height) {
  const auto u32 = [&](std::size_t at) {
    return std::uint32_t{bmp[at]} | std::uint32_t{bmp[at + 1]} << 8 | std::uint32_t{bmp[at + 2]} << 16 |
           std::uint32_t{bmp[at + 3]} << 24;
  };
  const std::uint32_t offset = u32(10);
  width = u32(18);
  height = u32(22);
  const std::size_t stride = (width * 3 + 3) / 4 * 4;
  std::vector<std::uint8_t> rgba;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::size_t row = offset + (height - 1 - y) * stride;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = row + x * 3;
      rgba.insert(rgba.end(), {bmp[at + 2], bmp[at + 1], bmp[at], 255});
    }
  }
  return rgba;
}

TEST_F(ProbeProgram, AFrameSnapshotHoldsThePresentedFrame) {
  fs::create_directory(dir / "d");  // the dump writes into a folder that exists
  const auto r = run({"--renderer", "software", "--skip-intro", "--frames", "5", "--fixed-step-micros", "20000",
                      "--snapshot-at", "5:out/f5.png"},
                     true, {"QEL_SOFTWARE_FRAME_DUMP=" + (dir / "d").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto png = qel_render::gl_backend::golden::read_png(dir / "out" / "f5.png");
  ASSERT_TRUE(png);
  // The last frame dumped is the one presented in frame 5.
  Path last;
  for (const auto& entry : fs::directory_iterator(dir / "d")) last = std::max(last, entry.path());
  ASSERT_FALSE(last.empty());
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const auto rgba = bmp_rgba(testkit::read_file(last), width, height);
  EXPECT_EQ(png->width, width);
  EXPECT_EQ(png->height, height);
  EXPECT_TRUE(png->rgba == rgba);
}

// A hidden run that saves no picture leaves its frames unmade: it must play
// exactly as one whose frames are drawn to be saved, on either renderer.
TEST_F(ProbeProgram, AHiddenRunPlaysTheSameWhetherOrNotItsFramesAreDrawn) {
  testkit::PrivateXServer server("1280x1024x24");
  struct Renderer {
    const char* name;
    std::vector<std::string> env;
  };
  std::vector<Renderer> renderers = {{"software", {"SDL_VIDEODRIVER=dummy"}}};
  // A GL driver keeps memory past the program's end that a sanitized
  // program's leak check would blame on the run.
  if (server.started()) {
    renderers.push_back(
        {"opengl", {"DISPLAY=" + server.display(), "SDL_VIDEODRIVER=x11", "ASAN_OPTIONS=detect_leaks=0"}});
  }
  for (const Renderer& renderer : renderers) {
    const std::string name = renderer.name;
    const Lines args{"--renderer", name, "--level", "13", "--frames", "120", "--fixed-step-micros", "20000",
                     "--settings", (dir / ("settings-" + name)).string()};
    Lines unseen = args, drawn = args;
    unseen.insert(unseen.end(), {"--actor-log", "unseen.actors", "--event-log", "unseen.events"});
    drawn.insert(drawn.end(),
                 {"--actor-log", "drawn.actors", "--event-log", "drawn.events", "--snapshot", "last.png"});
    const auto a = run(unseen, false, renderer.env);
    ASSERT_EQ(a.exit_code, 0) << name << ": " << a.err;
    const auto b = run(drawn, false, renderer.env);
    ASSERT_EQ(b.exit_code, 0) << name << ": " << b.err;
    EXPECT_EQ(after_header(testkit::read_text(dir / "unseen.actors")),
              after_header(testkit::read_text(dir / "drawn.actors")))
        << name;
    EXPECT_EQ(after_header(testkit::read_text(dir / "unseen.events")),
              after_header(testkit::read_text(dir / "drawn.events")))
        << name;
    // The run that saves its last frame drew it: the world, not one colour.
    const auto png = qel_render::gl_backend::golden::read_png(dir / "last.png");
    ASSERT_TRUE(png) << name;
    std::set<std::array<std::uint8_t, 3>> colours;
    for (std::size_t at = 0; at + 3 < png->rgba.size(); at += 4) {
      colours.insert({png->rgba[at], png->rgba[at + 1], png->rgba[at + 2]});
    }
    EXPECT_GT(colours.size(), 16u) << name;
  }
}

TEST_F(ProbeProgram, AHiddenRunPlaysTheSameWhateverTheWindowsSize) {
  // The window's size picks the display tier's overlays, whose worlds are one
  // and the same, and the world pass culls what the game's own view holds,
  // not what a larger window shows: the models it draws take from the world's
  // random generator.
  struct Window {
    const char* width;
    const char* height;
  };
  const Window windows[] = {{"640", "480"}, {"800", "600"}, {"1280", "720"}};
  std::optional<PlayedLogs> first;
  for (const Window& w : windows) {
    const std::string name = fmt::format("{}x{}", w.width, w.height);
    const PlayedLogs logs = played(name, {"--renderer", "software", "--width", w.width, "--height", w.height, "--level",
                                          "13", "--frames", "60"});
    if (!first) {
      first = logs;
      continue;
    }
    EXPECT_EQ(logs.actors, first->actors) << name;
    EXPECT_EQ(logs.events, first->events) << name;
  }
}

TEST_F(ProbeProgram, AHiddenRunPlaysTheSameOnEitherRenderer) {
  // The GL renderer lays a window of another size than the authored view out
  // otherwise than the software renderer does; what the game sees (the
  // culls, the particles it keeps on screen) must not follow either. Level
  // 48's particles showed it within its first 200 frames.
  testkit::PrivateXServer server("1280x1024x24");
  if (!server.started()) GTEST_SKIP() << "Xvfb is not available";
  struct Renderer {
    const char* name;
    std::vector<std::string> env;
    const char* says;  // the verbose line naming the renderer that ran
  };
  // A GL driver keeps memory past the program's end that a sanitized
  // program's leak check would blame on the run; memory errors still count.
  const Renderer renderers[] = {
      {"software", {"SDL_VIDEODRIVER=dummy"}, "Renderer: Software\n"},
      {"gl", {"DISPLAY=" + server.display(), "SDL_VIDEODRIVER=x11", "ASAN_OPTIONS=detect_leaks=0"}, "Renderer: OpenGL"},
  };
  std::optional<PlayedLogs> first;
  for (const Renderer& renderer : renderers) {
    const std::string name = renderer.name;
    // Each its own settings: a renderer saved by the first run would stay.
    const PlayedLogs logs = played(name,
                                   {"--renderer", name, "--width", "800", "--height", "600", "--level", "48",
                                    "--frames", "300", "--verbose", "--settings", (dir / ("settings-" + name)).string()},
                                   renderer.env, renderer.says);
    if (!first) {
      first = logs;
      continue;
    }
    EXPECT_EQ(logs.actors, first->actors) << name;
    EXPECT_EQ(logs.events, first->events) << name;
  }
}

TEST_F(ProbeProgram, TheCommandLinesRendererWinsOverTheOneSavedForThatRun) {
  // A first run saves the renderer it made into the settings folder; a later
  // run that names a renderer gets that one, and the saved choice stays for
  // the runs that name none. A name the game does not know is no choice: the
  // saved renderer runs.
  testkit::PrivateXServer server("1280x1024x24");
  if (!server.started()) GTEST_SKIP() << "Xvfb is not available";
  const std::string settings = (dir / "settings-saved").string();
  const std::vector<std::string> x11{"DISPLAY=" + server.display(), "SDL_VIDEODRIVER=x11",
                                     "ASAN_OPTIONS=detect_leaks=0"};
  struct Case {
    const char* renderer;
    const char* says;
  };
  const Case cases[] = {
      {"software", "Renderer: Software\n"},
      {"opengl", "Renderer: OpenGL"},
      {"gl", "Renderer: Software\n"},
      {"auto", "Renderer: Software\n"},
  };
  for (const Case& c : cases) {
    const auto r = run({"--renderer", c.renderer, "--level", "13", "--frames", "2", "--fixed-step-micros", "20000",
                        "--verbose", "--settings", settings},
                       false, x11);
    EXPECT_EQ(r.exit_code, 0) << c.renderer << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.renderer << ": " << r.err;
  }
  // The choice saved by the first run outlives the runs that named another.
  EXPECT_NE(testkit::read_text(std::filesystem::path(settings) / "port-config.json").find("\"renderer\": \"software\""),
            std::string::npos);
}

TEST_F(ProbeProgram, ALiveRunIsPacedBySleeping) {
#ifdef __SANITIZE_ADDRESS__
  // Every frame of such a build (a gameplay frame draws its world, radar and
  // HUD) takes longer than the 8 ms pace: there is nothing left to sleep off.
  GTEST_SKIP() << "a sanitized build's frames are slower than the pace";
#endif
  struct Timed {
    testkit::ProcessResult result;
    double wall = 0;
    double processor = 0;
  };
  const auto timed = [&](Lines args) {
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    const auto start = std::chrono::steady_clock::now();
    Timed t{run(std::move(args)), 0, 0};
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    t.processor =
        seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
    return t;
  };
  const Lines frames = {"--level", "13", "--frames", "126", "--renderer", "software", "--width", "320", "--height", "240"};
  // The same frames on a fixed step are not paced: what they cost is the work alone.
  Lines fixed = frames;
  fixed.insert(fixed.end(), {"--fixed-step-micros", "8000"});
  const auto unpaced = timed(fixed);
  ASSERT_EQ(unpaced.result.exit_code, 0) << unpaced.result.err;
  // 126 frames at the 8 ms pace are a second: where the work alone takes half of
  // that (a loaded machine) too little is left to sleep off to tell sleeping
  // from spinning.
  if (unpaced.processor > 0.5) GTEST_SKIP() << "the frames alone took " << unpaced.processor << " s of processor";
  const auto paced = timed(frames);
  ASSERT_EQ(paced.result.exit_code, 0) << paced.result.err;
  EXPECT_GE(paced.wall, 1.0);
  // Waiting out the pace costs no processor time; spinning would cost all of it.
  EXPECT_LT(paced.processor, unpaced.processor + 0.4 * (paced.wall - unpaced.processor))
      << "wall " << paced.wall << " s, unpaced processor " << unpaced.processor << " s";
}

TEST_F(ProbeProgram, ACrashTestStopsBeforeTheWindowAndANormalEndSaysExiting) {
  const auto crash = run({"--crash-test", "--frames", "3", "--verbose"});
  EXPECT_EQ(crash.exit_code, 1);
  EXPECT_NE(crash.err.find("Kalto stopped: the game panicked.\n"), std::string::npos) << crash.err;
  EXPECT_EQ(crash.err.find("Display: "), std::string::npos) << crash.err;
  EXPECT_EQ(crash.err.find("Exiting."), std::string::npos) << crash.err;

  const auto normal = run({"--skip-intro", "--frames", "2", "--fixed-step-micros", "8000", "--verbose"});
  EXPECT_EQ(normal.exit_code, 0) << normal.err;
  EXPECT_NE(normal.err.find("Display: "), std::string::npos) << normal.err;
  // Said as the run ends (a sanitizer build may add its own report after it).
  EXPECT_NE(normal.err.find("\nExiting.\n"), std::string::npos) << normal.err;
}

TEST_F(ProbeProgram, ARecordingKeepsItsCommandLineAndEnvironmentAndReplaysToItsEnd) {
  const std::string odd = "say \"hi\" \\ tab\there\x01";
  const auto a = run({"--skip-intro", "--session-log", "R", "--frames", "4", "--fixed-step-micros", "8000",
                      "--snapshot-at", "9:" + odd},
                     true, {"QEL_NEW_GAME_AFTER_TICKS=+5"});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const Path replay = replay_in(dir / "R");
  const Lines lines = lines_of(testkit::read_text(replay));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "qel-game session replay 1");
  ASSERT_TRUE(lines[1].starts_with("args [")) << lines[1];
  const auto args = nlohmann::json::parse(lines[1].substr(5));
  EXPECT_NE(std::find(args.begin(), args.end(), "9:" + odd), args.end()) << lines[1];
  EXPECT_EQ(lines[2], "env QEL_NEW_GAME_AFTER_TICKS 5");
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(display \d+x\d+)"))) << lines[3];

  const auto b = run({"--replay-session", replay.string()}, false);
  EXPECT_EQ(b.exit_code, 0) << b.err;
  EXPECT_NE(b.err.find("Session replay: the recording ends there, after 4 frames\n"), std::string::npos) << b.err;
}

}  // namespace

TEST_F(ProbeProgram, EscapePausesTheFirstWorldAndPResumesItOnceTheMenusFlyOutEnds) {
  testkit::write_text(dir / "keys.json", R"([{"frame": 100, "key": "Escape", "pressed": true},
                                             {"frame": 101, "key": "Escape", "pressed": false},
                                             {"frame": 150, "key": "P", "pressed": true},
                                             {"frame": 151, "key": "P", "pressed": false}])");
  const auto r = run({"--level", "13", "--frames", "260", "--fixed-step-micros", "20000", "--input-replay", "keys.json",
                      "--event-log", "e.jsonl"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Lines lines = frame_lines_of(testkit::read_text(dir / "e.jsonl"));
  ASSERT_EQ(lines.size(), 261u);
  // The closing fly-out takes 0x7000 transition units: from frame 150 on, 32 frames of 20 ms.
  EXPECT_EQ(road_of(lines), (Lines{"1 playing 13", "100 paused 13", "181 playing 13"}));
  // The world stands still from the pause to the resume: the game clock does not run.
  const auto tick = [&](std::size_t frame) { return nlohmann::json::parse(lines[frame])["tick"].get<std::uint64_t>(); };
  EXPECT_EQ(tick(99), tick(181));
  EXPECT_EQ(tick(182), tick(181) + 1);
}

TEST_F(ProbeProgram, TheFrontEndsQuickLoadsOpenTheSamplesNativeAndPortableSlots) {
  const auto quick_load = [&](const std::string& key) {
    testkit::write_text(dir / "k.json", fmt::format(R"([{{"frame": 45, "key": "{}", "pressed": true}},
                                                        {{"frame": 46, "key": "{}", "pressed": false}}])",
                                                    key, key));
    const auto r = run({"--skip-intro", "--fixed-step-micros", "125000", "--frames", "50", "--event-log", "e.jsonl",
                        "--input-replay", "k.json", "--verbose"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return std::pair{road_of(frame_lines_of(testkit::read_text(dir / "e.jsonl"))), r.err};
  };
  // Slot 0 holds the first world's arrival checkpoint.
  const auto [native, native_err] = quick_load("1");
  EXPECT_EQ(native, (Lines{"1 menu null", "45 loading null", "46 playing 13"}));
  EXPECT_NE(native_err.find("Opening native slot 0: global level 13"), std::string::npos) << native_err;
  // Slot 1 is a portable file of level 14: a preview load of that level.
  const auto [portable, portable_err] = quick_load("2");
  ASSERT_GE(portable.size(), 2u);
  EXPECT_EQ(portable[1], "45 loading null");
  EXPECT_NE(portable_err.find("Opening portable slot 1 as a compatibility preview: level 14"), std::string::npos)
      << portable_err;
  EXPECT_NE(portable_err.find("Loading level 14..."), std::string::npos) << portable_err;
}

TEST_F(ProbeProgram, TheFullScreenMapHoldsTheWorldFromOnePressOfMToTheNext) {
  testkit::write_text(dir / "m.json", R"([{"frame": 50, "key": "M", "pressed": true},
                                          {"frame": 51, "key": "M", "pressed": false},
                                          {"frame": 60, "key": "M", "pressed": true},
                                          {"frame": 61, "key": "M", "pressed": false}])");
  const auto r = run({"--level", "13", "--frames", "70", "--fixed-step-micros", "20000", "--input-replay", "m.json",
                      "--event-log", "e.jsonl"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Lines lines = frame_lines_of(testkit::read_text(dir / "e.jsonl"));
  ASSERT_EQ(lines.size(), 71u);
  EXPECT_EQ(road_of(lines), (Lines{"1 playing 13"}));
  const auto tick = [&](std::size_t frame) { return nlohmann::json::parse(lines[frame])["tick"].get<std::uint64_t>(); };
  EXPECT_EQ(tick(49), tick(60));  // the map's frames run no gameplay step
  EXPECT_EQ(tick(61), tick(60) + 1);
}

// The full-screen map over the first world at the 640 × 480 tier: the
// landscape as the terrain radar shades it (the cells the radar stations
// cover, the rest in the uncovered colour, the grid lines), the craft's icon
// where it flies and, as the menu font shares the tier, the status lines
// below the map.
TEST_F(ProbeProgram, TheFullScreenMapShowsTheLandscapeOfTheWorld) {
  testkit::write_text(dir / "m.json", R"([{"frame": 30, "key": "M", "pressed": true},
                                          {"frame": 31, "key": "M", "pressed": false}])");
  const auto r = run({"--renderer", "software", "--width", "640", "--height", "480", "--level", "13", "--frames", "40",
                      "--fixed-step-micros", "20000", "--input-replay", "m.json", "--snapshot-at", "40:map.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto map = qel_render::gl_backend::golden::read_png(dir / "map.png");
  ASSERT_TRUE(map);
  qel_render::gl_backend::golden::expect_matches_reviewed(
      *map, std::filesystem::path(__FILE__).parent_path() / "fullscreen_map_golden.png");
  // The craft's yellow 8 × 8 icon is too small for the picture's tolerance:
  // its pixels are counted in the map's rectangle (512 × 384 from (64, 48)).
  std::size_t yellow = 0;
  for (std::uint32_t y = 48; y < 48 + 384; ++y) {
    for (std::uint32_t x = 64; x < 64 + 512; ++x) {
      const std::uint8_t* p = &map->rgba[(std::size_t{y} * map->width + x) * 4];
      yellow += p[0] > 240 && p[1] > 240 && p[2] < 16 ? 1 : 0;
    }
  }
  EXPECT_EQ(yellow, 64u);
}

// A player leaves the first world the way the game lets one: the code that
// switches every cheat on, typed as Shift chords, opens the pause menu's
// Cheats; its world skip (world 1, as the row starts) ends the world through
// the closing-scene leg onto the campaign map, and Space there warps into the
// skipped-to world, carrying the craft over from the save the run started in.
TEST_F(ProbeProgram, TheCheatMenusWorldSkipLeavesTheWorldOverTheCampaignMapIntoItsNextLoad) {
  write_world_skip_keys("keys.json");
  write_sample_save_start("start.json");

  const auto r = run({"--start", "start.json", "--frames", "400", "--fixed-step-micros", "20000", "--input-replay",
                      "keys.json", "--event-log", "e.jsonl", "--verbose"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Cheat: skip to logical world 1\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Cheat skip: 13 -> 13\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Campaign warp complete: 13 -> 13\n"), std::string::npos) << r.err;
  const Lines lines = frame_lines_of(testkit::read_text(dir / "e.jsonl"));
  ASSERT_EQ(lines.size(), 401u);
  // The resume's frame runs the skip; the leg hands back onto the map
  // (`playing` again, on the leg's restarted clock), which the card's farewell
  // leaves for the warp's load. Without the save's weapons carried into the
  // checkpoint the warp would be refused and play would stay in the old world.
  EXPECT_EQ(road_of(lines), (Lines{"1 playing 13", "100 paused 13", "210 playing 13", "211 closing_scene_leg 13",
                                   "264 playing 13", "383 loading 13", "384 playing 13"}));
  const auto tick = [&](std::size_t frame) { return nlohmann::json::parse(lines[frame])["tick"].get<std::uint64_t>(); };
  EXPECT_LT(tick(264), tick(210));
  EXPECT_EQ(tick(384), 0u);
}

// A game started afresh at the first world, with no save behind it, carries
// the starting gun into the warp's checkpoint: the world skip leaves over the
// campaign map into the next load just as it does from a save.
TEST_F(ProbeProgram, AFreshGamesWorldSkipLeavesTheWorldOverTheCampaignMap) {
  write_world_skip_keys("keys.json");

  const auto r = run({"--level", "13", "--frames", "400", "--fixed-step-micros", "20000", "--input-replay", "keys.json",
                      "--event-log", "e.jsonl", "--verbose"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("Campaign warp cancelled"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Campaign warp complete: 13 -> 13\n"), std::string::npos) << r.err;
  const Lines lines = frame_lines_of(testkit::read_text(dir / "e.jsonl"));
  ASSERT_EQ(lines.size(), 401u);
  EXPECT_EQ(road_of(lines), (Lines{"1 playing 13", "100 paused 13", "210 playing 13", "211 closing_scene_leg 13",
                                   "264 playing 13", "383 loading 13", "384 playing 13"}));
}

// The pause menu's "Replay this World", confirmed, goes back to the state the
// world was entered in: a world entered from a save places its player again
// where that save did, not where the level would put a fresh one.
TEST_F(ProbeProgram, ReplayThisWorldGoesBackToTheSaveTheWorldWasEnteredFrom) {
  nlohmann::json keys = nlohmann::json::array();
  const auto tap = [&](std::uint64_t frame, const std::string& key) { press_and_release(keys, frame, key); };
  tap(100, "Escape");
  for (std::uint64_t frame : {150, 160, 170, 180}) tap(frame, "Down");
  tap(200, "Return");
  tap(220, "Up");  // the question starts on "No"
  tap(230, "Return");
  testkit::write_text(dir / "keys.json", keys.dump());
  write_sample_save_start("start.json");

  const auto r = run({"--start", "start.json", "--frames", "240", "--fixed-step-micros", "20000", "--input-replay",
                      "keys.json", "--event-log", "e.jsonl", "--verbose"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Replay this World: back to the entry snapshot\n"), std::string::npos) << r.err;
  const std::string log = testkit::read_text(dir / "e.jsonl");
  EXPECT_EQ(road_of(frame_lines_of(log)), (Lines{"1 playing 13", "100 paused 13", "230 loading 13", "231 playing 13"}));
  std::vector<nlohmann::json> players;
  for (const std::string& line : lines_of(log)) {
    const auto event = nlohmann::json::parse(line);
    if (event.value("ev", "") == "spawn" && event["type"] == 46) players.push_back(event);
  }
  ASSERT_EQ(players.size(), 2u);
  EXPECT_EQ(players[1]["frame"], 231);
  EXPECT_EQ(players[1]["position"], players[0]["position"]);
}
}  // namespace probe_program_test
