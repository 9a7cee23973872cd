#pragma once

// The world's particles as the world pass draws them: the prepared list of
// camera-facing copies (kept for a paused redraw), the sprite records handed to
// the renderer in one call, which particles reached the screen, and the two
// kinds of world rings.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qel_game/actors/entity.hpp"
#include "qel_game/model_tree/model_color.hpp"
#include "qel_game/model_tree/native_model_frame.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/presentation.hpp"
#include "qel_game/presentation/world_projection.hpp"
#include "qel_render/camera.hpp"
#include "qel_render/model_submission.hpp"
#include "qel_render/renderer.hpp"
#include "qel_render/terrain_light.hpp"

namespace qel_game::entity {
class EntityManager;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game {

// Far limit of the particles without a level descriptor, raw.
inline constexpr std::int32_t DEFAULT_PARTICLE_FAR_LIMIT = 6144;

struct ParticlePresentation {
  world_fx::ParticlePresentation prepared;
  // The game's camera the list was projected with.
  qel_render::camera::Camera camera;
  // The viewport the list was first prepared for, when it differs from the
  // window it was then re-projected into.
  std::optional<std::pair<std::int32_t, std::int32_t>> first_projection;
  // Every copy's screen point in that first viewport, as the list was prepared
  // (empty when the list was never re-projected): which copies reached the
  // screen is the game's to decide, so it is judged on these points and not
  // on a projection back from the window, which rounds otherwise.
  std::vector<qel_render::projection::ParticleScreenPoint> first_screens;

  // The sprite slots that reached the screen: `drawn` as it is when the list
  // was prepared for the current viewport, else the copies that pass the
  // size and screen tests in the viewport they were first prepared for.
  static std::vector<std::uint64_t> on_screen(const ParticlePresentation& presentation,
                                              const resource_cache::ResourceCache& cache,
                                              model_color::ModelMaterialCache& materials,
                                              std::span<const std::uint64_t> drawn);
};

// Prepares the frame's particles for the renderer's viewport, or, when the
// world projection's viewport differs from it, for the projection's viewport
// and then re-projects every copy into the window.
ParticlePresentation prepare_particle_presentation(qel_render::Renderer& renderer,
                                                   const qel_render::camera::Camera& camera,
                                                   const std::optional<world_projection::WorldProjection>& projection,
                                                   world_fx::WorldFx& world_fx, const entity::EntityManager& entities,
                                                   std::int32_t far_limit);

// A presentation prepared earlier (a paused frame's frozen list) projected
// again for the renderer's current viewport and `camera`.
ParticlePresentation reproject_particle_presentation(qel_render::Renderer& renderer,
                                                     const qel_render::camera::Camera& camera,
                                                     const ParticlePresentation& frozen);

// What the size of a prepared copy depends on.
struct PreparedParticleScale {
  std::uint64_t slot = 0;
  std::uint16_t base = 0;           // the record's draw scale
  std::uint8_t jitter_divisor = 0;  // 0: no jitter
  std::uint32_t kind = 0;
  std::uint32_t jitter = 0;
  std::uint32_t draw = 0;
  std::uint8_t particle_class = 0;

  static PreparedParticleScale of(const world_fx::PresentationEntry& entry);
};

// The copy's draw scale with its size jitter.
std::int32_t prepared_particle_draw_scale_raw(const PreparedParticleScale& particle);

struct WorldFxDrawOutcome {
  std::uint32_t class14_sprites = 0;
  std::vector<std::uint64_t> drawn_slots;
};

// Builds a sprite record per drawn copy and hands them all to the renderer in
// one call.
WorldFxDrawOutcome draw_world_fx(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                                 model_color::ModelMaterialCache& materials, const qel_render::camera::Camera& camera,
                                 const ParticlePresentation& presentation, std::int32_t fog_near,
                                 std::int32_t fog_far);

// One ring of a hive wreck: its height above the ground, fade and spin words.
struct HiveWreckRing {
  std::uint32_t index = 0;
  std::int32_t height = 0;  // raw, above the ground under the wreck
  std::uint16_t fade = 0;
  std::uint16_t spin = 0;
};
// The rings a wreck shows at ring timer `timer` (µs): from the first that has
// started up to the tenth.
std::vector<HiveWreckRing> hive_wreck_rings(std::int32_t timer);

using entity::HiveWreckRingState;

void draw_hive_wreck_rings(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                           model_color::ModelMaterialCache& materials, const qel_render::camera::Camera& camera,
                           const HiveWreckRingState& rings, std::uint32_t tick,
                           const native_model_frame::NativeWorldViewport* viewport,
                           const world_projection::ViewFrustum& frustum);
// The rings of a wreck in the store: a type-67 entity in view and detailed
// that keeps a ring state.
void draw_hive_wreck_rings(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                           model_color::ModelMaterialCache& materials, const qel_render::camera::Camera& camera,
                           const entity::Entity& wreck, std::uint32_t tick,
                           const native_model_frame::NativeWorldViewport* viewport,
                           const world_projection::ViewFrustum& frustum);

// An exploding ring as it is drawn.
struct ExplodingRingDraw {
  std::uint64_t model = 0;
  std::array<float, 3> position{};
  std::uint32_t entity_id = 0;
  std::uint16_t frame = 0;
};

void draw_exploding_rings(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                          model_color::ModelMaterialCache& materials, const qel_render::camera::Camera& camera,
                          const qel_render::TerrainLightWindow& light, std::span<const ExplodingRingDraw> rings,
                          std::uint32_t tick);

// `x` brought into [camera − 128, camera + 128): the image of a wrapping world
// coordinate nearest the camera.
float wrap_near_camera(float x, float camera);

// Forgets which once-per-run lines were printed (for tests of those lines).
void reset_world_draw_notices();

}  // namespace qel_game
