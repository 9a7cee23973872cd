#pragma once

// Model submissions held back to be sent later, in the order they were made:
// the world pass walks its actors' model trees first and hands everything to
// the renderer at the point of the frame where models are drawn. Each entry
// owns copies of what the direct path only borrows; the terrain a body is
// pinned to is supplied again when the buffer is flushed.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "qel_formats/models/painter.hpp"
#include "qel_render/model_submission.hpp"
#include "qel_render/projection.hpp"
#include "qel_render/renderer.hpp"

namespace qel_game::model_tree {

// A body with every list it refers to.
struct OwnedBody {
  qel_render::ModelBodySubmission record;  // lists re-pointed at the copies below when sent
  std::vector<std::array<double, 3>> vertices;
  std::vector<std::uint16_t> vertex_kinds;
  std::vector<qel_render::ModelVertexSlot> vertex_slots;
  std::vector<std::uint8_t> hidden_vertices;
  std::vector<std::uint8_t> overlay_vertices;
  std::vector<std::array<std::uint16_t, 3>> faces;
  std::vector<qel_render::NativePolygon> native_polygons;
  std::vector<qel_render::Normal> face_normals;
  std::vector<qel_render::FacePlane> face_planes;
  std::vector<qel_render::FaceUvs> face_uvs;
  std::vector<qel_render::CornerNormals> corner_normals;
  std::vector<qel_render::NativeNormals> native_normals;
  std::vector<std::uint8_t> shade_modes;
  std::vector<qel_render::ModelMaterial> face_materials;
  std::vector<qel_render::LightEntry> light_table;
  std::vector<qel_render::ModelEdge> edges;
  std::vector<qel_render::ModelMaterial> edge_materials;
  std::vector<qel_render::EdgeExtension> edge_extensions;
  std::optional<std::vector<qel_render::EdgeReceipt>> edge_receipts;
  std::vector<qel_formats::models::painter::ModelPainterOp> painter_program;
  // Of the surface, only whether the body had one and its wave flag.
  bool on_surface = false;
  std::uint8_t surface_waves = 0;

  static OwnedBody copy_of(const qel_render::ModelBodySubmission& body);
  // The record pointing at this entry's lists, on `surface` when it had one.
  qel_render::ModelBodySubmission borrow(const std::optional<qel_render::projection::WorldSurfaceProjection>& surface) const;
};

struct OwnedBillboards {
  qel_render::ModelBillboardSubmission record;
  std::vector<std::array<double, 3>> vertices;
  std::vector<std::uint8_t> hidden_vertices;
  std::vector<qel_render::ModelVertexSlot> vertex_slots;
  std::vector<qel_render::ModelBillboard> billboards;
  std::vector<qel_render::BillboardMaterial> billboard_materials;
  std::vector<qel_render::NativeViewPoint> native_view_points;

  static OwnedBillboards copy_of(const qel_render::ModelBillboardSubmission& billboards);
  qel_render::ModelBillboardSubmission borrow() const;
};

struct EndOfNode {};

using OwnedSubmission = std::variant<OwnedBody, OwnedBillboards, EndOfNode>;

class ModelTreeSubmissionBuffer {
 public:
  void append(OwnedSubmission entry) { entries_.push_back(std::move(entry)); }
  const std::vector<OwnedSubmission>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

  // Sends every entry in order and leaves the buffer empty. A body that was on
  // a surface is put on `surface` (its terrain, wave clock and slants) keeping
  // its own wave flag; without `surface` no body is on one.
  void flush(qel_render::Renderer& renderer,
             const std::optional<qel_render::projection::WorldSurfaceProjection>& surface);

 private:
  std::vector<OwnedSubmission> entries_;
};

}  // namespace qel_game::model_tree
