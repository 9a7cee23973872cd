/*
 * Draws single frames of the opening film on recording doubles and compares three more, from a
 * real renderer, with stored pictures. The frame tests build a Film, add actors, render one tick
 * and read back what RecordingRenderer and DrainRecorder collected. The pose, caption and
 * billboard tests call their functions directly with tables of times and expected results. The eye
 * test places the camera twice to show that the result does not depend on earlier spring state.
 */
#include "qel_game/main/opening_cinematic.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/presentation/gameplay_world.hpp"
#include "testkit/doubles/opening.hpp"
#include "qel_game/data/session.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "qel_render/gl_backend/golden_frames.hpp"
#include "qel_render/renderer_factory.hpp"
#include "qel_render/window.hpp"
#include "testkit/recording_renderer.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/sample_models.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::opening_cinematic_test {
namespace {

using entity::Entity;
using testkit::RecordingRenderer;

// Drains recorded in order; an id may be told to fail.
class DrainRecorder final : public world_entities::PlayerDrawHost {
 public:
  std::vector<std::uint32_t> drained;
  std::map<std::uint32_t, std::expected<std::size_t, std::string>> answers;

  std::optional<world_entities::Mat3f> craft_orientation(const Entity&) const override { return std::nullopt; }
  float engine_angle() const override { return 0.0f; }
  bool possessing() const override { return false; }
  std::int32_t shield() const override { return 0; }
  std::vector<world_entities::AttachmentDraw> mind_ball(const entity::EntityManager&, world_fx::WorldFx&) override {
    return {};
  }
  std::expected<std::vector<world_entities::AttachmentDraw>, std::string> possession_reticle(
      const entity::EntityManager&) override {
    return std::vector<world_entities::AttachmentDraw>{};
  }
  bool player_shots_queued() const override { return false; }
  void publish_player_shots(entity::EntityManager&, world_fx::WorldFx&, const world_entities::MuzzleSlots&) override {}
  std::expected<std::size_t, std::string> drain_entity_shots(entity::EntityManager&, world_fx::WorldFx&,
                                                             const resource_cache::ResourceCache&,
                                                             std::uint32_t id) override {
    // The id is recorded before the answer is looked up, so an actor whose drain fails still
    // appears in the order.
    drained.push_back(id);
    const auto found = answers.find(id);
    return found != answers.end() ? found->second : std::expected<std::size_t, std::string>{0};
  }
};

level::LevelState model_layer() {
  level::LevelState overlay;
  overlay.system_id = 2;
  const auto section = testkit::sample_model_section();
  overlay.models = std::move(*qel_formats::models::parse_models(section.header, section.payload));
  return overlay;
}

level::LevelState flat_world() {
  level::LevelState layer;
  layer.terrain = testkit::terrain_grid(testkit::flat_terrain(2, 0));
  return layer;
}

// An opening world without fonts: models, a flat landscape, and the film's
// per-frame state.
struct Film {
  resource_cache::ResourceCache cache;
  model_color::ModelMaterialCache materials;
  model_tree::ModelTreeSubmissionBuffer buffer;
  DrainRecorder shots;
  opening::Intro2PoseFamiliesDouble families;
  // The services are taken once, at construction; ids added to families.authenticated afterwards
  // still take effect, which the live-pose test relies on.
  opening::Intro2PoseServices poses = families.services();
  // Members are initialised in declaration order, so the four things the world is built from must
  // stay declared above it, as light and fx must stay above frame.
  OpeningWorldState world{materials, buffer, shots, poses};
  entity::EntityManager entities;
  world_fx::WorldFx fx;
  qel_render::TerrainLightWindow light;
  qel_render::camera::Camera camera;
  OpeningCinematicFrame frame{.light_window = light, .world_fx = fx};

  Film() : cache(std::vector<level::LevelState>{}) {
    cache.add_auxiliary(model_layer(), std::nullopt);
    cache.append_level(flat_world());
    camera.position = {100.0f, 20.0f, 60.0f};
  }

  Entity& add(std::uint32_t id, std::uint32_t type, std::array<float, 3> at, std::size_t slot = 0,
              std::uint16_t model = 1) {
    Entity e = Entity::unresolved_port_entity(id, 5, type, type);
    e.live = 1;
    e.position = at;
    e.model_slots[slot] = model;
    e.active_model = model;
    entities.append_live_entity(std::move(e));
    return *entities.find_entity(id);
  }

  // Renders without fonts or a clear colour of its own, so no caption is drawn and the default
  // clear colour applies. The film's two clocks are passed apart: tick decides between world and
  // black frame, while seconds drives the scripted poses, so a test can set one without the other.
  void render(RecordingRenderer& r, std::uint32_t tick, float seconds = 0.0f, OpeningHandoff handoff = {}) {
    render_opening_cinematic(r, {.cache = cache,
                                 .world = world,
                                 .entities = entities,
                                 .camera = camera,
                                 .presentation_seconds = seconds,
                                 .frame = frame,
                                 .billboard_sprite = 421,
                                 .tick = tick,
                                 .elapsed_us = 20000,
                                 .handoff = handoff});
  }
};

// 4000 is the last tick with a world, 4001 the first without and 4300 the last before the film
// counts as finished. Each tick gets a fresh Film, so the drain list and the recorded calls belong
// to one frame.
TEST(OpeningCinematic, TheWorldIsDrawnThroughTick4000AndTheFrameIsBlackFrom4001) {
  for (const std::uint32_t tick : {4000u, 4001u, 4300u}) {
    Film film;
    film.add(1, 9, {100.0f, 1.0f, 50.0f});
    RecordingRenderer r;
    film.render(r, tick);
    const bool world = tick <= OPENING_LAST_WORLD_TICK;
    ASSERT_FALSE(r.calls.empty());
    ASSERT_TRUE(std::holds_alternative<RecordingRenderer::Scene>(r.calls[0])) << tick;
    EXPECT_TRUE(std::get<RecordingRenderer::Scene>(r.calls[0]).fog);
    const auto clears = r.all<RecordingRenderer::Clear>();
    ASSERT_EQ(clears.size(), 1u) << tick;
    const std::array<float, 3> black{}, clear{clears[0].red, clears[0].green, clears[0].blue};
    EXPECT_EQ(clear, world ? OPENING_CLEAR_COLOUR : black) << tick;
    EXPECT_EQ(r.all<RecordingRenderer::Terrain>().size(), world ? 1u : 0u) << tick;
    EXPECT_EQ(r.all<qel_render::camera::Camera>().size(), world ? 1u : 0u) << tick;
    EXPECT_EQ(r.all<RecordingRenderer::ModelBody>().empty(), !world) << tick;
    // The actor's shots are drained only while the world is drawn.
    EXPECT_EQ(film.shots.drained.size(), world ? 1u : 0u) << tick;
    EXPECT_EQ(r.presents, 1u) << tick;
  }
}

TEST(OpeningCinematic, TheGivenClearColourAndTheSeaAboveItsLowestLevel) {
  Film film;
  RecordingRenderer r;
  render_opening_cinematic(r, {.cache = film.cache,
                               .world = film.world,
                               .entities = film.entities,
                               .camera = film.camera,
                               .clear_colour = std::array{0.25f, 0.5f, 0.75f},
                               .frame = film.frame,
                               .tick = 10});
  const auto clears = r.all<RecordingRenderer::Clear>();
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0].green, 0.5f);
  const auto water = r.all<RecordingRenderer::Water>();
  ASSERT_EQ(water.size(), 1u);
  EXPECT_EQ(water[0].colour, WATER_COLOUR);
  // Without a world projection no native authority is granted.
  EXPECT_EQ(r.authority.tag, 4u);
}

// Drawing and draining are separate decisions: ids 1 and 4 leave no body, yet their shots are
// drained like the others'.
TEST(OpeningCinematic, ExcludedTypesAreNotDrawnButTheirShotsAreDrained) {
  Film film;
  film.add(1, 57, {100.0f, 1.0f, 50.0f});        // a type the film never draws
  film.add(2, 61, {101.0f, 1.0f, 50.0f}, 2, 2);  // drawn with its third model slot
  film.add(3, 58, {102.0f, 1.0f, 50.0f});        // 58 and above are always drawn
  film.add(4, 61, {103.0f, 1.0f, 50.0f}, 0, 2);  // a power-up without a third model
  // A failed drain is written to stderr and the pass goes on: id 4 is still drained after it and
  // actor 3 still has its body.
  film.shots.answers[3] = std::unexpected(std::string("Blocked"));
  RecordingRenderer r;
  testing::internal::CaptureStderr();
  film.render(r, 50);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(film.shots.drained, (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_NE(err.find("Intro2 entity 3 shot drain stopped: Blocked\n"), std::string::npos) << err;
  std::vector<float> drawn_x;
  // One actor may leave several bodies, so the test collects x origins; each actor has an x of its
  // own, which tells them apart. No script has moved them at 0 seconds.
  for (const auto& body : r.all<RecordingRenderer::ModelBody>()) drawn_x.push_back(body.origin[0]);
  std::ranges::sort(drawn_x);
  // std::unique drops equal neighbours only, so the sort must come first.
  drawn_x.erase(std::unique(drawn_x.begin(), drawn_x.end()), drawn_x.end());
  EXPECT_EQ(drawn_x, (std::vector<float>{101.0f, 102.0f}));
}

TEST(OpeningCinematic, LivePosedActorsStandWhereTheyAreOthersFollowTheScript) {
  Film film;
  film.add(1, 9, {100.0f, 1.0f, 50.0f});
  film.add(2, 9, {110.0f, 1.0f, 50.0f});
  // Actor 2 now has a live pose, so its body stays at x 110 although its type and the time are the
  // same as for actor 1.
  film.families.authenticated.insert(2);
  RecordingRenderer r;
  film.render(r, 50, 30.0f);  // 8 s into the drift: 10 units out
  const auto scripted = scripted_actor_pose(9, {100.0f, 1.0f, 50.0f}, 0.0f, 30.0f);
  std::vector<float> xs;
  for (const auto& body : r.all<RecordingRenderer::ModelBody>()) xs.push_back(body.origin[0]);
  EXPECT_NE(std::ranges::find(xs, scripted.position[0]), xs.end());
  EXPECT_NE(std::ranges::find(xs, 110.0f), xs.end());
}

TEST(OpeningCinematic, ScriptedPoses) {
  struct Case {
    std::uint32_t type;
    float seconds;
    float radius;  // expected distance from the spawn on the ground
    float rise;
    float turn;  // added to the heading, in golden angles
    std::size_t slot;
  };
  // Headings are not reduced to one turn: type 19 starts at 0.5 and must end at 0.5 + 19 ×
  // 2.3999631, about 46.1 radians.
  const float kGolden = 2.3999631f;
  // The times are chosen around the start of a script and well after it. Type 4 starts at 5.5 s
  // and is 1.7 units out at 6.5 s; type 21 starts a second later and is 1.7 units out at 7.5 s.
  // Type 44 is 18 units out at 100 s, while types 61 and 12 stay at their spawn, 61 with its third
  // model slot.
  const Case cases[] = {
      {9, 21.0f, 0.0f, 0.0f, 0.0f, 0},                                        // before 22 s
      {9, 26.0f, 5.0f, 0.0f, 0.0f, 0},                                        // 4 s × 1.25
      {9, 40.0f, 10.0f, 0.0f, 0.0f, 0},                                       // stops at 10 units
      {19, 40.0f, 10.0f, 0.0f, 19.0f, 0},                                     // drifts, and turns
      {4, 5.0f, 0.0f, 0.0f, 4.0f, 0},                                         // spirals from 5.5 s
      {4, 6.5f, 1.7f, 0.0f, 4.0f, 0},      {21, 7.5f, 1.7f, 0.0f, 21.0f, 0},  // from 6.5 s
      {44, 100.0f, 18.0f, 0.0f, 44.0f, 0}, {61, 40.0f, 0.0f, 0.0f, 0.0f, 2}, {12, 40.0f, 0.0f, 0.0f, 0.0f, 0},
  };
  const std::array<float, 3> spawn{50.0f, 2.0f, 60.0f};
  for (const auto& c : cases) {
    const auto pose = scripted_actor_pose(c.type, spawn, 0.5f, c.seconds);
    const float dx = pose.position[0] - spawn[0];
    const float dz = pose.position[2] - spawn[2];
    EXPECT_NEAR(std::sqrt(dx * dx + dz * dz), c.radius, 1e-4f) << c.type << " at " << c.seconds;
    // Type 44 bobs, so its height depends on the time and no fixed rise fits; the formula is
    // checked below with type 0.
    if (c.type != 44) {
      EXPECT_EQ(pose.position[1], spawn[1] + c.rise) << c.type;
    }
    EXPECT_NEAR(pose.heading, 0.5f + static_cast<float>(c.turn) * kGolden, 1e-4f) << c.type;
    EXPECT_EQ(pose.model_slot, c.slot) << c.type;
  }
  // Types 0, 44 and 46 also rise and fall: 2.5 ± 1.2 above their spawn.
  const auto rising = scripted_actor_pose(0, spawn, 0.0f, 30.0f);
  // 30 s is 8 s after the start at 22 s. The sine of 17.6 is about -0.949, so the actor stands
  // about 2.5 - 1.14 = 1.36 above its spawn, at 3.36.
  EXPECT_NEAR(rising.position[1], spawn[1] + std::sin(8.0f * 2.2f) * 1.2f + 2.5f, 1e-4f);
}

// Tag 0 has no hand-off, tag 1 has one after which the frame goes on to the captions, and tag 2
// ends the frame early.
TEST(OpeningCinematic, HandOffTagTwoPresentsRightAfterTheOverlay) {
  for (const std::uint64_t tag : {0u, 1u, 2u}) {
    Film film;
    RecordingRenderer r;
    menu_billboard::FullFrameSpriteCommand full_frame;
    full_frame.rgba.assign(4 * 4, 255);
    full_frame.width = full_frame.height = 2;
    full_frame.viewport_width = 640;
    full_frame.viewport_height = 480;
    film.frame.full_frame = &full_frame;
    menu_text::MenuFonts fonts;
    fonts.logical_width = 640;
    fonts.logical_height = 480;
    menu_text::Glyph dot;
    dot.pixels = {255, 255, 255, 255};
    dot.width = dot.height = 1;
    dot.advance = 800;
    fonts.second.glyphs.assign(128, dot);
    render_opening_cinematic(r, {.cache = film.cache,
                                 .world = film.world,
                                 .entities = film.entities,
                                 .camera = film.camera,
                                 .fonts = &fonts,
                                 .frame = film.frame,
                                 .tick = 4100,
                                 .handoff = {tag, {}, 0}});
    EXPECT_EQ(r.presents, 1u) << tag;
    EXPECT_EQ(r.all<RecordingRenderer::SpriteQuad>().size(), 1u) << tag;  // the full-frame picture
    // The caption of 82000 ms is typed out unless the frame ended with the hand-off.
    EXPECT_EQ(r.all<RecordingRenderer::Sprite>().empty(), tag == 2) << tag;
    // Only the hand-off starts a scene of its own before the picture.
    EXPECT_EQ(r.all<RecordingRenderer::Scene>().size(), tag == 0 ? 1u : 2u) << tag;
  }
}

TEST(OpeningCaptions, LinesAtTheirTimes) {
  // A font of 8-unit glyphs for every character, one unit per pixel; a
  // logical width of 100 wraps at 80 pixels, ten characters.
  menu_text::MenuFont font;
  font.scale = 1;
  menu_text::Glyph glyph;
  glyph.advance = 8;
  font.glyphs.assign(128, glyph);
  struct Case {
    std::uint32_t tick;
    std::vector<std::vector<std::string>> lines;
  };
  // One character appears every 30 ms from 2000 ms. Tick 110 is 2200 ms, so 200 / 30 gives six
  // characters, and 2200 / 200 = 11 is odd, which adds the cursor. Tick 130 is 2600 ms: 20
  // characters and again the cursor (13). "were quie" has nine characters and would need eleven
  // with a space and the cursor, so the cursor wraps to a line of its own. Tick 102 falls in
  // period 10, even, and shows none.
  const Case cases[] = {
      {99, {}},
      {100, {{}}},            // shown, nothing revealed yet
      {102, {{"T"}}},         // one character at 2040 ms
      {110, {{"The wo _"}}},  // an odd 200 ms period: the cursor
      {130, {{"The worlds", "were quie", "_"}}},
      {4280, {{"End", "transmission"}}},  // a word wider than the line stands alone
      {4301, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(opening_caption_lines(font, 100.0f, c.tick), c.lines) << c.tick;
  // At 22000 ms two captions are shown, each laid out on its own.
  EXPECT_EQ(opening_caption_lines(font, 640.0f, 1100).size(), 2u);
}

TEST(BillboardAnimation, TheCinematicSpritesAndStepTimes) {
  menu_billboard::BillboardAnim anim;
  // Step 0 lasts no time: the first frame that brings any leaves it.
  auto frame = anim.prepare_cinematic_frame(0);
  // The frame returned carries the sprite of the step it began in, even when the call moves on to
  // the next step.
  EXPECT_EQ(frame.sprite_id, 421);
  EXPECT_EQ(anim.step, 0);
  frame = anim.prepare_cinematic_frame(1);
  EXPECT_EQ(frame.sprite_id, 421);
  EXPECT_EQ(anim.step, 1);
  anim.accumulated_micros = 0;
  // Each step shows its sprite until the accumulated time passes its duration.
  struct Step {
    std::uint16_t sprite;
    std::uint32_t duration;
  };
  // The eight timed steps last 940000 µs together and follow the zero-length step 0, which makes
  // nine in the cycle.
  const Step steps[] = {{425, 120000}, {424, 80000},  {423, 80000},  {422, 80000},
                        {421, 80000},  {420, 180000}, {421, 140000}, {420, 180000}};
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const auto [sprite, duration] = steps[i];
    // Clears the microsecond carried over from the step before, so that the exact duration can be
    // fed in and the equal case tested.
    anim.accumulated_micros = 0;
    frame = anim.prepare_cinematic_frame(duration);  // equal: no advance
    EXPECT_EQ(frame.sprite_id, sprite) << i;
    EXPECT_EQ(anim.step, i + 1) << i;
    EXPECT_FALSE(frame.wrapped);
    // One microsecond more passes the limit: for the first entry 120001 - 120000 leaves 1 to carry
    // on. The last entry wraps to step 0 and drops the remainder instead.
    frame = anim.prepare_cinematic_frame(1);
    EXPECT_EQ(frame.sprite_id, sprite) << i;
    const bool last = i + 1 == std::size(steps);
    EXPECT_EQ(frame.wrapped, last) << i;
    EXPECT_EQ(anim.step, (i + 2) % 9) << i;
    EXPECT_EQ(anim.accumulated_micros, last ? 0u : 1u) << i;
  }
  // At most one step per frame, whatever the time.
  frame = anim.prepare_cinematic_frame(10000000);
  EXPECT_EQ(anim.step, 1);
}

TEST(OpeningEye, PlacedAtOnceAfterALoadLookingAtItsSubject) {
  OpeningEye eye;
  // Positions are fixed-point with 256 to the unit. x fills the low 16 bits and y the high 16, so
  // this is x 100 and y 10; z has a field of its own and is 60.
  eye.subject_xy = (100u * 256u) | ((10u * 256u) << 16);
  eye.subject_z = 60 * 256;
  qel_render::camera::Camera camera;
  start_eye_after_load(camera, eye, 4);
  EXPECT_TRUE(camera.mirror);
  EXPECT_TRUE(eye.springs.initialised);
  // The chase camera sits behind its subject along -z, never below it, and looks north.
  EXPECT_LT(camera.position[2], 60.0f);
  EXPECT_GE(camera.position[1], 10.0f);
  // Half a turn can come out as π or -π, the same heading, so the sign is dropped.
  EXPECT_NEAR(std::fabs(camera.yaw), std::numbers::pi_v<float>, 1e-3f);
  EXPECT_LE(camera.pitch, 0.0f);
  // A second placement from wherever the springs were lands on the same spot.
  const auto first = camera.position;
  // A placement that continued from the springs would be pulled off by this shift; exact equality
  // shows that they are set anew.
  eye.springs.eye.position[0] += 700;
  start_eye_after_load(camera, eye, 4);
  EXPECT_EQ(camera.position, first);
}

// The sample's fonts over a small opening world, on the software renderer:
// the first character of the first caption, the last caption whole, and the
// black frame after the world.
TEST(OpeningCinematic, GoldenFramesWithTheSampleFonts) {
  auto session = session::GameSession::init(testkit::sample_installation(QEL_SAMPLE_TOOL));
  ASSERT_TRUE(session) << session.error().to_string();
  auto& cache = session->cache();
  cache.append_level(flat_world());
  const auto fonts = menu_text::MenuFonts::from_level(cache);
  ASSERT_TRUE(fonts);
  auto window = qel_render::window::GameWindow::create(true);
  ASSERT_TRUE(window) << window.error();
  auto made = qel_render::create_renderer(*window, 640, 480, true, false, {});
  ASSERT_TRUE(made) << made.error();
  auto& renderer = *made->renderer;

  for (const std::uint32_t tick : {102u, 4280u, 4001u}) {
    // World state is built anew for each tick, so no picture depends on actors or effects of the
    // frame before; the cache, fonts and renderer are shared.
    model_color::ModelMaterialCache materials;
    model_tree::ModelTreeSubmissionBuffer buffer;
    DrainRecorder shots;
    opening::Intro2PoseFamiliesDouble families;
    const auto poses = families.services();
    OpeningWorldState world{materials, buffer, shots, poses};
    entity::EntityManager entities;
    // The actors stand at x 100, 102 and 104 and z 61, 60 and 59, with models 1, 0 and 1. The
    // type-12 script does not move them, so the time does not change their place.
    for (std::uint32_t id = 1; id <= 3; ++id) {
      Entity e = Entity::unresolved_port_entity(id, 5, 12, 12);
      e.position = {98.0f + 2.0f * static_cast<float>(id), 1.0f, 62.0f - static_cast<float>(id)};
      e.model_slots[0] = e.active_model = static_cast<std::uint16_t>(id % 2);
      entities.append_live_entity(std::move(e));
    }
    world_fx::WorldFx fx;
    qel_render::TerrainLightWindow light;
    qel_render::camera::Camera camera;
    camera.position = {102.0f, 5.0f, 68.0f};
    camera.pitch = -0.35f;
    camera.aspect = 640.0f / 480.0f;
    OpeningCinematicFrame frame{.light_window = light, .world_fx = fx};
    render_opening_cinematic(renderer, {.cache = cache,
                                        .world = world,
                                        .entities = entities,
                                        .camera = camera,
                                        .presentation_seconds = static_cast<float>(tick) / 50.0f,
                                        .fonts = &*fonts,
                                        .frame = frame,
                                        .billboard_sprite = 421,
                                        .tick = tick,
                                        .elapsed_us = 20000});
    const auto captured = renderer.capture_frame(false);
    ASSERT_TRUE(captured);
    ASSERT_EQ(captured->width, 640u);
    // The stored picture is looked for beside this source file, as
    // opening_cinematic_102_golden.png for tick 102, so the test needs the source tree at run
    // time.
    qel_render::gl_backend::golden::expect_matches_reviewed(
        *captured,
        std::filesystem::path(__FILE__).parent_path() / fmt::format("opening_cinematic_{}_golden.png", tick));
  }
}

}  // namespace
}  // namespace qel_game::opening_cinematic_test
