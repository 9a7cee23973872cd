/*
 * Draws a model and the models hung on it, node by node. A node is first tested against the depth
 * limit, then submitted from its stored lists or from lists materialised for this draw, and its
 * children follow with composed rotations and a budget one lower. In view mode 2
 * draw_linked_with_transform has the whole tree collected instead and submits its primitives in
 * painter order. The external frame is state shared by the whole walk: it is switched before a
 * child and restored after it, and an emitter lent to it is taken back before the draw returns.
 */
#include "qel_game/model_tree/tree_renderer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

#include "qel_core/overloaded.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_formats/levels.hpp"
#include "qel_game/model_tree/painter.hpp"
#include "qel_game/model_tree/submission_buffer.hpp"
#include "qel_game/model_tree/vertex_resolvers.hpp"
#include "qel_render/native_authority.hpp"

namespace qel_game::model_tree {

namespace {

namespace fm = qel_formats::fixed_math;
namespace vk = qel_formats::models::vertex_kind;
using qel_formats::models::MaterializedModel;
using qel_formats::models::vertex::ModelNativeVertexBoundary;
using qel_formats::models::vertex::ModelNativeVertexFailure;

// One materialised node per child budget left, kept between draws on this
// thread so that their lists keep their room: the walk below a node never
// uses the node's own budget again. They live on the heap, as does the room
// materialisation works in: a thread's own storage is made with every thread
// of the process, some of which start with small stacks.
thread_local std::vector<std::unique_ptr<MaterializedModel>> live_nodes;
thread_local std::unique_ptr<qel_formats::models::MaterializationWorkspace> materializing_room;

// The nodes are held by pointer, so a resize moves only the pointers and references handed out
// earlier stay valid. The list is indexed by the budget itself, so budget 8 needs nine entries.
MaterializedModel& live_node(std::uint8_t budget) {
  if (live_nodes.size() <= budget) live_nodes.resize(std::size_t{budget} + 1);
  auto& node = live_nodes[budget];
  if (!node) node = std::make_unique<MaterializedModel>();
  return *node;
}

// In the node-by-node walk one workspace serves the whole tree, because a node's materialisation
// has ended before that of its children begins.
qel_formats::models::MaterializationWorkspace& workspace() {
  if (!materializing_room) materializing_room = std::make_unique<qel_formats::models::MaterializationWorkspace>();
  return *materializing_room;
}

std::string boundary_form(const ModelNativeVertexBoundary& b) {
  using K = ModelNativeVertexBoundary::Kind;
  switch (b.kind) {
    case K::SlotUnavailable: return "SlotUnavailable";
    case K::ViewUnavailable: return "ViewUnavailable";
    case K::ScreenMidpoint: return fmt::format("ScreenMidpoint({})", b.slot);
    case K::UnsupportedGenerator: return fmt::format("UnsupportedGenerator({}, {})", b.slot, b.type_flag);
    case K::ExternalFrameUnavailable: return "ExternalFrameUnavailable";
  }
  // The switch has no default, so a compiler can point out an enumerator that is not handled. This
  // line is for a value outside the enumeration.
  return "Unknown";
}

std::string boundary_form(const qel_formats::models::ModelNativeEdgeBoundary& b) {
  using K = qel_formats::models::ModelNativeEdgeBoundary::Kind;
  switch (b.kind) {
    case K::SlotUnavailable: return fmt::format("SlotUnavailable({})", b.slot);
    case K::ViewUnavailable: return fmt::format("ViewUnavailable({})", b.slot);
    case K::ScreenMidpoint: return fmt::format("ScreenMidpoint({})", b.slot);
  }
  return "Unknown";
}

// Prints `line` the first time the process meets (model, failure).
template <class Failure>
void report_once(std::uint64_t model, const Failure& failure, const std::string& line) {
  // The mutex and the list exist once per Failure type, so vertex and edge failures are remembered
  // apart. The lock is held through the print, so two threads meeting the same failure print one
  // line.
  static std::mutex mutex;
  static std::vector<std::pair<std::uint64_t, Failure>> seen;
  const std::lock_guard lock(mutex);
  if (std::ranges::find(seen, std::pair{model, failure}) != seen.end()) return;
  seen.emplace_back(model, failure);
  std::fputs(line.c_str(), stderr);
}

bool sky_pin_or_alias(const ModelEntry& entry) {
  return std::ranges::any_of(entry.slots, [](const qel_formats::models::VertexSlot& s) {
    return s.kind == vk::ALIAS || s.kind == vk::SKY_PIN;
  });
}

// Raw values are 256ths, with halves rounded away from zero: 1.5 gives 384, and -0.5/256 gives -1.
// Values beyond 32 bits saturate instead of wrapping.
std::int32_t round_to_raw(float v) { return fm::saturating_f32_to_i32(fm::round_half_away(v * 256.0f)); }

// The camera vector: from the eye to the model origin in the model's axes and units.
qel_formats::models::Vec3i camera_vector(const Mat3f& r, const Vec3f& p, const Vec3f& eye, float scale) {
  qel_formats::models::Vec3i v{};
  for (std::size_t i = 0; i < 3; ++i) {
    double sum = 0.0;
    for (std::size_t j = 0; j < 3; ++j) {
      // Model units are hundredths of a scaled world unit: at scale 1 a distance of 2.5 becomes
      // 250. The scale must not be zero.
      const double d = (static_cast<double>(p[j]) - static_cast<double>(eye[j])) * 100.0 / scale;
      // Reading column i of the rotation multiplies by its transpose, which for a pure rotation is
      // the inverse and so takes world directions into the model's axes.
      sum += static_cast<double>(r[3 * j + i]) * d;
    }
    v[i] = fm::saturating_f64_to_i32(std::trunc(sum));
  }
  return v;
}

CameraBlock camera_block(const Mat3f& r, const Vec3f& p, float scale) {
  CameraBlock camera;
  // These are the rotation's rows, while model_axes gives its columns. Mixing up the two would
  // turn things the opposite way.
  camera.axes = {{{r[0], r[1], r[2]}, {r[3], r[4], r[5]}, {r[6], r[7], r[8]}}};
  camera.position = p;
  camera.scale = scale;
  return camera;
}

// The world directions of the model's axes: the rotation's columns.
std::array<std::array<float, 3>, 3> model_axes(const Mat3f& r) {
  return {{{r[0], r[3], r[6]}, {r[1], r[4], r[7]}, {r[2], r[5], r[8]}}};
}

}  // namespace

// --- geometry ----------------------------------------------------------------

ModelNodeGeometry ModelNodeGeometry::of_entry(const ModelEntry& e) {
  // The face lists are views into the entry, which must outlive the geometry. Native points, plane
  // normals and native edges stay unset, since a stored entry has none to give.
  ModelNodeGeometry g;
  g.positions = e.positions;
  g.vertex_kinds = e.vertex_kinds;
  g.placements = e.placements;
  g.on_water_surface = e.on_water_surface;
  g.wave_surface = e.wave_surface;
  g.triangles = e.triangles;
  g.source_polygons = e.source_polygons;
  g.face_normals = e.face_normals;
  g.plane_anchors = e.plane_anchors;
  g.face_materials = e.face_materials;
  g.face_uvs = e.face_uvs;
  g.corner_normals = e.corner_normals;
  g.face_kinds = e.face_kinds;
  g.edges = e.edges;
  g.billboards = e.billboards;
  g.painter_ops = e.painter_ops;
  g.radius = e.collision_radius;
  g.flags = e.flags;
  return g;
}

// Borrows the lists of the materialised node, so that node must not be reused while the geometry
// is in use. Radius and flags still come from the entry.
ModelNodeGeometry ModelNodeGeometry::of_materialized(const MaterializedModel& m, const ModelEntry& e) {
  ModelNodeGeometry g;
  g.positions = m.positions;
  g.vertex_kinds = m.vertex_kinds;
  g.placements = m.placements;
  g.on_water_surface = m.on_water_surface;
  g.wave_surface = m.wave_surface;
  g.native_points = m.native_points;
  g.triangles = m.triangles;
  g.source_polygons = m.source_polygons;
  g.face_normals = m.face_normals;
  g.plane_anchors = m.plane_anchors;
  g.face_materials = m.face_materials;
  g.face_uvs = m.face_uvs;
  g.corner_normals = m.corner_normals;
  g.plane_normals = m.plane_normals;
  g.face_kinds = m.face_kinds;
  g.edges = m.edges;
  g.billboards = m.billboards;
  g.painter_ops = m.painter_ops;
  // Set even if the list is empty, whereas of_entry leaves it unset; face_range preserves that
  // difference.
  g.edge_natives = std::span<const ModelNativeEdge>(m.edge_natives);
  g.radius = e.collision_radius;
  g.flags = e.flags;
  g.materialized = &m;
  return g;
}

// Narrows the lists that run parallel to the faces and leaves positions whole, because the faces
// refer to vertices by index. The range must lie within the faces; (0, 0) gives a node with
// vertices but nothing to draw, to which the painter adds a single edge or billboard.
ModelNodeGeometry ModelNodeGeometry::face_range(std::size_t first, std::size_t end) const {
  ModelNodeGeometry g = *this;
  const auto narrow = [&](auto& list) {
    // A list this geometry lacks is empty, and a subspan of it would run past its end.
    if (!list.empty()) list = list.subspan(first, end - first);
  };
  narrow(g.triangles);
  narrow(g.source_polygons);
  narrow(g.face_normals);
  narrow(g.plane_anchors);
  narrow(g.face_materials);
  narrow(g.face_uvs);
  narrow(g.corner_normals);
  narrow(g.plane_normals);
  narrow(g.face_kinds);
  g.edges = {};
  g.billboards = {};
  g.painter_ops = {};
  if (g.edge_natives) g.edge_natives = std::span<const ModelNativeEdge>{};
  return g;
}

// --- composition ---------------------------------------------------------------

PhaseValues child_slot_context(const PhaseValues& parent, const ModelInstance& instance) {
  // A child inherits the parent's first 128 values and takes the next four from its instance. The
  // parent's own four stop here, and whatever lies beyond them is zero.
  PhaseValues out{};
  std::copy_n(parent.begin(), 128, out.begin());
  std::copy_n(instance.word_snapshot.begin(), 4, out.begin() + 128);
  return out;
}

Vec3f instance_world_position(const Mat3f& r, const Vec3f& o, const Vec3d& offset, float scale) {
  Vec3f l{};
  // Offsets are hundredths of a unit: 250 at scale 2 becomes 5. Narrowing comes before scaling,
  // and swapping the two could change the last bits of the position.
  for (std::size_t k = 0; k < 3; ++k) l[k] = fm::narrow_to_f32(offset[k] / 100.0) * scale;
  Vec3f out{};
  for (std::size_t i = 0; i < 3; ++i) out[i] = o[i] + r[3 * i] * l[0] + r[3 * i + 1] * l[1] + r[3 * i + 2] * l[2];
  return out;
}

// The product a times b, stored by rows: b acts first, then a. Callers therefore pass the parent's
// rotation first and the child's second.
Mat3f compose_rotation(const Mat3f& a, const Mat3f& b) {
  Mat3f out{};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) out[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
  return out;
}

Mat3f instance_rotation(const ModelInstance& instance) {
  Mat3f out{};
  for (std::size_t k = 0; k < 9; ++k) out[k] = fm::narrow_to_f32(instance.basis[k]);
  return out;
}

// Recognises a flat card: no billboards or children, exactly two faces that are not wholly sky
// pins, both with the top material bit set, and an outline that spans x and y but not z.
bool model_is_camera_facing_actor(const ModelEntry& e) {
  const auto kind = [&](std::uint16_t v) { return v < e.vertex_kinds.size() ? e.vertex_kinds[v] : std::uint16_t{0}; };
  const auto pinned = [&](const std::array<std::uint16_t, 3>& f) {
    return std::ranges::all_of(f, [&](std::uint16_t v) { return kind(v) == vk::SKY_PIN; });
  };
  if (!e.billboards.empty() || !e.instances.empty() || e.face_materials.size() != e.triangles.size()) return false;
  std::size_t counted = 0;
  for (std::size_t i = 0; i < e.triangles.size(); ++i) {
    // A face with all three corners on sky pins does not count towards the two, though its
    // vertices still count in the outline below.
    if (pinned(e.triangles[i])) continue;
    ++counted;
    if ((e.face_materials[i] & 0x8000u) == 0) return false;
  }
  if (counted != 2) return false;
  std::vector<bool> used(e.positions.size());
  const auto use = [&](std::uint16_t v) {
    if (v < used.size()) used[v] = true;
  };
  // Only vertices that something refers to are measured, so that a stray position cannot widen the
  // outline or give it depth.
  for (const auto& f : e.triangles) std::ranges::for_each(f, use);
  for (const auto& edge : e.edges) {
    use(edge.start);
    use(edge.end);
  }
  for (const auto& b : e.billboards) use(b.vertex);
  std::size_t count = 0, pins = 0;
  std::array<double, 3> lo{}, hi{};
  for (std::size_t v = 0; v < used.size(); ++v) {
    if (!used[v]) continue;
    if (kind(static_cast<std::uint16_t>(v)) == vk::SKY_PIN) ++pins;
    for (std::size_t k = 0; k < 3; ++k) {
      lo[k] = count == 0 ? e.positions[v][k] : std::min(lo[k], e.positions[v][k]);
      hi[k] = count == 0 ? e.positions[v][k] : std::max(hi[k], e.positions[v][k]);
    }
    ++count;
  }
  // A card of 100 by 60 with a constant z passes if at least two used vertices are pins. A spread
  // of 0.5 in z is enough to refuse it.
  return count > 0 && pins >= 2 && hi[0] - lo[0] > 1.0 && hi[1] - lo[1] > 1.0 && std::fabs(hi[2] - lo[2]) < 1e-6;
}

// --- the renderer value ----------------------------------------------------------

ModelTreeRenderer::ModelTreeRenderer(qel_render::Renderer& renderer, const resource_cache::ResourceCache& resources,
                                     model_color::ModelMaterialCache& materials)
    : renderer_(&renderer), resources_(&resources), materials_(&materials) {}

ModelTreeRenderer ModelTreeRenderer::new_world(qel_render::Renderer& renderer,
                                               const resource_cache::ResourceCache& resources,
                                               model_color::ModelMaterialCache& materials,
                                               std::optional<MaterialTint> tint, std::uint32_t wave_clock) {
  ModelTreeRenderer t(renderer, resources, materials);
  t.far_planes = renderer.world_fog_planes();
  t.world_model_fog = renderer.world_model_fog();
  t.projection_authority = renderer.scene_projection_authority();
  t.material_tint = tint;
  t.scale = WORLD_SCALE;
  t.scene_units = 1;
  t.draw_mode = 3;
  const auto& layers = resources.layers();
  // Layers are searched from the last to the first, so a later layer's terrain hides an earlier
  // one's. Without any terrain the light keeps its default and there is no surface context.
  const auto terrain = std::ranges::find_if(layers.rbegin(), layers.rend(),
                                            [](const resource_cache::CacheLayer& l) { return l.level.terrain.has_value(); });
  if (terrain != layers.rend()) {
    const auto& grid = *terrain->level.terrain;
    const auto d = grid.light_direction();
    // The horizontal parts are quartered and the vertical one is kept: (400, 100, -80) becomes
    // (100, 100, -20).
    t.light = {static_cast<std::int32_t>(d[0] / 4), static_cast<std::int32_t>(d[1]), static_cast<std::int32_t>(d[2] / 4)};
    t.terrain_context = SurfaceContext::from_terrain(grid, wave_clock);
    const auto described = std::ranges::find_if(
        layers.rbegin(), layers.rend(), [](const resource_cache::CacheLayer& l) { return l.level.level_desc.has_value(); });
    // The level description may sit in a different layer from the terrain, so it is looked up on
    // its own. Without one the wave is off.
    t.terrain_context->wave = described != layers.rend() && qel_formats::levels::sea_settings(*described->level.level_desc).switches[1] ? 1 : 0;
  }
  return t;
}

// Only the view and the renderer's fog and projection are set. There is no surface context, so
// nodes are materialised against a null terrain, and view mode 1 makes the eye and forward vector
// count in the depth test.
ModelTreeRenderer ModelTreeRenderer::new_viewed_overlay(qel_render::Renderer& renderer,
                                                        const resource_cache::ResourceCache& resources,
                                                        model_color::ModelMaterialCache& materials, const Vec3f& eye,
                                                        const Vec3f& forward) {
  ModelTreeRenderer t(renderer, resources, materials);
  t.far_planes = renderer.world_fog_planes();
  t.world_model_fog = renderer.world_model_fog();
  t.projection_authority = renderer.scene_projection_authority();
  t.view_mode = 1;
  t.eye = eye;
  t.forward = forward;
  return t;
}

std::span<const resource_cache::CacheLayer> ModelTreeRenderer::records() const { return resources_->layers(); }

// An override wins over everything; otherwise the last layer with palettes supplies them, in the
// same order of precedence as the terrain in new_world.
model_color::Palette ModelTreeRenderer::palette() const {
  if (palette_override) return *palette_override;
  const auto& layers = resources_->layers();
  for (auto it = layers.rbegin(); it != layers.rend(); ++it)
    if (it->level.color_palettes) return *it->level.color_palettes;
  return {};
}

DisplayAspect ModelTreeRenderer::aspect_record() const {
  if (!aspect) return {};
  return {true, aspect->first, aspect->second};
}

// An empty result means that the node is not to be drawn; otherwise it is the depth policy to
// submit it with. The radius widens the test, so a node is dropped only when its nearest part is
// out of range.
Presentation ModelTreeRenderer::node_depth_fade(std::uint16_t radius, std::uint8_t flags, const Vec3f& p) const {
  const bool never_culled = (flags & MODEL_NEVER_FAR_CULLED) != 0;
  if (draw_mode == 3 && view_mode != 0 && depth_policy.tag == 0 && qel_render::views_natively(projection_authority)) {
    const auto context = external_frame.native_context_ref();
    if (context && (world_model_fog.enabled & 1u) != 0) {
      // On this path depth is the z of the native frame's origin, a raw integer, so the limits are
      // compared without going through floats.
      const std::int32_t depth = context.frame->origin[2];
      ModelDepthPolicy fogged{3, 0, true, false, world_model_fog.near_raw, world_model_fog.far_raw,
                              world_model_fog.color};
      if (never_culled) return fogged;
      // With depth 5000 and radius 200, a far limit of 4800 drops the node and 4801 keeps it. The
      // line below sets the fog mark for any near limit up to 5200.
      if (fm::wrap_sub(depth, std::int32_t{radius}) >= world_model_fog.far_raw) return std::nullopt;
      fogged.partly_fogged = fm::wrap_add(depth, std::int32_t{radius}) >= world_model_fog.near_raw;
      return fogged;
    }
  }
  const auto unlimited = [&]() -> Presentation {
    return never_culled ? ModelDepthPolicy::no_limit() : depth_policy;
  };
  // Without a view there is no eye to measure from, so nothing is dropped for distance.
  if (view_mode == 0) return unlimited();
  std::optional<float> limit;
  // The tag says how the value is to be read: as the bits of a float, as 256ths or as hundredths.
  // A value of 2560 is a limit of 10 under tag 3 and 25.6 under tag 4. Tag 0 uses the renderer's
  // far plane, if it has one, and tag 1 sets no limit.
  switch (depth_policy.tag) {
    case 0:
      if (far_planes) limit = far_planes->far;
      break;
    case 1:
      break;
    case 2:
      limit = std::bit_cast<float>(depth_policy.value);
      break;
    case 3:
      limit = static_cast<float>(depth_policy.value) / 256.0f;
      break;
    case 4:
      limit = static_cast<float>(depth_policy.value) / 100.0f;
      break;
    default:
      break;
  }
  if (!limit) return unlimited();
  if (never_culled) return ModelDepthPolicy::no_limit();
  const float depth = forward[0] * (p[0] - eye[0]) + forward[1] * (p[1] - eye[1]) + forward[2] * (p[2] - eye[2]);
  // The radius is in hundredths, and the scale's sign is dropped so that a mirrored model is not
  // pushed further away. At depth 50, radius 500 and scale 1 the near edge is 45: a limit of 45
  // drops the node, 46 keeps it.
  const float near_edge = depth - std::fabs(scale) * static_cast<float>(radius) / 100.0f;
  if (!(*limit > near_edge)) return std::nullopt;
  return depth_policy;
}

void ModelTreeRenderer::draw_static(std::uint64_t number, const Mat3f& r, const Vec3f& p, std::uint8_t budget) {
  const ModelEntry* entry = resources_->global_model(number);
  if (entry == nullptr) return;
  const Presentation presentation = node_depth_fade(entry->collision_radius, entry->flags, p);
  if (!presentation) return;
  const auto& form = external_frame.form();
  const auto* native = std::get_if<NativeForm>(&form);
  // Stored lists serve only while nothing in them depends on this draw. Sky pins and aliases in
  // draw mode 3, view-dependent models in a view, and the external frames named here all need
  // their vertices resolved afresh.
  const bool live = (draw_mode == 3 && sky_pin_or_alias(*entry)) || (view_mode != 0 && entry->view_dependent != 0) ||
                    std::holds_alternative<SubHForm>(form) || std::holds_alternative<SubMForm>(form) ||
                    std::holds_alternative<ActorEmitterForm>(form) || (native != nullptr && native->frame);
  static const PhaseValues NO_PHASES{};
  if (live) {
    draw_linked_node(number, r, p, budget, {}, NO_PHASES, nullptr, {}, NodeKey::root());
    return;
  }
  submit_node(ModelNodeGeometry::of_entry(*entry), r, p, draw_mode, 0, 0, 0, presentation, NodeKey::root());
  // A submitted node is closed by end_model_node after its children, so the early return has to
  // close it too.
  if (budget == 0) {
    end_model_node();
    return;
  }
  native_model_frame::DrawPhases draw{};
  for (std::size_t i = 0; i < entry->instances.size(); ++i) {
    const ModelInstance& instance = entry->instances[i];
    // A model hung on itself is skipped. Longer loops, such as A on B on A, are ended by the
    // budget.
    if (instance.child_model == number) continue;
    const Vec3f child_p = instance.anchor_position ? instance_world_position(r, p, *instance.anchor_position, scale) : p;
    // The parent was not resolved live, so its children inherit slots worked out with zero phases
    // and no resolver.
    const std::vector<LinkedSlotPair> linked = build_child_linked_slots(*entry, instance, draw, {}, {}, nullptr);
    draw_linked_node(instance.child_model, compose_rotation(r, instance_rotation(instance)), child_p,
                     static_cast<std::uint8_t>(budget - 1), linked, child_slot_context(NO_PHASES, instance), nullptr,
                     {}, NodeKey::child(i));
  }
  end_model_node();
}

// Resolves the entry's slots for this view and writes the resulting lists into `out`, which the
// returned node points to and so must outlive it. The child slots are built here as well, because
// they need the resolver, which ends with this call.
LiveNode ModelTreeRenderer::materialize_live_node(std::uint64_t number, const ModelEntry& entry, const Mat3f& r,
                                                  const Vec3f& p, std::uint8_t budget,
                                                  std::span<const LinkedSlotPair> parent_linked,
                                                  const PhaseValues& slot_context, const DisplayAspect& aspect_rec,
                                                  MaterializedModel& out) {
  native_model_frame::DrawPhases draw{};
  std::copy_n(slot_context.begin(), draw.size(), draw.begin());
  const NodeSurface surface{terrain_context ? terrain_context->terrain : nullptr,
                            terrain_context ? terrain_context->wave_clock : 0};
  external_frame.prepare_node_surface(entry, draw, parent_linked, draw_mode == 3, surface);

  const auto& form = external_frame.form();
  // Parameters are handed to the resolver only in a view and only for the two forms named here;
  // for others its external frame is null.
  const bool wants_parameters =
      view_mode != 0 && (std::holds_alternative<SubHForm>(form) || std::holds_alternative<ActorEmitterForm>(form));
  ExternalFrameBorrow parameters(external_frame, surface);
  const std::optional<Point> selection = external_frame.native_view_selection();
  const auto context = external_frame.native_context_ref();

  std::optional<Point> node_origin;
  if (const auto* native = std::get_if<NativeForm>(&form);
      native != nullptr && native->frame && native->native_slots.kind == NativeSlotTable::Kind::ReferencePoint) {
    const auto near_origin = [](float v, std::int32_t origin) {
      // The difference to the origin is cut to a signed 16-bit value, which moves the point to
      // within 32768 of the origin. With origin 100000 and raw value 170000 the difference 70000
      // wraps to 4464, giving 104464.
      return fm::wrap_add(origin, std::int32_t{fm::wrap_cast<std::int16_t>(fm::wrap_sub(round_to_raw(v), origin))});
    };
    node_origin = Point{near_origin(native->native_slots.point[0], native->viewport.origin[0]), 0,
                        near_origin(native->native_slots.point[2], native->viewport.origin[2])};
  }

  const CameraBlock camera = camera_block(r, p, scale);
  // Both resolvers are declared at this level because `resolver` points into one of them and is
  // still used when the child slots are built.
  std::optional<WorldModelVertexResolver> world;
  std::optional<FrontendModelVertexResolver> frontend;
  ProcessRandomSource* random = process_random ? process_random->first : nullptr;
  qel_formats::models::vertex::ModelVertexResolver* resolver = nullptr;
  // Draw mode 3 resolves against the world. Other modes need a resolver only for jitter, so
  // without a random source the pointer stays null.
  if (draw_mode == 3) {
    WorldModelVertexResolver::Setup setup;
    if (context) {
      setup.native_frame = WorldModelVertexResolver::placement_of(*context.frame);
      setup.viewport = *context.viewport;
    }
    setup.native_node_origin = node_origin;
    setup.native_view_selection = selection;
    setup.surface = terrain_context;
    setup.slots = std::span<const VertexSlot>(entry.slots.data(), entry.slots.size());
    setup.external_frame = wants_parameters ? &parameters : nullptr;
    setup.jitter = ModelJitterOwner(number, random, model_axes(r), camera);
    setup.camera_present = view_mode != 0;
    setup.eye = eye;
    setup.camera = camera;
    setup.requires_edge_endpoints = context && projection_authority.tag != 2;
    world.emplace(std::move(setup));
    resolver = &*world;
  } else if (process_random) {
    frontend.emplace(ModelJitterOwner(number, random, model_axes(r), camera));
    resolver = &*frontend;
  }

  qel_formats::models::vertex::ModelContext materialising;
  // A selection from the native frame takes precedence over the vector computed from the eye. With
  // neither a selection nor a view, the offset is left alone and the flag stays clear.
  if (selection) {
    materialising.flags = 1;
    materialising.view_offset = *selection;
  } else if (view_mode != 0) {
    materialising.flags = 1;
    materialising.view_offset = camera_vector(r, p, eye, scale);
  }
  materialising.variables = banks_of(slot_context);
  materialising.linked_slots = parent_linked;
  materialising.resolver = resolver;
  qel_formats::models::StreamStats stats;
  entry.materialize_into_with_context(out, materialising, stats, workspace());

  LiveNode live;
  live.model = &out;
  live.live_resolved = world.has_value();
  live.child_slots.resize(out.instances.size());
  // At budget 0 no child will be drawn, so the slots stay unset. The list still has an entry per
  // instance, so that indices match for the caller.
  if (budget > 0) {
    for (std::size_t i = 0; i < out.instances.size(); ++i) {
      if (out.instances[i].child_model == number) continue;
      live.child_slots[i] = build_child_linked_slots(entry, out.instances[i], draw, aspect_rec, parent_linked, resolver);
    }
  }

  if (world) {
    // The lists take the failures of every draw; only the printed line is held back after the
    // first time.
    for (const ModelNativeVertexFailure& f : world->native_failures()) {
      native_vertex_failures.emplace_back(number, f);
      report_once(number, f,
                  fmt::format("native model vertex presentation blocked: {} (model{} consumer slot{} source slot{}; "
                              "callback geometry skipped)\n",
                              boundary_form(f.boundary), number, f.slot, f.source));
    }
    for (const EdgeBoundaryRecord& f : out.edge_boundaries) {
      native_edge_failures.emplace_back(number, f);
      report_once(number, f,
                  fmt::format("native model edge presentation blocked: {} (model{} source edge{} slots({}, {}); no "
                              "geometry remap)\n",
                              boundary_form(f.boundary), number, f.raw_edge, f.start, f.end));
    }
  }
  return live;
}

// Draws one node and then its children, depth first. The phases, inherited slots and frame it
// needs come from the parent, while the node's own lists stay untouched until its last child has
// been drawn.
void ModelTreeRenderer::draw_linked_node(std::uint64_t number, const Mat3f& r, const Vec3f& p, std::uint8_t budget,
                                         std::span<const LinkedSlotPair> parent_linked,
                                         const PhaseValues& slot_context, ModelTreeChildTransform* child_transform,
                                         const DisplayAspect& aspect_rec, NodeKey key) {
  const ModelEntry* entry = resources_->global_model(number);
  if (entry == nullptr) return;
  const Presentation presentation = node_depth_fade(entry->collision_radius, entry->flags, p);
  // Returning before the children are reached means that a node out of range takes its whole
  // subtree with it.
  if (!presentation) return;
  // Buffered, the node lives in the buffer until the flush, and its
  // submissions borrow its lists there.
  MaterializedModel& storage = submission_buffer != nullptr ? submission_buffer->node_room() : live_node(budget);
  const LiveNode live =
      materialize_live_node(number, *entry, r, p, budget, parent_linked, slot_context, aspect_rec, storage);
  submit_node(ModelNodeGeometry::of_materialized(storage, *entry), r, p, draw_mode, 0, 0, live.live_resolved ? 1 : 0,
              presentation, key);

  if (budget > 0) {
    const std::span<const VertexSlot> parent_slots(entry->slots.data(), entry->slots.size());
    native_model_frame::DrawPhases draw{};
    std::copy_n(slot_context.begin(), draw.size(), draw.begin());
    const NodeSurface surface{terrain_context ? terrain_context->terrain : nullptr,
                              terrain_context ? terrain_context->wave_clock : 0};
    const std::size_t count = std::min(live.child_slots.size(), storage.instances.size());
    for (std::size_t i = 0; i < count; ++i) {
      const ModelInstance& instance = storage.instances[i];
      if (instance.child_model == number) continue;
      const ModelEntry* child = resources_->global_model(instance.child_model);
      std::optional<std::string_view> name;
      if (child != nullptr && child->name) name = *child->name;
      Mat3f own = instance_rotation(instance);
      // The transform acts on the child's own rotation before the parent's is applied, so it turns
      // the child about its own axes and also carries on to whatever hangs below it.
      if (child_transform != nullptr) own = child_transform->transform(name, own);
      const Vec3f child_p =
          instance.anchor_position ? instance_world_position(r, p, *instance.anchor_position, scale) : p;
      const bool compute_child = !(child_transform != nullptr && name == std::optional<std::string_view>("pl4engine"));
      // Must be read before begin_child, which may leave the frame without a native context; the
      // comparison below needs the state from before.
      const bool parent_framed = static_cast<bool>(external_frame.native_context_ref());
      ModelTreeNativeParentFrame saved =
          external_frame.begin_child(parent_slots, instance, draw, compute_child, draw_mode == 3, surface);
      // In a limb-chain frame, a child that lost the native context its parent had is not drawn,
      // and nor is its subtree. Its siblings go on as usual.
      const bool skipped = std::holds_alternative<SubHForm>(external_frame.form()) && saved.frame.has_value() &&
                           parent_framed && !external_frame.native_context_ref();
      if (!skipped) {
        const auto& slots = live.child_slots[i];
        // The aspect record is left empty for children, so only the root's child slots are built
        // with it.
        draw_linked_node(instance.child_model, compose_rotation(r, own), child_p,
                         static_cast<std::uint8_t>(budget - 1),
                         slots ? std::span<const LinkedSlotPair>(*slots) : std::span<const LinkedSlotPair>{},
                         child_slot_context(slot_context, instance), child_transform, {}, NodeKey::child(i));
      }
      // Runs for skipped children too. Without it the next sibling would be placed from this
      // child's frame instead of the parent's.
      external_frame.end_child(std::move(saved));
    }
  }
  end_model_node();
}

// Returns the boundary the emitter presentation met during the draw, if any. The presentation is a
// local that the frame points to, so it has to be out of the frame again before this returns.
std::optional<ActorEmitterExternalFrameBoundary> ModelTreeRenderer::draw_linked_with_transform(
    std::uint64_t number, const Mat3f& r, const Vec3f& p, std::uint8_t budget, const PhaseValues& slot_context,
    ModelTreeChildTransform* child_transform, const ModelTreeEmitters* emitters) {
  // The emitter presentation rides in the actor's frame for this draw only:
  // a native frame becomes the emitter form, a limb-chain frame carries it.
  std::optional<ActorEmitterExternalFramePresentation> emitter;
  std::optional<ModelTreeExternalFrame::Form> native_form;
  if (emitters != nullptr && emitters->callback != nullptr) {
    const auto presentation_in = [&](const NativeWorldViewport& viewport) -> ActorEmitterExternalFramePresentation& {
      return emitter.emplace(emitters->references, viewport.rows, viewport.identity, viewport.origin,
                             [callback = emitters->callback](const actor_emitter_external_frame::EmitterVertex& v) {
                               callback->emitter(v);
                             });
    };
    auto& form = external_frame.form();
    if (const auto* native = std::get_if<NativeForm>(&form); native != nullptr && native->frame) {
      // Built in full before the exchange, because it reads the native form that the exchange
      // replaces.
      ActorEmitterForm carried{&presentation_in(native->viewport), native->frame, true, native->viewport,
                               emitters->reference};
      native_form = std::exchange(form, std::move(carried));
    } else if (auto* chain = std::get_if<SubHForm>(&form); chain != nullptr && chain->emitter == nullptr) {
      chain->emitter = &presentation_in(chain->viewport);
    }
  }

  if (view_mode != 2) {
    draw_linked_node(number, r, p, budget, {}, slot_context, child_transform, aspect_record(), NodeKey::root());
  } else if (const ModelEntry* entry = resources_->global_model(number); entry != nullptr) {
    const Presentation presentation = node_depth_fade(entry->collision_radius, entry->flags, p);
    if (presentation) draw_painter(number, *entry, r, p, budget, slot_context, child_transform, presentation);
  }

  // Empty also when a limb chain already had an emitter of its own. That one was not lent here, so
  // it must stay where it is.
  if (!emitter) return std::nullopt;
  if (native_form) {
    external_frame.form() = std::move(*native_form);
  } else if (auto* chain = std::get_if<SubHForm>(&external_frame.form())) {
    chain->emitter = nullptr;
  }
  return emitter->boundary();
}

// Gathers the whole tree first and submits afterwards. The refusals all come before the first
// submission, so a painter error leaves nothing half drawn.
void ModelTreeRenderer::draw_painter(std::uint64_t number, const ModelEntry& entry, const Mat3f& r, const Vec3f& p,
                                     std::uint8_t budget, const PhaseValues& slot_context,
                                     ModelTreeChildTransform* child_transform, const Presentation& presentation) {
  const auto fail = [&](PainterError error) { report_painter_error(number, error); };
  std::optional<PainterRoot> root;
  if (draw_mode == 3 && external_frame.native_context_ref()) {
    const std::uint32_t kind = projection_authority.tag;
    if (kind == 4) {
      PainterError e = PainterError::of(PainterError::Kind::MissingNativeProjection);
      e.projection = projection_authority.flag() == 0 ? PainterError::Projection::NativeLens
                                                      : PainterError::Projection::NativeView;
      return fail(e);
    }
    // With kind 2 the traversal materialises the root itself. For the others it is resolved here
    // against the native frame, after a check that its program can be painted that way.
    if (kind != 2) {
      if (const auto error = entry.native_painter_root_preflight()) {
        PainterError e = PainterError::of(PainterError::Kind::NativeProgram);
        e.program = *error;
        return fail(e);
      }
      // Given storage of its own instead of the per-budget node, because the traversal takes it
      // over and the primitives still read it when they are submitted.
      auto model = std::make_unique<MaterializedModel>();
      const LiveNode live = materialize_live_node(number, entry, r, p, budget, {}, slot_context, aspect_record(), *model);
      root = PainterRoot{std::move(model), static_cast<std::uint8_t>(live.live_resolved ? 1 : 0), presentation};
    }
  }
  std::optional<float> far_limit;
  switch (depth_policy.tag) {
    case 1:
      break;
    case 2:
      far_limit = std::bit_cast<float>(depth_policy.value);
      break;
    case 3:
      far_limit = static_cast<float>(depth_policy.value) / 256.0f;
      break;
    case 4:
      far_limit = static_cast<float>(depth_policy.value) / 100.0f;
      break;
    default:
      if (far_planes) far_limit = far_planes->far;
      break;
  }
  PainterTraversal traversal(*resources_, ModelTreeView{eye, forward}, scale, far_limit, std::move(root));
  if (auto visited = traversal.visit(number, r, p, budget, {}, slot_context, child_transform, aspect_record());
      !visited) {
    return fail(visited.error());
  }
  // Exactly one group must be left; any other number means that groups were opened and closed
  // unevenly.
  if (traversal.groups().size() != 1) return fail(PainterError::of(PainterError::Kind::UnbalancedGroup));
  PainterGroup outer = std::move(traversal.groups().front());
  std::uint32_t painter_mode = 1;
  std::int32_t scene_depth = 0;
  if (translucent_scene) {
    // A translucent scene is submitted at one common depth, so the tree must come down to a single
    // nested group, and its depth has to be positive to count.
    const auto* nested =
        outer.items.size() == 1 ? std::get_if<std::unique_ptr<PainterGroup>>(&outer.items.front().item) : nullptr;
    if (nested == nullptr || (*nested)->depth <= 0)
      return fail(PainterError::of(PainterError::Kind::ExpectedSingleOuterGroup));
    painter_mode = 2;
    scene_depth = (*nested)->depth;
  }
  std::vector<PainterPrimitive> primitives;
  // Flattens the nested groups into one list; the order of that list is the order of submission
  // below.
  PainterGroup::drain(std::move(outer), primitives);
  std::vector<PainterNode>& nodes = traversal.nodes();
  if (translucent_scene) {
    for (const PainterNode& node : nodes) {
      if (!node.model->edges.empty() || !node.model->billboards.empty())
        return fail(PainterError::of(PainterError::Kind::UnsupportedPrimitive));
      for (const std::uint16_t colour : node.model->face_materials) {
        // Plain colours need no lookup. For sprites the low 15 bits are the number, and a sprite
        // that blends by itself is refused inside a translucent scene.
        if ((colour & model_color::MATERIAL_SPRITE) == 0) continue;
        const auto flags = materials_->sprite_render_flags(records(), colour & 0x7FFF);
        if (!flags) return fail(PainterError::of(PainterError::Kind::MissingMaterial));
        if ((*flags & (model_color::SPRITE_HALF_BLEND | model_color::SPRITE_ADDITIVE)) != 0)
          return fail(PainterError::of(PainterError::Kind::TranslucentSceneGroup));
      }
    }
  }
  for (const PainterPrimitive& primitive : primitives) {
    const PainterNode& node = nodes[primitive.node];
    // A presentation fixed for the node wins, then the flag that exempts a model from far culling,
    // then the general policy.
    const Presentation shown = node.has_override                               ? node.presentation_override
                               : (node.flags & MODEL_NEVER_FAR_CULLED) != 0 ? ModelDepthPolicy::no_limit()
                                                                              : Presentation(depth_policy);
    const ModelNodeGeometry whole = ModelNodeGeometry::of_materialized(*node.model, *node.entry);
    switch (primitive.kind) {
      case PainterPrimitive::Kind::Faces:
        submit_node(whole.face_range(primitive.first, primitive.end), node.rotation, node.position, draw_mode,
                    painter_mode, scene_depth, node.live_resolved, shown, NodeKey::primitive());
        break;
      case PainterPrimitive::Kind::Edge: {
        // The empty range keeps the vertices that the edge refers to by index and drops everything
        // drawable, so the edge is submitted alone.
        ModelNodeGeometry one = whole.face_range(0, 0);
        one.edges = whole.edges.subspan(primitive.first, 1);
        // The native list may be shorter than the edge list. An edge beyond its end is submitted
        // with a native list that is present but empty.
        if (whole.edge_natives && primitive.first < whole.edge_natives->size())
          one.edge_natives = whole.edge_natives->subspan(primitive.first, 1);
        submit_node(one, node.rotation, node.position, draw_mode, painter_mode, scene_depth, node.live_resolved, shown,
                    NodeKey::primitive());
        break;
      }
      case PainterPrimitive::Kind::Billboard: {
        ModelNodeGeometry one = whole.face_range(0, 0);
        one.billboards = whole.billboards.subspan(primitive.first, 1);
        submit_node_billboards(one, node.rotation, node.position, painter_mode, scene_depth, shown);
        break;
      }
    }
  }
}

}  // namespace qel_game::model_tree
