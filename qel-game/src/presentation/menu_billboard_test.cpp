// Front-end pictures: the full-frame sequence, the billboard, the backdrop's
// animation words, the branding line and the menu icons.
#include "qel_game/presentation/menu_billboard.hpp"

#include <gtest/gtest.h>

#include "qel_formats/models/native_spatial.hpp"
#include "qel_formats/ovl.hpp"
#include "qel_game/data/loader.hpp"
#include "qel_game/data/session.hpp"
#include "testkit/model_overlay.hpp"
#include "testkit/model_program_writer.hpp"
#include "testkit/ovl_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/recording_renderer.hpp"
#include "testkit/sample_models.hpp"
#include "testkit/sprites_writer.hpp"
#include "testkit/synthetic_level.hpp"

namespace qel_game::menu_billboard::menu_billboard_test {
namespace {

using resource_cache::ResourceCache;
using testkit::RecordingRenderer;
using FlatSprite = testkit::SyntheticLevel::FlatSprite;

// Builds the level by writing a sprite section, parsing the bytes and loading the result, so the
// tests read sprites through the same loader as real data. The default sprites are switched off
// with a count of 0, which leaves just the listed ones in the atlas, in the order given.
level::LevelState sprites_level(std::vector<FlatSprite> sprites) {
  testkit::SyntheticLevel s;
  s.sprites = 0;
  s.flat_sprites = std::move(sprites);
  auto file = qel_formats::ovl::OvlFile::parse(testkit::OvlWriter().section(3, s.sprites_section()).bytes());
  EXPECT_TRUE(file);
  return loader::load_ovl(std::move(*file), "test").value();
}

// Indexed 4 × 2 sprites with a direct palette of 17 colours (entry i is colour i, entry 1 red).
level::LevelState indexed_sprites(std::vector<std::uint16_t> ids) {
  // The texture is 16 rows of 2048 bytes, which is room for eight sprites of two rows each. A
  // ninth id would need a larger buffer here.
  testkit::SpritesWriter w(2048 * 2 * 8);
  std::vector<std::uint8_t> palette;
  for (std::uint16_t i = 0; i < 17; ++i) {
    // Entry 1 is pure red so that a test can tell a converted palette from a raw one; the other
    // entries hold their own index.
    const std::uint16_t c = i == 1 ? 0x7C00 : i;
    // Palette words are stored low byte first, so red 0x7C00 becomes the bytes 00 7C.
    palette.push_back(static_cast<std::uint8_t>(c));
    palette.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  const std::size_t shared = w.shared_palette(palette);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    testkit::SpritesWriter::Entry e;
    e.header_word = ids[i];
    e.palette_count = 17;
    // Sprite i starts 2 * i rows down, and the rectangle written below must name the same row.
    // Sprite 3, for example, has offset 12288 and row 6.
    e.tex_offset = static_cast<std::uint32_t>(i * 2 * 2048);
    e.shared_palette = shared;
    w.entry(e);
    // The pixels are palette indices 1 to 8, row by row. Each stays below the 17 palette entries,
    // and no two are equal, so a swapped or shifted pixel shows up.
    w.rect(0, static_cast<std::uint16_t>(2 * i), 4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
  }
  auto file = qel_formats::ovl::OvlFile::parse(testkit::OvlWriter().section(3, w.section()).bytes());
  EXPECT_TRUE(file);
  return loader::load_ovl(std::move(*file), "test").value();
}

// System overlay 2 with the billboard's values: height value, logical width and height.
level::LevelState system2(std::uint32_t height_value, std::uint32_t width, std::uint32_t height) {
  level::LevelState level;
  level.system_id = 2;
  // Entry 0 is filler: the layout takes the height value, width and height from entries 1 to 3, so
  // their order here matters.
  level.fixup_data = qel_formats::system::FixupTable{{0, height_value, width, height}};
  // The baseline is the upper half of entry 1, here 0x01A4 (420). The lower half, 0x0010, differs
  // from it so that reading the wrong half would be noticed.
  level.fixup_code = qel_formats::system::FixupTable{{0, 0x01A4'0010u}};
  return level;
}

TEST(FullFrameSequence, WaitsForAMissingPictureAndEndsAfterTheLastStep) {
  RecordingRenderer renderer;
  // Picture 553, which step 5 needs, is left out on purpose.
  const ResourceCache partial({indexed_sprites({551, 552, 554, 555, 556})});
  std::uint8_t step = 1;
  std::vector<std::uint16_t> shown;
  // Six frames are more than the four pictures available before the gap. Frames 1 to 4 show steps
  // 1 to 4; frames 5 and 6 both ask for step 5 and get nothing.
  for (int frame = 0; frame < 6; ++frame) {
    if (auto c = prepare_full_frame_sprite_command(renderer, partial, step)) shown.push_back(c->sprite_id);
  }
  EXPECT_EQ(shown, (std::vector<std::uint16_t>{551, 552, 552, 552}));
  EXPECT_EQ(step, 5) << "the sequence waits at the missing picture";

  const ResourceCache complete({indexed_sprites({551, 552, 553, 554, 555, 556})});
  shown.clear();
  // The step carries over from the loop above, so the sequence resumes at 5 once the picture
  // exists. Four frames finish steps 5 to 8, and the last two run at step 0, where no command
  // comes back.
  for (int frame = 0; frame < 6; ++frame) {
    if (auto c = prepare_full_frame_sprite_command(renderer, complete, step)) shown.push_back(c->sprite_id);
  }
  EXPECT_EQ(shown, (std::vector<std::uint16_t>{553, 554, 555, 556}));
  EXPECT_EQ(step, 0);

  // The pictures are present here, so the empty viewport alone withholds the command. The step has
  // to stay at 1, or a minimised window would use up the sequence unseen.
  renderer.viewport = {0, 0};
  step = 1;
  EXPECT_FALSE(prepare_full_frame_sprite_command(renderer, complete, step)) << "a 0 x 0 viewport";
  EXPECT_EQ(step, 1);
}

TEST(FullFrameSequence, DrawsOverTheViewportStoredInTheCommand) {
  RecordingRenderer renderer;
  renderer.viewport = {800, 600};
  const ResourceCache cache({indexed_sprites({551})});
  const auto command = full_frame_sprite_command_for_frame(renderer, cache, 551, 1);
  ASSERT_TRUE(command);
  EXPECT_EQ(command->width, 4u);
  EXPECT_EQ(command->indices, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  ASSERT_TRUE(command->palette);
  ASSERT_GE(command->palette->size(), 17u);
  // The source word 0x7C00 has its five red bits moved up by one place, which gives 0xF800.
  EXPECT_EQ((*command->palette)[1], 0xF800) << "red in RGB565";
  EXPECT_EQ(command->rgba.size(), 4u * 2 * 4);
  // A 15-bit sprite has no palette indices: no command.
  EXPECT_FALSE(full_frame_sprite_command_for_frame(renderer, ResourceCache({sprites_level({{551, 4, 2, 1}})}), 551, 1));
  // The viewport changes between preparing and drawing. The quad must still span 800 by 600,
  // because the command carries the size it was prepared with.
  renderer.viewport = {320, 200};
  draw_prepared_full_frame_sprite_command(renderer, *command);
  const auto quads = renderer.all<RecordingRenderer::SpriteQuad>();
  ASSERT_EQ(quads.size(), 1u);
  EXPECT_EQ(quads[0].quad, (qel_render::ScreenQuad{{{0, 0}, {800, 0}, {800, 600}, {0, 600}}}));
}

TEST(FullFrameSequence, PaletteWordsBecomeRgb565) {
  struct Case {
    std::uint16_t in, out;
  };
  // Green gains a sixth bit that is left at zero, so white 0x7FFF becomes 0x001F | 0x07C0 | 0xF800
  // = 0xFFDF and not 0xFFFF. The top bit of the source is no part of the colour and is dropped, as
  // the last case shows.
  constexpr Case cases[] = {{0x001F, 0x001F}, {0x03E0, 0x07C0}, {0x7C00, 0xF800}, {0x7FFF, 0xFFDF}, {0x8000, 0x0000}};
  for (auto [in, out] : cases) EXPECT_EQ(rgb565_from_rgb555(in), out) << in;
}

TEST(BillboardAnim, FrontEndZoomGrowsAndSnapsBack) {
  struct Case {
    const char* what;
    // The initialisers follow the member order: step, accumulated microseconds, zoom, scale.
    BillboardAnim start;
    std::uint32_t dt;
    bool grow, hold;
    // In order: zoom before the step's snap or cap, scale, zoom after it, sprite, wrapped.
    FrontendBillboardFrame want;
    std::uint8_t step_after;
  };
  // Zoom gains 5 for each 1000 microseconds and scale moves by the same amount, up while growing
  // and down otherwise. Over 20000 that is 100: zoom 5300 would reach 5400 but stops at 5376, and
  // scale 6390 would reach 6490 but stops at 6400. In the cases that end step 3, 79000 + 2000
  // exceeds its 80000, so the snap or cap applied is already that of step 4.
  const Case cases[] = {
      {"no hold: step 0 snaps to 1280", {0, 0, 0, 5000}, 0, false, false, {0, 5000, 1280, 1295, false}, 0},
      {"hold: step 0 keeps the zoom up to 3840",
       {0, 0, 3000, 5000},
       0,
       false,
       true,
       {3000, 5000, 3000, 1295, false},
       0},
      {"growing toward the caps", {2, 0, 5300, 6390}, 20000, true, true, {5376, 6400, 5376, 1298, false}, 2},
      {"shrinking stops at 4096", {1, 0, 0, 4100}, 20000, false, true, {100, 4096, 100, 1299, false}, 1},
      {"step 3 ends: step 4 snaps to 2048 (without growth the zoom tops out at 3072)",
       {3, 79000, 4000, 4096},
       2000,
       false,
       false,
       {3072, 4096, 2048, 1297, false},
       4},
      {"step 3 ends: with hold step 4 caps at 4608",
       {3, 79000, 5000, 6000},
       2000,
       true,
       true,
       {5010, 6010, 4608, 1297, false},
       4},
      {"step 8 ends and wraps", {8, 180000, 0, 4096}, 1, false, true, {0, 4096, 0, 1294, true}, 0},
  };
  for (const auto& c : cases) {
    // Works on a copy, because preparing a frame changes the animation while the table is
    // constant.
    BillboardAnim anim = c.start;
    const auto frame = anim.prepare_frontend_render_frame(c.dt, c.grow, c.hold);
    EXPECT_EQ(frame.zoom_before, c.want.zoom_before) << c.what;
    EXPECT_EQ(frame.scale, c.want.scale) << c.what;
    EXPECT_EQ(frame.zoom_after, c.want.zoom_after) << c.what;
    // The sprite belongs to the step the frame began in, even when that frame ends the step. When
    // step 3 ends, the frame still shows 1297 while the animation already stands at step 4, whose
    // sprite is 1296.
    EXPECT_EQ(frame.sprite_id, c.want.sprite_id) << c.what;
    EXPECT_EQ(frame.wrapped, c.want.wrapped) << c.what;
    EXPECT_EQ(anim.step, c.step_after) << c.what;
  }
}

TEST(BillboardAnim, CinematicStepsTakeOneStepAFrameWhenTheTimeExceedsTheDuration) {
  BillboardAnim anim;
  EXPECT_EQ(anim.prepare_cinematic_frame(0).sprite_id, 421);
  EXPECT_EQ(anim.step, 0) << "a duration of 0 is not exceeded by 0";
  // Step 0 has a duration of 0, so a single microsecond ends it and the whole microsecond is
  // carried into step 1.
  anim.prepare_cinematic_frame(1);
  EXPECT_EQ(anim.step, 1);
  EXPECT_EQ(anim.accumulated_micros, 1u) << "the time past the duration is kept";
  // The carried 1 plus 119999 makes exactly 120000, the length of step 1. Time must exceed the
  // duration, so the step stays.
  EXPECT_EQ(anim.prepare_cinematic_frame(119999).sprite_id, 425);
  EXPECT_EQ(anim.step, 1) << "exactly the duration does not advance";
  // A full second would cover several of the following steps, yet a long frame moves the animation
  // on by one step and no picture is skipped.
  anim.prepare_cinematic_frame(1000000);
  EXPECT_EQ(anim.step, 2) << "at most one step a call";
}

TEST(MenuBillboardLayout, NeedsTheFrameSpriteAndPositiveValues) {
  // The frame sprite is 10 wide and 20 high; unequal sides let the packed size below show which
  // half holds which.
  const auto frame = [] { return sprites_level({{420, 10, 20, 1}}); };
  const auto layout = MenuBillboardLayout::from_cache(ResourceCache({system2(480, 640, 480), frame()}));
  ASSERT_TRUE(layout.present);
  EXPECT_EQ(layout.height_value, 480);
  EXPECT_EQ(layout.logical_width, 640);
  EXPECT_EQ(layout.logical_height, 480);
  EXPECT_EQ(layout.frame_size, (20u << 16) | 10u);
  EXPECT_EQ(layout.baseline, 0x01A4);

  EXPECT_FALSE(MenuBillboardLayout::from_cache(ResourceCache({system2(480, 640, 480)})).present) << "no sprite 420";
  EXPECT_FALSE(MenuBillboardLayout::from_cache(ResourceCache({system2(0, 640, 480), frame()})).present);
  // Read as a signed 32-bit number, 0x80000000 is the lowest negative value, so it fails the test
  // for a positive height.
  EXPECT_FALSE(MenuBillboardLayout::from_cache(ResourceCache({system2(480, 640, 0x80000000u), frame()})).present)
      << "a negative logical height";
  auto short_points = system2(480, 640, 480);
  // Without entry 1 of this table there is no baseline to read, and the layout is reported as
  // absent although the other values are good.
  short_points.fixup_code->entries.pop_back();
  EXPECT_FALSE(MenuBillboardLayout::from_cache(ResourceCache({std::move(short_points), frame()})).present);
}

TEST(IntroBillboard, SitsOnTheBottomEdgeAndRisesOnTallerScreens) {
  struct Case {
    std::uint32_t width, height;
    std::int32_t top;
  };
  // Sprite 420 is 10 × 20; the billboard is 40 × 120 (height value 480 / 4, width 40 × 120 / 120).
  constexpr Case cases[] = {{640, 480, 460}, {800, 600, 520}};
  for (auto [width, height, top] : cases) {
    RecordingRenderer renderer;
    renderer.viewport = {width, height};
    // The logical size is set to the viewport size in both cases, so the expected pixels come out
    // without any scaling between the two.
    const ResourceCache cache({system2(480, width, height), sprites_level({{420, 10, 20, 1}, {425, 40, 120, 2}})});
    draw_intro_billboard(renderer, cache, 425);
    const auto quads = renderer.all<RecordingRenderer::SpriteQuad>();
    ASSERT_EQ(quads.size(), 1u) << height;
    // At 640 by 480 the top lies 20 rows above the bottom edge, the height of sprite 420, and the
    // quad runs on to row 580, past the window. At 800 by 600 the top lies 80 rows above the edge.
    EXPECT_EQ(quads[0].quad, (qel_render::ScreenQuad{{{0, top}, {40, top}, {40, top + 120}, {0, top + 120}}}))
        << height;
    EXPECT_EQ(quads[0].blend, 1);
  }
  RecordingRenderer renderer;
  // The sprites are there but the system overlay is not, so the missing layout values alone must
  // stop the drawing.
  draw_intro_billboard(renderer, ResourceCache({sprites_level({{420, 10, 20, 1}, {425, 40, 120, 2}})}), 425);
  EXPECT_TRUE(renderer.calls.empty()) << "no layout, no billboard";
}

TEST(MenuBackdrop, AnimationWords) {
  // Time 0 with every morph value 0 gives the same words whatever the strength.
  const std::array<std::uint32_t, 12> rest{0, 0, 0, 61441, 60476, 58793, 0, 2048, 0, 0, 63488, 64845};
  // The strengths include a negative one and one above 100 percent, to show that neither leaks
  // into the resting words.
  for (std::int32_t strength : {-100, 0, 100, 200}) {
    EXPECT_EQ(menu_backdrop_words(0, strength, {0, 0, 0, 0, 0}), rest) << strength;
  }
  // Words 1 and 2 carry morph values 0 and 4; word 9 is the sine of morph value 2.
  const auto words = menu_backdrop_words(0, 100, {1234, 0, 16384, 0, 4321});
  EXPECT_EQ(words[1], 1234u);
  EXPECT_EQ(words[2], 4321u);
  // Angles run over 65536 for a full turn, so 16384 is a quarter turn, where the sine is at its
  // peak of 4095.
  EXPECT_EQ(words[9], 4095u);
  // The strength reaches word 7 only through morph value 3.
  EXPECT_NE(menu_backdrop_words(0, 100, {0, 0, 0, 8000, 0})[7], menu_backdrop_words(0, 50, {0, 0, 0, 8000, 0})[7]);
  // The extreme inputs stay in range and every word stays 16-bit.
  for (const auto& w : menu_backdrop_words(INT32_MAX, 200, {65535, 65535, 65535, 65535, 65535})) EXPECT_LT(w, 65536u);
}

// A model whose slots 2 to 13 lie between slot 0 at the origin and slot 1 at
// x = 16000, each as far as one of the first twelve variables of its program
// says (in 65536ths): what the program was handed shows in its vertices.
testkit::ModelSpec variable_reader() {
  namespace vk = qel_formats::models::vertex_kind;
  testkit::ModelSpec m;
  m.slots = {{vk::POINT, 0, 0, 0}, {vk::POINT, 16000, 0, 0}};
  // The first operand, 0x80 with i added, makes variable i the blend factor. The last two name the
  // end slots by twice their number: 0 is slot 0 and 2 is slot 1.
  for (std::uint16_t i = 0; i < 12; ++i) m.slots.push_back({vk::LERP, static_cast<std::uint16_t>(0x80 | i), 0, 2});
  testkit::ModelProgramWriter program;
  // Four triangles of three corners use slots 2 to 13 once each. Corners are also given as twice
  // the slot number: for f = 3 they are 22, 24 and 26, which are slots 11, 12 and 13. A slot left
  // out of the faces would not show up in the drawn vertices.
  for (std::uint16_t f = 0; f < 4; ++f) {
    const auto first = static_cast<std::uint16_t>(4 + 6 * f);  // slot 2 + 3f
    program.triangle(1, 0, {first, static_cast<std::uint16_t>(first + 2), static_cast<std::uint16_t>(first + 4)});
  }
  m.draw_program = program.end().words();
  m.collision_radius = 200;
  return m;
}

// System overlay 2 with the backdrop (global model 1) reading its variables.
ResourceCache backdrop_cache() {
  std::vector<level::LevelState> layers;
  // The pyramid only fills place 0, so that the variable reader becomes model 1, the number the
  // backdrop is looked up by.
  layers.push_back(testkit::model_overlay(2, {testkit::pyramid_model(), variable_reader()}));
  return ResourceCache(std::move(layers));
}

MenuBackdropParams shown_backdrop() {
  MenuBackdropParams p;
  p.fog = HANDOFF_FOG;
  p.distance = 2500.0f;
  p.height = 150.0f;
  p.strength = 100;
  // Must be exactly 1 for anything to be drawn; tests that want nothing drawn overwrite it.
  p.shown = 1;
  p.lit = 1;
  return p;
}

TEST(MenuBackdrop, ModelOneBeforeTheCameraWithItsWords) {
  const auto cache = backdrop_cache();
  model_color::ModelMaterialCache materials;
  RecordingRenderer renderer;
  auto params = shown_backdrop();
  params.time = 77;
  params.morph = {1234, 3000, 16384, 8000, 4321};
  draw_menu_backdrop(renderer, cache, materials, params);
  const auto bodies = renderer.all<RecordingRenderer::ModelBody>();
  ASSERT_FALSE(bodies.empty());
  std::vector<double> reached;
  for (const auto& body : bodies) {
    // Hundredths become world units: height 150 gives 1.5, and distance 2500 gives 25 along the
    // view direction, which is -z.
    EXPECT_EQ(body.origin, (std::array<float, 3>{0.0f, 1.5f, -25.0f}));
    EXPECT_FLOAT_EQ(body.basis[0], 1.0f);
    EXPECT_FLOAT_EQ(body.basis[8], -1.0f) << "turned half round to face the camera";
    EXPECT_EQ(body.fog.source, qel_render::ModelFogSource::Centi) << "fog kind 4: a limit in hundredths";
    EXPECT_EQ(body.fog.far_fixed, 10240);
    for (const auto& p : body.positions) reached.push_back(p[0]);
  }
  std::vector<double> expected;
  // Repeats by hand what the model does with each word: a word of 32768 is half of 65536 and puts
  // its vertex at x = 8000. The fixed-point blend is used because the results are compared
  // exactly.
  for (const auto word : menu_backdrop_words(params.time, params.strength, params.morph)) {
    expected.push_back(qel_formats::models::native_spatial::lerp_fixed(0, 16000, static_cast<std::uint16_t>(word)));
  }
  // Every face carries the vertices the faces use.
  const auto distinct = [](std::vector<double> v) {
    // Sorting comes first because std::unique removes only neighbouring duplicates.
    std::ranges::sort(v);
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
  };
  EXPECT_EQ(distinct(reached), distinct(expected)) << "each word where its vertex lies";
}

TEST(MenuBackdrop, DrawsNothingUnlessShownAndPresent) {
  model_color::ModelMaterialCache materials;
  struct Case {
    const char* name;
    std::uint8_t shown;
    bool model;
  };
  // Flag 2 shows that the test is for the value 1, not for nonzero. In the last case the overlay
  // holds just model 0, so the lookup of model 1 finds nothing.
  const Case cases[] = {{"hidden", 0, true}, {"flag 2", 2, true}, {"no model 1", 1, false}};
  for (const auto& c : cases) {
    std::vector<level::LevelState> layers;
    layers.push_back(testkit::model_overlay(
        2, c.model ? std::vector{testkit::pyramid_model(), variable_reader()} : std::vector{testkit::pyramid_model()}));
    const ResourceCache cache(std::move(layers));
    RecordingRenderer renderer;
    auto params = shown_backdrop();
    params.shown = c.shown;
    draw_menu_backdrop(renderer, cache, materials, params);
    EXPECT_TRUE(renderer.calls.empty()) << c.name;
  }
}

TEST(OrvanHandoff, OwnSceneAndCameraThenTheBackdrop) {
  const auto cache = backdrop_cache();
  model_color::ModelMaterialCache materials;
  struct Case {
    std::uint8_t flag;
    bool models;
    std::int16_t height, distance;
    std::array<float, 3> origin;  // none drawn when all zero
  };
  // Height is lifted by 64 and both values are divided by 100: 36 + 64 = 100 gives 1.0, and
  // distance 1000 is raised to 2048, which gives -20.48. The last two cases leave out the flag and
  // the renderer's model support in turn, and either one must suppress the whole overlay.
  const Case cases[] = {
      {1, true, 36, 1000, {0.0f, 1.0f, -20.48f}},   // the distance is at least 2048
      {1, true, -64, 4096, {0.0f, 0.0f, -40.96f}},  // 64 above the morph height
      {0, true, 36, 4096, {}},
      {1, false, 36, 4096, {}},
  };
  for (const auto& c : cases) {
    RecordingRenderer renderer;
    renderer.models = c.models;
    draw_orvan_handoff_overlay(renderer, cache, materials, {c.flag, 100, {}, c.height, c.distance}, 0);
    if (c.origin == std::array<float, 3>{}) {
      EXPECT_TRUE(renderer.calls.empty()) << int{c.flag} << c.models;
      continue;
    }
    // Scene, depth clear, camera and at least one body. The order matters: unless the depth is
    // cleared before the model is drawn, depth left by the gameplay frame could hide it.
    ASSERT_GE(renderer.calls.size(), 4u);
    EXPECT_FALSE(std::get<RecordingRenderer::Scene>(renderer.calls[0]).fog);
    EXPECT_TRUE(std::holds_alternative<RecordingRenderer::ClearDepth>(renderer.calls[1]));
    const auto& camera = std::get<qel_render::camera::Camera>(renderer.calls[2]);
    EXPECT_FLOAT_EQ(camera.fov_y, 0.87964594f);
    EXPECT_FLOAT_EQ(camera.near, 0.05f);
    EXPECT_FLOAT_EQ(camera.far, 200.0f);
    EXPECT_FLOAT_EQ(camera.aspect, 640.0f / 480.0f);
    EXPECT_EQ(camera.position, (std::array<float, 3>{}));
    const auto bodies = renderer.all<RecordingRenderer::ModelBody>();
    ASSERT_FALSE(bodies.empty());
    EXPECT_FLOAT_EQ(bodies[0].origin[1], c.origin[1]);
    EXPECT_FLOAT_EQ(bodies[0].origin[2], c.origin[2]);
  }
}

TEST(OrvanHandoff, FogColourFromTheLevelsSkyEntry) {
  level::LevelState system;
  system.system_id = 2;
  system.color_palettes.emplace();
  for (std::uint8_t i = 0; i < 8; ++i)
    system.color_palettes->push_back({0, static_cast<std::uint8_t>(i * 30), 51, 255});
  level::LevelState described;
  described.level_desc.emplace();
  // Entry 5 is (150, 51, 255), so the expected parts are 150/255, 51/255 = 0.2 and 1.
  described.level_desc->header[qel_formats::levels::draw_field::SKY_COLOUR] = 5;
  {
    // The list copies both levels, so they can be changed and used again for the later caches.
    std::vector<level::LevelState> layers{system, described};
    const auto colour = handoff_fog_colour(ResourceCache(std::move(layers)));
    EXPECT_FLOAT_EQ(colour[0], 150.0f / 255.0f);
    EXPECT_FLOAT_EQ(colour[1], 0.2f);
    EXPECT_FLOAT_EQ(colour[2], 1.0f);
  }
  // The palette has entries 0 to 7, so 9 lies past its end and the result falls back to black, as
  // it does without a level description.
  described.level_desc->header[qel_formats::levels::draw_field::SKY_COLOUR] = 9;
  std::vector<level::LevelState> past_the_palette{system, described};
  EXPECT_EQ(handoff_fog_colour(ResourceCache(std::move(past_the_palette))), (std::array<float, 3>{}));
  std::vector<level::LevelState> undescribed{system};
  EXPECT_EQ(handoff_fog_colour(ResourceCache(std::move(undescribed))), (std::array<float, 3>{}));
}

TEST(MenuBranding, CreditLineFromTheStringsOrBuiltIn) {
  std::vector<std::string_view> strings(33, "x");
  strings[32] = "Credits from the data";
  struct Case {
    std::size_t count;
    std::size_t characters;
  };
  // Exactly 32 strings is not enough for string 32.
  constexpr Case cases[] = {{33, 21}, {32, 32}, {0, 32}};
  for (auto [count, characters] : cases) {
    RecordingRenderer renderer;
    draw_menu_branding(renderer, std::span(strings).first(count), MenuResources{}, 640, 480);
    const auto sprites = renderer.all<RecordingRenderer::Sprite>();
    ASSERT_EQ(sprites.size(), 1u) << count;
    // Each character cell is 8 by 12 pixels. The 21 characters from the data are 168 wide and
    // start at (640 - 168) / 2 = 236; the 32 built-in ones are 256 wide and start at 192. The row
    // is 480 - 12 = 468.
    EXPECT_EQ(sprites[0].width, 8 * characters) << count;
    EXPECT_EQ(sprites[0].height, 12u);
    EXPECT_EQ(sprites[0].x, static_cast<std::int32_t>(640 - 8 * characters) / 2) << count;
    EXPECT_EQ(sprites[0].y, 468);
  }
  EXPECT_EQ(BUILT_IN_CREDIT_LINE.size(), 32u);
}

TEST(MenuBranding, PicturesScaledIntoTheBottomCorners) {
  MenuResources resources;
  resources.left = BrandingPicture{std::vector<std::uint8_t>(4 * 4 * 4, 9), 4, 4};
  resources.right = BrandingPicture{std::vector<std::uint8_t>(1 * 2 * 4, 9), 1, 2};
  resources.centre = BrandingPicture{std::vector<std::uint8_t>(6 * 2 * 4, 9), 6, 2};
  resources.branding_scale = 0.25f;
  RecordingRenderer renderer;
  draw_menu_branding(renderer, {}, resources, 100, 50);
  const auto sprites = renderer.all<RecordingRenderer::Sprite>();
  // Three sprites and no fourth: with a centre picture present, the credit line is not drawn. They
  // come in the order left, centre, right.
  ASSERT_EQ(sprites.size(), 3u);
  // Left 4 × 4 at a quarter: 1 × 1. Centre at full size. Right 1 × 2 at a quarter: width at least 1, height 1 (0.5
  // rounds up).
  EXPECT_EQ(std::tuple(sprites[0].x, sprites[0].y, sprites[0].width, sprites[0].height), std::tuple(0, 49, 1u, 1u));
  // The branding scale does not apply to the centre picture: x is (100 - 6) / 2 = 47 and y is 50 -
  // 2 = 48.
  EXPECT_EQ(std::tuple(sprites[1].x, sprites[1].y, sprites[1].width, sprites[1].height), std::tuple(47, 48, 6u, 2u));
  EXPECT_EQ(std::tuple(sprites[2].x, sprites[2].y, sprites[2].width, sprites[2].height), std::tuple(99, 49, 1u, 1u));
}

TEST(MenuResources, DecodesRecordsUpToFourteenByIndex) {
  std::vector<FlatSprite> sprites;
  // Ids fall from 900 to 884 while the index rises, so picking records by id instead of by place
  // would give different results.
  for (std::uint16_t i = 0; i < 17; ++i) sprites.push_back({static_cast<std::uint16_t>(900 - i), 2, 1, i});
  const auto level = sprites_level(sprites);
  ASSERT_TRUE(level.sprites);
  // Records 8 to 14 make seven. Records 15 and 16 exist too but lie past the last icon, which is
  // why starting at 15 yields nothing.
  EXPECT_EQ(MenuResources::decode_range(*level.sprites, 8).size(), 7u);
  EXPECT_EQ(MenuResources::decode_range(*level.sprites, 9).size(), 6u);
  EXPECT_TRUE(MenuResources::decode_range(*level.sprites, 15).empty());
  const auto icons = MenuResources::decode_range(*level.sprites, 14);
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].size_and_origin[0], 2);
  EXPECT_EQ(icons[0].size_and_origin[1], 1);
}

// The sample installation carries the billboard's layout, its frame sprite, the
// full-frame pictures and a game string for every number the menus name.
TEST(SampleFrontEnd, PicturesLayoutAndStrings) {
  testkit::TempDir dir;
  ASSERT_EQ(testkit::run_process({QEL_SAMPLE_TOOL, dir.path()}).exit_code, 0);
  auto session = session::GameSession::init(dir.path());
  ASSERT_TRUE(session) << session.error().to_string();
  ASSERT_TRUE(session->load_auxiliary_ovl(3, 1));
  const auto& cache = session->cache();

  const auto layout = MenuBillboardLayout::from_cache(cache);
  ASSERT_TRUE(layout.present);
  EXPECT_EQ(layout.height_value, 480);
  EXPECT_EQ(layout.logical_width, 640);
  EXPECT_EQ(layout.logical_height, 480);

  RecordingRenderer renderer;
  std::uint8_t step = 1;
  // The loop supplies just the expected ids; the step moves on inside the call. After eight
  // pictures it must be back at 0, which marks the end of the sequence.
  for (std::uint16_t id : FULL_FRAME_SPRITES) {
    const auto command = prepare_full_frame_sprite_command(renderer, cache, step);
    ASSERT_TRUE(command) << id;
    EXPECT_EQ(command->sprite_id, id);
    EXPECT_EQ(command->width, 64u);
  }
  EXPECT_EQ(step, 0);

  // More than 323 strings means that index 323 itself can be read.
  EXPECT_GT(cache.global_strings().size(), 323u);

  // The backdrop, the list screens' prop and the option ring's props.
  EXPECT_TRUE(cache.global_model(BACKDROP_MODEL));
  EXPECT_TRUE(cache.global_model(73));
  for (const char* prop : {"player4", "slopt", "screenop", "sfxopt", "psjoypad", "optexit", "multipc"}) {
    EXPECT_TRUE(cache.global_model_by_name(prop)) << prop;
  }
}

}  // namespace
}  // namespace qel_game::menu_billboard::menu_billboard_test
