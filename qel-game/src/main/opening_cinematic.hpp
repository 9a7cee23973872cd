#pragma once

// One frame of the opening cinematic: the opening world, simulated live,
// drawn as a film through a scripted eye, then the sequence's overlays (the
// host character's hand-off, the full-frame pictures, the typed-out story
// captions and the billboard) and the present. From tick 4001 the world is no
// longer drawn and the frame is black but for the overlays.
//
// The main loop owns the timeline: the ticks, the presentation clock, the eye,
// the billboard's animation and the full-frame step; this pass keeps nothing
// between frames. Like the gameplay pass it writes into the world it draws:
// particles' on-screen marks, the world random generator and drained shots.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "qel_game/presentation/chase_camera.hpp"
#include "qel_game/presentation/menu_billboard.hpp"
#include "qel_game/presentation/menu_text.hpp"
#include "qel_game/model_tree/model_color.hpp"
#include "qel_game/model_tree/submission_buffer.hpp"
#include "qel_game/model_tree/native_model_frame.hpp"
#include "qel_game/flow/opening.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/terrain_light_weather.hpp"
#include "qel_game/presentation/world_entities.hpp"
#include "qel_game/presentation/world_projection.hpp"
#include "qel_render/camera.hpp"
#include "qel_render/renderer.hpp"
#include "qel_render/terrain_light.hpp"
#include "qel_render/terrain_tiles.hpp"

namespace qel_game::entity {
class EntityManager;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game {

// The last tick the world is drawn; from the next one the frame is black.
inline constexpr std::uint32_t OPENING_LAST_WORLD_TICK = 4000;
// The tick at which the main loop marks the cinematic finished.
inline constexpr std::uint32_t OPENING_FINISHED_TICK = 4301;
inline constexpr std::array<float, 3> OPENING_CLEAR_COLOUR{0.06f, 0.08f, 0.12f};
// Raw depths: the particles' far limit and the world effects' fog.
inline constexpr std::int32_t OPENING_PARTICLE_FAR_LIMIT = 6144;
inline constexpr std::int32_t OPENING_FOG_NEAR = 3072;
inline constexpr std::int32_t OPENING_FOG_FAR = 6144;

// What the main loop hands in every frame.
struct OpeningCinematicFrame {
  std::span<const terrain_light_weather::ExplosionLight> explosions{};
  const menu_billboard::FullFrameSpriteCommand* full_frame = nullptr;
  qel_render::TerrainLightWindow& light_window;
  world_fx::WorldFx& world_fx;
  native_model_frame::NativeWorldViewport native_viewport{};
  std::uint8_t native_viewport_status = 2;  // 2: there is none
  std::optional<world_projection::WorldProjection> world_projection{};
};

// The host character's hand-off: tag 1 draws it and goes on with the frame,
// tag 2 draws it and presents at once; any other tag draws none.
struct OpeningHandoff {
  std::uint64_t tag = 0;
  menu_billboard::OrvanHandoff handoff{};
  std::int32_t time = 0;
};

// What the world passes of the cinematic share with the gameplay frame.
struct OpeningWorldState {
  model_color::ModelMaterialCache& materials;
  model_tree::ModelTreeSubmissionBuffer& buffer;
  // Drains each actor's queued shots into the world effects.
  world_entities::PlayerDrawHost& shots;
  const opening::Intro2PoseServices& poses;
  bool verbose = false;
};

struct OpeningCinematicInputs {
  const resource_cache::ResourceCache& cache;
  OpeningWorldState& world;
  entity::EntityManager& entities;
  const qel_render::camera::Camera& camera;
  float presentation_seconds = 0.0f;
  const menu_text::MenuFonts* fonts = nullptr;
  std::optional<std::array<float, 3>> clear_colour{};
  const qel_render::TerrainFrames* terrain_frames = nullptr;
  const qel_render::WaterFrames* water_frames = nullptr;
  const OpeningCinematicFrame& frame;
  std::uint16_t billboard_sprite = 0;
  std::uint32_t tick = 0;
  std::uint32_t elapsed_us = 0;
  OpeningHandoff handoff{};
};

// Draws and presents one frame.
void render_opening_cinematic(qel_render::Renderer& renderer, const OpeningCinematicInputs& in);

// The overlays and the present: the hand-off, the full-frame picture, the
// captions (with fonts only), the billboard.
void finish_opening_cinematic_frame(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                                    model_color::ModelMaterialCache& materials, const menu_text::MenuFonts* fonts,
                                    std::uint16_t billboard_sprite, std::uint32_t tick, const OpeningHandoff& handoff,
                                    const menu_billboard::FullFrameSpriteCommand* full_frame);

// The caption lines drawn at `tick`, each as wrapped for the fonts' second
// font: one group of lines per caption shown.
std::vector<std::vector<std::string>> opening_caption_lines(const menu_text::MenuFont& font, float logical_width,
                                                            std::uint32_t tick);

// Where a scripted (not live) actor of `type` stands at presentation time
// `seconds`, from its position, and how it is turned.
struct ScriptedPose {
  std::array<float, 3> position{};
  float heading = 0.0f;
  std::size_t model_slot = 0;
};
ScriptedPose scripted_actor_pose(std::uint32_t type, const std::array<float, 3>& position, float heading,
                                 float seconds);

// The cinematic's eye: the followed point (raw x in the low half of `xy`, raw
// y in the high half, raw z) and the chase camera's springs.
struct OpeningEye {
  std::uint32_t subject_xy = 0;
  std::uint16_t subject_z = 0;
  chase_camera::ChaseCameraState springs;
};

// Moves the eye by one frame over the newest terrain and writes the camera.
void advance_opening_camera_eye(const resource_cache::ResourceCache& cache, qel_render::camera::Camera& camera,
                                OpeningEye& eye, std::uint32_t elapsed_us, std::uint8_t distance_setting);
// Places the eye at once after a load: the springs start on their targets.
void start_eye_after_load(qel_render::camera::Camera& camera, OpeningEye& eye, std::uint8_t distance_setting);

}  // namespace qel_game
