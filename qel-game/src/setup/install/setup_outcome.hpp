#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/setup/validation/installation.hpp"

namespace qel_game::setup::install {

// What an installer operation hands back when it succeeds.
struct SetupOutcome {
  std::filesystem::path destination;  // the installation folder, canonical
  validation::ValidationReport report;
  std::vector<std::string> notes;               // warnings for the user, in the order they arose
  std::optional<std::filesystem::path> backup;  // the commit's backups folder, when it replaced files
  std::uint64_t files_written = 0;              // files the commit placed (the manifest included); 0 without one
};

}  // namespace qel_game::setup::install
