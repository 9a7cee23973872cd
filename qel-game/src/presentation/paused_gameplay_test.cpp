/*
 * Checks that a paused game's overlay can be moved to another screen size, and that its frozen
 * world can be drawn again without change. For the overlay, prepare_relayout turns a request into
 * a plan or an error, and publish_relayout then applies the plan; tests with a filled overlay take
 * it from cached_overlay, and the request comes from to_800. The scene test freezes a LiveWorld,
 * redraws it twice into recording renderers and compares logs and stores. It ends with an ordinary
 * world pass on a fork, to show that this world is one that drawing can change.
 */
#include "qel_game/presentation/paused_gameplay.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "qel_core/overloaded.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "testkit/doubles/entity_view_detail.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/recording_renderer.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::paused_gameplay::paused_gameplay_test {
namespace {

using gameplay_hud::GameplayHudSprite;
using gameplay_hud::HudPoint;
using qel_render::ClipRect;
using testkit::RecordingRenderer;
using Error = GameplayOverlayRelayoutError;
using Role = GameplayHudSpriteRole;

GameplayHudLayout hud_layout(HudPoint origin, std::int32_t width, std::int32_t height) {
  GameplayHudLayout l;
  l.origin = origin;
  l.outer_frame = {0, 0};
  // The gauge and shutter points are offsets from the origin. With the origin at (240, 424) the
  // fuel gauge lands on (248, 430) and the shutters on (300, 440), which are the sprite positions
  // in cached_overlay.
  l.fuel_gauge = {8, 6};
  l.hull_gauge = {140, 6};
  l.status_shutters = {60, 16};
  l.carousel_step = {0, 28};
  // The clock is placed from the right edge and not from the origin: a width of 640 gives x 584, a
  // width of 800 gives 744, and y stays the same.
  l.clock_model = {width - 56, 56};
  l.clock_text = {width - 80, 100};
  l.logical_width = width;
  l.logical_height = height;
  return l;
}

// The map rectangle is the same for every layout made here, so two of them can differ only in
// raster size, panel x and tier size. That lets a test change the globe or the placement on its
// own.
GameplayRadarLayout radar_layout(std::uint32_t raster, std::int32_t panel_x, std::uint32_t width,
                                 std::uint32_t height) {
  GameplayRadarLayout l;
  l.raster_width = l.raster_height = raster;
  l.map_left = 64;
  l.map_top = 48;
  l.map_width = 512;
  l.map_height = 384;
  l.panel_x = panel_x;
  l.panel_y = 8;
  l.tier_width = width;
  l.tier_height = height;
  return l;
}

// A 640 × 480 frame: the HUD at (240, 424), a radar of 64 × 64 at (8, 8).
GameplayOverlayFrame cached_overlay() {
  GameplayOverlayFrame o;
  GameplayHudFrame hud;
  // Must agree with the 640 by 480 layout that to_800 gives as the current one. A frame of another
  // size is refused with FrameLayoutMismatch.
  hud.logical_width = 640;
  hud.logical_height = 480;
  // Each clip touches the screen edges it has to follow. The fuel clip runs from row 445 to the
  // bottom (445 + 35 = 480), the left shutter's from column 0 to 310, and the right shutter's from
  // 330 to 640. The outer frame has no clip and must not get one.
  hud.sprites = {
      GameplayHudSprite{std::nullopt, {240, 424}, 500, Role::OuterFrame},
      GameplayHudSprite{ClipRect{0, 445, 640, 35}, {248, 430}, 502, Role::FuelFill},
      GameplayHudSprite{ClipRect{0, 0, 310, 480}, {300, 440}, 504, Role::StatusLeft},
      GameplayHudSprite{ClipRect{330, 0, 310, 480}, {317, 440}, 505, Role::StatusRight},
  };
  gameplay_hud::GameplayHudWeaponItem weapon;
  weapon.model_position = {368, 446};
  weapon.sprite_position = {356, 434};
  hud.weapons = {weapon};
  gameplay_hud::GameplayHudCargoItem cargo;
  cargo.slot_position = {300, 420};
  cargo.model_position = {308, 428};
  hud.cargo = {cargo};
  gameplay_hud::GameplayHudTrophyClock clock;
  clock.model_position = {584, 56};
  clock.text_position = {560, 100};
  hud.trophy_clock = clock;
  o.hud = hud;
  GameplayRadarFrame radar;
  radar.width = radar.height = 64;
  // A uniform non-zero fill of 64 * 64 * 4 = 16384 bytes, so a picture that was cleared or resized
  // during the relayout would compare unequal.
  radar.rgba.assign(64 * 64 * 4, 0x5A);
  radar.panel_x = 8;
  radar.panel_y = 8;
  radar.tier_width = 640;
  radar.tier_height = 480;
  o.radar = radar;
  return o;
}

// Filled by position: current HUD, staged HUD, current radar, staged radar. The staged HUD keeps
// the offsets of its parts and moves the origin, and the radar panel goes from x 8 to x 10.
// Passing a raster other than 64 asks for a different globe, which a cached picture cannot serve.
GameplayOverlayRelayoutRequest to_800(std::uint32_t staged_raster = 64) {
  return {hud_layout({240, 424}, 640, 480), hud_layout({320, 544}, 800, 600), radar_layout(64, 8, 640, 480),
          radar_layout(staged_raster, 10, 800, 600)};
}

TEST(GameplayOverlayFrame, MovingTheHudShiftsEveryElementAndKeepsTheRadarPicture) {
  GameplayOverlayFrame overlay = cached_overlay();
  // A full copy, because publish_relayout rewrites the overlay in place and the radar bytes are
  // compared with it afterwards.
  const GameplayOverlayFrame before = overlay;
  const auto prepared = overlay.prepare_relayout(to_800());
  ASSERT_TRUE(prepared) << prepared.error().to_string();
  // Preparing changes nothing.
  EXPECT_EQ(overlay.hud, before.hud);

  overlay.publish_relayout(*prepared);
  const GameplayHudFrame& hud = *overlay.hud;
  EXPECT_EQ(hud.logical_width, 800u);
  EXPECT_EQ(hud.logical_height, 600u);
  // The HUD's origin moved by (80, 120).
  const HudPoint expected_positions[] = {{320, 544}, {328, 550}, {380, 560}, {397, 560}};
  // The loop runs over the sprites, so expected_positions needs an entry for each sprite in
  // cached_overlay. The last one is 317 + 80 = 397 and 440 + 120 = 560.
  for (std::size_t i = 0; i < hud.sprites.size(); ++i) EXPECT_EQ(hud.sprites[i].position, expected_positions[i]) << i;
  EXPECT_EQ(hud.sprites[0].clip, std::nullopt);
  // A clip is not simply shifted: the edge at the fuel level moves with the HUD, 445 + 120 = 565,
  // while the others stay on the screen's border, giving width 800 and height 600 - 565 = 35.
  EXPECT_EQ(hud.sprites[1].clip, (ClipRect{0, 565, 800, 35}));   // the rows below the fuel level
  EXPECT_EQ(hud.sprites[2].clip, (ClipRect{0, 0, 390, 600}));    // left of the closing edge
  // The left edge moves to 330 + 80 = 410 and the right one stays on the border, so the width is
  // 800 - 410 = 390.
  EXPECT_EQ(hud.sprites[3].clip, (ClipRect{410, 0, 390, 600}));  // right of it
  EXPECT_EQ(hud.weapons[0].model_position, (HudPoint{448, 566}));
  EXPECT_EQ(hud.weapons[0].sprite_position, (HudPoint{436, 554}));
  EXPECT_EQ(hud.cargo[0].slot_position, (HudPoint{380, 540}));
  EXPECT_EQ(hud.cargo[0].model_position, (HudPoint{388, 548}));
  // The clock follows its own points.
  EXPECT_EQ(hud.trophy_clock->model_position, (HudPoint{744, 56}));
  // Shifting by the origin's (80, 120) would have given (640, 220). The layouts' own clock points
  // differ by (160, 0).
  EXPECT_EQ(hud.trophy_clock->text_position, (HudPoint{720, 100}));

  const GameplayRadarFrame& radar = *overlay.radar;
  EXPECT_EQ(radar.rgba, before.radar->rgba);
  EXPECT_EQ((std::array{radar.width, radar.height}), (std::array{64u, 64u}));
  EXPECT_EQ(radar.panel_x, 10);
  EXPECT_EQ((std::array{radar.tier_width, radar.tier_height}), (std::array{800u, 600u}));
}

TEST(GameplayOverlayFrame, RefusedRelayoutsNameTheirPartAndLeaveTheOverlayAlone) {
  // The change hook edits the overlay, the request or both before the call. It is a plain function
  // pointer, so the lambdas in the table cannot capture anything.
  struct Case {
    const char* name;
    void (*change)(GameplayOverlayFrame&, GameplayOverlayRelayoutRequest&);
    std::string error;
  };
  // The expected text names the part first and the reason in brackets. A zero size is reported
  // differently by the two parts: the HUD calls it changed geometry, the radar an invalid layout.
  const Case cases[] = {
      {"HUD frame built for another size",
       [](GameplayOverlayFrame& o, GameplayOverlayRelayoutRequest&) { o.hud->logical_width = 800; },
       "Hud(FrameLayoutMismatch)"},
      {"HUD geometry changed",
       [](GameplayOverlayFrame&, GameplayOverlayRelayoutRequest& r) { r.staged_hud.fuel_gauge.y += 1; },
       "Hud(IntrinsicGeometryChanged)"},
      {"staged HUD without a height",
       [](GameplayOverlayFrame&, GameplayOverlayRelayoutRequest& r) { r.staged_hud.logical_height = 0; },
       "Hud(IntrinsicGeometryChanged)"},
      {"a clip on a shape that is never clipped",
       [](GameplayOverlayFrame& o, GameplayOverlayRelayoutRequest&) { o.hud->sprites[0].clip = ClipRect{}; },
       "Hud(ClipShape(OuterFrame))"},
      {"globe changed, HUD fine",
       [](GameplayOverlayFrame&, GameplayOverlayRelayoutRequest& r) { r.staged_radar.raster_width = 128; },
       "Radar(GlobeGeometryChanged)"},
      {"degenerate staged radar",
       [](GameplayOverlayFrame&, GameplayOverlayRelayoutRequest& r) { r.staged_radar.map_height = 1; },
       "Radar(InvalidLayout)"},
      {"staged radar without a tier height",
       [](GameplayOverlayFrame&, GameplayOverlayRelayoutRequest& r) { r.staged_radar.tier_height = 0; },
       "Radar(InvalidLayout)"},
      {"radar frame made for another placement",
       [](GameplayOverlayFrame& o, GameplayOverlayRelayoutRequest&) { o.radar->panel_y = 9; },
       "Radar(FrameLayoutMismatch)"},
      {"the HUD's error wins",
       [](GameplayOverlayFrame& o, GameplayOverlayRelayoutRequest& r) {
         // Both parts are wrong here, the frame height is 1 against 480 and the raster 128 against
         // 64. The HUD is reported, so its check has to take precedence over the radar's.
         o.hud->logical_height = 1;
         r.staged_radar.raster_width = 128;
       },
       "Hud(FrameLayoutMismatch)"},
  };
  for (const auto& c : cases) {
    GameplayOverlayFrame overlay = cached_overlay();
    auto request = to_800();
    c.change(overlay, request);
    // Taken after the change hook has run, so the comparison below sees just what prepare_relayout
    // does and not the case's own edit.
    const GameplayOverlayFrame before = overlay;
    const auto prepared = overlay.prepare_relayout(request);
    ASSERT_FALSE(prepared) << c.name;
    EXPECT_EQ(prepared.error().to_string(), c.error) << c.name;
    EXPECT_EQ(overlay.hud, before.hud) << c.name;
    // The staged panel x is 10 and the cached one 8, so a radar placement written despite the
    // refusal would show here.
    EXPECT_EQ(overlay.radar->panel_x, before.radar->panel_x) << c.name;
  }
}

TEST(GameplayOverlayFrame, AbsentPartsAreNotCheckedAndStayAbsent) {
  GameplayOverlayFrame overlay;
  auto request = to_800(128);  // a changed globe matters only with a radar picture
  // With a HUD frame present this same edit is refused as IntrinsicGeometryChanged. Here there is
  // no frame to move, so it must pass.
  request.staged_hud.fuel_gauge.y += 1;
  const auto prepared = overlay.prepare_relayout(request);
  ASSERT_TRUE(prepared);
  overlay.publish_relayout(*prepared);
  EXPECT_FALSE(overlay.hud);
  EXPECT_FALSE(overlay.radar);
}

// --- redraw -----------------------------------------------------------------

// One line per call, with what tells calls apart.
std::string call_log(const RecordingRenderer& r) {
  std::ostringstream out;
  for (const auto& call : r.calls) {
    // The variant index comes first so that a call handled by the catch-all branch still leaves a
    // line. Two such calls of one kind look the same whatever their arguments were.
    out << call.index();
    std::visit(qel_core::Overloaded{
                   [&](const RecordingRenderer::Sprite& s) {
                     out << " sprite " << s.width << 'x' << s.height << '@' << s.x << ',' << s.y << ' '
                         << s.rgba.size();
                   },
                   [&](const RecordingRenderer::Clear& c) { out << " clear " << c.red << ' ' << c.green; },
                   [&](const RecordingRenderer::WorldSprites& w) { out << " world_sprites " << w.sprites.size(); },
                   [&](const qel_render::camera::Camera& c) { out << " camera " << c.position[0]; },
                   [&](const RecordingRenderer::Terrain& t) { out << " terrain " << t.elapsed_us; },
                   [&](const auto&) {},
               },
               call);
    out << '\n';
  }
  return out.str();
}

// A small world with things that a drawing pass can alter: a seeded generator, one particle and
// three actors. The cache is built in the initialiser list, which is why layers is static and
// needs no finished object.
struct LiveWorld {
  resource_cache::ResourceCache cache;
  entity::EntityManager entities;
  world_fx::WorldFx fx;
  frozen_world_presentation::FrozenWorldPresentationSnapshot::Scheduler scheduler;

  LiveWorld() : cache(layers()) {
    fx.random.state = 12345;
    world_fx::WorldParticle spark;
    spark.particle_class = 1;
    spark.position = {101.0f, 21.0f, 50.0f};
    fx.pool.insert(spark, 1);
    // Actors ahead of the camera, whose view-detail bits every world pass refreshes.
    for (std::uint32_t id = 1; id <= 3; ++id) {
      auto e = entity::Entity::unresolved_port_entity(id, 5, 0, 1);
      // Ids 1 to 3 stand side by side at x 100, 101 and 102, ten units from the test camera along
      // z.
      e.position = {99.0f + static_cast<float>(id), 2.0f, 70.0f};
      e.state_flags = {0, 0x800};
      e.active_model = 0;
      entities.append_live_entity(std::move(e));
    }
  }

  static std::vector<level::LevelState> layers() {
    testkit::TerrainSpec spec = testkit::flat_terrain(2, 0);
    const std::int32_t sea = -(4 << 16);
    // The level -4 in 16.16 is -262144. It has to be in the header before terrain_grid builds the
    // grid from the spec.
    std::memcpy(spec.header.data(), &sea, 4);
    level::LevelState layer;
    layer.terrain = testkit::terrain_grid(spec);
    std::vector<level::LevelState> out;
    out.push_back(std::move(layer));
    return out;
  }
};

// Copies the entities out, so a saved store keeps its values when the manager's entities change
// later.
std::vector<entity::Entity> store(const entity::EntityManager& m) { return {m.entities().begin(), m.entities().end()}; }

TEST(PausedGameplayScene, RedrawsAreIdenticalAndNeverAdvanceTheFrozenWorld) {
  LiveWorld live;
  FrozenGameplayView view;
  view.camera.position = {100.0f, 20.0f, 60.0f};
  view.tick = 7;
  view.frame_us = 20000;
  // Saved before the freeze, so the final checks cover changes to the live world by freezing as
  // well as by redrawing.
  const auto live_entities = store(live.entities);
  const auto live_pool = live.fx.pool;
  const auto live_random = live.fx.random;
  const PausedGameplayScene scene = PausedGameplayScene::freeze(live.entities, live.fx, live.scheduler, view);
  // The baselines are read back from the scene itself, so the later checks compare the scene
  // before and after the redraws.
  const auto frozen_entities = store(scene.world().entities);
  const auto frozen_pool = scene.world().world_fx.pool;
  const auto frozen_weather = scene.world().world_fx.weather;

  GameplayOverlayFrame overlay = cached_overlay();
  model_color::ModelMaterialCache materials;
  qel_render::TerrainLightWindow light;
  world_entities::NoPlayerCraftHost host;
  model_tree::ModelTreeSubmissionBuffer buffer;
  // Both redraws share this context, including the material cache and the submission buffer.
  // Anything left there by the first pass that affected drawing would show up as a difference
  // between the logs.
  const PausedRedrawContext context{live.cache, materials, light, host, buffer, overlay};

  std::vector<std::string> logs;
  // Diagnostics are swallowed and not checked. GoogleTest allows one stderr capture at a time, so
  // this one has to be closed before the next begins.
  testing::internal::CaptureStderr();
  for (int k = 0; k < 2; ++k) {
    RecordingRenderer r;
    scene.redraw(r, context);
    logs.push_back(call_log(r));
    // The radar picture is drawn over the world.
    EXPECT_FALSE(r.all<RecordingRenderer::Sprite>().empty());
  }
  testing::internal::GetCapturedStderr();
  // Guards the comparison below, which two empty logs would also satisfy.
  EXPECT_NE(logs[0].find("terrain"), std::string::npos);
  EXPECT_EQ(logs[0], logs[1]);

  // The frozen world is as frozen, the live world as play left it.
  EXPECT_EQ(store(scene.world().entities), frozen_entities);
  EXPECT_EQ(scene.world().world_fx.pool, frozen_pool);
  // Compared with the live generator's saved state: freezing must carry it over and redrawing must
  // not draw from it.
  EXPECT_EQ(scene.world().world_fx.random, live_random);
  EXPECT_EQ(scene.world().world_fx.weather, frozen_weather);
  EXPECT_TRUE(scene.world().scheduler.owners.empty());
  EXPECT_EQ(store(live.entities), live_entities);
  EXPECT_EQ(live.fx.pool, live_pool);
  EXPECT_EQ(live.fx.random, live_random);

  // What a live world pass does to the same world: it would have changed it.
  RecordingRenderer r;
  auto fork = scene.world().fork();
  entity_view_detail::ViewDetailOwnersDouble owners;
  // Uses the same camera, tick and frame time as the redraws. The pass has to work on the fork's
  // own entities and effects, because the check below looks for the changes there.
  GameplayWorldDrawInputs in{.aura_input = world_entities::AuraTaken{},
                             .resource_cache = live.cache,
                             .materials = materials,
                             .entities = fork.entities,
                             .camera = view.camera,
                             .light_window = light,
                             .world_fx = fork.world_fx,
                             .view_owners = owners,
                             .player = host,
                             .tick = 7,
                             .frame_us = 20000};
  testing::internal::CaptureStderr();
  draw_gameplay_world(r, in, buffer);
  testing::internal::GetCapturedStderr();
  // One difference among entities, particles, generator and weather is enough.
  const bool changed = store(fork.entities) != frozen_entities || !(fork.world_fx.pool == frozen_pool) ||
                       fork.world_fx.random != live_random || fork.world_fx.weather != frozen_weather;
  EXPECT_TRUE(changed) << "a world pass that leaves this world alone cannot show the forks matter";
}

}  // namespace
}  // namespace qel_game::paused_gameplay::paused_gameplay_test
