#include "qel_game/main/gameplay_frame/world_passes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel_game/main/gameplay_frame/gameplay_step.hpp"
#include "testkit/counting_renderer.hpp"
#include "testkit/scheduler_family_stubs.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::gameplay_frame {
namespace {

using enum specialized_actor_task_production::SpecializedActorTaskFamily;
using testkit::StubStep;

constexpr std::uint32_t LEASE = 3;
constexpr std::uint32_t GROUND_ACTOR = 5;
constexpr std::uint32_t DOOMED = 6;

class NoStaticDamage final : public static_damage::StaticDamageScheduler {
 public:
  std::optional<std::uint32_t> admitted_static_catalog(std::uint8_t) const override { return std::nullopt; }
  bool start_program(std::uint16_t, std::uint32_t) override { return false; }
};

resource_cache::ResourceCache level_cache() {
  resource_cache::ResourceCache cache({});
  level::LevelState level;
  level.terrain = testkit::terrain_grid(testkit::flat_terrain(-2, 0));
  level.level_desc.emplace();
  cache.append_level(std::move(level));
  return cache;
}

// A level in play with a ground actor whose every tick stops on a block, and
// an entity queued for destruction.
struct PlayingWorld {
  resource_cache::ResourceCache cache = level_cache();
  world_fx::WorldFx fx;
  NoStaticDamage static_damage;
  gameplay_notifications::GameplayNotifications notifications;
  std::optional<entity::EntityManager> store =
      testkit::stub_store(LEASE, {testkit::stub_entity(GROUND_ACTOR, 30), testkit::stub_entity(DOOMED, 18)});
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  testkit::StubFamilies families;
  qel_render::camera::Camera camera;
  testkit::CountingRenderer renderer;
  std::uint8_t dead = 0;
  GameplayStepState step;
  LoopValues values{.frame_step_us = 20000, .raw_step_us = 20000};
  FrameInput input;
  WorldPassMemory memory;
  NotApplicableLaterSubsystems later;
  std::vector<std::string> lines;
  ReportPolicy policy{[this](std::string_view line) { lines.emplace_back(line); }, true};

  PlayingWorld() {
    families.add(NativeType30);
    scheduler.owners.push_back(testkit::stub_owner(NativeType30, GROUND_ACTOR, store->actor_lease(GROUND_ACTOR)));
    families[NativeType30].script_ticks(GROUND_ACTOR, std::vector<StubStep>(4, StubStep::blocked(7)));
    store->queue_actor_deferred_destroy(DOOMED);
    step.presence = {.chase_camera = false, .player_present = false, .leave_request = false};
  }

  GameplayStepResult frame() {
    WorldPasses passes(GameplayWorld{.entities = store ? &*store : nullptr,
                                     .scheduler = scheduler,
                                     .fx = fx,
                                     .cache = cache,
                                     .static_damage = static_damage,
                                     .notifications = notifications,
                                     .camera = camera,
                                     .renderer = renderer,
                                     .player_dead = dead,
                                     .values = values,
                                     .step = step,
                                     .input = input,
                                     .families = &families.table},
                       memory, later);
    return run_gameplay_step(step, values, notifications, passes, policy);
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

TEST(GameplayWorldStep, PlayWithoutAnEntityStoreIsABrokenInvariant) {
  PlayingWorld world;
  world.store.reset();
  EXPECT_THROW(world.frame(), qel_core::FatalStop);
}

}  // namespace
}  // namespace qel_game::gameplay_frame
