/*
 * Draws whole frames of small made-up worlds on a renderer that records its calls, then checks
 * which calls came, in what order and with what values. Frame owns the objects a draw borrows and
 * inputs() lends them out, so each test builds its layers, adds entities or effects, adjusts the
 * inputs and draws. The projection authority is also checked directly, without a frame. Standard
 * error is captured around the draws because a level without a descriptor makes the pass write a
 * message there.
 */
#include "qel_game/presentation/gameplay_world.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <variant>

#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_game/population/type60_exploding_ring_live.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "testkit/doubles/entity_view_detail.hpp"
#include "qel_game/presentation/frozen_world_presentation.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "qel_render/native_authority.hpp"
#include "testkit/models_writer.hpp"
#include "testkit/numbered_models.hpp"
#include "testkit/recording_renderer.hpp"
#include "testkit/sample_models.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::gameplay_world_test {
namespace {

using testkit::RecordingRenderer;

// Everything a frame borrows, with an empty world.
struct Frame {
  // Inputs hold references to these members, so a Frame has to stay in place and outlive the
  // inputs made from it.
  resource_cache::ResourceCache cache;
  model_color::ModelMaterialCache materials;
  entity::EntityManager entities;
  world_fx::WorldFx fx;
  qel_render::camera::Camera camera;
  qel_render::TerrainLightWindow light;
  entity_view_detail::ViewDetailOwnersDouble owners;
  world_entities::NoPlayerCraftHost host;
  model_tree::ModelTreeSubmissionBuffer buffer;
  world_entities::ShieldAuraState aura;

  explicit Frame(std::vector<level::LevelState> layers = {}) : cache(std::move(layers)) {
    // Tests place things relative to this point: a height of 20 is below a sea at 30, and actors
    // at z 70 are 10 units further along z.
    camera.position = {100.0f, 20.0f, 60.0f};
  }

  // Fields not named keep their defaults: no projection, no native viewport, no terrain frames and
  // no clear colour. The tick of 7 comes back as the wave clock of the water and the phase of the
  // underwater effect.
  GameplayWorldDrawInputs inputs() {
    return GameplayWorldDrawInputs{.aura_input = world_entities::AuraLive{&aura},
                                   .resource_cache = cache,
                                   .materials = materials,
                                   .entities = entities,
                                   .camera = camera,
                                   .light_window = light,
                                   .world_fx = fx,
                                   .view_owners = owners,
                                   .player = host,
                                   .tick = 7,
                                   .frame_us = 20000};
  }
};

// The level is 16.16 and goes into the first four header bytes, which the sea code reads back
// through header_word. Passing 30 << 16 puts the sea at 30 units.
level::LevelState terrain_layer(std::int32_t sea_level_16_16) {
  testkit::TerrainSpec spec = testkit::flat_terrain(2, 0);
  std::memcpy(spec.header.data(), &sea_level_16_16, 4);
  level::LevelState layer;
  layer.terrain = testkit::terrain_grid(spec);
  return layer;
}

// One line per logged call, with the arguments that tell calls apart.
std::string call_log(const RecordingRenderer& r) {
  std::ostringstream out;
  for (const auto& call : r.calls) {
    // The generic handler at the end takes the call kinds not named above it and logs their
    // variant index alone. Two equal logs therefore agree on the order and kind of the calls, but
    // on arguments just for the named kinds.
    std::visit(qel_core::Overloaded{
                   [&](const RecordingRenderer::Scene& s) { out << "begin_scene " << s.fog; },
                   [&](const RecordingRenderer::Clear& c) { out << "clear " << c.red << ' ' << c.green << ' ' << c.blue; },
                   [&](const RecordingRenderer::ProjectionEffect& p) {
                     out << "projection_effect " << p.phase.has_value();
                   },
                   [&](const RecordingRenderer::Authority& a) {
                     out << "authority " << a.authority.tag << ' ' << a.authority.word;
                   },
                   [&](const RecordingRenderer::Water& w) {
                     out << "water " << w.sea_level << ' ' << w.colour[0] << ' ' << w.colour[1] << ' ' << w.colour[2];
                   },
                   [&](const RecordingRenderer::WorldSprites& w) { out << "world_sprites " << w.sprites.size(); },
                   [&](const qel_render::camera::Camera& c) { out << "camera " << c.position[0]; },
                   [&](const RecordingRenderer::Terrain& t) { out << "terrain " << t.elapsed_us; },
                   [&](const RecordingRenderer::NativeViewport& v) { out << "native_viewport " << v.viewport.tag; },
                   [&](const auto&) { out << "other " << call.index(); },
               },
               call);
    out << '\n';
  }
  return out.str();
}

// With no layers at all, each lookup in the cache comes back empty. The frame still opens the
// scene and clears, then stops with a message before the world effects.
TEST(GameplayWorld, FrameWithoutOverlaysClearsToTheDefaultAndDrawsNoGround) {
  Frame f;
  RecordingRenderer r;
  auto in = f.inputs();
  testing::internal::CaptureStderr();
  draw_gameplay_world(r, in, f.buffer);
  const std::string err = testing::internal::GetCapturedStderr();

  // A fatal check, since the lines below index the first three calls.
  ASSERT_GE(r.calls.size(), 3u);
  ASSERT_TRUE(std::holds_alternative<RecordingRenderer::Scene>(r.calls[0]));
  EXPECT_TRUE(std::get<RecordingRenderer::Scene>(r.calls[0]).fog);
  ASSERT_TRUE(std::holds_alternative<RecordingRenderer::ProjectionEffect>(r.calls[1]));
  // The effect is sent above water as well, with an empty phase.
  EXPECT_FALSE(std::get<RecordingRenderer::ProjectionEffect>(r.calls[1]).phase.has_value());
  ASSERT_TRUE(std::holds_alternative<RecordingRenderer::Clear>(r.calls[2]));
  const auto clear = std::get<RecordingRenderer::Clear>(r.calls[2]);
  // The colour passes through unchanged, so an exact comparison holds.
  EXPECT_EQ((std::array{clear.red, clear.green, clear.blue}), DEFAULT_CLEAR_COLOUR);
  EXPECT_TRUE(r.all<RecordingRenderer::Terrain>().empty());
  EXPECT_TRUE(r.all<RecordingRenderer::Water>().empty());
  EXPECT_TRUE(r.all<RecordingRenderer::WorldSprites>().empty());
  EXPECT_EQ(err, "Gameplay particle draw missing authored Section13 fog planes\n");
}

TEST(GameplayWorld, WaterIsDrawnOnlyAboveTheLowestSeaLevel) {
  struct Case {
    std::int32_t sea_level;
    bool water;
  };
  // The limit itself, one step above it, and 2.0 world units. The first two pin the strict
  // comparison in draw_sea.
  for (const auto [sea_level, water] : {Case{-1048321, false}, Case{-1048320, true}, Case{0x20000, true}}) {
    std::vector<level::LevelState> layers;
    layers.push_back(terrain_layer(sea_level));
    Frame f(std::move(layers));
    RecordingRenderer r;
    auto in = f.inputs();
    testing::internal::CaptureStderr();
    draw_gameplay_world(r, in, f.buffer);
    // These layers have no descriptor, so each frame writes the missing-planes message. Ending the
    // capture drops it.
    testing::internal::GetCapturedStderr();
    // The ground is drawn in all three cases, so a missing water call is down to the sea level and
    // not to missing terrain.
    EXPECT_EQ(r.all<RecordingRenderer::Terrain>().size(), 1u) << sea_level;
    const auto drawn = r.all<RecordingRenderer::Water>();
    ASSERT_EQ(drawn.size(), water ? 1u : 0u) << sea_level;
    if (!water) continue;
    EXPECT_EQ(drawn[0].colour, WATER_COLOUR);
    EXPECT_FLOAT_EQ(drawn[0].sea_level, static_cast<float>(sea_level) / 65536.0f);
    // The tick set by inputs().
    EXPECT_EQ(drawn[0].wave_clock, 7u);
  }
}

TEST(GameplayWorld, CameraBelowTheSeaTurnsTheUnderwaterEffectOn) {
  std::vector<level::LevelState> layers;
  // In raw units the sea is 30 * 256 = 7680 and the camera 20 * 256 = 5120, so the camera counts
  // as under water.
  layers.push_back(terrain_layer(30 << 16));  // sea at 30 world units, camera at 20
  Frame f(std::move(layers));
  RecordingRenderer r;
  auto in = f.inputs();
  // A colour given by the caller takes the place of the level's, under water too.
  in.clear_colour = std::array{0.25f, 0.5f, 1.0f};
  testing::internal::CaptureStderr();
  draw_gameplay_world(r, in, f.buffer);
  testing::internal::GetCapturedStderr();
  const auto effects = r.all<RecordingRenderer::ProjectionEffect>();
  ASSERT_EQ(effects.size(), 1u);
  EXPECT_EQ(effects[0].phase, std::optional<std::uint32_t>{7});
  const auto clears = r.all<RecordingRenderer::Clear>();
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ((std::array{clears[0].red, clears[0].green, clears[0].blue}), (std::array{0.25f, 0.5f, 1.0f}));
}

TEST(GameplayWorld, ProjectionAuthorityFollowsCameraProjectionAndViewport) {
  const world_projection::WorldProjection p{{320, 300, 640, 480, 320, 240}};
  // Differs from the projection above just in its horizontal scale of 0, which is enough to have
  // it refused.
  const world_projection::WorldProjection flat{{0, 300, 640, 480, 320, 240}};
  struct Case {
    bool free_camera;
    std::optional<world_projection::WorldProjection> projection;
    std::pair<std::uint32_t, std::uint32_t> viewport;
    std::uint8_t status;
    bool underwater;
    std::uint32_t tag;
    std::uint32_t word;
  };
  // Each row reaches one exit of the function. The free camera row also has a usable projection
  // and a matching window, which shows that the camera is tested before them.
  const Case cases[] = {
      {true, p, {640, 480}, 0, false, 2, 1},          // the free camera first
      {false, std::nullopt, {640, 480}, 0, false, 4, 0},
      {false, p, {1280, 720}, 0, false, 2, 2},        // resized window
      {false, p, {640, 480}, 2, false, 4, 1},         // no native viewport
      {false, p, {640, 480}, 0, false, 0, 9},         // granted: tag = underwater flag, word = tick
      {false, p, {640, 480}, 0, true, 1, 9},
      {false, flat, {640, 480}, 0, false, 4, 0},      // a focal length of 0
  };
  for (const Case& c : cases) {
    const auto a = gameplay_projection_authority(c.free_camera, c.projection, c.viewport, c.status, c.underwater, 9);
    EXPECT_EQ(a.tag, c.tag) << c.viewport.first << ' ' << int{c.status};
    EXPECT_EQ(a.word, c.word) << c.viewport.first << ' ' << int{c.status};
  }
  const auto granted = gameplay_projection_authority(false, p, {640, 480}, 0, false, 9);
  // Each word packs two values, the first in the low 32 bits and the second in the high 32: the
  // scales 320 and 300, the centre 320 and 240, then the size 640 and 480.
  EXPECT_EQ(granted.payload, (std::array<std::uint64_t, 3>{320 | 300ull << 32, 320 | 240ull << 32, 640 | 480ull << 32}));
  // The software backend projects with what was granted.
  EXPECT_EQ(qel_render::native_projection(granted), (qel_render::NativeProjection{320, 300, 640, 480, 320, 240}));
}

// The world repeats every 256 units along x here: 250 lies 150 from the camera at 100, while 250 -
// 256 = -6 lies 106 away, so the ring is drawn at -6. Its y and z stay as given.
TEST(GameplayWorld, ExplodingRingsOfTheWorldEffectsAreDrawnNextToTheCamera) {
  std::vector<level::LevelState> layers;
  level::LevelState overlay;
  overlay.system_id = 2;
  const auto section = testkit::sample_model_section();
  overlay.models = std::move(*qel_formats::models::parse_models(section.header, section.payload));
  layers.push_back(std::move(overlay));
  Frame f(std::move(layers));
  using entity::type60_exploding_ring_live::Type60ExplodingRingRecord;
  for (const std::uint64_t model : {1u, 900u}) {  // model 900 does not exist: skipped
    auto ring = std::make_unique<Type60ExplodingRingRecord>();
    ring->model = model;
    ring->x = 250.0f;  // 150 ahead of the camera in x: drawn at -6
    ring->y = 3.0f;
    ring->z = 61.0f;
    ring->entity_id = 40;
    f.fx.exploding_rings.emplace_back(std::move(ring));
  }
  RecordingRenderer r;
  auto in = f.inputs();
  testing::internal::CaptureStderr();
  draw_gameplay_world(r, in, f.buffer);
  testing::internal::GetCapturedStderr();
  const auto bodies = r.all<RecordingRenderer::ModelBody>();
  // Two rings were added, but one names a model that is not in the section, so one body is
  // recorded.
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0].origin, (std::array{-6.0f, 3.0f, 61.0f}));
}

TEST(GameplayWorld, PausedRedrawsOfForksAreIdenticalAndLeaveTheLiveWorldAlone) {
  std::vector<level::LevelState> layers;
  // The sea lies at -4 units: high enough for water to be drawn and well below the camera, so the
  // redraws log a water call and no underwater effect.
  layers.push_back(terrain_layer(-(4 << 16)));
  Frame live(std::move(layers));
  live.fx.random.state = 12345;
  world_fx::WorldParticle spark;
  spark.particle_class = 1;
  spark.position = {101.0f, 21.0f, 50.0f};
  live.fx.pool.insert(spark, 1);
  // Actors ahead of the camera, whose view-detail bits each draw refreshes.
  for (std::uint32_t id = 1; id <= 3; ++id) {
    auto e = entity::Entity::unresolved_port_entity(id, 5, 0, 1);
    // The three actors stand at x 100, 101 and 102, 10 units from the camera along z.
    e.position = {99.0f + static_cast<float>(id), 2.0f, 70.0f};
    e.state_flags = {0, 0x800};
    e.active_model = 0;
    live.entities.append_live_entity(std::move(e));
  }
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;

  // Captured before the live frame is drawn, so the snapshot holds the world as it was then, and
  // the copies taken next are what it must still equal at the end.
  const auto snapshot =
      frozen_world_presentation::FrozenWorldPresentationSnapshot::capture(live.entities, live.fx, scheduler);
  const auto fx_before = live.fx.pool;
  const auto random_before = live.fx.random;

  // The frozen particles of the last live frame, drawn twice from two forks.
  RecordingRenderer first_renderer;
  auto live_inputs = live.inputs();
  testing::internal::CaptureStderr();
  // A normal live frame, free to change the live world. Its particles and aura decision are what
  // the paused redraws are given.
  const auto last_live = draw_gameplay_world(first_renderer, live_inputs, live.buffer);
  // Taken after the live draw: the redraws are checked against the state that draw left, not
  // against the state before it.
  const auto live_pool_after = live.fx.pool;
  const auto live_random_after = live.fx.random;
  // Copies the entities by value, so that later writes to the manager cannot alter what is
  // compared.
  const auto store = [](const entity::EntityManager& m) {
    return std::vector<entity::Entity>(m.entities().begin(), m.entities().end());
  };
  const auto live_entities_after = store(live.entities);
  const auto snapshot_entities = store(snapshot.entities);

  std::vector<std::string> logs;
  for (int k = 0; k < 2; ++k) {
    // Each redraw gets its own fork, because drawing writes into the entities and effects it is
    // given. Reusing one fork would let the first redraw affect the second.
    auto fork = snapshot.fork();
    // A fresh Frame supplies the materials, light window, owners, host and buffer, so no state of
    // these passes from one redraw to the next. The cache and the camera are the live ones.
    Frame f;
    RecordingRenderer r;
    // The aura of the live frame is replayed from its result instead of being taken from a live
    // aura state.
    GameplayWorldDrawInputs in{.aura_input = world_entities::AuraReplay{last_live.aura},
                               .resource_cache = live.cache,
                               .materials = f.materials,
                               .entities = fork.entities,
                               .camera = live.camera,
                               .light_window = f.light,
                               .world_fx = fork.world_fx,
                               .view_owners = f.owners,
                               .player = f.host,
                               .frozen_particles = &last_live.particles,
                               .tick = 7,
                               .frame_us = 20000};
    draw_gameplay_world(r, in, f.buffer);
    logs.push_back(call_log(r));
  }
  // One capture covers the live draw and both redraws.
  testing::internal::GetCapturedStderr();
  // Two empty logs would also be equal, so this check gives the next one its meaning.
  EXPECT_FALSE(logs[0].empty());
  EXPECT_EQ(logs[0], logs[1]);
  // The live world is where the live frame left it; the snapshot as captured.
  EXPECT_EQ(live.fx.pool, live_pool_after);
  EXPECT_EQ(live.fx.random, live_random_after);
  EXPECT_EQ(store(live.entities), live_entities_after);
  EXPECT_EQ(store(snapshot.entities), snapshot_entities);
  // Compared with the pool from before the live draw, since that is when the snapshot was taken.
  EXPECT_EQ(snapshot.world_fx.pool, fx_before);
  EXPECT_EQ(snapshot.world_fx.random, random_before);
  EXPECT_TRUE(scheduler.owners.empty());
}

// Flat ground, a view distance of 30 units, and global models 0 to 243 (a
// body's radius tells which model it shows).
std::vector<level::LevelState> ringed_world() {
  // Unlike the plain terrain layer, this one also gets a descriptor, so level_planes finds its
  // distances and the frame runs on to the world effects.
  level::LevelState overlay = terrain_layer(-(4 << 16));
  overlay.system_id = 2;
  overlay.level_desc.emplace();
  const std::uint32_t view_distance = 30;
  // Written at the offset the draw settings are read from. The value is in whole units, so the far
  // plane falls at 30 * 256 = 7680 raw units.
  std::memcpy(overlay.level_desc->header.data() + qel_formats::levels::draw_field::DRAW_DEPTH, &view_distance, 4);
  const auto section = testkit::ModelsWriter().block(testkit::numbered_models(244)).section();
  overlay.models = std::move(*qel_formats::models::parse_models(section.header, section.payload));
  std::vector<level::LevelState> layers;
  layers.push_back(std::move(overlay));
  return layers;
}

// A recorded body is told apart by its radius: model 243 has the base radius plus 243.
std::size_t bodies_of(const RecordingRenderer& r, std::uint16_t model) {
  return static_cast<std::size_t>(std::ranges::count_if(r.all<RecordingRenderer::ModelBody>(), [&](const auto& b) {
    return b.radius == testkit::NUMBERED_MODEL_RADIUS + model;
  }));
}

TEST(GameplayWorld, HiveWreckRingsComeFromTheWrecksInTheStore) {
  struct Case {
    const char* what;
    std::uint32_t type;
    std::optional<entity::HiveWreckRingState> rings;
    std::size_t drawn;
    std::uint32_t view_detail = 0x800;  // bit 11 in both state words
  };
  // The two products are the wreck's x of 100 and z of 70 in raw units, 256 to a unit. The next
  // two states each change one field of this one, so a count of 0 can be traced to that field.
  const entity::HiveWreckRingState rising{1, 100 * 256, 70 * 256, 0, false};
  entity::HiveWreckRingState stopped = rising;
  stopped.stopped = true;
  entity::HiveWreckRingState idle = rising;
  idle.active = 0;
  const Case cases[] = {
      {"a rising wreck: rings 1 to 9 at timer 0", 67, rising, 9},
      {"stopped", 67, stopped, 0},
      {"not active", 67, idle, 0},
      {"no ring state", 67, std::nullopt, 0},
      {"not a hive", 66, rising, 0},
      {"view detail not known", 67, rising, 0, 0},
  };
  for (const Case& c : cases) {
    Frame f(ringed_world());
    auto wreck = entity::Entity::unresolved_port_entity(5, 5, 0, c.type);
    wreck.position = {100.0f, 2.0f, 70.0f};  // ahead of the camera
    // Both words get the same bits. The last case clears them, which stops the rings although the
    // ring state itself is rising.
    wreck.state_flags = {c.view_detail, c.view_detail};
    wreck.active_model = 0;
    wreck.hive_wreck_rings = c.rings;
    f.entities.append_live_entity(std::move(wreck));
    RecordingRenderer r;
    auto in = f.inputs();
    testing::internal::CaptureStderr();
    draw_gameplay_world(r, in, f.buffer);
    testing::internal::GetCapturedStderr();
    // The wreck's own body is expected in each case, so a ring count of 0 cannot come from a wreck
    // that was never drawn.
    EXPECT_EQ(bodies_of(r, 0), 1u) << c.what << ": the wreck itself";
    EXPECT_EQ(bodies_of(r, 243), c.drawn) << c.what;
  }
}

TEST(GameplayWorld, TargetterMarkersNeedTheSettingAndARendererThatDrawsModels) {
  // All four combinations are drawn, and the marker is expected when both the setting and the
  // renderer allow it.
  for (const bool setting : {false, true}) {
    for (const bool models : {false, true}) {
      Frame f(ringed_world());
      auto player = entity::Entity::unresolved_port_entity(1, 0, 0, 46);
      player.position = {100.0f, 20.0f, 64.0f};
      player.active_model = 0;
      f.entities.append_live_entity(std::move(player));
      // Ties the player to the entity added above, whose id is 1.
      f.entities.player_id = 1;
      targetter::TargetterState t;
      t.enabled = 1;
      t.marker_flags = targetter::TargetterState::POSITION_MARKER_STYLE;
      // In raw units, 256 to one: the marker lies at 100, 18, 66, which is 2 units below the
      // player and 2 further along z.
      t.marker_positions[1] = {100 * 256, 18 * 256, 66 * 256};
      RecordingRenderer r;
      r.models = models;
      auto in = f.inputs();
      in.draw_targetter = setting;
      // The state is lent in all four cases, so a missing marker is due to one of the two switches
      // and not to a null targetter.
      in.targetter = &t;
      testing::internal::CaptureStderr();
      draw_gameplay_world(r, in, f.buffer);
      testing::internal::GetCapturedStderr();
      // Model 238 is the body that stands for the position marker.
      EXPECT_EQ(bodies_of(r, 238), setting && models ? 1u : 0u) << setting << models;
    }
  }
}

}  // namespace
}  // namespace qel_game::gameplay_world_test
