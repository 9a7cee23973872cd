/*
 * Runs the world frame's entity pass on small hand-built worlds and reads back what the recording
 * renderer, the submission buffer, the host and standard error received. The aura step, the child
 * transform and the position wrap are called directly instead. A drawing test fills a fixture's
 * store, sets the host's answers and calls run, which builds new inputs around the same stores, so
 * buffered models and the caller's aura input carry over from one run to the next. Armed-world
 * models carry their number in their radius, so a recorded body tells which model was drawn.
 * Submitted actors reach the renderer at a flush, while the targetter's markers reach it at once.
 */
#include "qel_game/presentation/world_entities.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/class0_actor/queen.hpp"
#include "qel_game/model_tree/transform_pass.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/model_program_writer.hpp"
#include "testkit/models_writer.hpp"
#include "testkit/numbered_models.hpp"
#include "testkit/recording_renderer.hpp"
#include "testkit/sprites_writer.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::world_entities::world_entities_test {
namespace {

namespace vk = qel_formats::models::vertex_kind;

// With the shield at 0 the gap is the level itself, so the fall is 40000, 30000, 22500, 16875,
// 12657 and so on, the quarter being an integer division.
TEST(ShieldAura, DisplayedLevelClosesOnTheShieldByAQuarterOfTheGap) {
  ShieldAuraState state{40000, 0};
  qel_formats::world_random::WorldRandom random{1};
  std::vector<std::int32_t> levels;
  // The cap of 100 steps ends the loop even if the level never reaches 0; the last check then
  // fails instead of the test hanging.
  while (state.level != 0 && levels.size() < 100) {
    step_shield_aura(state, 0, 0, random);
    levels.push_back(state.level);
  }
  ASSERT_GE(levels.size(), 3u);
  EXPECT_EQ(levels[0], 30000);
  // The loop leaves out the last entry, because that one is the snap: from 4 the quarter rule
  // would give 3, but the level goes straight to 0.
  EXPECT_EQ(levels[1], 22500);
  // Each step takes a quarter of the gap until the gap is at most 4, then snaps.
  for (std::size_t k = 1; k + 1 < levels.size(); ++k) EXPECT_EQ(levels[k], levels[k - 1] - levels[k - 1] / 4);
  // This reads the entry before the last, so the size check above has to be an ASSERT that ends
  // the test on a short list.
  EXPECT_LE(levels[levels.size() - 2], 4);
  EXPECT_EQ(levels.back(), 0);
}

// The shield equals the level in each case, which makes the gap 0 and leaves the flicker decision
// as the one thing that varies. Several seeds are tried so that "always" and "never" do not hang
// on one lucky draw.
TEST(ShieldAura, FlickerDecisionAndRandomUse) {
  struct Case {
    std::int32_t level;  // the shield equals it: the level stays
    bool always;         // drawn whatever the generator says
    bool never;
    bool steps_random;
  };
  const Case cases[] = {
      {0x3FFF, false, true, true},  // below 0x4000 the divisor is 1: never drawn
      {40000, true, false, false},  // above 39999: drawn without a draw of the generator
      {0, false, true, false},      // no shield and nothing shown: nothing at all
  };
  for (const Case& c : cases) {
    for (std::uint32_t seed : {0u, 1u, 77u, 123456u}) {
      // The low byte of the parameter word is left 0, as the yaw sits in bits 8 to 23.
      ShieldAuraState state{c.level, 0x00ABCD00};
      qel_formats::world_random::WorldRandom random{seed};
      const auto d = step_shield_aura(state, c.level, 5, random);
      if (c.always) {
        EXPECT_TRUE(d.drawn) << c.level;
      }
      if (c.never) {
        EXPECT_FALSE(d.drawn) << c.level;
      }
      // A changed state is the sign that the generator was stepped. This matters beyond the aura:
      // the generator is shared world state, so a step too many or too few would shift later
      // random results. Seed 0 is among the cases, so a step has to move the state off 0 as well.
      EXPECT_EQ(random.state != seed, c.steps_random) << c.level;
      EXPECT_EQ(state.level, c.level);
    }
  }
}

// The level is under 0x4000 here, so this aura is not drawn, yet its parameters are still expected
// to be packed. A caller therefore has to look at the drawn flag and not at a nonzero word.
TEST(ShieldAura, ParametersCarryTickYawWordAndIntensity) {
  ShieldAuraState state{10000, 0x00123400};
  qel_formats::world_random::WorldRandom random{3};
  const auto d = step_shield_aura(state, 0, 0xDEADBEEF, random);
  EXPECT_EQ(d.parameters & 0xFFFFFFFF, 0xDEADBEEFu);
  // Bits 8 to 23 of 0x00123400 are 0x1234, and they move to bits 32 to 47 of the result.
  EXPECT_EQ((d.parameters >> 32) & 0xFFFF, 0x1234u);
  EXPECT_EQ((d.parameters >> 48) & 7, 7u);  // gap 10000: 10, capped at 7
  // The gap is counted as displayed level minus shield, so a level rising from 0 towards 5000 has
  // a gap of -5000, which must not wrap into a high intensity.
  ShieldAuraState rising{0, 0};
  EXPECT_EQ((step_shield_aura(rising, 5000, 0, random).parameters >> 48) & 7, 0u);  // a negative gap gives 0
}

// The node name has to match exactly: a shorter name, a longer one, another case, an empty name
// and no name at all each return the matrix untouched, compared bit for bit.
TEST(PlayerCraftChildTransform, OnlyTheEngineNodeTurns) {
  PlayerCraftChildTransform t(std::numbers::pi_v<float> / 2.0f);
  const Mat3f m{1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::optional<std::string_view> untouched[] = {std::nullopt, "pl4engin", "pl4engineX", "PL4ENGINE", ""};
  for (const auto& name : untouched) EXPECT_EQ(t.transform(name, m), m) << name.value_or("(none)");
  // Each row (a, b, c) becomes (-c, b, a), so 1, 2, 3 turns into -3, 2, 1. The tolerance is there
  // because the cosine of a float π/2 is not exactly 0.
  const Mat3f turned = t.transform("pl4engine", m);
  // M × Ry(π/2): columns x and z trade places, x negated.
  const Mat3f want{-3, 2, 1, -6, 5, 4, -9, 8, 7};
  for (std::size_t k = 0; k < 9; ++k) EXPECT_NEAR(turned[k], want[k], 1e-5f) << k;
}

// The world repeats every 256 units, and an offset from the camera is kept in -128 up to but not
// including 128. With the camera at x 10, an x of 138 is exactly 128 away and becomes 138 - 256 =
// -118, while 137.5 is 127.5 away and stays.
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
  // Vertex references in a draw program are slot numbers times two, so 0, 2 and 4 name slots 0, 1
  // and 2.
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

// Owns the stores that the pass takes by reference, so they outlive each run. Its host has no
// craft state, possession or shots, which leaves plain model submission and the aura hand-over to
// be tested.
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

  // A player gets class 0 and is also named in the store's player_id; the other entities get class
  // 5. All of them show model 0, the one model in this cache.
  void add(std::uint32_t id, std::array<float, 3> at, bool player = false) {
    auto e = entity::Entity::unresolved_port_entity(id, player ? 0 : 5, 0, 1);
    e.position = at;
    e.active_model = 0;
    entities.append_live_entity(e);
    if (player) entities.player_id = id;
  }

  // The aura is taken by reference because the pass changes the variant itself, and the caller's
  // next run sees that change. No viewport is set, so actors are not drawn through their native
  // frames.
  EntityPassResult run(AuraInput& aura) {
    EntityPassInputs in{renderer, cache, materials, camera, entities, fx, buffer, host, aura, light, std::nullopt};
    in.view = entity_view_detail::RetailViewDetailContext::from_world(camera.position, 0.0f, 52, 30);
    return draw_world_entities(in);
  }
};

// Drawing the player uses up the live aura and leaves AuraTaken in its place. The second run is
// given the same variable, finds the aura gone and stops, which keeps the aura from being stepped
// twice in one frame.
TEST(WorldEntities, SecondPlayerDrawInOnePassStops) {
  Pass p;
  p.add(1, {128.0f, 10.0f, 130.0f}, true);
  ShieldAuraState state;
  AuraInput aura = AuraLive{&state};
  p.run(aura);
  EXPECT_TRUE(std::holds_alternative<AuraTaken>(aura));
  try {
    p.run(aura);
    FAIL() << "the second draw went through";
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_STREQ(stop.what(), "one player draw per intrusive pass");
  }
}

// The store holds no player, so a pass may start with the aura already taken. Entity 9 is 100
// units from the camera in z, less than the wrap distance of 128, so it is left out for its depth
// and not brought round to the near side.
TEST(WorldEntities, ActorsInTheViewBoxAreBufferedAndCollectedInStoreOrder) {
  Pass p;
  p.add(4, {128.0f, 10.0f, 150.0f});  // ahead of the camera
  p.add(9, {128.0f, 10.0f, 240.0f});  // far beyond the view depth
  p.add(6, {129.0f, 10.0f, 155.0f});
  AuraInput aura = AuraTaken{};
  const auto result = p.run(aura);
  EXPECT_EQ(result.ring_ids, (std::vector<std::uint32_t>{4, 6}));
  EXPECT_FALSE(p.buffer.empty());
  // Nothing reaches the renderer before the flush.
  EXPECT_TRUE(p.renderer.all<testkit::RecordingRenderer::ModelBody>().empty());
}

// Global models for the armed world: 0 a plain triangle, 1 an actor whose
// edge runs between the external-frame vertices of its emitter's two points
// (point slots 1 and 3); a body's radius tells which model it shows.
constexpr std::uint32_t GUNNER_TYPE = 3;
constexpr std::uint32_t CRAFT_TYPE = 46;
constexpr std::uint32_t QUEEN_TYPE = 110;
// The references use the same doubling as draw programs: slots 1 and 3 are written as 2 and 6.
constexpr std::array<std::uint16_t, 2> EMITTER_POINTS = {1 << 1, 3 << 1};

// Model numbers run from 0 to 245, which takes in the aura's model 245 and the targetter's markers
// 235 to 239. The two flags leave out the aura's sprite or the ground, so that a test can see what
// the pass does without them.
resource_cache::ResourceCache armed_world(bool aura_sprite, bool terrain) {
  auto models = testkit::numbered_models(246);
  models[1].slots = {
      {vk::EXTERNAL_FRAME, 0, 0, 0}, {vk::POINT, 256, 0, 512}, {vk::EXTERNAL_FRAME, 1, 0, 0}, {vk::POINT, 0, 256, 0}};
  // References 0 and 4 name slots 0 and 2, the two external-frame vertices; drawing this edge is
  // what makes the model report its emitter points.
  models[1].draw_program = testkit::ModelProgramWriter().line_edge(1, 0, 4).end().words();
  level::LevelState overlay;
  overlay.system_id = 2;
  const auto section = testkit::ModelsWriter().block(std::move(models)).section();
  overlay.models = std::move(*qel_formats::models::parse_models(section.header, section.payload));
  // Entity types 0 to 110; the gunner, the craft and the queen have an emitter.
  testkit::CollisionWriter types;
  // Records are found by their position, so every type from 0 up to the queen's needs an entry,
  // even an empty one. The emitter bytes may be zeros, since the armed host gives its own point
  // references whatever the descriptor holds.
  for (std::uint32_t type = 0; type <= QUEEN_TYPE; ++type) {
    testkit::CollisionSpec record;
    if (type == GUNNER_TYPE || type == CRAFT_TYPE || type == QUEEN_TYPE)
      record.component('E', std::vector<std::uint8_t>(28, 0));
    types.entry(record);
  }
  overlay.collision = std::move(*qel_formats::collision::parse_collision(types.section().payload));
  if (aura_sprite) {
    const auto sprite_section = testkit::SpritesWriter::one_small_sprite(620);
    overlay.sprites = std::move(*qel_formats::sprites::parse_sprites(sprite_section.header, sprite_section.payload));
  }
  if (terrain) overlay.terrain = testkit::terrain_grid(testkit::flat_terrain(2, 0));
  std::vector<level::LevelState> layers;
  layers.push_back(std::move(overlay));
  return resource_cache::ResourceCache(std::move(layers));
}

// The owners of weapons and targets, as far as the draw asks them.
struct ArmedHost final : PlayerDrawHost {
  std::int32_t shield_level = 0;
  std::optional<std::string> refusal;
  TargetHealth health{0, 50, 100};
  struct Stamp {
    std::uint32_t id;
    std::uint16_t slot;
    MuzzleSlot muzzle;
  };
  // Calls are kept in the order they came, so a test can check both their number and which muzzle
  // went to which slot.
  std::vector<Stamp> stamped;
  std::vector<MuzzleSlots> published;

  std::optional<Mat3f> craft_orientation(const entity::Entity&) const override { return std::nullopt; }
  float engine_angle() const override { return 0.0f; }
  bool possessing() const override { return false; }
  std::int32_t shield() const override { return shield_level; }
  std::vector<AttachmentDraw> mind_ball(const entity::EntityManager&, world_fx::WorldFx&) override { return {}; }
  std::expected<std::vector<AttachmentDraw>, std::string> possession_reticle(const entity::EntityManager&) override {
    return std::vector<AttachmentDraw>{};
  }
  bool player_shots_queued() const override { return false; }
  void publish_player_shots(entity::EntityManager&, world_fx::WorldFx&, const MuzzleSlots& stamps) override {
    published.push_back(stamps);
  }
  std::expected<std::size_t, std::string> drain_entity_shots(entity::EntityManager&, world_fx::WorldFx&,
                                                             const resource_cache::ResourceCache&,
                                                             std::uint32_t) override {
    return 0;
  }
  std::array<std::uint16_t, 2> emitter_point_references(
      const qel_formats::collision::ProjectileEmitterDescriptor&) const override {
    return EMITTER_POINTS;
  }
  std::optional<std::string> stamp_draw_emitter_origin(entity::EntityManager& entities, std::uint32_t id,
                                                       std::uint16_t slot, const MuzzleSlot& muzzle) override {
    stamped.push_back({id, slot, muzzle});
    // The base method still has to run, because it passes a queen's muzzles to her guns; its own
    // answer is dropped in favour of the refusal set by the test.
    PlayerDrawHost::stamp_draw_emitter_origin(entities, id, slot, muzzle);
    return refusal;
  }
  TargetHealth target_health(const entity::Entity&) const override { return health; }
};

// The same arrangement as the simpler fixture, with an armed host and a viewport for drawing
// through native frames.
struct ArmedPass {
  resource_cache::ResourceCache cache;
  model_color::ModelMaterialCache materials;
  qel_render::camera::Camera camera;
  entity::EntityManager entities;
  world_fx::WorldFx fx;
  model_tree::ModelTreeSubmissionBuffer buffer;
  ArmedHost host;
  qel_render::TerrainLightWindow light;
  testkit::RecordingRenderer renderer;
  native_model_frame::NativeWorldViewport viewport;

  explicit ArmedPass(resource_cache::ResourceCache c) : cache(std::move(c)) {
    camera.position = {128.0f, 10.0f, 140.0f};
    // The viewport counts in 1/256 units, so camera x 128 is 32768. It has to name the same place
    // as the camera above, or native and plain drawing would disagree about where actors are.
    viewport.origin = {128 * 256, 10 * 256, 140 * 256};
  }

  entity::Entity& add(std::uint32_t id, std::uint32_t type, std::uint16_t model, std::array<float, 3> at) {
    auto e = entity::Entity::unresolved_port_entity(id, type == CRAFT_TYPE ? 0 : 5, 0, type);
    e.position = at;
    e.active_model = model;
    // An actor needs a basis to go through its native frame; the unit basis gives it no turn.
    e.body_basis = sub_h_external_frame::UNIT_BASIS;
    entities.append_live_entity(e);
    if (type == CRAFT_TYPE) entities.player_id = id;
    // The entity is looked up again after the append, so callers change the stored one and not the
    // local copy. The tests write through the reference before they add another entity.
    return *entities.find_entity(id);
  }

  EntityPassResult run(AuraInput& aura, bool native_viewport) {
    EntityPassInputs in{renderer, cache, materials, camera, entities, fx, buffer, host, aura, light, std::nullopt};
    in.viewport = native_viewport ? &viewport : nullptr;
    in.view = entity_view_detail::RetailViewDetailContext::from_world(camera.position, 0.0f, 52, 30);
    return draw_world_entities(in);
  }
};

// Shield and level are both 40000, so the gap is 0, the intensity is 0 and the aura shows without
// a draw of the generator. Without the sprite the decision still says drawn, but its model is not
// submitted and one line on standard error says why.
TEST(WorldEntities, ShieldAuraWearsTheSpriteOfItsIntensity) {
  for (const bool sprite : {true, false}) {
    ArmedPass p(armed_world(sprite, false));
    p.add(1, CRAFT_TYPE, 0, {128.0f, 10.0f, 150.0f});
    p.host.shield_level = 40000;
    p.renderer.next_texture = 1;
    ShieldAuraState state{40000, 0};  // shown whatever the generator says, at intensity 0
    AuraInput aura = AuraLive{&state};
    // The missing-sprite line is said once a run, so an earlier pass could have used it up
    // already.
    reset_entity_pass_notices();
    testing::internal::CaptureStderr();
    const auto result = p.run(aura, false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(result.aura.drawn);
    p.buffer.flush(p.renderer, std::nullopt);
    const auto bodies = p.renderer.all<testkit::RecordingRenderer::ModelBody>();
    const auto textured = [](const testkit::RecordingRenderer::ModelBody& b) {
      // all_of is true for an empty list, so a body without faces has to be ruled out first.
      return !b.face_materials.empty() && std::ranges::all_of(b.face_materials, [](const qel_render::ModelMaterial& m) {
        return m.textured == qel_render::MATERIAL_TEXTURED;
      });
    };
    if (sprite) {
      EXPECT_EQ(err, "");
      ASSERT_EQ(bodies.size(), 2u) << "the craft, then its aura";
      EXPECT_FALSE(textured(bodies[0]));
      EXPECT_EQ(bodies[1].radius, testkit::NUMBERED_MODEL_RADIUS + 245);
      EXPECT_TRUE(textured(bodies[1])) << "every face of model 245 in sprite 620";
      const auto made = p.renderer.all<testkit::RecordingRenderer::TextureMade>();
      ASSERT_EQ(made.size(), 1u);
      EXPECT_EQ(bodies[1].face_materials[0].texture_key, made[0].id);
    } else {
      EXPECT_EQ(err, "Player shield aura suppressed: authored model245/sprite missing\n");
      EXPECT_EQ(bodies.size(), 1u);
    }
  }
}

// The expected muzzles come from a walk of the same model that draws nothing, which checks the
// drawn positions against a second route. The craft's muzzles are expected in the published stamps
// and the pass result, the gunner's at the aim runtime.
TEST(WorldEntities, DrawnMuzzlesFillTheActorsSlotsAndTheCraftsStamps) {
  ArmedPass p(armed_world(false, false));
  p.add(1, CRAFT_TYPE, 1, {128.0f, 10.0f, 150.0f});
  p.add(4, GUNNER_TYPE, 1, {130.0f, 11.0f, 160.0f});
  p.add(5, GUNNER_TYPE, 0, {126.0f, 10.0f, 155.0f});  // its model reports no emitter
  // Stale values are planted here to prove that the slots are cleared even when the drawn model
  // has no emitter to refill them.
  p.entities.find_entity(5)->drawn_muzzles[0] = {1, 77, 88};
  p.host.refusal = "no aim runtime";
  // Where the walk without drawing puts the emitter's points of an entity.
  const auto walked = [&](std::uint32_t id) {
    // The packed position holds x and y in its low 32 bits and z in the high ones.
    const auto raw = p.entities.find_entity(id)->position_raw();
    model_tree::ActorTransformPass walk;
    walk.cache = &p.cache;
    walk.model = 1;
    walk.basis = sub_h_external_frame::UNIT_BASIS;
    walk.raw_xy = static_cast<std::uint32_t>(raw);
    walk.raw_z = static_cast<std::int32_t>(raw >> 32);
    walk.emitters_enabled = true;
    walk.emitter_slots = EMITTER_POINTS;
    const auto stamps = walk.run();
    EXPECT_TRUE(stamps && (*stamps)[0] && (*stamps)[1]);
    MuzzleSlots slots{};
    for (std::size_t k = 0; k < 2; ++k) slots[k] = {1, static_cast<std::uint32_t>((*stamps)[k]->xy), (*stamps)[k]->z};
    return slots;
  };
  const MuzzleSlots gunner = walked(4);
  const MuzzleSlots craft = walked(1);
  // If both muzzles were at one point, swapped slots would go unnoticed below.
  ASSERT_NE(gunner[0], gunner[1]);

  // Level and shield are both 0, so no aura is tried. This world has no aura sprite, and a line
  // about it would spoil the exact check of standard error.
  ShieldAuraState no_shield;
  AuraInput aura = AuraLive{&no_shield};
  testing::internal::CaptureStderr();
  const auto result = p.run(aura, true);
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(p.entities.find_entity(4)->drawn_muzzles, gunner);
  EXPECT_EQ(p.entities.find_entity(5)->drawn_muzzles, MuzzleSlots{}) << "cleared before its draw";
  ASSERT_EQ(p.host.stamped.size(), 2u) << "the gunner's two muzzles go to its aim runtime";
  for (std::uint16_t k = 0; k < 2; ++k) {
    EXPECT_EQ(p.host.stamped[k].id, 4u);
    EXPECT_EQ(p.host.stamped[k].slot, k);
    EXPECT_EQ(p.host.stamped[k].muzzle, gunner[k]);
  }
  EXPECT_EQ(err, "Entity 4 draw muzzle stamp stopped: no aim runtime\n") << "the first refusal alone";
  // The host reports no queued player shots, yet the stamps are still published once for the drawn
  // craft.
  ASSERT_EQ(p.host.published.size(), 1u);
  EXPECT_EQ(p.host.published[0], craft) << "the player's shots leave from the drawn craft";
  ASSERT_EQ(result.player_emitters.size(), 2u);
  for (std::uint16_t k = 0; k < 2; ++k) {
    // The slot takes the low 16 bits, xy bits 16 to 47, and z starts at bit 48. z is widened to 64
    // bits first, since a narrower type could not hold a shift by 32.
    EXPECT_EQ(result.player_emitters[k], (((std::uint64_t{craft[k].z} << 32) | craft[k].xy) << 16) | k);
  }
}

// The stamps reach the guns through the base method that the armed host forwards to. The second
// queen has no record, so her draw must neither fail nor create one.
TEST(WorldEntities, ADrawnQueensGunsTakeItsMuzzlesForTwoTicks) {
  ArmedPass p(armed_world(false, false));
  p.add(7, QUEEN_TYPE, 1, {130.0f, 11.0f, 160.0f}).queen = queen::fresh_record();
  p.add(8, QUEEN_TYPE, 1, {126.0f, 10.0f, 155.0f});  // a queen still without its record
  ShieldAuraState no_shield;
  AuraInput aura = AuraLive{&no_shield};
  testing::internal::CaptureStderr();
  p.run(aura, true);
  // Reading the captured text also ends the capture; what was said is not part of this test.
  testing::internal::GetCapturedStderr();

  const MuzzleSlots drawn = p.entities.find_entity(7)->drawn_muzzles;
  ASSERT_TRUE(drawn[0].stamped != 0 && drawn[1].stamped != 0);
  // The two muzzles must differ, or the checks could not tell the rear gun from the front one.
  ASSERT_NE(drawn[0], drawn[1]);
  const entity::QueenRecord& r = *p.entities.find_entity(7)->queen;
  EXPECT_EQ(r.rear_gun.position_xy, drawn[0].xy) << "muzzle 0 is the rear gun's";
  // The gun keeps z as a signed 16-bit value, so the drawn one is converted before they are
  // compared.
  EXPECT_EQ(r.rear_gun.position_z, static_cast<std::int16_t>(drawn[0].z));
  EXPECT_EQ(r.front_gun.position_xy, drawn[1].xy) << "any other muzzle is the front gun's";
  EXPECT_EQ(r.front_gun.position_z, static_cast<std::int16_t>(drawn[1].z));
  EXPECT_EQ(r.rear_gun.active_ticks, 2u);
  EXPECT_EQ(r.front_gun.active_ticks, 2u);
  EXPECT_FALSE(p.entities.find_entity(8)->queen.has_value()) << "no record is made by the draw";
}

// The word is read from whatever follows the radius: the collision program if there is one, else
// the first slot's first word, else 0. The bytes 0x34, 0x12 are read low byte first as 0x1234, and
// they win although the slot table is still there.
TEST(WorldEntities, ModelSizeWordIsTheWordAfterTheRadius) {
  qel_formats::models::ModelEntry entry;
  EXPECT_EQ(model_size_word(entry), 0);
  entry.slots = std::vector<qel_formats::models::VertexSlot>{{0x0102, 0, 0, 0}};
  EXPECT_EQ(model_size_word(entry), 0x0102) << "without a collision program the slot table follows";
  entry.collision_program = std::vector<std::uint8_t>{0x34, 0x12, 0, 0};
  EXPECT_EQ(model_size_word(entry), 0x1234);
}

// Health rows add no craft, and position rows select no target, so a row can show one kind of
// marker at most and a single body is enough to judge it.
TEST(TargetterMarkers, HealthAndPositionMarkersFollowTheTargetterState) {
  using entity::state_bit::DEAD;
  using entity::state_bit::DYING_MODEL;
  using targetter::TargetterState;
  struct Case {
    const char* what;
    std::uint8_t flags;
    std::uint32_t slot_a, slot_b, tag;
    std::uint32_t value, known;
    std::uint8_t no_health;
    bool enabled, player, terrain;
    std::uint16_t drawn;  // the marker model drawn, 0: none
  };
  // The state flags are a pair, the value and which of its bits are known. Value 0 with both bits
  // known means surely not dead; with DYING_MODEL left out of the known bits, the marker is
  // withheld.
  constexpr std::uint32_t BOTH = DYING_MODEL | DEAD;
  constexpr std::uint32_t FAR = TargetterState::NO_SLOT_A_TARGET;
  const Case cases[] = {
      {"slot B, styled", 2, FAR, 1, 1, 0, BOTH, 0, true, false, false, 235},
      {"slot A, plain", 1, 5, 0, 1, 0, BOTH, 0, true, false, false, 239},
      {"slot A out of reach", 1, FAR, 0, 1, 0, BOTH, 0, true, false, false, 0},
      {"not an entity", 2, FAR, 1, 2, 0, BOTH, 0, true, false, false, 0},
      {"dead target", 2, FAR, 1, 1, DEAD, BOTH, 0, true, false, false, 0},
      {"model pair unknown", 2, FAR, 1, 1, 0, DEAD, 0, true, false, false, 0},
      {"no health", 2, FAR, 1, 1, 0, BOTH, 1, true, false, false, 0},
      {"switched off", 2, FAR, 1, 1, 0, BOTH, 0, false, false, false, 0},
      {"position B, styled", 4, FAR, 0, 0, 0, BOTH, 0, true, true, false, 238},
      {"position B", 2, FAR, 0, 0, 0, BOTH, 0, true, true, false, 237},
      {"position A on the ground", 1, FAR, 0, 0, 0, BOTH, 0, true, true, true, 236},
      {"position A without ground", 1, FAR, 0, 0, 0, BOTH, 0, true, true, false, 0},
  };
  for (const Case& c : cases) {
    ArmedPass p(armed_world(false, c.terrain));
    auto& target = p.add(7, GUNNER_TYPE, 0, {130.0f, 10.0f, 160.0f});
    target.state_flags = {c.value, c.known};
    target.model_slots[0] = 0;
    if (c.player) p.add(1, CRAFT_TYPE, 0, {128.0f, 10.0f, 150.0f});
    p.host.health.no_health = c.no_health;
    TargetterState t;
    // A nonzero slot_b puts the target in entry 1, otherwise it goes in entry 0. Tag 1 marks id 7
    // as an entity, and the row with tag 2 shows that any marker is then left out.
    t.targets[c.slot_b != 0 ? 1 : 0] = {c.tag, 7};
    t.slot_a = c.slot_a;
    t.slot_b = c.slot_b;
    t.marker_flags = c.flags;
    t.enabled = c.enabled ? 1 : 0;
    // Positions count in 1/256 units and are moved back by 65536, one whole world width of 256
    // units. The first x is -32256, or -126, which must come out as 130 beside the camera. Entry 0
    // belongs to the position A rows and entry 1 to the B rows.
    t.marker_positions = {{{130 * 256 - 65536, 2560, 150 * 256 - 65536}, {129 * 256 - 65536, 2560, 152 * 256 - 65536}}};
    t.spin = 100;
    TargetterMarkerInputs in{p.renderer, p.cache, p.materials, p.camera, p.entities, p.host, t};
    in.frame_us = 20000;
    draw_targetter_markers(in);
    const auto bodies = p.renderer.all<testkit::RecordingRenderer::ModelBody>();
    if (c.drawn == 0) {
      EXPECT_TRUE(bodies.empty()) << c.what;
      // The spin stands still while no health marker is drawn.
      EXPECT_EQ(t.spin, 100u) << c.what;
      continue;
    }
    ASSERT_EQ(bodies.size(), 1u) << c.what;
    EXPECT_EQ(bodies[0].radius, testkit::NUMBERED_MODEL_RADIUS + c.drawn) << c.what;
    const bool health_marker = c.drawn == 235 || c.drawn == 239;
    // The spin grows by the frame time divided by 32: 20000 / 32 is 625, so 100 becomes 725. A
    // position marker leaves it alone.
    EXPECT_EQ(t.spin, health_marker ? 100u + 20000 / 32 : 100u) << c.what << ": the spin turns with the health marker";
    const std::array<float, 3> at = health_marker    ? std::array{130.0f, 10.0f, 160.0f}
                                    : c.drawn == 236 ? std::array{130.0f, 10.0f, 150.0f}
                                                     : std::array{129.0f, 10.0f, 152.0f};
    EXPECT_EQ(bodies[0].origin, at) << c.what;
  }
}

// A drain that stops every frame is said once a run for its entity and
// reason, and every time under verbose; what was drained, under verbose only.
TEST(WorldEntities, AStoppedShotDrainIsSaidOnceForEachCauseUnlessVerbose) {
  // What was already said is remembered for the whole run, so ids 901 and 902 are kept apart from
  // the small ids of the other tests; a reason said earlier for the same id would be missing here.
  const std::expected<std::size_t, std::string> blocked = std::unexpected(std::string("Queue(7)"));
  const std::expected<std::size_t, std::string> other = std::unexpected(std::string("State"));
  testing::internal::CaptureStderr();
  // Three frames with the same cause give one line; a new reason for 901 and the old reason for
  // 902 each give their own.
  for (int frame = 0; frame < 3; ++frame) report_shot_drain("Test", 901, blocked, false);
  report_shot_drain("Test", 901, other, false);
  report_shot_drain("Test", 902, blocked, false);
  report_shot_drain("Test", 901, std::size_t{2}, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Test entity 901 shot drain stopped: Queue(7)\n"
            "Test entity 901 shot drain stopped: State\n"
            "Test entity 902 shot drain stopped: Queue(7)\n");
  testing::internal::CaptureStderr();
  report_shot_drain("Test", 901, blocked, true);
  report_shot_drain("Test", 901, std::size_t{2}, true);
  // A drain of zero shots stays silent even under verbose.
  report_shot_drain("Test", 901, std::size_t{0}, true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Test entity 901 shot drain stopped: Queue(7)\n"
            "Test entity 901: drained 2 shot(s)\n");
}

}  // namespace
}  // namespace qel_game::world_entities::world_entities_test
