/*
 * Builds a campaign-wide list of arrival points by reading one overlay per level and keeping the
 * route records of its level descriptor. The load stops at the first overlay or record that fails,
 * so a catalog is handed out only when complete. Entries stay in level order, then record order,
 * and direct_entry relies on that order when several routes lead to the same level.
 */
#include "qel_game/flow/campaign_transition/arrivals.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_core/overloaded.hpp"
#include "qel_formats/levels.hpp"
#include "qel_formats/ovl.hpp"
#include "qel_game/flow/campaign_transition/campaign_transition.hpp"
#include "qel_game/data/loader.hpp"
#include "qel_game/data/session.hpp"

namespace qel_game::campaign_transition::arrivals {

namespace {

// Counted from zero, so a file needs at least 14 sections to reach it.
constexpr std::size_t LEVEL_DESCRIPTOR_SECTION = 13;

// The level descriptor of an overlay file, or why the file could not be read.
// Only section 13 is decoded: what a full load would make of the others is
// never looked at, and a failing section leaves only itself absent, so the
// outcome is that of loader::load_level.
std::expected<std::optional<qel_formats::levels::LevelDescriptor>, qel_core::QelError> level_descriptor(
    const std::filesystem::path& path) {
  // An unreadable or unparsable file is an error; a short, empty or undecodable section 13 is an
  // empty optional instead. The caller words the two differently.
  auto bytes = loader::read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto file = qel_formats::ovl::OvlFile::parse(*bytes);
  if (!file) return std::unexpected(file.error());
  if (file->sections.size() <= LEVEL_DESCRIPTOR_SECTION) return std::nullopt;
  const auto& section = file->sections[LEVEL_DESCRIPTOR_SECTION].data;
  if (section.empty()) return std::nullopt;
  auto descriptor = qel_formats::levels::parse_level_descriptor(section);
  if (!descriptor) return std::nullopt;
  return std::move(*descriptor);
}

}  // namespace

// Doubled braces are fmt's escape for a literal brace, and {:#x} prints the arrival in hex with
// its 0x prefix.
std::string debug_text(const DirectWorldEntry& entry) {
  return std::visit(qel_core::Overloaded{
                        [](const AuthoredRoute& route) {
                          const CampaignArrivalEntry& e = route.entry;
                          return fmt::format(
                              "AuthoredRoute(CampaignArrivalEntry {{ source_level_id: {}, record_index: {}, "
                              "destination_level_id: {}, arrival: {:#x} }})",
                              e.source_level_id, e.record_index, e.destination_level_id, e.arrival);
                        },
                        [](const RetailControllerDefault&) { return std::string("RetailControllerDefault"); },
                    },
                    entry);
}

std::expected<CampaignArrivalCatalog, std::string> CampaignArrivalCatalog::load(
    const std::filesystem::path& data_folder, std::uint32_t tier) {
  CampaignArrivalCatalog catalog;
  for (std::uint32_t id = FIRST_CAMPAIGN_LEVEL; id <= LAST_CAMPAIGN_LEVEL; ++id) {
    auto descriptor = level_descriptor(session::overlay_path(data_folder, id, tier));
    // The outer test catches a file that failed, the next one a file that was read but gave no
    // descriptor.
    if (!descriptor) return std::unexpected(fmt::format("campaign OVL {}: {}", id, descriptor.error().to_string()));
    if (!*descriptor) return std::unexpected(fmt::format("campaign OVL {}: missing Section13", id));
    const auto& records = (*descriptor)->campaign_records;
    for (std::size_t index = 0; index < records.size(); ++index) {
      const CampaignRecord record = CampaignRecord::read(records[index]);
      // This has to come before the kind check, because kind() masks bit 0x80 away: flags 0x85
      // would otherwise be refused as kind 5.
      if (record.skipped()) continue;
      if (record.kind() != CampaignRecord::ROUTE_KIND)
        return std::unexpected(
            fmt::format("campaign OVL {} record {}: unsupported normal flags {:#x}", id, index, record.kind()));
      // Worlds 1 to 36 pass, so adding the offset of 12 gives level ids 13 to 48.
      if (!is_campaign_world(record.destination_world))
        return std::unexpected(fmt::format("campaign OVL {} record {}: invalid logical destination {}", id, index,
                                           record.destination_world));
      // The index counts skipped records too, so it is the position in the descriptor and not
      // among the routes.
      catalog.entries.push_back(CampaignArrivalEntry{
          .source_level_id = id,
          .record_index = index,
          .destination_level_id = record.destination_world + WORLD_LEVEL_OFFSET,
          .arrival = record.arrival_point(),
      });
    }
  }
  return catalog;
}

DirectWorldEntry CampaignArrivalCatalog::direct_entry(std::uint32_t level_id) const {
  // A linear search, so the lowest source level wins, and within it the lowest record. A level
  // that no route enters is no error.
  const auto found = std::ranges::find(entries, level_id, &CampaignArrivalEntry::destination_level_id);
  if (found == entries.end()) return RetailControllerDefault{};
  return AuthoredRoute{*found};
}

}  // namespace qel_game::campaign_transition::arrivals
