/*
 * Turns model slots into positions in the world, on the camera and in the native view, and decides
 * which faces of a model are drawn. A pinned vertex goes through resolve_vertex_raw, which picks
 * integer arithmetic when both a native frame and a native point exist and floats otherwise. Both
 * paths move the point onto terrain or water, then project the moved point again. The resolver
 * reads its setup without changing it; what it accumulates is a cache of external-frame answers
 * keyed by slot and a list of distinct failures. The front-end resolver at the end passes the
 * source position through.
 */
#include "qel_game/model_tree/vertex_resolvers.hpp"

#include <algorithm>
#include <cmath>

#include "qel_formats/fixed_math.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_render/gl_backend/world_surface.hpp"

namespace qel_game::model_tree {

namespace {

namespace fm = qel_formats::fixed_math;
namespace vk = qel_formats::models::vertex_kind;
using qel_formats::models::Vec3i;

// Points within this many raw units of a sea that covers the terrain stay on it.
constexpr std::int32_t SURFACE_BAND = 150;

// The difference is taken modulo 65536, so each component is the short way round the 16-bit world:
// 30000 seen from -30000 is 60000, which becomes -5536.
Point wrapped16(const Point& p, const Point& origin) {
  Point out;
  for (std::size_t k = 0; k < 3; ++k) out[k] = fm::wrap_cast<std::int16_t>(fm::wrap_sub(p[k], origin[k]));
  return out;
}

// Projection takes single precision, so points computed in doubles pass through here first.
std::array<float, 3> narrow(const std::array<double, 3>& v) {
  return {fm::narrow_to_f32(v[0]), fm::narrow_to_f32(v[1]), fm::narrow_to_f32(v[2])};
}

}  // namespace

std::array<double, 3> WorldModelVertexResolver::projected(const std::array<float, 3>& world) const {
  const std::array<float, 3> p = s_.camera.project(world);
  return {p[0], p[1], p[2]};
}

// Relies on resolve_vertex_raw having checked that the surface is set. The work is done in raw
// world coordinates, with additions that wrap in 32 bits, and the result is made relative to the
// viewport origin again at the end.
std::optional<ResolvedModelSlot> WorldModelVertexResolver::native_surface(bool surface, const Point& q) const {
  const SurfaceContext& context = *s_.surface;
  const qel_formats::terrain::TerrainGrid* terrain = context.terrain;
  const auto height = [terrain](std::int32_t x, std::int32_t z) -> std::int32_t {
    if (terrain == nullptr) return 0;
    // The cast takes coordinates modulo 65536, so x = -1 samples column 65535 instead of being
    // clamped as in float_surface.
    return terrain->bilinear_height_raw(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(z));
  };
  const NativeWorldViewport& viewport = s_.viewport;
  const Point v = viewport.view_vector_to_world(q);
  std::int32_t x = fm::wrap_add(viewport.origin[0], v[0]);
  std::int32_t y = fm::wrap_add(viewport.origin[1], v[1]);
  std::int32_t z = fm::wrap_add(viewport.origin[2], v[2]);
  bool on_water = false;
  if (!surface) {
    y = height(x, z);
  } else {
    const std::int32_t sea = terrain != nullptr ? terrain->sea_level() : 0;
    const std::int32_t ground = height(x, z);
    // With no wave, the water surface is the higher of ground and sea, so dry land above sea level
    // counts as its own surface. With a wave, the ground height goes in too, alongside the clock.
    const auto water = [&](std::int32_t at_x, std::int32_t at_z, std::int32_t h) -> std::int32_t {
      if (context.wave != 0)
        return qel_formats::terrain::wave_surface_raw(static_cast<std::uint16_t>(at_x),
                                                      static_cast<std::uint16_t>(at_z), context.wave_clock,
                                                      static_cast<std::int16_t>(sea), static_cast<std::int16_t>(h));
      return std::max(h, sea);
    };
    // Three cases follow. With sea 0 and ground -500, a point at y = 100 is within the band and
    // keeps its place; one at 400 goes to the water at 0; one at -200 lies deeper than the band
    // and goes to the ground at -500. Ground above the sea always takes the second branch.
    if (sea >= y - SURFACE_BAND && sea >= ground && y + SURFACE_BAND >= sea) {
      on_water = true;
    } else {
      const bool to_water = sea < y - SURFACE_BAND || sea < ground;
      const std::int32_t target = to_water ? water(x, z, ground) : ground;
      // Slides along the slant until it meets the surface below.
      const std::int32_t drop = fm::wrap_sub(y, target);
      // The sideways shift is proportional to the drop, measured against the surface under the
      // starting point. The height is then sampled again at the shifted x and z, because the
      // surface there can differ from the one that gave the drop.
      x = fm::wrap_add(x, fm::mul_q31(context.shift_x, drop));
      z = fm::wrap_add(z, fm::mul_q31(context.shift_z, drop));
      const std::int32_t moved_ground = height(x, z);
      y = to_water ? water(x, z, moved_ground) : moved_ground;
    }
  }
  // Taken after the move, since both the world point and the native point below derive from it.
  const Point relative = {fm::wrap_sub(x, viewport.origin[0]), fm::wrap_sub(y, viewport.origin[1]),
                          fm::wrap_sub(z, viewport.origin[2])};
  // Without a camera there is no projected position to give, so the vertex stays unresolved.
  if (!s_.camera_present) return std::nullopt;
  ResolvedModelSlot out;
  std::array<double, 3> world{};
  for (std::size_t k = 0; k < 3; ++k) {
    // A world unit is 256 raw units. The eye is rounded to a whole raw unit before the offset is
    // added: an eye at 2.5 gives 640, and an offset of 128 makes 768, or 3.0 world units.
    const double eye_raw = std::round(256.0f * s_.eye[k]);
    world[k] = (static_cast<double>(relative[k]) + eye_raw) / 256.0;
  }
  out.world_point = world;
  out.position = projected(narrow(world));
  out.native_point = viewport.world_vector_to_view(relative);
  out.on_water_surface = on_water ? 1 : 0;
  out.wave_surface = surface ? 1 : 0;
  return out;
}

// Takes the world point when the source has one; otherwise it starts from the camera-space
// position, and the result then carries no world point.
std::optional<ResolvedModelSlot> WorldModelVertexResolver::float_surface(bool surface,
                                                                         const ResolvedModelSlot& source) const {
  const SurfaceContext& context = *s_.surface;
  const auto ground_raw = [&context](double x_raw, double z_raw) -> std::int32_t {
    if (context.terrain == nullptr) return 0;
    // Clamping comes before the conversion because converting an out-of-range double to an integer
    // is undefined. 40000 samples at 32767, and the fraction is cut off towards zero.
    const auto x = static_cast<std::int32_t>(std::clamp(x_raw, -32768.0, 32767.0));
    const auto z = static_cast<std::int32_t>(std::clamp(z_raw, -32768.0, 32767.0));
    return context.terrain->bilinear_height_raw(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(z));
  };
  ResolvedModelSlot out;
  out.wave_surface = surface ? 1 : 0;
  if (source.world_point) {
    std::array<double, 3> world = *source.world_point;
    if (surface) {
      const auto pinned = qel_render::gl_backend::retail_world_surface_point(narrow(world), context);
      if (!pinned.world) return std::nullopt;
      world = *pinned.world;
      out.on_water_surface = pinned.kept_position ? 1 : 0;
    } else {
      world[1] = ground_raw(world[0] * 256.0, world[2] * 256.0) / 256.0;
    }
    out.world_point = world;
    out.position = projected(narrow(world));
    return out;
  }
  // From here on the source is known by its camera-space position alone.
  const std::array<float, 3> local = narrow(source.position);
  if (surface) {
    const CameraBlock& c = s_.camera;
    const std::array<float, 9> basis = {c.axes[0][0], c.axes[0][1], c.axes[0][2], c.axes[1][0], c.axes[1][1],
                                        c.axes[1][2], c.axes[2][0], c.axes[2][1], c.axes[2][2]};
    const auto pinned = qel_render::gl_backend::retail_world_surface_vertex(local, basis, c.position, c.scale, context);
    if (!pinned) return std::nullopt;
    out.position = pinned->coords;
    out.on_water_surface = pinned->kept_position ? 1 : 0;
    return out;
  }
  // Back from the camera to the world, down onto the terrain, and projected again.
  const std::array<float, 3> turned = s_.camera.back_rotate(local);
  // The camera scale is a percentage: 100 leaves lengths as they are, 50 halves them.
  const float k = s_.camera.scale / 100.0f;
  std::array<float, 3> world{};
  for (std::size_t a = 0; a < 3; ++a) world[a] = s_.camera.position[a] + turned[a] * k;
  // Coordinates are rounded to whole raw units here, while the world-point branch above leaves the
  // fraction to be cut off: 511.7 samples at 512 here and at 511 there.
  const std::int32_t h = ground_raw(fm::round_half_away(static_cast<double>(world[0]) * 256.0),
                                    fm::round_half_away(static_cast<double>(world[2]) * 256.0));
  world[1] = static_cast<float>(h) / 256.0f;
  out.position = projected(world);
  return out;
}

std::optional<ResolvedModelSlot> WorldModelVertexResolver::resolve_vertex_raw(bool surface,
                                                                              const ResolvedModelSlot& source) {
  // Both surface methods dereference the surface, so this check has to come first.
  if (!s_.surface) return std::nullopt;
  if (s_.native_frame && source.native_point) return native_surface(surface, *source.native_point);
  return float_surface(surface, source);
}

std::optional<Vec3i> WorldModelVertexResolver::native_node_origin_view() const {
  if (!s_.native_frame) return std::nullopt;
  return s_.native_frame->origin;
}

// A dot product of zero, a face seen edge-on, does not face the viewer. For example, point (0, 0,
// 10), selection (0, 0, -30) and normal (0, 0, 1) give -20, which does.
bool faces_viewer_native(const Point& selection, const Vec3i& p, const Vec3i& n) {
  std::int32_t dot = 0;
  for (std::size_t k = 0; k < 3; ++k) dot = fm::wrap_add(dot, fm::wrap_mul(fm::wrap_add(p[k], selection[k]), n[k]));
  return dot < 0;
}

bool faces_viewer_float(const CameraBlock& c, const std::array<float, 3>& eye, const Vec3i& p, const Vec3i& n) {
  const double k = static_cast<double>(c.scale) / 100.0;
  double dot = 0.0;
  for (std::size_t a = 0; a < 3; ++a) {
    const double pw =
        c.position[a] + k * (double{c.axes[a][0]} * p[0] + double{c.axes[a][1]} * p[1] + double{c.axes[a][2]} * p[2]);
    // The normal is turned but neither moved nor scaled, since its length does not affect the sign
    // of the dot product.
    const double nw = double{c.axes[a][0]} * n[0] + double{c.axes[a][1]} * n[1] + double{c.axes[a][2]} * n[2];
    dot += (pw - eye[a]) * nw;
  }
  return dot < 0.0;
}

// The order sets the precedence: nodes without an external frame keep all faces, a native
// selection wins over the float test, and with neither a selection nor a camera the face is
// dropped.
bool WorldModelVertexResolver::admit_face_raw(const Vec3i& p, const Vec3i& n) {
  if (s_.admit_all_faces || s_.external_frame == nullptr) return true;
  if (s_.native_view_selection) return faces_viewer_native(*s_.native_view_selection, p, n);
  if (!s_.camera_present) return false;
  return faces_viewer_float(s_.camera, s_.eye, p, n);
}

std::optional<Vec3i> WorldModelVertexResolver::resolve_native_view_point(std::uint16_t slot) {
  // The low bit of a slot selects a variant and the rest is the index, so slot 7 is entry 3 with
  // the bit set.
  if (!s_.native_frame || (slot >> 1) >= s_.slots.size()) return std::nullopt;
  const VertexSlot& r = s_.slots[slot >> 1];
  if (r.kind == vk::POINT || r.kind == vk::AXIS_POINT) {
    // The three operands sit at bits 0, 16 and 32 of one word.
    const std::uint64_t packed = std::uint64_t{r.a} | std::uint64_t{r.b} << 16 | std::uint64_t{r.c} << 32;
    return s_.native_frame->plain_slot_view_raw((slot & 1u) != 0, r.kind, packed);
  }
  // The node origin stands for the slot whatever its operands or low bit. It is made relative to
  // the viewport before being turned into the view.
  if (r.kind == vk::EXTERNAL_FRAME && s_.native_node_origin) {
    const Point& o = *s_.native_node_origin;
    const Point& v = s_.viewport.origin;
    return s_.viewport.world_vector_to_view(
        {fm::wrap_sub(o[0], v[0]), fm::wrap_sub(o[1], v[1]), fm::wrap_sub(o[2], v[2])});
  }
  return std::nullopt;
}

std::optional<Vec3i> WorldModelVertexResolver::resolve_native_spatial_point(
    const qel_formats::models::vertex::ModelNativeSpatialGenerator& generator) {
  if (!s_.native_frame) return std::nullopt;
  return generator.evaluate(s_.native_frame->origin);
}

void WorldModelVertexResolver::report_native_vertex_failure(const ModelNativeVertexFailure& failure) {
  // A linear search keeps the list free of duplicates and in order of first occurrence.
  if (std::ranges::find(failures_, failure) == failures_.end()) failures_.push_back(failure);
}

const WorldModelVertexResolver::ExternalEntry* WorldModelVertexResolver::external_cached(std::uint16_t slot) const {
  // Only filled entries are searched. Unused ones hold slot 0 by default and would otherwise pass
  // for a cached answer to slot 0.
  const auto in_place = std::span(external_in_place_).first(std::min(external_count_, EXTERNAL_IN_PLACE));
  if (const auto it = std::ranges::find(in_place, slot, &ExternalEntry::first); it != in_place.end()) return &*it;
  if (const auto it = std::ranges::find(external_more_, slot, &ExternalEntry::first); it != external_more_.end())
    return &*it;
  return nullptr;
}

// Does not look for an existing entry, so callers search first. A returned reference into the
// overflow vector lasts only until the next store, which may reallocate it.
const WorldModelVertexResolver::ExternalEntry& WorldModelVertexResolver::external_store(
    std::uint16_t slot, std::optional<ExternalFrameAnswer> answer) {
  if (external_count_ < EXTERNAL_IN_PLACE) {
    ExternalEntry& entry = external_in_place_[external_count_++];
    entry = {slot, std::move(answer)};
    return entry;
  }
  return external_more_.emplace_back(slot, std::move(answer));
}

std::optional<ResolvedModelSlot> WorldModelVertexResolver::resolve_external_frame_raw(
    std::uint16_t slot, std::uint64_t operands, const ResolveSlotCallback& resolve_slot) {
  if (s_.external_frame == nullptr) return std::nullopt;
  // The key is the slot alone, so a slot must keep the same operands for the life of the resolver.
  const ExternalEntry* cached = external_cached(slot);
  if (cached == nullptr) {
    // The source sees the other slots of the model by their native points.
    const NativeSlotLookup native_slots = [&resolve_slot](std::uint16_t other) -> std::optional<Point> {
      const auto resolved = resolve_slot(other);
      if (!resolved) return std::nullopt;
      return resolved->native_point;
    };
    // The parameter is the low 16 bits of the operands. An empty answer is stored as well, so a
    // later request for that slot finds it and does not ask the source again.
    auto answer = s_.external_frame->resolve_parameter(static_cast<std::uint16_t>(operands), native_slots);
    cached = &external_store(slot, std::move(answer));
  }
  if (!cached->second) return std::nullopt;
  const ExternalFrameAnswer& answer = *cached->second;
  ResolvedModelSlot out;
  out.world_point = std::array<double, 3>{answer.world[0], answer.world[1], answer.world[2]};
  out.position = projected(answer.world);
  if (s_.native_frame) out.native_point = s_.viewport.world_vector_to_view(wrapped16(answer.raw, s_.viewport.origin));
  return out;
}

// Copies the position and nothing else; world point, native point and surface flags keep their
// defaults.
std::optional<ResolvedModelSlot> FrontendModelVertexResolver::resolve_vertex_raw(bool /*surface*/,
                                                                                 const ResolvedModelSlot& source) {
  ResolvedModelSlot out;
  out.position = source.position;
  return out;
}

}  // namespace qel_game::model_tree
