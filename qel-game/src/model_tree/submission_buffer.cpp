#include "qel_game/model_tree/submission_buffer.hpp"

#include "qel_core/overloaded.hpp"

namespace qel_game::model_tree {

namespace {

template <class T>
std::vector<T> copied(std::span<const T> list) {
  return {list.begin(), list.end()};
}

}  // namespace

OwnedBody OwnedBody::copy_of(const qel_render::ModelBodySubmission& b) {
  OwnedBody o;
  o.record = b;
  o.vertices = copied(b.vertices);
  o.vertex_kinds = copied(b.vertex_kinds);
  o.vertex_slots = copied(b.vertex_slots);
  o.hidden_vertices = copied(b.hidden_vertices);
  o.overlay_vertices = copied(b.overlay_vertices);
  o.faces = copied(b.faces);
  o.native_polygons = copied(b.native_polygons);
  o.face_normals = copied(b.face_normals);
  o.face_planes = copied(b.face_planes);
  o.face_uvs = copied(b.face_uvs);
  o.corner_normals = copied(b.corner_normals);
  o.native_normals = copied(b.native_normals);
  o.shade_modes = copied(b.shade_modes);
  o.face_materials = copied(b.face_materials);
  o.light_table = copied(b.light_table);
  o.edges = copied(b.edges);
  o.edge_materials = copied(b.edge_materials);
  o.edge_extensions = copied(b.edge_extensions);
  if (b.edge_receipts) o.edge_receipts = copied(*b.edge_receipts);
  o.painter_program = copied(b.painter_program);
  o.on_surface = b.world_surface.has_value();
  o.surface_waves = b.world_surface ? b.world_surface->wave : 0;
  o.record.world_surface.reset();
  return o;
}

qel_render::ModelBodySubmission OwnedBody::borrow(
    const std::optional<qel_render::projection::WorldSurfaceProjection>& surface) const {
  qel_render::ModelBodySubmission b = record;
  b.vertices = vertices;
  b.vertex_kinds = vertex_kinds;
  b.vertex_slots = vertex_slots;
  b.hidden_vertices = hidden_vertices;
  b.overlay_vertices = overlay_vertices;
  b.faces = faces;
  b.native_polygons = native_polygons;
  b.face_normals = face_normals;
  b.face_planes = face_planes;
  b.face_uvs = face_uvs;
  b.corner_normals = corner_normals;
  b.native_normals = native_normals;
  b.shade_modes = shade_modes;
  b.face_materials = face_materials;
  b.light_table = light_table;
  b.edges = edges;
  b.edge_materials = edge_materials;
  b.edge_extensions = edge_extensions;
  if (edge_receipts) b.edge_receipts = std::span<const qel_render::EdgeReceipt>(*edge_receipts);
  b.painter_program = painter_program;
  b.world_surface.reset();
  if (on_surface && surface) {
    b.world_surface = *surface;
    b.world_surface->wave = surface_waves;
  }
  return b;
}

OwnedBillboards OwnedBillboards::copy_of(const qel_render::ModelBillboardSubmission& b) {
  OwnedBillboards o;
  o.record = b;
  o.vertices = copied(b.vertices);
  o.hidden_vertices = copied(b.hidden_vertices);
  o.vertex_slots = copied(b.vertex_slots);
  o.billboards = copied(b.billboards);
  o.billboard_materials = copied(b.billboard_materials);
  o.native_view_points = copied(b.native_view_points);
  return o;
}

qel_render::ModelBillboardSubmission OwnedBillboards::borrow() const {
  qel_render::ModelBillboardSubmission b = record;
  b.vertices = vertices;
  b.hidden_vertices = hidden_vertices;
  b.vertex_slots = vertex_slots;
  b.billboards = billboards;
  b.billboard_materials = billboard_materials;
  b.native_view_points = native_view_points;
  return b;
}

void ModelTreeSubmissionBuffer::flush(qel_render::Renderer& renderer,
                                      const std::optional<qel_render::projection::WorldSurfaceProjection>& surface) {
  // Taken out first: whatever happens to a renderer call, nothing stays behind.
  std::vector<OwnedSubmission> taken;
  taken.swap(entries_);
  for (OwnedSubmission& entry : taken) {
    std::visit(qel_core::Overloaded{
                   [&](const OwnedBody& body) { renderer.draw_model_body(body.borrow(surface)); },
                   [&](const OwnedBillboards& billboards) { renderer.draw_model_billboards(billboards.borrow()); },
                   [&](const EndOfNode&) { renderer.end_model_node(); },
               },
               entry);
    entry = EndOfNode{};
  }
  // The storage is kept for the next frame.
  taken.clear();
  if (entries_.empty()) entries_.swap(taken);
}

}  // namespace qel_game::model_tree
