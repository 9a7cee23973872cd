/*
 * Loads the system overlays into the session's cache and takes the menu, HUD, map, font and
 * projection resources from them. load_session_resources leads: the menu overlay goes first,
 * because the variant it settles on is the one the later overlays are asked for, and the cache is
 * read once they are in. A missing projection is the one failure returned as an error; other
 * missing pieces leave their field empty or fall back. apply_to_renderer then hands the logical
 * size and the submission policy to the renderer.
 */
#include "qel_game/main/session_setup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "qel_core/verbose.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_game::session_setup {

namespace {

namespace fm = qel_formats::fixed_math;
using gameplay_hud::decode_sprite;
using resource_cache::ResourceCache;

constexpr std::uint32_t MENU_OVERLAY = 3;
constexpr std::uint32_t BACKDROP_OVERLAY = 51;
constexpr std::uint32_t HIGH_TIER_SYSTEM = 2;
constexpr std::uint32_t MENU_GRAPHICS = 5;
// A section number, looked up with newest_with_section across the layers, not an overlay id like
// the four above.
constexpr std::size_t MENU_DATA_SECTION = 4;
// From here on, sprite indexes into the atlas of overlay 5. Both icon reads use that one atlas,
// one from 8 and the other from 9.
constexpr std::size_t TROPHY_ICONS_FROM = 8;
constexpr std::size_t SECOND_ICONS_FROM = 9;
constexpr std::size_t NOTICE_SPRITE = 7;
constexpr std::size_t LEFT_LOGO = 5;
constexpr std::size_t RIGHT_LOGO = 6;

bool verbose() { return qel_core::verbose(); }

// Layout entry `index` of system overlay `id` (its layout point table), if any.
std::optional<std::uint32_t> layout_entry(const ResourceCache& cache, std::uint32_t id, std::size_t index) {
  // A missing layer, a layer without a layout table and an index past its end all read as no
  // entry, so callers need a single check.
  const auto* layer = cache.newest_with_id(id);
  if (!layer || !layer->level.fixup_code || index >= layer->level.fixup_code->entries.size()) return std::nullopt;
  return layer->level.fixup_code->entries[index];
}

std::size_t layout_entry_count(const ResourceCache& cache, std::uint32_t id) {
  const auto* layer = cache.newest_with_id(id);
  return layer && layer->level.fixup_code ? layer->level.fixup_code->entries.size() : 0;
}

// The low half of the word is x and the high half is y, both signed: 0xFFF60014 gives x = 20 and y
// = -10.
HudPoint point_of(std::uint32_t word) {
  return {static_cast<std::int16_t>(word & 0xFFFF), static_cast<std::int16_t>(word >> 16)};
}

std::optional<HudPoint> layout_point(const ResourceCache& cache, std::uint32_t id, std::size_t index) {
  const auto word = layout_entry(cache, id, index);
  if (!word) return std::nullopt;
  return point_of(*word);
}

// One sprite of the atlas, decoded as the menus draw it.
std::optional<menu_billboard::BrandingPicture> atlas_picture(const qel_formats::sprites::SpriteAtlas& atlas,
                                                             std::size_t index) {
  // An index past the atlas and a sprite that does not decode both give nothing, so one absent
  // picture leaves the others usable.
  if (index >= atlas.entries.size()) return std::nullopt;
  auto decoded = menu_text::decode_front_end_sprite(atlas, atlas.entries[index]);
  if (!decoded) return std::nullopt;
  return menu_billboard::BrandingPicture{std::move(decoded->rgba), decoded->width, decoded->height};
}

// Step 12: the menu overlay at the variant, else at variant 0.
void load_menu_overlay(session::GameSession& session, std::uint32_t variant, SessionResources& out) {
  // Success returns at once. A failure above variant 0 goes on to the fallback below, while a
  // failure at 0 returns, since the fallback would repeat the same load. The variants between are
  // not tried: 3 falls straight to 0.
  if (auto loaded = session.load_auxiliary_ovl(MENU_OVERLAY, variant)) {
    out.menu_ovl_loaded = true;
    out.menu_variant = variant;
    if (verbose()) {
      fmt::print(stderr, "Global pools: {} strings from {}X3XX.OVL (system levels 2-5)\n",
                 session.cache().global_strings().size(), variant);
    }
    return;
  } else if (variant > 0) {
    if (verbose()) {
      fmt::print(stderr, "Warning: {}X3XX.OVL not loaded ({}); trying low-resolution 0X3XX.OVL\n", variant,
                 loaded.error().to_string());
    }
  } else {
    if (verbose()) {
      fmt::print(stderr, "Warning: 0X3XX.OVL not loaded ({}) — menu falls back to embedded labels\n",
                 loaded.error().to_string());
    }
    return;
  }
  if (auto fallback = session.load_auxiliary_ovl(MENU_OVERLAY, 0); !fallback) {
    if (verbose()) {
      fmt::print(stderr, "Warning: 0X3XX.OVL not loaded ({}) — menu falls back to embedded labels\n",
                 fallback.error().to_string());
    }
    return;
  }
  out.menu_ovl_loaded = true;
  // Recorded as 0 whatever was asked for, so the HUD size, the backdrop overlay and the high-tier
  // loads all follow the variant really loaded.
  out.menu_variant = 0;
}

// Steps 13a to 13f, with the menu overlay loaded.
void load_menu_overlay_resources(session::GameSession& session, SessionResources& out) {
  const ResourceCache& cache = session.cache();
  out.hud = gameplay_hud::GameplayHudResources::load(cache.layers());
  // The 320 x 240 variant lays the HUD out with the same points on its own screen.
  out.hud_layout = gameplay_hud::GameplayHudLayout::from_cache(cache, std::max<std::uint32_t>(out.menu_variant, 1));
  if (out.hud_layout) {
    // The layout is asked for as variant 1 when variant 0 is loaded, so its size is written over
    // from the real variant: 320 x 240 for 0, 1024 x 768 for 3.
    const Resolution size = menu_variant_size(out.menu_variant);
    out.hud_layout->logical_width = static_cast<std::int32_t>(size.width);
    out.hud_layout->logical_height = static_cast<std::int32_t>(size.height);
  }

  // Must come before the backdrop is read, which looks up its tile places in this overlay. A
  // failed load is only reported, as the reader checks for each piece it needs.
  if (auto added = session.load_auxiliary_ovl(BACKDROP_OVERLAY, out.menu_variant); !added && verbose()) {
    fmt::print(stderr, "Warning: {}X51XX.OVL not loaded ({})\n", out.menu_variant, added.error().to_string());
  }
  out.backdrop = overlay_51_backdrop(cache);
  out.map_status = map_status_resources(cache);

  // Variant 0 skips both loads. Otherwise each may fail by itself; its flag records the outcome,
  // and the readers take whichever layer is then the newest with that id.
  if (out.menu_variant > 0) {
    out.high_tier_2 = session.load_auxiliary_ovl(HIGH_TIER_SYSTEM, out.menu_variant).has_value();
    out.high_tier_5 = session.load_auxiliary_ovl(MENU_GRAPHICS, out.menu_variant).has_value();
  }
}

// Step 14.2: the fonts, and the logical UI size they were laid out for.
void load_menu_fonts(const ResourceCache& cache, ArtDetail detail, SessionResources& out) {
  out.fonts = menu_text::MenuFonts::from_level(cache);
  if (!out.fonts) {
    // Without fonts there is no authored size to read, so the art detail alone decides it.
    out.logical_ui = detail == ArtDetail::High ? Resolution{640, 480} : Resolution{320, 240};
    if (verbose()) fmt::print(stderr, "Menu fonts: Section 4 unavailable — falling back to built-in rasterizer\n");
    return;
  }
  // The clamp to 0 comes before the unsigned cast, so a negative size becomes 0 instead of
  // wrapping to a huge one.
  const auto whole = [](float v) { return static_cast<std::uint32_t>(std::max(fm::saturating_f32_to_i32(v), 0)); };
  out.logical_ui = {whole(out.fonts->logical_width), whole(out.fonts->logical_height)};
  if (verbose()) {
    fmt::print(stderr, "Menu fonts: green/yellow sprite fonts loaded ({}x{} asset space, {})\n", out.logical_ui.width,
               out.logical_ui.height, out.high_tier_2 ? "on-disk high tier" : "PRELOAD fallback");
  }
}

}  // namespace

// Both sides must reach a step: 1280 x 720 is wide enough for variant 3 but not tall enough, so it
// gets 2. High detail never goes below 1, however small the display.
std::uint32_t menu_variant(ArtDetail detail, Resolution effective) {
  if (detail == ArtDetail::Low) return 0;
  if (effective.width >= 1024 && effective.height >= 768) return 3;
  if (effective.width >= 800 && effective.height >= 600) return 2;
  return 1;
}

Resolution menu_variant_size(std::uint32_t variant) {
  switch (variant) {
    case 0:
      return {320, 240};
    case 2:
      return {800, 600};
    case 3:
      return {1024, 768};
    // Variant 1, and also any number outside 0 to 3.
    default:
      return {640, 480};
  }
}

std::optional<fullscreen_map_status::FullscreenMapStatusResources> map_status_resources(const ResourceCache& cache) {
  using fullscreen_map_status::FullscreenMapStatusResources;
  // The labels are game strings: the string tables of the system overlays 2 to 5 read as one.
  const auto first = cache.global_string(FullscreenMapStatusResources::FIRST_LABEL);
  const auto second = cache.global_string(FullscreenMapStatusResources::SECOND_LABEL);
  // All or nothing: one missing label, or a layout that cannot be read below, gives no map status
  // at all.
  if (!first || !second) return std::nullopt;
  FullscreenMapStatusResources out;
  out.first_label = *first;
  out.second_label = *second;
  if (!out.refresh_layout(cache)) return std::nullopt;
  return out;
}

std::optional<Overlay51Backdrop> overlay_51_backdrop(const ResourceCache& cache) {
  const auto scale = layout_entry(cache, MENU_OVERLAY, 33);
  if (!scale) return std::nullopt;
  // The scale is a percentage for each axis, packed like a point.
  const HudPoint s = point_of(*scale);
  const auto records = std::span(cache.layers());

  Overlay51Backdrop out;
  for (std::size_t k = 0; k < BACKDROP_TILE_ENTRIES.size(); ++k) {
    const std::size_t entry = BACKDROP_TILE_ENTRIES[k];
    const auto place = layout_point(cache, BACKDROP_OVERLAY, entry);
    // A tile's layout index also fixes its sprite id, so the entry list, the layout table and the
    // sprite numbering have to stay in step.
    const auto id = static_cast<std::uint16_t>(FIRST_BACKDROP_SPRITE + entry);
    auto sprite = decode_sprite(records, id);
    // One missing tile would leave a hole in the map: the backdrop goes whole or not at all.
    if (!place || !sprite) return std::nullopt;
    Overlay51BackdropTile tile;
    tile.sprite = std::move(*sprite);
    tile.entry = entry;
    // The place is scaled by percent and the division drops the fraction towards zero: x = 50 at
    // 160 gives 80, and x = -15 at 50 gives -7.
    tile.x = static_cast<std::int32_t>(std::int64_t{place->x} * s.x / 100);
    tile.y = static_cast<std::int32_t>(std::int64_t{s.y} * place->y / 100);
    tile.sprite_id = id;
    out.tiles.push_back(std::move(tile));
  }
  // The frame is required like the tiles; without it the whole backdrop is dropped.
  auto frame = decode_sprite(records, 3765);
  if (!frame) return std::nullopt;
  out.frame = std::move(*frame);
  // The marker is optional. Its two points are entries 31 and 32, so the table needs at least 33
  // entries before they can be dereferenced unchecked.
  if (auto marker = decode_sprite(records, 532); marker && layout_entry_count(cache, MENU_OVERLAY) >= 33) {
    out.marker = Overlay51Backdrop::Marker{
        std::move(*marker), {*layout_point(cache, MENU_OVERLAY, 31), *layout_point(cache, MENU_OVERLAY, 32)}};
  }
  // These three may be absent: an empty result is stored as it is and the backdrop is kept.
  out.veil = decode_sprite(records, 583);
  out.route = decode_sprite(records, 3764);
  out.cap = decode_sprite(records, 3763);
  if (const auto* menu = cache.newest_with_id(MENU_OVERLAY); menu != nullptr && menu->level.linkage)
    out.pair_graph = overlay_51_backdrop::overlay_51_pair_graph_from_linkage(*menu->level.linkage);
  const auto v0 = cache.system_data_value(2, 0);
  const auto v1 = cache.system_data_value(2, 1);
  // Taken only as a pair; with either value missing, the default scale stays.
  if (v0 && v1) out.route_scale = {static_cast<std::int32_t>(*v0), static_cast<std::int32_t>(*v1)};
  out.route_offset = layout_point(cache, MENU_OVERLAY, 34).value_or(HudPoint{});
  return out;
}

FrontEndMenuResources front_end_menu_resources(const ResourceCache& cache, ArtDetail detail, bool high_tier_5) {
  FrontEndMenuResources out;
  const auto* layer = cache.newest_with_id(MENU_GRAPHICS);
  // No layer is not an error: the caller gets the default resources, without icons, pictures or
  // screen model.
  if (!layer) {
    if (verbose()) fmt::print(stderr, "Warning: No menu graphics OVL found\n");
    return out;
  }
  // The flag is the outcome of loading overlay 5 at the menu variant, so that load has to be over
  // before this call.
  out.tier = high_tier_5 ? 1 : 3;
  const auto& level = layer->level;
  if (level.sprites) {
    const auto& atlas = *level.sprites;
    out.branding.icons = menu_billboard::MenuResources::decode_range(atlas, TROPHY_ICONS_FROM);
    out.second_icons = menu_billboard::MenuResources::decode_range(atlas, SECOND_ICONS_FROM);
    out.branding.centre = atlas_picture(atlas, NOTICE_SPRITE);
    out.branding.left = atlas_picture(atlas, LEFT_LOGO);
    out.branding.right = atlas_picture(atlas, RIGHT_LOGO);
    if (level.models) {
      const auto& entries = level.models->entries;
      const auto found = std::ranges::find_if(entries, [](const auto& e) { return e.name == "screeno2"; });
      // The model is kept as its position in the model list, so it holds only for this layer's
      // list. It is looked for only when the layer also has sprites, and stays unset when the name
      // is not found.
      if (found != entries.end()) out.screen_model = static_cast<std::uint64_t>(found - entries.begin());
    }
  }
  if (verbose()) {
    fmt::print(stderr, "Menu resources (detail={}, {}): {} trophy icons, copyright={}, logos={}/{}\n",
               detail == ArtDetail::High ? "High" : "Low", high_tier_5 ? "on-disk high tier" : "embedded 0X5XX",
               out.branding.icons.size(), out.branding.centre.has_value(), out.branding.left.has_value(),
               out.branding.right.has_value());
  }
  return out;
}

std::expected<SessionResources, std::string> load_session_resources(session::GameSession& session,
                                                                    const qel_render::config::GameConfig& settings,
                                                                    Resolution effective) {
  SessionResources out;
  // Fills in menu_ovl_loaded and menu_variant, which the next step depends on. If no variant
  // loads, the HUD, backdrop and map status are skipped, but the menu graphics, fonts and
  // projection are still read from what the cache holds.
  load_menu_overlay(session, menu_variant(settings.detail, effective), out);
  if (out.menu_ovl_loaded) load_menu_overlay_resources(session, out);

  const ResourceCache& cache = session.cache();
  out.menu_resources = front_end_menu_resources(cache, settings.detail, out.high_tier_5);
  load_menu_fonts(cache, settings.detail, out);
  auto projection = world_projection::authored_world_projection(cache);
  // Ends the load and discards everything gathered in `out`; the overlays already added to the
  // session are not taken back here.
  if (!projection) return std::unexpected(std::move(projection.error()));
  out.projection = *projection;
  // Searched by section, so the strings come from the newest layer that has section 4, whatever
  // its id.
  if (const auto* menu_data = cache.newest_with_section(MENU_DATA_SECTION)) {
    out.system_strings = menu_data->level.strings;
    if (!out.system_strings.empty() && verbose()) {
      fmt::print(stderr, "System strings: {} entries from menu OVL\n", out.system_strings.size());
    }
  }
  return out;
}

qel_render::UiSubmissionPolicy ui_submission_policy(qel_render::config::ImageScaling scaling, bool menu_ovl_loaded,
                                                    std::uint32_t variant) {
  // Variant 0 and a missing menu overlay both count as low tier: Native scaling gives
  // CenteredScaled with variant 2 loaded, but CenteredFit with variant 0. Any other scaling gives
  // CenteredFit.
  const bool high_tier = menu_ovl_loaded && variant >= 1 && variant <= 3;
  return scaling == qel_render::config::ImageScaling::Native && high_tier
             ? qel_render::UiSubmissionPolicy::CenteredScaled
             : qel_render::UiSubmissionPolicy::CenteredFit;
}

void apply_to_renderer(qel_render::Renderer& renderer, const SessionResources& resources,
                       qel_render::config::ImageScaling scaling) {
  // Needs finished resources: the logical size is set by the font step and the variant by the menu
  // overlay step. Both calls take the same scaling, so a change of scaling has to go through both.
  renderer.set_scaling_mode(scaling, resources.logical_ui.width, resources.logical_ui.height);
  renderer.set_ui_submission_policy(ui_submission_policy(scaling, resources.menu_ovl_loaded, resources.menu_variant));
}

}  // namespace qel_game::session_setup
