/*
 * Drives the emitter controller one frame at a time on small synthetic levels and compares what it
 * leaves behind: infection writes, trails, wake values, notification slots, bob height and
 * particle counts. A Level is edited first and then copied into a Bench, whose snapshot answers
 * terrain reads while a recording writer collects the changes. EmitterWorld ties the controller to
 * that shared state, so several frames can run against one Bench. Random draws start from fixed
 * seeds, which lets tests predict a cell or compare a whole run with a stored text. The last tests
 * exercise the terrain snapshot on its own.
 */
#include "qel_game/actors/entity_emitters.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/hive.hpp"
#include "testkit/terrain_grid.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::entity_emitters::entity_emitters_test {
namespace {

using gameplay_notifications::GameplayNotifications;
using gameplay_notifications::NotificationSlot;
using gameplay_notifications::SlotState;
using infection_listeners::cell_index;
using infection_listeners::InfectionTerrainSnapshot;
using infection_listeners::TERRAIN_CELLS;

// Frame length in microseconds. The spread periods below are chosen against it: FRAME - 1 gives
// one attempt a frame, and 30000 gives none in the first frame and one in the second.
constexpr std::uint32_t FRAME = 20000;
constexpr std::uint32_t HIVE_ID = 7;

// A 256 × 256 level: every cell at `height` (× 32 raw), the sea at `sea_level`.
struct Level {
  qel_formats::terrain::TerrainGrid grid;

  explicit Level(std::int8_t height = 1, std::int16_t sea_level = -1000)
      : grid(testkit::terrain_grid(testkit::flat_terrain(height, sea_level))) {}
  // The casts wrap coordinates to 0..255, so -1 names column 255 and a block at the edge continues
  // on the opposite side.
  static std::size_t at(int x, int z) { return cell_index(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(z)); }
  void infect(int x, int z) { grid.cells[at(x, z)][2] |= infection_listeners::INFECTED_FLAG; }
  void infect_all() {
    for (auto& cell : grid.cells) cell[2] |= infection_listeners::INFECTED_FLAG;
  }
  void set_height(int x, int z, std::int8_t height) { grid.cells[at(x, z)][0] = static_cast<std::uint8_t>(height); }
  void block(int cx, int cz) {
    for (int dx = -1; dx <= 1; ++dx) {
      for (int dz = -1; dz <= 1; ++dz) infect(cx + dx, cz + dz);
    }
  }
};

// The world one emitter works in, with a recording infection writer.
struct Bench {
  // Declaration order matters here: snapshot is built from grid and listeners from writer, so both
  // sources have to be declared first. The grid is a copy, so edits to the Level after
  // construction don't reach the Bench.
  qel_formats::terrain::TerrainGrid grid;
  InfectionTerrainSnapshot snapshot{grid};
  testkit::RecordingInfectionWriter writer;
  infection_listeners::InfectionListeners listeners{writer, std::nullopt};
  world_fx::WorldFx fx;
  GameplayNotifications notifications;
  std::int32_t hive_word = 0;

  explicit Bench(const Level& level, std::uint32_t seed = 12345) : grid(level.grid) { fx.random.state = seed; }
  // The returned world refers to this Bench's members, which is how tests can read the results
  // back from them, so the Bench has to outlive it.
  EmitterWorld world() { return {snapshot, listeners, fx, notifications, hive_word}; }
  std::size_t infected_count() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < snapshot.size(); ++i) n += snapshot.infected(i) ? 1 : 0;
    return n;
  }
};

// Takes objective_active before out_of_view, while the EmitterFrame initializer wants them the
// other way round; both are bool, so a swap would compile silently.
EmitterFrame frame_of(bool objective_active = true, bool out_of_view = false, std::uint32_t tick = 100) {
  return {FRAME, HIVE_ID, entity::RawPosition{0x4000, 0x100, 0x5000}.packed(), out_of_view, objective_active,
          tick,  false};
}

AuthoredRadialEmitterController spreading(std::int32_t period, std::int32_t walk_limit = 6,
                                          std::int32_t trail_limit = 4) {
  AuthoredRadialEmitterController c;
  c.authored = 1;
  c.spread_period_micros = period;
  c.walk_limit = walk_limit;
  c.trail_length_limit = trail_limit;
  return c;
}

std::string trail_text(const std::vector<std::uint64_t>& trails) {
  std::string out;
  for (const std::uint64_t entry : trails) {
    const HiveTrail t = HiveTrail::unpack(entry);
    out += fmt::format(" ({},{} {}{} steps {} in {})", t.x, t.z, t.main_axis_x ? 'x' : 'z', t.forward ? '+' : '-',
                       t.steps_left, t.remaining_micros);
  }
  return out;
}

// Runs 50 frames on one controller and one Bench, so the random state, the trails and the time
// left over carry on from frame to frame. One extra or missing draw therefore shifts the rest of
// the trace.
TEST(AuthoredRadialEmitterController, SpreadFromOneInfectedBlockMatchesTheReviewedTrace) {
  // One infected 3 × 3 block on dry land, a band of water east of it; many
  // attempts a frame so that the block is found now and then.
  Level level(1, 0);
  level.block(128, 128);
  for (int x = 133; x < 137; ++x) {
    for (int z = 0; z < 256; ++z) level.set_height(x, z, -2);
  }
  Bench bench(level, 12345);
  AuthoredRadialEmitterController c = spreading(5);
  std::string text;
  std::size_t written = 0;
  for (int frame = 1; frame <= 50; ++frame) {
    EmitterWorld world = bench.world();
    c.advance_component(frame_of(), nullptr, world);
    // Each change of the frame: + infected, - cured, at its cell x,z.
    std::string changes;
    for (; written < bench.writer.writes.size(); ++written) {
      const auto& w = bench.writer.writes[written];
      // The cell key holds x in its low byte and z in its high byte: 0x8085 prints as 133,128.
      changes += fmt::format(" {}{},{}", w.infected != 0 ? '+' : '-', w.cell & 0xff, w.cell >> 8);
    }
    text += fmt::format("frame {}: infected {} changes{} trails{}\n", frame, bench.infected_count(), changes,
                        trail_text(c.trails));
  }
  const auto path = std::filesystem::path(__FILE__).parent_path() / "entity_emitters_spread_golden.txt";
  // With the variable set the file is rewritten before it is read, so the comparison below passes
  // whatever the trace says; the new file has to be compared with the old one by hand.
  if (std::getenv("QEL_UPDATE_GOLDEN") != nullptr) testkit::write_text(path, text);
  EXPECT_EQ(text, testkit::read_text(path));
}

// The cell the first attempt of a frame draws from `seed`.
std::pair<int, int> first_attempt_cell(std::uint32_t seed) {
  qel_formats::world_random::WorldRandom r{seed};
  const int x = static_cast<std::uint8_t>(r.next() >> 16);
  const int z = static_cast<std::uint8_t>(r.next() >> 16);
  return {x, z};
}

struct NeighbourCase {
  int infected_in_block;  // the centre included
  std::int32_t mode;
  bool centre_stays;
  bool trail_started;
};
// Rows sit on both sides of the limits. Four infected cells lose their centre in either mode and
// five keep it. In the dormant mode six also start a trail, while in the awake mode even a full
// block of nine starts none.
constexpr NeighbourCase NEIGHBOUR_CASES[] = {
    {4, MODE_DORMANT, false, false}, {5, MODE_DORMANT, true, false}, {6, MODE_DORMANT, true, true},
    {4, MODE_AWAKE, false, false},   {9, MODE_AWAKE, true, false},
};

TEST(AuthoredRadialEmitterController, BlockOfFiveKeepsItsCentreAndFourOrFewerCureIt) {
  // Infecting the cell that the single attempt will draw makes it land on the block's centre; the
  // seed here has to match the one given to the Bench below.
  const auto [x, z] = first_attempt_cell(12345);
  // The centre and its neighbours in a fixed order around it.
  constexpr int AROUND[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  for (const auto& c : NEIGHBOUR_CASES) {
    Level level;
    level.infect(x, z);
    for (int i = 0; i + 1 < c.infected_in_block; ++i) level.infect(x + AROUND[i][0], z + AROUND[i][1]);
    Bench bench(level, 12345);
    AuthoredRadialEmitterController emitter = spreading(FRAME - 1, 8, 4);  // one attempt a frame
    emitter.mode = c.mode;
    EmitterWorld world = bench.world();
    emitter.advance_component(frame_of(), nullptr, world);
    const bool centre = bench.snapshot.infected(cell_index(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(z)));
    EXPECT_EQ(centre, c.centre_stays) << c.infected_in_block << " mode " << c.mode;
    if (!c.centre_stays) {
      ASSERT_EQ(bench.writer.writes.size(), 1u);
      // A cure is written with infected 0 and the cell's corner in raw units, 256 to a cell: x = 3
      // becomes 0x300.
      EXPECT_EQ(bench.writer.writes[0],
                (infection_listeners::InfectionCellWrite{
                    infection_listeners::cell_key(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(z)), 0,
                    static_cast<std::uint16_t>(x << 8), static_cast<std::uint16_t>(z << 8)}));
    }
    // A trail infects the clean cell its walk found.
    EXPECT_EQ(!c.centre_stays || c.trail_started, !bench.writer.writes.empty()) << c.infected_in_block;
    EXPECT_EQ(bench.infected_count(),
              static_cast<std::size_t>(c.infected_in_block) - (c.centre_stays ? 0 : 1) + (c.trail_started ? 1 : 0));
  }
}

// With no clean cell on the level, a walk has nothing to find and gives up at its limit of 3, so
// the attempts draw random numbers but change no terrain.
TEST(AuthoredRadialEmitterController, WalkThroughInfectedLandBeyondItsLimitStartsNoTrail) {
  Level level;
  level.infect_all();
  Bench bench(level);
  AuthoredRadialEmitterController c = spreading(FRAME / 10, 3);
  EmitterWorld world = bench.world();
  c.advance_component(frame_of(), nullptr, world);
  EXPECT_TRUE(bench.writer.writes.empty());
  EXPECT_TRUE(c.trails.empty());
  EXPECT_EQ(bench.infected_count(), TERRAIN_CELLS);
}

TEST(AuthoredRadialEmitterController, TrailThatStepsIntoWaterInfectsThatCellAndEnds) {
  // Dry land only under the trail; every cell it can step to is under water.
  Level level(-4, 0);
  level.set_height(10, 10, 2);
  level.infect(10, 10);
  Bench bench(level);
  AuthoredRadialEmitterController c = spreading(FRAME - 1);
  // Remaining time -1 makes the step due in this frame; five steps are left, so it is the water
  // and not the count that ends the trail.
  c.trails.push_back(HiveTrail{-1, 10, 10, true, true, 5}.pack());
  EmitterWorld world = bench.world();
  c.advance_component(frame_of(), nullptr, world);
  EXPECT_TRUE(c.trails.empty());
  ASSERT_EQ(bench.writer.writes.size(), 1u);
  const auto& write = bench.writer.writes[0];
  EXPECT_EQ(write.infected, 1);
  const int wx = write.cell & 0xff, wz = write.cell >> 8;
  EXPECT_EQ(std::abs(wx - 10) + std::abs(wz - 10), 1) << wx << "," << wz;
  // The step is heard where it landed: sound 64 at the cell's corner on the sea floor.
  ASSERT_EQ(bench.fx.events.size(), 1u);
  const auto& sound = std::get<world_fx::PositionalSoundEvent>(bench.fx.events[0]);
  EXPECT_EQ(sound.sound_id, 64u);
  // The floor at height -4 is -128 raw, and 256 raw make one world unit, hence y = -0.5.
  EXPECT_EQ(sound.position, (world_fx::WorldPoint{static_cast<float>(wx), -0.5f, static_cast<float>(wz)}));
}

TEST(AuthoredRadialEmitterController, TrailsMoveOnlyOnFramesThatSpread) {
  Level level;
  level.infect(40, 40);
  Bench bench(level);
  AuthoredRadialEmitterController c = spreading(30000);
  // Overdue by a whole frame, so nothing but the missing spread attempt holds this trail back.
  const std::uint64_t due = HiveTrail{-static_cast<std::int32_t>(FRAME), 40, 40, false, true, 3}.pack();
  c.trails.push_back(due);
  const std::uint32_t before = bench.fx.random.state;
  EmitterWorld world = bench.world();
  c.advance_component(frame_of(), nullptr, world);  // accumulator 20000: no attempt
  EXPECT_EQ(bench.fx.random.state, before);
  ASSERT_EQ(c.trails.size(), 1u);
  // Equality of the packed word also shows that an idle frame takes no time off a trail.
  EXPECT_EQ(c.trails[0], due);
  c.advance_component(frame_of(), nullptr, world);  // 40000: one attempt, the trail steps
  EXPECT_EQ(c.spread_accumulator_micros, 10000u);
  EXPECT_EQ(bench.writer.writes.size(), 1u);
}

TEST(AuthoredRadialEmitterController, TrailDiesOnCuredLandAndExhaustedTrailsLeave) {
  Level level;  // (50, 50) clean
  Bench bench(level);
  AuthoredRadialEmitterController c = spreading(FRAME - 1);
  c.trails.push_back(HiveTrail{-1, 50, 50, true, true, 3}.pack());
  c.trails.push_back(HiveTrail{-1, 60, 60, true, true, 0}.pack());
  // This one also stands on clean land, yet it isn't due and so stays; only its time falls, from
  // 500000 to 480000.
  c.trails.push_back(HiveTrail{500000, 70, 70, true, false, 2}.pack());
  EmitterWorld world = bench.world();
  c.advance_component(frame_of(), nullptr, world);
  ASSERT_EQ(c.trails.size(), 1u);
  EXPECT_EQ(HiveTrail::unpack(c.trails[0]), (HiveTrail{480000, 70, 70, true, false, 2}));
  EXPECT_TRUE(bench.writer.writes.empty());
}

TEST(HiveTrail, PacksEveryFieldInItsBits) {
  const HiveTrail cases[] = {
      {350000, 0, 0, false, false, 1}, {-1, 255, 17, true, false, 127}, {-350000, 3, 255, false, true, -56}};
  for (const HiveTrail& t : cases) EXPECT_EQ(HiveTrail::unpack(t.pack()), t);
  // From the low end: 32 bits of time (350000 is 0x55730), x 0x12, z 0x34, a byte with the two
  // direction flags (both set gives 3), and the steps in the top byte.
  EXPECT_EQ((HiveTrail{350000, 0x12, 0x34, true, true, 5}.pack()), 0x0503341200055730ull);
}

struct WakeCase {
  const char* name;
  bool objective_active;
  bool out_of_view;
  bool quiet;
  std::int32_t mode;
  // Health, alarm timer in microseconds and maximum health, in this order.
  LiveHiveWake before;
  std::int32_t hive_word;
  NotificationSlot announcement;
  std::int32_t mode_after;
  LiveHiveWake after;
  std::int32_t hive_word_after;
  std::uint64_t announcement_after;  // the primary slot's text
  std::uint64_t notification_after;  // the secondary slot's text, 0: none posted
};
const NotificationSlot FINISHED{};
const NotificationSlot SHOWING_217{217, 0, 5, SlotState::Shown};
// Mode 1 is dormant and 2 awake. A dormant frame that doesn't wake the hive ends with health
// 1000000000. A timer at 1990000 plus the frame gives 2010000, which passes the limit and wakes
// it; one that starts at 2000000 wakes it without being advanced. Where health drops back to the
// maximum, a hive word of 0 becomes -1 and one of 3 stays. While the objective holds, a timer of
// 40000 returns to 0, but one of 0 still gains a frame.
const WakeCase WAKE_CASES[] = {
    {"dormant and watched: held invulnerable",
     true,
     false,
     false,
     1,
     {5, 0, 500},
     0,
     FINISHED,
     1,
     {1000000000, 20000, 500},
     0,
     0,
     235},
    {"alarm reset while the objective holds",
     true,
     false,
     false,
     1,
     {5, 40000, 500},
     0,
     FINISHED,
     1,
     {1000000000, 0, 500},
     0,
     0,
     235},
    {"out of view: no notification",
     true,
     true,
     false,
     1,
     {5, 0, 500},
     0,
     FINISHED,
     1,
     {1000000000, 20000, 500},
     0,
     0,
     0},
    {"quiet: no notification", true, false, true, 1, {5, 0, 500}, 0, FINISHED, 1, {1000000000, 20000, 500}, 0, 0, 0},
    {"objective lost: the alarm runs",
     false,
     false,
     false,
     1,
     {1000000000, 0, 500},
     0,
     FINISHED,
     1,
     {1000000000, 20000, 500},
     0,
     0,
     0},
    {"alarm runs out: the hive wakes",
     false,
     false,
     false,
     1,
     {1000000000, 1990000, 500},
     0,
     FINISHED,
     2,
     {500, 2010000, 500},
     -1,
     210,
     239},
    {"an alarm already out wakes at once",
     false,
     false,
     false,
     1,
     {1000000000, 2000000, 500},
     3,
     FINISHED,
     2,
     {500, 2000000, 500},
     3,
     210,
     239},
    {"announcement 217 is not cut short",
     false,
     false,
     false,
     1,
     {1000000000, 1990000, 500},
     0,
     SHOWING_217,
     2,
     {500, 2010000, 500},
     -1,
     217,
     239},
    {"quiet wake: no feedback, the hive word still set",
     false,
     false,
     true,
     1,
     {1000000000, 1990000, 500},
     0,
     FINISHED,
     2,
     {500, 2010000, 500},
     -1,
     0,
     0},
    {"awake and overhealed: back to the maximum",
     true,
     false,
     true,
     2,
     {900, 0, 500},
     0,
     FINISHED,
     2,
     {500, 20000, 500},
     -1,
     0,
     0},
    {"awake: health below the maximum stays",
     true,
     false,
     false,
     2,
     {300, 0, 500},
     0,
     FINISHED,
     2,
     {300, 20000, 500},
     0,
     0,
     0},
};

TEST(AuthoredRadialEmitterController, WakeUpTable) {
  for (const WakeCase& w : WAKE_CASES) {
    Level level;
    Bench bench(level);
    bench.hive_word = w.hive_word;
    bench.notifications.primary = w.announcement;
    AuthoredRadialEmitterController c;
    c.mode = w.mode;
    LiveHiveWake live = w.before;
    EmitterWorld world = bench.world();
    EmitterFrame frame = frame_of(w.objective_active, w.out_of_view, 77);
    frame.quiet = w.quiet;
    c.advance_component(frame, &live, world);
    EXPECT_EQ(c.mode, w.mode_after) << w.name;
    EXPECT_EQ(live, w.after) << w.name;
    EXPECT_EQ(bench.hive_word, w.hive_word_after) << w.name;
    EXPECT_EQ(bench.notifications.primary.text, w.announcement_after) << w.name;
    EXPECT_EQ(bench.notifications.secondary.text, w.notification_after) << w.name;
    if (w.notification_after != 0) {
      EXPECT_EQ(bench.notifications.secondary,
                (NotificationSlot{w.notification_after, 0, 77, SlotState::ShownWithCursor}))
          << w.name;
    }
  }
}

// The flags in the notifications remember what was posted, apart from the slots, so emptying a
// slot doesn't bring the text back.
TEST(AuthoredRadialEmitterController, OnceOnlyNotificationsArePostedOncePerRecord) {
  Level level;
  Bench bench(level);
  AuthoredRadialEmitterController c;
  LiveHiveWake live{5, 0, 500};
  EmitterWorld world = bench.world();
  c.advance_component(frame_of(true, false, 1), &live, world);
  EXPECT_EQ(bench.notifications.flags, hive_text::DORMANT_POSTED);
  bench.notifications.secondary = {};
  live.health = 5;
  live.alarm_timer_micros = 0;
  c.advance_component(frame_of(true, false, 2), &live, world);
  // Health is raised again in the second frame, which shows that the dormant handling ran and only
  // the posting was skipped.
  EXPECT_EQ(live.health, DORMANT_HEALTH);
  EXPECT_EQ(bench.notifications.secondary, NotificationSlot{});
}

// 65536 phase units make a full turn, and the height is 4096 plus a sine of about that size. The
// phase moves by the frame time divided by 32, here 625.
TEST(AuthoredRadialEmitterController, BobFollowsTheSineOfItsPhase) {
  struct BobCase {
    std::uint32_t phase_before;
    std::uint16_t height;
  };
  constexpr std::uint32_t STEP = FRAME >> 5;
  // Each phase starts one step short of its target: half a turn gives 4096, three quarters gives
  // 0, and a full turn gives 4096 with the phase left at 0x10000 rather than wrapped to 0.
  constexpr BobCase CASES[] = {{0x8000 - STEP, 4096}, {0xC000 - STEP, 0}, {0x10000 - STEP, 4096}};
  for (const auto& b : CASES) {
    AuthoredRadialEmitterController c;
    c.bobbing = 1;
    c.bob_phase = b.phase_before;
    c.advance_bob(FRAME);
    EXPECT_EQ(c.bob_phase, b.phase_before + STEP);
    EXPECT_EQ(c.bob_height, b.height) << b.phase_before;
  }
  AuthoredRadialEmitterController top;
  top.bobbing = 1;
  top.bob_phase = 0x4000 - STEP;
  top.advance_bob(FRAME);
  EXPECT_EQ(top.bob_height, 4096 + 4095);
  AuthoredRadialEmitterController authored;
  authored.bobbing = 1;
  authored.authored = 1;
  authored.advance_bob(FRAME);
  EXPECT_EQ(authored.bob_phase, 0u);
}

TEST(AuthoredRadialEmitterController, AuthoredTimerWrapsAtSixHundredSeconds) {
  struct TimerCase {
    std::int32_t before, after;
  };
  // The limit itself is allowed: 599980000 plus 20000 stays at 600000000. Going past it subtracts
  // 600000000, so 599990000 ends at 10000 and the excess is kept.
  constexpr TimerCase CASES[] = {{0, 20000}, {599980000, 600000000}, {599990000, 10000}};
  for (const auto& t : CASES) {
    AuthoredRadialEmitterController c;
    c.authored = 1;
    c.authored_timer_on = 1;
    c.authored_timer_micros = t.before;
    c.advance_authored_timer(FRAME);
    EXPECT_EQ(c.authored_timer_micros, t.after) << t.before;
  }
}

TEST(AuthoredRadialEmitterController, ParticlesFlowAtTheirIntervalWhileDormantAndInView) {
  struct ParticleCase {
    const char* name;
    bool out_of_view;
    std::int32_t mode;
    std::uint32_t timer_before;
    std::uint64_t particles;
    std::uint32_t timer_after;
  };
  // The interval is 7000. From 0 a frame pays for 2 particles and leaves 6000; from 1001 it
  // reaches 21001, pays for 3 and leaves 1. Out of view or awake, the timer is cleared as well, so
  // time saved up earlier can't burst out later.
  constexpr ParticleCase CASES[] = {
      {"in view", false, MODE_DORMANT, 0, 2, 6000},
      {"a carried remainder", false, MODE_DORMANT, 1001, 3, 1},
      {"out of view", true, MODE_DORMANT, 5000, 0, 0},
      {"awake", false, MODE_AWAKE, 5000, 0, 0},
  };
  for (const auto& p : CASES) {
    world_fx::WorldFx fx;
    fx.random.state = 99;
    AuthoredRadialEmitterController c;
    c.emission_word = 7000;
    c.mode = p.mode;
    c.particle_timer_micros = p.timer_before;
    c.particle_origin_offset = {0x10, 0x20, 0xFFFF};
    c.emit_particles(frame_of(true, p.out_of_view), fx);
    EXPECT_EQ(fx.pool.live_count, p.particles) << p.name;
    EXPECT_EQ(c.particle_timer_micros, p.timer_after) << p.name;
  }
}

// A failing write is still recorded and doesn't stop the next one; the listeners keep just the
// first error.
TEST(InfectionTerrainSnapshot, WritesOnlyChangesAndKeepsTheFirstFailure) {
  Level level;
  level.infect(3, 4);
  InfectionTerrainSnapshot snapshot(level.grid);
  testkit::RecordingInfectionWriter writer;
  writer.fail_with = "infection terrain";
  infection_listeners::InfectionListeners listeners{writer, std::nullopt};
  snapshot.set_infected(infection_listeners::cell_key(3, 4), 1, listeners);  // already infected
  EXPECT_TRUE(writer.writes.empty());
  snapshot.set_infected(infection_listeners::cell_key(3, 4), 0, listeners);
  writer.fail_with = "infection radar redraw";
  snapshot.set_infected(infection_listeners::cell_key(9, 8), 1, listeners);
  EXPECT_EQ(writer.writes.size(), 2u);
  EXPECT_EQ(snapshot.changes(), writer.writes);
  EXPECT_EQ(listeners.first_error, "infection terrain");
  // The snapshot holds its changes whether or not the writes reached the level.
  EXPECT_FALSE(snapshot.infected(cell_index(3, 4)));
  EXPECT_TRUE(snapshot.infected(cell_index(9, 8)));
  EXPECT_EQ(level.grid.cells[cell_index(3, 4)][2], infection_listeners::INFECTED_FLAG);
  // Counts as a change although the level had this cell infected at the start, because the
  // comparison is with the snapshot's current state.
  snapshot.set_infected(infection_listeners::cell_key(3, 4), 1, listeners);
  EXPECT_TRUE(snapshot.infected(cell_index(3, 4)));
  EXPECT_EQ(writer.writes.size(), 3u);
}

TEST(InfectionTerrainSnapshot, ReadsCellsOfTheLevelAndStopsOutsideThem) {
  qel_formats::terrain::TerrainGrid grid;
  grid.cells.assign(TERRAIN_CELLS, {0, 0, 0});
  // 0xFE read as a signed byte is -2, and times 32 raw gives -64. The 0x10 bit is what marks
  // infection here, as the next cell has 0x08 alone and is clean.
  grid.cells[cell_index(1, 2)] = {0xFE, 7, 0x10 | 0x08};
  grid.cells[cell_index(2, 1)] = {5, 0, 0x08};
  const InfectionTerrainSnapshot snapshot(grid);
  EXPECT_TRUE(snapshot.infected(cell_index(1, 2)));
  EXPECT_EQ(snapshot.height_raw(cell_index(1, 2)), -64);
  EXPECT_FALSE(snapshot.infected(cell_index(2, 1)));
  EXPECT_EQ(snapshot.height(cell_index(2, 1)), 5);
  EXPECT_EQ(snapshot.sea_level_raw(), grid.sea_level());

  qel_formats::terrain::TerrainGrid cut;
  // A grid of 100 cells has indexes 0 to 99; the next one stops with FatalStop instead of reading
  // past the end.
  cut.cells.assign(100, {0, 0, 0x10});
  const InfectionTerrainSnapshot small(cut);
  EXPECT_TRUE(small.infected(99));
  EXPECT_THROW((void)small.infected(100), qel_core::FatalStop);
  EXPECT_THROW((void)small.height(100), qel_core::FatalStop);
}

}  // namespace
}  // namespace qel_game::entity_emitters::entity_emitters_test
