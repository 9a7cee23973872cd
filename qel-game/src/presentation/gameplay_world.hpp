#pragma once

// Presentation: projection and cameras, the HUD, radar, map and
// notifications, menus on screen, terrain and world drawing and the world
// audio pass. It reads every world folder and the renderer; never main/.

// One frame of the gameplay world: set-up, sky, terrain light, actors and the
// player's craft, particles, terrain, static objects, rings, water and world
// effects. The pass writes into the world it draws (view-detail bits, the
// random generator, weather, on-screen marks of particles, shot drains), so a
// hidden or replayed run still runs it, on a renderer that draws nothing; a
// paused frame draws a throw-away fork of the frozen world instead.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qel_game/model_tree/model_color.hpp"
#include "qel_game/model_tree/submission_buffer.hpp"
#include "qel_game/model_tree/native_model_frame.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/presentation/static_objects.hpp"
#include "qel_game/craft/targetter.hpp"
#include "qel_game/world_fx/terrain_light_weather.hpp"
#include "qel_game/presentation/world_entities.hpp"
#include "qel_game/presentation/world_particles.hpp"
#include "qel_game/presentation/world_projection.hpp"
#include "qel_render/camera.hpp"
#include "qel_render/renderer.hpp"
#include "qel_render/terrain_light.hpp"
#include "qel_render/terrain_tiles.hpp"

namespace qel_game::entity {
class EntityManager;
}
namespace qel_game::entity_view_detail {
class ViewDetailOwnerView;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game {

// The colour of the water surface.
inline constexpr std::array<float, 3> WATER_COLOUR{0.12f, 0.32f, 0.52f};
// The clear colour without a fog gradient.
inline constexpr std::array<float, 3> DEFAULT_CLEAR_COLOUR{0.5f, 0.6f, 0.7f};
// Sea levels (16.16) at or below this draw no water.
inline constexpr std::int32_t NO_WATER_SEA_LEVEL = -1048321;

struct GameplayWorldDrawInputs {
  std::optional<std::uint64_t> default_player_model{};
  world_entities::AuraInput aura_input = world_entities::AuraTaken{};
  bool draw_targetter = false;
  targetter::TargetterState* targetter = nullptr;  // its spin advances while its marker is drawn
  const resource_cache::ResourceCache& resource_cache;
  model_color::ModelMaterialCache& materials;
  entity::EntityManager& entities;
  const qel_render::camera::Camera& camera;
  qel_render::TerrainLightWindow& light_window;
  world_fx::WorldFx& world_fx;
  std::span<const terrain_light_weather::ExplosionLight> explosions_a{};
  std::span<const terrain_light_weather::ExplosionLight> explosions_b{};
  // The scheduler's owners as the view-detail refresh reads them.
  entity_view_detail::ViewDetailOwnerView& view_owners;
  world_entities::PlayerDrawHost& player;
  std::optional<std::array<float, 3>> clear_colour{};
  const qel_render::TerrainFrames* terrain_frames = nullptr;
  const qel_render::WaterFrames* water_frames = nullptr;
  const ParticlePresentation* frozen_particles = nullptr;
  std::optional<world_projection::WorldProjection> world_projection{};
  native_model_frame::NativeWorldViewport native_viewport{};
  std::uint8_t native_viewport_status = 2;  // 2: there is none
  std::optional<static_objects::SkyOverride> sky_override{};
  std::uint32_t tick = 0;
  std::uint32_t frame_us = 0;
  bool free_camera = false;
  bool verbose = false;
};

struct GameplayWorldDrawResult {
  ParticlePresentation particles;
  world_entities::ShieldAuraDecision aura;
};

// The frame's model buffer is kept by the caller so that its pools are reused.
GameplayWorldDrawResult draw_gameplay_world(qel_render::Renderer& renderer, GameplayWorldDrawInputs& inputs,
                                            model_tree::ModelTreeSubmissionBuffer& buffer);

// Pieces the world frames share (the gameplay frame and the opening cinematic).
const qel_formats::terrain::TerrainGrid* newest_terrain(const resource_cache::ResourceCache& cache);
// The camera is under the sea when its raw height is below the terrain's sea level.
bool camera_under_sea(const qel_formats::terrain::TerrainGrid* terrain, float camera_y);
// The newest colour palettes as the terrain draw takes them: six bytes an entry.
std::vector<std::uint8_t> terrain_palette_bytes(const resource_cache::ResourceCache& cache);
// The sea surface, when the terrain's sea level is above the lowest one.
void draw_sea(qel_render::Renderer& renderer, const qel_formats::terrain::TerrainGrid* terrain, std::uint32_t tick,
              const qel_render::WaterFrames* water_frames);
qel_render::NativeWorldViewport renderer_viewport(const native_model_frame::NativeWorldViewport& viewport);
// The rings of the wrecks an entity pass collected, as the store now holds
// them, then the world effects' exploding rings.
void draw_world_rings(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                      model_color::ModelMaterialCache& materials, const qel_render::camera::Camera& camera,
                      const qel_render::TerrainLightWindow& light, const entity::EntityManager& entities,
                      std::span<const std::uint32_t> ring_ids, const world_fx::WorldFx& world_fx, std::uint32_t tick,
                      const native_model_frame::NativeWorldViewport* viewport,
                      const world_projection::ViewFrustum& frustum);
// The on-screen mark of every live particle whose sprite reached the screen.
void mark_particles_on_screen(world_fx::WorldFx& world_fx, const ParticlePresentation& presentation,
                              const resource_cache::ResourceCache& cache, model_color::ModelMaterialCache& materials,
                              std::span<const std::uint64_t> drawn_slots);

// The projection authority of a frame.
qel_render::SceneProjectionAuthority gameplay_projection_authority(
    bool free_camera, const std::optional<world_projection::WorldProjection>& projection,
    std::pair<std::uint32_t, std::uint32_t> viewport, std::uint8_t native_viewport_status, bool underwater,
    std::uint32_t tick);

}  // namespace qel_game
