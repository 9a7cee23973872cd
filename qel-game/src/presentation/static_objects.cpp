/*
 * Draws what belongs to the map rather than to actors: the sky model and the objects named in
 * terrain cells. static_candidates collects the cells in view with model, position and flags.
 * draw_static_terrain_objects then walks that list twice, first to spawn fire and smoke and then
 * to draw the models. Both walks use the generator in world_fx, so the order of the list and of
 * the walks affects which random numbers an object gets.
 */
#include "qel_game/presentation/static_objects.hpp"

#include <algorithm>
#include <cmath>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/model_tree/tree_renderer.hpp"
#include "qel_game/data/resource_cache/last_with.hpp"
#include "qel_game/world_fx/spawn.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::static_objects {

// Splits the offset into a part along the view direction and a part across it, and compares them
// with the depth and half the width, both limits included. There is no near limit, so a point
// behind the camera has a negative distance ahead and passes if it is close enough sideways. Width
// 10 admits points up to 5 units to either side. Coordinates are compared as given, without
// wrapping.
bool free_camera_entity_view_contains_position(float camera_x, float camera_z, float direction_x, float direction_z,
                                               std::uint32_t width, std::uint32_t depth, float x, float z) {
  float nx = 0.0f;
  float nz = -1.0f;
  const float length = std::sqrt(direction_x * direction_x + direction_z * direction_z);
  // A direction with almost no horizontal part cannot be normalised and falls back to -z.
  if (length > 1e-5f) {
    nx = direction_x / length;
    nz = direction_z / length;
  }
  const float dx = x - camera_x;
  const float dz = z - camera_z;
  const float ahead = dz * nz + dx * nx;
  const float aside = dz * nx - dx * nz;
  return static_cast<float>(depth) >= ahead && static_cast<float>(width) * 0.5f >= std::fabs(aside);
}

namespace {

namespace fm = qel_formats::fixed_math;
using qel_render::camera::Camera;

// Water levels at or below this (16.16) mean the level has no water.
constexpr std::int32_t NO_WATER = -1048321;
// In world units; this is 200 of the 1/256 steps used by raw positions.
constexpr float FIRE_RISE = 0.78125f;
constexpr std::uint32_t KIND_SMOKES = 0;
constexpr std::uint32_t KIND_NEVER_BURNS = 9;
constexpr std::uint8_t FLAG_BURNING = 0x08;

// Cells are stored with x as the major index, and both coordinates wrap, so -1 reads cell 255. The
// byte is signed, and a cell beyond a short grid counts as height 0.
std::int32_t height_byte(const qel_formats::terrain::TerrainGrid& grid, std::int32_t x, std::int32_t z) {
  const std::size_t i = static_cast<std::size_t>(x & 255) * 256 + static_cast<std::size_t>(z & 255);
  return i < grid.cells.size() ? static_cast<std::int8_t>(grid.cells[i][0]) : 0;
}

// Packs the three axes into 16 bits each, x lowest. Cutting to 16 bits wraps a position every 256
// units. For example {1, 0, 2} gives raw 256, 0 and 512, packed as 0x0000020000000100.
std::uint64_t packed_raw(const std::array<float, 3>& p) {
  const auto lane = [](float v) { return std::uint64_t{static_cast<std::uint16_t>(fm::raw_from_world(v))}; };
  return lane(p[0]) | (lane(p[1]) << 16) | (lane(p[2]) << 32);
}

// The identity basis in Q31.
hover::HoverBasis identity_basis() {
  hover::HoverBasis b;
  // The largest Q31 value stands for one, since 1.0 itself does not fit in 32 signed bits.
  b.lateral = {0x7FFFFFFF, 0, 0};
  b.up = {0, 0x7FFFFFFF, 0};
  b.forward = {0, 0, 0x7FFFFFFF};
  return b;
}

void add_burst(world_fx::WorldFx& fx, std::uint8_t particle_class, const world_fx::WorldPoint& at, std::int32_t rise) {
  std::array<std::int32_t, 3> velocity{0, rise, 0};
  fx.materialize_particle_burst(world_fx::single_descriptor_particle_burst(at, particle_class, velocity, 0, 0));
}

}  // namespace

// The sky follows the camera fully in z but at half speed in x, and a second copy stands 128 units
// lower in x. A camera at x 100 gives copies at 50 and -78.
std::array<std::array<float, 3>, 2> sky_copy_positions(const Camera& camera) {
  const float x = camera.position[0] * 0.5f;
  return {{{x, 0.0f, camera.position[2]}, {x - 128.0f, 0.0f, camera.position[2]}}};
}

// An override with tag 1 replaces the level's model, even when its own model is 0, which then
// means no sky. With another tag the last layer that has a level description decides.
std::optional<std::uint16_t> sky_model(const resource_cache::ResourceCache& cache,
                                       const std::optional<SkyOverride>& sky_override) {
  std::uint16_t model = 0;
  if (sky_override && sky_override->tag == 1) {
    model = sky_override->model;
  } else if (const auto* layer = resource_cache::last_with(cache, &level::LevelState::level_desc)) {
    model = qel_formats::levels::draw_settings(*layer->level.level_desc).sky_model;
  }
  if (model == 0) return std::nullopt;
  return model;
}

void draw_authored_sky_model(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                             const std::optional<SkyOverride>& sky_override, model_color::ModelMaterialCache& materials,
                             const Camera& camera, std::uint32_t tick,
                             const native_model_frame::NativeWorldViewport* viewport,
                             const world_projection::ViewFrustum& frustum) {
  const auto model = sky_model(cache, sky_override);
  if (!model || cache.global_model(*model) == nullptr) return;
  for (const auto& at : sky_copy_positions(camera)) {
    if (viewport != nullptr && frustum.enabled) {
      // The subtraction wraps in 16 bits, so the offset is the short way round the 256-unit world.
      // The copies stand at height 0, which leaves the negated origin for y.
      const native_model_frame::Point offset{
          static_cast<std::int16_t>(fm::wrap_sub(fm::raw_from_world(at[0]), viewport->origin[0])),
          fm::wrap_neg(viewport->origin[1]),
          static_cast<std::int16_t>(fm::wrap_sub(fm::raw_from_world(at[2]), viewport->origin[2]))};
      const auto view = viewport->identity ? offset : viewport->world_vector_to_view(offset);
      // Skips this copy alone, as the other may still be in view.
      if (!world_model_root_in_view(cache, *model, view, frustum)) continue;
    }
    auto tree = model_tree::ModelTreeRenderer::new_world(renderer, cache, materials, std::nullopt, tick);
    tree.draw_static(*model, model_tree::IDENTITY_ROTATION, at, 0);
  }
}

// The result is in raw 1/256 units: static_candidates divides it by 256 for the free camera and
// adds it to the raw camera z otherwise.
std::int32_t static_pitch_offset(float camera_pitch) {
  return qel_render::camera::pitch_depth_bias(std::sin(camera_pitch));
}

// Terrain and object table may come from different layers, and without either the list is empty. A
// free camera gets a rectangle turned to its heading; otherwise a fixed block of rows and columns
// around the camera is taken, row by row.
std::vector<StaticCandidate> static_candidates(const resource_cache::ResourceCache& cache, const Camera& camera,
                                               bool free_camera, StaticViewSize view) {
  std::vector<StaticCandidate> out;
  const auto* terrain_layer = resource_cache::last_with(cache, &level::LevelState::terrain);
  const auto* objects_layer = resource_cache::last_with(cache, &level::LevelState::anim_frames);
  if (terrain_layer == nullptr || objects_layer == nullptr) return out;
  const auto& grid = *terrain_layer->level.terrain;
  const auto& entries = *objects_layer->level.anim_frames;
  const std::int32_t f = static_pitch_offset(camera.pitch);

  const auto take = [&](std::int32_t cx, std::int32_t cz, float x, float z) {
    const std::size_t i = static_cast<std::size_t>(cx & 255) * 256 + static_cast<std::size_t>(cz & 255);
    if (i >= grid.cells.size()) return;
    const auto& cell = grid.cells[i];
    const std::uint8_t object = cell[1];
    // Object 0 marks an empty cell, so entry 0 of the table is never used, and an index past the
    // table is passed over.
    if (object == 0 || object >= entries.size()) return;
    const std::uint8_t flags = cell[2];
    const auto& entry = entries[object];
    // The object stands at the mean height of the cell's four corners, an eighth of a unit per
    // step. Corners of 16 sum to 64, and 64 * 8 / 256 gives 2.0.
    const std::int32_t sum = height_byte(grid, cx, cz) + height_byte(grid, cx + 1, cz) + height_byte(grid, cx, cz + 1) +
                             height_byte(grid, cx + 1, cz + 1);
    // Bits 3 and 4 of the flags choose the model. Bit 3 is also FLAG_BURNING, so a burning object
    // shows frame 1 or 3.
    out.push_back(StaticCandidate{cx & 255,
                                  cz & 255,
                                  entry.value,
                                  {x, static_cast<float>(sum * 8) / 256.0f, z},
                                  entry.frames[(flags >> 3) & 3],
                                  object,
                                  flags});
  };

  if (free_camera) {
    // The rectangle matches the fixed block in size, depth - 1 by width - 3. With f at 0, depth 10
    // and width 13 it reaches from 1 to 10 ahead and 5 to each side. The sizes become signed
    // before the subtraction, so a zero is clamped instead of turning huge.
    const float near = static_cast<float>(f) / 256.0f + 1.0f;
    const float far = near + static_cast<float>(std::max<std::int32_t>(static_cast<std::int32_t>(view.depth) - 1, 0));
    const float half = static_cast<float>(std::max<std::int32_t>(static_cast<std::int32_t>(view.width) - 3, 0)) * 0.5f;
    float dxn = std::sin(camera.yaw) * std::cos(camera.pitch);
    float dzn = -std::cos(camera.yaw) * std::cos(camera.pitch);
    const float length = std::sqrt(dxn * dxn + dzn * dzn);
    if (length <= 1e-5f) {
      dxn = 0.0f;
      dzn = -1.0f;
    } else {
      dxn /= length;
      dzn /= length;
    }
    const float reach = std::max(std::fabs(near), std::fabs(far));
    // Radius of a circle round the camera that holds the rectangle at whatever heading. A half
    // width of 5 and a reach of 10 give 11.18, rounded up to 12.
    const auto m = static_cast<std::int32_t>(std::ceil(std::sqrt(half * half + reach * reach)));
    const auto cx0 = static_cast<std::int32_t>(std::floor(camera.position[0]));
    const auto cz0 = static_cast<std::int32_t>(std::floor(camera.position[2]));
    for (std::int32_t z = cz0 - m - 1; z <= cz0 + m + 1; ++z) {
      for (std::int32_t x = cx0 - m - 1; x <= cx0 + m + 1; ++x) {
        const float dx = static_cast<float>(x) + 0.5f - camera.position[0];
        const float dz = static_cast<float>(z) + 0.5f - camera.position[2];
        const float ahead = dz * dzn + dx * dxn;
        // The near edge is included and the far edge and sides are not, so a half width of 0 takes
        // nothing.
        if (ahead < near || ahead >= far || std::fabs(dxn * dz - dzn * dx) >= half) continue;
        take(x, z, static_cast<float>(x) + 0.5f, static_cast<float>(z) + 0.5f);
      }
    }
    return out;
  }

  if (view.depth < 2 || view.width < 4) return out;
  const std::int32_t cam_x = fm::raw_from_world(camera.position[0]);
  const std::int32_t cam_z = fm::raw_from_world(camera.position[2]);
  const std::int32_t first_row = fm::floor_shr(fm::wrap_add(cam_z, f), 8) + 1;
  // Places the columns about the camera's cell: width 13 starts five cells below it and covers
  // ten.
  const std::int32_t first_column = fm::floor_shr(cam_x, 8) - (static_cast<std::int32_t>(view.width) - 1) / 2 + 1;
  const auto near_camera = [](std::int32_t cell, std::int32_t camera_raw) {
    // The 16-bit cast picks the copy of the cell centre nearest the camera. Cell 2 with the camera
    // at raw 65000 gives -64360, which wraps to 1176, and the result is 258.5 rather than 2.5.
    const auto d = static_cast<std::int16_t>(cell * 256 - camera_raw + 128);
    return static_cast<float>(camera_raw + d) / 256.0f;
  };
  for (std::int32_t row = 0; row < static_cast<std::int32_t>(view.depth) - 1; ++row) {
    const std::int32_t z = (first_row + row) & 255;
    for (std::int32_t column = 0; column < static_cast<std::int32_t>(view.width) - 3; ++column) {
      const std::int32_t x = (first_column + column) & 255;
      take(x, z, near_camera(x, cam_x), near_camera(z, cam_z));
    }
  }
  return out;
}

void draw_static_terrain_objects(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                                 model_color::ModelMaterialCache& materials, const Camera& camera, bool free_camera,
                                 StaticViewSize view, const qel_render::TerrainLightWindow& light, std::uint32_t tick,
                                 world_fx::WorldFx& world_fx, const native_model_frame::NativeWorldViewport* viewport,
                                 const world_projection::ViewFrustum& frustum, bool frustum_enabled) {
  const auto candidates = static_candidates(cache, camera, free_camera, view);
  if (candidates.empty()) return;
  // The lookup needs no null test, because candidates exist only when a terrain layer was found.
  const auto& grid = *resource_cache::last_with(cache, &level::LevelState::terrain)->level.terrain;
  const auto water_word = static_cast<std::int32_t>(grid.header_word());
  const bool no_water = water_word <= NO_WATER;
  const float water = static_cast<float>(water_word) / 65536.0f;
  auto& random = world_fx.random;

  // Effects are spawned before culling, so an object outside the frustum still burns and still
  // uses random numbers.
  for (const StaticCandidate& c : candidates) {
    if ((c.flags & FLAG_BURNING) == 0 || c.kind == KIND_NEVER_BURNS) continue;
    const float top = c.position[1] + FIRE_RISE;
    // Three bits must be zero, so a burning object has a one in eight chance per call.
    if (((random.next() >> 16) & 7) == 0) {
      if (no_water || top > water) {
        add_burst(world_fx, 20, {c.position[0], top, c.position[2]}, 80);
      } else {
        const std::uint32_t r = random.next();
        // The top seven bits give -64 to 63, a sideways shift of at most a quarter unit.
        float x = c.position[0] + static_cast<float>(static_cast<std::int32_t>(r >> 25) - 64) / 256.0f;
        // fmod keeps the sign, so 256 is added and the remainder taken again: -0.1 becomes 255.9.
        x = std::fmod(std::fmod(x, 256.0f) + 256.0f, 256.0f);
        add_burst(world_fx, 42, {x, top, c.position[2]}, 400);
      }
    }
    // The kind is tested first, so other kinds draw no number here. The chance is one in sixteen.
    if (c.kind == KIND_SMOKES && ((random.next() >> 16) & 15) == 0) {
      const std::uint32_t r2 = random.next();
      // The start height lies 300 to 427 raw steps above the base, about 1.17 to 1.67 units.
      const float y2 = c.position[1] + static_cast<float>(((r2 >> 16) & 0x7F) + 300) / 256.0f;
      add_burst(world_fx, no_water || water < y2 ? 21 : 43, {c.position[0], y2, c.position[2]}, 200);
    }
  }

  // Continues from the generator state that the effects walk left behind.
  model_tree::WorldRandomDraws draws(random);
  for (const StaticCandidate& c : candidates) {
    if (cache.global_model(c.model) == nullptr) continue;
    if (viewport != nullptr && frustum_enabled) {
      const auto frame =
          native_model_frame::NativeModelFrame::from_actor(*viewport, packed_raw(c.position), identity_basis());
      // A culled object is dropped before a tree is built for it, so it takes no numbers from
      // draws.
      if (!world_model_root_in_view(cache, c.model, frame.origin, frustum)) continue;
    }
    auto tree = model_tree::ModelTreeRenderer::new_world(renderer, cache, materials, std::nullopt, tick);
    tree.light_level = light.at_cell(static_cast<std::uint8_t>(c.cell_x), static_cast<std::uint8_t>(c.cell_z));
    tree.process_random =
        model_tree::ModelTreeProcessRandom::create(&draws, &draws, {camera.yaw, camera.pitch, camera.mirror});
    model_tree::PhaseValues phases{};
    // Keeps the low 16 bits of the tick, so the phase starts again from 0 after 65535.
    phases[0] = static_cast<std::uint16_t>(tick);
    tree.draw_linked_with_transform(c.model, model_tree::IDENTITY_ROTATION, c.position, 0, phases, nullptr);
  }
}

}  // namespace qel_game::static_objects
