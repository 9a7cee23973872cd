#pragma once

// The cockpit overlay of a gameplay frame: a frame of sprites around a fuel
// gauge, a hull gauge with a trail of the damage just taken, a three-digit
// round counter behind shutters that close when the weapon needs no rounds,
// a carousel of the weapons with the selected one spinning as a model, a row
// of cargo slots with the models of the carried units, and a spinning clock
// with the time left while a time trophy runs.
//
// The HUD works in two steps that share nothing but the frame:
// `GameplayHud::frame` turns the craft's state into a `GameplayHudFrame` of
// plain draw items in logical pixels, and `draw_gameplay_hud` submits one.
// A paused game redraws its last frame unchanged.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/presentation/gameplay_text_submission.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/craft/weapon_inventory.hpp"
#include "qel_game/model_tree/model_color.hpp"
#include "qel_render/camera.hpp"
#include "qel_render/renderer.hpp"
#include "qel_render/ui_mapping.hpp"

namespace qel_game::gameplay_hud {

using qel_render::ClipRect;
using qel_render::camera::Mat3;
using qel_render::ui_mapping::UiMapping;
using resource_cache::system_layout::LayoutPoint;
using resource_cache::system_layout::SystemLayoutSource;
// The resource cache's layers, oldest first.
using Records = std::span<const resource_cache::CacheLayer>;

// The logical screen of a display tier (1 to 3); none for another tier.
std::optional<std::pair<std::int32_t, std::int32_t>> hud_tier_size(std::uint32_t tier);

struct HudPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const HudPoint&, const HudPoint&) = default;
};

// A packed layout word: x in the low 16 bits, y in the high 16 bits, both signed.
inline HudPoint hud_point(LayoutPoint p) {
  return {static_cast<std::int16_t>(p.first), static_cast<std::int16_t>(p.second)};
}

// Where the HUD's pictures go, from the display tier's layout points of system
// overlay 3. Every point but the clock's two is an offset from the origin.
struct GameplayHudLayout {
  static constexpr std::size_t SYSTEM_OVERLAY = 3;

  HudPoint clock_model;      // point 27, absolute
  HudPoint clock_text;       // point 28, absolute
  HudPoint origin;           // point 0
  HudPoint outer_frame;      // point 1: sprite 500
  HudPoint final_frame;      // point 2: sprite 499
  HudPoint inner_frame;      // point 3: sprite 501
  HudPoint fuel_gauge;       // point 4: sprite 502
  HudPoint hull_gauge;       // point 5: sprite 503
  HudPoint ammo_digits;      // point 6: the first round digit
  HudPoint status_shutters;  // point 7: sprite 504, with sprite 505 to its right
  HudPoint centre_shade;     // point 8: sprite 506
  HudPoint weapon_sprite;    // point 11: a carousel weapon's own sprite
  HudPoint weapon_model;     // point 12: a carousel weapon's model
  HudPoint carousel_step;    // point 13: y is the distance between neighbouring weapons
  HudPoint cargo_row;        // point 14: x the row's centre, y the slots' baseline
  HudPoint cargo_pitch;      // point 15: x is the distance between cargo slots
  std::int32_t logical_width = 0;
  std::int32_t logical_height = 0;

  // None when a point is missing or the tier is not 1 to 3.
  template <SystemLayoutSource Source>
  static std::optional<GameplayHudLayout> from_cache(const Source& source, std::uint32_t tier);

  friend bool operator==(const GameplayHudLayout&, const GameplayHudLayout&) = default;
};

// One HUD picture, decoded: RGBA rows top down, and the blend it is drawn with
// (0 alpha-tested, 1 additive, 2 half-transparent).
struct DecodedGameplayHudSprite {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t blend_mode = 0;
};

// The first sprite numbered `id` in the loaded overlays, newest first, decoded;
// none when there is none or it does not decode.
std::optional<DecodedGameplayHudSprite> decode_sprite(Records overlays, std::uint16_t id);

// The HUD's sprite ids.
namespace hud_sprite {
inline constexpr std::uint16_t FINAL_FRAME = 499;
inline constexpr std::uint16_t OUTER_FRAME = 500;
inline constexpr std::uint16_t INNER_FRAME = 501;
inline constexpr std::uint16_t FUEL_GAUGE = 502;
inline constexpr std::uint16_t HULL_GAUGE = 503;
inline constexpr std::uint16_t STATUS_LEFT = 504;
inline constexpr std::uint16_t STATUS_RIGHT = 505;
inline constexpr std::uint16_t CENTRE_SHADE = 506;
inline constexpr std::uint16_t DIGIT_ZERO = 508;  // digit d is 508 + d
inline constexpr std::uint16_t EMPTY_CARGO_SLOT = 533;
// Every sprite of the set, 518 and 519 included, which no item draws.
inline constexpr std::array<std::uint16_t, 21> ALL = {499, 500, 501, 502, 503, 504, 505, 506, 508, 509, 510,
                                                      511, 512, 513, 514, 515, 516, 517, 518, 519, 533};
}  // namespace hud_sprite

// The 21 HUD sprites, decoded once when the gameplay resources are set up.
class GameplayHudResources {
 public:
  // None when any one of the sprites is missing or does not decode.
  static std::optional<GameplayHudResources> load(Records overlays);
  // The sprite `id`; an id outside the set stops the program.
  const DecodedGameplayHudSprite& sprite(std::uint16_t id) const;

 private:
  std::array<DecodedGameplayHudSprite, hud_sprite::ALL.size()> sprites_;
};

// One weapon of the carousel, from a filled inventory slot.
struct GameplayHudWeaponEntry {
  std::optional<std::uint32_t> model;  // a global model
  bool limited = false;                // rounds are counted
  std::uint32_t rounds = 0;
  std::optional<std::uint16_t> sprite;  // drawn when the model is not
  std::uint32_t kind = 0;

  friend bool operator==(const GameplayHudWeaponEntry&, const GameplayHudWeaponEntry&) = default;
};

// The weapons as the HUD reads a slot: kind, rounds, the unlimited flag, the
// HUD model (0 none) and the fallback sprite (0 none). The inventory keeps the
// last two as the descriptor's two presentation values.
struct GameplayHudWeaponSlot {
  std::uint32_t kind = 0;
  std::uint32_t rounds = 0;
  bool unlimited = false;
  std::uint16_t model = 0;
  std::int16_t sprite = 0;

  static GameplayHudWeaponSlot from_slot(const weapon_inventory::WeaponSlot& slot);
};

struct GameplayHudWeaponRoster {
  std::vector<GameplayHudWeaponEntry> entries;
  std::size_t selected = 0;

  // The filled slots in order; the selected entry is the one of the selected
  // slot, or the first when that slot is empty or out of range.
  static GameplayHudWeaponRoster from_inventory(const weapon_inventory::WeaponInventory& inventory);
  static GameplayHudWeaponRoster from_slots(std::span<const GameplayHudWeaponSlot> slots, std::uint64_t selected);

  friend bool operator==(const GameplayHudWeaponRoster&, const GameplayHudWeaponRoster&) = default;
};

enum class GameplayHudSpriteRole : std::uint8_t {
  OuterFrame = 0,
  FuelFlash = 1,
  FuelFill = 2,
  HullFlash = 3,
  HullTrail = 4,
  HullFill = 5,
  AmmoHundreds = 6,
  AmmoTens = 7,
  AmmoOnes = 8,
  StatusLeft = 9,
  StatusRight = 10,
  InnerFrame = 11,
  CenterShade = 12,
  FinalFrame = 13,
};

struct GameplayHudSprite {
  std::optional<ClipRect> clip;  // logical pixels
  HudPoint position;             // top-left corner
  std::uint16_t sprite = 0;
  GameplayHudSpriteRole role = GameplayHudSpriteRole::OuterFrame;

  friend bool operator==(const GameplayHudSprite&, const GameplayHudSprite&) = default;
};

struct GameplayHudWeaponItem {
  std::optional<std::uint32_t> model;
  HudPoint model_position;
  HudPoint sprite_position;
  std::optional<std::uint16_t> sprite;
  std::uint32_t kind = 0;
  std::int32_t offset = 0;  // this item's place in the carousel's scroll
  std::int32_t scale = 0;   // percent; 0 is full size
  std::uint16_t spin = 0;

  friend bool operator==(const GameplayHudWeaponItem&, const GameplayHudWeaponItem&) = default;
};

// The two words a HUD model's animation block starts with: the tick modulo
// 65536 and the animation frame (tick / 6) mod 4.
using HudAnimationWords = std::array<std::uint32_t, 2>;
HudAnimationWords hud_animation_words(std::uint32_t tick);

struct GameplayHudCargoItem {
  std::optional<std::uint32_t> model;
  HudPoint slot_position;
  HudPoint model_position;
  HudAnimationWords animation{};
  std::uint16_t slot_sprite = hud_sprite::EMPTY_CARGO_SLOT;
  std::uint16_t spin = 0;

  friend bool operator==(const GameplayHudCargoItem&, const GameplayHudCargoItem&) = default;
};

inline constexpr std::uint32_t TROPHY_CLOCK_MODEL = 138;

struct GameplayHudTrophyClock {
  std::string text;  // the time left, "m:ss"
  std::uint32_t model = TROPHY_CLOCK_MODEL;
  HudPoint model_position;
  HudPoint text_position;
  HudAnimationWords animation{};
  std::uint16_t spin = 0;

  friend bool operator==(const GameplayHudTrophyClock&, const GameplayHudTrophyClock&) = default;
};

struct GameplayHudFrame {
  std::vector<GameplayHudCargoItem> cargo;
  std::vector<GameplayHudWeaponItem> weapons;
  std::vector<GameplayHudSprite> sprites;  // in drawing order
  std::optional<GameplayHudTrophyClock> trophy_clock;
  std::uint32_t logical_width = 0;
  std::uint32_t logical_height = 0;

  friend bool operator==(const GameplayHudFrame&, const GameplayHudFrame&) = default;
};

// The running state of the time-trophy countdown.
struct TimeTrophyView {
  static constexpr std::uint32_t RUNNING = 1;
  std::uint32_t state = 0;
  std::int32_t remaining_ms = 0;
  bool finished = false;
};

inline constexpr std::int32_t FULL_FUEL = 200'000;
inline constexpr std::int32_t FULL_HULL = 40'000;

// What the HUD carries from frame to frame.
struct GameplayHud {
  std::size_t last_selected = 0;
  std::int32_t displayed_hull = 0;  // where the hull trail stands
  std::uint32_t shutter_level = 0;  // 0 open to 100 closed
  std::uint32_t last_kind = 0;
  std::int32_t carousel_offset = 0;  // logical pixels
  std::uint16_t clock_spin = 0;
  std::uint16_t carousel_spin = 0;

  // Turns the two spinning models on by a frame of `elapsed_us` (at most
  // 125,000 counted): about 0.29 and 0.84 turns a second.
  void advance_spins(std::uint32_t elapsed_us);

  // This frame's items. `fuel` is 0 to 200,000 and `hull` 0 to 40,000;
  // `blink_clock_us` is the level's running frame time; `cargo_models` has one
  // entry per unit of the hold.
  GameplayHudFrame frame(const GameplayHudResources& resources, const GameplayHudLayout& layout, std::int32_t fuel,
                         std::int32_t hull, std::uint32_t tick, std::uint32_t blink_clock_us,
                         const GameplayHudWeaponRoster& roster,
                         std::span<const std::optional<std::uint32_t>> cargo_models, const TimeTrophyView& trophy);

  friend bool operator==(const GameplayHud&, const GameplayHud&) = default;
};

// --- drawing -----------------------------------------------------------------

// How a HUD model is seen: the renderer's viewport, the logical screen, the
// interface layout and whether a large display sees it at its 640 × 480 size.
struct GameplayHudModelView {
  std::uint32_t viewport_width = 0;
  std::uint32_t viewport_height = 0;
  std::uint32_t logical_width = 0;
  std::uint32_t logical_height = 0;
  std::uint8_t layout = 0;
  bool large_display = false;
};

// Draws one global model whole, under the camera the caller has just set: the
// model-tree renderer set up as for the world, over the renderer's fog and
// projection authority. `faces_camera` tells the actor models that always
// turn to the camera.
class HudModelPainter {
 public:
  virtual ~HudModelPainter() = default;
  virtual bool faces_camera(std::uint32_t model) const = 0;
  virtual void draw_static(qel_render::Renderer& renderer, const qel_render::camera::Camera& camera,
                           std::uint32_t model, const qel_render::camera::Vec3& position, const Mat3& rotation) = 0;
  // With the animation block: zero but for its first two words.
  virtual void draw_linked(qel_render::Renderer& renderer, const qel_render::camera::Camera& camera,
                           std::uint32_t model, const qel_render::camera::Vec3& position, const Mat3& rotation,
                           const HudAnimationWords& animation) = 0;
};

// The painter the game draws its HUD models with: a model-tree renderer built
// field by field (full model scale, the HUD's scene units, no terrain, far
// culling against a view from the camera's eye along -z) over the renderer's
// fog planes, model fog and projection authority. A model with an animation
// block draws linked with a child budget of 8, one without it draws static
// with no children.
class ModelTreeHudPainter final : public HudModelPainter {
 public:
  ModelTreeHudPainter(const resource_cache::ResourceCache& cache, model_color::ModelMaterialCache& materials)
      : cache_(&cache), materials_(&materials) {}

  bool faces_camera(std::uint32_t model) const override;
  void draw_static(qel_render::Renderer& renderer, const qel_render::camera::Camera& camera, std::uint32_t model,
                   const qel_render::camera::Vec3& position, const Mat3& rotation) override;
  void draw_linked(qel_render::Renderer& renderer, const qel_render::camera::Camera& camera, std::uint32_t model,
                   const qel_render::camera::Vec3& position, const Mat3& rotation,
                   const HudAnimationWords& animation) override;

 private:
  const resource_cache::ResourceCache* cache_;
  model_color::ModelMaterialCache* materials_;
};

// The rotation of three angle words as the first release built it. Only the
// first part of a quarter turn is supported for `b`; a `b` past the sine
// table stops the program.
Mat3 retail_orientation(std::uint16_t a, std::uint16_t b, std::uint16_t c);

// Draws model `model` with its origin at logical (x, y), `depth` hundredths
// of a world unit in front of the eye; false (and nothing drawn) when the
// renderer draws no models or the model is not loaded.
bool draw_gameplay_hud_model(qel_render::Renderer& renderer, const resource_cache::ResourceCache& overlays,
                             HudModelPainter& painter, std::uint32_t model, std::int32_t x, std::int32_t y,
                             const Mat3& orientation, float depth, const std::optional<HudAnimationWords>& animation,
                             const GameplayHudModelView& view);

// A logical rectangle on the window, as every HUD, radar and map picture is
// placed: both corners scaled, at least one pixel wide and high.
ClipRect scaled_rect(const UiMapping& mapping, std::int32_t x, std::int32_t y, std::int64_t width, std::int64_t height);

// Submits `frame`: the clock, the cargo row, the carousel, then the sprites.
// `font`, when given, writes the clock's time.
void draw_gameplay_hud(qel_render::Renderer& renderer, const resource_cache::ResourceCache& overlays,
                       HudModelPainter& painter, const GameplayHudResources& resources, const GameplayHudFrame& frame,
                       const gameplay_text_submission::TextFont* font);

// --- template definitions -------------------------------------------------------

template <SystemLayoutSource Source>
std::optional<GameplayHudLayout> GameplayHudLayout::from_cache(const Source& source, std::uint32_t tier) {
  const auto size = hud_tier_size(tier);
  if (!size) return std::nullopt;
  constexpr std::size_t POINTS[] = {27, 28, 0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15};
  std::array<HudPoint, std::size(POINTS)> points;
  for (std::size_t i = 0; i < std::size(POINTS); ++i) {
    const auto point = source.system_layout_point(POINTS[i]);
    if (!point) return std::nullopt;
    points[i] = hud_point(*point);
  }
  GameplayHudLayout l;
  l.clock_model = points[0];
  l.clock_text = points[1];
  l.origin = points[2];
  l.outer_frame = points[3];
  l.final_frame = points[4];
  l.inner_frame = points[5];
  l.fuel_gauge = points[6];
  l.hull_gauge = points[7];
  l.ammo_digits = points[8];
  l.status_shutters = points[9];
  l.centre_shade = points[10];
  l.weapon_sprite = points[11];
  l.weapon_model = points[12];
  l.carousel_step = points[13];
  l.cargo_row = points[14];
  l.cargo_pitch = points[15];
  l.logical_width = size->first;
  l.logical_height = size->second;
  return l;
}

}  // namespace qel_game::gameplay_hud
