// The cockpit overlay: its layout, its sprites, the frames built from the
// craft's state and their drawing; and the sample installation's HUD on the
// software renderer.
#include "qel_game/presentation/gameplay_hud.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "qel_core/fatal.hpp"
#include "qel_formats/ovl.hpp"
#include "testkit/doubles/gameplay_hud.hpp"
#include "testkit/doubles/gameplay_text_submission.hpp"
#include "qel_game/data/loader.hpp"
#include "qel_game/data/session.hpp"
#include "qel_render/renderer_factory.hpp"
#include "testkit/model_overlay.hpp"
#include "testkit/process.hpp"
#include "testkit/recording_renderer.hpp"
#include "testkit/sample_models.hpp"
#include "testkit/sprites_writer.hpp"
#include "testkit/synthetic_level.hpp"

namespace qel_game::gameplay_hud::gameplay_hud_test {
namespace {

using gameplay_text_submission::TextFontDouble;
using resource_cache::ResourceCache;
using Role = GameplayHudSpriteRole;
using testkit::RecordingRenderer;
using FlatSprite = testkit::SyntheticLevel::FlatSprite;

// Builds a level in memory: the writer's bytes are parsed as an overlay and loaded like a real
// one. system_id is put on the finished level, because the loader call does not take it; nullopt
// leaves the overlay without a system number. Input that does not load ends the test through
// value().
level::LevelState load(const testkit::OvlWriter& writer, std::optional<std::uint32_t> system_id = std::nullopt) {
  auto file = qel_formats::ovl::OvlFile::parse(writer.bytes());
  EXPECT_TRUE(file);
  auto level = loader::load_ovl(std::move(*file), "test").value();
  level.system_id = system_id;
  return level;
}

// The HUD set: 8 × 8 pictures but for the gauges (12 × 40 and 12 × 39), the
// shutters (10 × 8), the digits (6 × 9), one weapon sprite (20 × 10) and the
// cargo slot (16 × 10). Each is coloured by its id.
std::vector<FlatSprite> hud_set(std::optional<std::uint16_t> left_out = std::nullopt) {
  std::vector<FlatSprite> out;
  for (std::uint16_t id : hud_sprite::ALL) {
    // With nothing left out, comparing an id with the empty optional is false, so the whole set is
    // built.
    if (id == left_out) continue;
    // The last field is the colour, taken as a 15-bit word equal to the id. This gives
    // neighbouring ids different pictures and lets a drawn pixel be traced back to its sprite.
    FlatSprite f{id, 8, 8, id};
    // The comma joins both assignments into one statement, so the if governs width and height
    // together; a semicolon in its place would change the height of every sprite.
    if (id == 502) f.width = 12, f.height = 40;
    if (id == 503) f.width = 12, f.height = 39;
    if (id == 504 || id == 505) f.width = 10;
    if (id >= 508 && id <= 517) f.width = 6, f.height = 9;
    if (id == 518) f.width = 20, f.height = 10;
    if (id == 533) f.width = 16, f.height = 10;
    out.push_back(f);
  }
  return out;
}

// Puts the given pictures into section 3 of an otherwise empty overlay. The generator's own
// sprites are set to 0, so the level holds just the flat ones passed in.
level::LevelState sprites_level(std::vector<FlatSprite> sprites) {
  testkit::SyntheticLevel s;
  s.sprites = 0;
  s.flat_sprites = std::move(sprites);
  return load(testkit::OvlWriter().section(3, s.sprites_section()));
}

// System overlay 2 with three models (global models 0 to 2) and the HUD set.
ResourceCache hud_cache() {
  testkit::SyntheticLevel models;
  models.models = 3;
  // The models come from an overlay with system id 2, the sprites from a second one without an id.
  // Tests rely on models 0, 1 and 2 being found and on higher numbers such as 3, 9, 77 and 138
  // being absent.
  std::vector<level::LevelState> preload = {load(testkit::OvlWriter().section(8, models.models_section()), 2),
                                            sprites_level(hud_set())};
  return ResourceCache(std::move(preload));
}

// Loaded once and shared by the tests, which read it through a const reference. The cache passed
// to load() is a temporary that is gone when r is ready, so the resources must not point back into
// it.
const GameplayHudResources& resources() {
  static const GameplayHudResources r = *GameplayHudResources::load(hud_cache().layers());
  return r;
}

// Every point at the logical origin; tests move the ones they look at.
GameplayHudLayout layout() {
  GameplayHudLayout l;
  l.logical_width = 640;
  l.logical_height = 480;
  // A carousel step of (0, 40) makes the weapons scroll vertically, 40 logical pixels from one
  // weapon to the next. The carousel numbers expected below all derive from this 40.
  l.carousel_step = {0, 40};
  return l;
}

// An entry with neither model nor sprite; tests that look at those fields set them afterwards. The
// initialiser is positional: model, limited, rounds, sprite, kind, so a change in the struct's
// field order must be followed here.
GameplayHudWeaponEntry weapon(std::uint32_t kind, bool limited = true, std::uint32_t rounds = 0) {
  return {std::nullopt, limited, rounds, std::nullopt, kind};
}

// The selected value is an index into entries, not an inventory slot number.
GameplayHudWeaponRoster roster(std::vector<GameplayHudWeaponEntry> entries, std::size_t selected) {
  return {std::move(entries), selected};
}

// The arguments of one frame with quiet defaults: full gauges, no weapons and no cargo. Tests name
// the fields they change with designated initialisers, which C++ requires in declaration order, so
// reordering these members breaks the calls below.
struct FrameInputs {
  std::int32_t fuel = FULL_FUEL;
  std::int32_t hull = FULL_HULL;
  std::uint32_t tick = 0;
  // The flash phase sits above bit 17 of this counter, which is why tests write a wanted phase as
  // phase << 18.
  std::uint32_t blink = 1u << 18;  // an odd phase: nothing flashes
  GameplayHudWeaponRoster weapons{};
  std::vector<std::optional<std::uint32_t>> cargo{};
  TimeTrophyView trophy{};
};

// Each call advances hud by one frame: the hull trail, the shutters and the carousel all move on
// inside it. Calling it twice with the same input can therefore give two different frames, and
// tests count their calls.
GameplayHudFrame frame(GameplayHud& hud, const FrameInputs& in, const GameplayHudLayout& l = layout()) {
  return hud.frame(resources(), l, in.fuel, in.hull, in.tick, in.blink, in.weapons, in.cargo, in.trophy);
}

// Reduces a frame to its roles in drawing order, so that order and presence can be compared in a
// single expectation.
std::vector<Role> roles(const GameplayHudFrame& f) {
  std::vector<Role> out;
  for (const auto& s : f.sprites) out.push_back(s.role);
  return out;
}

// Returns the first sprite of the role, or null when the frame has none. The pointer leads into
// f.sprites; where f is a temporary, it may be used only within the same full expression, as the
// hull test does with its null checks.
const GameplayHudSprite* find(const GameplayHudFrame& f, Role role) {
  for (const auto& s : f.sprites)
    if (s.role == role) return &s;
  return nullptr;
}

// A layout source with points i = (i, -i), as many as asked for.
struct PointSource {
  std::size_t points = 30;
  std::optional<std::uint32_t> system_data_value(std::uint32_t, std::size_t) const { return std::nullopt; }
  std::optional<LayoutPoint> system_layout_point(std::size_t index) const {
    if (index >= points) return std::nullopt;
    // The y value wraps in 16 bits, so -27 is stored as 65,509. The expected negative coordinates
    // below hold only if the layout reads the words back as signed.
    return LayoutPoint{static_cast<std::uint16_t>(index), static_cast<std::uint16_t>(-static_cast<int>(index))};
  }
};

TEST(GameplayHudLayout, ReadsItsPointsForTheTier) {
  // Since point i is (i, -i), the x of a layout field names the index it was read from:
  // clock_model at 27 proves that tier 2 takes it from point 27.
  const auto l = GameplayHudLayout::from_cache(PointSource{}, 2);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->clock_model, (HudPoint{27, -27}));
  EXPECT_EQ(l->clock_text, (HudPoint{28, -28}));
  EXPECT_EQ(l->origin, (HudPoint{0, 0}));
  EXPECT_EQ(l->centre_shade, (HudPoint{8, -8}));
  EXPECT_EQ(l->weapon_sprite, (HudPoint{11, -11}));
  EXPECT_EQ(l->cargo_pitch, (HudPoint{15, -15}));
  EXPECT_EQ(l->logical_width, 800);
  EXPECT_EQ(l->logical_height, 600);
  EXPECT_EQ(GameplayHudLayout::from_cache(PointSource{}, 3)->logical_width, 1024);
  // With 28 points the last index is 27, so clock_text at point 28 cannot be read and the whole
  // layout is refused instead of being left partly filled.
  EXPECT_FALSE(GameplayHudLayout::from_cache(PointSource{28}, 1)) << "point 28 missing";
  // The tiers run from 1 to 3; the numbers just outside give no layout, even though the points are
  // there.
  EXPECT_FALSE(GameplayHudLayout::from_cache(PointSource{}, 0));
  EXPECT_FALSE(GameplayHudLayout::from_cache(PointSource{}, 4));
}

// One 15-bit sprite of 2 × 1 pixels (colour 0 then `colour`) with `flags` besides the 15-bit flag.
level::LevelState one_sprite(std::uint16_t id, std::uint16_t flags, std::uint16_t colour) {
  testkit::SpritesWriter w(2048);
  testkit::SpritesWriter::Entry e;
  e.header_word = id;
  // Bit 1 is the 15-bit flag and is forced on, so callers pass just the blend and transparency
  // bits under test.
  e.flags = static_cast<std::uint16_t>(flags | 2);
  w.entry(e);
  // The rectangle's width is counted in bytes: 4 bytes are two pixels of 2 bytes. Colours are
  // stored low byte first, so 0x7c00 is written as 0x00, 0x7c.
  w.rect(0, 0, 4, 1, {0, 0, static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8)});
  return load(testkit::OvlWriter().section(3, w.section()));
}

TEST(GameplayHudSprites, DecodedWithTheirBlendNewestOverlayFirst) {
  struct Case {
    std::uint16_t flags;
    std::uint8_t blend;
    std::uint8_t first_alpha;  // the pixel of colour 0
  };
  // Bit 0x10 gives blend 1 and bit 0x08 blend 2; with both set, as in 0x18, the 0x10 bit wins. Bit
  // 0x01 leaves the blend at 0 and makes colour 0 transparent, which is why the first pixel's
  // alpha drops to 0 in that case alone.
  const Case cases[] = {{0x00, 0, 255}, {0x10, 1, 255}, {0x08, 2, 255}, {0x18, 1, 255}, {0x01, 0, 0}};
  for (const auto& c : cases) {
    const std::vector<level::LevelState> layers = {one_sprite(500, c.flags, 0x7c00)};
    const ResourceCache cache(layers);
    const auto s = decode_sprite(cache.layers(), 500);
    ASSERT_TRUE(s) << c.flags;
    EXPECT_EQ(s->blend_mode, c.blend) << c.flags;
    EXPECT_EQ(s->width, 2u);
    EXPECT_EQ(s->rgba[3], c.first_alpha) << c.flags;
    // The second pixel runs from byte 4 to the end, so this also checks that the picture is 2 x 1
    // and no longer. In 0x7c00 the top five bits are red: 31 * 8 = 248.
    EXPECT_EQ((std::vector<std::uint8_t>(s->rgba.begin() + 4, s->rgba.end())),
              (std::vector<std::uint8_t>{248, 0, 0, 255}));
  }
  // Two overlays carry id 500, red in the first and blue in the second. The later layer counts as
  // the newer; byte 6 is the blue channel of the second pixel, where 0x001f gives 31 * 8 = 248.
  const ResourceCache both({one_sprite(500, 0, 0x7c00), one_sprite(500, 0, 0x001f)});
  EXPECT_EQ(decode_sprite(both.layers(), 500)->rgba[6], 248) << "the newest overlay's sprite, blue";
  EXPECT_FALSE(decode_sprite(both.layers(), 501));
}

TEST(GameplayHudResources, TheWholeSetOrNone) {
  const auto& r = resources();
  EXPECT_EQ(r.sprite(502).height, 40u);
  EXPECT_EQ(r.sprite(533).width, 16u);
  EXPECT_EQ(r.sprite(519).width, 8u);
  // Looking up an id outside the set is a fatal stop and not an empty result. 507 tests a gap
  // inside the range of ids, 534 the first number past 533.
  EXPECT_THROW(r.sprite(507), qel_core::FatalStop);
  EXPECT_THROW(r.sprite(534), qel_core::FatalStop);
  // A single missing picture makes load() fail as a whole, so a loaded set can be used without
  // checking for each sprite.
  const ResourceCache without_519({sprites_level(hud_set(519))});
  EXPECT_FALSE(GameplayHudResources::load(without_519.layers()));
}

TEST(GameplayHudWeaponRoster, FilledSlotsWithTheSelectedOne) {
  weapon_inventory::WeaponInventory inventory;
  // A slot holds the weapon kind, its rounds and the descriptor that supplies the model, the
  // sprite and whether rounds are counted. Slots 0, 3 and 5 are filled, with gaps that the roster
  // has to close up.
  inventory.slots[0] = {18, 0, *weapon_inventory::weapon_descriptor(18)};
  inventory.slots[3] = {2, 12, *weapon_inventory::weapon_descriptor(2)};
  inventory.slots[5] = {1, 3, *weapon_inventory::weapon_descriptor(1)};
  inventory.selected = 3;
  // Empty slots are skipped and the order is kept, so slots 0, 3 and 5 become entries 0, 1 and 2.
  // The selection is translated with them: slot 3 is entry 1. Kind 1 keeps its 3 rounds although
  // it is not limited.
  const auto r = GameplayHudWeaponRoster::from_inventory(inventory);
  const std::vector<GameplayHudWeaponEntry> expected = {
      {116, false, 0, std::nullopt, 18},
      {std::nullopt, true, 12, 519, 2},
      {115, false, 3, 518, 1},
  };
  EXPECT_EQ(r.entries, expected);
  EXPECT_EQ(r.selected, 1u);
  // A selection that matches no filled slot falls back to entry 0, so the index stays usable while
  // the roster has entries. An empty inventory yields no entries at all, and code that indexes by
  // it must check for that first.
  for (std::uint64_t selected : {1u, 31u, 32u, 1000u}) {
    inventory.selected = selected;
    EXPECT_EQ(GameplayHudWeaponRoster::from_inventory(inventory).selected, 0u) << "empty or out of range " << selected;
  }
  EXPECT_TRUE(GameplayHudWeaponRoster::from_inventory({}).entries.empty());
}

TEST(GameplayHudFrame, SpritesInDrawingOrder) {
  GameplayHud hud;
  // Starting the displayed hull at the real one keeps the damage trail out of the frame; otherwise
  // a HullTrail sprite could join the list.
  hud.displayed_hull = FULL_HULL;
  const auto f = frame(hud, {.fuel = 30'000, .blink = 0, .weapons = roster({weapon(3, true, 5)}, 0)});
  const std::vector<Role> expected = {Role::OuterFrame,   Role::FuelFlash, Role::FuelFill, Role::HullFill,
                                      Role::AmmoHundreds, Role::AmmoTens,  Role::AmmoOnes, Role::InnerFrame,
                                      Role::CenterShade,  Role::FinalFrame};
  EXPECT_EQ(roles(f), expected) << "30,000 fuel flashes in phase 0, a full hull does not";
  EXPECT_EQ(f.logical_width, 640u);
  EXPECT_EQ(f.logical_height, 480u);
}

TEST(GameplayHudFrame, FuelGaugeFillAndFlash) {
  // The fuel gauge is 40 rows from y = 100: the fill shows from row 4 (10 %)
  // for a full tank down to row 34 (85 %) when it is empty.
  struct Case {
    std::int32_t fuel;
    std::uint32_t phase;
    bool flash;
    std::int32_t fill_top;
  };
  // The multiples tested against a full tank of 200,000 depend on the phase. Phase 4 takes three:
  // 66,666 * 3 = 199,998 flashes, 66,667 * 3 = 200,001 does not. Phases 2 and 6 take seven: 28,571
  // * 7 = 199,997 flashes, 28,572 * 7 = 200,004 does not. Odd phases and an empty tank do not
  // flash. Values beyond either end show as full or empty.
  const Case cases[] = {
      {0, 0, false, 134},       {30'000, 0, true, 130},   {40'001, 0, false, 128}, {66'666, 4, true, 125},
      {66'667, 4, false, 124},  {30'000, 3, false, 130},  {28'571, 2, true, 130},  {28'572, 6, false, 130},
      {200'000, 2, false, 104}, {250'000, 4, false, 104}, {-5, 0, false, 134},
  };
  GameplayHudLayout l = layout();
  l.origin = {0, 90};
  l.fuel_gauge = {5, 10};
  for (const auto& c : cases) {
    GameplayHud hud;
    hud.displayed_hull = FULL_HULL;
    const auto f = frame(hud, {.fuel = c.fuel, .blink = c.phase << 18}, l);
    EXPECT_EQ(find(f, Role::FuelFlash) != nullptr, c.flash) << c.fuel << " phase " << c.phase;
    const auto* fill = find(f, Role::FuelFill);
    ASSERT_TRUE(fill && fill->clip);
    EXPECT_EQ(fill->position, (HudPoint{5, 100}));
    // The fill is the whole picture cut off from above: the clip starts at fill_top and reaches
    // the bottom of the 480 rows. For 30,000 fuel, 30,000 * 30 / 200,000 is 4 in whole numbers,
    // and 100 + 34 - 4 = 130.
    EXPECT_EQ(*fill->clip, (ClipRect{0, c.fill_top, 640, 480 - c.fill_top})) << c.fuel;
  }
}

TEST(GameplayHudFrame, HullTrailFallsToTheHullAfterDamage) {
  // The hull gauge's picture is 39 rows at y = 0: a level v shows from row
  // 4 + 30 - v * 30 / 40,000 - 1.
  const auto top = [](std::int32_t v) { return 33 - v * 30 / FULL_HULL; };
  GameplayHud hud;
  hud.displayed_hull = FULL_HULL;
  // Each frame draws the trail at the displayed level and then lowers that level by a sixth of its
  // distance to the hull, at least 800. From 40,000 to 10,000 the first step is 30,000 / 6 =
  // 5,000; at 14,040 a sixth would be 673, so 800 is taken from there on.
  const std::vector<std::int32_t> trail = {40000, 35000, 30834, 27362, 24469, 22058, 20049, 18375, 16980,
                                           15817, 14848, 14040, 13240, 12440, 11640, 10840, 10040};
  for (std::int32_t level : trail) {
    // Phase 4 would flash at this hull, so the missing flash in the loop is the work of the trail
    // and not of the phase.
    const auto f = frame(hud, {.hull = 10'000, .blink = 4u << 18});
    const auto* t = find(f, Role::HullTrail);
    ASSERT_TRUE(t) << level;
    EXPECT_EQ(t->clip->y, top(level));
    EXPECT_EQ(find(f, Role::HullFill)->clip->y, top(10'000));
    EXPECT_FALSE(find(f, Role::HullFlash)) << "no flash while the trail runs";
  }
  // The last step is not cut short at the hull: 10,040 - 800 = 9,240. The next frame finds the
  // displayed level below the hull, draws no trail and sets it to 10,000.
  EXPECT_EQ(hud.displayed_hull, 9240) << "past the hull once";
  EXPECT_FALSE(find(frame(hud, {.hull = 10'000, .blink = 4u << 18}), Role::HullTrail));
  EXPECT_EQ(hud.displayed_hull, 10'000);
  EXPECT_TRUE(find(frame(hud, {.hull = 10'000, .blink = 4u << 18}), Role::HullFlash)) << "3 x 10,000 <= 40,000";
  EXPECT_FALSE(find(frame(hud, {.hull = 10'000, .blink = 2u << 18}), Role::HullFlash)) << "7 x 10,000 > 40,000";

  // Repairs show at once.
  const auto repaired = frame(hud, {.hull = 20'000, .blink = 0});
  // The displayed level is now below the hull, the same case as after the overshoot: it jumps up
  // without a trail. In phase 0 a hull of 20,000, half of the full value, does not flash.
  EXPECT_FALSE(find(repaired, Role::HullTrail));
  EXPECT_FALSE(find(repaired, Role::HullFlash));
  EXPECT_EQ(hud.displayed_hull, 20'000);
}

TEST(GameplayHudFrame, RoundsShowAsThreeDigits) {
  struct Case {
    std::uint32_t rounds;
    std::array<std::uint16_t, 3> digits;
  };
  // Digit d is sprite 508 + d. Just the last three digits are shown, so 1234 reads 234, and
  // smaller numbers keep their leading zeros: 7 becomes 508, 508, 515.
  const Case cases[] = {{1234, {510, 511, 512}}, {7, {508, 508, 515}}, {90, {508, 517, 508}}};
  GameplayHudLayout l = layout();
  l.origin = {100, 200};
  l.ammo_digits = {20, 10};
  for (const auto& c : cases) {
    GameplayHud hud;
    const auto f = frame(hud, {.weapons = roster({weapon(2, true, c.rounds)}, 0)}, l);
    const auto* h = find(f, Role::AmmoHundreds);
    const auto* t = find(f, Role::AmmoTens);
    const auto* o = find(f, Role::AmmoOnes);
    ASSERT_TRUE(h && t && o);
    EXPECT_EQ((std::array{h->sprite, t->sprite, o->sprite}), c.digits) << c.rounds;
    // Digits are 6 pixels wide, one apart.
    EXPECT_EQ(h->position, (HudPoint{120, 210}));
    EXPECT_EQ(t->position, (HudPoint{127, 210}));
    EXPECT_EQ(o->position, (HudPoint{134, 210}));
  }
}

TEST(GameplayHudFrame, ShuttersCloseOverAWeaponWithoutRounds) {
  GameplayHudLayout l = layout();
  l.status_shutters = {50, 60};
  GameplayHud hud;
  const FrameInputs unlimited{.weapons = roster({weapon(18, false)}, 0)};
  // The level grows by 16 a frame and is capped at 100, hence 96 and then 100 instead of 112. It
  // is stored in hud, so the seven steps need the same object in succession.
  for (std::uint32_t level : {16u, 32u, 48u, 64u, 80u, 96u, 100u}) {
    const auto f = frame(hud, unlimited, l);
    EXPECT_EQ(hud.shutter_level, level);
    EXPECT_FALSE(find(f, Role::AmmoOnes));
    const auto* left = find(f, Role::StatusLeft);
    const auto* right = find(f, Role::StatusRight);
    ASSERT_TRUE(left && right);
    // The shutters are 10 wide: each shows level / 10 of its columns, from the outer edges in.
    const auto shown = static_cast<std::int32_t>(10 * level / 100);
    EXPECT_EQ(left->position, (HudPoint{50, 60}));
    // The left shutter covers columns 50 to 59 and its clip ends at 50 + shown. The right one
    // stands at 50 + 10 + 1 = 61, ends before column 71, and its clip starts at 71 - shown, so the
    // two grow towards each other.
    EXPECT_EQ(*left->clip, (ClipRect{0, 0, 50 + shown, 480}));
    EXPECT_EQ(right->position, (HudPoint{61, 60}));
    EXPECT_EQ(*right->clip, (ClipRect{71 - shown, 0, 640 - (71 - shown), 480}));
  }
  // Back to a weapon with rounds: they open again by 16 a frame.
  const auto f = frame(hud, {.weapons = roster({weapon(2, true, 4)}, 0)}, l);
  EXPECT_EQ(hud.shutter_level, 84u);
  // The digits return in the first frame of the opening, while both shutters are still drawn at
  // level 84.
  EXPECT_TRUE(find(f, Role::AmmoOnes));
  EXPECT_TRUE(find(f, Role::StatusLeft));
  // Without a weapon the shutters stay as they are.
  frame(hud, {}, l);
  EXPECT_EQ(hud.shutter_level, 84u);
}

TEST(GameplayHudFrame, CarouselEasesToRest) {
  for (std::int32_t sign : {1, -1}) {
    GameplayHud hud;
    // The offset is set by hand to one step either way. The selection stays at entry 0, so no new
    // scroll starts and the frames show the easing alone.
    hud.carousel_offset = 40 * sign;
    std::vector<std::int32_t> offsets;
    for (int i = 0; i < 10; ++i) {
      frame(hud, {.weapons = roster({weapon(2), weapon(3)}, 0)});
      offsets.push_back(hud.carousel_offset);
    }
    // A frame takes off a quarter of the distance, rounded down, plus 1: 40 loses 10 + 1 and
    // becomes 29, then 29 loses 7 + 1 and becomes 21. The extra 1 brings the offset to exactly 0;
    // a bare quarter would stop at 3.
    std::vector<std::int32_t> expected = {29, 21, 15, 11, 8, 5, 3, 2, 1, 0};
    for (auto& e : expected) e *= sign;
    EXPECT_EQ(offsets, expected);
  }
}

TEST(GameplayHudFrame, CarouselScrollsFromTheLastSelection) {
  // The step is 40; the offset is eased once in the frame that starts it
  // (40 becomes 29, 80 becomes 59).
  struct Case {
    const char* what;
    std::size_t weapons;
    std::size_t from;
    std::size_t to;
    bool same_kind;
    std::int32_t offset;
  };
  // The offset starts at one step for each place moved, so 1 to 3 gives 80. Between the two ends
  // of the list the move counts as a single step across the seam: 2 to 0 is +40 and 0 to 2 is -40.
  // Equal kinds do not scroll, but the new index is still remembered.
  const Case cases[] = {
      {"index 1 to 3 of four", 4, 1, 3, false, 59},
      {"the last of three to the first", 3, 2, 0, false, 29},
      {"the first of three to the last", 3, 0, 2, false, -29},
      {"index 0 to 1", 3, 0, 1, false, 29},
      {"two slots of one kind", 3, 0, 1, true, 0},
  };
  for (const auto& c : cases) {
    std::vector<GameplayHudWeaponEntry> entries;
    for (std::size_t i = 0; i < c.weapons; ++i)
      entries.push_back(weapon(c.same_kind ? 7 : 10 + static_cast<std::uint32_t>(i)));
    GameplayHud hud;
    // The previous selection is written straight into hud, index and kind together, because both
    // decide whether and how far the carousel moves.
    hud.last_selected = c.from;
    hud.last_kind = entries[c.from].kind;
    frame(hud, {.weapons = roster(entries, c.to)});
    EXPECT_EQ(hud.carousel_offset, c.offset) << c.what;
    EXPECT_EQ(hud.last_selected, c.to) << c.what;
  }
}

TEST(GameplayHudFrame, CarouselItemsWithTheirNeighbour) {
  GameplayHudLayout l = layout();
  l.origin = {300, 400};
  l.weapon_model = {10, 20};
  l.weapon_sprite = {30, 40};
  std::vector<GameplayHudWeaponEntry> three = {weapon(10), weapon(11), weapon(12)};
  three[0].model = 5;
  three[2].sprite = 518;

  // From the last to the first: the offset is 29 and the last weapon leaves
  // upwards, 87 % of its size, while the first comes in at 13 %.
  GameplayHud hud;
  hud.carousel_spin = 0x1234;
  hud.last_selected = 2;
  hud.last_kind = 12;
  auto f = frame(hud, {.weapons = roster(three, 0)}, l);
  ASSERT_EQ(f.weapons.size(), 2u);
  // Item fields are model, model position, sprite position, sprite, kind, offset, scale and spin.
  // The neighbour lies one step from the selected weapon: 29 - 40 = -11, so its model stands at
  // 400 + 20 - 11 = 409 and its sprite at 400 + 40 - 11 = 429. The two scales add up to 100, with
  // 87 = 3 * 29.
  const GameplayHudWeaponItem leaving{std::nullopt, {310, 409}, {330, 429}, 518, 12, -11, 87, 0x1234};
  const GameplayHudWeaponItem selected{5, {310, 449}, {330, 469}, std::nullopt, 10, 29, 13, 0x1234};
  EXPECT_EQ(f.weapons[0], leaving);
  EXPECT_EQ(f.weapons[1], selected);

  // Scrolling the other way the next weapon below is the neighbour.
  hud.carousel_offset = -10;
  // The selection was stored by the previous frame, so this one starts no scroll and just eases
  // -10 by 2 + 1 to -7. The neighbour is now one step further down, at 33, with scale 3 * 7 = 21.
  f = frame(hud, {.weapons = roster(three, 0)}, l);
  ASSERT_EQ(f.weapons.size(), 2u);
  EXPECT_EQ(f.weapons[0].kind, 11u);
  EXPECT_EQ(f.weapons[0].offset, 40 - 7);
  EXPECT_EQ(f.weapons[0].scale, 21);

  // At rest one item, full size; a single weapon never has a neighbour.
  hud = {};
  f = frame(hud, {.weapons = roster(three, 0)}, l);
  ASSERT_EQ(f.weapons.size(), 1u);
  // Scale 0 stands for full size here, not for an invisible weapon; the drawing code has to treat
  // it as a special value.
  EXPECT_EQ(f.weapons[0].scale, 0);
  hud.carousel_offset = 30;
  EXPECT_EQ(frame(hud, {.weapons = roster({weapon(10)}, 0)}, l).weapons.size(), 1u);
  // Without a selectable weapon the carousel stops.
  hud.carousel_offset = 30;
  EXPECT_TRUE(frame(hud, {.weapons = roster({}, 0)}, l).weapons.empty());
  // With an empty roster the offset is cleared at once instead of being eased down from 30, so a
  // weapon picked up later does not inherit an old scroll.
  EXPECT_EQ(hud.carousel_offset, 0);
}

TEST(GameplayHudFrame, CargoSlotsAroundTheRowCentre) {
  GameplayHudLayout l = layout();
  l.cargo_row = {100, 300};
  // The pitch's y of 99 is a decoy: the row stays at y = 300, so a use of that value would show up
  // at once.
  l.cargo_pitch = {20, 99};
  GameplayHud hud;
  hud.clock_spin = 0x800;
  const auto f = frame(hud, {.tick = 100, .cargo = {7, std::nullopt, 9, std::nullopt}}, l);
  ASSERT_EQ(f.cargo.size(), 4u);
  // The row starts half its length left of the centre: 100 - 4 * 20 / 2 = 60, then 20 further for
  // each slot.
  const std::int32_t xs[] = {60, 80, 100, 120};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(f.cargo[i].model_position, (HudPoint{xs[i], 300}));
    // The slot picture is centred on x and ends at the row's y: 60 - 16 / 2 = 52 and 300 - 10 =
    // 290.
    EXPECT_EQ(f.cargo[i].slot_position, (HudPoint{xs[i] - 8, 290})) << "the 16 x 10 slot stands on the baseline";
    EXPECT_EQ(f.cargo[i].slot_sprite, 533);
    EXPECT_EQ(f.cargo[i].animation, (HudAnimationWords{100, 0}));
    EXPECT_EQ(f.cargo[i].spin, 0x800);
  }
  EXPECT_EQ(f.cargo[0].model, 7u);
  // An empty hold place still gets its item and slot picture, just without a model.
  EXPECT_FALSE(f.cargo[1].model);
  EXPECT_TRUE(frame(hud, {}, l).cargo.empty()) << "no hold";
}

TEST(GameplayHudFrame, TrophyClockShowsTheTimeLeft) {
  struct Case {
    TimeTrophyView trophy;
    std::optional<std::string> text;
  };
  // Milliseconds are cut down to whole seconds, so 65,432 is 65 s or 1:05 and 999 is 0:00. A
  // negative time is held at 0:00. The clock disappears when the view's first field is 2 or its
  // flag is true, whatever time remains.
  const Case cases[] = {
      {{1, 65'432, false}, "1:05"}, {{1, 125'000, false}, "2:05"},     {{1, 999, false}, "0:00"},
      {{1, -20, false}, "0:00"},    {{1, 65'432, true}, std::nullopt}, {{2, 65'432, false}, std::nullopt},
  };
  GameplayHudLayout l = layout();
  l.origin = {50, 50};
  l.clock_model = {600, 40};
  l.clock_text = {580, 90};
  for (const auto& c : cases) {
    GameplayHud hud;
    hud.clock_spin = 0x9000;
    const auto f = frame(hud, {.tick = 6007, .trophy = c.trophy}, l);
    ASSERT_EQ(f.trophy_clock.has_value(), c.text.has_value()) << c.trophy.remaining_ms;
    if (!c.text) continue;
    EXPECT_EQ(f.trophy_clock->text, *c.text);
    EXPECT_EQ(f.trophy_clock->model, 138u);
    EXPECT_EQ(f.trophy_clock->model_position, (HudPoint{600, 40})) << "the clock's points are not moved by the origin";
    EXPECT_EQ(f.trophy_clock->text_position, (HudPoint{580, 90}));
    EXPECT_EQ(f.trophy_clock->animation, (HudAnimationWords{6007, 1}));
    // Spins are 16-bit angles: 2 * 0x9000 = 0x12000, of which 0x2000 is kept. The cargo models use
    // the same clock_spin undoubled.
    EXPECT_EQ(f.trophy_clock->spin, 0x2000) << "twice the clock spin, wrapped";
  }
}

TEST(GameplayHud, SpinsFollowTheFrameTimeUpToAnEighthOfASecond) {
  GameplayHud hud;
  // The argument is in microseconds. 125,000 is the largest step that counts, so the 4 seconds
  // passed next add the same amounts again; a long pause cannot make the models jump.
  hud.advance_spins(125'000);
  EXPECT_EQ(hud.clock_spin, 2384);
  EXPECT_EQ(hud.carousel_spin, 6914);
  hud.advance_spins(4'000'000);
  EXPECT_EQ(hud.clock_spin, 2 * 2384);
  EXPECT_EQ(hud.carousel_spin, 2 * 6914);
  GameplayHud wrapping;
  wrapping.carousel_spin = 0xFFFF;
  wrapping.advance_spins(20'000);
  // 6,914 per 125,000 microseconds gives 1,106 for 20,000, rounded down. 0xFFFF + 1,106 wraps in
  // 16 bits to 1,105.
  EXPECT_EQ(wrapping.carousel_spin, 1105);
}

TEST(RetailOrientation, RotationsFromThreeAngleWords) {
  // All angles 0: the first release's model frame, x and z swapped.
  const Mat3 zero = retail_orientation(0, 0, 0);
  const float expected[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(zero[i], expected[i], 1e-4) << i;
  // Every result is a rotation: orthonormal rows, but for b's sine and cosine,
  // which are read one table step (about 0.0004 radians) apart.
  for (auto [a, b, c] : {std::array<std::uint16_t, 3>{0x9000, 0x0c00, 0x1234},
                         {0x4000, 0x0400, 0xc000},
                         {0x2345, 0x0fff, 0x8765},
                         {0xffff, 0, 0x0001}}) {
    const Mat3 m = retail_orientation(a, b, c);
    for (std::size_t i = 0; i < 3; ++i)
      for (std::size_t j = 0; j < 3; ++j) {
        // Rows i and j of the row-major matrix are multiplied: 1 for a row with itself, 0 for two
        // different rows. The tolerance is ten times that of the exact entries, to allow for the
        // table step between sine and cosine.
        const float dot = m[3 * i] * m[3 * j] + m[3 * i + 1] * m[3 * j + 1] + m[3 * i + 2] * m[3 * j + 2];
        EXPECT_NEAR(dot, i == j ? 1.0f : 0.0f, 1e-3) << a << " " << b << " " << c;
      }
  }
  // Entry 5, row 1 and column 2, is minus the sine of b alone when a and c are 0. A full turn is
  // 65,536 angle units.
  EXPECT_NEAR(retail_orientation(0, 0x0800, 0)[5], -std::sin(0x0800 * 2 * 3.14159265 / 65536), 1e-4);
  // The quarter turn itself is the table's last entry; past it there is none to read.
  EXPECT_NEAR(retail_orientation(0, 0x4000, 0)[5], -1.0f, 1e-4);
  // A table step of about 0.0004 radians is 4 angle units, so 0x4004 is the first step beyond the
  // quarter turn. Callers must keep b at or below 0x4000; the stop is fatal, not a wrap.
  EXPECT_THROW(retail_orientation(0, 0x4004, 0), qel_core::FatalStop);
  EXPECT_THROW(retail_orientation(0, 0xffff, 0), qel_core::FatalStop);
}

TEST(GameplayHudModel, SeenAtItsLogicalPointFromTheOrigin) {
  const ResourceCache cache = hud_cache();
  RecordingRenderer r;
  HudModelPainterDouble painter;
  const Mat3 turn = retail_orientation(0x9000, 0x0c00, 0);
  const GameplayHudModelView view{640, 480, 640, 480, 0, false};
  ASSERT_TRUE(draw_gameplay_hud_model(r, cache, painter, 1, 160, 360, turn, 3000.0f, std::nullopt, view));
  ASSERT_EQ(painter.drawn.size(), 1u);
  // This reference and the camera one below lead into painter.drawn, so they may not be used after
  // the clear() further down.
  const auto& drawn = painter.drawn[0];
  EXPECT_EQ(drawn.model, 1u);
  // The depth argument is in hundredths of a unit: 3000 places the model 30 units in front of the
  // eye, along negative z.
  EXPECT_EQ(drawn.position, (qel_render::camera::Vec3{0, 0, -30}));
  EXPECT_EQ(drawn.rotation, turn);
  EXPECT_FALSE(drawn.animation);
  const auto& camera = drawn.camera;
  EXPECT_EQ(r.all<qel_render::camera::Camera>().size(), 1u) << "the camera is set on the renderer";
  EXPECT_EQ(camera.position, (qel_render::camera::Vec3{0, 0, 0}));
  EXPECT_NEAR(camera.fov_y, 0.87964594f, 1e-6);
  EXPECT_FLOAT_EQ(camera.near, 0.05f);
  EXPECT_FLOAT_EQ(camera.far, 200.0f);
  EXPECT_FLOAT_EQ(camera.aspect, 640.0f / 480.0f);
  // The lens moves the view's centre onto window point (160, 360).
  EXPECT_FLOAT_EQ(camera.projection_offset[0], 0.5f);
  EXPECT_FLOAT_EQ(camera.projection_offset[1], 0.5f);

  // A deep model moves the far plane; a large display keeps the 640 x 480 view.
  painter.drawn.clear();
  const GameplayHudModelView large{1600, 1200, 640, 480, 2, true};
  const HudAnimationWords words{1, 2};
  ASSERT_TRUE(draw_gameplay_hud_model(r, cache, painter, 2, 0, 0, turn, 20'000.0f, words, large));
  // At 20,000 the model stands 200 units away, right on the usual far plane of 200, where it would
  // be cut off; the plane moves out to 300.
  EXPECT_FLOAT_EQ(painter.drawn[0].camera.far, 300.0f);
  EXPECT_EQ(painter.drawn[0].animation, words);
  const float s =
      qel_render::ui_mapping::UiMapping::create(1600, 1200, 640, 480, qel_render::UiSubmissionPolicy::TopLeft).scale;
  // 480 logical rows take 480 * s window rows, while the camera spans all 1,200. The tangent of
  // half the angle grows by that ratio, which keeps the model's size per logical pixel. At s = 2.5
  // the ratio is 1 and the angle would equal the one above.
  EXPECT_NEAR(painter.drawn[0].camera.fov_y, 2.0f * std::atan(0.47056428f * 1200.0f / (480.0f * s)), 1e-6);

  // No model: nothing at all.
  EXPECT_FALSE(draw_gameplay_hud_model(r, cache, painter, 3, 0, 0, turn, 3000.0f, std::nullopt, view));
  r.models = false;
  EXPECT_FALSE(draw_gameplay_hud_model(r, cache, painter, 1, 0, 0, turn, 3000.0f, std::nullopt, view));
  EXPECT_EQ(painter.drawn.size(), 1u);
  // Two cameras for the two models drawn: the refused calls return before they touch the renderer.
  // The painter lists one because its list was cleared in between.
  EXPECT_EQ(r.all<qel_render::camera::Camera>().size(), 2u);
}

TEST(DrawGameplayHud, ClockCargoCarouselThenSprites) {
  const ResourceCache cache = hud_cache();
  GameplayHudLayout l = layout();
  l.clock_model = {600, 40};
  l.clock_text = {580, 90};
  l.cargo_row = {100, 300};
  l.cargo_pitch = {20, 0};
  l.weapon_model = {200, 400};
  l.fuel_gauge = {10, 20};
  GameplayHud hud;
  GameplayHudWeaponEntry with_model = weapon(3);
  with_model.model = 2;
  const auto f =
      frame(hud, {.tick = 12, .weapons = roster({with_model}, 0), .cargo = {0, 9}, .trophy = {1, 61'000, false}}, l);

  RecordingRenderer r;
  HudModelPainterDouble painter;
  // Model 0 is declared as one that faces the camera, so it must arrive with the identity matrix
  // instead of a spinning orientation.
  painter.camera_facing = {0};
  const TextFontDouble font;
  draw_gameplay_hud(r, cache, painter, resources(), f, &font);

  ASSERT_FALSE(r.calls.empty());
  // The HUD begins its own scene without fog and clears the depth before its first model, so that
  // what was drawn earlier cannot hide the models.
  EXPECT_TRUE(std::holds_alternative<RecordingRenderer::Scene>(r.calls[0]));
  EXPECT_FALSE(std::get<RecordingRenderer::Scene>(r.calls[0]).fog);
  EXPECT_TRUE(std::holds_alternative<RecordingRenderer::ClearDepth>(r.calls[1]));
  // The clock model (138 is not loaded), the one cargo model found (9 is not),
  // then the weapon's.
  ASSERT_EQ(painter.drawn.size(), 2u);
  EXPECT_EQ(painter.drawn[0].model, 0u);
  EXPECT_EQ(painter.drawn[0].rotation, (Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1})) << "it faces the camera";
  EXPECT_EQ(painter.drawn[0].position[2], -40.0f);
  EXPECT_EQ(painter.drawn[0].animation, (HudAnimationWords{12, 2}));
  EXPECT_EQ(painter.drawn[1].model, 2u);
  EXPECT_EQ(painter.drawn[1].position[2], -30.0f);
  // The third angle is the carousel spin, still 0 because advance_spins() was not called on this
  // hud.
  EXPECT_EQ(painter.drawn[1].rotation, retail_orientation(0x9000, 0x0c00, 0));
  // The time is written although the clock's model 138 is missing: the text does not depend on the
  // model.
  ASSERT_EQ(font.drawn.size(), 1u);
  EXPECT_EQ(font.drawn[0].text, "1:01");
  EXPECT_EQ(font.drawn[0].x, 580.0f);
  EXPECT_EQ(font.drawn[0].y, 90.0f);

  // Two cargo slots, then the frame's sprites; the fuel fill alone is clipped.
  const auto sprites = r.all<RecordingRenderer::Sprite>();
  ASSERT_EQ(sprites.size(), 2 + f.sprites.size());
  // Two slots start at 100 - 2 * 20 / 2 = 80, and half the slot's width to the left is 72. The
  // second is 20 further on. The place whose model 9 is missing still draws its slot.
  EXPECT_EQ(sprites[0].x, 72);
  EXPECT_EQ(sprites[0].y, 290);
  EXPECT_EQ(sprites[0].width, 16u);
  EXPECT_EQ(sprites[1].x, 92);
  std::vector<std::optional<qel_render::ClipRect>> clips;
  for (const auto& c : r.all<RecordingRenderer::Clip>()) clips.push_back(c.rect);
  // The clip is reset once before the frame's sprites, set for each of them and reset at the end,
  // so nothing drawn later inherits a gauge's clip.
  ASSERT_EQ(clips.size(), 2 + f.sprites.size());
  EXPECT_EQ(clips.front(), std::nullopt);
  EXPECT_EQ(clips.back(), std::nullopt);
  const auto* fill = find(f, Role::FuelFill);
  // find() returns a pointer into f.sprites, so subtracting data() gives the sprite's index; the 1
  // skips the opening reset.
  EXPECT_EQ(clips[1 + static_cast<std::size_t>(fill - f.sprites.data())], fill->clip);
  const auto& outer = sprites[2];
  EXPECT_EQ(outer.width, 8u);
  EXPECT_EQ(outer.blend, 0);
  // As a 15-bit colour, 500 is 15 * 32 + 20: green 15 * 8 = 120, blue 20 * 8 = 160 and no red.
  EXPECT_EQ(outer.at(0, 0), (std::array<std::uint8_t, 4>{0, 120, 160, 255})) << "sprite 500's colour";
}

TEST(DrawGameplayHud, AWeaponWithoutItsModelShowsItsSpriteShrunk) {
  const ResourceCache cache = hud_cache();
  GameplayHudFrame f;
  f.logical_width = 640;
  f.logical_height = 480;
  // Sprite 518 is 20 x 10: at 50 % it is 10 x 6 (the shrink rounded down to
  // even) and moves by half the shrink.
  f.weapons.push_back({77, {0, 0}, {100, 200}, 518, 3, 0, 50, 0});
  // Without a model number the sprite is drawn directly; the item above names model 77, which the
  // cache lacks, and falls back to its sprite in the same way.
  f.weapons.push_back({std::nullopt, {0, 0}, {300, 200}, 518, 3, 0, 0, 0});
  // A weapon item with an unknown sprite is passed over silently, unlike the entries of f.sprites,
  // where an unknown id is a fatal stop.
  f.weapons.push_back({std::nullopt, {0, 0}, {300, 200}, 999, 3, 0, 0, 0});  // no such sprite
  RecordingRenderer r;
  HudModelPainterDouble painter;
  draw_gameplay_hud(r, cache, painter, resources(), f, nullptr);
  EXPECT_TRUE(painter.drawn.empty());
  const auto sprites = r.all<RecordingRenderer::Sprite>();
  ASSERT_EQ(sprites.size(), 2u);
  // The width loses 10 and the height 5, rounded down to 4. Half of each moves the corner: 100 + 5
  // = 105 and 200 + 2 = 202, so the smaller picture keeps its centre.
  EXPECT_EQ((std::array{sprites[0].x, sprites[0].y}), (std::array{105, 202}));
  EXPECT_EQ((std::array{sprites[0].width, sprites[0].height}), (std::array{10u, 6u}));
  EXPECT_EQ((std::array{sprites[1].width, sprites[1].height}), (std::array{20u, 10u})) << "0 % is full size";
}

TEST(DrawGameplayHud, PicturesScaledOntoTheWindow) {
  GameplayHudFrame f;
  f.logical_width = 640;
  f.logical_height = 480;
  f.sprites.push_back({ClipRect{0, 5, 640, 475}, {10, 20}, 502, Role::FuelFill});
  RecordingRenderer r;
  r.viewport = {1280, 960};
  // The window is exactly twice the logical size, so the fit leaves no borders and positions,
  // sizes and the clip all double.
  r.policy = qel_render::UiSubmissionPolicy::CenteredFit;
  HudModelPainterDouble painter;
  draw_gameplay_hud(r, hud_cache(), painter, resources(), f, nullptr);
  const auto sprites = r.all<RecordingRenderer::Sprite>();
  ASSERT_EQ(sprites.size(), 1u);
  EXPECT_EQ((std::array{sprites[0].x, sprites[0].y}), (std::array{20, 40}));
  EXPECT_EQ((std::array{sprites[0].width, sprites[0].height}), (std::array{24u, 80u}));
  EXPECT_EQ(sprites[0].at(23, 79), sprites[0].at(0, 0)) << "resampled whole";
  // Index 1 skips the opening reset. The clip is scaled with the picture; left in logical units it
  // would cut the gauge at the wrong row.
  EXPECT_EQ(r.all<RecordingRenderer::Clip>()[1].rect, (ClipRect{0, 10, 1280, 950}));
}

TEST(DrawGameplayHud, ASpriteItemOutsideTheSetStops) {
  GameplayHudFrame f;
  f.logical_width = 640;
  f.logical_height = 480;
  f.sprites.push_back({std::nullopt, {0, 0}, 507, Role::OuterFrame});
  RecordingRenderer r;
  HudModelPainterDouble painter;
  EXPECT_THROW(draw_gameplay_hud(r, hud_cache(), painter, resources(), f, nullptr), qel_core::FatalStop);
}

// The sample installation's HUD set and layout, drawn by the software renderer.
TEST(SampleHud, OuterFrameOnTheSoftwareRenderer) {
  // The tool writes a whole installation into this directory. It is declared before the session,
  // so it is removed after the session is gone.
  testkit::TempDir dir;
  ASSERT_EQ(testkit::run_process({QEL_SAMPLE_TOOL, dir.path()}).exit_code, 0);
  auto session = session::GameSession::init(dir.path());
  ASSERT_TRUE(session) << session.error().to_string();
  ASSERT_TRUE(session->load_auxiliary_ovl(3, 1));
  const auto& cache = session->cache();
  const auto hud_resources = GameplayHudResources::load(cache.layers());
  ASSERT_TRUE(hud_resources) << "the sample has all 21 HUD sprites";
  const auto hud_layout = GameplayHudLayout::from_cache(cache, 1);
  ASSERT_TRUE(hud_layout);

  GameplayHudFrame f;
  f.logical_width = 640;
  f.logical_height = 480;
  const HudPoint at = {hud_layout->origin.x + hud_layout->outer_frame.x,
                       hud_layout->origin.y + hud_layout->outer_frame.y};
  // The outer frame is the one sprite of the frame, so the pixels beside it keep the black
  // background and the edge checks at the end have a clear contrast.
  f.sprites.push_back({std::nullopt, at, hud_sprite::OUTER_FRAME, Role::OuterFrame});

  auto window = qel_render::window::GameWindow::create(true);
  ASSERT_TRUE(window) << window.error();
  auto made = qel_render::create_renderer(*window, 640, 480, true, false, {});
  ASSERT_TRUE(made) << made.error();
  // The renderer belongs to made, and this reference is good only as long as made lives.
  auto& renderer = *made->renderer;
  ASSERT_EQ(renderer.viewport_size(), (std::pair<std::uint32_t, std::uint32_t>{640, 480}));
  renderer.begin_scene(false);
  renderer.clear(0, 0, 0);
  HudModelPainterDouble painter;
  draw_gameplay_hud(renderer, cache, painter, *hud_resources, f, nullptr);
  const auto captured = renderer.capture_frame(true);
  ASSERT_TRUE(captured);

  // The renderer keeps 5, 6 and 5 bits of the sprite's colour.
  const auto& sprite = hud_resources->sprite(hud_sprite::OUTER_FRAME);
  const auto pixel = [&](std::int32_t x, std::int32_t y) {
    const std::size_t i = (static_cast<std::size_t>(y) * captured->width + static_cast<std::size_t>(x)) * 4;
    return std::array<int, 3>{captured->rgba[i] >> 3, captured->rgba[i + 1] >> 2, captured->rgba[i + 2] >> 3};
  };
  // Both sides are cut to 5, 6 and 5 bits before they are compared; the full 8-bit values could
  // differ in the low bits the renderer drops.
  const std::array<int, 3> colour = {sprite.rgba[0] >> 3, sprite.rgba[1] >> 2, sprite.rgba[2] >> 3};
  EXPECT_EQ(pixel(at.x, at.y), colour);
  // The opposite corner must match as well, which shows that the sprite was drawn in its full
  // width and height. This relies on the picture having one colour throughout.
  EXPECT_EQ(
      pixel(at.x + static_cast<std::int32_t>(sprite.width) - 1, at.y + static_cast<std::int32_t>(sprite.height) - 1),
      colour);
  EXPECT_NE(pixel(at.x - 1, at.y), colour) << "nothing left of the frame";
  EXPECT_NE(pixel(at.x, at.y - 1), colour);
}

// The game's own painter on the software renderer: the model's origin lands
// on its logical point, and only there; a model that is not loaded, or a
// renderer without models, leaves the picture alone.
TEST(ModelTreeHudPainter, DrawsTheModelAtItsLogicalPoint) {
  // Global model 1 is a cube, its faces in bright colours.
  std::vector<level::LevelState> layers;
  layers.push_back(testkit::model_overlay(2, {testkit::wedge_model(), testkit::cube_model()}));
  // The palette is filled through a reference into layers, so this has to be finished before
  // layers is moved into the cache.
  auto& palette = layers.back().color_palettes.emplace();
  for (std::uint8_t i = 0; i < 16; ++i) palette.push_back({0x7fff, 250, 200, 150});
  const ResourceCache cache(std::move(layers));
  model_color::ModelMaterialCache materials;
  // The cache and the materials are declared before the painter that is given them, so both
  // outlive it.
  ModelTreeHudPainter painter(cache, materials);
  EXPECT_FALSE(painter.faces_camera(1)) << "the cube is a solid";
  EXPECT_FALSE(painter.faces_camera(9)) << "no model 9";

  auto window = qel_render::window::GameWindow::create(true);
  ASSERT_TRUE(window) << window.error();
  auto made = qel_render::create_renderer(*window, 640, 480, true, false, {});
  ASSERT_TRUE(made) << made.error();
  auto& renderer = *made->renderer;
  const GameplayHudModelView view{640, 480, 640, 480, static_cast<std::uint8_t>(qel_render::UiSubmissionPolicy::BottomLeft),
                                  false};
  struct Case {
    const char* what;
    std::uint32_t model;
    std::optional<HudAnimationWords> animation;
    bool drawn;
  };
  const Case cases[] = {
      {"static", 1, std::nullopt, true},
      {"linked, with its animation block", 1, HudAnimationWords{12, 2}, true},
      {"a model that is not loaded", 9, std::nullopt, false},
  };
  for (const Case& c : cases) {
    renderer.begin_scene(false);
    renderer.clear(0, 0, 0);
    renderer.clear_depth();
    // Depth 1000 is 10 units. The same logical point as in the camera test is used, this time
    // checked in real pixels.
    EXPECT_EQ(draw_gameplay_hud_model(renderer, cache, painter, c.model, 160, 360, retail_orientation(0x1000, 0, 0),
                                      1000.0f, c.animation, view),
              c.drawn)
        << c.what;
    const auto captured = renderer.capture_frame(true);
    ASSERT_TRUE(captured) << c.what;
    const auto lit = [&](std::int32_t x, std::int32_t y) {
      const std::size_t i = (static_cast<std::size_t>(y) * captured->width + static_cast<std::size_t>(x)) * 4;
      return captured->rgba[i] != 0 || captured->rgba[i + 1] != 0 || captured->rgba[i + 2] != 0;
    };
    // The lit pixels' bounds.
    std::int32_t lit_pixels = 0, x0 = 640, y0 = 480, x1 = -1, y1 = -1;
    for (std::int32_t y = 0; y < 480; ++y) {
      for (std::int32_t x = 0; x < 640; ++x) {
        if (!lit(x, y)) continue;
        ++lit_pixels;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    }
    if (!c.drawn) {
      EXPECT_EQ(lit_pixels, 0) << c.what;
      continue;
    }
    EXPECT_TRUE(lit(160, 360)) << c.what << ": the model's origin";
    // The centre may be off by 3 pixels, because perspective shows the turned cube's nearer parts
    // slightly larger.
    EXPECT_NEAR((x0 + x1) / 2.0, 160.0, 3.0) << c.what;
    EXPECT_NEAR((y0 + y1) / 2.0, 360.0, 3.0) << c.what;
    // The cube, 0.8 units across, 10 units in front of the eye.
    EXPECT_GT(x1 - x0, 20) << c.what;
    EXPECT_LT(x1 - x0, 80) << c.what;
  }
}

}  // namespace
}  // namespace qel_game::gameplay_hud::gameplay_hud_test
