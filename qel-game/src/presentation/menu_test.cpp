// Menu frames: the option ring, the list screens and their fallbacks.
#include "qel_game/presentation/menu.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_render/gl_backend/golden_frames.hpp"
#include "qel_render/renderer_factory.hpp"
#include "qel_render/ui_mapping.hpp"
#include "qel_render/window.hpp"
#include "testkit/model_overlay.hpp"
#include "testkit/recording_renderer.hpp"
#include "testkit/sample_models.hpp"

namespace qel_game::menu::menu_test {
namespace {

using resource_cache::ResourceCache;
using testkit::RecordingRenderer;

// An opaque picture of `size` × `size` pixels in one colour. The loop appends four bytes per
// pixel, so `size` 2 yields 16 bytes and `size` 0 an image without pixels.
Image square(std::uint32_t size, std::array<std::uint8_t, 3> colour) {
  Image image{{}, size, size};
  for (std::uint32_t i = 0; i < size * size; ++i)
    image.rgba.insert(image.rgba.end(), {colour[0], colour[1], colour[2], 255});
  return image;
}

// A row with the fields the scenes read. Highlighting is separate from the view's cursor and from
// `selectable`, so a test can set a combination such as highlighted but not selectable.
MenuSceneRow row(std::string label, bool selectable, bool highlighted = false,
                 std::optional<std::string> value = std::nullopt) {
  MenuSceneRow r;
  r.label = std::move(label);
  r.selectable = selectable;
  r.highlighted = highlighted;
  r.value = std::move(value);
  return r;
}

// A view drawn as the option ring. Clearing `list` is what selects the ring; the list tests leave
// the field at its default. The labels repeat from the fifth row on, so `ring(5)` ends with a
// second "Single Player".
MenuSceneView ring(std::size_t rows) {
  MenuSceneView view;
  view.list = false;
  const char* labels[] = {"Single Player", "Multiplayer", "Options", "Quit"};
  for (std::size_t i = 0; i < rows; ++i) view.rows.push_back(row(labels[i % 4], true));
  return view;
}

// One picture for each of the four labels of `ring`, in clearly different colours so that a
// swapped pair shows in the golden frame.
std::vector<Image> ring_icons() {
  return {square(64, {220, 60, 60}), square(64, {60, 200, 60}), square(64, {60, 90, 230}), square(64, {230, 200, 40})};
}

// The bar has one character per step, so its length equals `steps`. A filled cell is \x1e wherever
// it stands; an empty one is \x1b in the first place, \x1d in the last and \x1c between. Level 1
// of 3 gives filled, empty middle, empty end. With a single empty step the first cell's character
// wins over the last one's, and no steps give an empty text.
TEST(LevelBar, CapsAndFilledCells) {
  struct Case {
    std::uint32_t level, steps;
    std::string text;
  };
  const Case cases[] = {
      {0, 15, "\x1b" + std::string(13, '\x1c') + "\x1d"},
      {15, 15, std::string(15, '\x1e')},
      {1, 3, "\x1e\x1c\x1d"},
      {0, 1, "\x1b"},
      {0, 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(level_bar_text(c.level, c.steps), c.text) << c.level << "/" << c.steps;
}

// With one row there is no circle to spread over, so the row takes the front place: x is half of
// 640, y is 0.51 × 480 = 244.8, at full size and brightness.
TEST(Ring2d, OneRowSitsAtTheFrontCentre) {
  const auto p = ring_placement(0, 1, 0, 0, 640, 480);
  EXPECT_FLOAT_EQ(p.x, 320);
  EXPECT_FLOAT_EQ(p.y, 0.51f * 480);
  EXPECT_FLOAT_EQ(p.scale, 1);
  EXPECT_FLOAT_EQ(p.brightness, 1);
}

// The ring draws the same four icons in both states, and the countdown drops the four text sprites
// around them, hence 4 against 8. Each state gets a fresh renderer because the recorder
// accumulates its calls.
TEST(Ring2d, TitleAndHintAbsentInTheCountdown) {
  const auto view = ring(4);
  const auto icons = ring_icons();
  for (std::uint8_t state : {transition::INTERACTIVE, transition::COUNTDOWN}) {
    RecordingRenderer renderer;
    MenuSceneInput input;
    input.state = state;
    input.view = &view;
    input.ring_images = icons;
    render_menu_scene(renderer, ResourceCache(std::vector<level::LevelState>{}), input);
    const auto sprites = renderer.all<RecordingRenderer::Sprite>();
    // Four icons; outside the countdown also the title, the cursor's label, the hint and the credit line.
    EXPECT_EQ(sprites.size(), state == transition::COUNTDOWN ? 4u : 8u) << int{state};
    ASSERT_FALSE(renderer.all<RecordingRenderer::Clear>().empty());
  }
  // The same ring with `ring_images` left empty. Its rows are not props either, so there is
  // nothing to draw them with, and the scene stops instead of showing an empty ring.
  RecordingRenderer renderer;
  MenuSceneInput input;
  input.view = &view;
  EXPECT_THROW(render_menu_scene(renderer, ResourceCache(std::vector<level::LevelState>{}), input), qel_core::FatalStop)
      << "a ring without its pictures";
}

// Input the scene cannot do without stops it with `FatalStop`. States 0 and 4 lack the view; the
// third case has a view, but it is a list without a billboard snapshot. The list tests further
// down therefore set one, except where the list lies over a captured picture.
TEST(MenuScene, SnapshotsAreRequired) {
  MenuSceneView list;
  list.rows.push_back(row("Back", true));
  struct Case {
    std::uint8_t state;
    const MenuSceneView* view;
  };
  const Case cases[] = {{0, nullptr}, {4, nullptr}, {transition::INTERACTIVE, &list}};
  for (const auto& c : cases) {
    RecordingRenderer renderer;
    MenuSceneInput input;
    input.state = c.state;
    input.view = c.view;
    EXPECT_THROW(render_menu_scene(renderer, ResourceCache(std::vector<level::LevelState>{}), input),
                 qel_core::FatalStop)
        << int{c.state};
  }
}

// Without fonts the rows fall back to the built-in text, one sprite per row. While opening, the
// rows and the title are held back; once interactive there are five sprites: the title, three rows
// and the credit line.
TEST(MenuScene, PlainRowsWithoutFontsOnlyWhenInteractive) {
  MenuSceneView list;
  list.title = "Options";
  list.rows.push_back(row("Sound", true, true, "7"));
  list.rows.push_back(row("Back", true));
  list.rows.push_back(row("Heading", false));
  for (std::uint8_t state : {transition::OPENING, transition::INTERACTIVE}) {
    RecordingRenderer renderer;
    MenuSceneInput input;
    input.state = state;
    input.view = &list;
    input.billboard = BillboardSnapshot{};
    render_menu_scene(renderer, ResourceCache(std::vector<level::LevelState>{}), input);
    const auto sprites = renderer.all<RecordingRenderer::Sprite>();
    if (state == transition::OPENING) {
      EXPECT_EQ(sprites.size(), 1u) << "only the credit line while the menu opens";
      continue;
    }
    // An assertion that ends the test, since the checks below index the sprites.
    ASSERT_EQ(sprites.size(), 5u);
    EXPECT_EQ(sprites[0].y, 80) << "title at h / 6";
    EXPECT_EQ(sprites[1].width, 8u * 8) << "\"Sound: 7\"";
    // Three rows of 30 pixels make a block of 90, centred in the height of 480: the first row is
    // at 195 and the second at 225.
    EXPECT_EQ(sprites[1].y, (480 - 90) / 2);
    EXPECT_EQ(sprites[2].y, (480 - 90) / 2 + 30);
    // The colour of the first pixel that is not transparent, which is the text colour because a
    // text sprite has a single one. A wholly transparent sprite yields black, which matches none
    // of the expected colours.
    const auto first_lit = [](const RecordingRenderer::Sprite& s) {
      for (std::size_t i = 0; i + 3 < s.rgba.size(); i += 4) {
        if (s.rgba[i + 3] != 0) return std::array<std::uint8_t, 3>{s.rgba[i], s.rgba[i + 1], s.rgba[i + 2]};
      }
      return std::array<std::uint8_t, 3>{};
    };
    EXPECT_EQ(first_lit(sprites[1]), (std::array<std::uint8_t, 3>{255, 255, 0})) << "the cursor row";
    EXPECT_EQ(first_lit(sprites[2]), (std::array<std::uint8_t, 3>{60, 200, 60})) << "selectable";
    // 40 percent of the selectable colour: 200 becomes 80 and 60 becomes 24.
    EXPECT_EQ(first_lit(sprites[3]), (std::array<std::uint8_t, 3>{24, 80, 24})) << "not selectable";
  }
}

// Global models 0 to 3 (a wedge, a cube, a pyramid and a wedge) in system
// overlay 2, and the menus' overlay 3 holding model 73 (a cube).
ResourceCache prop_cache() {
  std::vector<level::LevelState> layers;
  layers.push_back(testkit::model_overlay(
      2, {testkit::wedge_model(), testkit::cube_model(), testkit::pyramid_model(), testkit::wedge_model()}));
  // Colours 0 to 15 for the solids' faces: red, green and blue ramps; the
  // menus' background, colour 32, a dark blue.
  auto& palette = layers.back().color_palettes.emplace();
  // `raw` packs the top five bits of each channel with red highest, while the entry also keeps the
  // full bytes. For (16, 24, 72) that is 2 << 10 | 3 << 5 | 9 = 2153.
  const auto colour = [](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const auto raw = static_cast<std::uint16_t>((r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
    return qel_formats::palette::ColorPaletteEntry{raw, r, g, b};
  };
  // The index modulo 3 picks the channel that carries the ramp, so entry 4 is (60, 231, 120). The
  // ramp ends at 255 - 6 × 31 = 69 and so stays within a byte. Exactly 32 entries are needed here,
  // because the background colour appended next must land on index 32.
  for (std::uint8_t i = 0; i < 32; ++i) {
    const auto bright = static_cast<std::uint8_t>(255 - 6 * i);
    palette.push_back(colour(i % 3 == 0 ? bright : 60, i % 3 == 1 ? bright : 90, i % 3 == 2 ? bright : 120));
  }
  palette.push_back(colour(16, 24, 72));
  // The pyramids are fillers that move the cube to index `HEADER_PROP_MODEL` - 13 of the overlay,
  // which is 60 for model 73. Being pyramids, they also differ visibly from the cube if the lookup
  // is off by one.
  std::vector<testkit::ModelSpec> menu_models(HEADER_PROP_MODEL - 13, testkit::pyramid_model());
  menu_models.push_back(testkit::cube_model());
  // This may reallocate `layers` and leave `palette` dangling, so the palette has to be complete
  // before this point.
  layers.push_back(testkit::model_overlay(3, std::move(menu_models)));
  return ResourceCache(std::move(layers));
}

// A backdrop that is visible and lit. Its distance is in hundredths of a view unit: 3000 puts the
// model's origin at z = -30, the value the scene tests expect.
menu_billboard::MenuBackdropParams shown_backdrop() {
  menu_billboard::MenuBackdropParams p;
  p.fog = menu_billboard::HANDOFF_FOG;
  p.distance = 3000.0f;
  p.strength = 100;
  p.shown = 1;
  p.lit = 1;
  return p;
}

// The origins of the model bodies in the order they were drawn, each once.
std::vector<std::array<float, 3>> body_origins(const RecordingRenderer& renderer) {
  std::vector<std::array<float, 3>> out;
  for (const auto& b : renderer.all<RecordingRenderer::ModelBody>()) {
    // One model can be recorded as several bodies with the same origin, which count once here.
    // Only neighbours are compared, so two models drawn one after the other at the same place
    // would also merge.
    if (out.empty() || out.back() != b.origin) out.push_back(b.origin);
  }
  return out;
}

// The projection offsets of the cameras in the order they were set. An offset runs from -1 to 1
// across the view, and (0, 0) is its middle.
std::vector<std::array<float, 2>> camera_centres(const RecordingRenderer& renderer) {
  std::vector<std::array<float, 2>> out;
  for (const auto& c : renderer.all<qel_render::camera::Camera>()) out.push_back(c.projection_offset);
  return out;
}

// Without a layout height the camera looks at the middle with the standard field of view under
// either policy. With a height, the plain interface only shifts the centre, while the scaled one
// must also follow the interface's scale and offset, so that a prop stays beside the text it
// belongs to.
TEST(PropCamera, CentreOnTheLayoutPointOfAPlainOrScaledInterface) {
  struct Case {
    qel_render::UiSubmissionPolicy policy;
    std::pair<std::uint32_t, std::uint32_t> viewport;
  };
  const Case cases[] = {{qel_render::UiSubmissionPolicy::TopLeft, {640, 480}},
                        {qel_render::UiSubmissionPolicy::TopLeft, {1280, 720}},
                        {qel_render::UiSubmissionPolicy::CenteredScaled, {640, 480}},
                        {qel_render::UiSubmissionPolicy::CenteredScaled, {1280, 720}}};
  for (const auto& c : cases) {
    RecordingRenderer renderer;
    renderer.policy = c.policy;
    renderer.viewport = c.viewport;
    const auto [w, h] = c.viewport;
    const auto middle = prop_camera(renderer, 640, 480, std::nullopt);
    EXPECT_EQ(middle.projection_offset, (std::array<float, 2>{}));
    EXPECT_FLOAT_EQ(middle.fov_y, 0.87964594f);
    EXPECT_FLOAT_EQ(middle.aspect, static_cast<float>(w) / static_cast<float>(h));
    const auto camera = prop_camera(renderer, 640, 480, 106.0f);
    if (c.policy != qel_render::UiSubmissionPolicy::CenteredScaled) {
      // A logical height of 106 out of 480 becomes 2 × 106 / 480 - 1, about -0.558. Negative
      // values lie above the middle.
      EXPECT_FLOAT_EQ(camera.projection_offset[1], 2.0f * 106.0f / 480.0f - 1.0f);
      EXPECT_FLOAT_EQ(camera.fov_y, 0.87964594f);
      continue;
    }
    // The centre lands where the interface mapping puts (320, 106), and the
    // view keeps the interface's scale.
    const auto mapping = qel_render::ui_mapping::UiMapping::create(w, h, 640, 480, c.policy);
    // Turns the offset back into window pixels: -1 is pixel 0 and 0 is half the size. The expected
    // point is truncated to a whole pixel before the mapping's offset is added, as the comparison
    // needs to within a thousandth.
    const float x = (camera.projection_offset[0] + 1.0f) / 2.0f * static_cast<float>(w);
    const float y = (camera.projection_offset[1] + 1.0f) / 2.0f * static_cast<float>(h);
    EXPECT_NEAR(x, std::trunc(320.0f * mapping.scale) + static_cast<float>(mapping.offset_x), 1e-3);
    EXPECT_NEAR(y, std::trunc(106.0f * mapping.scale) + static_cast<float>(mapping.offset_y), 1e-3);
    // 0.47056428 is the tangent of half the standard field of view. When 480 × scale equals the
    // window height the angle is unchanged; when the interface is smaller than the window the
    // angle widens, so props keep their size relative to the interface.
    EXPECT_NEAR(std::tan(camera.fov_y / 2.0f) * 480.0f * mapping.scale / static_cast<float>(h), 0.47056428f, 1e-5);
  }
}

// Both props are on screen in all three states, but only the screen's own prop moves. The header
// prop stays at z = -29, and the backdrop keeps its place.
TEST(ListScreen, PropsSlideWhileTheMenuOpensOrCloses) {
  const auto cache = prop_cache();
  model_color::ModelMaterialCache materials;
  MenuSceneView list;
  list.rows.push_back(row("Sound", true, true, "7"));
  list.header_prop = true;
  list.own_prop = 2;
  struct Case {
    std::uint8_t state;
    std::uint32_t timer;
    float depth;  // of the screen's own prop, hundredths
    float lift;   // of its centre, logical pixels
  };
  // Worked out, the own prop stands at z = -106.92 while opening at 0x4000, at -45.48 while
  // closing at 0x6000 and at -25 when open. Closing also lowers its centre by 0x1000 >> 6 = 64
  // logical pixels, from 170 to 234.
  const Case cases[] = {
      {transition::OPENING, 0x4000, 2500 + 0x2000, 0},
      {transition::CLOSING, 0x6000, 2500 + 0x800, 0x1000 >> 6},
      {transition::INTERACTIVE, 0, 2500, 0},
  };
  for (const auto& c : cases) {
    RecordingRenderer renderer;
    renderer.policy = qel_render::UiSubmissionPolicy::TopLeft;
    MenuSceneInput input;
    input.state = c.state;
    input.timer = c.timer;
    input.view = &list;
    input.billboard = BillboardSnapshot{};
    input.materials = &materials;
    input.backdrop = shown_backdrop();
    render_menu_scene(renderer, cache, input);
    // The backdrop before the middle of the view, the header prop on point 5,
    // the screen's prop on point 6.
    const std::vector<std::array<float, 2>> centres{
        {0, 0}, {0, 2 * 106.0f / 240 - 1}, {0, 2 * (170.0f + c.lift) / 240 - 1}};
    EXPECT_EQ(camera_centres(renderer), centres) << int{c.state};
    // Drawing order: backdrop, header prop, own prop. `body_origins` keeps that order, so a
    // changed order fails here as well as in the camera list.
    const std::vector<std::array<float, 3>> origins{{0, 0, -30}, {0, -3.2f, -29}, {0, -3.2f, -c.depth / 100}};
    EXPECT_EQ(body_origins(renderer), origins) << int{c.state};
    // Rows only once the menu is open: the credit line alone before.
    EXPECT_EQ(renderer.all<RecordingRenderer::Sprite>().size(), c.state == transition::INTERACTIVE ? 2u : 1u);
  }
}

// Over a captured picture the scene leaves out the backdrop, the billboard and the credit line,
// even though a shown backdrop is passed in. No billboard snapshot is set, and a list drawn this
// way does not need one.
TEST(ListScreen, OverACapturedPictureOnlyPropsAndRows) {
  const auto cache = prop_cache();
  model_color::ModelMaterialCache materials;
  MenuSceneView list;
  list.rows.push_back(row("Continue", true, true));
  list.header_prop = true;
  const Image captured{std::vector<std::uint8_t>(4 * 4 * 4, 9), 4, 4};
  RecordingRenderer renderer;
  MenuSceneInput input;
  input.view = &list;
  input.materials = &materials;
  input.backdrop = shown_backdrop();
  input.over_captured = true;
  input.captured = &captured;
  render_menu_scene(renderer, cache, input);
  // The next checks index calls 1 to 3. Their order matters: the picture covers the cleared frame,
  // and clearing the depth after it lets the props be drawn over the picture whatever depth it
  // left.
  ASSERT_GE(renderer.calls.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<RecordingRenderer::Clear>(renderer.calls[1]));
  EXPECT_TRUE(std::holds_alternative<RecordingRenderer::Fullscreen>(renderer.calls[2]));
  EXPECT_TRUE(std::holds_alternative<RecordingRenderer::ClearDepth>(renderer.calls[3]));
  EXPECT_EQ(body_origins(renderer), (std::vector<std::array<float, 3>>{{0, -3.2f, -29}})) << "no backdrop";
  EXPECT_TRUE(renderer.all<RecordingRenderer::DepthSprite>().empty());
  EXPECT_EQ(renderer.all<RecordingRenderer::Sprite>().size(), 1u) << "the row, no credit line";
}

// Missing props are skipped and do not stop the scene. Without model support neither is drawn;
// with it the header prop still appears although model 4000 cannot be found.
TEST(ListScreen, PropsNeedModelSupportAndTheirModels) {
  const auto cache = prop_cache();
  model_color::ModelMaterialCache materials;
  MenuSceneView list;
  list.header_prop = true;
  list.own_prop = 4000;  // not in the data
  for (const bool models : {false, true}) {
    RecordingRenderer renderer;
    renderer.models = models;
    MenuSceneInput input;
    input.view = &list;
    input.billboard = BillboardSnapshot{};
    input.materials = &materials;
    render_menu_scene(renderer, cache, input);
    EXPECT_EQ(body_origins(renderer).size(), models ? 1u : 0u) << "the header prop only";
  }
}

// A ring with one prop row per model, its labels taken from `ring`. Tests may pass a model the
// cache does not hold, or clear `prop` on a row afterwards, to force the icon ring.
MenuSceneView prop_ring(std::vector<std::uint64_t> models) {
  MenuSceneView view = ring(models.size());
  for (std::size_t i = 0; i < models.size(); ++i) {
    view.rows[i].prop = true;
    view.rows[i].model = models[i];
  }
  return view;
}

// Bodies are recorded in row order after the backdrop, so row i is `origins[i + 1]`; the cursor on
// row 1 makes `origins[2]` the front one. The ring is centred at depth 35 with a radius of 12: the
// front is at -23, the back at -47 and the two sides at -35.
TEST(Ring3d, PropsStandRoundTheRingWithTheCursorInFront) {
  const auto cache = prop_cache();
  model_color::ModelMaterialCache materials;
  auto view = prop_ring({0, 2, 3, 2});
  view.cursor = 1;
  RecordingRenderer renderer;
  renderer.policy = qel_render::UiSubmissionPolicy::TopLeft;
  MenuSceneInput input;
  input.view = &view;
  input.materials = &materials;
  input.backdrop = shown_backdrop();
  render_menu_scene(renderer, cache, input);
  // The branding first, then the camera on point 0, the backdrop and the four props.
  const auto sprites = renderer.all<RecordingRenderer::Sprite>();
  ASSERT_EQ(sprites.size(), 2u) << "the credit line and the cursor row's label";
  EXPECT_EQ(camera_centres(renderer), (std::vector<std::array<float, 2>>{{0, 2 * 155.0f / 240 - 1}}));
  const auto origins = body_origins(renderer);
  ASSERT_EQ(origins.size(), 5u);
  EXPECT_EQ(origins[0], (std::array<float, 3>{0, 0, -30})) << "the backdrop";
  // Compares each axis within 0.3 units, far less than the distance between neighbouring places on
  // the ring.
  const auto near = [](std::array<float, 3> a, std::array<float, 3> b) {
    return std::abs(a[0] - b[0]) < 0.3f && std::abs(a[1] - b[1]) < 0.3f && std::abs(a[2] - b[2]) < 0.3f;
  };
  EXPECT_TRUE(near(origins[2], {0, -3.2f, -23})) << "the cursor row in front";
  EXPECT_TRUE(near(origins[1], {-8, 0, -35})) << "a quarter turn to the left";
  EXPECT_TRUE(near(origins[3], {8, 0, -35})) << "a quarter turn to the right";
  EXPECT_TRUE(near(origins[4], {0, 3.2f, -47})) << "at the back";
  // Without fonts the label is yellow at 11/12 of the height.
  EXPECT_EQ(sprites[1].y, 440);
  EXPECT_EQ(sprites[1].width, 8u * view.rows[1].label.size());
}

// The cursor is left on row 0, so that prop comes first. It gets a raised or lowered centre of its
// own, and the base camera has to be set again before the next prop, or the rest of the ring would
// shift with it. No backdrop is given, hence three origins.
TEST(Ring3d, TheCursorRowComesForwardOnItsOwnCameraWhileClosing) {
  const auto cache = prop_cache();
  model_color::ModelMaterialCache materials;
  auto view = prop_ring({0, 2, 3});
  RecordingRenderer renderer;
  renderer.policy = qel_render::UiSubmissionPolicy::TopLeft;
  MenuSceneInput input;
  input.state = transition::CLOSING;
  input.timer = 0x5000;
  input.view = &view;
  input.materials = &materials;
  render_menu_scene(renderer, cache, input);
  const float base = 2 * 155.0f / 240 - 1;
  // The shift is 0x2000 >> 6 = 128 logical pixels, which moves the centre from 155 to 283, past
  // the lower edge of a 240 high layout.
  const float lifted = 2 * (155.0f + (0x2000 >> 6)) / 240 - 1;
  EXPECT_EQ(camera_centres(renderer), (std::vector<std::array<float, 2>>{{0, base}, {0, lifted}, {0, base}}));
  const auto origins = body_origins(renderer);
  ASSERT_EQ(origins.size(), 3u);
  // From the front place at 3500 - 1200 = 2300 the prop has come 0x2000 / 16 = 512 closer, to z =
  // -17.88.
  EXPECT_NEAR(origins[0][2], -(3500 - 1200 - 0x2000 / 16) / 100.0f, 0.01f) << "the cursor row comes forward";
  EXPECT_LT(origins[1][2], -(3500 + 0x1000) / 100.0f) << "the others recede";
  EXPECT_EQ(renderer.all<RecordingRenderer::Sprite>().size(), 1u) << "no label while closing";
}

// The choice is made for the whole ring: a single row that cannot be drawn as a model turns all of
// them into icons, so props and icons are not mixed. That leaves three icons and the four text
// sprites of the flat ring.
TEST(Ring3d, TwoDimensionalUnlessEveryRowIsADrawableProp) {
  const auto cache = prop_cache();
  model_color::ModelMaterialCache materials;
  const auto icons = ring_icons();
  struct Case {
    const char* name;
    MenuSceneView view;
    bool models;
  };
  auto not_a_prop = prop_ring({0, 2, 3});
  // The row keeps its valid model number, so the flag alone decides this case.
  not_a_prop.rows[1].prop = false;
  const Case cases[] = {{"a model missing", prop_ring({0, 2, 4000}), true},
                        {"a row without a prop", not_a_prop, true},
                        {"no model support", prop_ring({0, 2, 3}), false}};
  for (const auto& c : cases) {
    RecordingRenderer renderer;
    renderer.models = c.models;
    MenuSceneInput input;
    input.view = &c.view;
    input.materials = &materials;
    input.ring_images = icons;
    render_menu_scene(renderer, cache, input);
    EXPECT_TRUE(renderer.all<RecordingRenderer::ModelBody>().empty()) << c.name;
    EXPECT_EQ(renderer.all<RecordingRenderer::Sprite>().size(), 3u + 4u) << c.name;
  }
}

// The front end needs no view, only the billboard. The backdrop uses a single camera on the
// middle, and the branding has to come last so that nothing covers it.
TEST(FrontEndScene, BackdropBehindTheBillboardAndBranding) {
  const auto cache = prop_cache();
  model_color::ModelMaterialCache materials;
  RecordingRenderer renderer;
  renderer.policy = qel_render::UiSubmissionPolicy::TopLeft;
  MenuSceneInput input;
  input.state = transition::FRONT_END;
  input.billboard = BillboardSnapshot{};
  input.materials = &materials;
  input.backdrop = shown_backdrop();
  render_menu_scene(renderer, cache, input);
  EXPECT_EQ(camera_centres(renderer), (std::vector<std::array<float, 2>>{{0, 0}}));
  EXPECT_EQ(body_origins(renderer), (std::vector<std::array<float, 3>>{{0, 0, -30}}));
  EXPECT_TRUE(std::holds_alternative<RecordingRenderer::Sprite>(renderer.calls.back())) << "the credit line last";
}

// The count grows with `r` and is held between 0 and the length of the text. Negative values show
// nothing, an empty text stays at 0, and the two extremes of the 64-bit range must not overflow
// into a wrong count.
TEST(Typewriter, RevealedCharacters) {
  struct Case {
    std::size_t characters;
    std::int64_t r;
    std::size_t shown;
  };
  const Case cases[] = {{5, 0, 0},   {5, -50, 0}, {5, 100, 1},       {5, 200, 3},      {5, 327, 5},
                        {5, 400, 5}, {0, 400, 0}, {5, INT64_MAX, 5}, {5, INT64_MIN, 0}};
  for (const auto& c : cases) EXPECT_EQ(revealed_characters(c.characters, c.r), c.shown) << c.characters << " " << c.r;
}

// Two fonts of square glyphs for every printable character: the first 6 × 8
// sitting one pixel below the baseline, the second 6 × 12 standing one above it.
menu_text::MenuFonts square_fonts() {
  menu_text::MenuFonts fonts;
  const auto font = [](std::uint32_t height, float bottom) {
    menu_text::MenuFont f;
    f.glyphs.resize(128);
    // Codes below 32 keep an empty slot. The advance is given twice and has to agree: 700 font
    // units at the default scale of 100 per logical pixel are 7 pixels, one more than the glyph's
    // width.
    for (std::size_t c = 32; c < 128; ++c) {
      menu_text::Glyph g;
      g.width = 6;
      g.height = height;
      g.pixels.assign(std::size_t{6} * height * 4, 200);
      g.advance = 700;
      g.scaled_advance = 7;
      g.bottom_offset = bottom;
      f.glyphs[c] = std::move(g);
    }
    f.line_height_value = 14;
    return f;
  };
  fonts.first = font(8, 1.0f);
  fonts.second = font(12, -1.0f);
  // `layout_points` stays empty, so the list falls back to its default origin, on which the
  // expected positions in the tests below rest.
  fonts.logical_width = 640;
  fonts.logical_height = 480;
  return fonts;
}

// Counts the glyphs drawn inside the clip window, row by row, to check both the window and the
// typing. One glyph is one sprite here, so the counts are the revealed characters.
TEST(ListScreen, RowsClippedToTheirWindowAndTypedOut) {
  const auto fonts = square_fonts();
  MenuSceneView list;
  for (const char* label : {"Sound", "Music", "Speed", "Back"}) list.rows.push_back(row(label, true, true));
  struct Case {
    bool running;
    std::optional<std::size_t> typing_row;
    std::array<std::size_t, 4> glyphs;  // per row
  };
  const Case cases[] = {
      {false, std::nullopt, {5, 5, 5, 4}},
      {true, std::nullopt, {3, 1, 0, 0}},  // clock 200: rows 0 and 1 part typed, the rest not yet
      {true, 2, {3, 1, 5, 0}},             // the row being typed goes by its own value
  };
  for (const auto& c : cases) {
    RecordingRenderer renderer;
    MenuSceneInput input;
    input.view = &list;
    input.billboard = BillboardSnapshot{};
    input.fonts = &fonts;
    // While this is false the clock is ignored and rows show in full. While it runs, the counts
    // fit `revealed_characters` with 100 less on the clock per row: 200 shows 3 characters, 100
    // shows 1 and 0 shows none.
    input.reveal_running = c.running;
    input.reveal_clock = 200;
    input.typing_row = c.typing_row;
    input.typing_value = 400;
    render_menu_scene(renderer, ResourceCache(std::vector<level::LevelState>{}), input);
    // Rows from the default origin (67, 105), 14 apart; a window of five rows
    // reaching from 12 above the first baseline to 2 below the fifth.
    const auto clips = renderer.all<RecordingRenderer::Clip>();
    ASSERT_EQ(clips.size(), 2u);
    // The window starts at 106 - 12 = 94 and ends at 164, which makes 70 pixels, five rows of 14.
    // The second clip call has no rectangle and lifts the window again.
    EXPECT_EQ(clips[0].rect, (qel_render::ClipRect{0, 106 - 12, 640, (106 + 4 * 14 + 2) - (106 - 12)}));
    EXPECT_FALSE(clips[1].rect);
    std::array<std::size_t, 4> glyphs{};
    bool inside = false;
    for (const auto& call : renderer.calls) {
      // Follows the clip state through the calls in order, so sprites drawn before or after the
      // window, such as the credit line, are not counted.
      if (const auto* clip = std::get_if<RecordingRenderer::Clip>(&call)) inside = clip->rect.has_value();
      const auto* sprite = std::get_if<RecordingRenderer::Sprite>(&call);
      if (!sprite || !inside) continue;
      // The cursor row is drawn in the tall font, the others in the short one.
      const std::int32_t top_of_row0 = sprite->height == 12 ? 106 - 12 + 1 - 1 : 106 + 1 - 8 + 1;
      // A short glyph of row 0 starts at 100 and one of row 1 at 114, which gives slot 1. A sprite
      // a full row too high gives a negative quotient, which the cast turns into a huge number, so
      // the assertion below catches it before the array is indexed.
      const auto slot = static_cast<std::size_t>((sprite->y - top_of_row0) / 14);
      ASSERT_LT(slot, glyphs.size());
      ++glyphs[slot];
    }
    EXPECT_EQ(glyphs, c.glyphs) << c.running << c.typing_row.has_value();
  }
}

TEST(ListScreen, IconsScaledToTheRowAndDimmedUnlessHighlighted) {
  const auto fonts = square_fonts();
  MenuSceneView list;
  // Neither row is selectable, so only the highlight can explain a difference in brightness. The
  // empty labels add no glyphs.
  list.rows.push_back(row("", false, true));
  list.rows.push_back(row("", false, false));
  for (auto& r : list.rows) r.icon = square(2, {255, 0, 0});
  RecordingRenderer renderer;
  MenuSceneInput input;
  input.view = &list;
  input.billboard = BillboardSnapshot{};
  input.fonts = &fonts;
  render_menu_scene(renderer, ResourceCache(std::vector<level::LevelState>{}), input);
  std::vector<RecordingRenderer::Sprite> icons;
  for (const auto& s : renderer.all<RecordingRenderer::Sprite>())
    if (s.width == 14) icons.push_back(s);
  ASSERT_EQ(icons.size(), 2u);
  // As tall as a row, the right edge on the value column (67 + 185).
  EXPECT_EQ(icons[0].height, 14u);
  EXPECT_EQ(icons[0].x, 67 + 185 - 14);
  EXPECT_EQ(icons[0].y, 106 + 1 - 14);
  EXPECT_EQ(icons[1].y, 106 + 1);
  EXPECT_EQ(icons[0].at(5, 5), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(icons[1].at(5, 5), (std::array<std::uint8_t, 4>{96, 0, 0, 255}));
}

// The front-end option ring as the software renderer shows it.
TEST(Ring2d, GoldenFrameOnTheSoftwareRenderer) {
  auto window = qel_render::window::GameWindow::create(true);
  ASSERT_TRUE(window) << window.error();
  auto made = qel_render::create_renderer(*window, 640, 480, true, false, {});
  ASSERT_TRUE(made) << made.error();
  auto& renderer = *made->renderer;
  auto view = ring(4);
  view.cursor = 1;
  const auto icons = ring_icons();
  MenuSceneInput input;
  input.view = &view;
  input.ring_images = icons;
  render_menu_scene(renderer, ResourceCache(std::vector<level::LevelState>{}), input);
  const auto frame = renderer.capture_frame(false);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->width, 640u);
  // Row 0 of the frame is the top one. The row offset is computed in `size_t` before the four
  // bytes per pixel are applied.
  const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * frame->width + x) * 4;
    return std::array<int, 3>{frame->rgba[i], frame->rgba[i + 1], frame->rgba[i + 2]};
  };
  // The background is (5, 5, 20) as the renderer keeps 5, 6 and 5 bits of it.
  const auto bg = pixel(2, 2);
  // Only the kept bits are compared: red must lie in 0 to 7, green in 4 to 7 and blue in 16 to 23,
  // however the renderer fills the lost low bits.
  EXPECT_EQ(bg[0] >> 3, 5 >> 3);
  EXPECT_EQ(bg[1] >> 2, 5 >> 2);
  EXPECT_EQ(bg[2] >> 3, 20 >> 3);
  // Somewhere on the title's rows, centred, a yellow pixel; on the hint's rows a cyan one.
  const auto any_in_rows = [&](std::uint32_t top, std::array<int, 3> colour) {
    // Twelve rows are the height of the built-in font, and the 80 columns are centred on 320, so a
    // text that is not centred is likely to miss them.
    for (std::uint32_t y = top; y < top + 12; ++y) {
      for (std::uint32_t x = 280; x < 360; ++x) {
        const auto p = pixel(x, y);
        // The tolerance of 8 is one step of a five-bit channel, so the reduced colour depth does
        // not fail the comparison.
        if (std::abs(p[0] - colour[0]) <= 8 && std::abs(p[1] - colour[1]) <= 8 && std::abs(p[2] - colour[2]) <= 8) {
          return true;
        }
      }
    }
    return false;
  };
  EXPECT_TRUE(any_in_rows(60, {255, 255, 0}));
  EXPECT_TRUE(any_in_rows(420, {0, 200, 200}));
  // The path is built from `__FILE__`, so the picture belongs beside this source and not in the
  // build directory.
  qel_render::gl_backend::golden::expect_matches_reviewed(
      *frame, std::filesystem::path(__FILE__).parent_path() / "menu_ring_golden.png");
}

// The option ring of the sample solids around the cursor's wedge, the cube of
// the backdrop behind them, as the software renderer shows it.
TEST(Ring3d, GoldenFrameOnTheSoftwareRenderer) {
  auto window = qel_render::window::GameWindow::create(true);
  ASSERT_TRUE(window) << window.error();
  auto made = qel_render::create_renderer(*window, 640, 480, true, false, {});
  ASSERT_TRUE(made) << made.error();
  auto& renderer = *made->renderer;
  const auto cache = prop_cache();
  model_color::ModelMaterialCache materials;
  auto view = prop_ring({0, 1, 2, 3, 2});
  view.prop_angle = 0x2000;
  MenuSceneInput input;
  input.view = &view;
  input.materials = &materials;
  input.backdrop = shown_backdrop();
  // At 3000 the cube would stand at z = -30, inside a ring that reaches from about -23 to -47;
  // 6000 puts it at -60, behind all of the solids.
  input.backdrop->distance = 6000.0f;
  render_menu_scene(renderer, cache, input);
  const auto frame = renderer.capture_frame(false);
  ASSERT_TRUE(frame);
  qel_render::gl_backend::golden::expect_matches_reviewed(
      *frame, std::filesystem::path(__FILE__).parent_path() / "menu_ring_3d_golden.png");
}

}  // namespace
}  // namespace qel_game::menu::menu_test
