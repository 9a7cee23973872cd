#include "qel_game/data/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <memory>
#include <utility>

#include "qel_formats/ovl.hpp"
#include "qel_formats/preload.hpp"
#include "qel_game/data/loader.hpp"

namespace qel_game::session {

namespace {

using qel_core::QelError;
using resource_cache::LayoutPart;
using resource_cache::system_layout::IntrinsicSectionReceipt;

// System overlay ids of the embedded overlays, by ordinal.
constexpr std::uint32_t kEmbeddedIds[] = {0, 1, 2, 4, 5};
// Auxiliary overlays that belong to one level; the next level's install replaces them.
constexpr std::uint32_t kFirstCompanionId = 6;
constexpr std::uint32_t kLastCompanionId = 11;

constexpr const char* kCoverageNames[] = {
    "fixup_data", "fixup_code",  "strings", "sprites",    "params",    "display_modes", "fog",     "palettes",
    "models",     "anim_frames", "terrain", "anim_sound", "collision", "level_desc",    "linkage",
};

}  // namespace

namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// `name` inside `folder`: the entry of that name, else the one whose name
// differs only in case, else `folder / name` as given.
std::filesystem::path entry_ignoring_case(const std::filesystem::path& folder, std::string_view name) {
  std::filesystem::path exact = folder / name;
  std::error_code error;
  if (std::filesystem::exists(exact, error)) return exact;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (same_ignoring_case(it->path().filename().string(), name)) return it->path();
  }
  return exact;
}

}  // namespace

std::filesystem::path overlay_path(const std::filesystem::path& data_folder, std::uint32_t id, std::uint32_t tier) {
  // Installations copied from a disc or another system may spell the names in any case.
  return entry_ignoring_case(entry_ignoring_case(data_folder, "Overlay"), fmt::format("{}X{}XX.OVL", tier, id));
}

std::optional<std::uint32_t> embedded_system_id(std::size_t ordinal) {
  if (ordinal < std::size(kEmbeddedIds)) return kEmbeddedIds[ordinal];
  return std::nullopt;
}

std::optional<std::uint32_t> companion_overlay_id(const qel_formats::levels::LevelDescriptor& descriptor) {
  // The descriptor word at 0x88 selects the companion: 1 to 6 name overlays 6 to 11.
  const std::uint32_t selector = descriptor.u32_at_0x88;
  if (selector >= 1 && selector <= 6) return selector + 5;
  return std::nullopt;
}

QelResult<PreparedAuxiliaryOvl> prepare_auxiliary_ovl(const std::filesystem::path& data_folder, std::uint32_t id,
                                                      std::uint32_t tier) {
  const std::filesystem::path path = overlay_path(data_folder, id, tier);
  auto bytes = loader::read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto file = qel_formats::ovl::OvlFile::parse(*bytes);
  if (!file) return std::unexpected(file.error());
  bytes = {};  // the raw file is not kept
  auto level = loader::load_ovl(file->sections, path.string());
  if (!level) return std::unexpected(level.error());
  level->system_id = id;

  PreparedAuxiliaryOvl out{std::move(*level), std::nullopt};
  const auto high_tier = resource_cache::system_layout::high_tier_of_file_tier(tier);
  if (high_tier && (id == 2 || id == 3)) {
    // The display refresh later proves that another tier's file differs only in
    // sections 0 and 1: it compares against these copies.
    auto receipts = std::make_shared<std::vector<IntrinsicSectionReceipt>>();
    for (std::size_t i = 2; i < file->sections.size(); ++i)
      receipts->push_back(IntrinsicSectionReceipt{file->sections[i].header_value, std::move(file->sections[i].data)});
    out.layout = LayoutPart{{path, *high_tier}, std::move(receipts)};
  }
  return out;
}

QelResult<PreparedLevel> prepare_level(const std::filesystem::path& data_folder, std::uint32_t level_id,
                                       std::uint32_t tier) {
  auto level = loader::load_level(overlay_path(data_folder, level_id, tier));
  if (!level) return std::unexpected(level.error());
  PreparedLevel out{std::move(*level), std::nullopt};
  if (out.level.level_desc) {
    if (const auto companion = companion_overlay_id(*out.level.level_desc)) {
      // A companion that cannot be read does not keep the level from loading.
      if (auto aux = prepare_auxiliary_ovl(data_folder, *companion, tier)) out.companion = std::move(*aux);
    }
  }
  return out;
}

QelResult<GameSession> GameSession::init(const std::filesystem::path& data_folder) {
  auto bytes = loader::read_file(data_folder / "PRELOAD.DAT");
  if (!bytes) return std::unexpected(bytes.error());
  auto preload = qel_formats::preload::PreloadDat::parse(*bytes);
  if (!preload) return std::unexpected(preload.error());
  bytes = {};

  std::vector<level::LevelState> overlays;
  overlays.reserve(preload->embedded_ovls.size());
  for (const auto& embedded : preload->embedded_ovls) {
    auto level = loader::load_ovl(embedded.ovl.sections, fmt::format("PRELOAD.DAT[{}]", embedded.index));
    if (!level) return std::unexpected(level.error());
    level->system_id = embedded_system_id(embedded.index);
    overlays.push_back(std::move(*level));
  }
  return GameSession(resource_cache::ResourceCache(std::move(overlays), std::move(preload->tables)), data_folder);
}

void GameSession::add_auxiliary(PreparedAuxiliaryOvl overlay) {
  cache_.add_auxiliary(std::move(overlay.level), std::move(overlay.layout));
}

QelResult<void> GameSession::load_auxiliary_ovl(std::uint32_t id, std::uint32_t tier) {
  auto overlay = prepare_auxiliary_ovl(data_folder_, id, tier);
  if (!overlay) return std::unexpected(overlay.error());
  add_auxiliary(std::move(*overlay));
  return {};
}

void GameSession::install_level(PreparedLevel prepared) {
  cache_.remove_auxiliary_layers(kFirstCompanionId, kLastCompanionId);
  if (prepared.companion) add_auxiliary(std::move(*prepared.companion));
  cache_.unload_level();
  const std::uint32_t sea_word = prepared.level.terrain ? prepared.level.terrain->header_word() : 0;
  cache_.append_level(std::move(prepared.level));
  // The new level's radar is built whole, so no sea refresh is owed for it.
  cache_.sea_refresh_header = sea_word;
  cache_.sea_refresh_start_row = 0;
  cache_.sea_refresh_row = 0;
  cache_.terrain_darkness_applied = false;
  cache_.terrain_changed = false;
}

QelResult<void> GameSession::load_level_by_id(std::uint32_t level_id, std::uint32_t tier) {
  auto level = prepare_level(data_folder_, level_id, tier);
  if (!level) return std::unexpected(level.error());
  install_level(std::move(*level));
  return {};
}

std::string GameSession::system_coverage_report() const {
  const auto preload = cache_.preload();
  std::string out = "=== System OVL Coverage ===\n";
  auto it = std::back_inserter(out);
  fmt::format_to(it, "Preload layers: {} embedded OVLs\n", preload.size());
  out += "\nPreload section coverage:\n";
  for (std::size_t j = 0; j < std::size(kCoverageNames); ++j) {
    const bool covered = std::ranges::any_of(preload, [j](const auto* l) { return l->level.has_section(j); });
    fmt::format_to(it, "  [{:>2}] {:<14} {}\n", j, kCoverageNames[j], covered ? "YES" : "--");
  }
  out += "\nGrid expectations (system levels 0-12):\n";
  const auto& tables = cache_.preload_tables();
  if (!tables.empty()) {
    const std::size_t levels = std::min<std::size_t>(tables[0].size(), 13);
    const std::size_t count = std::min<std::size_t>(tables.size(), std::size(kCoverageNames));
    for (std::size_t v = 0; v < levels; ++v) {
      std::string names;
      for (std::size_t k = 0; k < count; ++k) {
        if (v >= tables[k].size() || tables[k][v] == 0) continue;
        if (!names.empty()) names += ", ";
        names += kCoverageNames[k];
      }
      if (!names.empty()) fmt::format_to(it, "  Level {:>2}: [{}]\n", v, names);
    }
  }
  return out;
}

LevelPreparation LevelPreparation::start(std::filesystem::path data_folder, std::uint32_t level_id,
                                         std::uint32_t tier) {
  std::promise<QelResult<PreparedLevel>> promise;
  LevelPreparation handle;
  handle.result_ = promise.get_future();
  handle.worker_ = std::jthread([promise = std::move(promise), folder = std::move(data_folder), level_id,
                                 tier]() mutable { promise.set_value(prepare_level(folder, level_id, tier)); });
  return handle;
}

std::optional<QelResult<PreparedLevel>> LevelPreparation::receive_for(std::chrono::milliseconds timeout) {
  if (!result_.valid() || result_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return result_.get();
}

}  // namespace qel_game::session
