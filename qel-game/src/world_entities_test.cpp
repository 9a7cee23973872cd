/*
 * Checks the shield aura's stepping and drawing, the turning of one named craft node, the wrapping
 * of positions around the camera, and the entity pass as a whole. The first tests call the step
 * and transform functions directly on small values. The last two go through Pass, which owns the
 * cache, camera, entity store and recording renderer, and whose add calls must come before run.
 * The aura is handed to run by reference, because the pass changes it and a later pass over the
 * same aura sees that change.
 */
#include "qel_game/world_entities.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "qel_core/fatal.hpp"
#include "qel_game/entity.hpp"
#include "qel_game/entity_manager.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/model_program_writer.hpp"
#include "testkit/models_writer.hpp"
#include "testkit/recording_renderer.hpp"

namespace qel_game::world_entities {
namespace {

namespace vk = qel_formats::models::vertex_kind;

// The shield is 0 and the aura shows 40000, so the first step takes off 10000 and the second 7500.
// The final snap is needed because the division is whole: at a level of 3 a quarter is 0, and the
// level would never reach the shield.
TEST(ShieldAura, DisplayedLevelClosesOnTheShieldByAQuarterOfTheGap) {
  ShieldAuraState state{40000, 0};
  qel_formats::world_random::WorldRandom random{1};
  std::vector<std::int32_t> levels;
  // The cap ends the loop should the level stop closing, so the check of the last value fails
  // instead of the test hanging.
  while (state.level != 0 && levels.size() < 100) {
    step_shield_aura(state, 0, 0, random);
    levels.push_back(state.level);
  }
  ASSERT_GE(levels.size(), 3u);
  EXPECT_EQ(levels[0], 30000);
  EXPECT_EQ(levels[1], 22500);
  // Each step takes a quarter of the gap until the gap is at most 4, then snaps.
  for (std::size_t k = 1; k + 1 < levels.size(); ++k) EXPECT_EQ(levels[k], levels[k - 1] - levels[k - 1] / 4);
  EXPECT_LE(levels[levels.size() - 2], 4);
  EXPECT_EQ(levels.back(), 0);
}

// Shield and shown level are equal in each case, so the gap is 0 and the outcome depends on the
// level and the generator alone. Several seeds are tried because one seed could give the expected
// answer by luck.
TEST(ShieldAura, FlickerDecisionAndRandomUse) {
  struct Case {
    std::int32_t level;  // the shield equals it: the level stays
    bool always;         // drawn whatever the generator says
    bool never;
    // Kept apart from `never`: at 0x3FFF the generator steps although nothing is drawn, while at 0
    // it must stay untouched. A change here would shift the later draws of whatever shares the
    // generator.
    bool steps_random;
  };
  const Case cases[] = {
      {0x3FFF, false, true, true},  // below 0x4000 the divisor is 1: never drawn
      {40000, true, false, false},  // above 39999: drawn without a draw of the generator
      {0, false, true, false},      // no shield and nothing shown: nothing at all
  };
  for (const Case& c : cases) {
    for (std::uint32_t seed : {0u, 1u, 77u, 123456u}) {
      ShieldAuraState state{c.level, 0x00ABCD00};
      qel_formats::world_random::WorldRandom random{seed};
      const auto d = step_shield_aura(state, c.level, 5, random);
      if (c.always) {
        EXPECT_TRUE(d.drawn) << c.level;
      }
      if (c.never) {
        EXPECT_FALSE(d.drawn) << c.level;
      }
      EXPECT_EQ(random.state != seed, c.steps_random) << c.level;
      EXPECT_EQ(state.level, c.level);
    }
  }
}

// The parameter word holds the tick in its low 32 bits, the yaw word in the next 16 and the
// intensity in the 3 bits above. The yaw word is the state's second value without its low byte:
// 0x00123400 gives 0x1234.
TEST(ShieldAura, ParametersCarryTickYawWordAndIntensity) {
  ShieldAuraState state{10000, 0x00123400};
  qel_formats::world_random::WorldRandom random{3};
  const auto d = step_shield_aura(state, 0, 0xDEADBEEF, random);
  EXPECT_EQ(d.parameters & 0xFFFFFFFF, 0xDEADBEEFu);
  EXPECT_EQ((d.parameters >> 32) & 0xFFFF, 0x1234u);
  EXPECT_EQ((d.parameters >> 48) & 7, 7u);  // gap 10000: 10, capped at 7
  ShieldAuraState rising{0, 0};
  EXPECT_EQ((step_shield_aura(rising, 5000, 0, random).parameters >> 48) & 7, 0u);  // a negative gap gives 0
}

// The name must match exactly: a missing, shortened, lengthened or upper-case name returns the
// matrix unchanged, which is why that comparison is exact. The turned matrix gets a tolerance,
// since the cosine of a float π/2 is not quite 0.
TEST(PlayerCraftChildTransform, OnlyTheEngineNodeTurns) {
  PlayerCraftChildTransform t(std::numbers::pi_v<float> / 2.0f);
  const Mat3f m{1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::optional<std::string_view> untouched[] = {std::nullopt, "pl4engin", "pl4engineX", "PL4ENGINE", ""};
  for (const auto& name : untouched) EXPECT_EQ(t.transform(name, m), m) << name.value_or("(none)");
  const Mat3f turned = t.transform("pl4engine", m);
  // M × Ry(π/2): columns x and z trade places, x negated.
  const Mat3f want{-3, 2, 1, -6, 5, 4, -9, 8, 7};
  for (std::size_t k = 0; k < 9; ++k) EXPECT_NEAR(turned[k], want[k], 1e-5f) << k;
}

// Only x and z wrap, by 256 units, into the range from 128 below the camera up to but not
// including 128 above. With the camera at x 10, 138 becomes -118 while 137.5 stays. The height
// passes through although the camera's differs.
TEST(WorldEntities, PositionsWrapToTheHalfOpenIntervalAroundTheCamera) {
  qel_render::camera::Camera camera;
  camera.position = {10.0f, 5.0f, 200.0f};
  struct Case {
    float x, z, wx, wz;
  };
  for (const auto [x, z, wx, wz] : {Case{138.0f, 200.0f, -118.0f, 200.0f},  // exactly 128 away: the lower end
                                    Case{137.5f, 72.5f, 137.5f, 72.5f}, Case{10.0f, 200.0f, 10.0f, 200.0f}}) {
    const auto at = wrapped_position({x, 3.0f, z}, camera);
    EXPECT_FLOAT_EQ(at[0], wx) << x;
    EXPECT_FLOAT_EQ(at[1], 3.0f);
    EXPECT_FLOAT_EQ(at[2], wz) << z;
  }
}

// A cache whose system overlay 2 holds one small triangle model as global model 0.
resource_cache::ResourceCache one_model_cache() {
  testkit::ModelSpec m;
  m.slots = {{vk::POINT, 0, 0, 0}, {vk::POINT, 256, 0, 0}, {vk::POINT, 0, 256, 0}};
  m.draw_program = testkit::ModelProgramWriter().triangle(1, 0, {0, 2, 4}).end().words();
  m.collision_radius = 300;
  level::LevelState overlay;
  overlay.system_id = 2;
  const auto section = testkit::ModelsWriter().block({m}).section();
  overlay.models = std::move(*qel_formats::models::parse_models(section.header, section.payload));
  std::vector<level::LevelState> layers;
  layers.push_back(std::move(overlay));
  return resource_cache::ResourceCache(std::move(layers));
}

// Owns everything an entity pass works on, so state left by one run, such as the buffer and the
// store, is still there in the next.
struct Pass {
  resource_cache::ResourceCache cache = one_model_cache();
  model_color::ModelMaterialCache materials;
  qel_render::camera::Camera camera;
  entity::EntityManager entities;
  world_fx::WorldFx fx;
  model_tree::ModelTreeSubmissionBuffer buffer;
  NoPlayerCraftHost host;
  qel_render::TerrainLightWindow light;
  testkit::RecordingRenderer renderer;

  Pass() { camera.position = {128.0f, 10.0f, 140.0f}; }

  // Type 0 together with player_id makes the entity the player; the others get type 5. Active
  // model 0 refers to the single model in the cache, so an entity added here has something to
  // draw.
  void add(std::uint32_t id, std::array<float, 3> at, bool player = false) {
    auto e = entity::Entity::unresolved_port_entity(id, player ? 0 : 5, 0, 1);
    e.position = at;
    e.active_model = 0;
    entities.append_live_entity(e);
    if (player) entities.player_id = id;
  }

  // The view is rebuilt from the camera on each run, so the two cannot disagree.
  EntityPassResult run(AuraInput& aura) {
    EntityPassInputs in{renderer, cache, materials, camera, entities, fx, buffer, host, aura, light, std::nullopt};
    in.view = entity_view_detail::RetailViewDetailContext::from_world(camera.position, 0.0f, 52, 30);
    return draw_world_entities(in);
  }
};

// The first run turns the live aura into AuraTaken, and the second finds it already taken by the
// same player and stops.
TEST(WorldEntities, SecondPlayerDrawInOnePassStops) {
  Pass p;
  p.add(1, {128.0f, 10.0f, 130.0f}, true);
  ShieldAuraState state;
  AuraInput aura = AuraLive{&state};
  p.run(aura);
  EXPECT_TRUE(std::holds_alternative<AuraTaken>(aura));
  try {
    p.run(aura);
    // Without this line a second draw that does not throw would pass the test unnoticed.
    FAIL() << "the second draw went through";
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_STREQ(stop.what(), "one player draw per intrusive pass");
  }
}

// The camera stands at z 140, so entities 4 and 6 are 10 and 15 units ahead and entity 9 is 100
// ahead. No player is added, so starting with a taken aura does not stop the pass.
TEST(WorldEntities, ActorsInTheViewBoxAreBufferedAndCollectedInStoreOrder) {
  Pass p;
  p.add(4, {128.0f, 10.0f, 150.0f});   // ahead of the camera
  p.add(9, {128.0f, 10.0f, 240.0f});   // far beyond the view depth
  p.add(6, {129.0f, 10.0f, 155.0f});
  AuraInput aura = AuraTaken{};
  const auto result = p.run(aura);
  EXPECT_EQ(result.ring_ids, (std::vector<std::uint32_t>{4, 6}));
  EXPECT_FALSE(p.buffer.empty());
  // Nothing reaches the renderer before the flush.
  EXPECT_TRUE(p.renderer.all<testkit::RecordingRenderer::ModelBody>().empty());
}

}  // namespace
}  // namespace qel_game::world_entities
