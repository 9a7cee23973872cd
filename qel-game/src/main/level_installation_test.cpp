/*
 * Runs install_level against recording doubles and checks which stages run, in what order, what
 * they print and what they leave behind. A test builds an Install, changes the hand-off or a
 * double's prepared answers, and calls run, which pairs the result with the text captured from
 * stderr. ServicesDouble writes its stage calls into one log, so order across stages can be
 * compared as a list of strings. Two kinds of ending are told apart: a stage that refuses gives
 * InstallOutcome::Failed with the level unloaded, while a player that cannot be set up gives an
 * error in the result itself.
 */
#include "qel_game/main/level_installation.hpp"

#include <gtest/gtest.h>

#include <map>

#include "qel_core/verbose.hpp"
#include "qel_game/main/frontend_return.hpp"
#include "testkit/doubles/level_install.hpp"
#include "testkit/recording_renderer.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::level_installation_test {
namespace {

using entity::campaign_cargo_identity::CampaignCargoControllerState;
using entity::campaign_cargo_identity::CampaignCargoSlot;

// Used both as the player entity's id and as the store's player_id. The two must agree, and the
// first test also expects the chase target to be this id.
constexpr std::uint32_t PLAYER = 7;

class ServicesDouble final : public LevelInstallServices {
 public:
  // The words are joined on without a space, so an entry such as "redraw's radar" means the words
  // passed began with an apostrophe and an s.
  void redraw_card(std::string_view words) override { log.push_back("redraw" + std::string(words)); }
  void release_construction_inputs() override { log.push_back("release_construction_inputs"); }
  // The position is logged as one decimal number. The player's packed 0x0000'0003'0002'0001 reads
  // as 3 * 2^32 + 2 * 65536 + 1 = 12885032961 in the expected log.
  void queue_trophy_feedback(std::uint32_t word, std::uint64_t position) override {
    log.push_back("trophy " + std::to_string(word) + " at " + std::to_string(position));
  }
  void install_terrain_snapshot(qel_formats::terrain::TerrainGrid) override { log.push_back("terrain_snapshot"); }
  std::expected<void, std::string> initialize_terrain_radar() override {
    // Logged before the error is looked at, so a refused radar stage still leaves its entry;
    // restore_campaign_cargo below does the same.
    log.push_back("terrain_radar");
    if (radar_error) return std::unexpected(*radar_error);
    return {};
  }
  std::uint8_t hold_capacity(const entity::EntityManager&) const override { return 3; }
  std::expected<void, std::string> restore_campaign_cargo(entity::EntityManager&,
                                                          const CampaignCargoControllerState& state) override {
    log.push_back("restore_cargo capacity " + std::to_string(state.capacity));
    if (cargo_error) return std::unexpected(*cargo_error);
    return {};
  }
  std::optional<CampaignCargoControllerState> campaign_cargo_state(const entity::EntityManager&) const override {
    // Stands for the cargo found after the restore. The "restored N occupied slots" line is
    // checked against this value and not against the state passed to restore_campaign_cargo.
    return cargo_after;
  }
  bool replace_gameplay_radar() override {
    log.push_back("gameplay_radar");
    return authored_radar;
  }
  void process_deferred_cargo_transfers() override { log.push_back("deferred_cargo"); }
  void reset_level_input() override { log.push_back("reset_level_input"); }
  void unload_level() override { log.push_back("unload_level"); }

  std::vector<std::string> log;
  std::optional<std::string> radar_error;
  std::optional<std::string> cargo_error;
  std::optional<CampaignCargoControllerState> cargo_after;
  bool authored_radar = true;
};

// Accepts adoptions with a count of 0 unless told to refuse one operation.
class AdoptionDouble final : public LevelAdoptionScheduler {
 public:
  AdoptionStep adopt(AdoptionOperation operation, entity::EntityManager&) override {
    // An empty optional compares unequal to any operation, so with refuse unset nothing is
    // refused.
    if (refuse == operation) return std::unexpected(std::string("E"));
    return 0;
  }
  void clear_after_manager_reset() override { ++clears; }
  std::optional<AdoptionOperation> refuse;
  // Lets the failure test tell a refusal during adoption, which clears the scheduler once, from a
  // failure in an earlier stage, which does not clear it.
  int clears = 0;
};

// Gives the player setup neutral answers: a default basis, no saved dead flag and no type status,
// so the tests need no resources in the cache.
class CraftDouble final : public PlayerCraftServices {
 public:
  hover::HoverBasis retail_body_basis_q31(float, float, float) const override { return {}; }
  std::optional<std::uint8_t> saved_dead_flag(const entity::Entity&) const override { return std::nullopt; }
  std::optional<PlayerStatusTypePart> player_type_status(const resource_cache::ResourceCache&) const override {
    return std::nullopt;
  }
};

// A type-46 player that the installation can accept. The propulsion runtime is required: the last
// test takes it away and the run ends with an error. The position words are x = 1, y = 2 and z =
// 3, lowest word first, which makes them easy to recognise in the trophy entry.
entity::Entity built_player() {
  entity::Entity e = testkit::stub_entity(PLAYER, 46);
  e.set_position_raw(0x0000'0003'0002'0001);
  e.propulsion_runtime = entity::RetailOptional<entity::SubAPropulsionRuntime>::known(
      entity::SubAPropulsionRuntime{entity::RetailRuntimeValue<std::int32_t>::known(3000), 1.0f, 100});
  return e;
}

// A load with everything the installation borrows.
struct Install {
  ServicesDouble services;
  AdoptionDouble adoption;
  CraftDouble craft;
  // Starts filled so that a test can see the installation empty it.
  std::optional<StartOverrides> overrides = StartOverrides{};
  weapon_inventory::WeaponInventory weapons;
  resource_cache::ResourceCache cache{std::vector<level::LevelState>{}};
  world_projection::WorldProjection projection{{320, 240, 640, 480, 320, 240}};
  testkit::RecordingRenderer renderer;
  // An empty manager is already live, as the targets need one to replace. A test may add an actor
  // to it to play the level that was there before.
  std::optional<entity::EntityManager> live = entity::EntityManager{};
  std::optional<std::uint32_t> loaded_level = 13;
  GameState state{GameState::Loading{}};
  StartingCensus census;
  PlayerCameraState player;
  gameplay_notifications::GameplayNotifications notifications;
  LoopValues values;
  LevelHandOff handoff;

  // Prepares a hand-off for the level and purpose. With with_player false the store stays as
  // LevelHandOff builds it, so no player is put in it.
  explicit Install(std::uint32_t level, LoadingPurpose purpose = LoadingPurpose{LoadingPurpose::FreshStart{}},
                   bool with_player = true) {
    handoff.level = level;
    handoff.purpose = std::move(purpose);
    handoff.planes = WorldPlanes{96, 16};
    if (with_player) {
      handoff.store = testkit::stub_store(3, {built_player(), testkit::stub_entity(8, 12)});
      // Set by hand, after the store is replaced; set earlier, it would be overwritten by the
      // assignment above.
      handoff.store.player_id = PLAYER;
    }
    // Any value but 0 would do: it makes the reset to 0 visible.
    values.tick = 99;
  }

  // Runs the installation once. The hand-off is moved into the call, so a second run needs a new
  // Install. A null scheduler selects the member double, while a test that wants other adoption
  // behaviour passes its own.
  std::pair<std::expected<InstallOutcome, std::string>, std::string> run(LevelAdoptionScheduler* scheduler = nullptr) {
    const PlayerCameraContext context{overrides, weapons, false, cache, projection, nullptr, 0, renderer, craft};
    const LevelInstallTargets targets{live, loaded_level, state, census, player, notifications, values};
    // The progress lines under test are verbose output, so the global flag is raised for the call
    // only and lowered again, or later tests would print too.
    qel_core::VERBOSE = true;
    testing::internal::CaptureStderr();
    auto result =
        install_level(std::move(handoff), services, scheduler != nullptr ? *scheduler : adoption, context, targets);
    std::string printed = testing::internal::GetCapturedStderr();
    qel_core::VERBOSE = false;
    return {std::move(result), std::move(printed)};
  }
};

TEST(LevelInstallation, AFreshFirstWorldGoesLiveThroughEveryStageInOrder) {
  Install in(13);
  in.handoff.trophy_state = 1;
  in.handoff.trophy_details = 0x20;
  // One stamped slot that is not zero, which is why the line expected below says "1 occupied slot"
  // in the singular.
  in.services.cargo_after = CampaignCargoControllerState{{CampaignCargoSlot::stamped(0x10009)}, {}, 3};
  const auto [result, printed] = in.run();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, InstallOutcome::Installed);
  // The comparison covers the whole log, so an extra call fails the test as surely as a missing or
  // misplaced one. The trophy word 8193 is 0x2001: the details 0x20 in the upper byte over the
  // state 1 in the lower.
  const std::vector<std::string> expected = {"release_construction_inputs",
                                             "redraw's actor construction",
                                             "trophy 8193 at 12885032961",
                                             "terrain_radar",
                                             "redraw's radar",
                                             "restore_cargo capacity 3",
                                             "gameplay_radar",
                                             "deferred_cargo",
                                             "redraw's cargo and HUD resources",
                                             "redraw's player and camera setup",
                                             "reset_level_input",
                                             "redraw's task adoption"};
  EXPECT_EQ(in.services.log, expected);
  EXPECT_NE(printed.find("Campaign cargo: restored 1 occupied slot\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Radar: terrain globe and fullscreen map resources loaded\n"), std::string::npos);
  ASSERT_TRUE(in.live);
  EXPECT_EQ(in.live->player_id, PLAYER);
  EXPECT_EQ(in.live->entities().size(), 2u);
  EXPECT_EQ(in.loaded_level, 13u);
  // Installation leaves the state at Loading; choosing the state that follows a good load is the
  // work of complete_load.
  EXPECT_TRUE(in.state.is<GameState::Loading>());
  EXPECT_EQ(in.values.tick, 0u);
  EXPECT_EQ(in.player.chase_target, PLAYER);
}

TEST(LevelInstallation, StagesSkippedByLevelAndPurpose) {
  struct Case {
    const char* name;
    std::uint32_t level;
    LoadingPurpose purpose;
    bool with_player;
    // Beginnings of log entries that must not appear. Because only the start is compared, "trophy"
    // covers a trophy entry with any word and position.
    std::vector<std::string> absent;
  };
  // Level 50 lies just past the campaign worlds, 13 to 49, so its cargo and gameplay radar stages
  // drop out although the purpose is a fresh start. The attract demo is the odd one: level 20 is a
  // campaign world and is_campaign_like accepts the purpose, yet its cargo must not be restored.
  Case cases[] = {
      {"slot preview",
       13,
       LoadingPurpose{LoadingPurpose::PortableSlotPreview{}},
       true,
       {"restore_cargo capacity 3", "deferred_cargo"}},
      {"attract demo", 20, LoadingPurpose{LoadingPurpose::AttractDemo{}}, true, {"restore_cargo capacity 3"}},
      {"opening story level",
       50,
       LoadingPurpose{LoadingPurpose::FreshStart{}},
       true,
       {"gameplay_radar", "restore_cargo capacity 3", "deferred_cargo"}},
      {"no player", 13, LoadingPurpose{LoadingPurpose::FreshStart{}}, false, {"trophy"}},
  };
  for (auto& c : cases) {
    // The purpose is moved out of the table, which is why the cases are not const.
    Install in(c.level, std::move(c.purpose), c.with_player);
    // Set for all the cases, so that in the "no player" case the missing trophy entry is due to
    // the missing player and not to an unset trophy.
    in.handoff.trophy_state = 1;
    ASSERT_TRUE(in.run().first.has_value()) << c.name;
    for (const auto& step : c.absent) {
      EXPECT_EQ(std::ranges::count_if(in.services.log, [&](const auto& done) { return done.starts_with(step); }), 0)
          << c.name << ": " << step;
    }
    // Whatever else is skipped, the load must still reach adoption, and only once.
    EXPECT_EQ(std::ranges::count(in.services.log, "redraw's task adoption"), 1) << c.name;
  }
}

TEST(LevelInstallation, CargoLinePluralFollowsTheOccupiedSlots) {
  // A slot stamped 0 counts as empty: {5, 0} gives 1 and the singular "slot", while 0 and 2 both
  // take the plural.
  for (const auto& [slots, line] : std::vector<std::pair<std::vector<std::uint32_t>, std::string>>{
           {{0, 0}, "Campaign cargo: restored 0 occupied slots\n"},
           {{5, 0}, "Campaign cargo: restored 1 occupied slot\n"},
           {{5, 6}, "Campaign cargo: restored 2 occupied slots\n"}}) {
    Install in(14);
    CampaignCargoControllerState after;
    for (auto s : slots) after.slots.push_back(CampaignCargoSlot::stamped(s));
    in.services.cargo_after = after;
    const auto printed = in.run().second;
    EXPECT_NE(printed.find(line), std::string::npos) << printed;
  }
}

TEST(LevelInstallation, AFailedStageUnloadsTheLevelAndReturnsToTheFrontEnd) {
  struct Case {
    const char* name;
    std::optional<std::string> radar_error;
    std::optional<std::string> cargo_error;
    std::optional<AdoptionOperation> adoption_refusal;
    std::string message;
    // Times the scheduler is cleared: 1 only for the adoption case, since radar and cargo fail
    // before any adoption has begun.
    int clears;
  };
  const Case cases[] = {
      {"radar", "Blocked", std::nullopt, std::nullopt, "Level 13 radar initialization blocked: Blocked", 0},
      {"cargo", std::nullopt, "Full", std::nullopt, "Level 13 cargo initialization blocked: Full", 0},
      {"adoption", std::nullopt, std::nullopt, AdoptionOperation::FreshLevel1Type47Scheduler,
       "Level 13 initialization blocked while adopting Type-47 production: E", 1},
  };
  for (const auto& c : cases) {
    Install in(13);
    in.services.radar_error = c.radar_error;
    in.services.cargo_error = c.cargo_error;
    in.adoption.refuse = c.adoption_refusal;
    // One actor here against two in the hand-off store, so the count at the end tells which of the
    // two stores is live.
    in.live->append_live_entity(testkit::stub_entity(90, 12));  // the previous level's
    const auto [result, printed] = in.run();
    // A refused stage is an ordinary outcome, not an error in the result, so the game goes on to
    // the front end.
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(*result, InstallOutcome::Failed) << c.name;
    EXPECT_NE(printed.find(c.message + "\n"), std::string::npos) << c.name << ": " << printed;
    EXPECT_EQ(in.services.log.back(), "unload_level") << c.name;
    EXPECT_FALSE(in.loaded_level) << c.name;
    EXPECT_TRUE(in.state.is<GameState::ReturningToFrontend>()) << c.name;
    EXPECT_EQ(in.adoption.clears, c.clears) << c.name;
    ASSERT_TRUE(in.live);
    EXPECT_EQ(in.live->entities().size(), 1u) << c.name;  // the new store never went live
  }
}

// Uses SchedulerLevelAdoption in place of the simple double, to check what happens to adoptions
// that had already succeeded when a later one is refused.
TEST(LevelInstallation, AType47RefusalUnloadsTheLevelAndTheNextFrameReturnsToTheMenu) {
  Install in(13);
  specialized_actor_task_production::SpecializedActorTaskScheduler live_scheduler;
  testkit::ScriptedFreshAdoptions fresh;
  SchedulerLevelAdoption scheduler(live_scheduler, fresh);
  const auto [result, printed] = in.run(&scheduler);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, InstallOutcome::Failed);
  EXPECT_NE(printed.find("Ordinary Type-17: adopted 2 Follow Beacons scheduler owners\n"
                         "Level-1 factory: adopted 1 explicit-arrival scheduler owner\n"
                         "Level 13 initialization blocked while adopting Type-47 production: "
                         "GraphUnavailable { entity_id: 73 }\n"),
            std::string::npos)
      << printed;
  // The two Type-17 owners and the factory owner reported above were adopted before the refusal,
  // and none of them may stay behind.
  EXPECT_TRUE(live_scheduler.owners.empty());
  EXPECT_EQ(in.services.log.back(), "unload_level");
  EXPECT_FALSE(in.loaded_level);
  ASSERT_TRUE(in.state.is<GameState::ReturningToFrontend>());

  // The next frame.
  testkit::RecordingTeardown teardown;
  // run has lowered the flag and closed its own capture, so this frame needs both again.
  qel_core::VERBOSE = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(return_to_frontend(teardown, in.values), FrameEnd::Short);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Returning to menu...\n");
  qel_core::VERBOSE = false;
  // Only the last three teardown steps are compared; what comes before them is not this test's
  // concern.
  EXPECT_EQ(std::vector<std::string>(teardown.log.end() - 3, teardown.log.end()),
            (std::vector<std::string>{"hand_over_card", "enter_menu", "reset_frontend_timing"}));
}

TEST(LevelInstallation, APlayerWithoutItsDriveEndsTheRun) {
  Install in(13);
  // A known but empty runtime: the player entity is there and is found, but has no drive.
  in.handoff.store.find_entity(PLAYER)->propulsion_runtime =
      entity::RetailOptional<entity::SubAPropulsionRuntime>::known(std::nullopt);
  const auto [result, printed] = in.run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "loaded player has no constructed Sub-A");
  // The start overrides are used up even though the run ends in an error.
  EXPECT_FALSE(in.overrides);
  // The stop falls between the HUD redraw and the "player and camera setup" redraw, and no
  // unload_level entry follows it.
  EXPECT_EQ(in.services.log.back(), "redraw's cargo and HUD resources");
}

}  // namespace
}  // namespace qel_game::level_installation_test
