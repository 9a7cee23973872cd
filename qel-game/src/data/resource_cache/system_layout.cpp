/*
 * Reads layout values and packed points, either from the resident cache layers or from a prepared
 * refresh, and commits such a refresh into the cache. Both sources answer an absent table or an
 * index past the end with nullopt, so layout code can read through either one. A commit first
 * compares both resident layers with what the preparation recorded, and only then moves the new
 * tables in.
 */
#include "qel_game/data/resource_cache/system_layout.hpp"

#include <fmt/format.h>

#include "qel_game/data/resource_cache.hpp"

namespace qel_game::resource_cache {

namespace system_layout {

// File tiers count from 1 but the enumerators from 0, so a plain cast would be off by one.
std::optional<HighSystemLayoutTier> high_tier_of_file_tier(std::uint32_t tier) {
  switch (tier) {
    case 1:
      return HighSystemLayoutTier::High640;
    case 2:
      return HighSystemLayoutTier::High800;
    case 3:
      return HighSystemLayoutTier::High1024;
    default:
      return std::nullopt;
  }
}

const char* tier_name(HighSystemLayoutTier tier) {
  switch (tier) {
    case HighSystemLayoutTier::High640:
      return "High640";
    case HighSystemLayoutTier::High800:
      return "High800";
    case HighSystemLayoutTier::High1024:
      return "High1024";
  }
  // Reached only by a value outside the enumerators.
  return "High640";
}

namespace {

// The narrowing cast keeps the low half as x: 0x00F00140 gives (320, 240).
LayoutPoint unpack_point(std::uint32_t packed) {
  return {static_cast<std::uint16_t>(packed), static_cast<std::uint16_t>(packed >> 16)};
}

// The result points into `p`, so it must not outlive it.
const PreparedSystemLayout* layout_for(const PreparedHighSystemLayouts& p, std::uint32_t system_level) {
  if (p.system2.system_level == system_level) return &p.system2;
  if (p.system3.system_level == system_level) return &p.system3;
  return nullptr;
}

}  // namespace

std::optional<LayoutPoint> PreparedHighSystemLayouts::system_layout_point(std::uint32_t system_level,
                                                                          std::size_t index) const {
  const PreparedSystemLayout* layout = layout_for(*this, system_level);
  if (!layout || index >= layout->points.size()) return std::nullopt;
  return unpack_point(layout->points[index]);
}

std::optional<std::uint32_t> PreparedHighSystemLayouts::system_data_value(std::uint32_t system_level,
                                                                          std::size_t index) const {
  const PreparedSystemLayout* layout = layout_for(*this, system_level);
  if (!layout || index >= layout->data.size()) return std::nullopt;
  return layout->data[index];
}

std::string SystemLayoutRefreshError::to_string() const {
  return fmt::format("System{} changed after layout preparation", system_level);
}

}  // namespace system_layout

using namespace system_layout;

std::optional<std::uint32_t> ResourceCache::system_data_value(std::uint32_t system_id, std::size_t index) const {
  const CacheLayer* layer = newest_with_id(system_id);
  // Only the newest layer with the id is asked: if it lacks the section or the entry, an older
  // layer with the same id is not tried.
  if (!layer || !layer->level.fixup_data || index >= layer->level.fixup_data->entries.size()) return std::nullopt;
  return layer->level.fixup_data->entries[index];
}

std::optional<LayoutPoint> ResourceCache::system_layout_point(std::size_t index) const {
  // The id is fixed at 3 to agree with the one-argument overload of the prepared layouts.
  const CacheLayer* layer = newest_with_id(3);
  if (!layer || !layer->level.fixup_code || index >= layer->level.fixup_code->entries.size()) return std::nullopt;
  return unpack_point(layer->level.fixup_code->entries[index]);
}

namespace {

// The layer still holds exactly what the preparation saw.
bool still_matches(const CacheLayer* layer, const PreparedSystemLayout& p) {
  // A layer without an origin was not loaded for a high tier, so it can't match. Receipts below
  // compare by pointer: an overlay loaded again with equal bytes but a new receipt list counts as
  // changed.
  if (!layer || !layer->origin) return false;
  const LayoutPart& part = *layer->origin;
  const auto& level = layer->level;
  // path::operator== compares component by component.
  return part.receipts == p.expected_intrinsic && part.origin.tier == p.expected_origin.tier &&
         part.origin.source_path == p.expected_origin.source_path && level.fixup_data && level.fixup_code &&
         level.fixup_data->entries == p.expected_data && level.fixup_code->entries == p.expected_points;
}

// Call only after still_matches has succeeded for this layer, since the three optionals are
// dereferenced unchecked. The layer keeps its receipts and its stamp; `p` is left moved from.
void take_over(CacheLayer& layer, PreparedSystemLayout& p) {
  layer.level.fixup_data->entries = std::move(p.data);
  layer.level.fixup_code->entries = std::move(p.points);
  layer.origin->origin = std::move(p.origin);
}

}  // namespace

std::expected<SystemLayoutOrigins, SystemLayoutRefreshError> ResourceCache::commit_high_system_layout_refresh(
    PreparedHighSystemLayouts prepared) {
  CacheLayer* first = mutable_newest_with_id(prepared.system2.system_level);
  if (!still_matches(first, prepared.system2))
    return std::unexpected(
        SystemLayoutRefreshError{SystemLayoutRefreshError::Kind::StaleSystemOverlay, prepared.system2.system_level});
  CacheLayer* second = mutable_newest_with_id(prepared.system3.system_level);
  if (!still_matches(second, prepared.system3))
    return std::unexpected(
        SystemLayoutRefreshError{SystemLayoutRefreshError::Kind::StaleSystemOverlay, prepared.system3.system_level});
  // Both layers have passed by now, so a stale second layer returns its error before the first is
  // touched. The two pointers lead into the cache's layers and hold because no layer is added or
  // removed in between.
  take_over(*first, prepared.system2);
  take_over(*second, prepared.system3);
  // A member of a parameter is not moved implicitly on return, so without std::move the paths
  // would be copied.
  return std::move(prepared.origins);
}

}  // namespace qel_game::resource_cache
