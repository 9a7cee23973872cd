/*
 * Exercises the checks that decide, frame by frame, whether a level goes on or ends, and what they
 * show, play and print on the way. The first tests call the infection measure, the world-left cue
 * and the global sound conversion directly; the later ones fill a Level, run level_end_checks on
 * it once and look at the exit and the changed members. ScriptedAbort and RecordingPresentation
 * stand in for the game's own parts and log their calls, so order and number of calls can be
 * compared as strings. Printed text is captured from stderr, one capture at a time.
 */
#include "qel_game/main/level_end.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_core/verbose.hpp"
#include "testkit/levels_writer.hpp"

namespace qel_game::level_end::level_end_test {
namespace {

using campaign_failure::CampaignRecordBytes;
using Kind = GlobalSoundResult::Kind;

// Sets the global verbose flag for a scope. The destructor writes false and does not restore the
// earlier value, so an inner VerboseRun would also switch off an outer one.
struct VerboseRun {
  explicit VerboseRun(bool on) { qel_core::VERBOSE = on; }
  ~VerboseRun() { qel_core::VERBOSE = false; }
};

// --- Infection measure ---

TEST(LevelEnd, InfectionMeasureFollowsTheShareOfInfectedCells) {
  // The measure is no plain percentage: one infected cell in 65536 already gives 1, 100 cells
  // still give 1, and a fully infected grid gives 87.
  struct Case {
    std::uint32_t infected;
    std::int32_t measure;
  };
  constexpr Case cases[] = {{0, 0}, {1, 1}, {100, 1}, {65536, 87}};
  for (const auto& c : cases) {
    qel_formats::terrain::TerrainGrid grid;
    // The third byte decides. With no infected cells the whole grid holds 0x0F and measures 0,
    // while a single 0x10 lifts the result to 1, so the two neighbouring values pin the boundary.
    grid.cells.assign(65536, {0, 0, 0x0F});
    for (std::uint32_t i = 0; i < c.infected; ++i) grid.cells[i][2] = 0x10;
    EXPECT_EQ(infection_measure(&grid), c.measure) << c.infected;
  }
  const qel_formats::terrain::TerrainGrid no_cells;
  // No cells and no grid both give nullopt, which keeps "nothing to measure" apart from a measured
  // 0.
  EXPECT_EQ(infection_measure(&no_cells), std::nullopt);
  EXPECT_EQ(infection_measure(static_cast<const qel_formats::terrain::TerrainGrid*>(nullptr)), std::nullopt);
}

// --- World-left cue ---

struct RecordingSounds final : CueSounds {
  std::vector<std::uint64_t> played;
  void play_resolved(const GlobalSoundResult& sound) override { played.push_back(sound.global_id); }
};

// State, exit and sprite step outlive a call of run, so running the same Cue twice plays two cues
// of one level. The printed text is replaced by each run.
struct Cue {
  WorldLeftCueState state;
  PendingWorldExit world_exit;
  std::uint8_t sprite_step = 0;
  RecordingSounds sounds;
  std::string printed;

  void run(const WorldLeftCueInputs& in) {
    testing::internal::CaptureStderr();
    world_left_cue(in, state, world_exit, sprite_step, sounds);
    printed = testing::internal::GetCapturedStderr();
  }
};

TEST(LevelEnd, AWorldLeftCueSoundsOnceAndLeavesAtThePlayer) {
  entity::Entity player = entity::Entity::unresolved_port_entity(1, 5, 46, 46);
  player.position = {1.0f, 2.0f, 3.0f};
  const WorldLeftCueInputs in{.first = {.kind = Kind::Resolved, .global_id = 70, .slot = 3},
                              .second = {.kind = Kind::Resolved, .global_id = 71, .slot = 4},
                              .player = &player,
                              .level = 20};
  Cue cue;
  // The high half is seeded so that the check below can tell a partial write from a full one:
  // 0xABCD0000 becomes 0xABCD0300, with 0xABCD kept.
  cue.state.closing_anchor = 0xABCD0000;
  cue.run(in);
  EXPECT_EQ(cue.sounds.played, (std::vector<std::uint64_t>{70, 71}));
  EXPECT_EQ(cue.world_exit.kind, WORLD_LEFT);
  // The exit word carries just the low 32 bits of the player's 64-bit raw position; the cast drops
  // the rest.
  EXPECT_EQ(cue.world_exit.words[0], static_cast<std::uint32_t>(player.position_raw()));
  EXPECT_EQ(cue.state.closing_anchor, 0xABCD0300u);
  EXPECT_EQ(cue.state.cue_word, 3u);
  EXPECT_EQ(cue.sprite_step, 1);
  EXPECT_TRUE(cue.state.latch);
  EXPECT_EQ(cue.printed, "");

  // Taken once a level: a second cue only records the first sound's kind.
  cue.world_exit = {};
  // Exit and step are put back to their start values, while the latch stays set, so whatever the
  // second cue writes would show up here.
  cue.sprite_step = 0;
  cue.run(in);
  EXPECT_EQ(cue.sounds.played.size(), 2u);
  EXPECT_EQ(cue.world_exit.words[0], 0u);
  EXPECT_EQ(cue.world_exit.kind, NO_WORLD_EXIT);
  EXPECT_EQ(cue.sprite_step, 0);
}

// The reports run from the second sound to the first, the reverse of the playing order 70, 71 in
// the test before. With no player set there is no place to leave from, and the exit is held.
TEST(LevelEnd, AWorldLeftCueReportsUnresolvedSoundsFromIndexOneDown) {
  Cue cue;
  cue.run({.first = {.kind = Kind::MissingSlot, .global_id = 5, .chain = {5, 9}},
           .second = {.kind = Kind::AliasCycle, .global_id = 6, .chain = {6, 7, 6}},
           .level = 17});
  EXPECT_EQ(cue.printed,
            "Cheat 1 sound: MissingSlot { global_id: 5, chain: [5, 9] }\n"
            "Cheat 0 sound: AliasCycle { global_id: 6, chain: [6, 7, 6] }\n"
            "Closing scene held: FUN_00456F20 left world Some(17) with no player for 453C20's camera proxy\n");
  // The latch is set although no exit was made, so this level's cue counts as taken all the same.
  EXPECT_EQ(cue.world_exit.kind, NO_WORLD_EXIT);
  EXPECT_TRUE(cue.state.latch);
}

TEST(LevelEnd, AResolvedOrFailedGlobalSoundKeepsItsKindChainAndSlot) {
  using qel_formats::anim_sound::ResolvedSound;
  using qel_formats::anim_sound::SoundResolutionError;
  using E = SoundResolutionError::Kind;
  // The slot comes out as 12, which is both the sample id and the last link of the chain; the id
  // shown stays the 87 that was asked for.
  const GlobalSoundResult resolved = global_sound_result(ResolvedSound{.chain = {87, 12}, .aliases = {}, .global_id = 87, .sample_id = 12, .rate = 1.0, .gain = 1.0});
  EXPECT_EQ(resolved.debug(), "Resolved { global_id: 87, slot: 12 }");
  // A failure keeps the id stored in the error, 90, which differs here from the chain's first
  // link, 87. Chain and kind come through unchanged.
  const struct {
    E kind;
    const char* debug;
  } failures[] = {{E::MissingSlot, "MissingSlot { global_id: 90, chain: [87, 90] }"},
                  {E::UnusedSlot, "UnusedSlot { global_id: 90, chain: [87, 90] }"},
                  {E::AliasCycle, "AliasCycle { global_id: 90, chain: [87, 90] }"}};
  for (const auto& f : failures) {
    EXPECT_EQ(global_sound_result(std::unexpected(SoundResolutionError{f.kind, 90, {87, 90}})).debug(), f.debug);
  }
}

// An absent first sound differs from one that failed to resolve: the latch stays clear, so the cue
// is not used up. The kind's number, 4, lands in the first exit word.
TEST(LevelEnd, WithoutAFirstSoundTheCueOnlyRecordsItsKind) {
  Cue cue;
  cue.run({.first = {.kind = Kind::Absent}, .first_end_flag = true, .second_end_flag = true});
  EXPECT_EQ(cue.world_exit.words[0], 4u);
  EXPECT_EQ(cue.sprite_step, 1);
  EXPECT_TRUE(cue.state.light_window_flag);
  EXPECT_FALSE(cue.state.latch);
  EXPECT_EQ(cue.state.cue_word, 0u);
}

// --- Selector walk ---

// The Main-Base slot: begins once, then refuses; the abort succeeds or fails as scripted.
struct ScriptedAbort final : MainBaseAbort {
  std::vector<std::string> log;
  bool begun = false;
  std::uint64_t token = 9;
  bool unavailable = false;
  std::optional<AbortFailure> failure;
  FallbackReport fallback;
  AbortReport report;

  BeginAnswer begin(const TerminalCause& cause) override {
    // Logged before the refusal is decided, so refused attempts show up in the log too.
    log.push_back(fmt::format("begin {} {}", cause.present, cause.subject));
    // A refusal hands out token 0, the same value that is a fatal stop when it comes with Begun.
    if (begun) return {Begin::AlreadyBegun, 0};
    begun = true;
    return {Begin::Begun, token};
  }
  bool slot_unavailable() const override { return unavailable; }
  // Fixed at false, so a failed world reaches the checks through LevelEndInputs alone.
  bool world_failed() const override { return false; }
  std::expected<AbortReport, AbortFailure> execute(std::uint64_t t, std::uint32_t tick) override {
    // Logged ahead of the failure test, so an execute that is rejected still leaves its entry.
    log.push_back(fmt::format("execute {} at tick {}", t, tick));
    if (failure) return std::unexpected(*failure);
    return report;
  }
  FallbackReport bounded_fallback(const AbortFailure& f) override {
    log.push_back("fallback " + f.diagnostics);
    return fallback;
  }
};

struct RecordingPresentation final : LevelEndPresentation {
  std::vector<std::string> log;
  // Left empty, this makes sky_background answer nothing, and the fog then takes its default
  // colour.
  std::optional<sky::SkyColour> sky;
  void invalidate_terrain_cache() override { log.push_back("invalidate"); }
  std::optional<sky::SkyColour> sky_background(std::uint16_t index) override {
    log.push_back(fmt::format("sky {}", index));
    return sky;
  }
  void set_world_model_fog(const qel_render::WorldModelFog& fog) override {
    // The second colour component is left out of the entry: a colour of 0.1, 0.2, 0.3 is logged as
    // "0.1 0.3".
    log.push_back(fmt::format("fog {} {} {} {}", fog.near_raw, fog.far_raw, fog.color[0], fog.color[2]));
  }
  void play_global_sound(std::uint64_t id) override { log.push_back(fmt::format("sound {}", id)); }
};

// Byte 25 holds the count limit as a signed value; the cast keeps its bit pattern, so -1 is stored
// as 0xFF.
CampaignRecordBytes casualty(std::uint8_t flags, std::int8_t count_limit = 0) {
  CampaignRecordBytes r = testkit::campaign_record(flags);
  r[25] = static_cast<std::uint8_t>(count_limit);
  return r;
}

// One level's checks with everything the main loop keeps.
struct Level {
  entity::EntityManager store;
  std::vector<CampaignRecordBytes> records;
  std::optional<TerminalCause> cause;
  bool hive_wreck = false;
  campaign_failure::CampaignSelectorMemory selector;
  gameplay_notifications::GameplayNotifications notifications;
  std::uint8_t sprite_step = 0;
  campaign_transition::CampaignWarpRuntime warp;
  campaign_transition::CampaignProgress progress{.valid = true, .current_world = 2};
  ScriptedAbort main_base;
  RecordingPresentation presentation;
  // Initialised from store, and members are initialised in declaration order, so store has to stay
  // above this line.
  LevelEndInputs in{.level = 14, .tick = 100, .store = store};
  std::string printed;

  // For runs that are expected to throw. In run a throw would skip GetCapturedStderr and leave the
  // capture open, and the next CaptureStderr would then abort the test program.
  LevelExit run_uncaptured() {
    LevelEndTargets out{cause, hive_wreck, selector, notifications, sprite_step, warp, progress};
    // Assigned anew on each run, so tests fill records; a value written straight into
    // in.campaign_records would be overwritten here.
    in.campaign_records = records;
    return level_end_checks(in, out, main_base, presentation);
  }
  LevelExit run() {
    testing::internal::CaptureStderr();
    const LevelExit exit = run_uncaptured();
    printed = testing::internal::GetCapturedStderr();
    return exit;
  }
};

TEST(LevelEnd, AnEmptyWalkStaysInTheLevel) {
  Level level;
  const LevelExit exit = level.run();
  EXPECT_EQ(exit.code, STAY_IN_LEVEL);
  EXPECT_TRUE(level.main_base.log.empty());
  EXPECT_EQ(level.printed, "");
}

TEST(LevelEnd, NotificationsHintAndAlarmOfTheWalk) {
  Level level;
  // A count notice (message 1), then an infection close to its limit: the
  // hint once, the reminder (message 2) and the alarm sound.
  CampaignRecordBytes infection = casualty(0xA0);
  // Byte 26 holds the infection limit, 5, against the measure of 1 set below.
  infection[26] = 5;
  level.records = {casualty(0x84, 3), infection, casualty(0x80)};
  level.in.infection = 1;
  level.in.tick = 1000;
  // Starts with the hint bit clear, so finding it set afterwards shows that this walk posted the
  // hint.
  level.notifications.flags = 0;
  level.run();
  EXPECT_EQ(level.notifications.secondary.text, INFECTION_HINT);
  EXPECT_NE(level.notifications.flags & (1u << INFECTION_HINT_BIT), 0u);
  // Message 1 maps to 212 and message 2 to 203; both go to the primary slot, where the later one
  // replaces the earlier.
  EXPECT_EQ(level.notifications.primary.text, 203u);  // the last notice posted: message 2
  EXPECT_EQ(std::ranges::count(level.presentation.log, "sound 58"), 1);
  // The first and the last record reached: the terminal begun once only.
  EXPECT_EQ(level.main_base.log, (std::vector<std::string>{"begin false 0", "execute 9 at tick 1000", "begin false 0"}));
}

TEST(LevelEnd, MessageIndicesMapToTheirNotifications) {
  // The position is the message index. 17 stands at 7 and 9, and 7 at 6 and 12, so a notification
  // can't be turned back into one index. The comparison also fails when the lengths differ.
  const std::uint64_t expected[] = {199, 212, 203, 213, 5, 4, 7, 17, 10, 17, 6, 21, 7};
  EXPECT_TRUE(std::ranges::equal(SELECTOR_NOTIFICATIONS, expected));
  // Notification 217 keeps its line while it shows.
  Level level;
  // The record that posts message 1 in the test above; here its text 212 must not push out the one
  // being shown.
  level.records = {casualty(0x84, 3)};
  level.notifications.primary = {gameplay_notifications::UNINTERRUPTED_NOTIFICATION, 0, 5,
                                 gameplay_notifications::SlotState::Shown};
  level.run();
  EXPECT_EQ(level.notifications.primary.text, gameplay_notifications::UNINTERRUPTED_NOTIFICATION);
}

TEST(LevelEnd, APendingTerminalCauseRunsTheAbortAndIsTaken) {
  Level level;
  level.cause = TerminalCause{.present = true, .subject = 44, .value = 0x3F80'0000};
  level.main_base.report = {.terrain = TerrainDarkness{3, 4, 5, 6},
                            .sky = {.sky_index = 7, .far = 40, .depth = 10},
                            .actors = 1,
                            .owners = 2,
                            .terrain_effects = 3,
                            .static_effects = 4,
                            .colour = 5,
                            .model = 6};
  level.presentation.sky = sky::SkyColour{0.1f, 0.2f, 0.3f};
  const VerboseRun verbose(true);
  EXPECT_EQ(level.run().code, STAY_IN_LEVEL);
  EXPECT_FALSE(level.cause.has_value());
  // The subject travels from the cause into begin, and the token 9 that begin returned is the one
  // execute receives.
  EXPECT_EQ(level.main_base.log, (std::vector<std::string>{"begin true 44", "execute 9 at tick 100"}));
  // Fog distances are cells times 256: far is 40 * 256 = 10240, and near is (40 - 10) * 256 =
  // 7680, the depth being taken off the far distance first. The cache is invalidated because the
  // report holds a terrain result.
  EXPECT_EQ(level.presentation.log, (std::vector<std::string>{"invalidate", "sky 7", "fog 7680 10240 0.1 0.3"}));
  EXPECT_EQ(level.sprite_step, 1);
  EXPECT_EQ(level.printed,
            "Main Base terminal: darkened 3 terrain light cells, activated 4 object cells (5 calls, 6 kind-10 RNG "
            "draws)\n"
            "Main Base terminal: processed 1 actors, adopted 2 specialized owners, published 3/4 terrain/static "
            "effects, stored controller state 5, frame colour 5, model 6 submitted\n");

  // A completed or failed world takes no abort from its cause.
  for (auto spoil : {+[](Level& l) { l.in.world_completed = true; }, +[](Level& l) { l.in.world_failed = true; }}) {
    Level held;
    held.cause = TerminalCause{.present = true};
    // The unary plus on the lambdas turns both into the same function pointer type; without it
    // their types differ and the braced list could not be deduced.
    spoil(held);
    held.run();
    // An empty log means that the transaction was not even begun, rather than begun and then
    // dropped.
    EXPECT_TRUE(held.main_base.log.empty());
  }
}

TEST(LevelEnd, ARejectedAbortFallsBackInTheSameFrame) {
  Level level;
  level.cause = TerminalCause{.present = true};
  level.main_base.failure = AbortFailure{"CapacityExceeded"};
  level.main_base.fallback = {.armed_factories = {31, 32}, .sky = {.sky_index = 2, .far = 20, .depth = 20}};
  {
    const VerboseRun verbose(true);
    level.run();
  }
  // No terrain result means no invalidation. Far 20 with depth 20 puts near at 0 and far at 5120,
  // and since no sky colour is scripted the fog shows its default 0.5 and 0.7.
  EXPECT_EQ(level.presentation.log, (std::vector<std::string>{"sky 2", "fog 0 5120 0.5 0.7"}));
  // The rejection first, then what the fallback did.
  EXPECT_EQ(level.printed,
            "Main Base systemic abort used the bounded compatibility body after atomic rejection: CapacityExceeded\n"
            "Main Base terminal fallback: armed Working Factory entity 31\n"
            "Main Base terminal fallback: armed Working Factory entity 32\n"
            "Main Base terminal fallback: terrain darkness unavailable or already applied\n");
  EXPECT_EQ(level.sprite_step, 1);

  Level refused;
  refused.cause = TerminalCause{.present = true};
  refused.main_base.failure = AbortFailure{"X"};
  // An all-zero darkness still counts as a terrain result, hence the one "invalidate". The refused
  // controller request keeps sky and fog from being touched. Both lines below are printed with
  // verbose off, as the flag ended with the block above.
  refused.main_base.fallback = {.terrain = TerrainDarkness{}, .controller_refusal = "SlotBusy"};
  refused.run();
  EXPECT_EQ(refused.presentation.log, (std::vector<std::string>{"invalidate"}));
  EXPECT_EQ(refused.printed,
            "Main Base systemic abort used the bounded compatibility body after atomic rejection: X\n"
            "Main Base terminal fallback could not submit the controller request: SlotBusy\n");
}

// Once begin has answered Begun, token 0 or an unavailable slot stops the run instead of leading
// to the fallback.
TEST(LevelEnd, ABegunTransactionMustHoldItsTokenAndItsSlot) {
  Level zero;
  zero.cause = TerminalCause{.present = true};
  zero.main_base.token = 0;
  EXPECT_THROW(zero.run_uncaptured(), qel_core::FatalStop);
  Level unavailable;
  unavailable.cause = TerminalCause{.present = true};
  unavailable.main_base.unavailable = true;
  EXPECT_THROW(unavailable.run_uncaptured(), qel_core::FatalStop);
}

TEST(LevelEnd, AFailedWorldIsRetriedFromItsEntryWhenItCanBe) {
  struct Case {
    std::optional<std::uint32_t> level;
    bool entry;
    std::uint32_t code;
  };
  // Levels 13 and 48 are the first and last that can be retried; 12 and 49 lie just outside.
  // Inside the range the retained entry position is needed as well.
  const Case cases[] = {{14, true, HIVE_RETRY_EXIT}, {13, true, HIVE_RETRY_EXIT}, {48, true, HIVE_RETRY_EXIT},
                        {49, true, STAY_IN_LEVEL},   {12, true, STAY_IN_LEVEL},   {std::nullopt, true, STAY_IN_LEVEL},
                        {14, false, STAY_IN_LEVEL}};
  for (const auto& c : cases) {
    Level level;
    level.in.level = c.level;
    level.in.world_failed = true;
    level.hive_wreck = true;
    if (c.entry) level.in.retained_entry = std::array<std::uint16_t, 3>{0x1180, 0x300, 0x2280};
    const VerboseRun verbose(true);
    const LevelExit exit = level.run();
    EXPECT_EQ(exit.code, c.code) << c.level.value_or(0) << " " << c.entry;
    if (c.code == HIVE_RETRY_EXIT) {
      EXPECT_EQ(exit.target_level, *c.level);
      // Packed as four 16-bit words from the lowest up: 0x1180, 0x300, 0x2280, then 0x4000 on top.
      EXPECT_EQ(exit.entry_position, 0x4000'2280'0300'1180u);
      EXPECT_FALSE(level.hive_wreck);
      EXPECT_EQ(level.printed, fmt::format("Failed-world Hive retry: {} -> {}\n", *c.level, *c.level));
    } else {
      // A held retry leaves the wreck flag set, while a granted one clears it.
      EXPECT_TRUE(level.hive_wreck);
      EXPECT_EQ(level.printed, "Failed-world Hive retry blocked: retained entry position unavailable\n");
    }
  }
}

TEST(LevelEnd, AWarpRouteLeavesOnlyWithAReadyPlayerAndResults) {
  struct Case {
    bool player_ready;
    std::uint8_t results_phase;
    std::uint32_t code;
  };
  // The results phase has to be at least 3: phases 3 and 4 leave, 2 waits. Phase 3 without a ready
  // player waits too.
  constexpr Case cases[] = {
      {true, 3, WARP_EXIT}, {true, 4, WARP_EXIT}, {true, 2, STAY_IN_LEVEL}, {false, 3, STAY_IN_LEVEL}};
  for (const auto& c : cases) {
    Level level;
    level.records = {testkit::campaign_route(8, {0x1180, 0x300, 0x2280}, 1)};
    level.warp.routes = {{.arrival = campaign_transition::pack_arrival(0x1180, 0x300, 0x2280, 0x4000),
                          .level_id = 14,
                          .destination_world = 8,
                          .destination_level_id = 20,
                          .match = {2, 2},
                          .subtype = 1,
                          .record_index = 0}};
    // Tick 100 and the route's level 14 are the Level's defaults, and subtype 1 is also the
    // route's, so the two conditions under test are what decides.
    level.warp.trigger = {.pending = true, .tick = 100, .subtype = 1};
    level.in.player_ready = c.player_ready;
    level.in.results_phase = c.results_phase;
    const VerboseRun verbose(true);
    const LevelExit exit = level.run();
    EXPECT_EQ(exit.code, c.code) << c.player_ready << " " << int{c.results_phase};
    if (c.code == WARP_EXIT) {
      EXPECT_EQ(exit.target_level, 20u);
      // The cell is the high byte of the first and third coordinates: 0x1180 >> 8 = 17 and 0x2280
      // >> 8 = 34.
      EXPECT_EQ(level.printed, "Campaign warp contact: 14 -> 20 at cell (17, 34)\n");
    } else {
      EXPECT_TRUE(level.warp.trigger.pending) << "the trigger waits for a later frame";
    }
  }
}

TEST(LevelEnd, ACheatSkipLeavesForACampaignWorldOnly) {
  struct Case {
    std::uint32_t world;
    std::optional<std::uint32_t> level;
    std::uint32_t code;
    std::string printed;
  };
  // World n is level n + 12, so 36 gives 48 and 1 gives 13. Worlds 0 and 37 fall outside 1 to 36;
  // world 5 is inside, but is held because the current level is unknown.
  const Case cases[] = {
      {36, 14, CHEAT_SKIP_EXIT, "Cheat skip: 14 -> 48\n"},
      {1, 30, CHEAT_SKIP_EXIT, "Cheat skip: 30 -> 13\n"},
      {0, 14, STAY_IN_LEVEL, "Cheat skip held: logical world 0 from level 14 is outside the campaign\n"},
      {37, 14, STAY_IN_LEVEL, "Cheat skip held: logical world 37 from level 14 is outside the campaign\n"},
      {5, std::nullopt, STAY_IN_LEVEL, "Cheat skip held: logical world 5 from level unknown is outside the campaign\n"},
  };
  for (const auto& c : cases) {
    Level level;
    level.in.level = c.level;
    level.in.cheat_skip_world = c.world;
    const VerboseRun verbose(true);
    const LevelExit exit = level.run();
    EXPECT_EQ(exit.code, c.code) << c.world;
    EXPECT_EQ(level.printed, c.printed) << c.world;
    if (c.code == CHEAT_SKIP_EXIT) {
      // The target level stays the level being left, 14 or 30; the destination is carried by
      // logical_world alone.
      EXPECT_EQ(exit.target_level, *c.level);
      EXPECT_EQ(exit.logical_world, c.world);
    }
  }
}

TEST(LevelEnd, AnUnsupportedCasualtyRecordEndsTheWalk) {
  Level level;
  // The second record would begin the terminal if it were reached, so the empty log below shows
  // that the walk stopped at record 0.
  level.records = {casualty(0x81), casualty(0x80)};
  EXPECT_EQ(level.run().code, STAY_IN_LEVEL);
  EXPECT_EQ(level.printed,
            "Campaign record predicate unresolved: UnsupportedCasualtyRecord { record_index: 0, flags: 129 }\n");
  EXPECT_TRUE(level.main_base.log.empty());
}

TEST(LevelEnd, TheAttractDemoEndsInTheFrameWhoseTickReaches2851) {
  struct Case {
    bool attract;
    std::uint32_t tick;
    bool passes_run;
    bool flag;
  };
  // Tick 2850 is the last whose passes run. In the demo the flag is raised from tick 0 on, so it
  // marks the demo and not its end.
  constexpr Case cases[] = {
      {true, 0, true, true},     {true, 2850, true, true},   {true, 2851, false, true},
      {true, 9000, false, true}, {false, 9000, true, false},  // an ordinary world's clock runs past the limit
  };
  for (const auto& c : cases) {
    // Cleared for each case, as the function leaves it alone in an ordinary world and an earlier
    // true would carry over.
    bool flag = false;
    EXPECT_EQ(attract_camera_passes_run(c.attract, c.tick, flag), c.passes_run) << c.attract << " " << c.tick;
    EXPECT_EQ(flag, c.flag) << c.attract << " " << c.tick;
  }
}

}  // namespace
}  // namespace qel_game::level_end::level_end_test
