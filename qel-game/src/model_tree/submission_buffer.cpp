#include "qel_game/model_tree/submission_buffer.hpp"

#include <utility>


namespace qel_game::model_tree {

namespace {

template <class T>
PoolRange copied(std::vector<T>& pool, std::span<const T> list) {
  const PoolRange range{static_cast<std::uint32_t>(pool.size()), static_cast<std::uint32_t>(list.size())};
  pool.insert(pool.end(), list.begin(), list.end());
  return range;
}

template <class T>
std::span<const T> view(const std::vector<T>& pool, PoolRange range) {
  return std::span<const T>(pool).subspan(range.offset, range.size);
}

// Runs its action when the scope ends, however it ends.
template <class F>
class OnExit {
 public:
  explicit OnExit(F action) : action_(std::move(action)) {}
  ~OnExit() { action_(); }
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;

 private:
  F action_;
};

}  // namespace

void ModelTreeSubmissionBuffer::append_body(const qel_render::ModelBodySubmission& b) {
  Storage& s = storage_;
  s.entries.push_back({OwnedSubmission::Kind::Body, static_cast<std::uint32_t>(s.bodies.size())});
  OwnedBody& o = s.bodies.emplace_back();
  o.vertices = copied(s.vertices, b.vertices);
  o.vertex_kinds = copied(s.words, b.vertex_kinds);
  o.vertex_slots = copied(s.vertex_slots, b.vertex_slots);
  o.hidden_vertices = copied(s.bytes, b.hidden_vertices);
  o.overlay_vertices = copied(s.bytes, b.overlay_vertices);
  o.faces = copied(s.faces, b.faces);
  o.native_polygons = copied(s.native_polygons, b.native_polygons);
  o.face_normals = copied(s.face_normals, b.face_normals);
  o.face_planes = copied(s.face_planes, b.face_planes);
  o.face_uvs = copied(s.face_uvs, b.face_uvs);
  o.corner_normals = copied(s.corner_normals, b.corner_normals);
  o.native_normals = copied(s.native_normals, b.native_normals);
  o.shade_modes = copied(s.bytes, b.shade_modes);
  o.face_materials = copied(s.materials, b.face_materials);
  o.light_table = copied(s.light_tables, b.light_table);
  o.edges = copied(s.edges, b.edges);
  o.edge_materials = copied(s.materials, b.edge_materials);
  o.edge_extensions = copied(s.edge_extensions, b.edge_extensions);
  o.has_receipts = b.edge_receipts.has_value();
  if (b.edge_receipts) o.edge_receipts = copied(s.edge_receipts, *b.edge_receipts);
  o.painter_program = copied(s.painter_programs, b.painter_program);
  o.on_surface = b.world_surface.has_value();
  o.surface_waves = b.world_surface ? b.world_surface->wave : 0;
  o.record = b;
  o.record.world_surface.reset();
}

void ModelTreeSubmissionBuffer::append_billboards(const qel_render::ModelBillboardSubmission& b) {
  Storage& s = storage_;
  s.entries.push_back({OwnedSubmission::Kind::Billboards, static_cast<std::uint32_t>(s.billboard_sets.size())});
  OwnedBillboards& o = s.billboard_sets.emplace_back();
  o.record = b;
  o.vertices = copied(s.vertices, b.vertices);
  o.hidden_vertices = copied(s.bytes, b.hidden_vertices);
  o.vertex_slots = copied(s.vertex_slots, b.vertex_slots);
  o.billboards = copied(s.billboards, b.billboards);
  o.billboard_materials = copied(s.billboard_materials, b.billboard_materials);
  o.native_view_points = copied(s.native_view_points, b.native_view_points);
}

void ModelTreeSubmissionBuffer::append_end() { storage_.entries.push_back({OwnedSubmission::Kind::EndOfNode, 0}); }

void ModelTreeSubmissionBuffer::Storage::clear() {
  entries.clear();
  bodies.clear();
  billboard_sets.clear();
  vertices.clear();
  words.clear();
  bytes.clear();
  vertex_slots.clear();
  faces.clear();
  native_polygons.clear();
  face_normals.clear();
  face_planes.clear();
  face_uvs.clear();
  corner_normals.clear();
  native_normals.clear();
  materials.clear();
  light_tables.clear();
  edges.clear();
  edge_extensions.clear();
  edge_receipts.clear();
  painter_programs.clear();
  billboards.clear();
  billboard_materials.clear();
  native_view_points.clear();
}

const qel_render::ModelBodySubmission& ModelTreeSubmissionBuffer::Storage::body(
    OwnedBody& o, const std::optional<qel_render::projection::WorldSurfaceProjection>& surface) const {
  // The record is sent as it lies, pointed at the pools: a body is sent once.
  qel_render::ModelBodySubmission& b = o.record;
  b.vertices = view(vertices, o.vertices);
  b.vertex_kinds = view(words, o.vertex_kinds);
  b.vertex_slots = view(vertex_slots, o.vertex_slots);
  b.hidden_vertices = view(bytes, o.hidden_vertices);
  b.overlay_vertices = view(bytes, o.overlay_vertices);
  b.faces = view(faces, o.faces);
  b.native_polygons = view(native_polygons, o.native_polygons);
  b.face_normals = view(face_normals, o.face_normals);
  b.face_planes = view(face_planes, o.face_planes);
  b.face_uvs = view(face_uvs, o.face_uvs);
  b.corner_normals = view(corner_normals, o.corner_normals);
  b.native_normals = view(native_normals, o.native_normals);
  b.shade_modes = view(bytes, o.shade_modes);
  b.face_materials = view(materials, o.face_materials);
  b.light_table = view(light_tables, o.light_table);
  b.edges = view(edges, o.edges);
  b.edge_materials = view(materials, o.edge_materials);
  b.edge_extensions = view(edge_extensions, o.edge_extensions);
  if (o.has_receipts) b.edge_receipts = view(edge_receipts, o.edge_receipts);
  b.painter_program = view(painter_programs, o.painter_program);
  if (o.on_surface && surface) {
    b.world_surface = *surface;
    b.world_surface->wave = o.surface_waves;
  }
  return b;
}

const qel_render::ModelBillboardSubmission& ModelTreeSubmissionBuffer::Storage::billboards_of(
    OwnedBillboards& o) const {
  qel_render::ModelBillboardSubmission& b = o.record;
  b.vertices = view(vertices, o.vertices);
  b.hidden_vertices = view(bytes, o.hidden_vertices);
  b.vertex_slots = view(vertex_slots, o.vertex_slots);
  b.billboards = view(billboards, o.billboards);
  b.billboard_materials = view(billboard_materials, o.billboard_materials);
  b.native_view_points = view(native_view_points, o.native_view_points);
  return b;
}

void ModelTreeSubmissionBuffer::flush(qel_render::Renderer& renderer,
                                      const std::optional<qel_render::projection::WorldSurfaceProjection>& surface) {
  // Taken out first, so that the buffer is empty while its entries are sent;
  // their room comes back afterwards for the next frame.
  Storage taken;
  std::swap(taken, storage_);
  // Whatever happens while the entries are handed over, none stays behind.
  const OnExit keep_room([&] {
    taken.clear();
    if (storage_.entries.empty()) std::swap(taken, storage_);
  });
  for (const OwnedSubmission& entry : taken.entries) {
    switch (entry.kind) {
      case OwnedSubmission::Kind::Body:
        renderer.draw_model_body(taken.body(taken.bodies[entry.index], surface));
        break;
      case OwnedSubmission::Kind::Billboards:
        renderer.draw_model_billboards(taken.billboards_of(taken.billboard_sets[entry.index]));
        break;
      case OwnedSubmission::Kind::EndOfNode:
        renderer.end_model_node();
        break;
    }
  }
}

}  // namespace qel_game::model_tree
