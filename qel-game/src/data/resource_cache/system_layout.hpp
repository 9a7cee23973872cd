#pragma once

// The layout tables of the display tiers. Sections 0 and 1 of the system
// overlays hold data values and packed layout points; the high-resolution tiers
// carry their own copies of system overlays 2 and 3, which the display refresh
// prepares off to the side and the cache then takes over in one step.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qel_game::resource_cache::system_layout {

enum class HighSystemLayoutTier : std::uint8_t { High640, High800, High1024 };

// The tier of overlay files 1, 2 and 3; none for tier 0 (the low-resolution set).
std::optional<HighSystemLayoutTier> high_tier_of_file_tier(std::uint32_t tier);
const char* tier_name(HighSystemLayoutTier tier);

// Where a high-tier system overlay was read from.
struct SystemLayoutOrigin {
  std::filesystem::path source_path;
  HighSystemLayoutTier tier = HighSystemLayoutTier::High640;

  friend bool operator==(const SystemLayoutOrigin&, const SystemLayoutOrigin&) = default;
};

// A copy of one overlay section, kept to prove later that another tier's file
// differs from the resident one only in its layout tables.
struct IntrinsicSectionReceipt {
  std::uint32_t header_value = 0;
  std::vector<std::uint8_t> bytes;
};

// Shared read-only between the cache layer and whoever checks a refresh; two
// lists are the same only when they are the very same list.
using IntrinsicSectionReceipts = std::shared_ptr<const std::vector<IntrinsicSectionReceipt>>;

// The layout part of an auxiliary overlay loaded for a high tier.
struct LayoutPart {
  SystemLayoutOrigin origin;
  IntrinsicSectionReceipts receipts;
};

// One system overlay's new layout tables, with what the commit expects to find.
struct PreparedSystemLayout {
  std::uint32_t system_level = 0;
  std::vector<std::uint32_t> data;    // the new section 0
  std::vector<std::uint32_t> points;  // the new section 1: x in the low 16 bits, y in the high
  SystemLayoutOrigin origin;
  IntrinsicSectionReceipts expected_intrinsic;
  SystemLayoutOrigin expected_origin;
  std::vector<std::uint32_t> expected_data;
  std::vector<std::uint32_t> expected_points;
};

// The origins of the two prepared layouts, handed back when they commit.
struct SystemLayoutOrigins {
  SystemLayoutOrigin system2;
  SystemLayoutOrigin system3;

  friend bool operator==(const SystemLayoutOrigins&, const SystemLayoutOrigins&) = default;
};

using LayoutPoint = std::pair<std::uint16_t, std::uint16_t>;  // x, y

struct PreparedHighSystemLayouts {
  PreparedSystemLayout system2;
  PreparedSystemLayout system3;
  SystemLayoutOrigins origins;

  // Entry `index` of the prepared points of `system_level` (the first layout
  // that has that level wins), as (low 16 bits, high 16 bits).
  std::optional<LayoutPoint> system_layout_point(std::uint32_t system_level, std::size_t index) const;
  // Entry `index` of the prepared data values of `system_level`.
  std::optional<std::uint32_t> system_data_value(std::uint32_t system_level, std::size_t index) const;
  // The layout points of system 3, as the resident cache gives them.
  std::optional<LayoutPoint> system_layout_point(std::size_t index) const { return system_layout_point(3, index); }
};

struct SystemLayoutRefreshError {
  enum class Kind : std::uint8_t { StaleSystemOverlay };
  Kind kind = Kind::StaleSystemOverlay;
  std::uint32_t system_level = 0;

  // "System3 changed after layout preparation"
  std::string to_string() const;

  friend bool operator==(const SystemLayoutRefreshError&, const SystemLayoutRefreshError&) = default;
};

// What the HUD and menu layouts read their values and points through: the
// resident cache, or a refresh that has been prepared but not committed.
template <class T>
concept SystemLayoutSource = requires(const T& source, std::uint32_t system_level, std::size_t index) {
  { source.system_data_value(system_level, index) } -> std::same_as<std::optional<std::uint32_t>>;
  { source.system_layout_point(index) } -> std::same_as<std::optional<LayoutPoint>>;
};

static_assert(SystemLayoutSource<PreparedHighSystemLayouts>);

}  // namespace qel_game::resource_cache::system_layout
