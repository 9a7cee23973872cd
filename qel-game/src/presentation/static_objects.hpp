#pragma once

// The models that no entity owns: the level's sky, drawn first, and the static
// objects standing on terrain cells (trees, buildings, furniture), drawn right
// after the terrain. Burning objects give off fire, bubbles and smoke. Both
// draw at once, never through the submission buffer.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "qel_game/model_tree/model_color.hpp"
#include "qel_game/model_tree/native_model_frame.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/presentation/world_projection.hpp"
#include "qel_render/camera.hpp"
#include "qel_render/renderer.hpp"
#include "qel_render/terrain_light.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::static_objects {

// Whether (x, z) lies in the free camera's view box: at most `depth` ahead of
// the camera at (camera_x, camera_z) along the direction (direction_x,
// direction_z) (normalised; (0, -1) when it is shorter than 1e-5), with no
// limit behind it, and within half `width` to either side. World units.
bool free_camera_entity_view_contains_position(float camera_x, float camera_z, float direction_x, float direction_z,
                                               std::uint32_t width, std::uint32_t depth, float x, float z);

// The main loop's choice of sky: with tag 1 its own model replaces the level's.
struct SkyOverride {
  std::uint32_t tag = 0;
  std::uint16_t model = 0;
};

// Where the two copies of the sky stand: it follows the camera in z and scrolls
// at half speed in x, repeating every 128 units.
std::array<std::array<float, 3>, 2> sky_copy_positions(const qel_render::camera::Camera& camera);

// The sky model to draw: the override's with tag 1, else the newest level
// descriptor's; none for none or 0.
std::optional<std::uint16_t> sky_model(const resource_cache::ResourceCache& cache,
                                       const std::optional<SkyOverride>& sky_override);

void draw_authored_sky_model(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                             const std::optional<SkyOverride>& sky_override,
                             model_color::ModelMaterialCache& materials, const qel_render::camera::Camera& camera,
                             std::uint32_t tick, const native_model_frame::NativeWorldViewport* viewport,
                             const world_projection::ViewFrustum& frustum);

// How far ahead of the camera the first row of objects lies, raw: 512 for a
// level view.
std::int32_t static_pitch_offset(float camera_pitch);

// One taken cell with an object on it.
struct StaticCandidate {
  std::int32_t cell_x = 0;
  std::int32_t cell_z = 0;
  std::uint32_t kind = 0;
  std::array<float, 3> position{};  // the cell centre, next to the camera
  std::uint16_t model = 0;
  std::uint8_t object = 0;
  std::uint8_t flags = 0;
};

// The view window in cells (the terrain frame's, else 52 × 30).
struct StaticViewSize {
  std::uint32_t width = 52;
  std::uint32_t depth = 30;
};

// The frame's candidates, in drawing order; none without terrain or object table.
std::vector<StaticCandidate> static_candidates(const resource_cache::ResourceCache& cache,
                                               const qel_render::camera::Camera& camera, bool free_camera,
                                               StaticViewSize view);

void draw_static_terrain_objects(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                                 model_color::ModelMaterialCache& materials, const qel_render::camera::Camera& camera,
                                 bool free_camera, StaticViewSize view, const qel_render::TerrainLightWindow& light,
                                 std::uint32_t tick, world_fx::WorldFx& world_fx,
                                 const native_model_frame::NativeWorldViewport* viewport,
                                 const world_projection::ViewFrustum& frustum, bool frustum_enabled);

}  // namespace qel_game::static_objects
