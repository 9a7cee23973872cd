// One node of a model tree turned into the renderer's records: its body (and
// the silhouette of its sky-pinned faces), then its billboards.

#include <algorithm>
#include <bit>

#include "qel_core/overloaded.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/model_tree/submission_buffer.hpp"
#include "qel_game/model_tree/tree_renderer.hpp"
#include "qel_game/presentation/terrain_render/terrain_render.hpp"

namespace qel_game::model_tree {

namespace {

namespace fm = qel_formats::fixed_math;
namespace vk = qel_formats::models::vertex_kind;
using qel_formats::models::Placement;
using qel_formats::models::PlaneAnchor;
using qel_render::ModelMaterial;

// Light levels 0 to 7: each level adds one step to every colour channel and
// takes a brighter shade row.
constexpr std::array<qel_render::LightEntry, 8> MODEL_LIGHT_TABLE = {{
    {0x00, 0x00, 0x00, 17},
    {0x10, 0x10, 0x10, 19},
    {0x20, 0x20, 0x20, 21},
    {0x30, 0x30, 0x30, 23},
    {0x40, 0x40, 0x40, 25},
    {0x50, 0x50, 0x50, 27},
    {0x60, 0x60, 0x60, 29},
    {0x70, 0x70, 0x70, 31},
}};
// The silhouette pass takes this fixed light in place of the tree's own, so changing the scene's
// light does not change it.
constexpr std::array<std::int32_t, 3> SILHOUETTE_LIGHT = {73, 73, -73};
// The flat colour left on a material once reset_texture has taken its texture away.
constexpr std::array<float, 3> RESET_COLOUR = {0.65f, 0.68f, 0.72f};
constexpr std::array<float, 3> SILHOUETTE_COLOUR = {0.12f, 0.12f, 0.15f};
// What an edge's receipt says of its native ends.
constexpr std::uint8_t RECEIPT_NATIVE = 0;
// Three states for an edge with no native ends: not computed, clipped, and stopped at a boundary,
// in this order.
constexpr std::uint8_t RECEIPT_SCREEN = 2;
constexpr std::uint8_t RECEIPT_HIDDEN = 4;
constexpr std::uint8_t RECEIPT_NO_VIEW = 5;

// The lists a record points at that are not the geometry's own. Drawn
// directly, one set per kind of record serves node after node: a record is
// consumed before the next node is submitted. Buffered, each node builds its
// records in lists the buffer keeps until the flush.
using BodyLists = ModelBodyLists;
using BillboardLists = ModelBillboardLists;
// Reused from node to node so the vectors keep their capacity; one set per thread, as submission
// on two threads would otherwise overwrite it.
thread_local BodyLists body_lists;
// Kept apart from body_lists because the silhouette is built after the node's own materials and
// edges are filled in, but before the node is drawn.
thread_local BodyLists silhouette_lists;
thread_local BillboardLists billboard_lists;

// Writes exactly one slot per placement. A kind other than the two handled here still pushes a
// default slot, so slot i keeps belonging to placement i.
void convert_slots(std::span<const Placement> placements, std::vector<qel_render::ModelVertexSlot>& out) {
  out.clear();
  out.reserve(placements.size());
  for (const Placement& p : placements) {
    qel_render::ModelVertexSlot slot;
    if (p.kind == Placement::Kind::WorldPoint) {
      slot.kind = qel_render::SLOT_KIND_WORLD;
      slot.world = p.world_point;
    } else if (p.kind == Placement::Kind::ScreenMidpoint) {
      slot.kind = 2;
      slot.first_parent = p.midpoint_ends[0];
      slot.second_parent = p.midpoint_ends[1];
    }
    out.push_back(slot);
  }
}

// Translates the presentation's tag into a fog source. With no presentation, or a tag outside 1 to
// 4, the default fog is returned; p.value changes its meaning with the tag.
qel_render::ModelFog fog_of(const Presentation& presentation) {
  qel_render::ModelFog fog;
  if (!presentation) return fog;
  const ModelDepthPolicy& p = *presentation;
  switch (p.tag) {
    case 1:
      fog.source = qel_render::ModelFogSource::Off;
      break;
    case 2:
      // A far limit alone: the fog starts and ends there.
      fog.source = qel_render::ModelFogSource::Explicit;
      // The value holds the bits of a float, not a number to convert: 0x42C80000 means 100.0,
      // while a cast would give 1120403456.
      fog.near = fog.far = std::bit_cast<float>(p.value);
      break;
    case 3:
      fog.source = qel_render::ModelFogSource::Raw;
      // With a range, the limits and colour are passed on even when partly_fogged is false; only
      // the enabled flag then says 0. Without one, the single value serves as both near and far.
      if (p.fog_range) {
        fog.enabled = p.partly_fogged ? 1 : 0;
        fog.near_fixed = p.fog_near;
        fog.far_fixed = p.fog_far;
        fog.colour = p.fog_colour;
      } else {
        fog.near_fixed = fog.far_fixed = p.value;
      }
      break;
    case 4:
      fog.source = qel_render::ModelFogSource::Centi;
      fog.near_fixed = fog.far_fixed = p.value;
      break;
    default:
      break;
  }
  return fog;
}

// Painter mode 0 draws against the scene, 1 in the painter's order alone, 2 at
// the translucent scene's depth.
qel_render::ModelDepthPolicy depth_of(std::uint32_t painter_mode, std::int32_t scene_depth) {
  // scene_depth counts only in mode 2. Values other than 1 and 2 fall through to the scene test,
  // as 0 does.
  if (painter_mode == 1) return qel_render::ModelDepthPolicy::disabled();
  if (painter_mode == 2) return qel_render::ModelDepthPolicy::fixed(scene_depth);
  return qel_render::ModelDepthPolicy::scene();
}

// Sets the ordering fields of a record for both the silhouette and the node. The numeric value of
// key.kind goes into the record, so reordering that enum changes what the renderer receives.
void place(qel_render::ModelBodySubmission& b, NodeKey key,
           std::span<const qel_formats::models::painter::ModelPainterOp> ops, std::uint32_t painter_mode,
           std::int32_t scene_depth) {
  b.painter_placement = static_cast<std::uint8_t>(key.kind);
  b.attach_key = key.kind == NodeKey::Kind::Child ? static_cast<std::uint32_t>(key.index) : 0;
  // A primitive's record is left without a program even if the caller passes operations.
  if (key.kind != NodeKey::Kind::Primitive) b.painter_program = ops;
  b.ordered_run_mode = painter_mode;
  b.ordered_run_key = scene_depth;
}

// A reference point becomes a frame at that point, a slot table is copied index for index, and the
// remaining kind gives the default frame.
qel_render::ExternalFrame frame_of(const NativeSlotTable& table) {
  qel_render::ExternalFrame frame;
  if (table.kind == NativeSlotTable::Kind::ReferencePoint) return qel_render::ExternalFrame::at(table.point);
  if (table.kind != NativeSlotTable::Kind::Slots) return frame;
  frame.kind = qel_render::ExternalFrame::Kind::Slots;
  for (std::size_t i = 0; i < table.slots.size(); ++i) {
    // An unset slot still has its position copied, so a reader must check the present flag before
    // using it.
    frame.slots[i].present = table.slots[i].set ? 1 : 0;
    frame.slots[i].position = table.slots[i].world;
  }
  return frame;
}

// Touches only materials whose state is exactly MATERIAL_TEXTURED. It also replaces colour and
// clears emissive, so whatever was written to those two before the call is lost.
void reset_texture(ModelMaterial& m) {
  if (m.textured != qel_render::MATERIAL_TEXTURED) return;
  m.textured = 0;
  m.texture_key = 0;
  m.colour_from_word = 0;
  m.colour_word = 0;
  m.colour = RESET_COLOUR;
  m.emissive = {};
}

// The multipliers scale the existing colour, so applying a tint twice compounds it; emissive is
// overwritten rather than added.
void apply_tint(ModelMaterial& m, const MaterialTint& tint) {
  for (std::size_t k = 0; k < 3; ++k) m.colour[k] *= tint.multipliers[k];
  m.emissive = tint.emissive;
}

// The state travels in the fourth field of the first end, and coordinates are filled in only for a
// projected edge. The visitor has no catch-all, so a new alternative in the variant will not
// compile until it is handled here.
qel_render::EdgeReceipt receipt_of(const ModelNativeEdge& native) {
  namespace ne = qel_formats::models::native_edge;
  qel_render::EdgeReceipt r;
  std::visit(qel_core::Overloaded{
                 [&](const ne::NotComputed&) { r.first.state = RECEIPT_SCREEN; },
                 [&](const ne::Projected& p) {
                   r.first = {p.start.point[0], p.start.point[1], p.start.point[2], RECEIPT_NATIVE};
                   r.second = {p.end.point[0], p.end.point[1], p.end.point[2], 0};
                 },
                 [&](const ne::Clipped&) { r.first.state = RECEIPT_HIDDEN; },
                 [&](const ne::Boundary&) { r.first.state = RECEIPT_NO_VIEW; },
             },
             native);
  return r;
}

}  // namespace

// Picks the native slot table by the form of the external frame. Absent and native forms carry a
// finished table, returned before the view mode or the geometry is looked at; the SubM and SubH
// forms work theirs out from what the node shows to the camera.
NativeSlotTable ModelTreeRenderer::native_slots_for(const ModelNodeGeometry& g, const Mat3f& r, const Vec3f& p,
                                                    std::uint8_t live_resolved) {
  auto& form = external_frame.form();
  const bool skips_live = std::holds_alternative<SubHForm>(form) || std::holds_alternative<ActorEmitterForm>(form);
  // For these two forms a nonzero live_resolved ends the search at once, before a selector is
  // requested.
  if (live_resolved != 0 && skips_live) return NativeSlotTable::none();
  if (const auto* absent = std::get_if<AbsentForm>(&form)) return absent->native_slots;
  if (const auto* native = std::get_if<NativeForm>(&form)) return native->native_slots;
  if (view_mode == 0 || g.materialized == nullptr) return NativeSlotTable::none();
  CameraBlock camera;
  camera.axes = {{{r[0], r[1], r[2]}, {r[3], r[4], r[5]}, {r[6], r[7], r[8]}}};
  camera.position = p;
  camera.scale = scale;
  if (auto* sub_m = std::get_if<SubMForm>(&form)) return publish_sub_m(*sub_m, *g.materialized, camera, r, p);
  auto* sub_h = std::get_if<SubHForm>(&form);
  if (sub_h == nullptr) return NativeSlotTable::none();

  // Limb endpoints the node's visible geometry asks for.
  const auto requested = requested_selectors_native(*g.materialized, camera, eye, std::nullopt);
  const std::size_t n = sub_h->nodes != nullptr ? sub_h->nodes->nodes.size() : 0;
  // Records and nodes must pair up one to one. A null node list counts as zero nodes, so it passes
  // only with no records.
  if (!requested || sub_h->records.size() != n) return NativeSlotTable::none();
  NativeSlotTable table = NativeSlotTable::empty_slots();
  // Without a terrain context the parameters are resolved with no terrain and a wave clock of 0.
  const NodeSurface surface{terrain_context ? terrain_context->terrain : nullptr,
                            terrain_context ? terrain_context->wave_clock : 0};
  const NativeSlotLookup no_slots = [](std::uint16_t) -> std::optional<Point> { return std::nullopt; };
  for (const std::int32_t s : *requested) {
    // Two selectors belong to each node, so 3 nodes admit selectors 0 to 5. The table is bounded
    // at 32 entries, which 16 nodes fill; with more than 16, every selector is skipped and the
    // table stays empty.
    if (n > 16 || s < 0 || s >= 32 || s >= static_cast<std::int32_t>(2 * n)) continue;
    const auto answer = external_frame.resolve_parameter_world(static_cast<std::uint16_t>(s), surface, no_slots);
    if (answer) table.slots[static_cast<std::size_t>(s)] = {true, answer->world};
  }
  return table;
}

// Decides whether the marker has a world position, and tells the presentation the outcome. Three
// cases: no report wanted, a report wanted but no frame, and a report with a frame. Only a
// published position leads to a table; recording a boundary does not.
NativeSlotTable ModelTreeRenderer::publish_sub_m(SubMForm& m, const qel_formats::models::MaterializedModel& node,
                                                 const CameraBlock& camera, const Mat3f& r, const Vec3f& p) {
  // The marker is native slot 0 alone; a node that does not show it publishes nothing.
  if (m.presentation == nullptr) return NativeSlotTable::none();
  using sub_m_external_frame::SubMBoundary;
  const auto shows_marker = [](const std::optional<std::vector<std::int32_t>>& requested) {
    return requested && std::ranges::find(*requested, 0) != requested->end();
  };
  std::optional<Vec3f> published;
  if (!m.report_anchor) {
    // The offset is tested first, so the selectors are not computed for a marker that has no place
    // on the model.
    if (m.anchor_offset && shows_marker(requested_selectors_native(node, camera, eye, std::nullopt))) {
      published = instance_world_position(r, p, *m.anchor_offset, scale);
      m.presentation->publish(*published);
    }
  } else if (!m.frame) {
    if (shows_marker(requested_selectors_native(node, camera, eye, std::nullopt)))
      m.presentation->record_native_boundary(SubMBoundary{.kind = 4});
  } else {
    const auto requested = requested_selectors_native(node, camera, eye, m.frame);
    // Failing to get selectors is recorded as kind 3, apart from kind 4, which means the marker is
    // shown but has no position. A node that simply does not show the marker records nothing.
    if (!requested) {
      m.presentation->record_native_boundary(SubMBoundary{.kind = 3});
    } else if (shows_marker(requested)) {
      if (m.anchor_world) {
        published = m.presentation->publish_native(*m.anchor_world);
      } else {
        m.presentation->record_native_boundary(SubMBoundary{.kind = 4});
      }
    }
  }
  if (!published) return NativeSlotTable::none();
  NativeSlotTable table = NativeSlotTable::empty_slots();
  table.slots[0] = {true, *published};
  return table;
}

// Works in a fixed order: native slots, face and edge materials, the optional silhouette, the
// body, then the billboards. The records hold views into the geometry and the working lists, so
// those lists must stay unchanged until their record is emitted.
void ModelTreeRenderer::submit_node(const ModelNodeGeometry& g, const Mat3f& r, const Vec3f& p, std::uint8_t mode,
                                    std::uint32_t painter_mode, std::int32_t scene_depth, std::uint8_t live_resolved,
                                    const Presentation& presentation, NodeKey key) {
  // Called once per submission, because it may publish the marker or record a boundary as well as
  // return a table.
  const NativeSlotTable native_slots = native_slots_for(g, r, p, live_resolved);
  const model_color::Palette colours = palette();

  BodyLists& l = submission_buffer != nullptr ? submission_buffer->body_room() : body_lists;
  std::span<const std::uint16_t> face_words = g.face_materials;
  // The override word is repeated for each face, so the material list keeps the length of the face
  // list.
  if (material_override) {
    l.override_words.assign(g.face_materials.size(), *material_override);
    face_words = l.override_words;
  }
  materials_->materials_for_palette(l.face_materials, records(), *renderer_, face_words, colours);
  // The tint comes before the reset, so a textured face that loses its texture loses the tint too:
  // with a red multiplier of 0.5 it ends at 0.65, not 0.325. Untextured faces keep their tint.
  for (ModelMaterial& m : l.face_materials) {
    if (material_tint) apply_tint(m, *material_tint);
    if (!keep_textures) reset_texture(m);
  }
  l.edges.clear();
  l.edge_words.clear();
  l.extensions.clear();
  // Edges, words and extensions are parallel lists, so each pass must push one entry to all three.
  for (const MaterializedEdge& e : g.edges) {
    const bool sprite = e.style.tag == qel_formats::models::EdgeStyle::Tag::Beam;
    l.edges.push_back(
        {static_cast<std::uint8_t>(sprite ? 1 : 0), static_cast<std::int16_t>(e.style.second), e.start, e.end});
    // Bit 15 marks a sprite and the low 15 bits hold the look: a beam with 0x0123 gives 0x8123. An
    // override replaces the whole word, yet the edge's own kind and its sprite size still come
    // from its style.
    l.edge_words.push_back(
        material_override.value_or(static_cast<std::uint16_t>((sprite ? 0x8000u : 0u) | (e.style.first & 0x7FFFu))));
    qel_render::EdgeExtension size{0, 0};
    if (sprite) {
      if (const auto found = terrain_render::find_sprite(records(), e.style.first)) {
        // Two 16-bit sizes share one word, the low half first: 0x00200010 gives 16 and 32. A
        // sprite that is not found keeps 0 and 0.
        const std::uint32_t words = found->entry->extra_value;
        size = {static_cast<std::uint16_t>(words & 0xFFFF), static_cast<std::uint16_t>(words >> 16)};
      }
    }
    l.extensions.push_back(size);
  }
  materials_->materials_for_palette(l.edge_materials, records(), *renderer_, l.edge_words, colours);
  // Edges get the texture reset but not the tint.
  if (!keep_textures) std::ranges::for_each(l.edge_materials, reset_texture);

  // The silhouette of the sky-pinned faces, drawn before the node.
  if (mode == 2 && sky_pin_silhouette) {
    BodyLists& s = silhouette_lists;
    s.faces.clear();
    // A vertex without a recorded kind counts as not pinned, so short kind lists are not read past
    // their end.
    const auto pinned = [&](std::uint16_t v) { return v < g.vertex_kinds.size() && g.vertex_kinds[v] == vk::SKY_PIN; };
    for (const auto& face : g.triangles) {
      // One unpinned or out-of-range corner is enough to leave the face out.
      if (std::ranges::all_of(face, [&](std::uint16_t v) { return v < g.positions.size() && pinned(v); }))
        s.faces.push_back(face);
    }
    if (!s.faces.empty()) {
      ModelMaterial dark;
      dark.colour = SILHOUETTE_COLOUR;
      s.face_materials.assign(s.faces.size(), dark);
      qel_render::ModelBodySubmission b;
      // The primitive key gives the silhouette no painter program, and mode 0 leaves it outside
      // the node's own painter mode and depth.
      place(b, NodeKey::primitive(), {}, 0, 0);
      b.vertices = g.positions;
      b.vertex_kinds = g.vertex_kinds;
      b.faces = s.faces;
      b.face_materials = s.face_materials;
      b.light_table = MODEL_LIGHT_TABLE;
      b.light_vector = SILHOUETTE_LIGHT;
      b.radius = g.radius;
      b.edge_projection_mode = projection_authority.tag;
      // Fog here follows the renderer's depth_policy, whereas the node's body and billboards use
      // the presentation passed in.
      b.fog = fog_of(depth_policy);
      b.basis = r;
      b.origin = p;
      b.scale = scale;
      b.admission_mode = scene_units;
      b.vertex_policy = 1;
      emit_model_body(b);
    }
  }

  // While draws are buffered the record is built where the buffer keeps it.
  std::optional<qel_render::ModelBodySubmission> direct;
  qel_render::ModelBodySubmission& b =
      submission_buffer != nullptr ? submission_buffer->body_record() : direct.emplace();
  place(b, key, g.painter_ops, painter_mode, scene_depth);
  if (const auto context = external_frame.native_context_ref()) {
    const NativeModelFrame& frame = *context.frame;
    b.native_lighting = 1;
    b.native_light = light;
    // Turns the light into the model's axes by one dot product per axis; an unrotated frame keeps
    // it as it is. The products round down: with axes of 0x7FFFFFFF along x, y and z, a light of
    // 73, 73, -73 becomes 72, 72, -73.
    if (!frame.unrotated) {
      for (std::size_t k = 0; k < 3; ++k) b.native_light[k] = native_model_frame::dot_q31(frame.axes[k], light);
    }
  }
  convert_slots(g.placements, l.slots);
  b.vertices = g.positions;
  b.vertex_kinds = g.vertex_kinds;
  b.vertex_slots = l.slots;
  b.overlay_vertices = g.on_water_surface;
  b.faces = g.triangles;
  l.polygons.clear();
  for (const auto& polygon : g.source_polygons)
    l.polygons.push_back({static_cast<std::uint16_t>(polygon.shape), polygon.slots});
  b.native_polygons = l.polygons;
  b.face_normals = g.face_normals;
  l.planes.clear();
  // An anchor that is neither resolved nor literal still pushes a default plane, keeping planes in
  // step with the anchors.
  for (const PlaneAnchor& anchor : g.plane_anchors) {
    qel_render::FacePlane plane;
    if (anchor.kind == PlaneAnchor::Kind::Resolved || anchor.kind == PlaneAnchor::Kind::Literal)
      plane = {1, anchor.position, anchor.normal};
    l.planes.push_back(plane);
  }
  b.face_planes = l.planes;
  b.face_uvs = g.face_uvs;
  b.corner_normals = g.corner_normals;
  b.native_normals = g.plane_normals;
  b.shade_modes = g.face_kinds;
  b.face_materials = l.face_materials;
  b.light_table = MODEL_LIGHT_TABLE;
  b.light_vector = light;
  b.light_bias = light_level;
  b.edges = l.edges;
  b.edge_materials = l.edge_materials;
  b.edge_extensions = l.extensions;
  // Present but empty natives still set edge_receipts, to an empty span; absent ones leave the
  // field untouched.
  if (g.edge_natives) {
    l.receipts.clear();
    for (const ModelNativeEdge& native : *g.edge_natives) l.receipts.push_back(receipt_of(native));
    b.edge_receipts = std::span<const qel_render::EdgeReceipt>(l.receipts);
  }
  b.edge_projection_mode = projection_authority.tag;
  b.basis = r;
  b.origin = p;
  b.scale = scale;
  b.radius = g.radius;
  b.depth_policy = depth_of(painter_mode, scene_depth);
  b.external_frame = frame_of(native_slots);
  b.world_surface = terrain_context;
  b.fog = fog_of(presentation);
  b.raised_faces = option_byte;
  b.admission_mode = scene_units;
  b.vertex_policy = mode;
  emit_model_body(b);

  submit_node_billboards(g, r, p, painter_mode, scene_depth, presentation);
}

// Builds the billboard record from its own set of lists, converting the placements again rather
// than sharing the body's slots.
void ModelTreeRenderer::submit_node_billboards(const ModelNodeGeometry& g, const Mat3f& r, const Vec3f& p,
                                               std::uint32_t painter_mode, std::int32_t scene_depth,
                                               const Presentation& presentation) {
  BillboardLists& l = submission_buffer != nullptr ? submission_buffer->billboard_room() : billboard_lists;
  std::span<const MaterializedBillboard> shown = g.billboards;
  if (material_override) {
    // The override is written to a copy, so the node's geometry keeps its own looks for later
    // submissions.
    l.overridden.assign(g.billboards.begin(), g.billboards.end());
    for (MaterializedBillboard& b : l.overridden) {
      b.is_sprite = (*material_override & model_color::MATERIAL_SPRITE) != 0 ? 1 : 0;
      b.look = static_cast<std::uint16_t>(*material_override & 0x7FFFu);
    }
    shown = l.overridden;
  }
  materials_->billboard_materials_for_palette(l.materials, records(), *renderer_, shown, palette());
  const std::size_t n = std::min(l.materials.size(), g.billboards.size());
  for (std::size_t i = 0; i < l.materials.size(); ++i) {
    ModelMaterial& m = l.materials[i].material;
    if (material_tint) apply_tint(m, *material_tint);
    // Only billboards shown as sprites lose their texture. The bound on i keeps shown from being
    // indexed past its end if there are more materials than billboards.
    if (!keep_textures && i < n && shown[i].is_sprite != 0) reset_texture(m);
  }
  l.billboards.clear();
  for (const MaterializedBillboard& billboard : shown)
    l.billboards.push_back({billboard.vertex, billboard.size, billboard.angle, billboard.is_sprite});
  convert_slots(g.placements, l.slots);

  qel_render::ModelBillboardSubmission s;
  s.vertices = g.positions;
  s.vertex_slots = l.slots;
  s.basis = r;
  s.origin = p;
  s.scale = scale;
  s.radius = g.radius;
  s.fog = fog_of(presentation);
  s.depth_policy = depth_of(painter_mode, scene_depth);
  s.admission_mode = scene_units;
  s.billboards = l.billboards;
  s.billboard_materials = l.materials;
  s.ordered_run_mode = painter_mode;
  s.ordered_run_key = scene_depth;
  if (submission_buffer != nullptr) {
    submission_buffer->append_billboards(s);
  } else {
    renderer_->draw_model_billboards(s);
  }
}

// Silhouettes and node bodies both pass through here, so buffered and direct drawing receive them
// in the same order.
void ModelTreeRenderer::emit_model_body(const qel_render::ModelBodySubmission& body) {
  if (submission_buffer != nullptr) {
    submission_buffer->append_body(body);
  } else {
    renderer_->draw_model_body(body);
  }
}

// The end mark takes the same route as the bodies and billboards, so in a buffer it falls after
// the records appended before it.
void ModelTreeRenderer::end_model_node() {
  if (submission_buffer != nullptr) {
    submission_buffer->append_end();
  } else {
    renderer_->end_model_node();
  }
}

}  // namespace qel_game::model_tree
