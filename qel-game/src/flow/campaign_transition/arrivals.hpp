#pragma once

// Where the player arrives in each campaign world: the arrival points of every
// route of every campaign world, read once from the worlds' overlays.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace qel_game::campaign_transition::arrivals {

struct CampaignArrivalEntry {
  std::uint32_t source_level_id = 0;
  std::uint64_t record_index = 0;
  std::uint32_t destination_level_id = 0;
  std::uint64_t arrival = 0;  // packed raw x, y, z and the heading word

  friend bool operator==(const CampaignArrivalEntry&, const CampaignArrivalEntry&) = default;
};

// How a world entered directly is entered: at the arrival of an authored route
// into it, or where the first release's controller puts the player by default.
struct AuthoredRoute {
  CampaignArrivalEntry entry;
  friend bool operator==(const AuthoredRoute&, const AuthoredRoute&) = default;
};
struct RetailControllerDefault {
  friend bool operator==(const RetailControllerDefault&, const RetailControllerDefault&) = default;
};
using DirectWorldEntry = std::variant<AuthoredRoute, RetailControllerDefault>;

// E.g. "AuthoredRoute(CampaignArrivalEntry { source_level_id: 13, record_index: 0,
// destination_level_id: 14, arrival: 0x4000000000000000 })".
std::string debug_text(const DirectWorldEntry& entry);

struct CampaignArrivalCatalog {
  std::vector<CampaignArrivalEntry> entries;

  // Reads the routes of the overlays of levels 13 to 48 of `tier`. Every
  // overlay must load and hold a level descriptor, and every record that is a
  // route must be a well-formed one; the first failure is the error.
  static std::expected<CampaignArrivalCatalog, std::string> load(const std::filesystem::path& data_folder,
                                                                 std::uint32_t tier);

  // The first entry arriving in `level_id`, else the default placement.
  DirectWorldEntry direct_entry(std::uint32_t level_id) const;
};

}  // namespace qel_game::campaign_transition::arrivals
