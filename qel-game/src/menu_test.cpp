// Menu frames: the option ring, the list screens and their fallbacks.
#include "qel_game/menu.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_render/gl_backend/golden_frames.hpp"
#include "qel_render/renderer_factory.hpp"
#include "qel_render/window.hpp"
#include "testkit/recording_renderer.hpp"

namespace qel_game::menu {
namespace {

using resource_cache::ResourceCache;
using testkit::RecordingRenderer;

// A single opaque colour lets a test tell the pictures apart by any one pixel.
Image square(std::uint32_t size, std::array<std::uint8_t, 3> colour) {
  Image image{{}, size, size};
  for (std::uint32_t i = 0; i < size * size; ++i) image.rgba.insert(image.rgba.end(), {colour[0], colour[1], colour[2], 255});
  return image;
}

MenuSceneRow row(std::string label, bool selectable, bool highlighted = false,
                 std::optional<std::string> value = std::nullopt) {
  MenuSceneRow r;
  r.label = std::move(label);
  r.selectable = selectable;
  r.highlighted = highlighted;
  r.value = std::move(value);
  return r;
}

// Labels repeat after four rows: row 4 is called "Single Player" again. The cursor keeps its
// default unless the test sets it.
MenuSceneView ring(std::size_t rows) {
  MenuSceneView view;
  view.list = false;
  const char* labels[] = {"Single Player", "Multiplayer", "Options", "Quit"};
  for (std::size_t i = 0; i < rows; ++i) view.rows.push_back(row(labels[i % 4], true));
  return view;
}

std::vector<Image> ring_icons() {
  return {square(64, {220, 60, 60}), square(64, {60, 200, 60}), square(64, {60, 90, 230}), square(64, {230, 200, 40})};
}

TEST(LevelBar, CapsAndFilledCells) {
  struct Case {
    std::uint32_t level, steps;
    std::string text;
  };
  // The text has one character per step, and filled cells take the place of the caps: 1 of 3 is a
  // filled cell, an empty cell and the right cap, while 15 of 15 has no cap left. A single empty
  // step is the left cap alone.
  const Case cases[] = {
      {0, 15, "\x1b" + std::string(13, '\x1c') + "\x1d"},
      {15, 15, std::string(15, '\x1e')},
      {1, 3, "\x1e\x1c\x1d"},
      {0, 1, "\x1b"},
      {0, 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(level_bar_text(c.level, c.steps), c.text) << c.level << "/" << c.steps;
}

TEST(Ring2d, OneRowSitsAtTheFrontCentre) {
  const auto p = ring_placement(0, 1, 0, 0, 640, 480);
  // One row of one stands in the middle of the 640 pixel width, at full size and brightness; its
  // height is 0.51 * 480 = 244.8.
  EXPECT_FLOAT_EQ(p.x, 320);
  EXPECT_FLOAT_EQ(p.y, 0.51f * 480);
  EXPECT_FLOAT_EQ(p.scale, 1);
  EXPECT_FLOAT_EQ(p.brightness, 1);
}

TEST(Ring2d, TitleAndHintAbsentInTheCountdown) {
  const auto view = ring(4);
  const auto icons = ring_icons();
  for (std::uint8_t state : {transition::INTERACTIVE, transition::COUNTDOWN}) {
    // A new renderer for each state, so that the sprites of one state are not counted in the
    // other.
    RecordingRenderer renderer;
    MenuSceneInput input;
    input.state = state;
    input.view = &view;
    input.ring_images = icons;
    render_menu_scene(renderer, ResourceCache(std::vector<level::LevelState>{}), input);
    const auto sprites = renderer.all<RecordingRenderer::Sprite>();
    // Four icons; outside the countdown also the title, the cursor's label, the hint and the credit line.
    EXPECT_EQ(sprites.size(), state == transition::COUNTDOWN ? 4u : 8u) << int{state};
    // The frame is cleared in both states, whatever is drawn on it afterwards.
    ASSERT_FALSE(renderer.all<RecordingRenderer::Clear>().empty());
  }
  // The golden frame test draws the same default state with pictures, so here it is the missing
  // ring_images that stop the drawing.
  RecordingRenderer renderer;
  MenuSceneInput input;
  input.view = &view;
  EXPECT_THROW(render_menu_scene(renderer, ResourceCache(std::vector<level::LevelState>{}), input),
               qel_core::FatalStop)
      << "a ring without its pictures";
}

TEST(MenuScene, SnapshotsAreRequired) {
  MenuSceneView list;
  list.rows.push_back(row("Back", true));
  struct Case {
    std::uint8_t state;
    const MenuSceneView* view;
  };
  // States 0 and 4 come without a view. The third case has its list but no billboard, which the
  // plain rows test below supplies before it draws the same state.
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

TEST(MenuScene, PlainRowsWithoutFontsOnlyWhenInteractive) {
  MenuSceneView list;
  list.title = "Options";
  list.rows.push_back(row("Sound", true, true, "7"));
  list.rows.push_back(row("Back", true));
  // A row that cannot be selected is still drawn and takes its place in the height of the list.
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
    // The title, three rows and the credit line. The indices below rely on this order, so the
    // count is asserted first.
    ASSERT_EQ(sprites.size(), 5u);
    EXPECT_EQ(sprites[0].y, 80) << "title at h / 6";
    // Eight characters of 8 pixels each make the sprite 64 wide; the value is joined to the label
    // by a colon and a space.
    EXPECT_EQ(sprites[1].width, 8u * 8) << "\"Sound: 7\"";
    // Three rows, 30 pixels apart, take 90 pixels and are centred in the 480: the first starts at
    // 195, the second at 225.
    EXPECT_EQ(sprites[1].y, (480 - 90) / 2);
    EXPECT_EQ(sprites[2].y, (480 - 90) / 2 + 30);
    // Text pixels share one colour and the rest are transparent, so the first pixel with any alpha
    // gives the colour of the row. A blank sprite gives black, which matches none of the expected
    // colours.
    const auto first_lit = [](const RecordingRenderer::Sprite& s) {
      for (std::size_t i = 0; i + 3 < s.rgba.size(); i += 4) {
        if (s.rgba[i + 3] != 0) return std::array<std::uint8_t, 3>{s.rgba[i], s.rgba[i + 1], s.rgba[i + 2]};
      }
      return std::array<std::uint8_t, 3>{};
    };
    EXPECT_EQ(first_lit(sprites[1]), (std::array<std::uint8_t, 3>{255, 255, 0})) << "the cursor row";
    EXPECT_EQ(first_lit(sprites[2]), (std::array<std::uint8_t, 3>{60, 200, 60})) << "selectable";
    EXPECT_EQ(first_lit(sprites[3]), (std::array<std::uint8_t, 3>{24, 80, 24})) << "not selectable";
  }
}

// The front-end option ring as the software renderer shows it.
TEST(Ring2d, GoldenFrameOnTheSoftwareRenderer) {
  auto window = qel_render::window::GameWindow::create(true);
  ASSERT_TRUE(window) << window.error();
  auto made = qel_render::create_renderer(*window, 640, 480, true, false, {});
  ASSERT_TRUE(made) << made.error();
  auto& renderer = *made->renderer;
  auto view = ring(4);
  // The second entry is chosen, so the stored picture shows the ring with the cursor away from its
  // first row.
  view.cursor = 1;
  const auto icons = ring_icons();
  MenuSceneInput input;
  input.view = &view;
  input.ring_images = icons;
  render_menu_scene(renderer, ResourceCache(std::vector<level::LevelState>{}), input);
  const auto frame = renderer.capture_frame(false);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->width, 640u);
  // Channels are returned as int, so that the differences taken below can go negative without
  // wrapping.
  const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * frame->width + x) * 4;
    return std::array<int, 3>{frame->rgba[i], frame->rgba[i + 1], frame->rgba[i + 2]};
  };
  // The background is (5, 5, 20) as the renderer keeps 5, 6 and 5 bits of it.
  const auto bg = pixel(2, 2);
  // Only the bits that the renderer keeps are compared: red 5 >> 3 is 0, green 5 >> 2 is 1 and
  // blue 20 >> 3 is 2.
  EXPECT_EQ(bg[0] >> 3, 5 >> 3);
  EXPECT_EQ(bg[1] >> 2, 5 >> 2);
  EXPECT_EQ(bg[2] >> 3, 20 >> 3);
  // Somewhere on the title's rows, centred, a yellow pixel; on the hint's rows a cyan one.
  const auto any_in_rows = [&](std::uint32_t top, std::array<int, 3> colour) {
    // Twelve rows from top, and 40 columns on either side of the middle of the 640 wide frame. One
    // matching pixel is enough, so the shape of the letters does not matter here.
    for (std::uint32_t y = top; y < top + 12; ++y) {
      for (std::uint32_t x = 280; x < 360; ++x) {
        const auto p = pixel(x, y);
        // A tolerance of 8 is one step of a channel kept in 5 bits.
        if (std::abs(p[0] - colour[0]) <= 8 && std::abs(p[1] - colour[1]) <= 8 && std::abs(p[2] - colour[2]) <= 8) {
          return true;
        }
      }
    }
    return false;
  };
  EXPECT_TRUE(any_in_rows(60, {255, 255, 0}));
  EXPECT_TRUE(any_in_rows(420, {0, 200, 200}));
  // The picture is looked up beside this source file through __FILE__, so the two have to move
  // together.
  qel_render::gl_backend::golden::expect_matches_reviewed(
      *frame, std::filesystem::path(__FILE__).parent_path() / "menu_ring_golden.png");
}

}  // namespace
}  // namespace qel_game::menu
