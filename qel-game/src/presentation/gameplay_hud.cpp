/*
 * Turns gameplay values into a frame of HUD items in logical pixels, then draws that frame through
 * the window mapping. Building a frame also advances the animated state kept in the HUD object
 * (hull trail, shutters and weapon scroll) by one step per call, while the spins advance
 * separately by elapsed time. Drawing reads the finished frame and changes none of that state.
 * Models go first and the flat pictures last, in the order they were added, so frames and shades
 * cover what lies beneath them.
 */
#include "qel_game/presentation/gameplay_hud.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "qel_core/fatal.hpp"
#include "qel_game/model_tree/tree_renderer.hpp"
#include "qel_game/presentation/menu_text.hpp"
#include "qel_game/presentation/terrain_render/terrain_render.hpp"

namespace qel_game::gameplay_hud {

namespace {

namespace fm = qel_formats::fixed_math;
using qel_render::UiSubmissionPolicy;
using qel_render::camera::Camera;

constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();

// Sprite record flags: bit 0 keeps palette index 0 transparent, bit 2 draws
// with shade row 28, bit 3 half-transparent, bit 4 additive.
constexpr std::uint16_t kFlagZeroTransparent = 0x01;
constexpr std::uint16_t kFlagShadeRow28 = 0x04;
constexpr std::uint16_t kFlagHalfTransparent = 0x08;
constexpr std::uint16_t kFlagAdditive = 0x10;
constexpr std::uint32_t kShadeRow28 = 28;

// When both flags are set, additive wins. The number goes unchanged to the renderer as the blend
// mode.
std::uint8_t blend_mode_of(std::uint16_t flags) {
  if ((flags & kFlagAdditive) != 0) return 1;
  if ((flags & kFlagHalfTransparent) != 0) return 2;
  return 0;
}

HudPoint at(HudPoint origin, HudPoint offset) { return {origin.x + offset.x, origin.y + offset.y}; }

// Sums are made in 64 bits and narrowed here after clamping, so a far-off position cannot wrap
// back onto the screen. The lower bound must not exceed the upper one.
std::int32_t clamp32(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  return static_cast<std::int32_t>(std::clamp(v, lo, hi));
}

// w × p / 100 with the product saturating at 32 bits, as the first release
// shrank its pictures.
std::uint32_t percent_of(std::uint32_t w, std::uint32_t p) {
  const std::uint64_t product = std::uint64_t{w} * p;
  // 50 at 30 percent gives 15. A product beyond 32 bits is held at 0xFFFFFFFF before the division,
  // so the result tops out at 42949672.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(product, 0xFFFFFFFFu) / 100);
}

UiSubmissionPolicy layout_policy(std::uint8_t layout) { return static_cast<UiSubmissionPolicy>(layout); }

// Every HUD picture: resampled to its window rectangle and submitted with its blend.
void draw_scaled(qel_render::Renderer& renderer, const UiMapping& mapping, const DecodedGameplayHudSprite& sprite,
                 std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  // Width and height come back as at least 1, so the conversions to unsigned below are sound.
  const ClipRect r = scaled_rect(mapping, x, y, width, height);
  const auto w = static_cast<std::uint32_t>(r.width);
  const auto h = static_cast<std::uint32_t>(r.height);
  const auto pixels = menu_text::scale_rgba(sprite.rgba, sprite.width, sprite.height, w, h);
  renderer.draw_material_sprite(pixels, w, h, r.x, r.y, sprite.blend_mode);
}

// Builds the sprite items of one frame.
class SpriteItems {
 public:
  // Holds references to the output list and the layout, so both must outlive this object. A
  // negative height would also reverse the clamp range used by below().
  SpriteItems(std::vector<GameplayHudSprite>& out, const GameplayHudLayout& layout) : out_(out), layout_(layout) {
    if (layout.logical_height < 0) qel_core::fatal_stop("HUD layout logical height is not negative");
  }
  void add(GameplayHudSpriteRole role, std::uint16_t sprite, HudPoint position,
           std::optional<ClipRect> clip = std::nullopt) {
    // Items are drawn in the order they are added, so the order of the add calls decides what
    // covers what.
    out_.push_back({clip, position, sprite, role});
  }
  // The rows from `top` down to the bottom of the logical screen.
  ClipRect below(std::int64_t top) const {
    // A top above the screen becomes row 0, and one beyond the bottom leaves no rows, so the
    // height cannot go negative.
    const std::int32_t y = clamp32(top, 0, layout_.logical_height);
    return {0, y, layout_.logical_width, layout_.logical_height - y};
  }

 private:
  std::vector<GameplayHudSprite>& out_;
  const GameplayHudLayout& layout_;
};

// The top row of the hull gauge's picture that shows `value` of a full hull.
std::int64_t hull_level_top(std::int64_t gauge_y, std::int64_t sprite_height, std::int64_t value) {
  // The liquid covers 75 percent of the picture, starting 10 percent down. For a picture 99 high,
  // h is 100 and the span 75, so a full hull starts at row 9 of the gauge and an empty one at row
  // 84.
  const std::int64_t h = sprite_height + 1;
  const std::int64_t span = 75 * h / 100;
  return gauge_y + 10 * h / 100 + span - value * span / FULL_HULL - 1;
}

// The quarter-wave table read at `index` with no mirroring: the sine of
// index × pi / 8192 in Q15, the quarter turn itself included.
std::int64_t quarter_sine_entry(std::uint32_t index) {
  constexpr std::uint32_t QUARTER_TURN = 4096;
  if (index < QUARTER_TURN) return fm::QUARTER_SINE_Q15[index];
  // The quarter turn lies past the indices read from the table; its sine of 1 is the largest Q15
  // value.
  if (index == QUARTER_TURN) return 32767;
  qel_core::fatal_stop("retail orientation reads its sine table within the first quarter turn");
}

}  // namespace

std::optional<std::pair<std::int32_t, std::int32_t>> hud_tier_size(std::uint32_t tier) {
  switch (tier) {
    case 1:
      return std::pair{640, 480};
    case 2:
      return std::pair{800, 600};
    case 3:
      return std::pair{1024, 768};
    default:
      return std::nullopt;
  }
}

// Gives none both for an unknown id and for a sprite that fails to decode. Shade row 0 applies
// unless the record's flag asks for row 28.
std::optional<DecodedGameplayHudSprite> decode_sprite(Records overlays, std::uint16_t id) {
  const auto found = terrain_render::find_sprite(overlays, id);
  if (!found) return std::nullopt;
  const std::uint16_t flags = found->entry->flags;
  auto decoded = qel_formats::sprites::SpriteAtlas::decode_sprite_impl(*found->atlas, *found->entry,
                                                                       (flags & kFlagShadeRow28) != 0 ? kShadeRow28 : 0,
                                                                       (flags & kFlagZeroTransparent) != 0);
  if (!decoded) return std::nullopt;
  return DecodedGameplayHudSprite{std::move(decoded->rgba), decoded->width, decoded->height, blend_mode_of(flags)};
}

// All or nothing: one missing picture fails the whole load. Pictures are stored at the position of
// their id in the fixed list, which the lookup below depends on.
std::optional<GameplayHudResources> GameplayHudResources::load(Records overlays) {
  GameplayHudResources out;
  for (std::size_t i = 0; i < hud_sprite::ALL.size(); ++i) {
    auto sprite = decode_sprite(overlays, hud_sprite::ALL[i]);
    if (!sprite) return std::nullopt;
    out.sprites_[i] = std::move(*sprite);
  }
  return out;
}

const DecodedGameplayHudSprite& GameplayHudResources::sprite(std::uint16_t id) const {
  const auto* found = std::ranges::find(hud_sprite::ALL, id);
  // Ids outside the fixed list stop the program, so pictures with ids chosen by data must be
  // decoded separately.
  if (found == hud_sprite::ALL.end()) qel_core::fatal_stop("HUD sprite item names a sprite of the HUD set");
  return sprites_[static_cast<std::size_t>(found - hud_sprite::ALL.begin())];
}

GameplayHudWeaponSlot GameplayHudWeaponSlot::from_slot(const weapon_inventory::WeaponSlot& slot) {
  // The descriptor holds two little-endian 16-bit values, an unsigned one at bytes 8 and 9 and a
  // signed one at bytes 10 and 11. Bytes 0x34, 0x12 read as 0x1234.
  const auto& d = slot.descriptor;
  return {slot.kind, slot.rounds, slot.unlimited(), static_cast<std::uint16_t>(d[8] | d[9] << 8),
          static_cast<std::int16_t>(d[10] | d[11] << 8)};
}

GameplayHudWeaponRoster GameplayHudWeaponRoster::from_inventory(const weapon_inventory::WeaponInventory& inventory) {
  std::array<GameplayHudWeaponSlot, weapon_inventory::SLOT_COUNT> slots;
  std::ranges::transform(inventory.slots, slots.begin(), GameplayHudWeaponSlot::from_slot);
  return from_slots(slots, inventory.selected);
}

// Packs the occupied slots together and renumbers the selection to match. Kinds 3, 0, 7 with slot
// 2 selected give two entries with entry 1 selected. If the selected slot is empty, the selection
// keeps its initial value, so users must check it against the entry count.
GameplayHudWeaponRoster GameplayHudWeaponRoster::from_slots(std::span<const GameplayHudWeaponSlot> slots,
                                                            std::uint64_t selected) {
  GameplayHudWeaponRoster out;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const GameplayHudWeaponSlot& slot = slots[i];
    if (slot.kind == 0) continue;
    if (i == selected) out.selected = out.entries.size();
    GameplayHudWeaponEntry e;
    // Zero stands for no model, and likewise for no sprite below, leaving the optional empty.
    if (slot.model != 0) e.model = slot.model;
    e.limited = !slot.unlimited;
    e.rounds = slot.rounds;
    if (slot.sprite != 0) e.sprite = static_cast<std::uint16_t>(slot.sprite);
    e.kind = slot.kind;
    out.entries.push_back(e);
  }
  return out;
}

// The second word steps through 0 to 3, changing every six ticks: tick 13 gives 13 / 6 = 2.
HudAnimationWords hud_animation_words(std::uint32_t tick) { return {tick & 0xFFFF, (tick / 6) % 4}; }

void GameplayHud::advance_spins(std::uint32_t elapsed_us) {
  // A long pause counts as an eighth of a second at most, so the models do not jump. At that cap
  // the clock spin gains 2384 and the carousel spin 6914.
  const std::uint64_t dt = std::min<std::uint32_t>(elapsed_us, 125'000);
  // Both angles wrap at 16 bits, where 65536 is a full turn, so no reset is needed.
  clock_spin = static_cast<std::uint16_t>(clock_spin + ((dt * 625) >> 15));
  carousel_spin = static_cast<std::uint16_t>(carousel_spin + ((dt * 3625) >> 16));
}

// Call this once per drawn frame: the trail, shutters and scroll move by fixed amounts per call
// and not by time. The spins are read as advance_spins left them. Sprites are added from back to
// front.
GameplayHudFrame GameplayHud::frame(const GameplayHudResources& resources, const GameplayHudLayout& layout,
                                    std::int32_t fuel, std::int32_t hull, std::uint32_t tick,
                                    std::uint32_t blink_clock_us, const GameplayHudWeaponRoster& roster,
                                    std::span<const std::optional<std::uint32_t>> cargo_models,
                                    const TimeTrophyView& trophy) {
  using Role = GameplayHudSpriteRole;
  GameplayHudFrame out;
  out.logical_width = static_cast<std::uint32_t>(layout.logical_width);
  out.sprites.reserve(11);
  SpriteItems items(out.sprites, layout);
  out.logical_height = static_cast<std::uint32_t>(layout.logical_height);
  const HudPoint o = layout.origin;
  // Clamped first, so the level arithmetic below stays within the gauges even for negative or
  // excessive input.
  const std::int64_t f = std::clamp(fuel, 0, FULL_FUEL);
  const std::int64_t h = std::clamp(hull, 0, FULL_HULL);

  // The gauges flash in the even phases of about a quarter second each, the
  // emptier the more often.
  const std::uint32_t phase = (blink_clock_us >> 18) % 8;
  // A gauge flashes when factor × level is no more than full. At a third or less it flashes in
  // phase 4, at a fifth or less in phases 0 and 4, and at a seventh or less in all four even
  // phases.
  constexpr std::int64_t FACTORS[8] = {5, 0, 7, 0, 3, 0, 7, 0};
  const bool flashing = phase % 2 == 0;
  const std::int64_t factor = FACTORS[phase];

  items.add(Role::OuterFrame, hud_sprite::OUTER_FRAME, at(o, layout.outer_frame));

  const HudPoint fuel_at = at(o, layout.fuel_gauge);
  // An empty gauge does not flash. The flash is the whole picture without a clip, added before the
  // fill so that the fill lies over it.
  if (flashing && f >= 1 && factor * f <= FULL_FUEL) items.add(Role::FuelFlash, hud_sprite::FUEL_GAUGE, fuel_at);
  {
    const std::int64_t gauge = resources.sprite(hud_sprite::FUEL_GAUGE).height;
    const std::int64_t span = 75 * gauge / 100;
    // The same 10 and 75 percent margins as the hull, without its one-row adjustments. In a
    // picture 100 high, full fuel starts at row 10 and empty fuel at row 85.
    const std::int64_t top = fuel_at.y + 10 * gauge / 100 + std::max<std::int64_t>(0, span - f * span / FULL_FUEL);
    items.add(Role::FuelFill, hud_sprite::FUEL_GAUGE, fuel_at, items.below(top));
  }

  const HudPoint hull_at = at(o, layout.hull_gauge);
  const std::int64_t hull_sprite_height = resources.sprite(hud_sprite::HULL_GAUGE).height;
  if (displayed_hull == h) {
    if (flashing && h >= 1 && factor * h <= FULL_HULL) items.add(Role::HullFlash, hud_sprite::HULL_GAUGE, hull_at);
  } else if (displayed_hull > h) {
    // Damage just taken: the trail falls toward the hull, by a sixth of the
    // gap or 800 a frame, and may overshoot it once.
    const std::int64_t trail = std::min<std::int64_t>(displayed_hull, FULL_HULL);
    // Added before the hull fill, so the part left visible is the strip between the old level and
    // the new one.
    items.add(Role::HullTrail, hud_sprite::HULL_GAUGE, hull_at,
              items.below(hull_level_top(hull_at.y, hull_sprite_height, trail)));
    // A gap of 6000 shrinks by 1000 and a gap of 300 by 800. The second case lands 500 below the
    // hull, and the next call takes the branch below and sets the two equal.
    displayed_hull -= std::max<std::int32_t>(800, static_cast<std::int32_t>((displayed_hull - h) / 6));
  } else {
    // A rising hull is shown at once, with no trail.
    displayed_hull = static_cast<std::int32_t>(h);
  }
  items.add(Role::HullFill, hud_sprite::HULL_GAUGE, hull_at,
            items.below(hull_level_top(hull_at.y, hull_sprite_height, h)));

  // Null for an empty roster as well as for a selection outside it; everything about weapons below
  // depends on this test.
  const GameplayHudWeaponEntry* selected =
      roster.selected < roster.entries.size() ? &roster.entries[roster.selected] : nullptr;
  if (selected != nullptr && selected->limited) {
    const std::uint32_t r = selected->rounds;
    const HudPoint first = at(o, layout.ammo_digits);
    const auto digit = [](std::uint32_t d) { return static_cast<std::uint16_t>(hud_sprite::DIGIT_ZERO + d); };
    // Three digits are shown, so 257 gives 2, 5 and 7, while 1234 shows as 234.
    const std::uint16_t hundreds = digit(r / 100 % 10);
    const std::uint16_t tens = digit(r / 10 % 10);
    // Each digit starts one pixel after the real width of the digit before it, as the pictures may
    // differ in width.
    const std::int32_t x1 = first.x + static_cast<std::int32_t>(resources.sprite(hundreds).width) + 1;
    const std::int32_t x2 = x1 + static_cast<std::int32_t>(resources.sprite(tens).width) + 1;
    items.add(Role::AmmoHundreds, hundreds, first);
    items.add(Role::AmmoTens, tens, {x1, first.y});
    items.add(Role::AmmoOnes, digit(r % 10), {x2, first.y});
    // The shutters open by 16 a frame for a weapon with limited rounds and close by 16 for one
    // without, so a full move between 0 and 100 takes seven frames. With no weapon selected the
    // level stays where it is.
    shutter_level = shutter_level > 16 ? shutter_level - 16 : 0;
  } else if (selected != nullptr) {
    shutter_level = std::min<std::uint32_t>(shutter_level + 16, 100);
  }

  if (shutter_level != 0) {
    // The shutters close from the outer edges inwards over the digits.
    const HudPoint s = at(o, layout.status_shutters);
    const std::int64_t w = resources.sprite(hud_sprite::STATUS_LEFT).width;
    // The number of columns each shutter shows. With a picture 40 wide and level 50 it is 20: the
    // left one shows up to s.x + 20 and the right one from s.x + 61.
    const std::int64_t j = percent_of(static_cast<std::uint32_t>(w), std::min<std::uint32_t>(shutter_level, 100));
    const std::int64_t width = layout.logical_width;
    items.add(Role::StatusLeft, hud_sprite::STATUS_LEFT, s,
              ClipRect{0, 0, clamp32(s.x + j, 0, width), layout.logical_height});
    // The right picture begins at s.x + w + 1 and its clip starts j columns before its end, so it
    // is uncovered from its outer edge. At level 100 the clip starts exactly where the picture
    // does.
    const std::int32_t c = clamp32(s.x + 2 * w + 1 - j, 0, width);
    items.add(Role::StatusRight, hud_sprite::STATUS_RIGHT, {static_cast<std::int32_t>(s.x + w + 1), s.y},
              ClipRect{c, 0, static_cast<std::int32_t>(width - c), layout.logical_height});
  }

  // These three come after the gauges, digits and shutters so that they are drawn over them.
  items.add(Role::InnerFrame, hud_sprite::INNER_FRAME, at(o, layout.inner_frame));
  items.add(Role::CenterShade, hud_sprite::CENTRE_SHADE, at(o, layout.centre_shade));
  items.add(Role::FinalFrame, hud_sprite::FINAL_FRAME, at(o, layout.final_frame));

  if (selected == nullptr) {
    carousel_offset = 0;
  } else {
    const std::size_t s = roster.selected;
    const std::size_t n = roster.entries.size();
    const std::int32_t step = layout.carousel_step.y;
    if (s != last_selected) {
      // When the roster is repacked the same weapon can move to another index. Its kind is then
      // unchanged, so the index is recorded without starting a scroll.
      if (selected->kind != last_kind) {
        const auto capped = [](std::size_t v) { return static_cast<std::int32_t>(std::min<std::size_t>(v, kMax32)); };
        // A jump between the first entry and one at index 2 or more is treated as going round the
        // end of the list, so it scrolls a single step in the opposite direction instead of past
        // every entry between.
        if (s == 0 && last_selected >= 2) {
          carousel_offset = step;
        } else if (s >= 2 && last_selected == 0) {
          carousel_offset = fm::wrap_neg(step);
        } else {
          carousel_offset = fm::wrap_mul(fm::wrap_sub(capped(s), capped(last_selected)), step);
        }
        last_kind = selected->kind;
      }
      last_selected = s;
    }
    // The scroll eases toward the selected weapon by about a quarter a frame.
    std::int32_t& offset = carousel_offset;
    // Both signs move alike: 100 becomes 74 and -100 becomes -74. The extra 1 makes small offsets
    // reach 0 instead of stalling, since 1 / 4 is 0. This also runs in the call that starts a
    // scroll, so the first frame has already moved.
    if (offset < 0) {
      offset = offset - fm::floor_shr(offset + 3, 2) + 1;
    } else if (offset > 0) {
      offset = offset - (offset >> 2) - 1;
    }
    // Model and picture share the vertical offset, so the drawing step can switch from one to the
    // other without a shift.
    const auto item = [&](const GameplayHudWeaponEntry& e, std::int32_t item_offset, std::int32_t scale) {
      GameplayHudWeaponItem w;
      w.model = e.model;
      w.model_position = at(o, at(layout.weapon_model, {0, item_offset}));
      w.sprite_position = at(o, at(layout.weapon_sprite, {0, item_offset}));
      w.sprite = e.sprite;
      w.kind = e.kind;
      w.offset = item_offset;
      w.scale = scale;
      w.spin = carousel_spin;
      out.weapons.push_back(w);
    };
    if (offset == 0) {
      item(*selected, 0, 0);
    } else {
      // Three percent per pixel of offset, held at 100. At offset 10 the neighbour gets 30 and the
      // selected weapon 70.
      const std::uint64_t tripled = 3 * std::uint64_t{fm::unsigned_abs(offset)};
      const auto a = static_cast<std::int32_t>(std::min<std::uint64_t>(tripled, 100));
      // With a single entry the modulo would name the selected weapon itself as its own neighbour,
      // so none is added.
      if (n >= 2) {
        if (offset < 0) {
          // A negative offset shows the next entry one step below the selected one, and a positive
          // offset the previous entry one step above, for a positive step. The modulo joins the
          // two ends of the list.
          item(roster.entries[(s + 1) % n], fm::wrap_add(step, offset), a);
        } else {
          item(roster.entries[(s + n - 1) % n], fm::wrap_sub(offset, step), a);
        }
      }
      item(*selected, offset, 100 - a);
    }
  }

  if (trophy.state == TimeTrophyView::RUNNING && !trophy.finished) {
    // An overrun clock reads 0:00. Parts of a second are dropped: 83456 ms gives 1 minute and 23
    // seconds, shown as 1:23.
    const std::int32_t m = std::max(trophy.remaining_ms, 0);
    GameplayHudTrophyClock clock;
    clock.text = fmt::format("{}:{:02}", m / 60000, m / 1000 % 60);
    // Both clock positions are used without the layout origin, unlike the gauges, because the
    // clock is drawn with a mapping of its own.
    clock.model_position = layout.clock_model;
    clock.text_position = layout.clock_text;
    clock.animation = hud_animation_words(tick);
    // Twice the cargo's angle, so the clock turns twice as fast; the cast wraps it to one turn.
    clock.spin = static_cast<std::uint16_t>(2 * clock_spin);
    out.trophy_clock = std::move(clock);
  }

  const DecodedGameplayHudSprite& slot = resources.sprite(hud_sprite::EMPTY_CARGO_SLOT);
  const std::int32_t pitch = layout.cargo_pitch.x;
  const std::int32_t cx = o.x + layout.cargo_row.x;
  const std::int32_t by = o.y + layout.cargo_row.y;
  const auto c = static_cast<std::int32_t>(std::min<std::size_t>(cargo_models.size(), kMax32));
  for (std::size_t i = 0; i < cargo_models.size(); ++i) {
    const auto index = static_cast<std::int32_t>(std::min<std::size_t>(i, kMax32));
    // Starts half the row's total width left of the row's centre. With three items and a pitch of
    // 40 they stand at -60, -20 and 20 from it. Wrapping arithmetic keeps huge counts from
    // overflowing.
    const std::int32_t x = fm::wrap_sub(fm::wrap_add(fm::wrap_mul(index, pitch), cx), fm::wrap_mul(c, pitch) / 2);
    GameplayHudCargoItem item;
    item.model = cargo_models[i];
    item.model_position = {x, by};
    // The slot picture is centred on the item's x and stands with its bottom edge on the row.
    item.slot_position = {x - static_cast<std::int32_t>(slot.width >> 1), by - static_cast<std::int32_t>(slot.height)};
    item.animation = hud_animation_words(tick);
    item.spin = clock_spin;
    out.cargo.push_back(item);
  }
  return out;
}

// Angles are 16-bit, with 65536 as a full turn. The sines are widened to Q31, multiplied as
// integers and turned into floats at the end, so the rounding happens in fixed point. The angle b
// must not exceed 0x4003, or the sine lookup stops the program.
Mat3 retail_orientation(std::uint16_t a, std::uint16_t b, std::uint16_t c) {
  // Turns Q15 into Q31 by repeating the value in both halves: 32767 becomes 0x7FFF7FFF. Products
  // of two such values still fit in 64 bits.
  constexpr std::int64_t TO_Q31 = 65537;
  const std::int64_t sa = fm::sin16(a) * TO_Q31;
  const std::int64_t ca = fm::cos16(a) * TO_Q31;
  const std::int64_t sc = fm::sin16(c) * TO_Q31;
  const std::int64_t cc = fm::cos16(c) * TO_Q31;
  const std::int64_t sb = quarter_sine_entry(b >> 2u) * TO_Q31;
  // The cosine is the sine table read backwards from entry 4095. For b = 0x0c00 the sine uses
  // entry 768 and the cosine entry 3327.
  const std::int64_t cb = quarter_sine_entry((0x3ffcu - (b & 0x0ffcu)) >> 2u) * TO_Q31;
  const auto mul = [](std::int64_t x, std::int64_t y) { return fm::floor_shr(x * y, 31); };
  const auto value = [](std::int64_t q31) { return static_cast<float>(q31) * 0x1p-31f; };
  return {value(mul(cc, sa) + mul(mul(sc, ca), sb)),
          value(mul(mul(cc, ca), sb) - mul(sc, sa)),
          value(mul(ca, cb)),
          value(mul(sc, cb)),
          value(mul(cc, cb)),
          value(-sb),
          value(mul(mul(sc, sa), sb) - mul(cc, ca)),
          value(mul(sc, ca) + mul(mul(cc, sa), sb)),
          value(mul(sa, cb))};
}

namespace {

// A HUD model's tree, viewed from the eye along -z.
model_tree::ModelTreeRenderer hud_tree(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                                       model_color::ModelMaterialCache& materials, const Camera& camera) {
  return model_tree::ModelTreeRenderer::new_viewed_overlay(renderer, cache, materials, camera.position,
                                                           {0.0f, 0.0f, -1.0f});
}

constexpr std::uint8_t HUD_LINKED_CHILD_BUDGET = 8;

}  // namespace

// A model that is not in the cache counts as not facing the camera.
bool ModelTreeHudPainter::faces_camera(std::uint32_t model) const {
  const auto* entry = cache_->global_model(model);
  return entry != nullptr && model_tree::model_is_camera_facing_actor(*entry);
}

void ModelTreeHudPainter::draw_static(qel_render::Renderer& renderer, const Camera& camera, std::uint32_t model,
                                      const qel_render::camera::Vec3& position, const Mat3& rotation) {
  hud_tree(renderer, *cache_, *materials_, camera).draw_static(model, rotation, position, 0);
}

void ModelTreeHudPainter::draw_linked(qel_render::Renderer& renderer, const Camera& camera, std::uint32_t model,
                                      const qel_render::camera::Vec3& position, const Mat3& rotation,
                                      const HudAnimationWords& animation) {
  // The block's 32-bit words are the model program's variables two phase
  // values apart, low half first.
  model_tree::PhaseValues block{};
  for (std::size_t i = 0; i < animation.size(); ++i) {
    // A word of 0x00012345 fills two neighbouring values with 0x2345 and 1. The words made by
    // hud_animation_words fit in 16 bits, so their high halves are 0.
    block[2 * i] = static_cast<std::uint16_t>(animation[i] & 0xFFFFu);
    block[2 * i + 1] = static_cast<std::uint16_t>(animation[i] >> 16);
  }
  hud_tree(renderer, *cache_, *materials_, camera)
      .draw_linked_with_transform(model, rotation, position, HUD_LINKED_CHILD_BUDGET, block, nullptr);
}

// Draws one model so that its origin lands on a logical screen position. The model stays straight
// ahead of the camera and the projection is shifted instead, which avoids a slanted view near the
// screen edges. A false result means nothing was drawn, and the weapon loop then uses a picture.
bool draw_gameplay_hud_model(qel_render::Renderer& renderer, const resource_cache::ResourceCache& overlays,
                             HudModelPainter& painter, std::uint32_t model, std::int32_t x, std::int32_t y,
                             const Mat3& orientation, float depth, const std::optional<HudAnimationWords>& animation,
                             const GameplayHudModelView& view) {
  if (!renderer.supports_models() || overlays.global_model(model) == nullptr) return false;
  const UiMapping mapping = UiMapping::create(view.viewport_width, view.viewport_height, view.logical_width,
                                              view.logical_height, layout_policy(view.layout));
  const float s = mapping.scale;
  const auto vw = static_cast<float>(view.viewport_width);
  const auto vh = static_cast<float>(std::max<std::uint32_t>(view.viewport_height, 1));
  // The height of the logical screen on the window takes the first release's
  // 640 × 480 field of view.
  constexpr float HALF_VIEW = 0.47056428f;
  // A fitted layout uses the fixed angle whose half has the tangent HALF_VIEW. Otherwise the angle
  // widens with the part of the window outside the logical screen: a window twice as tall as the
  // scaled screen doubles the tangent to about 0.94, which keeps the model's size tied to the
  // HUD's scale.
  float fov = view.layout == static_cast<std::uint8_t>(UiSubmissionPolicy::CenteredFit)
                  ? 0.87964594f
                  : 2.0f * std::atan(HALF_VIEW * vh / std::max(static_cast<float>(view.logical_height) * s, 1.0f));
  // The large display measures against 480 scaled rows whatever the logical height is.
  if (view.large_display) fov = 2.0f * std::atan(HALF_VIEW * vh / std::max(480.0f * s, 1.0f));

  const float sx = static_cast<float>(mapping.offset_x) + s * static_cast<float>(x);
  const float sy = static_cast<float>(mapping.offset_y) + s * static_cast<float>(y);
  Camera camera;
  camera.position = {0.0f, 0.0f, 0.0f};
  camera.yaw = 0.0f;
  camera.pitch = 0.0f;
  camera.fov_y = fov;
  camera.near = 0.05f;
  // Depth is in hundredths of a unit. The far plane stays at least 100 units behind the model's
  // origin and is no nearer than 200.
  camera.far = std::max(100.0f + depth / 100.0f, 200.0f);
  camera.aspect = vw / vh;
  // The middle of the window gives an offset of 0 on both axes. In a window 1280 wide, sx = 320
  // gives 1 - 640 / 1280 = 0.5.
  camera.projection_offset = {1.0f - 2.0f * sx / std::max(vw, 1.0f), 2.0f * sy / vh - 1.0f};
  camera.mirror = false;
  // Set before the painter runs; the painter receives the same camera for its eye position, so the
  // two must agree.
  renderer.set_camera(camera);

  const qel_render::camera::Vec3 position = {0.0f, 0.0f, -depth / 100.0f};
  if (animation) {
    painter.draw_linked(renderer, camera, model, position, orientation, *animation);
  } else {
    painter.draw_static(renderer, camera, model, position, orientation);
  }
  return true;
}

ClipRect scaled_rect(const UiMapping& mapping, std::int32_t x, std::int32_t y, std::int64_t width,
                     std::int64_t height) {
  const float s = mapping.scale;
  // Scales edges, not sizes, so pictures that touch in logical pixels still touch in the window.
  // At scale 1.1, x 4 and width 8 give edges 4 and 13, a width of 9, and a neighbour starting at
  // 12 begins at 13.
  const auto t = [s](std::int64_t v) { return std::int64_t{fm::saturating_f32_to_i32(static_cast<float>(v) * s)}; };
  // An extent is at least one pixel, even for an empty or reversed span.
  const auto extent = [](std::int64_t a, std::int64_t b) { return clamp32(b - a, 1, kMax32); };
  return {fm::saturating_add(mapping.offset_x, static_cast<std::int32_t>(t(x))),
          fm::saturating_add(mapping.offset_y, static_cast<std::int32_t>(t(y))), extent(t(x), t(x + width)),
          extent(t(y), t(y + height))};
}

// Draws the clock, cargo, weapons and flat pictures in that order. The frame must have been built
// with the same resources, since its items name pictures by id.
void draw_gameplay_hud(qel_render::Renderer& renderer, const resource_cache::ResourceCache& overlays,
                       HudModelPainter& painter, const GameplayHudResources& resources, const GameplayHudFrame& frame,
                       const gameplay_text_submission::TextFont* font) {
  const auto [vw, vh] = renderer.viewport_size();
  const bool fitted = renderer.ui_submission_policy() == UiSubmissionPolicy::CenteredFit;
  const auto sprite_layout = fitted ? UiSubmissionPolicy::CenteredFit : UiSubmissionPolicy::BottomLeft;
  const UiMapping mapping = UiMapping::create(vw, vh, frame.logical_width, frame.logical_height, sprite_layout);
  const GameplayHudModelView model_view{
      vw, vh, frame.logical_width, frame.logical_height, static_cast<std::uint8_t>(sprite_layout), false};
  renderer.begin_scene(false);
  // HUD models are tested for depth among themselves; depth left by the world could hide them.
  renderer.clear_depth();
  renderer.set_sprite_clip(std::nullopt);

  if (frame.trophy_clock) {
    const GameplayHudTrophyClock& clock = *frame.trophy_clock;
    const auto clock_layout = fitted ? UiSubmissionPolicy::CenteredFit : UiSubmissionPolicy::TopLeft;
    const UiMapping clock_mapping = UiMapping::create(vw, vh, frame.logical_width, frame.logical_height, clock_layout);
    // A 1280 × 1024 window gives the smaller of 960 and 1024, which is above 768 and counts as
    // large; 1024 × 768 gives exactly 768 and does not.
    const bool large = std::min(0.75f * static_cast<float>(vw), static_cast<float>(vh)) > 768.0f && !fitted;
    const GameplayHudModelView clock_view{
        vw, vh, frame.logical_width, frame.logical_height, static_cast<std::uint8_t>(clock_layout), large};
    draw_gameplay_hud_model(renderer, overlays, painter, clock.model, clock.model_position.x, clock.model_position.y,
                            retail_orientation(clock.spin, 0, 0), 2000.0f, clock.animation, clock_view);
    if (font != nullptr)
      font->draw(renderer, clock.text, static_cast<float>(clock.text_position.x),
                 static_cast<float>(clock.text_position.y), false, gameplay_text_submission::ALL_CHARACTERS,
                 clock_mapping, false);
  }

  for (const GameplayHudCargoItem& item : frame.cargo) {
    const DecodedGameplayHudSprite& slot = resources.sprite(item.slot_sprite);
    draw_scaled(renderer, mapping, slot, item.slot_position.x, item.slot_position.y, slot.width, slot.height);
    // The empty slot has been drawn by now, so a missing model still leaves its slot visible.
    if (!item.model || overlays.global_model(*item.model) == nullptr) continue;
    // Models that turn to the camera themselves get the identity rotation, as spinning them would
    // work against that.
    const Mat3 orientation =
        painter.faces_camera(*item.model) ? Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1} : retail_orientation(item.spin, 0, 0);
    draw_gameplay_hud_model(renderer, overlays, painter, *item.model, item.model_position.x, item.model_position.y,
                            orientation, 4000.0f, item.animation, model_view);
  }

  for (const GameplayHudWeaponItem& item : frame.weapons) {
    // At 640 or narrower a weapon moves back as it scrolls: 3000 at rest, 5600 at offset 10. On
    // wider tiers the depth depends on the width alone, 2560 at 800 and 6144 at 1024.
    const std::int64_t depth = frame.logical_width <= 640 ? 3000 + 260 * std::int64_t{fm::unsigned_abs(item.offset)}
                                                          : 16 * std::int64_t{frame.logical_width} - 10240;
    // The picture is a fallback, reached when there is no model or the model could not be drawn.
    if (item.model && draw_gameplay_hud_model(renderer, overlays, painter, *item.model, item.model_position.x,
                                              item.model_position.y, retail_orientation(0x9000, 0x0c00, item.spin),
                                              static_cast<float>(depth), std::nullopt, model_view))
      continue;
    if (!item.sprite) continue;
    // Decoded by id from the overlays, because the fixed HUD set stops the program on an id it
    // does not hold.
    const auto sprite = decode_sprite(overlays.layers(), *item.sprite);
    if (!sprite) continue;
    std::int32_t x = item.sprite_position.x;
    std::int32_t y = item.sprite_position.y;
    std::uint32_t w = sprite->width;
    std::uint32_t h = sprite->height;
    if (item.scale != 0) {
      // A neighbour scrolling in or out is drawn smaller, about its centre.
      const auto p = static_cast<std::uint32_t>(std::max(item.scale, 0));
      // At 30 percent a width of 50 shrinks to 15, so dw is 35. The picture moves right by 17 and
      // loses 34 columns, an even number, so both sides lose the same and the centre stays put;
      // the width drawn is 16.
      const std::uint32_t dw = w - std::min(w, percent_of(w, p));
      const std::uint32_t dh = h - std::min(h, percent_of(h, p));
      x += static_cast<std::int32_t>(dw / 2);
      y += static_cast<std::int32_t>(dh / 2);
      w -= dw & ~1u;
      h -= dh & ~1u;
    }
    draw_scaled(renderer, mapping, *sprite, x, y, w, h);
  }

  for (const GameplayHudSprite& item : frame.sprites) {
    const DecodedGameplayHudSprite& sprite = resources.sprite(item.sprite);
    if (item.clip) {
      // The clip goes through the same mapping as the picture, so gauge levels stay on the same
      // rows at any scale.
      renderer.set_sprite_clip(scaled_rect(mapping, item.clip->x, item.clip->y, item.clip->width, item.clip->height));
    } else {
      renderer.set_sprite_clip(std::nullopt);
    }
    draw_scaled(renderer, mapping, sprite, item.position.x, item.position.y, sprite.width, sprite.height);
  }
  // The last item may have set a clip, which would otherwise cut whatever is drawn next.
  renderer.set_sprite_clip(std::nullopt);
}

}  // namespace qel_game::gameplay_hud
