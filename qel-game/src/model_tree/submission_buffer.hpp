#pragma once

// Model submissions held back to be sent later, in the order they were made:
// the world pass walks its actors' model trees first and hands everything to
// the renderer at the point of the frame where models are drawn. Each entry
// owns copies of what the direct path only borrows; the terrain a body is
// pinned to is supplied again when the buffer is flushed.
//
// The copies live in one pool per kind of list, which the buffer keeps from
// frame to frame: once the pools have grown to a frame's size, buffering a
// frame allocates nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "qel_formats/models/materialize.hpp"
#include "qel_formats/models/painter.hpp"
#include "qel_render/model_submission.hpp"
#include "qel_render/projection.hpp"
#include "qel_render/renderer.hpp"

namespace qel_game::model_tree {

// A list of a buffered record that was copied into its pool, because it does
// not lie in a room that lives until the flush: which list, and where the copy
// lies. Lists in rooms, and empty ones, are sent as they are.
struct ListCopy {
  enum class List : std::uint8_t {
    Vertices,
    VertexKinds,
    VertexSlots,
    HiddenVertices,
    OverlayVertices,
    Faces,
    NativePolygons,
    FaceNormals,
    FacePlanes,
    FaceUvs,
    CornerNormals,
    NativeNormals,
    ShadeModes,
    FaceMaterials,
    LightTable,
    Edges,
    EdgeMaterials,
    EdgeExtensions,
    EdgeReceipts,
    PainterProgram,
    BillboardVertices,
    BillboardHiddenVertices,
    BillboardVertexSlots,
    Billboards,
    BillboardMaterials,
    NativeViewPoints
  };
  List list = List::Vertices;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

// Which of the buffer's list copies belong to one record.
struct ListCopies {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// A body: its record, whose copied lists are pointed at their copies when it is sent.
struct OwnedBody {
  OwnedBody() = default;
  explicit OwnedBody(const qel_render::ModelBodySubmission& body) : record(body) {}
  qel_render::ModelBodySubmission record;
  ListCopies copies;
  // Of the surface, only whether the body had one and its wave flag.
  bool on_surface = false;
  std::uint8_t surface_waves = 0;
};

struct OwnedBillboards {
  explicit OwnedBillboards(const qel_render::ModelBillboardSubmission& billboards) : record(billboards) {}
  qel_render::ModelBillboardSubmission record;
  ListCopies copies;
};

// One entry of the buffer, in submission order: a body, a node's billboards
// (each by its index in its own list) or the end of a node.
struct OwnedSubmission {
  enum class Kind : std::uint8_t { Body, Billboards, EndOfNode };
  Kind kind = Kind::EndOfNode;
  std::uint32_t index = 0;
};

// The lists a node's body record points at besides the node's geometry (its
// slots, polygons, face planes, materials and edges), and those a renderer
// fills while it builds the record. One set serves the direct path node after
// node; while draws are buffered each node gets a set of its own.
struct ModelBodyLists {
  std::vector<qel_render::ModelVertexSlot> slots;
  std::vector<qel_render::NativePolygon> polygons;
  std::vector<qel_render::FacePlane> planes;
  std::vector<qel_render::ModelMaterial> face_materials;
  std::vector<qel_render::ModelEdge> edges;
  std::vector<std::uint16_t> edge_words;
  std::vector<qel_render::ModelMaterial> edge_materials;
  std::vector<qel_render::EdgeExtension> extensions;
  std::vector<qel_render::EdgeReceipt> receipts;
  std::vector<std::array<std::uint16_t, 3>> faces;
  std::vector<std::uint16_t> override_words;
};

// The same for a node's billboards record.
struct ModelBillboardLists {
  std::vector<qel_render::ModelVertexSlot> slots;
  std::vector<qel_render::ModelBillboard> billboards;
  std::vector<qel_render::BillboardMaterial> materials;
  std::vector<qel_formats::models::MaterializedBillboard> overridden;
};

class ModelTreeSubmissionBuffer {
 public:
  // Copies of a body's or a node's billboards' lists; the end of a node. A
  // body built in the record that body_record() handed out is kept where it
  // lies; any other record is copied.
  void append_body(const qel_render::ModelBodySubmission& body);
  void append_billboards(const qel_render::ModelBillboardSubmission& billboards);
  void append_end();

  // A node to materialise into while draws are buffered. It lives until the
  // flush, so the body and billboards made from it next borrow its lists
  // instead of copying them; after the flush it is handed out again.
  qel_formats::models::MaterializedModel& node_room() { return next_room(storage_.rooms, storage_.rooms_used); }
  // Lists to build a node's body record in while draws are buffered. They
  // live until the flush, so the body appended next borrows them instead of
  // copying them; after the flush they are handed out again.
  ModelBodyLists& body_room() { return next_room(storage_.body_rooms, storage_.body_rooms_used); }
  // A fresh body record to build in place while draws are buffered, so that
  // appending it copies no record; it is to be appended before the next one
  // is asked for.
  qel_render::ModelBodySubmission& body_record();
  ModelBillboardLists& billboard_room() { return next_room(storage_.billboard_rooms, storage_.billboard_rooms_used); }

  bool empty() const { return storage_.entries.empty(); }
  std::size_t size() const { return storage_.entries.size(); }

  // Sends every entry in order and leaves the buffer empty. A body that was on
  // a surface is put on `surface` (its terrain, wave clock and slants) keeping
  // its own wave flag; without `surface` no body is on one.
  void flush(qel_render::Renderer& renderer,
             const std::optional<qel_render::projection::WorldSurfaceProjection>& surface);

 private:
  // The next room of a kind, made when every room made so far is in use.
  template <class Room>
  static Room& next_room(std::vector<std::unique_ptr<Room>>& rooms, std::size_t& used) {
    if (used == rooms.size()) [[unlikely]]
      rooms.push_back(std::make_unique<Room>());
    return *rooms[used++];
  }

  struct Storage {
    std::vector<OwnedSubmission> entries;
    std::vector<OwnedBody> bodies;
    std::vector<OwnedBillboards> billboard_sets;
    std::vector<ListCopy> copies;
    std::vector<std::array<double, 3>> vertices;
    std::vector<std::uint16_t> words;
    std::vector<std::uint8_t> bytes;
    std::vector<qel_render::ModelVertexSlot> vertex_slots;
    std::vector<std::array<std::uint16_t, 3>> faces;
    std::vector<qel_render::NativePolygon> native_polygons;
    std::vector<qel_render::Normal> face_normals;
    std::vector<qel_render::FacePlane> face_planes;
    std::vector<qel_render::FaceUvs> face_uvs;
    std::vector<qel_render::CornerNormals> corner_normals;
    std::vector<qel_render::NativeNormals> native_normals;
    std::vector<qel_render::ModelMaterial> materials;
    std::vector<qel_render::LightEntry> light_tables;
    ListCopy last_light_table;  // size 0: none copied yet
    std::vector<qel_render::ModelEdge> edges;
    std::vector<qel_render::EdgeExtension> edge_extensions;
    std::vector<qel_render::EdgeReceipt> edge_receipts;
    std::vector<qel_formats::models::painter::ModelPainterOp> painter_programs;
    std::vector<qel_render::ModelBillboard> billboards;
    std::vector<qel_render::BillboardMaterial> billboard_materials;
    std::vector<qel_render::NativeViewPoint> native_view_points;
    std::vector<std::unique_ptr<qel_formats::models::MaterializedModel>> rooms;
    std::size_t rooms_used = 0;
    std::vector<std::unique_ptr<ModelBodyLists>> body_rooms;
    std::size_t body_rooms_used = 0;
    std::vector<std::unique_ptr<ModelBillboardLists>> billboard_rooms;
    std::size_t billboard_rooms_used = 0;
    // The last of `bodies` is a record handed out to be built, not yet appended.
    bool body_pending = false;

    // Empties every list, keeping its room.
    void clear();
    // The entry's record pointed at its lists (and the surface), ready to send.
    const qel_render::ModelBodySubmission& body(
        OwnedBody& owned, const std::optional<qel_render::projection::WorldSurfaceProjection>& surface) const;
    const qel_render::ModelBillboardSubmission& billboards_of(OwnedBillboards& owned) const;
  };

  Storage storage_;
};

}  // namespace qel_game::model_tree
