/*
 * Merges the first six words of system overlay 2's tables into a checked projection, fits a camera
 * to it and passes the same values to the test that culls model roots. apply_to writes only field
 * of view, aspect and offset, so position, angles and clip planes must come from elsewhere, such
 * as starting_camera. ViewFrustum carries the values unscaled by the window's size.
 */
#include "qel_game/presentation/world_projection.hpp"

#include <cmath>

#include "qel_game/flow/game_state/menu_views.hpp"
#include "qel_game/data/resource_cache.hpp"

namespace qel_game::world_projection {

namespace {

constexpr std::uint32_t PROJECTION_SYSTEM_OVERLAY = 2;
constexpr std::size_t PROJECTION_VALUES = 6;

}  // namespace

std::optional<WorldProjection> WorldProjection::from_cache(const resource_cache::ResourceCache& cache) {
  std::array<std::optional<std::int32_t>, PROJECTION_VALUES> found{};
  const auto& layers = cache.layers();
  // Walks from newest to oldest and fills only slots still empty, so an older layer supplies just
  // what newer, shorter tables lack.
  for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
    const level::LevelState& level = layer->level;
    if (level.system_id != PROJECTION_SYSTEM_OVERLAY || !level.fixup_code) continue;
    const auto& entries = level.fixup_code->entries;
    for (std::size_t i = 0; i < PROJECTION_VALUES && i < entries.size(); ++i) {
      // The words are unsigned; the cast turns 0xFFFFFFFF into -1, which the sign check below then
      // rejects for a focal length or side.
      if (!found[i]) found[i] = static_cast<std::int32_t>(entries[i]);
    }
  }
  for (const auto& value : found) {
    if (!value) return std::nullopt;
  }
  const WorldProjectionViewport v{*found[0], *found[1], *found[2], *found[3], *found[4], *found[5]};
  // Checked after merging, so a bad newer value is not replaced by an older good one. apply_to
  // divides by both focal lengths and the height.
  if (v.scale_x <= 0 || v.scale_y <= 0 || v.width <= 0 || v.height <= 0) return std::nullopt;
  return WorldProjection{v};
}

void WorldProjection::apply_to(qel_render::camera::Camera& camera, std::uint32_t width, std::uint32_t height) const {
  const float w = static_cast<float>(width == 0 ? 1 : width);
  const float h = static_cast<float>(height == 0 ? 1 : height);
  const float aspect = w / h;
  const auto fx = static_cast<float>(values.scale_x);
  const auto fy = static_cast<float>(values.scale_y);
  const auto vw = static_cast<float>(values.width);
  const auto vh = static_cast<float>(values.height);
  const auto cx = static_cast<float>(values.centre_x);
  const auto cy = static_cast<float>(values.centre_y);
  camera.fov_y = 2.0f * std::atan(vh / (2.0f * fy));
  // The window's own shape, corrected for unequal focal lengths: 640 × 480 with 400 and 320 gives
  // 1.3333 × 0.8 = 1.0667.
  camera.aspect = aspect * fy / fx;
  camera.projection_offset = {(vw - 2.0f * cx) / (aspect * vh), 2.0f * cy / vh - 1.0f};
}

bool WorldProjection::matches_viewport(std::uint32_t width, std::uint32_t height) const {
  // Widened to 64 bits so that a negative side cannot equal a large unsigned one.
  return static_cast<std::int64_t>(values.width) == width && static_cast<std::int64_t>(values.height) == height;
}

std::expected<WorldProjection, std::string> authored_world_projection(const resource_cache::ResourceCache& cache) {
  if (auto projection = WorldProjection::from_cache(cache)) return *projection;
  return std::unexpected(std::string(MISSING_WORLD_PROJECTION));
}

qel_render::camera::Camera starting_camera(std::uint32_t width, std::uint32_t height) {
  qel_render::camera::Camera camera;
  camera.position = {128.0f, 30.0f, 128.0f};
  camera.yaw = 0.0f;
  camera.pitch = -0.3f;
  camera.fov_y = 1.0472f;
  camera.near = 0.1f;
  camera.far = 500.0f;
  camera.aspect = static_cast<float>(width) / static_cast<float>(height == 0 ? 1 : height);
  camera.projection_offset = {0.0f, 0.0f};
  return camera;
}

ViewFrustum ViewFrustum::for_frame(const std::optional<WorldProjection>& projection, bool free_camera,
                                   bool native_viewport_present) {
  // The default frustum is disabled, so its zero values are not used for culling.
  if (!projection || free_camera || !native_viewport_present) return {};
  return {true, projection->values};
}

}  // namespace qel_game::world_projection

namespace qel_game {

bool world_model_root_in_view(const resource_cache::ResourceCache& cache, std::uint64_t model,
                              const std::array<std::int32_t, 3>& origin, const world_projection::ViewFrustum& frustum) {
  if (!frustum.enabled) return true;
  const auto* entry = cache.global_model(model);
  if (entry == nullptr) return true;
  return game_state::native_root_in_view(origin, entry->collision_radius, frustum.values);
}

}  // namespace qel_game
