#pragma once

// The world behind the pause menu. While play is paused (the pause menu, a
// display change, the map) the picture behind the menus must stay exactly
// the last gameplay frame. `PausedGameplayScene` keeps the world as play left
// it and draws it again on demand; each redraw works on throw-away forks,
// because the world pass writes into what it draws. `GameplayOverlayFrame` is
// the overlay of that frame (HUD, radar, notification lines, full-frame
// picture), which a display change moves onto the new layout in two steps:
// prepared while the change can still be refused, published once it cannot.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/presentation/frozen_world_presentation.hpp"
#include "qel_game/presentation/gameplay_hud.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/presentation/gameplay_radar.hpp"
#include "qel_game/presentation/gameplay_text_submission.hpp"
#include "qel_game/presentation/gameplay_world.hpp"
#include "qel_game/presentation/menu_billboard.hpp"
#include "qel_game/model_tree/native_model_frame.hpp"
#include "qel_game/presentation/static_objects.hpp"
#include "qel_game/presentation/world_particles.hpp"
#include "qel_game/presentation/world_projection.hpp"
#include "qel_render/camera.hpp"
#include "qel_render/renderer.hpp"

namespace qel_game::paused_gameplay {

using gameplay_hud::GameplayHudFrame;
using gameplay_hud::GameplayHudLayout;
using gameplay_hud::GameplayHudSpriteRole;
using gameplay_radar::GameplayRadarFrame;
using gameplay_radar::GameplayRadarLayout;

// The full-frame picture shown over the frame: its sprite and sequence step.
struct FullFramePicture {
  std::uint16_t sprite_id = 0;
  std::uint8_t step = 0;

  friend bool operator==(const FullFramePicture&, const FullFramePicture&) = default;
};

// What the overlay of the opening's hand-off shows.
struct HandoffOverlayInput {
  menu_billboard::OrvanHandoff handoff;
  std::int32_t time = 0;
};

// A display change's layouts: the resident (current) and the staged (new).
struct GameplayOverlayRelayoutRequest {
  GameplayHudLayout resident_hud;
  GameplayHudLayout staged_hud;
  GameplayRadarLayout resident_radar;
  GameplayRadarLayout staged_radar;
};

struct GameplayOverlayRelayoutError {
  enum class Part : std::uint8_t { Hud, Radar };
  enum class Kind : std::uint8_t {
    FrameLayoutMismatch,       // the cached frame was not made for the resident layout
    IntrinsicGeometryChanged,  // HUD: the layouts differ in more than their placement
    ClipShape,                 // HUD: a clip of this shape cannot be placed in the staged layout
    InvalidLayout,             // radar: the staged layout is degenerate
    GlobeGeometryChanged,      // radar: the staged raster differs from the resident one
  };
  Part part = Part::Hud;
  Kind kind = Kind::FrameLayoutMismatch;
  GameplayHudSpriteRole shape = GameplayHudSpriteRole::OuterFrame;  // for ClipShape

  // "Hud(ClipShape(FuelFill))", "Radar(GlobeGeometryChanged)", ...
  std::string to_string() const;

  friend bool operator==(const GameplayOverlayRelayoutError&, const GameplayOverlayRelayoutError&) = default;
};

struct PreparedGameplayOverlayRelayout {
  std::optional<GameplayHudFrame> hud;
  std::optional<GameplayRadarFrame> radar;
};

// The overlay of the frozen frame; the gameplay frame fills it as it draws.
struct GameplayOverlayFrame {
  std::vector<gameplay_notifications::GameplayNotificationLine> notification_lines;
  // The radar picture with the panel placement and raster (its size) it was made for.
  std::optional<GameplayRadarFrame> radar;
  std::optional<GameplayHudFrame> hud;
  std::optional<FullFramePicture> full_frame;
  std::optional<HandoffOverlayInput> handoff;

  // The cached HUD and radar moved onto the staged layouts; changes nothing.
  // The HUD is checked first, so its error wins.
  std::expected<PreparedGameplayOverlayRelayout, GameplayOverlayRelayoutError> prepare_relayout(
      const GameplayOverlayRelayoutRequest& request) const;
  void publish_relayout(PreparedGameplayOverlayRelayout prepared);
};

// The 26 values of a HUD layout that a display change may not alter: every
// point that lies relative to the HUD's origin.
std::array<std::int32_t, 26> hud_intrinsic_geometry(const GameplayHudLayout& layout);

// The view of the frozen frame that the world pass needs again.
struct FrozenGameplayView {
  qel_render::camera::Camera camera;
  native_model_frame::NativeWorldViewport native_viewport{};
  std::uint8_t native_viewport_status = 2;
  std::optional<std::uint64_t> default_player_model;
  world_entities::ShieldAuraDecision aura;
  std::optional<std::array<float, 3>> clear_colour;
  ParticlePresentation particles;  // as the last live frame presented them
  std::optional<world_projection::WorldProjection> world_projection;
  std::optional<static_objects::SkyOverride> sky_override;
  std::vector<terrain_light_weather::ExplosionLight> explosions_a;
  std::vector<terrain_light_weather::ExplosionLight> explosions_b;
  std::uint32_t tick = 0;
  std::uint32_t frame_us = 0;
  bool free_camera = false;
};

// The HUD's drawing resources.
struct PausedHudResources {
  const gameplay_hud::GameplayHudResources& resources;
  gameplay_hud::HudModelPainter& painter;
  const gameplay_text_submission::TextFont* font = nullptr;
};

// Where the notification lines go.
struct PausedNotificationLayout {
  gameplay_text_submission::TextFonts fonts;
  bool logical_layout = false;
};

// What a redraw borrows from the main loop.
struct PausedRedrawContext {
  const resource_cache::ResourceCache& resource_cache;
  model_color::ModelMaterialCache& materials;
  qel_render::TerrainLightWindow& light_window;
  world_entities::PlayerDrawHost& player;
  model_tree::ModelTreeSubmissionBuffer& buffer;
  const GameplayOverlayFrame& overlay;
  const qel_render::TerrainFrames* terrain_frames = nullptr;
  const qel_render::WaterFrames* water_frames = nullptr;
  std::optional<PausedHudResources> hud{};
  std::optional<PausedNotificationLayout> notifications{};
  bool draw_handoff = false;  // draw the overlay's hand-off input, when it has one
};

class PausedGameplayScene {
 public:
  PausedGameplayScene(frozen_world_presentation::FrozenWorldPresentationSnapshot world, FrozenGameplayView view)
      : world_(std::move(world)), view_(std::move(view)) {}

  // Freezes the live world as the last frame left it.
  static PausedGameplayScene freeze(
      const entity::EntityManager& entities, const world_fx::WorldFx& world_fx,
      const frozen_world_presentation::FrozenWorldPresentationSnapshot::Scheduler& scheduler, FrozenGameplayView view);

  // Draws the frozen frame again into the current target: the world from
  // forks of the frozen world, then the cached overlay. Never fails; a
  // missing part is not drawn.
  void redraw(qel_render::Renderer& renderer, const PausedRedrawContext& context) const;

  // The redrawn frame as the pause backdrop, read from the back buffer before
  // anything is presented (a presented front buffer may read back black).
  std::optional<qel_render::CapturedFrame> capture_backdrop(qel_render::Renderer& renderer,
                                                            const PausedRedrawContext& context) const;

  const frozen_world_presentation::FrozenWorldPresentationSnapshot& world() const { return world_; }
  const FrozenGameplayView& view() const { return view_; }

 private:
  // The forks of the frozen world the next redraw draws, set back to the
  // frozen world before each redraw. They are kept between redraws, so that
  // setting them back copies into lists that already have their room instead
  // of building a new store every time. Nothing outside a redraw sees them.
  frozen_world_presentation::FrozenWorldPresentationSnapshot& forks() const;

  frozen_world_presentation::FrozenWorldPresentationSnapshot world_;
  FrozenGameplayView view_;
  mutable std::optional<frozen_world_presentation::FrozenWorldPresentationSnapshot> forks_;
};

}  // namespace qel_game::paused_gameplay
