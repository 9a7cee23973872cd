/*
 * Runs one frame of the world from set-up to the effect sprites, with helpers that turn level data
 * into what the renderer takes. Clear colour, terrain, palettes and level descriptor are looked up
 * in the cache's layers, and a missing one leads to a default or a skipped draw. The order of the
 * steps carries data: the projection authority is set before the entity pass reads it back,
 * particle light and weather go into the shared light window before the terrain is drawn with it,
 * and the entity pass yields the ids of the wrecks whose rings follow the buffered models.
 */
#include "qel_game/presentation/gameplay_world.hpp"

#include <cstdio>

#include "qel_formats/bytes.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/population/type60_exploding_ring_live.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/presentation/entity_view_detail.hpp"
#include "qel_game/world_fx/level_weather.hpp"
#include "qel_game/data/resource_cache/last_with.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "qel_render/native.hpp"
#include "qel_render/native_authority.hpp"
#include "qel_render/projection.hpp"

namespace qel_game {

namespace {

namespace fm = qel_formats::fixed_math;
using qel_render::SceneProjectionAuthority;

// The level descriptor's fog band (world units), beside its view distance.
constexpr std::size_t FOG_BAND_FIELD = 0x50;
// The free camera's authority and the authorities that refuse the native projection.
constexpr std::uint32_t CAMERA_TAG = 2;
// Its word is 1 when the viewport status says there is none, and 0 when the projection is missing
// or has a scale or size that is not positive.
constexpr std::uint32_t NO_NATIVE_TAG = 4;

// Takes the last entry of the gradient in the newest layer that has one, passing over layers whose
// gradient is missing or empty. Red is the low byte and the top byte is ignored: 0x00804020 gives
// 32, 64 and 128, each divided by 255.
std::array<float, 3> level_clear_colour(const resource_cache::ResourceCache& cache) {
  const auto& layers = cache.layers();
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    const auto& gradient = it->level.fog_gradient;
    if (!gradient || gradient->empty()) continue;
    const std::uint32_t last = gradient->back();
    return {static_cast<float>(last & 0xFF) / 255.0f, static_cast<float>((last >> 8) & 0xFF) / 255.0f,
            static_cast<float>((last >> 16) & 0xFF) / 255.0f};
  }
  return DEFAULT_CLEAR_COLOUR;
}

// Both are whole world units. draw_gameplay_world multiplies by 256 to get raw units, so a view
// distance of 30 becomes 7680.
struct LevelPlanes {
  std::uint32_t view_distance = 0;
  std::uint32_t fog_band = 0;
};

// The layer must be null or hold a level_desc, which a last_with lookup on that field provides. An
// empty result later ends the frame before the world effects.
std::optional<LevelPlanes> level_planes(const resource_cache::CacheLayer* described) {
  if (described == nullptr) return std::nullopt;
  const auto& descriptor = *described->level.level_desc;
  return LevelPlanes{qel_formats::levels::draw_settings(descriptor).draw_depth,
                     qel_formats::bytes::load_u32(descriptor.header.data() + FOG_BAND_FIELD)};
}

}  // namespace

void draw_world_rings(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                      model_color::ModelMaterialCache& materials, const qel_render::camera::Camera& camera,
                      const qel_render::TerrainLightWindow& light, const entity::EntityManager& entities,
                      std::span<const std::uint32_t> ring_ids, const world_fx::WorldFx& world_fx, std::uint32_t tick,
                      const native_model_frame::NativeWorldViewport* viewport,
                      const world_projection::ViewFrustum& frustum) {
  for (const std::uint32_t id : ring_ids) {
    // The ids were collected during the entity pass; one that no longer finds an entity is passed
    // over.
    if (const auto* wreck = entities.find_entity(id))
      draw_hive_wreck_rings(renderer, cache, materials, camera, *wreck, tick, viewport, frustum);
  }
  std::vector<ExplodingRingDraw> rings;
  for (const auto& ring : world_fx.exploding_rings) {
    // A ring without a record adds nothing to the batch. The others are copied out and drawn
    // together in one call.
    if (const auto* r = entity::type60_exploding_ring_live::ring_record(ring))
      rings.push_back({r->model, {r->x, r->y, r->z}, r->entity_id, r->frame_word});
  }
  draw_exploding_rings(renderer, cache, materials, camera, light, rings, tick);
}

// The slots come from the world effects draw, so this has to run after it and on the pool the
// presentation was prepared from.
void mark_particles_on_screen(world_fx::WorldFx& world_fx, const ParticlePresentation& presentation,
                              const resource_cache::ResourceCache& cache, model_color::ModelMaterialCache& materials,
                              std::span<const std::uint64_t> drawn_slots) {
  for (const std::uint64_t slot : ParticlePresentation::on_screen(presentation, cache, materials, drawn_slots)) {
    // The slot indexes the pool's array, so a number at or beyond its size is dropped before the
    // lookup. A slot that holds no particle is left alone too.
    if (slot >= world_fx::POOL_SIZE) continue;
    if (auto& particle = world_fx.pool.particles[slot]) particle->state_b = 1;
  }
}

qel_render::NativeWorldViewport renderer_viewport(const native_model_frame::NativeWorldViewport& viewport) {
  qel_render::NativeWorldViewport out;
  out.tag = 1;
  out.camera_raw = viewport.origin;
  // The rotation is flattened row by row: row 1, column 2 lands at index 5.
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t c = 0; c < 3; ++c) out.rotation_q31[r * 3 + c] = viewport.rows[r][c];
  return out;
}

// The pointer leads into the cache's own layer, so it must not be kept past a change to the
// layers. Without any terrain it is null, which camera_under_sea and draw_sea accept.
const qel_formats::terrain::TerrainGrid* newest_terrain(const resource_cache::ResourceCache& cache) {
  const auto* layer = resource_cache::last_with(cache, &level::LevelState::terrain);
  return layer != nullptr ? &*layer->level.terrain : nullptr;
}

bool camera_under_sea(const qel_formats::terrain::TerrainGrid* terrain, float camera_y) {
  // Shifting the 16.16 sea level by 8 leaves 256 steps to a unit: 30 << 16 becomes 7680, above a
  // camera at 20 units (5120). The cast keeps 16 bits, which hold levels from -128 to just under
  // 128 units. A camera exactly at sea level is not under it.
  return terrain != nullptr && qel_formats::fixed_math::raw_from_world(camera_y) <
                                   static_cast<std::int16_t>(static_cast<std::int32_t>(terrain->header_word()) >> 8);
}

std::vector<std::uint8_t> terrain_palette_bytes(const resource_cache::ResourceCache& cache) {
  const auto* palettes = resource_cache::last_with(cache, &level::LevelState::color_palettes);
  std::vector<std::uint8_t> bytes;
  if (palettes == nullptr) return bytes;
  for (const auto& entry : *palettes->level.color_palettes) {
    // The raw word goes low byte first, so 0x1234 begins its entry with 0x34, 0x12.
    bytes.push_back(static_cast<std::uint8_t>(entry.raw & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(entry.raw >> 8));
    bytes.push_back(entry.red);
    bytes.push_back(entry.green);
    bytes.push_back(entry.blue);
    bytes.push_back(entry.zero);
  }
  return bytes;
}

void draw_sea(qel_render::Renderer& renderer, const qel_formats::terrain::TerrainGrid* terrain, std::uint32_t tick,
              const qel_render::WaterFrames* water_frames) {
  if (terrain == nullptr) return;
  const auto sea = static_cast<std::int32_t>(terrain->header_word());
  // The comparison is strict, so the limit itself draws nothing and one step above it does.
  // Dividing by 65536 turns 16.16 into world units: 0x20000 is drawn at 2.0.
  if (sea > NO_WATER_SEA_LEVEL)
    renderer.draw_water(*terrain, static_cast<float>(sea) / 65536.0f, WATER_COLOUR, tick, water_frames);
}

// The first test that applies decides, so their order is part of the result: free camera, missing
// projection, resized window, missing native viewport, and then the projection's own values.
SceneProjectionAuthority gameplay_projection_authority(
    bool free_camera, const std::optional<world_projection::WorldProjection>& projection,
    std::pair<std::uint32_t, std::uint32_t> viewport, std::uint8_t native_viewport_status, bool underwater,
    std::uint32_t tick) {
  const auto flagged = [](std::uint32_t tag, std::uint32_t flag) {
    SceneProjectionAuthority a;
    a.tag = tag;
    a.word = flag;
    return a;
  };
  if (free_camera) return flagged(CAMERA_TAG, 1);
  if (!projection) return flagged(NO_NATIVE_TAG, 0);
  if (!projection->matches_viewport(viewport.first, viewport.second))
    return flagged(CAMERA_TAG, qel_render::RESIZED_WINDOW_WORD);
  // Tested after the window size, so a resized window gets the camera tag even when there is no
  // native viewport.
  if (native_viewport_status == 2) return flagged(NO_NATIVE_TAG, 1);
  const auto& v = projection->values;
  // Zero or negative scales and sizes are refused. That also lets width and height be cast to
  // unsigned without changing their value; the centre takes no part in the test.
  if (v.scale_x > 0 && v.scale_y > 0 && v.width > 0 && v.height > 0) {
    // The water flag becomes the tag and the tick the word: at tick 9 a frame above water gets tag
    // 0 and word 9.
    return qel_render::native_authority(underwater ? 1 : 0, tick,
                                        {v.scale_x, v.scale_y, static_cast<std::uint32_t>(v.width),
                                         static_cast<std::uint32_t>(v.height), v.centre_x, v.centre_y});
  }
  return flagged(NO_NATIVE_TAG, 0);
}

GameplayWorldDrawResult draw_gameplay_world(qel_render::Renderer& renderer, GameplayWorldDrawInputs& in,
                                            model_tree::ModelTreeSubmissionBuffer& buffer) {
  const auto& cache = in.resource_cache;
  const auto& camera = in.camera;
  const auto* terrain = newest_terrain(cache);
  const auto* described = resource_cache::last_with(cache, &level::LevelState::level_desc);
  const auto planes = level_planes(described);

  // Set-up: clear colour, scene, underwater effect, camera and projection.
  const auto level_colour = level_clear_colour(cache);
  renderer.begin_scene(true);
  const std::int32_t camera_y_raw = fm::raw_from_world(camera.position[1]);
  const bool underwater = camera_under_sea(terrain, camera.position[1]);
  // The tick serves as the phase of the effect. An empty value is passed above water, so the
  // effect is stated anew in each frame, on or off.
  renderer.set_projection_effect(underwater ? std::optional<std::uint32_t>{in.tick} : std::nullopt);
  const auto colour = in.clear_colour.value_or(level_colour);
  renderer.clear(colour[0], colour[1], colour[2]);
  renderer.set_camera(camera);
  // Has to come before the entity pass, whose inputs take views_natively from the authority read
  // back from the renderer.
  renderer.set_scene_projection_authority(gameplay_projection_authority(
      in.free_camera, in.world_projection, renderer.viewport_size(), in.native_viewport_status, underwater, in.tick));
  const bool viewport_present = in.native_viewport_status != 2;
  const auto frustum =
      world_projection::ViewFrustum::for_frame(in.world_projection, in.free_camera, viewport_present);
  renderer.set_native_world_viewport(viewport_present ? renderer_viewport(in.native_viewport)
                                                      : qel_render::NativeWorldViewport{});
  // Null stands for no native viewport in the draws below. Otherwise it points into the inputs,
  // which outlive the call.
  const native_model_frame::NativeWorldViewport* viewport = viewport_present ? &in.native_viewport : nullptr;

  // Sky, terrain light, view detail.
  static_objects::draw_authored_sky_model(renderer, cache, in.sky_override, in.materials, camera, in.tick, viewport,
                                          frustum);
  const std::array<std::int32_t, 3> camera_raw{fm::raw_from_world(camera.position[0]), camera_y_raw,
                                               fm::raw_from_world(camera.position[2])};
  // Starts this frame's light around the camera's raw x and z. Particle light and weather are
  // worked into the same window further down, before the terrain uses it.
  terrain_light_weather::begin_world_light(in.light_window, camera_raw[0], camera_raw[2], in.explosions_a,
                                           in.explosions_b);
  // Stays empty without terrain frames. The view size then rests on the level's view distance, if
  // there is one, and the entity pass receives that size instead.
  std::optional<entity_view_detail::ViewSize> frame_view;
  if (in.terrain_frames != nullptr)
    frame_view = entity_view_detail::ViewSize{in.terrain_frames->view_width, in.terrain_frames->view_depth};
  const auto view = entity_view_detail::view_size(
      frame_view, planes ? std::optional<std::uint32_t>{planes->view_distance} : std::nullopt);
  const auto view_context = entity_view_detail::RetailViewDetailContext::from_world(
      camera.position, entity_view_detail::pitch_factor(camera.yaw, camera.pitch), view.width, view.depth);
  // Goes ahead of the entity pass so that the actors are drawn with view detail that matches this
  // frame's camera.
  entity_view_detail::refresh_presented_view_detail(in.entities, in.view_owners, view_context);

  // Actors and the player.
  world_entities::EntityPassInputs pass{renderer,
                                        cache,
                                        in.materials,
                                        camera,
                                        in.entities,
                                        in.world_fx,
                                        buffer,
                                        in.player,
                                        in.aura_input,
                                        in.light_window,
                                        in.default_player_model,
                                        viewport,
                                        in.world_projection.has_value(),
                                        frustum,
                                        qel_render::views_natively(renderer.scene_projection_authority()),
                                        view_context,
                                        in.free_camera,
                                        frame_view.value_or(view),
                                        in.tick,
                                        in.verbose};
  const auto entity_pass = world_entities::draw_world_entities(pass);

  // Particles, and the light they and the weather cast.
  GameplayWorldDrawResult result;
  result.aura = entity_pass.aura;
  if (in.frozen_particles != nullptr) {
    // Frozen particles belong to an earlier frame. They are projected again for this camera, and
    // the pool is not prepared anew.
    result.particles = reproject_particle_presentation(renderer, camera, *in.frozen_particles);
  } else {
    // A view distance of 30 gives a limit of 7680 raw units; a level without a descriptor uses the
    // default limit.
    const std::int32_t far_limit =
        planes ? fm::wrap_mul(static_cast<std::int32_t>(planes->view_distance), 256) : DEFAULT_PARTICLE_FAR_LIMIT;
    result.particles =
        prepare_particle_presentation(renderer, camera, in.world_projection, in.world_fx, in.entities, far_limit);
  }
  if (terrain != nullptr) {
    for (const auto& particle : in.world_fx.pool.particles)
      if (particle) terrain_light_weather::add_particle_light(in.light_window, *particle, *terrain);
  }
  std::optional<level_weather::LevelWeather> weather;
  if (described != nullptr) weather = level_weather::LevelWeather::from_level(*described->level.level_desc);
  // Called even without a descriptor, with empty weather. The flag tells it that the particles are
  // frozen.
  terrain_light_weather::apply_level_weather(in.light_window, in.world_fx, weather, in.frozen_particles != nullptr,
                                             camera_raw);

  // Terrain, static objects, then the buffered models.
  if (terrain != nullptr)
    renderer.draw_terrain(*terrain, terrain_palette_bytes(cache), in.terrain_frames, &in.light_window, in.frame_us);
  static_objects::draw_static_terrain_objects(
      renderer, cache, in.materials, camera, in.free_camera,
      in.terrain_frames != nullptr
          ? static_objects::StaticViewSize{in.terrain_frames->view_width, in.terrain_frames->view_depth}
          : static_objects::StaticViewSize{},
      in.light_window, in.tick, in.world_fx, viewport, frustum, frustum.enabled);
  std::optional<qel_render::projection::WorldSurfaceProjection> surface;
  if (terrain != nullptr) surface = qel_render::projection::WorldSurfaceProjection::from_terrain(*terrain, in.tick);
  // Models put in the buffer earlier in the frame reach the renderer here, after the ground and
  // static objects. Without terrain the flush still runs, with an empty surface projection.
  buffer.flush(renderer, surface);

  draw_world_rings(renderer, cache, in.materials, camera, in.light_window, in.entities, entity_pass.ring_ids,
                   in.world_fx, in.tick, viewport, frustum);

  if (in.draw_targetter && in.targetter != nullptr && renderer.supports_models()) {
    world_entities::TargetterMarkerInputs markers{renderer,    cache,     in.materials,  camera,
                                                  in.entities, in.player, *in.targetter, viewport,
                                                  frustum,     in.tick,   in.frame_us};
    world_entities::draw_targetter_markers(markers);
  }

  draw_sea(renderer, terrain, in.tick, in.water_frames);

  // World effects.
  if (!planes) {
    std::fputs("Gameplay particle draw missing authored Section13 fog planes\n", stderr);
    // The sprite draw needs near and far planes, so the frame ends here. The result already holds
    // the particles and the aura, but the sprite count and the on-screen marks stay as they were.
    return result;
  }
  const auto far = fm::wrap_mul(static_cast<std::int32_t>(planes->view_distance), 256);
  // The fog band ends at the view distance: a distance of 30 with a band of 6 runs from 6144 to
  // 7680 raw units.
  const auto near = fm::wrap_mul(
      fm::wrap_sub(static_cast<std::int32_t>(planes->view_distance), static_cast<std::int32_t>(planes->fog_band)), 256);
  const auto drawn = draw_world_fx(renderer, cache, in.materials, camera, result.particles, near, far);
  in.world_fx.class14_sprites = fm::wrap_add(in.world_fx.class14_sprites, drawn.class14_sprites);
  // A frame drawn from frozen particles leaves the marks in the pool alone.
  if (in.frozen_particles == nullptr)
    mark_particles_on_screen(in.world_fx, result.particles, cache, in.materials, drawn.drawn_slots);
  return result;
}

}  // namespace qel_game
