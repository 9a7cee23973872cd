/*
 * Pins the size lists and the choice among them: which sizes each window mode offers, which entry
 * a size lands on, and how GameConfig takes one over. The first two tests run tables of cases
 * through DisplayModes; the last two drive one GameConfig through several steps, so each step
 * starts from the state the step before left.
 */
#include "qel_render/config/display.hpp"

#include <gtest/gtest.h>

#include "qel_render/config.hpp"

namespace qel_render::config::display_test {
namespace {

using List = std::vector<Resolution>;

// 1920 x 1080 equals the desktop and must survive the limit, 1280 x 720 stands twice to be merged,
// and 640 x 400 is wide enough but too low.
const DisplayModes WIDE{Resolution{1920, 1080}, {{1920, 1080}, {1280, 720}, {1280, 720}, {640, 400}}};

TEST(Resolutions, ListsPerWindowMode) {
  struct Case {
    const char* what;
    DisplayModes modes;
    WindowMode mode;
    List list;
  };
  const Case cases[] = {
      {"full screen: the display's modes from 640 x 480, sorted, once",
       WIDE,
       WindowMode::FullScreen,
       {{1280, 720}, {1920, 1080}}},
      {"window: the standard sizes too",
       WIDE,
       WindowMode::Window,
       {{640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1920, 1080}}},
      {"borderless: the desktop alone", WIDE, WindowMode::Borderless, {{1920, 1080}}},
      {"window: nothing larger than the desktop",
       {Resolution{800, 600}, {{800, 600}, {1024, 768}}},
       WindowMode::Window,
       {{640, 480}, {800, 600}}},
      {"window: a desktop below the smallest size", {Resolution{600, 400}, {{600, 400}}}, WindowMode::Window, {}},
      {"window: no desktop, no limit",
       {std::nullopt, {{2560, 1440}, {320, 240}}},
       WindowMode::Window,
       {{640, 480}, {800, 600}, {1024, 768}, {2560, 1440}}},
      {"borderless: no desktop", {std::nullopt, {{1920, 1080}}}, WindowMode::Borderless, {}},
      {"borderless: even a small desktop", {Resolution{600, 400}, {}}, WindowMode::Borderless, {{600, 400}}},
      {"full screen: width before height",
       {std::nullopt, {{800, 900}, {800, 600}, {700, 1000}}},
       WindowMode::FullScreen,
       {{700, 1000}, {800, 600}, {800, 900}}},
  };
  // EXPECT_EQ goes on after a failure, so one run reports all the failing rows, each under its own
  // text.
  for (const auto& c : cases) EXPECT_EQ(c.modes.resolutions(c.mode), c.list) << c.what;
}

TEST(Resolutions, SelectionPicksTheNearestEntryAtLeastAsLarge) {
  // Full screen on a display whose modes are exactly this list.
  const DisplayModes modes{Resolution{1920, 1080}, {{1024, 768}, {1280, 720}, {1920, 1080}}};
  struct Case {
    WindowMode mode;
    std::uint32_t width, height;
    std::optional<std::size_t> index;
  };
  // 1280 x 700 takes 1280 x 720, the same width and high enough; 1280 x 800 finds that too low and
  // goes on to the wider 1920 x 1080. Nothing is as wide as 2560, so the first entry is taken. In
  // window mode the standard sizes come in, with 1024 x 768 merged with the display's own, which
  // puts 1280 x 720 at index 3.
  const Case cases[] = {
      {WindowMode::FullScreen, 1280, 700, 1},  {WindowMode::FullScreen, 1280, 800, 2},
      {WindowMode::FullScreen, 2560, 1440, 0}, {WindowMode::FullScreen, 1024, 768, 0},
      {WindowMode::FullScreen, 100, 100, 0},   {WindowMode::Borderless, 640, 480, 0},
      {WindowMode::Window, 1280, 720, 3},
  };
  for (auto c : cases) EXPECT_EQ(modes.selection(c.mode, c.width, c.height), c.index) << c.width << "x" << c.height;
  EXPECT_EQ(DisplayModes{}.selection(WindowMode::Borderless, 640, 480), std::nullopt);
  // The 600 x 400 desktop cuts away each standard window size, which leaves an empty list to
  // select from.
  EXPECT_EQ((DisplayModes{Resolution{600, 400}, {}}).selection(WindowMode::Window, 640, 480), std::nullopt);
}

TEST(Resolutions, SelectWindowModeMovesTheSizeOntoTheList) {
  GameConfig config;
  config.width = 1280;
  config.height = 700;
  config.select_window_mode(WindowMode::FullScreen, WIDE);
  EXPECT_EQ(config.display, WindowMode::FullScreen);
  EXPECT_EQ(Resolution(config.width, config.height), (Resolution{1280, 720}));

  config.select_window_mode(WindowMode::Borderless, WIDE);
  EXPECT_EQ(config.display, WindowMode::Borderless);
  EXPECT_EQ(Resolution(config.width, config.height), (Resolution{1280, 720})) << "borderless keeps the size";

  config.select_window_mode(WindowMode::Window, DisplayModes{Resolution{600, 400}, {}});
  EXPECT_EQ(config.display, WindowMode::Window);
  EXPECT_EQ(Resolution(config.width, config.height), (Resolution{1280, 720})) << "an empty list changes only the mode";
}

TEST(Resolutions, SelectResolutionTakesAListEntry) {
  GameConfig config;
  // WIDE's window list has five entries: index 3 is 1280 x 720 and 5 is the first past the end.
  config.select_resolution(3, WIDE);
  EXPECT_EQ(Resolution(config.width, config.height), (Resolution{1280, 720}));
  config.select_resolution(5, WIDE);
  EXPECT_EQ(Resolution(config.width, config.height), (Resolution{1280, 720})) << "beyond the list";
  // Index 0 is a valid entry in borderless mode, the desktop, so it is the mode that stops the
  // change here.
  config.display = WindowMode::Borderless;
  config.select_resolution(0, WIDE);
  EXPECT_EQ(Resolution(config.width, config.height), (Resolution{1280, 720})) << "borderless";
}

}  // namespace
}  // namespace qel_render::config::display_test
