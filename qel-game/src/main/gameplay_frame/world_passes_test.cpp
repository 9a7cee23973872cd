#include "qel_game/main/gameplay_frame/world_passes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "qel_core/verbose.hpp"
#include "qel_game/main/gameplay_frame/gameplay_step.hpp"
#include "qel_game/world_fx/particle_descriptors.hpp"
#include "qel_render/sound/manager.hpp"
#include "testkit/anim_sound_writer.hpp"
#include "testkit/doubles/player_hit.hpp"
#include "testkit/extent_models.hpp"
#include "testkit/gameplay_level.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::gameplay_frame::world_passes_test {
namespace {

using enum specialized_actor_task_production::SpecializedActorTaskFamily;
using testkit::StubStep;

constexpr std::uint32_t LEASE = 3;
constexpr std::uint32_t GROUND_ACTOR = 5;
constexpr std::uint32_t DOOMED = 6;

// Records every pass of the later subsystems it is asked for, by name, and
// answers as the shipped passes do.
class RecordingLaterSubsystems final : public LaterSubsystems {
 public:
  std::vector<std::string> log;

  static_damage::StaticDamageScheduler& static_damage() override { return answers_.static_damage(); }
  void update_hand_off_overlay(std::uint32_t a0) override {
    log.push_back("update_hand_off_overlay");
    answers_.update_hand_off_overlay(a0);
  }
  std::optional<std::pair<std::uint16_t, std::uint32_t>> advance_time_trophy(std::uint32_t a0) override {
    log.push_back("advance_time_trophy");
    return answers_.advance_time_trophy(a0);
  }
  CargoFrameReport player_cargo_frame(std::uint32_t a0, std::uint32_t a1) override {
    log.push_back("player_cargo_frame");
    return answers_.player_cargo_frame(a0, a1);
  }
  void deploy_megablast() override {
    log.push_back("deploy_megablast");
    answers_.deploy_megablast();
  }
  void cheat_all_weapons() override {
    log.push_back("cheat_all_weapons");
    answers_.cheat_all_weapons();
  }
  void cheat_payload(std::uint32_t a0) override {
    log.push_back("cheat_payload");
    answers_.cheat_payload(a0);
  }
  std::expected<bool, std::string> cheat_complete_this_world() override {
    log.push_back("cheat_complete_this_world");
    return answers_.cheat_complete_this_world();
  }
  void update_targetter(std::uint32_t a0, std::uint32_t a1) override {
    log.push_back("update_targetter");
    answers_.update_targetter(a0, a1);
  }
  HiveMouthPass live_hive_mouths(std::uint32_t a0, std::uint32_t a1) override {
    log.push_back("live_hive_mouths");
    return answers_.live_hive_mouths(a0, a1);
  }
  ProgressionRecord advance_base_factory_progression(std::uint32_t a0, std::uint32_t a1) override {
    log.push_back("advance_base_factory_progression");
    return answers_.advance_base_factory_progression(a0, a1);
  }
  level_end::WorldLeftCueInputs world_left_signals() override {
    log.push_back("world_left_signals");
    return signals ? *signals : answers_.world_left_signals();
  }
  // What the actors' tick raised for the world-left cue; none: the shipped answer.
  std::optional<level_end::WorldLeftCueInputs> signals;
  std::vector<BlockedChild> late_tail_materialisers(std::uint32_t a0, std::uint32_t a1) override {
    log.push_back("late_tail_materialisers");
    return answers_.late_tail_materialisers(a0, a1);
  }
  std::variant<std::string, std::vector<MainBaseConversion>> main_base_conversions(std::uint32_t a0) override {
    log.push_back("main_base_conversions");
    if (conversion_failure) return *conversion_failure;
    return answers_.main_base_conversions(a0);
  }
  // What the conversion pass stops at on every frame; none: the shipped answer.
  std::optional<std::string> conversion_failure;
  std::optional<std::pair<std::uint32_t, std::string>> main_base_materialiser_contacts(std::uint32_t a0) override {
    log.push_back("main_base_materialiser_contacts");
    return answers_.main_base_materialiser_contacts(a0);
  }
  std::vector<FactoryPairReport> factory_pair_arrivals(std::uint32_t a0) override {
    log.push_back("factory_pair_arrivals");
    return answers_.factory_pair_arrivals(a0);
  }
  PowerUpReport power_ups(std::uint32_t a0) override {
    log.push_back("power_ups");
    return answers_.power_ups(a0);
  }
  level_end::MainBaseAbort& main_base_abort() override {
    log.push_back("main_base_abort");
    return answers_.main_base_abort();
  }

 private:
  testkit::NotApplicableLaterSubsystems answers_;
};

// A level in play with a ground actor whose every tick stops on a block, and
// an entity queued for destruction.
struct PlayingWorld : testkit::GameplayLevel {
  testkit::StubFamilies stubs;
  RecordingLaterSubsystems* recorded;

  PlayingWorld() {
    auto recording = std::make_unique<RecordingLaterSubsystems>();
    recorded = recording.get();
    later = std::move(recording);
    families = &stubs.table;
    store = testkit::stub_store(LEASE, {testkit::stub_entity(GROUND_ACTOR, 30), testkit::stub_entity(DOOMED, 18)});
    stubs.add(NativeType30);
    scheduler.owners.push_back(testkit::stub_owner(NativeType30, GROUND_ACTOR, store->actor_lease(GROUND_ACTOR)));
    stubs[NativeType30].script_ticks(GROUND_ACTOR, std::vector<StubStep>(4, StubStep::blocked(7)));
    store->queue_actor_deferred_destroy(DOOMED);
  }
  long count(std::string_view prefix) const {
    return std::ranges::count_if(lines, [&](const std::string& l) { return l.starts_with(prefix); });
  }
};

TEST(GameplayWorldStep, AnActorStoppedInItsOwnTickIsReportedOncePerLevel) {
  PlayingWorld world;
  EXPECT_EQ(world.frame().end, GameplayStepEnd::Draw);
  EXPECT_EQ(world.frame().end, GameplayStepEnd::Draw);
  EXPECT_EQ(world.count("Playing entity 5 stopped in its own tick: "), 1) << testing::PrintToString(world.lines);
  world.policy.level_loaded();
  world.frame();
  EXPECT_EQ(world.count("Playing entity 5 stopped in its own tick: "), 2);
}

TEST(GameplayWorldStep, AConversionStoppedAtTheMainBaseIsReportedOncePerLevel) {
  PlayingWorld world;
  world.step.level = 13;
  world.recorded->conversion_failure = "MainBaseConversionFailure { unresolved: Callback { candidate_id: 7, source: 1 }, completed: [] }";
  const std::string line =
      "Main Base conversion stopped at unresolved data: MainBaseConversionFailure { unresolved: Callback { candidate_id: 7, "
      "source: 1 }, completed: [] }";
  world.frame();
  world.frame();
  EXPECT_EQ(std::ranges::count(world.lines, line), 1) << testing::PrintToString(world.lines);
  EXPECT_EQ(std::ranges::count(world.recorded->log, "main_base_conversions"), 2) << "the pass is still called";
  world.policy.level_loaded();
  world.frame();
  EXPECT_EQ(std::ranges::count(world.lines, line), 2);
}

TEST(GameplayWorldStep, TheWorldAdvancesInPlay) {
  PlayingWorld world;
  for (int i = 0; i < 3; ++i) world.frame();
  EXPECT_EQ(world.values.tick, 3u);
  EXPECT_EQ(world.values.game_clock_us, 60000u);
  EXPECT_EQ(world.store->find_entity(DOOMED), nullptr);
  EXPECT_EQ(world.count("Actor entity 6: deferred sweep complete"), 1);
  EXPECT_TRUE(world.camera.mirror);
  // The free-fly camera's clock, the HUD's and the frame pacing went on with it.
  EXPECT_EQ(world.step.hud_clock_us, 60000u);
  EXPECT_NE(world.fx.density_factor, 0u);
}

// The later subsystems' passes of a quiet frame, in the step's order. The
// actors' tick asks the Main Base's abort services whether the level abort
// is under way, and the hive wrecks whether the world has failed.
TEST(GameplayWorldStep, TheLaterSubsystemsAreAskedInTheStepsOrder) {
  PlayingWorld world;
  world.step.level = 13;
  world.frame();
  EXPECT_EQ(
      world.recorded->log,
      (std::vector<std::string>{"update_hand_off_overlay", "advance_time_trophy", "player_cargo_frame",
                                "main_base_abort", "update_targetter", "live_hive_mouths",
                                "main_base_abort", "advance_base_factory_progression", "world_left_signals",
                                "late_tail_materialisers", "main_base_conversions",
                                "main_base_materialiser_contacts", "factory_pair_arrivals", "main_base_abort"}));
}

TEST(GameplayWorldStep, ACheatSkipInPlayLeavesTheLevel) {
  PlayingWorld world;
  world.step.level = 13;
  world.step.cheat_skip_world = 4;
  qel_core::VERBOSE = true;
  testing::internal::CaptureStderr();
  const GameplayStepResult result = world.frame();
  const std::string printed = testing::internal::GetCapturedStderr();
  qel_core::VERBOSE = false;
  EXPECT_EQ(result.end, GameplayStepEnd::LevelExit);
  EXPECT_EQ(result.level_exit_code, level_end::CHEAT_SKIP_EXIT);
  ASSERT_TRUE(world.memory.level_exit);
  EXPECT_EQ(world.memory.level_exit->logical_world, 4u);
  EXPECT_NE(printed.find("Cheat skip: 13 -> 16\n"), std::string::npos) << printed;
  // The passes after the checks did not run.
  EXPECT_EQ(world.recorded->log.back(), "main_base_abort");

  // Outside the campaign the skip is held and the level goes on.
  PlayingWorld held;
  held.step.level = 13;
  held.step.cheat_skip_world = 37;
  testing::internal::CaptureStderr();
  EXPECT_EQ(held.frame().end, GameplayStepEnd::Draw);
  // (The particle pass tells of the fixture's unresolved actor too.)
  const std::string told = testing::internal::GetCapturedStderr();
  EXPECT_NE(told.find("Cheat skip held: logical world 37 from level 13 is outside the campaign\n"), std::string::npos)
      << told;
  EXPECT_FALSE(held.memory.level_exit);
}

TEST(GameplayWorldStep, AWorldLeftCueLeavesThroughTheNextFramesHead) {
  using Kind = level_end::GlobalSoundResult::Kind;
  PlayingWorld world;
  auto craft = entity::Entity::unresolved_port_entity(9, 0, 46, 46);
  craft.position = {1.0f, 2.0f, 3.0f};
  world.store->append_live_entity(craft);
  world.store->player_id = 9;
  world.recorded->signals = level_end::WorldLeftCueInputs{.first = {.kind = Kind::Resolved, .global_id = 70},
                                                          .second = {.kind = Kind::Resolved, .global_id = 71}};
  EXPECT_EQ(world.frame().end, GameplayStepEnd::Draw);
  EXPECT_EQ(world.world_exit.kind, level_end::WORLD_LEFT);
  EXPECT_EQ(world.world_exit.words[0], static_cast<std::uint32_t>(craft.position_raw()));
  EXPECT_EQ(world.step.full_frame_sprite_step, 1);
  const auto played = [&](std::uint64_t id) {
    return std::ranges::count_if(world.fx.global_sounds, [&](const auto& s) { return s.sound_id == id; });
  };
  EXPECT_EQ(played(70), 1);
  EXPECT_EQ(played(71), 1);

  // Taken once a level.
  world.world_exit = {};
  world.frame();
  EXPECT_EQ(world.world_exit.kind, NO_WORLD_EXIT);
}

// A level whose only entity is the player craft at (100, 5, 60), chased.
void place_chased_craft(testkit::GameplayLevel& level) {
  level.store = testkit::stub_store(LEASE, {});
  auto craft = entity::Entity::unresolved_port_entity(9, 0, 46, 46);
  craft.position = {100.0f, 5.0f, 60.0f};
  // A craft without a hold: it carries nothing (an unknown hold would stop the step).
  craft.sub_j_runtime = entity::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(std::nullopt);
  level.store->append_live_entity(craft);
  level.store->player_id = 9;
  level.step.presence = {.chase_camera = true, .player_present = true, .leave_request = false};
}

TEST(GameplayWorldStep, TheChaseCameraFollowsTheCraft) {
  testkit::GameplayLevel level;
  place_chased_craft(level);
  level.camera_reset_request = true;
  level.frame();
  EXPECT_FALSE(level.camera_reset_request);  // the reset follows the last target once
  for (int i = 0; i < 100; ++i) level.frame();
  // The camera stands behind the craft, within its chase distance, looking at it.
  const auto& eye = level.camera.position;
  EXPECT_LT(std::hypot(eye[0] - 100.0f, eye[2] - 60.0f), 40.0f);
  EXPECT_TRUE(level.camera.mirror);
}

// The particles move in the step, and their requests reach the world: an
// infecting bomb whose life ends over the level infects the cells under it.
TEST(GameplayWorldStep, TheParticlePassRunsOverTheWorld) {
  testkit::GameplayLevel level;
  level.store = testkit::stub_store(LEASE, {testkit::stub_entity(GROUND_ACTOR, 30)});
  const auto* row = particle_descriptors::find_class(77);
  ASSERT_NE(row, nullptr);
  const world_fx::SpawnRecord spawn{
      .life = row->life, .radius = static_cast<std::uint16_t>(row->radius), .particle_class = 77};
  const auto slot = level.fx.materialize_particle_spawn_with_birth_context({128.5f, 0.5f, 128.5f}, spawn,
                                                                           world_fx::BirthContext::none());
  ASSERT_TRUE(slot);
  level.fx.pool.particles[*slot]->age = 60;
  const auto infected = [&] {
    return std::ranges::count_if(level.cache.level_layer()->level.terrain->cells,
                                 [](const auto& cell) { return (cell[2] & 0x10) != 0; });
  };
  for (int i = 0; i < 3 && infected() == 0; ++i) level.frame();
  EXPECT_EQ(infected(), 9);
  EXPECT_EQ(level.fx.pool.particles[*slot], std::nullopt);
}

// The run's control settings and its sound reach the craft: a VTOL craft
// rights itself only with self-righting on, and its fan sounds only while the
// world is heard.
TEST(GameplayWorldStep, TheRunsSettingsAndSoundReachTheCraft) {
  testkit::AnimSoundWriter writer;
  for (int slot = 0; slot < 48; ++slot) writer.sample(testkit::pcm16(std::vector<std::int16_t>(64, 1)));
  const auto table = writer.table();
  const qel_formats::anim_sound::AnimSoundTable* tables[] = {&table};
  struct Case {
    float sensitivity;
    std::uint8_t self_righting;
    bool muted;
    std::uint8_t steering_sensitivity;
    bool rights_itself, fan_sounds;
  };
  constexpr Case kCases[] = {
      {0.0f, 0, false, 0, false, true},
      {1.0f, 3, false, 15, true, true},
      {0.5f, 3, true, 8, true, false},
  };
  for (const Case& c : kCases) {
    auto manager = qel_render::sound::SoundManager::from_tables(tables, 1.0f, qel_render::sound::SoundOutput::Pulled);
    ASSERT_TRUE(manager);
    testkit::GameplayLevel level;
    place_chased_craft(level);
    level.craft.movement_style = player::VTOL;
    level.craft.fuel = 100000;
    level.craft_settings = {.sensitivity = c.sensitivity, .self_righting = c.self_righting};
    level.sound = manager->get();
    level.world_audio_muted = c.muted;
    level.camera.position = {100.0f, 6.0f, 64.0f};  // within the fan's hearing
    level.frame();
    EXPECT_EQ(level.memory.craft.sensitivity, c.steering_sensitivity) << c.sensitivity;
    EXPECT_EQ(level.craft.pitch != 0.0f, c.rights_itself) << int{c.self_righting};
    EXPECT_EQ(level.memory.craft.fan.voice_a.has_value(), c.fan_sounds) << c.muted;
  }
}

TEST(GameplayWorldStep, PlayWithoutAnEntityStoreIsABrokenInvariant) {
  PlayingWorld world;
  world.store.reset();
  EXPECT_THROW(world.frame(), qel_core::FatalStop);
}

// A level whose player craft takes checked damage: Player Control, a profile
// that passes every channel whole, and the hull the run keeps for it.
void place_damageable_craft(testkit::GameplayLevel& level, std::int32_t hull) {
  level.store = testkit::stub_store(LEASE, {});
  auto craft = entity::Entity::unresolved_port_entity(9, 0, 46, 46);
  craft.body_class = 0;
  craft.state_flags = {1u << 15, 0xFFFFFFFFu};
  craft.health_state = entity::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(hull));
  craft.shield_state = entity::RetailRuntimeValue<std::uint32_t>::known(0);
  std::array<std::uint32_t, 14> profile{};
  for (std::size_t i = 7; i < 14; ++i) profile[i] = 256;
  craft.damage_profile = profile;
  craft.behavior_context =
      entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(testkit::audited_context(24));
  level.store->append_live_entity(craft);
  level.store->player_id = 9;
  level.status.hull = hull;
  level.status.shield = 0;
}

// Left Shift and D pressed in one frame, with the self-damage cheat armed.
void press_self_damage(testkit::GameplayLevel& level) {
  level.memory.input.cheat_flags = 1;
  level.input.events = {WindowInput{WindowInput::KeyDown{static_cast<std::int32_t>(KEY_LEFT_SHIFT)}},
                        WindowInput{WindowInput::KeyDown{static_cast<std::int32_t>(key::D)}}};
}

// The cheat's 6000 (3000 on each of its two channels) reach the craft as a
// hit's would; a craft whose damage cannot be settled is left as it was and
// the refusal is told.
TEST(GameplayWorldStep, TheSelfDamageCheatHitsTheCraft) {
  {
    testkit::GameplayLevel level;
    place_damageable_craft(level, 10000);
    press_self_damage(level);
    testing::internal::CaptureStderr();
    level.frame();
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(told.find("Cheat self-damage stopped"), std::string::npos) << told;
    EXPECT_EQ(level.status.hull, 4000);
    const auto* health = level.store->find_entity(9)->health_state.known_value();
    ASSERT_NE(health, nullptr);
    EXPECT_EQ(*health, 4000u);
    // Held keys make no new chord: the next frame takes nothing.
    level.input.events.clear();
    level.frame();
    EXPECT_EQ(level.status.hull, 4000);
  }
  {
    testkit::GameplayLevel level;
    place_damageable_craft(level, 10000);
    level.store->find_entity(9)->state_flags = {0, 0};  // nothing of its state is known
    press_self_damage(level);
    testing::internal::CaptureStderr();
    level.frame();
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("Cheat self-damage stopped: "), std::string::npos) << told;
    EXPECT_EQ(level.status.hull, 10000);
  }
  {
    // Not armed: the chord does nothing.
    testkit::GameplayLevel level;
    place_damageable_craft(level, 10000);
    press_self_damage(level);
    level.memory.input.cheat_flags = 0;
    level.frame();
    EXPECT_EQ(level.status.hull, 10000);
  }
}

// A craft that died this frame away from its own pass (no chase camera here,
// so the craft's pass does not run) becomes its wreck in the late passes,
// once; where its dying model cannot be measured the dying waits, told.
TEST(GameplayWorldStep, ADeadCraftBecomesItsWreckInTheLatePasses) {
  const auto dead_craft = [](testkit::GameplayLevel& level) {
    place_damageable_craft(level, 0);
    entity::Entity& craft = *level.store->find_entity(9);
    craft.model_slots = {100, 301, 102, 303};
    craft.active_model = 100;
    level.store->type_metadata.resize(47);
    level.store->type_metadata[46].death_alternate = {{.kind = 1, .alternate_class = 25}};
    level.status.dead = 1;
  };
  const auto count = [](const testkit::GameplayLevel& level, std::string_view prefix) {
    return std::ranges::count_if(level.lines, [&](const std::string& l) { return l.starts_with(prefix); });
  };
  {
    testkit::GameplayLevel level;
    level.cache = resource_cache::ResourceCache(testkit::extent_model_overlays(400));
    level::LevelState flat;
    flat.terrain = testkit::terrain_grid(testkit::flat_terrain(-2, 0));
    flat.level_desc.emplace();
    level.cache.append_level(std::move(flat));
    dead_craft(level);
    level.frame();
    EXPECT_EQ(count(level, "Player destroyed: native wreck constructor, 3000 ms dwell"), 1)
        << testing::PrintToString(level.lines);
    EXPECT_TRUE(level.store->player_respawn.active);
    level.frame();
    EXPECT_EQ(count(level, "Player destroyed: "), 1) << "the dying begins once";
  }
  {
    testkit::GameplayLevel level;
    dead_craft(level);
    level.frame();
    EXPECT_EQ(count(level, "Player dying constructor blocked: "), 1) << testing::PrintToString(level.lines);
    EXPECT_FALSE(level.store->player_respawn.active);
    EXPECT_EQ(count(level, "Player destroyed: "), 0);
  }
}

// A class-0 actor's first signal of the frame reaches the world-left cue: it
// lights the terrain's light window, which stays lit.
TEST(GameplayWorldStep, AClassZeroActorsFirstSignalLightsTheLightWindow) {
  constexpr std::uint32_t SIGNALLER = 7;
  testkit::GameplayLevel level;
  testkit::StubFamilies stubs;
  level.families = &stubs.table;
  level.store = testkit::stub_store(LEASE, {testkit::stub_entity(SIGNALLER, 2)});
  stubs.add(Class0Actor);
  level.scheduler.owners.push_back(testkit::stub_owner(Class0Actor, SIGNALLER, level.store->actor_lease(SIGNALLER)));
  specialized_actor_task_production::FamilyTickRequests signal;
  signal.first_flag = true;
  stubs[Class0Actor].script_ticks(SIGNALLER, {StubStep{}, StubStep::asking(signal), StubStep{}});
  level.frame();
  EXPECT_FALSE(level.memory.cue.light_window_flag);
  level.frame();
  EXPECT_TRUE(level.memory.cue.light_window_flag);
  level.frame();
  EXPECT_TRUE(level.memory.cue.light_window_flag);
  EXPECT_EQ(level.world_exit.kind, NO_WORLD_EXIT) << "a signal alone leaves no world";
}

}  // namespace
}  // namespace qel_game::gameplay_frame::world_passes_test
