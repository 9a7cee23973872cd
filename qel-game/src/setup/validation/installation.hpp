#pragma once

// Validation of an installation folder: PRELOAD.DAT and the 212 overlays, the
// intro films, the soundtrack, the installation manifest and the reference
// digests. Every finding becomes an issue of the report; validation itself
// never fails and never stops early.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_game/setup/validation/reference_digests.hpp"
#include "qel_render/music/inventory.hpp"

namespace qel_game::setup::validation {

using Path = std::filesystem::path;
using qel_render::music::inventory::SoundtrackInventory;

enum class IssueSeverity {
  Error,    // the game must not start from this folder
  Warning,  // it can start, with something missing or unconfirmed
};

struct AssetIssue {
  Path path;
  std::string message;
  IssueSeverity severity = IssueSeverity::Warning;
};

struct ValidationReport {
  Path root;
  std::vector<AssetIssue> issues;  // in the order found
  SoundtrackInventory music;
  std::uint64_t checked_overlays = 0;  // overlays that passed their structural checks
  // A manifest was read, none of its entries failed and every game file is verified.
  bool manifest_verified = false;
  // Every game file was recognised by its reference digest alone.
  bool embedded_checksums_verified = false;
  std::uint64_t verified_game_checksums = 0;

  // Appends a Warning.
  void issue(Path path, std::string message);
  void error(Path path, std::string message);
};

// All 212 overlays passed and nothing is an Error.
bool is_ready(const ValidationReport& report);

// The messages of the Error issues, in report order.
std::vector<std::string_view> error_messages(const ValidationReport& report);

// What validation consults besides the folder; tests put their own in.
struct ValidationSources {
  const ReferenceSet* references = nullptr;                           // the built-in set when null
  std::function<SoundtrackInventory(const Path&)> locate_soundtrack;  // the music folder lookup when empty
};

// Reads every game file once; may take seconds.
ValidationReport validate_installation(const Path& root, const ValidationSources& sources = {});

// The report as pretty JSON (two spaces), keys in field order. Fails with the
// writer's message when a path is not valid Unicode.
std::expected<std::string, std::string> report_json(const ValidationReport& report);

}  // namespace qel_game::setup::validation
