/*
 * Moves everything drawn from the system overlay tables to another display tier, with all the work
 * that can fail done before anything resident changes. A window size becomes a tier, the tier's
 * two overlay files are read and checked against the resident layers, and the menu, projection,
 * HUD, radar and map layouts are derived from the checked tables into locals. The cache commit
 * then decides: before it every failure returns an error, after it the locals are only assigned.
 * Tiers count from 0 in function arguments but from 1 in file tiers and in the stored tier state,
 * so each crossing adds one.
 */
#include "qel_game/presentation/live_display.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_formats/ovl.hpp"
#include "qel_formats/system.hpp"
#include "qel_game/data/loader.hpp"

namespace qel_game::live_display {

namespace {

using resource_cache::system_layout::high_tier_of_file_tier;
using resource_cache::system_layout::PreparedHighSystemLayouts;
using resource_cache::system_layout::PreparedSystemLayout;
using resource_cache::system_layout::SystemLayoutOrigin;
using resource_cache::system_layout::tier_name;
using Kind = SystemLayoutRefreshError::Kind;
using Unavailable = DisplayRefreshError::Unavailable;

// Byte sizes of the layout tables (sections 0 and 1) of system overlays 2 and 3.
constexpr std::size_t TABLE_BYTES[2][2] = {{24, 52}, {72, 140}};
// The data words of system overlay 3 that no display tier may change.
constexpr std::size_t INVARIANT_WORDS[] = {0, 1, 2, 3, 4, 5, 10, 13, 14, 15, 16, 17};
// The screen of each display tier.
constexpr std::uint32_t TIER_SIZE[3][2] = {{640, 480}, {800, 600}, {1024, 768}};
// Section 1 of system overlay 2 is 52 bytes, which is 13 words of 32 bits.
constexpr std::size_t MENU_POINTS = 13;
// Likewise the 24 bytes of section 0 of system overlay 2 are six 32-bit words.
constexpr std::size_t PROJECTION_WORDS = 6;

// Path, detail and tier keep their defaults here. The read, parse and viewport errors print them,
// so those callers fill them in afterwards.
SystemLayoutRefreshError layout_error(Kind kind, std::uint32_t system_level, std::size_t index = 0) {
  SystemLayoutRefreshError e;
  e.kind = kind;
  e.system_level = system_level;
  e.index = index;
  return e;
}

// The name becomes the start of the message "<name> is unavailable", so callers pass a noun
// phrase.
std::unexpected<DisplayRefreshError> unavailable(std::string name) {
  return std::unexpected(DisplayRefreshError{Unavailable{std::move(name)}});
}

// A parsed overlay kept together with the path and tier it came from, because the origin moves on
// into the prepared layout.
struct ReadOverlay {
  qel_formats::ovl::OvlFile file;
  SystemLayoutOrigin origin;
};

std::expected<ReadOverlay, SystemLayoutRefreshError> read_overlay(const std::filesystem::path& data_folder,
                                                                  std::uint32_t system_level, std::uint8_t tier) {
  // Files are numbered from 1: display tier 1 reads file tier 2.
  const std::uint32_t file_tier = tier + 1u;
  const std::filesystem::path path = session::overlay_path(data_folder, system_level, file_tier);
  // Both failures carry the path and the underlying error text, which their messages print.
  const auto failed = [&](Kind kind, const qel_core::QelError& error) {
    SystemLayoutRefreshError e = layout_error(kind, system_level);
    e.path = path.string();
    e.detail = error.to_string();
    return std::unexpected(std::move(e));
  };
  auto bytes = loader::read_file(path);
  if (!bytes) return failed(Kind::Read, bytes.error());
  auto file = qel_formats::ovl::OvlFile::parse(*bytes);
  if (!file) return failed(Kind::Parse, file.error());
  // The tier lookup is dereferenced without a test. It relies on refresh having refused tiers
  // above 2, which leaves only file tiers 1 to 3.
  return ReadOverlay{std::move(*file), {path, *high_tier_of_file_tier(file_tier)}};
}

// The new overlay of `system_level` checked against the resident one: the
// same intrinsic sections, layout tables of the right shape, and the values
// a display tier may not change unchanged.
std::expected<PreparedSystemLayout, SystemLayoutRefreshError> prepare_layout(const resource_cache::ResourceCache& cache,
                                                                             std::uint32_t system_level,
                                                                             ReadOverlay overlay, std::uint8_t tier) {
  const auto fail = [system_level](Kind kind, std::size_t index = 0) {
    return std::unexpected(layout_error(kind, system_level, index));
  };
  const resource_cache::CacheLayer* layer = cache.newest_with_id(system_level);
  if (layer == nullptr) return fail(Kind::NotResident);
  // The receipts are what the new file's sections are compared with, so a layer without them
  // cannot be refreshed.
  if (!layer->origin || !layer->origin->receipts) return fail(Kind::NoAuthenticatedSource);
  const auto& resident = layer->level;
  // The index names the section whose resident table is absent: 0 for the data words, 1 for the
  // points.
  if (!resident.fixup_data) return fail(Kind::InvalidLayoutTableShape, 0);
  if (!resident.fixup_code) return fail(Kind::InvalidLayoutTableShape, 1);

  const auto& sections = overlay.file.sections;
  const auto& receipts = *layer->origin->receipts;
  for (std::size_t i = 0; i < receipts.size(); ++i) {
    // Receipts begin after the two layout tables, so receipt 0 belongs to section 2 and receipt 3
    // to section 5.
    const std::size_t index = i + 2;
    if (index >= sections.size() || sections[index].header_value != receipts[i].header_value ||
        sections[index].data != receipts[i].bytes)
      return fail(Kind::IntrinsicSectionDiffers, index);
  }
  // Both the stored bytes and the size in the section header must match the table. The lookup
  // subtracts 2 from the level, so only levels 2 and 3 may come here. This runs before the tables
  // are parsed, as the code below indexes words directly.
  for (std::size_t k = 0; k < 2; ++k) {
    const std::size_t size = TABLE_BYTES[system_level - 2][k];
    if (sections.size() <= k || sections[k].data.size() != size || sections[k].header_value != size)
      return fail(Kind::InvalidLayoutTableShape, k);
  }
  std::vector<std::uint32_t> data = qel_formats::system::parse_fixup_table(sections[0].data).entries;
  std::vector<std::uint32_t> points = qel_formats::system::parse_fixup_table(sections[1].data).entries;

  // Words 2 and 3 of system overlay 2 are the screen's width and height; for tier 1 they must be
  // 800 and 600. This catches a file that is well formed but belongs to another tier.
  if (system_level == 2 && (data[2] != TIER_SIZE[tier][0] || data[3] != TIER_SIZE[tier][1])) {
    SystemLayoutRefreshError e = layout_error(Kind::ViewportMismatch, 2);
    e.tier = overlay.origin.tier;
    return std::unexpected(std::move(e));
  }
  if (system_level == 3) {
    const auto& old = resident.fixup_data->entries;
    for (std::size_t k : INVARIANT_WORDS) {
      // A word missing from both tables counts as unchanged; one present in only one of them is
      // refused, as is a different value. Words 6 to 9, 11 and 12 are not listed and may differ.
      const bool here = k < data.size();
      if (here != (k < old.size()) || (here && data[k] != old[k])) return fail(Kind::InvariantScalarChanged, k);
    }
  }
  // The expected fields record the resident state these checks were made against, so that the
  // commit can notice an overlay that changed in between.
  return PreparedSystemLayout{.system_level = system_level,
                              .data = std::move(data),
                              .points = std::move(points),
                              .origin = std::move(overlay.origin),
                              .expected_intrinsic = layer->origin->receipts,
                              .expected_origin = layer->origin->origin,
                              .expected_data = resident.fixup_data->entries,
                              .expected_points = resident.fixup_code->entries};
}

}  // namespace

// Only the level survives the conversion, which is enough because the stale message is rebuilt
// from it.
SystemLayoutRefreshError SystemLayoutRefreshError::from_commit(
    const resource_cache::system_layout::SystemLayoutRefreshError& error) {
  return layout_error(Kind::StaleSystemOverlay, error.system_level);
}

std::string SystemLayoutRefreshError::to_string() const {
  const std::uint32_t n = system_level;
  switch (kind) {
    // Leaves the switch for the shared text below, while every other kind returns its own.
    case Kind::StaleSystemOverlay:
      break;
    case Kind::NotResident:
      return fmt::format("System{} is not resident", n);
    case Kind::NoAuthenticatedSource:
      return fmt::format("System{} has no authenticated high intrinsic source", n);
    case Kind::Read:
      return fmt::format("System{} layout read {}: {}", n, path, detail);
    case Kind::Parse:
      return fmt::format("System{} layout parse {}: {}", n, path, detail);
    case Kind::IntrinsicSectionDiffers:
      return fmt::format("System{} Section{} differs from loaded intrinsic bytes", n, index);
    case Kind::InvalidLayoutTableShape:
      return fmt::format("System{} Section{} has an invalid layout table shape", n, index);
    case Kind::ViewportMismatch:
      return fmt::format("System{} viewport does not match {}", n, tier_name(tier));
    case Kind::InvariantScalarChanged:
      return fmt::format("System{} invariant scalar{} changed", n, index);
  }
  // The cache's own text.
  resource_cache::system_layout::SystemLayoutRefreshError stale;
  stale.system_level = n;
  return stale.to_string();
}

// Both dimensions must reach a tier's minimum: 1920 × 700 gives tier 1 because the height is short
// of 768, and 1280 × 500 gives tier 0.
std::uint8_t display_layout_tier(std::uint32_t width, std::uint32_t height) {
  if (width >= 1024 && height >= 768) return 2;
  if (width >= 800 && height >= 600) return 1;
  return 0;
}

std::string DisplayRefreshError::to_string() const {
  return std::visit(qel_core::Overloaded{
                        [](const SystemLayoutRefreshError& e) { return e.to_string(); },
                        [](const Unavailable& u) { return fmt::format("{} is unavailable", u.name); },
                        [](RadarRefusal r) {
                          // Any value other than InvalidLayout prints as GlobeGeometryChanged, so
                          // a new refusal needs its own branch here.
                          return std::string(r == RadarRefusal::InvalidLayout ? "radar layout: InvalidLayout"
                                                                              : "radar layout: GlobeGeometryChanged");
                        },
                        [](const paused_gameplay::GameplayOverlayRelayoutError& e) {
                          return "cached overlay layout: " + e.to_string();
                        },
                    },
                    error);
}

// Ends without a line feed, unlike display_refreshed_line; change_display_layout adds it.
std::string display_refresh_rejected_line(const DisplayRefreshError& error) {
  return "Display layout change rejected; retained resident presentation: " + error.to_string();
}

std::string display_refreshed_line(std::uint8_t tier) {
  // A tier above 2 falls back to the first row instead of indexing past the table.
  const auto& size = TIER_SIZE[tier < 3 ? tier : 0];
  return fmt::format("Display layout refreshed to {}x{}\n", size[0], size[1]);
}

std::string change_display_layout(ResidentDisplay& display, std::uint32_t width, std::uint32_t height, bool verbose) {
  const std::uint8_t tier = display_layout_tier(width, height);
  const auto changed = display.refresh(tier);
  // A refusal is reported whether or not verbose is set.
  if (!changed) return display_refresh_rejected_line(changed.error()) + "\n";
  return *changed && verbose ? display_refreshed_line(tier) : std::string();
}

std::expected<bool, DisplayRefreshError> ResidentDisplay::refresh(std::uint8_t tier) {
  // 1-2: what must already be resident.
  if (tier_state[0] != 1 || tier_state[1] < 1 || tier_state[1] > 3) return unavailable("resident high artwork");
  // The stored tier counts from 1. This test precedes the fonts check, so asking for the resident
  // tier succeeds even when no fonts are loaded.
  if (tier_state[1] == tier + 1) return false;
  if (tier > 2) return unavailable(fmt::format("display tier {}", tier));
  if (!fonts) return unavailable("resident sprite fonts");

  // 3-4: the new tier's overlays, read and checked in this order.
  const auto& cache = session.cache();
  PreparedSystemLayout layouts[2];
  std::optional<ReadOverlay> read[2];
  // Both files are read before either is checked, so an unreadable overlay 3 is reported ahead of
  // a mismatch in overlay 2.
  for (std::uint32_t n : {2u, 3u}) {
    auto overlay = read_overlay(session.data_folder(), n, tier);
    if (!overlay) return std::unexpected(DisplayRefreshError{std::move(overlay.error())});
    read[n - 2] = std::move(*overlay);
  }
  for (std::uint32_t n : {2u, 3u}) {
    auto prepared = prepare_layout(cache, n, std::move(*read[n - 2]), tier);
    if (!prepared) return std::unexpected(DisplayRefreshError{std::move(prepared.error())});
    layouts[n - 2] = std::move(*prepared);
  }
  PreparedHighSystemLayouts prepared{std::move(layouts[0]), std::move(layouts[1]), {}};
  // The origins are copied from the layouts in their final place, since the local array has been
  // moved from.
  prepared.origins = {prepared.system2.origin, prepared.system3.origin};
  const std::uint32_t file_tier = tier + 1u;

  // 5-6: the menus' layout and the world projection, from system overlay 2.
  const auto& s2 = prepared.system2;
  // The menu layout copies the first 13 points by iterator, so the count has to be proved first.
  if (s2.data.size() < 4 || s2.data[2] == 0 || s2.data[3] == 0 || s2.points.size() < MENU_POINTS)
    return unavailable("staged menu layout");
  const menu_text::MenuFontLayout menu{{s2.points.begin(), s2.points.begin() + MENU_POINTS}, s2.data[2], s2.data[3]};
  std::array<std::int32_t, 6> projection{};
  if (s2.data.size() < PROJECTION_WORDS) return unavailable("staged world projection");
  for (std::size_t i = 0; i < PROJECTION_WORDS; ++i) projection[i] = static_cast<std::int32_t>(s2.data[i]);
  // The scales and the width and height must be positive; the last two words, the centre, may be
  // zero or negative. A word of 0x80000000 or more turns negative in the signed copy and is
  // refused among the first four.
  for (std::size_t i = 0; i < 4; ++i)
    if (projection[i] < 1) return unavailable("staged world projection");

  // 7-8: the HUD's and the radar's layouts.
  if (!hud_layout) return unavailable("resident HUD layout");
  const auto staged_hud = gameplay_hud::GameplayHudLayout::from_cache(prepared, file_tier);
  if (!staged_hud) return unavailable("staged HUD layout");
  // The old radar layout is derived again from the cache at the resident tier. This has to happen
  // before the commit, which replaces the tables it is read from.
  const auto resident_radar =
      gameplay_radar::GameplayRadarLayout::from_cache(cache, static_cast<std::uint32_t>(tier_state[1]));
  if (!resident_radar) return unavailable("resident radar layout");
  const auto staged_radar = gameplay_radar::GameplayRadarLayout::from_cache(prepared, file_tier);
  if (!staged_radar) return unavailable("staged radar layout");

  // 9-11: what the radar, the cached overlay and the map's status lines make of them.
  std::optional<gameplay_radar::GameplayRadarLayout> radar_refresh;
  // Without a radar this check is skipped, though its staged layout must still exist for the
  // overlay relayout.
  if (radar) {
    auto checked = gameplay_radar::GameplayRadar::prepare_layout_refresh(
        static_cast<std::uint32_t>(radar->tables.width), static_cast<std::uint32_t>(radar->tables.height),
        *staged_radar);
    if (!checked) {
      return std::unexpected(DisplayRefreshError{checked.error().raster_size_differs
                                                     ? DisplayRefreshError::RadarRefusal::GlobeGeometryChanged
                                                     : DisplayRefreshError::RadarRefusal::InvalidLayout});
    }
    radar_refresh = *checked;
  }
  // Takes the old and new layouts of both HUD and radar; the result is held until after the
  // commit.
  auto overlay = overlay_frame.prepare_relayout({*hud_layout, *staged_hud, *resident_radar, *staged_radar});
  if (!overlay) return std::unexpected(DisplayRefreshError{overlay.error()});
  // The refresh runs on a copy, so a failure leaves map_status unassigned. An absent status stays
  // absent.
  std::optional<fullscreen_map_status::FullscreenMapStatusResources> status = map_status;
  if (status && !status->refresh_layout(prepared)) return unavailable("staged map status layout");

  // 12: commit. Only the cache can still refuse, and it takes both layouts or neither.
  if (auto committed = session.cache().commit_high_system_layout_refresh(std::move(prepared)); !committed)
    return std::unexpected(DisplayRefreshError{SystemLayoutRefreshError::from_commit(committed.error())});
  menu_layout = {menu.logical_width, menu.logical_height};
  // The fonts were tested at the start. Past the commit an error return could no longer mean that
  // nothing changed, so their absence here stops the program.
  if (!fonts) qel_core::fatal_stop("preflight retained fonts");
  fonts->refresh_layout(menu);
  hud_layout = *staged_hud;
  // radar_refresh was filled under the same condition, so it holds a value whenever radar does.
  if (radar) radar->refresh_layout(*radar_refresh);
  map_status = std::move(status);
  overlay_frame.publish_relayout(std::move(*overlay));
  world_projection = projection;
  // Both records of the tier must change together; display tier 2 is stored as 3. The next request
  // for this tier then returns false early.
  tier_state = {1, static_cast<std::int32_t>(file_tier)};
  active_tier = static_cast<std::int32_t>(file_tier);
  return true;
}

}  // namespace qel_game::live_display
