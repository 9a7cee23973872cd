#pragma once

// The game's files as its disc holds them, for disc image tests.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

struct GameFile {
  std::string relative_path;  // "PRELOAD.DAT", "Overlay/0X13XX.OVL", "BANNERHI.AVI"
  std::vector<std::uint8_t> bytes;
};

// PRELOAD.DAT, the 212 overlays and, with `films`, the two intro films. Each
// file is structurally valid and differs from every other (the overlays by
// their path in a section no check looks into), so a file read from the wrong
// place shows.
std::vector<GameFile> game_files(bool films = true);

// An ISO volume with the game files below `folder` ("KALTO/", or "" for the
// root), names upper-cased as mastering tools write them, less `left_out`
// (relative paths).
std::vector<std::uint8_t> game_disc(std::string_view folder = "KALTO/", const std::set<std::string>& left_out = {});

// The game files as a folder tree below `root`, as a mastering tool takes them.
void write_game_files(const std::filesystem::path& root);

}  // namespace testkit
