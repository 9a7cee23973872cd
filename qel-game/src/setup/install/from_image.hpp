#pragma once

// Installing the game from a disc image: every game file is read from the
// image, checked and staged, then the soundtrack and this program follow, and
// the commit swaps everything in with backups. Nothing in the destination is
// replaced before the whole disc has been read and checked.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_game/setup/disc/disc_image.hpp"
#include "qel_game/setup/install/progress.hpp"
#include "qel_game/setup/install/setup_outcome.hpp"

namespace qel_game::setup::install {

using Path = std::filesystem::path;

struct InstallRequest {
  Path destination;
  std::vector<Path> runtime_files;  // further files to place beside the executable
  std::optional<Path> executable;   // this program, unless only the game data is wanted
  bool install_music = true;
};

// The overlay number of an allowlisted overlay path: the decimal text between
// its first and second "X" (or its end), an optional "+" allowed.
std::optional<std::uint64_t> overlay_number_of(std::string_view relative_path);

// Installs from the disc image at `image_path`.
std::expected<SetupOutcome, std::string> install_from_image(const Path& image_path, const InstallRequest& request,
                                                            const ProgressSink& sink);

// The same from an image already opened.
std::expected<SetupOutcome, std::string> install_from_disc(const disc::DiscImage& image, const InstallRequest& request,
                                                           const ProgressSink& sink);

}  // namespace qel_game::setup::install
