/*
 * Tests the order, the conditions and the early ends of the two halves of a gameplay step,
 * run_simulation_passes and run_late_passes, with no real world behind them. RecordingPasses
 * implements both pass interfaces: the step calls into it, its methods append texts to one shared
 * log, and it hands back the answers set beforehand. StepRig joins it to the step's state, loop
 * values, notifications and a collector of printed lines. Typically a test sets answers and state,
 * runs one half, then reads the log, the state and the lines. kFirstHalf and kLateHalf are the
 * expected logs of an uneventful frame.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel_game/main/gameplay_frame/late_passes.hpp"
#include "qel_game/main/gameplay_frame/simulation_step.hpp"
#include "qel_game/main/pause_menus.hpp"
#include "qel_game/craft/primary_fire.hpp"

namespace qel_game::gameplay_frame::step_test {
namespace {

// Records every pass that runs, by its number and name; the answers are set by the test.
class RecordingPasses final : public SimulationPasses, public LatePasses {
 public:
  // One object serves both interfaces, so both halves write to the same log in call order. The
  // tests compare these texts literally; rewording one means changing the lists and searches below
  // as well.
  std::vector<std::string> log;
  // The defaults describe an uneventful frame: the player is present, nothing is possessed, nobody
  // quits, and the answers let either half run through to its last pass.
  bool in_store = true;
  bool possessed = false;
  bool body_live = true;
  bool sprite_request = false;
  bool quit = false;
  CargoFrameReport cargo;
  std::uint64_t adopted = 0;
  CraftPassEnd craft_end = CraftPassEnd::Done;
  std::uint32_t level_end = STAY_IN_LEVEL;
  std::uint32_t network_word = 0;
  TraversalReports traversal;
  std::vector<std::pair<std::uint64_t, float>> causes;
  ProgressionRecord progression;
  std::vector<HiveSwallow> swallows;
  bool phase_released = true;
  bool terrain_redraw = false;
  HiveMouthPass hive;

  bool dead = false;

  bool player_in_store() const override { return in_store; }
  bool possessing() const override { return possessed; }
  bool player_dead() const override { return dead; }
  // Asking uses the request up: exchange returns the old value and leaves false, so one request is
  // served once however often the step runs. Methods like this one that do not log can be called
  // without showing in the order lists.
  bool take_full_frame_sprite_request() override { return std::exchange(sprite_request, false); }
  void prepare_full_frame_sprite(std::uint8_t& step) override {
    log.push_back("1 full-frame sprite");
    // The counter rests at 0. A running one goes up by one per call and returns to rest after 8,
    // so 1 becomes 2 and 8 becomes 0.
    if (step != 0) step = step == 8 ? 0 : step + 1;
  }
  void update_hand_off_overlay(std::uint32_t) override { log.push_back("3 hand-off overlay"); }
  void advance_time_trophy(std::uint32_t) override { log.push_back("4 time trophy"); }
  void advance_weather_clock(std::uint32_t) override { log.push_back("5 weather"); }
  void advance_frame_pacing(std::uint32_t, std::uint32_t) override { log.push_back("6 frame pacing"); }
  void rebuild_scheduler_snapshots() override { log.push_back("7 scheduler snapshots"); }
  void advance_environment(std::uint32_t) override { log.push_back("8 environment"); }
  bool apply_input(std::uint32_t) override {
    log.push_back("9 input");
    // True ends the step here with StepEnd::Quit, before the cheats of pass 10.
    return quit;
  }
  void apply_cheat_actions() override { log.push_back("10 cheats"); }
  CargoFrameReport player_cargo_frame(std::uint32_t, std::uint32_t) override {
    log.push_back("12 player cargo");
    return cargo;
  }
  void network_death_drops_and_power_ups(std::uint32_t, std::uint32_t) override { log.push_back("13 network drops"); }
  void mind_control(std::uint32_t) override { log.push_back("14 mind control"); }
  std::uint64_t late_adoptions() override {
    log.push_back("15 late adoptions");
    return adopted;
  }
  void build_view_detail() override { log.push_back("18 view detail"); }
  void actor_tick(std::uint32_t, std::uint32_t) override { log.push_back("19 actor tick"); }
  bool possessed_body_live() const override { return body_live; }
  void lose_player(player_loss::PlayerPresence& presence) override {
    log.push_back("player lost");
    // Writes through the reference into the step's own state, which is how the player-loss test
    // can see the leave request and the cleared flags in rig.state.presence afterwards.
    presence = {.chase_camera = false, .player_present = false, .leave_request = true};
  }
  void re_enter_network_arena() override { log.push_back("21 re-entry"); }
  void build_key_events(std::uint32_t) override { log.push_back("22 key events"); }
  void clear_power_up_markers() override { log.push_back("23 power-up markers"); }
  void set_possession_flag(bool) override { log.push_back("24 possession flag"); }
  CraftPassEnd player_craft(std::uint32_t, std::uint32_t) override {
    log.push_back("25 player craft");
    return craft_end;
  }
  void closing_scene_world(std::uint32_t) override { log.push_back("26 closing scene"); }
  void free_fly_camera(std::uint32_t) override { log.push_back("26 free fly"); }
  void primary_weapon(std::uint32_t) override { log.push_back("27 primary weapon"); }

  void update_targetter(std::uint32_t, std::uint32_t) override { log.push_back("L1 targetter"); }
  void process_pending_births() override { log.push_back("L2 pending births"); }
  std::vector<HiveSwallow> hive_mouth_swallows() override {
    log.push_back("L3 swallows");
    return swallows;
  }
  // The id is part of the text, so a test can tell which of several swallowed bodies was retired.
  void retire_swallowed_body(std::uint32_t id) override { log.push_back("retire " + std::to_string(id)); }
  bool release_possessed_body() override { return phase_released; }
  HiveMouthPass live_hive_mouths(std::uint32_t, std::uint32_t) override {
    log.push_back("L4 hive mouths");
    return hive;
  }
  void invalidate_terrain_cache() override { log.push_back("invalidate terrain"); }
  bool hive_wreck_player_contacts(std::uint32_t) override {
    log.push_back("L5 hive wrecks");
    return false;
  }
  ProgressionRecord advance_base_factory_progression(std::uint32_t, std::uint32_t) override {
    log.push_back("L6 factory progression");
    return progression;
  }
  // Empties the list as it hands it over, so a second late half on the same object gets no old
  // causes.
  std::vector<std::pair<std::uint64_t, float>> take_terminal_causes() override { return std::exchange(causes, {}); }
  void world_left_cue(bool) override { log.push_back("L7 world-left cue"); }
  const SpecializedActorTaskProductionPass* production_pass() const override { return nullptr; }
  ProductionReportContext production_context(std::uint32_t) const override { return {}; }
  void advance_unclaimed_animations(std::uint32_t) override { log.push_back("L9 unclaimed animations"); }
  std::vector<BlockedChild> late_tail_materialisers(std::uint32_t, std::uint32_t) override {
    log.push_back("L10 materialisers");
    return {};
  }
  std::vector<std::uint32_t> deferred_destroys() override {
    log.push_back("L11 deferred destroys");
    return {};
  }
  TraversalReports particle_traversal(std::uint32_t, std::uint32_t) override {
    log.push_back("L12 traversal");
    return traversal;
  }
  void ordinary_hive_death_burst(std::uint32_t) override { log.push_back("L13 hive death burst"); }
  HarmfulSeaReport harmful_sea(std::uint32_t) override {
    log.push_back("L15 harmful sea");
    return {};
  }
  void entity_contacts(std::uint32_t, std::uint32_t) override { log.push_back("L16 contacts"); }
  bool take_terrain_redraw_request() override { return std::exchange(terrain_redraw, false); }
  std::variant<std::string, std::vector<MainBaseConversion>> main_base_conversions(std::uint32_t) override {
    log.push_back("L18 main base conversions");
    // An empty vector is the answer for a frame without conversions; the string alternative of the
    // variant is not produced here.
    return std::vector<MainBaseConversion>{};
  }
  std::optional<std::pair<std::uint32_t, std::string>> main_base_materialiser_contacts(std::uint32_t) override {
    log.push_back("L18 materialiser contacts");
    return std::nullopt;
  }
  std::vector<FactoryPairReport> factory_pair_arrivals(std::uint32_t) override {
    log.push_back("L18 factory pairs");
    return {};
  }
  PlayerDyingOutcome begin_player_dying(std::uint32_t) override {
    log.push_back("L19 player dying");
    return true;
  }
  PowerUpReport power_ups(std::uint32_t) override {
    log.push_back("L20 power-ups");
    return {};
  }
  std::uint32_t level_end_checks() override {
    log.push_back("L21 level end");
    return level_end;
  }
  void cargo_transfers(const std::optional<std::array<float, 3>>&, std::uint32_t) override {
    log.push_back("L22 cargo transfers");
  }
  std::optional<std::string> scripted_cameras() override {
    log.push_back("L24 scripted cameras");
    return std::nullopt;
  }
  std::uint32_t networked_world(std::uint32_t, std::uint32_t) override {
    log.push_back("L25 networked world");
    return network_word;
  }
  void reset_weapon_slot() override { log.push_back("reset weapon slot"); }
};

// Everything one step needs, built afresh in each test. The policy's callback holds this rig's
// address, so a copied or moved rig would go on writing its lines into the first one; the tests
// therefore build each rig in place.
struct StepRig {
  RecordingPasses passes;
  GameplayStepState state;
  gameplay_notifications::GameplayNotifications notifications;
  // Both steps start at 20 ms. The stalled-frame test sets a raw step above the frame step to show
  // which of the two the clocks follow.
  LoopValues values{.frame_step_us = 20000, .raw_step_us = 20000};
  std::vector<std::string> lines;
  ReportPolicy policy{[this](std::string_view line) { lines.emplace_back(line); }, true};

  StepRig() {
    // A present player with the chase camera on makes the first half take the craft pass (25)
    // instead of the free-fly camera (26).
    state.presence = {.chase_camera = true, .player_present = true, .leave_request = false};
    // With level 13 the late half runs the Main-Base passes, which kLateHalf includes. With level
    // 50 or no level they are skipped.
    state.level = 13;
  }
  StepEnd simulate() { return run_simulation_passes(state, values, notifications, passes, policy); }
  // Runs on the state the test has set, without a first half before it, so anything the first half
  // would have left there has to be set by hand.
  LateResult late() { return run_late_passes(state, values, passes, policy); }
};

// Passes 13, 21 and 26 are absent because they need special conditions: network play, a re-entry
// after the respawn timer, and a closing scene or free-fly camera. A pass added to the first half
// that runs unconditionally and logs belongs in this list at its place in the order.
const std::vector<std::string> kFirstHalf = {
    "1 full-frame sprite",   "3 hand-off overlay", "4 time trophy",   "5 weather",        "6 frame pacing",
    "7 scheduler snapshots", "8 environment",      "9 input",         "10 cheats",        "12 player cargo",
    "14 mind control",       "15 late adoptions",  "18 view detail",  "19 actor tick",    "22 key events",
    "23 power-up markers",   "24 possession flag", "25 player craft", "27 primary weapon"};

TEST(GameplayStep, FirstHalfRunsItsPassesInOrder) {
  StepRig rig;
  EXPECT_EQ(rig.simulate(), StepEnd::Continue);
  EXPECT_EQ(rig.passes.log, kFirstHalf);
  // One step counts one tick.
  EXPECT_EQ(rig.values.tick, 1u);
  EXPECT_TRUE(rig.lines.empty());
}

TEST(GameplayStep, ConditionsOfTheFirstHalf) {
  struct Case {
    const char* name;
    bool possessed, network, chase, closing_scene;
    // Texts that must and must not be in the log. Only presence is checked for these, since the
    // order is covered by the test above.
    std::vector<std::string> present, absent;
  };
  const Case cases[] = {
      {"possessing", true, false, true, false, {}, {"12 player cargo", "14 mind control"}},
      {"network play", false, true, true, false, {"13 network drops"}, {"14 mind control"}},
      {"free fly", false, false, false, false, {"26 free fly"}, {"25 player craft", "14 mind control"}},
      {"closing scene", false, false, false, true, {"26 closing scene"}, {"25 player craft", "26 free fly"}},
  };
  for (const Case& c : cases) {
    StepRig rig;
    rig.passes.possessed = c.possessed;
    rig.state.network_play = c.network;
    rig.state.presence.chase_camera = c.chase;
    // An engaged optional is what marks a closing scene. That case also turns the chase camera
    // off, which alone would give the free-fly camera, so it shows that the closing scene goes
    // first.
    if (c.closing_scene) rig.state.closing_scene = ClosingSceneSpin{};
    EXPECT_EQ(rig.simulate(), StepEnd::Continue) << c.name;
    const auto& log = rig.passes.log;
    for (const auto& p : c.present) EXPECT_NE(std::ranges::find(log, p), log.end()) << c.name << ": " << p;
    for (const auto& p : c.absent) EXPECT_EQ(std::ranges::find(log, p), log.end()) << c.name << ": " << p;
    // In all four cases the half still runs to its end: possession, network play and the camera
    // modes swap or skip passes but do not cut the step short.
    EXPECT_EQ(log.back(), "27 primary weapon") << c.name;
  }
}

TEST(GameplayStep, PlayerLossEndsTheStepAfterTheRespawnTimer) {
  StepRig rig;
  // 2990 ms plus the rig's step of 20 ms makes 3010 ms, so the timer runs out within this single
  // step.
  rig.state.respawn = {.elapsed_ms = 2990, .counter = 0, .active = true};
  EXPECT_EQ(rig.simulate(), StepEnd::PlayerLost);
  EXPECT_EQ(rig.passes.log.back(), "player lost");
  // The loss comes before pass 22, so key events and everything after them are skipped for a
  // player who is gone.
  EXPECT_EQ(std::ranges::find(rig.passes.log, "22 key events"), rig.passes.log.end());
  EXPECT_TRUE(rig.state.presence.leave_request);
  EXPECT_FALSE(rig.state.presence.chase_camera);
  EXPECT_FALSE(rig.state.presence.player_present);

  // In network play the same timer brings the player back and the step goes on.
  StepRig network;
  network.state.network_play = true;
  network.state.respawn = {.elapsed_ms = 2990, .counter = 0, .active = true};
  EXPECT_EQ(network.simulate(), StepEnd::Continue);
  EXPECT_NE(std::ranges::find(network.passes.log, "21 re-entry"), network.passes.log.end());
}

TEST(GameplayStep, APossessedBodyThatIsGoneLosesThePlayerOutsideNetworkPlay) {
  StepRig rig;
  rig.passes.possessed = true;
  // Possession stays on while the body is no longer live. Outside network play this costs the
  // player the craft at once, without a respawn timer being set, and one line says why.
  rig.passes.body_live = false;
  EXPECT_EQ(rig.simulate(), StepEnd::PlayerLost);
  EXPECT_EQ(rig.lines, std::vector<std::string>{"Possession: the possessed body is gone; the player dies"});

  StepRig network;
  network.passes.possessed = true;
  network.passes.body_live = false;
  // The same two answers with network play on: the step must go on instead of ending.
  network.state.network_play = true;
  EXPECT_EQ(network.simulate(), StepEnd::Continue);
}

TEST(GameplayStep, EarlyEndsOfThePlayerCraftPass) {
  // Each failure of the craft pass has its own step end, and neither may reach the primary weapon:
  // pass 25 has to be the last entry in the log.
  for (auto [craft, end] : {std::pair{CraftPassEnd::CargoMassFailure, StepEnd::CargoMassFailure},
                            std::pair{CraftPassEnd::TraceFailure, StepEnd::RunEnds}}) {
    StepRig rig;
    rig.passes.craft_end = craft;
    EXPECT_EQ(rig.simulate(), end);
    EXPECT_EQ(rig.passes.log.back(), "25 player craft");
  }
  StepRig quit;
  quit.passes.quit = true;
  EXPECT_EQ(quit.simulate(), StepEnd::Quit);
  // Input is the last pass on a quit, so no cheat, cargo or actor work happens after the player
  // has asked to leave.
  EXPECT_EQ(quit.passes.log.back(), "9 input");
}

TEST(GameplayStep, AFullHoldPostsItsNotificationAndHintOnce) {
  StepRig rig;
  // The clock moves on before the notification is stamped: 200000 + 20000 = 220000 us, which is 11
  // steps of 20000 us, the start tick expected below.
  rig.values.game_clock_us = 200000;
  rig.passes.cargo = {.blocked = {{"Pickup", "NoSlot"}},
                      .beam = "CargoFull",
                      .cargo_full = true,
                      .player_position = {1.0f, 2.0f, 3.0f}};
  rig.simulate();
  // Comparing an optional with a plain array is false when the optional is empty, so this checks
  // both that a position was kept and that it is the reported one.
  EXPECT_EQ(rig.state.cargo_full_position, (std::array<float, 3>{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(rig.notifications.primary.text, CARGO_FULL_NOTIFICATION);
  EXPECT_EQ(rig.notifications.primary.start_tick, 11);
  EXPECT_EQ(rig.notifications.secondary.text, CARGO_FULL_HINT);
  // The hint sets its own bit in the flags as well as filling the secondary slot.
  EXPECT_NE(rig.notifications.flags & (1u << CARGO_FULL_HINT_BIT), 0u);
  // The blocked behaviors are printed before the state of the beam.
  EXPECT_EQ(rig.lines, (std::vector<std::string>{"Cargo behavior Pickup blocked: NoSlot", "Cargo beam: CargoFull"}));

  // While possessing nothing is reported and no position is kept.
  StepRig possessed;
  possessed.passes.possessed = true;
  // The same full-hold report is on offer, but the cargo pass is not called while possessing, so
  // neither the position nor the primary slot may change.
  possessed.passes.cargo = rig.passes.cargo;
  possessed.simulate();
  EXPECT_FALSE(possessed.state.cargo_full_position);
  EXPECT_EQ(possessed.notifications.primary.state, gameplay_notifications::SlotState::Empty);
}

// Fire held all along after a menu closed: the first frame whose step
// reaches what is left of the hold-off fires, once 500000 us of frame steps
// have run.
TEST(GameplayStep, TheFirstShotAfterAResumeWaitsForHalfASecondOfFrameSteps) {
  // By the rule above, 20000 us fires in frame 25 (500000 us stepped), 30000 us in frame 17
  // (510000 us, as 16 frames give only 480000) and 125000 us in frame 4 (500000 us). The limit of
  // 40 frames leaves room for the slowest of them.
  for (const std::uint32_t step : {20000u, 30000u, 125000u}) {
    StepRig rig;
    rig.values.frame_step_us = step;
    rig.state.fire_hold_off_us = pause_menus::FIRE_HOLD_OFF_US;
    std::uint64_t stepped = 0;
    std::optional<std::uint64_t> fired_after;
    for (int frame = 0; frame < 40 && !fired_after; ++frame) {
      ASSERT_EQ(rig.simulate(), StepEnd::Continue);
      stepped += step;
      // Uses the hold-off as it stood when the frame began, before this step was taken off. With
      // the value left afterwards, a 20000 us step would already reach the remaining 20000 us in
      // frame 24 and fire at 480000 us, too early.
      const auto fire =
          primary_fire::fire_inputs(false, rig.state.hold_off_at_frame_start_us, step, step, std::nullopt, false);
      if (fire.any()) fired_after = stepped;
    }
    // ASSERT leaves the test when no shot came, so the optional is not dereferenced empty below.
    ASSERT_TRUE(fired_after) << step;
    EXPECT_GE(*fired_after, pause_menus::FIRE_HOLD_OFF_US) << step;
    // Together with the check above this pins the exact frame: one step less would still lie
    // inside the hold-off.
    EXPECT_LT(*fired_after - step, pause_menus::FIRE_HOLD_OFF_US) << step;
  }
}

TEST(GameplayStep, AStalledFrameAdvancesTheClocksByTheCappedStep) {
  StepRig rig;
  // The raw step is far longer than the frame step; each value checked below must have moved by
  // 125000 us and not by 900000.
  rig.values.frame_step_us = 125000;
  rig.values.raw_step_us = 900000;
  rig.state.fire_hold_off_us = 500000;
  // Starts at the top of the 16-bit range so that the turn has to wrap: 65535 + 2384 = 67919, less
  // 65536 is 2383.
  rig.state.hud.clock_spin = 0xffff;
  rig.state.results.phase = world_complete_results::RESULTS_PHASE;
  // Only 10 below the largest value, so the step would overflow a signed 32-bit clock; it has to
  // stop at the maximum instead.
  rig.state.results.clock = std::numeric_limits<std::int32_t>::max() - 10;
  rig.simulate();
  EXPECT_EQ(rig.values.game_clock_us, 125000u);
  EXPECT_EQ(rig.state.fire_hold_off_us, 375000u);
  // (125000 × 20000) >> 20 and (125000 × 58000) >> 20, the second past 32 bits.
  EXPECT_EQ(rig.state.hud.clock_spin, 2383);
  EXPECT_EQ(rig.state.hud.carousel_spin, 6914);
  EXPECT_EQ(rig.state.results.clock, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(rig.state.hud_clock_us, 125000u);
  EXPECT_EQ(rig.state.craft_presentation_us, 125000u);
}

TEST(GameplayStep, ClosingSceneAnglesTurnByTheirRates) {
  // The expected angles fit rate × 3906 / 32768, rounded down. The rate -32768 turns by exactly
  // -3906 and wraps below 0; 32767 gives 3905.88, so 3905, and 0xfff0 wraps to 3889. A rate of 0
  // leaves the angle at 100.
  ClosingSceneSpin spin{{0, 0xfff0, 100}, {-32768, 32767, 0}};
  advance_closing_scene_spin(spin, 125000);  // step 3906
  EXPECT_EQ(spin.angles,
            (std::array<std::uint16_t, 3>{static_cast<std::uint16_t>(-3906), 0xfff0 + 3905 - 0x10000, 100}));
}

TEST(GameplayStep, TheFullFrameSpriteRequestStartsTheSequence) {
  StepRig rig;
  rig.passes.sprite_request = true;
  rig.simulate();
  // The request starts the counter at 1 before pass 1 runs, and that pass moves it on to 2 within
  // the same step.
  EXPECT_EQ(rig.state.full_frame_sprite_step, 2);
}

TEST(GameplayStep, TypeEightAdoptionsAreCountedInOneLine) {
  // One adoption takes the singular and more take the plural. The zero case is covered by the
  // first-half test, which expects no lines.
  for (auto [count, line] : {std::pair<std::uint64_t, const char*>{1, "Type-8: adopted 1 new worker scheduler owner"},
                             {3, "Type-8: adopted 3 new worker scheduler owners"}}) {
    StepRig rig;
    rig.passes.adopted = count;
    rig.simulate();
    EXPECT_EQ(rig.lines, std::vector<std::string>{line});
  }
}

// Pending births run twice, once after the targetter and again after the cargo transfers. Passes
// 13, 19, 24 and 25 are absent because they need a death burst, a dead player, a filled scene slot
// and network play.
const std::vector<std::string> kLateHalf = {"L1 targetter",
                                            "L2 pending births",
                                            "L3 swallows",
                                            "L4 hive mouths",
                                            "L5 hive wrecks",
                                            "L6 factory progression",
                                            "L7 world-left cue",
                                            "L9 unclaimed animations",
                                            "L10 materialisers",
                                            "L11 deferred destroys",
                                            "L12 traversal",
                                            "L15 harmful sea",
                                            "L16 contacts",
                                            "L18 main base conversions",
                                            "L18 materialiser contacts",
                                            "L18 factory pairs",
                                            "L20 power-ups",
                                            "L21 level end",
                                            "L22 cargo transfers",
                                            "L2 pending births"};

TEST(GameplayStep, LatePassesRunInOrder) {
  StepRig rig;
  const LateResult result = rig.late();
  EXPECT_EQ(result.end, LateEnd::Draw);
  EXPECT_EQ(rig.passes.log, kLateHalf);
  EXPECT_TRUE(rig.lines.empty());  // a quiet frame prints nothing
}

TEST(GameplayStep, ConditionsOfTheLatePasses) {
  // Outside the campaign worlds no Main-Base pass runs; a dead player's dying
  // begins and holds back the power-ups, except in the opening world.
  for (auto [level, dead, main_base, power_ups] : {std::tuple{std::optional<std::uint32_t>{13}, false, true, true},
                                                   {50u, false, false, true},
                                                   {std::nullopt, false, false, true},
                                                   {13u, true, true, false},
                                                   {50u, true, false, true}}) {
    StepRig rig;
    rig.state.level = level;
    rig.passes.dead = dead;
    rig.late();
    const auto& log = rig.passes.log;
    // Level 13 runs the Main-Base passes even with a dead player; 50 and no level do not. With the
    // player dead, level 50 is the case that still runs the power-ups.
    EXPECT_EQ(std::ranges::find(log, "L18 factory pairs") != log.end(), main_base) << level.value_or(0);
    EXPECT_EQ(std::ranges::find(log, "L20 power-ups") != log.end(), power_ups) << level.value_or(0);
    EXPECT_EQ(std::ranges::find(log, "L19 player dying") != log.end(), dead);
  }
  // An attract demo's cameras run up to its time limit; in the frame that
  // reaches it they rest and the game goes back to the front end. A closing
  // scene has no such limit.
  struct Case {
    bool attract;
    std::uint64_t tick;
    bool cameras;
    LateEnd end;
  };
  // The limit itself already ends the demo: one tick below it the cameras still run, at the limit
  // they do not. The third case is 100 ticks past it, but without an attract camera nothing ends.
  for (const Case& c : {Case{true, ATTRACT_TIME_LIMIT_TICK - 1, true, LateEnd::Draw},
                        Case{true, ATTRACT_TIME_LIMIT_TICK, false, LateEnd::SessionEnded},
                        Case{false, ATTRACT_TIME_LIMIT_TICK + 100, true, LateEnd::Draw}}) {
    StepRig demo;
    demo.state.scene_slot_filled = true;
    demo.state.attract_camera_active = c.attract;
    demo.values.tick = c.tick;
    EXPECT_EQ(demo.late().end, c.end) << c.tick;
    const auto& log = demo.passes.log;
    EXPECT_EQ(std::ranges::find(log, "L24 scripted cameras") != log.end(), c.cameras) << c.tick;
  }

  StepRig scene;
  scene.state.scene_slot_filled = true;
  scene.state.network_play = true;
  // Three requests arrive in one word. Ending the session must not swallow the other two: the
  // weapon slot is still reset and the sprite sequence still started.
  scene.passes.network_word = NETWORK_SESSION_ENDED | NETWORK_SLOT_RESET | NETWORK_FULL_FRAME_SPRITE;
  EXPECT_EQ(scene.late().end, LateEnd::SessionEnded);
  const std::vector<std::string> tail(scene.passes.log.end() - 3, scene.passes.log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"L24 scripted cameras", "L25 networked world", "reset weapon slot"}));
  // Only 1 here, against 2 in the sprite request test, because the late half starts the counter
  // after pass 1 has had its turn for the frame.
  EXPECT_EQ(scene.state.full_frame_sprite_step, 1);
  EXPECT_EQ(scene.lines, std::vector<std::string>{"Network: the session ended; leaving the game"});
}

TEST(GameplayStep, ALevelExitLeavesTheLatePasses) {
  StepRig rig;
  // A code other than STAY_IN_LEVEL leaves the late half at once and is handed back in the result;
  // cargo transfers and the second round of births no longer run.
  rig.passes.level_end = 1;
  const LateResult result = rig.late();
  EXPECT_EQ(result.end, LateEnd::LevelExit);
  EXPECT_EQ(result.level_exit_code, 1u);
  EXPECT_EQ(rig.passes.log.back(), "L21 level end");
}

TEST(GameplayStep, TerminalCausesOfTheActorsComeBeforeTheFactories) {
  StepRig rig;
  // Three causes compete in one frame. The first cause of the actors is kept; the second one and
  // the factories' cause do not replace it.
  rig.passes.causes = {{7, 1.5f}, {8, 2.5f}};
  rig.passes.progression.terminal_cause = {{9, 3.5f}};
  rig.late();
  EXPECT_EQ(rig.state.pending_terminal_cause, (std::pair<std::uint64_t, float>{7, 1.5f}));

  StepRig factory;
  // With no cause from the actors, the factories' cause is the one kept.
  factory.passes.progression.terminal_cause = {{9, 3.5f}};
  factory.late();
  EXPECT_EQ(factory.state.pending_terminal_cause, (std::pair<std::uint64_t, float>{9, 3.5f}));
}

TEST(GameplayStep, HiveReportsAndTraversalLines) {
  StepRig rig;
  rig.passes.possessed = true;
  // The first value tells a swallowed body (true) from the possessed one that is let go (false).
  // The third is left at its default, which counts as marked, so body 4 is retired.
  rig.passes.swallows = {{true, 4}, {false, 5}};
  rig.passes.hive = {{{HiveMouthReport::Block{1, 2, "NoModel"}}, {std::string("Opened")}}, true};
  rig.passes.traversal.death_burst = true;
  // Only the second of these impacts is expected to give a line.
  rig.passes.traversal.primary_impacts = {{1, "quiet"}, {2, "loud"}};
  rig.passes.traversal.bomb_tails = {{4, "(1, 2)"}};
  rig.late();
  rig.late();  // the same block text is printed once in the run
  // The first late half prints six lines; the seventh is the first line of the second run, where
  // the swallow is told again but the block is not.
  const std::vector<std::string> first(rig.lines.begin(), rig.lines.begin() + 7);
  EXPECT_EQ(first, (std::vector<std::string>{
                       "Hive mouth: body 4 swallowed", "Hive mouth: the possessed body 5 is released",
                       "Hive mouth blocked: Hive 1, body 2: NoModel", "Hive mouth: Opened", "Primary impact: loud",
                       "Bomb tail held: particle class 4 hit a static at (1, 2); no host ran FUN_00441850's "
                       "FUN_00456710 infect/cure radial",
                       "Hive mouth: body 4 swallowed"}));
  EXPECT_EQ(std::ranges::count(rig.lines, std::string("Hive mouth blocked: Hive 1, body 2: NoModel")), 1);
  EXPECT_NE(std::ranges::find(rig.passes.log, "retire 4"), rig.passes.log.end());
  // This pass follows only when the traversal reports a death burst, which is why it is missing
  // from kLateHalf.
  EXPECT_NE(std::ranges::find(rig.passes.log, "L13 hive death burst"), rig.passes.log.end());
  // One invalidation for each of the two late halves, however many reports came in.
  EXPECT_EQ(std::ranges::count(rig.passes.log, "invalidate terrain"), 2);
}

// A swallowed body whose removal mark could not be written keeps its owner:
// retiring it would leave a live body that nothing runs.
TEST(GameplayStep, OnlyMarkedSwallowedBodiesAreRetired) {
  StepRig rig;
  // The third value says whether the removal mark was written: body 4 has none, body 6 has one.
  rig.passes.swallows = {{true, 4, false}, {true, 6, true}};
  rig.late();
  EXPECT_EQ(std::ranges::count(rig.passes.log, "retire 4"), 0);
  EXPECT_EQ(std::ranges::count(rig.passes.log, "retire 6"), 1);
  // The body that is kept gets a line of its own giving the reason, in place of the swallowed
  // line.
  EXPECT_NE(std::ranges::find(rig.lines, "Hive mouth: body 4 waits: its removal bit is not known"), rig.lines.end());
  EXPECT_NE(std::ranges::find(rig.lines, "Hive mouth: body 6 swallowed"), rig.lines.end());
}

}  // namespace
}  // namespace qel_game::gameplay_frame::step_test
