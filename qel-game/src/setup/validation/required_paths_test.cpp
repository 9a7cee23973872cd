/*
 * Pins the exact spelling of the required paths and the order of the overlay names, then checks
 * that a name's number can be read back.
 */
#include "qel_game/setup/validation/required_paths.hpp"

#include <gtest/gtest.h>

namespace qel_game::setup::validation::required_paths_test {
namespace {

TEST(RequiredGamePaths, HoldsPreloadAndEveryOverlayInLowerCase) {
  const auto paths = required_game_paths();
  EXPECT_EQ(paths.size(), 213u);
  struct Case {
    std::string_view path;
    bool member;
  };
  // The refused overlays each miss by one detail: a zero-padded number, group 4 when groups end at
  // 3, number 53 when numbers end at 52, or capitals, which the set does not fold.
  constexpr Case kCases[] = {
      {"preload.dat", true},         {"overlay/0x0xx.ovl", true},        {"overlay/3x52xx.ovl", true},
      {"overlay/0x13xx.ovl", true},  {"overlay/0x05xx.ovl", false},      {"overlay/4x0xx.ovl", false},
      {"overlay/0x53xx.ovl", false}, {"Overlay/0X13XX.OVL", false},      {"PRELOAD.DAT", false},
      {"bannerhi.avi", false},       {"kalto-installation.json", false}, {"cdaudio/track02.wav", false},
  };
  for (auto [path, member] : kCases) EXPECT_EQ(paths.contains(std::string(path)), member) << path;
}

TEST(OverlayNames, CanonicalOrderAndNumbers) {
  const auto& names = overlay_names();
  EXPECT_EQ(names.front(), "0X0XX.OVL");
  EXPECT_EQ(names[1], "0X1XX.OVL");
  EXPECT_EQ(names[53], "1X0XX.OVL");
  EXPECT_EQ(names.back(), "3X52XX.OVL");
  // Rebuilds each name from its own parts; taking the group from one character works because
  // groups stay below 10.
  for (const auto& name : names) EXPECT_EQ(overlay_name(name[0] - '0', *overlay_number(name)), name);
  EXPECT_EQ(overlay_number("2X40XX.OVL"), 40u);
  EXPECT_EQ(overlay_number("PRELOAD.DAT"), std::nullopt);
  EXPECT_EQ(overlay_number("0XXX.OVL"), std::nullopt);
}

}  // namespace
}  // namespace qel_game::setup::validation::required_paths_test
