/*
 * Checks the text lines built from a PanelView and the window that draws, limits and copies them.
 * The line tests start from full_view, which has every optional part filled in, and then take
 * parts away or move values to a limit. The panel tests use doubles for the video system and the
 * clock, so time moves when a test advances it, and pictures and clipboard can be read back. The
 * last test draws the built lines and compares the picture with a stored image.
 */
#include "qel_game/diagnostics/debug_panel.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "qel_render/gl_backend/golden_frames.hpp"
#include "testkit/doubles/loop.hpp"
#include "testkit/doubles/panel.hpp"

namespace qel_game::debug_panel::debug_panel_test {
namespace {

using namespace std::chrono_literals;
using qel_render::window::Rect;

using testkit::CanvasDouble;
using testkit::VideoDouble;

// The splash counters all differ, so two that were swapped in the output would show. The craft's
// position is in whole multiples of 1/256 and comes out exactly in the 8.8 line: 128.5 * 256 =
// 32896.
PanelView full_view() {
  PanelView view;
  view.state_index = 8;
  view.level = 13;
  view.level_slots = {std::string("Hill Country"), std::nullopt, std::string(""), std::nullopt};
  view.craft = PanelCraft{.vtol = true,
                          .model = 12,
                          .position = {128.5f, 30.25f, 255.75f},
                          .velocity = {3.0f, -4.0f, 4.0f},
                          .heading = 1.5708f,
                          .pitch = -0.125f,
                          .roll = 0.25f,
                          .gun_angle = 16384.0f,
                          .fan = 0.5f,
                          .fuel = 150000,
                          .own_mass = 40,
                          .cargo_mass = 20,
                          .beam_timer = -5};
  // The tile's height byte is printed as a signed value: 200 - 256 = -56. The sea level is 16.16,
  // so -65536 is -1.0.
  view.surface = PanelSurface{12.5f, -65536, 2.25f, std::array<std::uint8_t, 3>{200, 3, 7}};
  view.splash = {5, 200, 1, 2, 3, 4, 6, 7, 8, 9};
  view.camera.position = {120.0f, 40.0f, 10.0f};
  view.camera.yaw = -0.5f;
  view.camera.pitch = -0.3f;
  view.camera.aspect = 4.0f / 3.0f;
  view.chase = true;
  view.frame_seconds = 0.02f;
  view.tick = 1234;
  view.active_entities = 17;
  view.total_entities = 20;
  view.level_record = qel_formats::levels::DrawSettings{100, 12, 3, 45, 6};
  return view;
}

// Several lines are worked out from the view. The cell address is 128 * 256 + 255 = 33023, the
// horizontal speed is the length of (3, 4), so 5, and a gun angle of 16384 is a quarter turn,
// 1.571 radians. A frame of 0.02 s gives 50 FPS, and tick 1234 at 50 a second gives 24.680 s.
TEST(DebugPanelLines, WithPlayerTerrainAndLevel) {
  const std::vector<std::string> expected = {
      "[Kalto LIVE RE DIAGNOSTICS]",
      "F12 HIDE  CLOSE BUTTON HIDES PANEL",
      "STATE: PLAYING",
      "LEVEL: 13  Peasant",
      "FRAME:  20.00 MS  FPS   50.0",
      "CLOCK:     24.680 S  TICK50       1234",
      "[CRAFT]",
      "MODE: VTOL  MODEL: 12",
      "POS:   128.500   30.250  255.750",
      "RAW8.8:  +32896   +7744  +65472",
      "CELL: 128 255  ADDRESS 33023",
      "VEL:    +3.000   -4.000   +4.000",
      "SPEED H/V:   5.000  -4.000",
      "HEADING:  +1.5708 RAD  +90.00 DEG",
      "PITCH/ROLL:  -0.125  +0.250",
      "GUN:  +1.571 RAD  FAN:   0.500",
      "FUEL:    150000 / 200000",
      "MASS SELF/CARGO/TOTAL: 40/20/60",
      "BEAM TIMER:   -5 MS",
      "[SURFACE UNDER CRAFT]",
      "TERRAIN Y:  +12.5000",
      "SEA Y:   -1.0000 RAW      -65536",
      "RIDE Y:   +2.2500  SOURCE WAVE",
      "CRAFT - RIDE:  +28.0000",
      "TILE HEIGHT/ATTR/TYPE: -56/3/7",
      "[SPLASH]",
      "POOL 5/200  PROBES 1  SPRAY 2  VIS 3  SOUNDS 4",
      "ENTRIES 6  HARD 7  RINGS 8  REJ 9",
      "[CAMERA]",
      "POS:   120.000   40.000   10.000",
      "YAW/PITCH:  -0.5000  -0.3000",
      "DIST XZ:   13.316",  // 8.5 and 245.75, which wraps to -10.25
      "CHASE: YES  ASPECT: 1.3333",
      "[WORLD]",
      "ENTITIES ACTIVE/TOTAL: 17/20",
      "DRAW DEPTH: 12  WORLD STYLE: 3",
      "TERRAIN SPRITE BASE: 100",
      "SKY COLOR/MODEL: 45/6",
  };
  EXPECT_EQ(build_debug_panel_lines(full_view()), expected);
}

TEST(DebugPanelLines, WhatIsMissingAndWhatDecides) {
  // Without a player entity the surface and splash sections go too, and without a level record the
  // last three lines go. A frame time of zero gives 0.0 FPS instead of a division by zero.
  PanelView bare;
  bare.state_index = 1;
  const auto lines = build_debug_panel_lines(bare);
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "[Kalto LIVE RE DIAGNOSTICS]", "F12 HIDE  CLOSE BUTTON HIDES PANEL", "STATE: MENU", "LEVEL: -1  NONE",
                "FRAME:   0.00 MS  FPS    0.0", "CLOCK:      0.000 S  TICK50          0", "[CRAFT]", "NO PLAYER ENTITY",
                "[CAMERA]", "POS:     0.000    0.000    0.000", "YAW/PITCH:  +0.0000  +0.0000", "DIST XZ:    0.000",
                "CHASE: NO  ASPECT: 1.0000", "[WORLD]", "ENTITIES ACTIVE/TOTAL: 0/0"}));

  // One notice takes the place of the five surface lines, so [SPLASH] moves up from index 25 to
  // 21.
  PanelView view = full_view();
  view.surface.reset();
  view.level_slots = {std::string("First"), std::string("Second"), std::nullopt};
  view.level = 14;
  auto without_terrain = build_debug_panel_lines(view);
  EXPECT_EQ(without_terrain[3], "LEVEL: 14  Second");
  EXPECT_EQ(without_terrain[20], "NO TERRAIN LOADED");
  EXPECT_EQ(without_terrain[21], "[SPLASH]");

  // The ride height follows the waves only for a light craft over a sea.
  struct RideCase {
    std::optional<std::uint32_t> cargo;
    std::int32_t sea_raw;
    const char* line;
  };
  // The craft's own mass is 40. Cargo 99 (total 139) still follows the waves and 100 (total 140)
  // does not. Sea level -1048320 still counts as a sea, one raw unit lower does not. An unknown
  // cargo falls back to the terrain.
  const RideCase rides[] = {
      {20, -65536, "RIDE Y:   +2.2500  SOURCE WAVE"},
      {99, -1048320, "RIDE Y:   +2.2500  SOURCE WAVE"},
      {100, -65536, "RIDE Y:  +12.5000  SOURCE TERRAIN"},
      {20, -1048321, "RIDE Y:  +12.5000  SOURCE TERRAIN"},
      {std::nullopt, -65536, "RIDE Y:  +12.5000  SOURCE TERRAIN"},
  };
  for (const auto& ride : rides) {
    PanelView v = full_view();
    v.craft->cargo_mass = ride.cargo;
    v.surface->sea_level_raw = ride.sea_raw;
    EXPECT_EQ(build_debug_panel_lines(v)[22], ride.line) << ride.sea_raw;
  }
  // An unreadable hold makes the total unknown as well, and a missing tile prints as zeros. x =
  // -0.5 rounds down to -1 and wraps to cell 255, z = 300 wraps to 44, and the address is 255 *
  // 256 + 44 = 65324.
  PanelView unknown_hold = full_view();
  unknown_hold.craft->cargo_mass.reset();
  unknown_hold.surface->tile.reset();
  unknown_hold.craft->position = {-0.5f, 0.0f, 300.0f};
  unknown_hold.camera.position = {250.0f, 0.0f, 10.0f};
  const auto far = build_debug_panel_lines(unknown_hold);
  EXPECT_EQ(far[17], "MASS SELF/CARGO/TOTAL: 40/?/?");
  EXPECT_EQ(far[10], "CELL: 255  44  ADDRESS 65324");
  EXPECT_EQ(far[24], "TILE HEIGHT/ATTR/TYPE: 0/0/0");
  EXPECT_EQ(far[31], "DIST XZ:   34.442");  // -250.5 wraps to 5.5 across the edge of the world; 290 to 34
}

TEST(DebugPanelFont, TellingGlyphs) {
  using Rows = std::array<std::uint8_t, 7>;
  EXPECT_EQ(glyph('0'), (Rows{14, 17, 19, 21, 25, 17, 14}));
  EXPECT_EQ(glyph('A'), (Rows{14, 17, 17, 31, 17, 17, 17}));
  EXPECT_EQ(glyph('?'), (Rows{14, 17, 1, 2, 4, 0, 4}));
  EXPECT_EQ(glyph(':'), (Rows{0, 4, 4, 0, 4, 4, 0}));
  EXPECT_EQ(glyph('['), (Rows{14, 8, 8, 8, 8, 8, 14}));
  // '?' has a glyph of its own, distinct from this one. Since glyph() gives 'a' the fallback,
  // draw_text has to turn letters into capitals before it looks them up.
  const Rows fallback{31, 17, 2, 4, 0, 4, 0};
  EXPECT_EQ(glyph('a'), fallback);
  EXPECT_EQ(glyph('~'), fallback);
  EXPECT_EQ(glyph('\x1F'), fallback);

  // Lower case is drawn in capitals.
  CanvasDouble lower, upper;
  draw_text(lower, 3, 4, "Hover", {1, 2, 3});
  draw_text(upper, 3, 4, "HOVER", {1, 2, 3});
  EXPECT_EQ(lower.picture.rgba, upper.picture.rgba);
  EXPECT_EQ(lower.at(3 + 0, 4), (Rgb{1, 2, 3}));       // H's top-left square
  EXPECT_EQ(lower.at(3 + 12 + 2, 4), (Rgb{1, 2, 3}));  // O's top row starts one column in
  EXPECT_EQ(lower.at(3 + 12, 4), (Rgb{}));
}

// The panel keeps references to video and clock, so they are declared before it: they are built
// first and destroyed last.
struct PanelFixture {
  VideoDouble video;
  testkit::FakeClock clock{Instant(1s)};
  DebugPanel panel{video, clock};
};

TEST(DebugPanel, ToggleMakesTheWindowOnceThenShowsAndHides) {
  PanelFixture f;
  EXPECT_FALSE(f.panel.window_id());
  ASSERT_TRUE(f.panel.toggle());
  ASSERT_EQ(f.video.placements.size(), 1u);
  EXPECT_EQ(f.video.placements[0].title, "QEL Reverse Engineering Diagnostics");
  EXPECT_EQ(f.video.placements[0].client.width, 600);
  EXPECT_TRUE(f.panel.visible());
  EXPECT_TRUE(f.video.canvas->shown);
  EXPECT_EQ(f.panel.window_id(), 5u);
  ASSERT_TRUE(f.panel.toggle());
  EXPECT_FALSE(f.panel.visible());
  EXPECT_FALSE(f.video.canvas->shown);
  ASSERT_TRUE(f.panel.toggle());
  EXPECT_EQ(f.video.placements.size(), 1u);
  f.panel.hide();  // the window's close button
  EXPECT_FALSE(f.panel.visible());
  EXPECT_FALSE(f.video.canvas->shown);
}

TEST(DebugPanel, AWindowThatCannotBeMadeLeavesThePanelAsItWas) {
  PanelFixture f;
  f.video.create_error = "No available video device";
  EXPECT_EQ(f.panel.toggle(), std::unexpected(std::string("No available video device")));
  EXPECT_FALSE(f.panel.visible());
  // Had the failed toggle counted as shown, the next one would hide the panel instead of trying to
  // make the window again.
  f.video.create_error.reset();
  EXPECT_TRUE(f.panel.toggle());
  EXPECT_TRUE(f.panel.visible());
}

TEST(DebugPanel, CopyButton) {
  PanelFixture f;
  const std::vector<std::string> lines{"[A]", "B"};
  EXPECT_EQ(f.panel.handle_click(500, 20), false);  // hidden: nothing to copy
  ASSERT_TRUE(f.panel.toggle());
  f.panel.render(lines);

  struct Click {
    std::int32_t x, y;
    bool hit;
  };
  // The right and bottom edges, 476 + 110 = 586 and 7 + 28 = 35, lie outside the button. The first
  // four clicks miss by one pixel, the last two hit opposite corners.
  for (const Click c : {Click{475, 20, false}, Click{586, 20, false}, Click{500, 6, false}, Click{500, 35, false},
                        Click{476, 7, true}, Click{585, 34, true}}) {
    EXPECT_EQ(f.panel.handle_click(c.x, c.y), c.hit) << c.x << "," << c.y;
  }
  EXPECT_EQ(f.video.clipboard, (std::vector<std::string>{"[A]\r\nB", "[A]\r\nB"}));

  // COPIED for one second, then COPY again.
  const auto button_fill = [&] { return f.video.canvas->at(BUTTON.x + 1, BUTTON.y + 1); };
  // The clock has not moved since the first render, so the new fill shows that a copy lifts the
  // 100 ms limit for the next redraw.
  f.panel.render(lines);
  EXPECT_EQ(button_fill(), (Rgb{55, 115, 70}));
  f.clock.advance(900ms);
  f.panel.render(lines);
  EXPECT_EQ(button_fill(), (Rgb{55, 115, 70}));
  // Exactly 1000 ms after the copy the second is already over, and exactly 100 ms after the last
  // redraw is enough to draw again.
  f.clock.advance(100ms);
  f.panel.render(lines);
  EXPECT_EQ(button_fill(), (Rgb{35, 48, 58}));

  f.video.clipboard_error = "clipboard unavailable";
  EXPECT_EQ(f.panel.handle_click(500, 20), std::unexpected(std::string("clipboard unavailable")));
  // Long enough after the last redraw that this render does draw, so the plain fill means a failed
  // copy never shows COPIED.
  f.clock.advance(200ms);
  f.panel.render(lines);
  EXPECT_EQ(button_fill(), (Rgb{35, 48, 58}));
}

TEST(DebugPanel, RedrawsAtMostEveryTenthOfASecond) {
  PanelFixture f;
  ASSERT_TRUE(f.panel.toggle());
  f.panel.render(std::vector<std::string>{"first"});
  EXPECT_EQ(f.video.canvas->presents, 1);
  // A refused redraw leaves the old text too, so COPY matches the picture. "second" is dropped,
  // not held back: at 100 ms the panel draws the lines passed at that moment.
  f.clock.advance(99ms);
  f.panel.render(std::vector<std::string>{"second"});
  EXPECT_EQ(f.video.canvas->presents, 1);
  EXPECT_EQ(f.panel.text(), "first");
  f.clock.advance(1ms);
  f.panel.render(std::vector<std::string>{"third"});
  EXPECT_EQ(f.video.canvas->presents, 2);
  EXPECT_EQ(f.panel.text(), "third");

  ASSERT_TRUE(f.panel.toggle());  // hidden: nothing is drawn or kept
  f.clock.advance(1s);
  f.panel.render(std::vector<std::string>{"fourth"});
  EXPECT_EQ(f.video.canvas->presents, 2);
  EXPECT_EQ(f.panel.text(), "third");
}

TEST(DebugPanel, DrawsTheFirst34LinesAndCopiesAll) {
  PanelFixture f;
  ASSERT_TRUE(f.panel.toggle());
  const auto lines = build_debug_panel_lines(full_view());
  ASSERT_EQ(lines.size(), 38u);
  f.panel.render(lines);
  // The last of the 38 lines has 21 characters and ends the text with no CR LF after it, though
  // the picture stops at the 34th line, the [WORLD] heading.
  EXPECT_EQ(f.panel.text().find("SKY COLOR/MODEL: 45/6"), f.panel.text().size() - 21);
  qel_render::gl_backend::golden::expect_matches_reviewed(
      f.video.canvas->picture, std::filesystem::path(__FILE__).parent_path() / "debug_panel_golden.png");
}

}  // namespace
}  // namespace qel_game::debug_panel::debug_panel_test
