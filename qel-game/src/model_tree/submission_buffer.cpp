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

// The list as it stands when it lies in the room (a list of the node
// materialised there), else a copy in the pool.
template <class T>
PoolRange held(std::vector<T>& pool, std::span<const T> list, const std::vector<T>* room_list) {
  if (room_list != nullptr && !list.empty() && list.data() >= room_list->data() &&
      list.data() + list.size() <= room_list->data() + room_list->size()) {
    return {0, 0, true};
  }
  return copied(pool, list);
}

template <class T>
std::span<const T> view(const std::vector<T>& pool, PoolRange range) {
  return std::span<const T>(pool).subspan(range.offset, range.size);
}

// Points a record's list at its copy; a list in a room stays as it was.
template <class T>
void repoint(std::span<const T>& list, const std::vector<T>& pool, PoolRange range) {
  if (!range.in_room) list = view(pool, range);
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
  const qel_formats::models::MaterializedModel* room = s.rooms_used > 0 ? s.rooms[s.rooms_used - 1].get() : nullptr;
  const ModelBodyLists* lists = s.body_rooms_used > 0 ? s.body_rooms[s.body_rooms_used - 1].get() : nullptr;
  const auto in = [&](const auto& list) { return room != nullptr ? &(room->*list) : nullptr; };
  const auto in_lists = [&](const auto& list) { return lists != nullptr ? &(lists->*list) : nullptr; };
  using M = qel_formats::models::MaterializedModel;
  using L = ModelBodyLists;
  const bool in_place = s.body_pending && &b == &s.bodies.back().record;
  if (s.body_pending && !in_place) s.bodies.pop_back();  // handed out but not appended: no entry
  s.body_pending = false;
  s.entries.push_back(
      {OwnedSubmission::Kind::Body, static_cast<std::uint32_t>(in_place ? s.bodies.size() - 1 : s.bodies.size())});
  OwnedBody& o = in_place ? s.bodies.back() : s.bodies.emplace_back(b);
  o.vertices = held(s.vertices, b.vertices, in(&M::positions));
  o.vertex_kinds = held(s.words, b.vertex_kinds, in(&M::vertex_kinds));
  o.vertex_slots = held(s.vertex_slots, b.vertex_slots, in_lists(&L::slots));
  o.hidden_vertices = copied(s.bytes, b.hidden_vertices);
  o.overlay_vertices = held(s.bytes, b.overlay_vertices, in(&M::on_water_surface));
  o.faces = held(s.faces, b.faces, in(&M::triangles));
  o.native_polygons = held(s.native_polygons, b.native_polygons, in_lists(&L::polygons));
  o.face_normals = held(s.face_normals, b.face_normals, in(&M::face_normals));
  o.face_planes = held(s.face_planes, b.face_planes, in_lists(&L::planes));
  o.face_uvs = held(s.face_uvs, b.face_uvs, in(&M::face_uvs));
  o.corner_normals = held(s.corner_normals, b.corner_normals, in(&M::corner_normals));
  o.native_normals = held(s.native_normals, b.native_normals, in(&M::plane_normals));
  o.shade_modes = held(s.bytes, b.shade_modes, in(&M::face_kinds));
  o.face_materials = held(s.materials, b.face_materials, in_lists(&L::face_materials));
  o.light_table = copied(s.light_tables, b.light_table);
  o.edges = held(s.edges, b.edges, in_lists(&L::edges));
  o.edge_materials = held(s.materials, b.edge_materials, in_lists(&L::edge_materials));
  o.edge_extensions = held(s.edge_extensions, b.edge_extensions, in_lists(&L::extensions));
  o.has_receipts = b.edge_receipts.has_value();
  if (b.edge_receipts) o.edge_receipts = held(s.edge_receipts, *b.edge_receipts, in_lists(&L::receipts));
  o.painter_program = held(s.painter_programs, b.painter_program, in(&M::painter_ops));
  o.on_surface = b.world_surface.has_value();
  o.surface_waves = b.world_surface ? b.world_surface->wave : 0;
  o.record.world_surface.reset();
}

qel_render::ModelBodySubmission& ModelTreeSubmissionBuffer::body_record() {
  Storage& s = storage_;
  if (s.body_pending) {
    s.bodies.back() = OwnedBody();
  } else {
    s.bodies.emplace_back();
    s.body_pending = true;
  }
  return s.bodies.back().record;
}

void ModelTreeSubmissionBuffer::append_billboards(const qel_render::ModelBillboardSubmission& b) {
  Storage& s = storage_;
  const qel_formats::models::MaterializedModel* room = s.rooms_used > 0 ? s.rooms[s.rooms_used - 1].get() : nullptr;
  s.entries.push_back({OwnedSubmission::Kind::Billboards, static_cast<std::uint32_t>(s.billboard_sets.size())});
  const ModelBillboardLists* lists =
      s.billboard_rooms_used > 0 ? s.billboard_rooms[s.billboard_rooms_used - 1].get() : nullptr;
  const auto in_lists = [&](const auto& list) { return lists != nullptr ? &(lists->*list) : nullptr; };
  using L = ModelBillboardLists;
  OwnedBillboards& o = s.billboard_sets.emplace_back(b);
  o.vertices = held(s.vertices, b.vertices, room != nullptr ? &room->positions : nullptr);
  o.hidden_vertices = copied(s.bytes, b.hidden_vertices);
  o.vertex_slots = held(s.vertex_slots, b.vertex_slots, in_lists(&L::slots));
  o.billboards = held(s.billboards, b.billboards, in_lists(&L::billboards));
  o.billboard_materials = held(s.billboard_materials, b.billboard_materials, in_lists(&L::materials));
  o.native_view_points = copied(s.native_view_points, b.native_view_points);
}

qel_formats::models::MaterializedModel& ModelTreeSubmissionBuffer::node_room() {
  Storage& s = storage_;
  if (s.rooms_used == s.rooms.size()) s.rooms.push_back(std::make_unique<qel_formats::models::MaterializedModel>());
  return *s.rooms[s.rooms_used++];
}

ModelBodyLists& ModelTreeSubmissionBuffer::body_room() {
  Storage& s = storage_;
  if (s.body_rooms_used == s.body_rooms.size()) s.body_rooms.push_back(std::make_unique<ModelBodyLists>());
  return *s.body_rooms[s.body_rooms_used++];
}

ModelBillboardLists& ModelTreeSubmissionBuffer::billboard_room() {
  Storage& s = storage_;
  if (s.billboard_rooms_used == s.billboard_rooms.size())
    s.billboard_rooms.push_back(std::make_unique<ModelBillboardLists>());
  return *s.billboard_rooms[s.billboard_rooms_used++];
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
  rooms_used = 0;
  body_rooms_used = 0;
  billboard_rooms_used = 0;
  body_pending = false;
}

const qel_render::ModelBodySubmission& ModelTreeSubmissionBuffer::Storage::body(
    OwnedBody& o, const std::optional<qel_render::projection::WorldSurfaceProjection>& surface) const {
  // The record is sent as it lies, pointed at the pools: a body is sent once.
  qel_render::ModelBodySubmission& b = o.record;
  repoint(b.vertices, vertices, o.vertices);
  repoint(b.vertex_kinds, words, o.vertex_kinds);
  repoint(b.vertex_slots, vertex_slots, o.vertex_slots);
  repoint(b.hidden_vertices, bytes, o.hidden_vertices);
  repoint(b.overlay_vertices, bytes, o.overlay_vertices);
  repoint(b.faces, faces, o.faces);
  repoint(b.native_polygons, native_polygons, o.native_polygons);
  repoint(b.face_normals, face_normals, o.face_normals);
  repoint(b.face_planes, face_planes, o.face_planes);
  repoint(b.face_uvs, face_uvs, o.face_uvs);
  repoint(b.corner_normals, corner_normals, o.corner_normals);
  repoint(b.native_normals, native_normals, o.native_normals);
  repoint(b.shade_modes, bytes, o.shade_modes);
  repoint(b.face_materials, materials, o.face_materials);
  repoint(b.light_table, light_tables, o.light_table);
  repoint(b.edges, edges, o.edges);
  repoint(b.edge_materials, materials, o.edge_materials);
  repoint(b.edge_extensions, edge_extensions, o.edge_extensions);
  if (o.has_receipts && !o.edge_receipts.in_room) b.edge_receipts = view(edge_receipts, o.edge_receipts);
  repoint(b.painter_program, painter_programs, o.painter_program);
  if (o.on_surface && surface) {
    b.world_surface = *surface;
    b.world_surface->wave = o.surface_waves;
  }
  return b;
}

const qel_render::ModelBillboardSubmission& ModelTreeSubmissionBuffer::Storage::billboards_of(
    OwnedBillboards& o) const {
  qel_render::ModelBillboardSubmission& b = o.record;
  repoint(b.vertices, vertices, o.vertices);
  repoint(b.hidden_vertices, bytes, o.hidden_vertices);
  repoint(b.vertex_slots, vertex_slots, o.vertex_slots);
  repoint(b.billboards, billboards, o.billboards);
  repoint(b.billboard_materials, billboard_materials, o.billboard_materials);
  repoint(b.native_view_points, native_view_points, o.native_view_points);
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
