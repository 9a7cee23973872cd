#pragma once

// The display-dependent presentation that stays resident while the game runs,
// and its refresh when the user changes the resolution or display mode. The
// menus, HUD, radar, full-screen map and world projection all take their
// places from the high-resolution system overlays 2 and 3 of the display's
// tier. A refresh reads the new tier's pair, proves that they differ from the
// resident ones only in their layout tables, prepares every dependent layout
// off to the side, and only when every step has succeeded commits them all:
// a refused refresh leaves the resident presentation exactly as it was.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "qel_game/presentation/fullscreen_map_status.hpp"
#include "qel_game/presentation/gameplay_hud.hpp"
#include "qel_game/presentation/gameplay_radar.hpp"
#include "qel_game/presentation/menu_text.hpp"
#include "qel_game/presentation/paused_gameplay.hpp"
#include "qel_game/data/resource_cache/system_layout.hpp"
#include "qel_game/data/session.hpp"

namespace qel_game::live_display {

// Why the new tier's system overlays cannot replace the resident ones; the
// cache's own refusal at the commit (the overlay changed after preparation)
// is one of them.
struct SystemLayoutRefreshError {
  enum class Kind : std::uint8_t {
    StaleSystemOverlay,       // "System3 changed after layout preparation"
    NotResident,              // "System2 is not resident"
    NoAuthenticatedSource,    // "System2 has no authenticated high intrinsic source"
    Read,                     // "System2 layout read <path>: <detail>"
    Parse,                    // "System2 layout parse <path>: <detail>"
    IntrinsicSectionDiffers,  // "System2 Section<index> differs from loaded intrinsic bytes"
    InvalidLayoutTableShape,  // "System2 Section<index> has an invalid layout table shape"
    ViewportMismatch,         // "System2 viewport does not match High800"
    InvariantScalarChanged,   // "System3 invariant scalar<index> changed"
  };
  Kind kind = Kind::StaleSystemOverlay;
  std::uint32_t system_level = 0;
  std::size_t index = 0;  // the section or data word
  std::string path;
  std::string detail;
  resource_cache::system_layout::HighSystemLayoutTier tier =
      resource_cache::system_layout::HighSystemLayoutTier::High640;

  static SystemLayoutRefreshError from_commit(const resource_cache::system_layout::SystemLayoutRefreshError& error);
  std::string to_string() const;

  friend bool operator==(const SystemLayoutRefreshError&, const SystemLayoutRefreshError&) = default;
};

// The display tier of a window size: 2 from 1024 × 768, 1 from 800 × 600, else 0.
std::uint8_t display_layout_tier(std::uint32_t width, std::uint32_t height);

struct DisplayRefreshError {
  // A radar layout the resident radar cannot take.
  enum class RadarRefusal : std::uint8_t { InvalidLayout, GlobeGeometryChanged };
  // A resource that is missing or cannot be staged, by name.
  struct Unavailable {
    std::string name;
    friend bool operator==(const Unavailable&, const Unavailable&) = default;
  };
  std::variant<SystemLayoutRefreshError, Unavailable, RadarRefusal, paused_gameplay::GameplayOverlayRelayoutError>
      error;

  std::string to_string() const;

  friend bool operator==(const DisplayRefreshError&, const DisplayRefreshError&) = default;
};

// "Display layout change rejected; retained resident presentation: <error>"
std::string display_refresh_rejected_line(const DisplayRefreshError& error);
// "Display layout refreshed to 800x600" (with a line feed), for tiers 0 to 2.
std::string display_refreshed_line(std::uint8_t tier);

// The main loop's display-dependent state, referred to in place.
struct ResidentDisplay {
  session::GameSession& session;
  std::optional<menu_text::MenuFonts>& fonts;
  std::array<std::int32_t, 2>& tier_state;  // kind (1: high artwork resident), resident tier + 1
  std::int32_t& active_tier;                // tier + 1, as the rest of the main loop reads it
  std::array<std::uint32_t, 2>& menu_layout;
  std::optional<gameplay_hud::GameplayHudLayout>& hud_layout;
  std::optional<gameplay_radar::GameplayRadar>& radar;
  std::optional<fullscreen_map_status::FullscreenMapStatusResources>& map_status;
  paused_gameplay::GameplayOverlayFrame& overlay_frame;
  std::array<std::int32_t, 6>& world_projection;  // scale x, y, width, height, centre x, y

  // Moves the presentation to display tier `tier` (0 to 2): true when it
  // changed, false when that tier is already resident (no file is read).
  std::expected<bool, DisplayRefreshError> refresh(std::uint8_t tier);
};

// The main loop's display change to a window of `width` × `height`: the
// refresh to that size's tier, and what to print about it: the rejection
// line (with a line feed) when it is refused, the refreshed line when it
// changed something and `verbose` is set, else nothing.
std::string change_display_layout(ResidentDisplay& display, std::uint32_t width, std::uint32_t height, bool verbose);

}  // namespace qel_game::live_display
