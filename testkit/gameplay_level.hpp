/*
 * Keeps everything a gameplay step touches as plain members, so a test sets up the state, calls
 * frame() and reads the same members afterwards. Each call gathers the members into a fresh set of
 * world passes and runs one step over them. What must carry over from one frame to the next, such
 * as the step state, the pass memory and the reported lines, lives in the struct and not in the
 * passes.
 */
#pragma once

// A level in play for the gameplay step's tests and benchmarks: a resource
// cache with one flat level, the world effects, an entity store with its
// actor-task scheduler, and everything else the running world's passes
// reach. `frame()` runs one gameplay step over it. Header only: the test kit
// itself does not link the game component.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel_game/main/gameplay_frame/gameplay_step.hpp"
#include "qel_game/main/gameplay_frame/world_passes.hpp"
#include "testkit/doubles/later_subsystems.hpp"
#include "testkit/stub_renderer.hpp"
#include "testkit/terrain_grid.hpp"

namespace testkit {

// A cache holding one level: flat terrain and a blank descriptor.
inline qel_game::resource_cache::ResourceCache flat_level_cache() {
  qel_game::resource_cache::ResourceCache cache({});
  qel_game::level::LevelState level;
  level.terrain = terrain_grid(flat_terrain(-2, 0));
  // Engages the optional descriptor with default values, so the level has one even though nothing
  // in it is filled in.
  level.level_desc.emplace();
  cache.append_level(std::move(level));
  return cache;
}

struct GameplayLevel {
  qel_game::resource_cache::ResourceCache cache = flat_level_cache();
  qel_game::world_fx::WorldFx fx;
  qel_game::gameplay_notifications::GameplayNotifications notifications;
  // Empty until a test creates it; frame() then passes a null entity pointer, so a level without
  // entities can be stepped too.
  std::optional<qel_game::entity::EntityManager> store;
  qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  // Borrowed, like the sound manager below: whoever sets the pointer keeps the object alive for as
  // long as frames run.
  const qel_game::specialized_actor_task_production::SpecializedActorTaskFamilyTable* families = nullptr;
  qel_render::camera::Camera camera;
  StubRenderer renderer;
  qel_game::PlayerStatusRecord status{.type = {}, .hull = 30000};
  qel_game::player::PlayerCraft craft;
  qel_game::chase_camera::ChaseCameraState chase;
  bool camera_reset_request = false;
  qel_game::craft_pass::CraftSettings craft_settings;
  qel_render::sound::SoundManager* sound = nullptr;
  bool world_audio_muted = false;
  qel_game::gameplay_frame::GameplayStepState step;
  // Both steps are 20000 microseconds, so fifty frames make one second of play unless a test
  // changes them.
  qel_game::LoopValues values{.frame_step_us = 20000, .raw_step_us = 20000};
  qel_game::FrameInput input;
  qel_game::gameplay_frame::WorldPassMemory memory;
  // The run's records of the level's end.
  qel_game::PendingWorldExit world_exit;
  qel_game::campaign_transition::CampaignWarpRuntime warp;
  qel_game::campaign_transition::CampaignProgress progress;
  // Built from the three members above it, which must stay declared first because members are
  // initialised in declaration order.
  qel_game::gameplay_frame::LevelEndWorld level_end{world_exit, warp, progress, std::nullopt};
  // A test may put another implementation here, but not null: frame() dereferences it on each
  // call.
  std::unique_ptr<qel_game::gameplay_frame::LaterSubsystems> later =
      std::make_unique<NotApplicableLaterSubsystems>();
  // Nothing here clears this, so the lines of successive frames pile up; a test that looks at one
  // frame clears it first.
  std::vector<std::string> lines;  // what the frame reported
  qel_game::gameplay_frame::ReportPolicy policy;

  explicit GameplayLevel(bool verbose = true)
      : policy([this](std::string_view line) { lines.emplace_back(line); }, verbose) {
    step.presence = {.chase_camera = false, .player_present = false, .leave_request = false};
  }
  // The report policy's callback holds this object's address, so a copy would report into the
  // lines of the object it was copied from. Declaring the copy deleted also rules out an implicit
  // move.
  GameplayLevel(const GameplayLevel&) = delete;
  GameplayLevel& operator=(const GameplayLevel&) = delete;

  qel_game::gameplay_frame::GameplayStepResult frame() {
    using namespace qel_game::gameplay_frame;
    // The passes take the members as they stand now, so changes a test makes between frames, such
    // as creating the store or setting status.dead, count from the next call.
    WorldPasses passes(GameplayWorld{.entities = store ? &*store : nullptr,
                                     .scheduler = scheduler,
                                     .fx = fx,
                                     .cache = cache,
                                     .static_damage = later->static_damage(),
                                     .notifications = notifications,
                                     .camera = camera,
                                     .renderer = renderer,
                                     .player_dead = status.dead,
                                     .status = &status,
                                     .values = values,
                                     .step = step,
                                     .input = input,
                                     .craft = &craft,
                                     .chase = &chase,
                                     .camera_reset_request = &camera_reset_request,
                                     .craft_settings = craft_settings,
                                     .sound = sound,
                                     .world_audio_muted = world_audio_muted,
                                     .level_end = &level_end,
                                     .families = families},
                       memory, *later);
    return run_gameplay_step(step, values, notifications, passes, policy);
  }
};

}  // namespace testkit
