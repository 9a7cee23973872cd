/*
 * Queues body and billboard records during a frame and replays them to a renderer later, in the
 * order they were appended. Appending stores the record, leaves spans that point into the latest
 * room untouched, and copies other non-empty lists into shared pools, noting each copy as an
 * offset and size. Flushing takes the whole storage out, turns those notes back into spans once
 * the pools have stopped growing, and sends each entry. The emptied storage is then put back, so
 * that its capacity and rooms serve the next frame.
 */
#include "qel_game/model_tree/submission_buffer.hpp"

#include <cstring>
#include <type_traits>
#include <utility>

namespace qel_game::model_tree {

namespace {

using List = ListCopy::List;

// Whether the list lies within the room's list.
template <class T>
bool lies_in(std::span<const T> list, const std::vector<T>* room_list) {
  // Both ends must fall inside the room's list. With 10 elements in the room, a span of 3 starting
  // at element 4 is inside, while one starting at element 8 would end at 11 and is not.
  return room_list != nullptr && list.data() >= room_list->data() &&
         list.data() + list.size() <= room_list->data() + room_list->size();
}

template <class T>
[[gnu::noinline]] void copy_into(std::vector<ListCopy>& copies, List id, std::span<const T> list,
                                 std::vector<T>& pool) {
  // The offset is the pool's size before the insert, so the note has to be pushed first: a list of
  // 4 added to a pool of 12 is noted as offset 12, size 4. Offsets survive the pool's
  // reallocation, which pointers would not.
  copies.push_back({id, static_cast<std::uint32_t>(pool.size()), static_cast<std::uint32_t>(list.size())});
  pool.insert(pool.end(), list.begin(), list.end());
}

// Copies a record's list into its pool unless it is empty or lies in the room
// (a list of the node materialised there, or of the lists built for it).
// Buffered nodes build nearly every list in their rooms, so the check is kept
// inline and the copy out of the way.
template <class T>
[[gnu::always_inline]] inline void keep(std::vector<ListCopy>& copies, List id, std::span<const T> list,
                                        std::vector<T>& pool, const std::vector<T>* room_list = nullptr) {
  // A skipped list keeps the span the caller set, so the room it points into must not have that
  // vector resized or refilled before the flush. With no room list given, a non-empty list is
  // copied.
  if (list.empty() || lies_in(list, room_list)) [[likely]]
    return;
  copy_into(copies, id, list, pool);
}

template <class T>
std::span<const T> view(const std::vector<T>& pool, const ListCopy& copy) {
  // Such a span is good only while the pool does not grow, which is why views are made at the
  // flush and not when the list is copied.
  return std::span<const T>(pool).subspan(copy.offset, copy.size);
}

// Runs its action when the scope ends, however it ends.
template <class F>
class OnExit {
 public:
  explicit OnExit(F action) : action_(std::move(action)) {}
  // This also runs while an exception unwinds. Destructors are noexcept by default, so an action
  // that throws would end the program.
  ~OnExit() { action_(); }
  // A copy would run the action a second time.
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;

 private:
  F action_;
};

}  // namespace

void ModelTreeSubmissionBuffer::append_body(const qel_render::ModelBodySubmission& b) {
  Storage& s = storage_;
  // Only the room handed out last is looked at. A list lying in an earlier room fails the test and
  // is copied, which costs time but gives the same result.
  const qel_formats::models::MaterializedModel* room = s.rooms_used > 0 ? s.rooms[s.rooms_used - 1].get() : nullptr;
  const ModelBodyLists* lists = s.body_rooms_used > 0 ? s.body_rooms[s.body_rooms_used - 1].get() : nullptr;
  // Takes a pointer to member and yields the address of that vector in the current room. Null,
  // when there is no room, makes keep() copy the list.
  const auto in = [&](const auto& list) { return room != nullptr ? &(room->*list) : nullptr; };
  const auto in_lists = [&](const auto& list) { return lists != nullptr ? &(lists->*list) : nullptr; };
  using M = qel_formats::models::MaterializedModel;
  using L = ModelBodyLists;
  // The record handed out by body_record() is recognised by its address. The pending flag is
  // tested first because it guarantees that bodies is not empty when back() is called.
  const bool in_place = s.body_pending && &b == &s.bodies.back().record;
  // This must happen before the entry's index is worked out. With 3 bodies of which the last was
  // abandoned, the pop leaves 2 and the new body gets index 2; built in place, the last of 3 also
  // gets index 2.
  if (s.body_pending && !in_place) s.bodies.pop_back();  // handed out but not appended: no entry
  s.body_pending = false;
  s.entries.push_back(
      {OwnedSubmission::Kind::Body, static_cast<std::uint32_t>(in_place ? s.bodies.size() - 1 : s.bodies.size())});
  // When built in place, b and o.record are the same object, so a change to the record below also
  // changes what b reads.
  OwnedBody& o = in_place ? s.bodies.back() : s.bodies.emplace_back(b);
  std::vector<ListCopy>& c = s.copies;
  o.copies.first = static_cast<std::uint32_t>(c.size());
  keep(c, List::Vertices, b.vertices, s.vertices, in(&M::positions));
  keep(c, List::VertexKinds, b.vertex_kinds, s.words, in(&M::vertex_kinds));
  keep(c, List::VertexSlots, b.vertex_slots, s.vertex_slots, in_lists(&L::slots));
  // No room holds this list, so it is copied whenever it is not empty. The byte pool also takes
  // overlay vertices and shade modes; their offsets keep them apart.
  keep(c, List::HiddenVertices, b.hidden_vertices, s.bytes);
  keep(c, List::OverlayVertices, b.overlay_vertices, s.bytes, in(&M::on_water_surface));
  keep(c, List::Faces, b.faces, s.faces, in(&M::triangles));
  keep(c, List::NativePolygons, b.native_polygons, s.native_polygons, in_lists(&L::polygons));
  keep(c, List::FaceNormals, b.face_normals, s.face_normals, in(&M::face_normals));
  keep(c, List::FacePlanes, b.face_planes, s.face_planes, in_lists(&L::planes));
  keep(c, List::FaceUvs, b.face_uvs, s.face_uvs, in(&M::face_uvs));
  keep(c, List::CornerNormals, b.corner_normals, s.corner_normals, in(&M::corner_normals));
  keep(c, List::NativeNormals, b.native_normals, s.native_normals, in(&M::plane_normals));
  keep(c, List::ShadeModes, b.shade_modes, s.bytes, in(&M::face_kinds));
  keep(c, List::FaceMaterials, b.face_materials, s.materials, in_lists(&L::face_materials));
  // The bodies of a frame nearly all share one light table: one equal to the
  // last copied is not copied again.
  static_assert(std::has_unique_object_representations_v<qel_render::LightEntry>);
  // Only the last copied table is compared, so tables A, A, B, A are stored as A, B, A. The size
  // test comes before memcmp, which keeps the comparison within both tables, and size 0 means
  // there is nothing to compare with.
  const ListCopy& last = s.last_light_table;
  const bool as_last = last.size != 0 && last.size == b.light_table.size() &&
                       std::memcmp(b.light_table.data(), s.light_tables.data() + last.offset,
                                   last.size * sizeof(qel_render::LightEntry)) == 0;
  if (as_last) {
    // The same note is used again, so several records may point at one range of the pool.
    c.push_back(last);
  } else if (!b.light_table.empty()) {
    copy_into(c, List::LightTable, b.light_table, s.light_tables);
    s.last_light_table = c.back();
  }
  keep(c, List::Edges, b.edges, s.edges, in_lists(&L::edges));
  keep(c, List::EdgeMaterials, b.edge_materials, s.materials, in_lists(&L::edge_materials));
  keep(c, List::EdgeExtensions, b.edge_extensions, s.edge_extensions, in_lists(&L::extensions));
  if (b.edge_receipts) keep(c, List::EdgeReceipts, *b.edge_receipts, s.edge_receipts, in_lists(&L::receipts));
  keep(c, List::PainterProgram, b.painter_program, s.painter_programs, in(&M::painter_ops));
  // The notes of one record lie side by side in copies, so a start and a count describe them: from
  // 5 to 9 notes gives first 5, count 4.
  o.copies.count = static_cast<std::uint32_t>(c.size()) - o.copies.first;
  o.on_surface = b.world_surface.has_value();
  o.surface_waves = b.world_surface ? b.world_surface->wave : 0;
  // The surface is cleared only after its presence and wave flag are saved, because b may be this
  // very record.
  o.record.world_surface.reset();
}

// Kept out of line, so that the drawing code around it is compiled as it is
// without a buffer.
[[gnu::noinline]] qel_render::ModelBodySubmission& ModelTreeSubmissionBuffer::body_record() {
  Storage& s = storage_;
  // At most one record is pending, and it is the last of bodies. Asking again without appending
  // resets that record, so no spans of the abandoned build remain. The returned reference holds
  // only until bodies grows or is cleared.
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
  // The index is the size before the record is added below, so it names the new set.
  s.entries.push_back({OwnedSubmission::Kind::Billboards, static_cast<std::uint32_t>(s.billboard_sets.size())});
  const ModelBillboardLists* lists =
      s.billboard_rooms_used > 0 ? s.billboard_rooms[s.billboard_rooms_used - 1].get() : nullptr;
  const auto in_lists = [&](const auto& list) { return lists != nullptr ? &(lists->*list) : nullptr; };
  using L = ModelBillboardLists;
  OwnedBillboards& o = s.billboard_sets.emplace_back(b);
  std::vector<ListCopy>& c = s.copies;
  o.copies.first = static_cast<std::uint32_t>(c.size());
  keep(c, List::BillboardVertices, b.vertices, s.vertices, room != nullptr ? &room->positions : nullptr);
  keep(c, List::BillboardHiddenVertices, b.hidden_vertices, s.bytes);
  keep(c, List::BillboardVertexSlots, b.vertex_slots, s.vertex_slots, in_lists(&L::slots));
  keep(c, List::Billboards, b.billboards, s.billboards, in_lists(&L::billboards));
  keep(c, List::BillboardMaterials, b.billboard_materials, s.billboard_materials, in_lists(&L::materials));
  keep(c, List::NativeViewPoints, b.native_view_points, s.native_view_points);
  o.copies.count = static_cast<std::uint32_t>(c.size()) - o.copies.first;
}

// The index is a filler; flush() does not read it for this kind.
void ModelTreeSubmissionBuffer::append_end() { storage_.entries.push_back({OwnedSubmission::Kind::EndOfNode, 0}); }

void ModelTreeSubmissionBuffer::Storage::clear() {
  entries.clear();
  bodies.clear();
  billboard_sets.clear();
  copies.clear();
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
  // The note must go together with the pool: a stale offset would make the next append_body()
  // compare against elements that no longer exist.
  last_light_table = {};
  edges.clear();
  edge_extensions.clear();
  edge_receipts.clear();
  painter_programs.clear();
  billboards.clear();
  billboard_materials.clear();
  native_view_points.clear();
  // Only the counts go back to zero. The rooms stay allocated with their old contents, and
  // next_room() hands them out in that state, so whoever fills one must replace what is there.
  rooms_used = 0;
  body_rooms_used = 0;
  billboard_rooms_used = 0;
  body_pending = false;
}

const qel_render::ModelBodySubmission& ModelTreeSubmissionBuffer::Storage::body(
    OwnedBody& o, const std::optional<qel_render::projection::WorldSurfaceProjection>& surface) const {
  // The record is sent as it lies, its copied lists pointed at the pools: a body is sent once.
  qel_render::ModelBodySubmission& b = o.record;
  // Only lists that were copied are redirected; the remaining spans still point into rooms or are
  // empty. The method is const for the pools but writes to the record passed in.
  for (const ListCopy& copy : std::span<const ListCopy>(copies).subspan(o.copies.first, o.copies.count)) {
    switch (copy.list) {
      case List::Vertices:
        b.vertices = view(vertices, copy);
        break;
      case List::VertexKinds:
        b.vertex_kinds = view(words, copy);
        break;
      case List::VertexSlots:
        b.vertex_slots = view(vertex_slots, copy);
        break;
      case List::HiddenVertices:
        b.hidden_vertices = view(bytes, copy);
        break;
      case List::OverlayVertices:
        b.overlay_vertices = view(bytes, copy);
        break;
      case List::Faces:
        b.faces = view(faces, copy);
        break;
      case List::NativePolygons:
        b.native_polygons = view(native_polygons, copy);
        break;
      case List::FaceNormals:
        b.face_normals = view(face_normals, copy);
        break;
      case List::FacePlanes:
        b.face_planes = view(face_planes, copy);
        break;
      case List::FaceUvs:
        b.face_uvs = view(face_uvs, copy);
        break;
      case List::CornerNormals:
        b.corner_normals = view(corner_normals, copy);
        break;
      case List::NativeNormals:
        b.native_normals = view(native_normals, copy);
        break;
      case List::ShadeModes:
        b.shade_modes = view(bytes, copy);
        break;
      case List::FaceMaterials:
        b.face_materials = view(materials, copy);
        break;
      case List::LightTable:
        b.light_table = view(light_tables, copy);
        break;
      case List::Edges:
        b.edges = view(edges, copy);
        break;
      case List::EdgeMaterials:
        b.edge_materials = view(materials, copy);
        break;
      case List::EdgeExtensions:
        b.edge_extensions = view(edge_extensions, copy);
        break;
      case List::EdgeReceipts:
        b.edge_receipts = view(edge_receipts, copy);
        break;
      case List::PainterProgram:
        b.painter_program = view(painter_programs, copy);
        break;
      default:
        break;
    }
  }
  // Both are needed: a body that had no surface does not gain one here, and without a supplied
  // surface the record stays without. If the supplied wave is 1 and the body's was 0, it is sent
  // with 0.
  if (o.on_surface && surface) {
    b.world_surface = *surface;
    b.world_surface->wave = o.surface_waves;
  }
  return b;
}

const qel_render::ModelBillboardSubmission& ModelTreeSubmissionBuffer::Storage::billboards_of(
    OwnedBillboards& o) const {
  qel_render::ModelBillboardSubmission& b = o.record;
  for (const ListCopy& copy : std::span<const ListCopy>(copies).subspan(o.copies.first, o.copies.count)) {
    switch (copy.list) {
      case List::BillboardVertices:
        b.vertices = view(vertices, copy);
        break;
      case List::BillboardHiddenVertices:
        b.hidden_vertices = view(bytes, copy);
        break;
      case List::BillboardVertexSlots:
        b.vertex_slots = view(vertex_slots, copy);
        break;
      case List::Billboards:
        b.billboards = view(billboards, copy);
        break;
      case List::BillboardMaterials:
        b.billboard_materials = view(billboard_materials, copy);
        break;
      case List::NativeViewPoints:
        b.native_view_points = view(native_view_points, copy);
        break;
      default:
        break;
    }
  }
  return b;
}

void ModelTreeSubmissionBuffer::flush(qel_render::Renderer& renderer,
                                      const std::optional<qel_render::projection::WorldSurfaceProjection>& surface) {
  // Taken out first, so that the buffer is empty while its entries are sent;
  // their room comes back afterwards for the next frame.
  Storage taken;
  // The swap moves the vectors' buffers and the room pointers without moving the rooms themselves,
  // so spans borrowed from rooms stay valid.
  std::swap(taken, storage_);
  // Whatever happens while the entries are handed over, none stays behind.
  const OnExit keep_room([&] {
    // The guard is declared after taken and so is destroyed before it, while the storage still
    // exists.
    taken.clear();
    // If something was appended during the sending, those entries are kept and the old storage is
    // freed instead.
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
