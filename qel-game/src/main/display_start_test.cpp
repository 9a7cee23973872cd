// The order in which display modes are tried.
#include "qel_game/main/display_start.hpp"

#include <gtest/gtest.h>

namespace qel_game::display_start_test {
namespace {

using qel_render::config::DisplayModes;

// A display offering 800x600 and 1024x768 at a desktop of 1024x768.
DisplayModes small_display() { return DisplayModes{{{1024, 768}}, {{800, 600}, {1024, 768}}}; }

// The cases show that both rotations wrap and that the wanted size is looked up again in each
// mode's own list. The expected lists also show that the windowed sizes are 640x480, 800x600 and
// 1024x768, although small_display names no 640x480.
TEST(DisplayStart, CandidatesGoFromTheSettingsThroughEveryModeAndSize) {
  constexpr auto W = WindowMode::Window;
  constexpr auto F = WindowMode::FullScreen;
  constexpr auto B = WindowMode::Borderless;
  struct Case {
    const char* what;
    WindowMode mode;
    std::uint32_t width, height;
    std::vector<DisplayCandidate> candidates;
  };
  // In the first case 1024x768 is index 1 of the two full screen sizes, so 800x600 follows by
  // wrapping. It is index 2 of the three windowed sizes, which gives 1024x768, 640x480, 800x600.
  const Case cases[] = {
      {"full screen at an offered size: from it, wrapping, then borderless, then windowed",
       F,
       1024,
       768,
       {{1024, 768, F}, {800, 600, F}, {1024, 768, B}, {1024, 768, W}, {640, 480, W}, {800, 600, W}}},
      {"full screen at a size not offered: from the first",
       F,
       1280,
       1024,
       {{800, 600, F}, {1024, 768, F}, {1024, 768, B}, {640, 480, W}, {800, 600, W}, {1024, 768, W}}},
      {"windowed",
       W,
       800,
       600,
       {{800, 600, W}, {1024, 768, W}, {640, 480, W}, {800, 600, F}, {1024, 768, F}, {1024, 768, B}}},
      {"borderless first, then windowed and full screen",
       B,
       640,
       480,
       {{1024, 768, B}, {640, 480, W}, {800, 600, W}, {1024, 768, W}, {800, 600, F}, {1024, 768, F}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_candidates(small_display(), c.mode, c.width, c.height), c.candidates) << c.what;
  }
}

// With no display modes, full screen and borderless add no candidates, so the list is not empty
// but begins with a window. The wanted 800x600 is index 1 there, hence 640x480 comes last.
TEST(DisplayStart, ADisplayWithoutModesOffersTheStandardWindows) {
  const auto candidates = display_candidates(DisplayModes{}, WindowMode::FullScreen, 800, 600);
  EXPECT_EQ(candidates,
            (std::vector<DisplayCandidate>{
                {800, 600, WindowMode::Window}, {1024, 768, WindowMode::Window}, {640, 480, WindowMode::Window}}));
}

TEST(DisplayStart, Names) {
  EXPECT_EQ(window_mode_name(WindowMode::Window), "In a Window");
  EXPECT_EQ(window_mode_name(WindowMode::FullScreen), "Full Screen");
  EXPECT_EQ(window_mode_name(WindowMode::Borderless), "Borderless");
  using qel_render::config::ControllerLayout;
  EXPECT_EQ(controller_layout_name(ControllerLayout::PcOriginal), "PC original");
  // Just the start is compared, so the wording inside the parentheses can change without failing
  // here.
  EXPECT_TRUE(controller_layout_name(ControllerLayout::ConsoleOriginal).starts_with("Console original ("));
  EXPECT_EQ(controller_layout_name(ControllerLayout::Remastered), "Remastered");
}

}  // namespace
}  // namespace qel_game::display_start_test
