#include "qel_game/main/gameplay_frame/scripted_cameras.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "qel_formats/levels.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::gameplay_frame::scripted_cameras_test {
namespace {

using entity::Entity;
using qel_formats::world_random::WorldRandom;

// Records the crafts handed a scripted input.
class CraftInputDouble final : public AttractCraftInput {
 public:
  void copy_scripted_input(const attract_demo::AttractCamera&, Entity& craft) override { crafts.push_back(craft.id); }
  std::vector<std::uint32_t> crafts;
};

// An actor at a raw position (x, height, z), at rest.
Entity actor(std::uint32_t id, std::uint32_t type, std::uint16_t x, std::uint16_t y, std::uint16_t z) {
  Entity e = Entity::unresolved_port_entity(id, 5, type, type);
  e.position = {x / 256.0f, y / 256.0f, z / 256.0f};
  return e;
}

// A cache whose level is of `world_kind` and whose global entity table is empty.
resource_cache::ResourceCache world_of_kind(std::uint32_t world_kind) {
  level::LevelState types;
  types.system_id = 2;
  std::vector<level::LevelState> preload;
  preload.push_back(std::move(types));
  resource_cache::ResourceCache cache(std::move(preload));
  level::LevelState level;
  level.level_desc.emplace();
  level.level_desc->header[qel_formats::levels::draw_field::WORLD_STYLE] = static_cast<std::uint8_t>(world_kind);
  cache.append_level(std::move(level));
  return cache;
}

closing_scene::ClosingScene scene_with_camera_at(std::uint16_t x, std::uint16_t y, std::uint16_t z) {
  closing_scene::ClosingScene scene;
  scene.camera.x = x;
  scene.camera.y = y;
  scene.camera.z = z;
  return scene;
}

// The camera trails 512 raw units behind its subject on z: a subject at z
// 20512 holds the camera's z of 20000, one at its height holds its height,
// and 6000 units ahead on x the camera takes up a sixth of that as its
// speed, which a frame of 125 ms (3906 steps) turns into 119 units.
TEST(SceneCameras, TheClosingSceneCameraSteersTowardTheCueSubjectAndMovesByTheFrame) {
  struct Case {
    const char* what;
    std::uint32_t subject;
    std::uint16_t x;
    std::int16_t vx;
  };
  const Case cases[] = {{"the subject is there", 5, 1119, 1000}, {"the subject is gone", 6, 1000, 0}};
  for (const Case& c : cases) {
    entity::EntityManager store;
    store.append_live_entity(actor(5, 9, 7000, 512, 20512));
    const auto cache = world_of_kind(1);
    world_fx::WorldFx fx;
    fx.random.state = 77;
    auto scene = scene_with_camera_at(1000, 512, 20000);
    scene.cue_subject = {1, c.subject};
    CraftInputDouble input;

    EXPECT_EQ(move_scene_cameras(scene, {store, cache, fx, 125000}, input), std::nullopt) << c.what;
    EXPECT_EQ(scene.camera.x, c.x) << c.what;
    EXPECT_EQ(scene.camera.vx, c.vx) << c.what;
    EXPECT_EQ(scene.camera.y, 512) << c.what;
    EXPECT_EQ(scene.camera.z, 20000) << c.what;
    EXPECT_EQ(fx.random.state, 77u) << c.what;  // a closing scene draws nothing
    EXPECT_TRUE(input.crafts.empty()) << c.what;
  }
}

// In an ordinary world an expired attract camera films the demo craft when
// the world's first draw has bit 16 clear: the craft is handed its scripted
// input first, and the camera then sets off after it. A level without an
// attract craft hands nothing over and the camera films nobody.
TEST(SceneCameras, AnAttractDemoHandsItsCraftTheScriptedInputAndFilmsIt) {
  std::uint32_t seed = 1;
  while ((WorldRandom{seed}.next() & 0x10000) != 0) ++seed;
  for (const bool craft_flies : {true, false}) {
    entity::EntityManager store;
    Entity craft = actor(9, entity::entity_type::PLAYER_CRAFT, 7000, 512, 20512);
    craft.flyer = entity::FlyerRecord{46};
    store.append_live_entity(craft);
    store.attract_craft_enabled = craft_flies;
    const auto cache = world_of_kind(1);
    world_fx::WorldFx fx;
    fx.random.state = seed;
    auto scene = scene_with_camera_at(1000, 512, 20000);
    scene.attract_camera = attract_demo::AttractCamera{};
    CraftInputDouble input;

    EXPECT_EQ(move_scene_cameras(scene, {store, cache, fx, 1000}, input), std::nullopt);
    EXPECT_EQ(input.crafts, craft_flies ? std::vector<std::uint32_t>{9} : std::vector<std::uint32_t>{});
    EXPECT_EQ(scene.attract_camera->subject_kind, craft_flies ? 1u : 0u);
    EXPECT_GE(scene.attract_camera->timer_ms, 4000);
    EXPECT_EQ(scene.camera.vx, craft_flies ? 1000 : 0);
  }
}

// A world of kind 6 asks an actor's type record whether it may be filmed;
// an actor without one stops the attract camera's choice. The stop comes
// back to be reported, and the scene's camera still runs.
TEST(SceneCameras, AnAttractCameraStopIsReportedWithTheActorAndItsType) {
  entity::EntityManager store;
  Entity unknown = actor(2, 7, 7000, 512, 20512);
  unknown.state_flags = {0x800, 0x800};
  store.append_live_entity(unknown);
  const auto cache = world_of_kind(attract_demo::SHOWCASE_LEVEL_KIND);
  world_fx::WorldFx fx;
  fx.random.state = 5;
  auto scene = scene_with_camera_at(1000, 512, 20000);
  scene.attract_camera = attract_demo::AttractCamera{};
  scene.cue_subject = {1, 2};  // the camera falls back on the cue subject once the attract camera names nobody
  CraftInputDouble input;

  EXPECT_EQ(move_scene_cameras(scene, {store, cache, fx, 1000}, input),
            "Attract camera stopped: body 2 of type 7 has no type record");
  EXPECT_EQ(scene.attract_camera->subject_kind, 0u);
  EXPECT_EQ(scene.camera.vx, 1000);
}

// The eye the world is drawn from looks at where the scene camera is.
TEST(SceneCameras, TheEyeFollowsTheSceneCamera) {
  const auto cache = world_of_kind(1);
  const auto scene = scene_with_camera_at(0x1234, 0x0567, 0x89AB);
  qel_render::camera::Camera camera;
  OpeningEye eye;
  follow_scene_camera(scene.camera, cache, camera, eye, 20000, 6);
  EXPECT_EQ(eye.subject_xy, 0x0567'1234u);
  EXPECT_EQ(eye.subject_z, 0x89AB);
}

}  // namespace
}  // namespace qel_game::gameplay_frame::scripted_cameras_test
