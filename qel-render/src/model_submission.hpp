#pragma once

// What the model-tree presentation hands a renderer for one model body, one
// node's billboards and the world sprites of a frame. Both backends read these
// records and neither keeps them: every list is a view of the caller's data,
// which must stay alive for the call. A list may be shorter than the vertex,
// face or edge count; readers check every index against the list's own length
// and fall back to a default, so a missing entry is never an error.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "qel_formats/models/painter.hpp"
#include "qel_render/projection.hpp"

namespace qel_render {

// The material of a face, an edge or a billboard.
struct ModelMaterial {
  // 1: `texture_key` names a texture. Any other value is an untextured
  // material; on edges, `MATERIAL_ABSENT` marks an edge without a material.
  std::uint32_t textured = 0;
  // A key of the renderer's texture table, else a texture of its own.
  std::uint32_t texture_key = 0;
  // 1: the colour is `colour_word` expanded and multiplied by `colour`.
  std::uint8_t colour_from_word = 0;
  std::uint16_t colour_word = 0;  // RGB555
  std::array<float, 3> colour{1.0f, 1.0f, 1.0f};
  std::array<float, 3> emissive{};
  std::uint8_t blend = 0;         // 0 opaque, 1 additive, 2 half
  std::uint8_t shade_level = 31;  // palette shade row of unlit faces and edges
  friend bool operator==(const ModelMaterial&, const ModelMaterial&) = default;
};

inline constexpr std::uint32_t MATERIAL_TEXTURED = 1;
inline constexpr std::uint32_t MATERIAL_ABSENT = 2;

// One light level's look: red, green and blue in 128ths (128 is 1.0) and a
// palette shade row.
struct LightEntry {
  std::uint8_t red = 128;
  std::uint8_t green = 128;
  std::uint8_t blue = 128;
  std::uint8_t shade = 31;
  friend bool operator==(const LightEntry&, const LightEntry&) = default;
};

// The program slot a vertex came from. Kind 1: the vertex already lies in the
// world at `world`; above 1: derived from its two parent vertices.
struct ModelVertexSlot {
  std::uint16_t kind = 0;
  std::uint16_t first_parent = 0;
  std::uint16_t second_parent = 0;
  std::array<double, 3> world{};
};

inline constexpr std::uint16_t SLOT_KIND_WORLD = 1;

// The polygon a triangle was cut from; its corners decide near-plane admission.
struct NativePolygon {
  std::uint16_t extra_corners = 0;  // 0 triangle, 1 quad, 2 or more never drawn
  std::array<std::uint16_t, 4> corners{};
};

// A face's plane, for the back-face test: the point in model-local units and
// the integer normal.
struct FacePlane {
  std::uint32_t present = 0;  // 1 = present
  std::array<double, 3> point{};
  std::array<std::int32_t, 3> normal{};
};

using FaceUvs = std::array<std::array<float, 2>, 3>;
using Normal = std::array<float, 3>;
using CornerNormals = std::array<Normal, 3>;
// The face normal, then the three corner normals, in fixed point.
using NativeNormals = std::array<std::array<std::int32_t, 3>, 4>;

// How a face is lit.
inline constexpr std::uint8_t SHADE_UNLIT = 0;
inline constexpr std::uint8_t SHADE_FLAT = 1;
inline constexpr std::uint8_t SHADE_PER_CORNER = 2;

struct ModelEdge {
  std::uint8_t thick = 0;  // 1: a screen-space quad; otherwise a one-pixel line
  std::int16_t width = 0;
  std::uint16_t start = 0;  // vertex indices
  std::uint16_t end = 0;
};

// How far a thick edge is lengthened at both ends (A, B); A = B is not drawn.
using EdgeExtension = std::array<std::uint16_t, 2>;

// An edge endpoint as the presentation met it, in native screen coordinates.
struct NativeEndpoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t depth = 0;
  std::uint8_t state = 0;
};

// The first endpoint's state byte is also the receipt's kind.
struct EdgeReceipt {
  NativeEndpoint first;
  NativeEndpoint second;
};

// How a body meets the scene's depth buffer. Tag 0 draws against the scene,
// 1 without the depth test, 2 or more at a fixed eye distance (hundredths of a
// world unit) for every fragment.
struct ModelDepthPolicy {
  std::uint32_t tag = 0;
  std::int32_t fixed_distance = 0;

  static constexpr ModelDepthPolicy scene() { return {0, 0}; }
  static constexpr ModelDepthPolicy disabled() { return {1, 0}; }
  static constexpr ModelDepthPolicy fixed(std::int32_t distance) { return {2, distance}; }
  bool is_scene() const { return tag == 0; }
  bool is_disabled() const { return tag == 1; }
  bool is_fixed() const { return tag >= 2; }
};

// World positions the caller supplies for external-frame vertices (kind 14).
struct ExternalFrameSlot {
  std::uint32_t present = 0;  // 1 = present
  std::array<float, 3> position{};
};
struct ExternalFrame {
  enum class Kind : std::uint8_t { Unset, Point, Slots };
  Kind kind = Kind::Unset;
  std::array<float, 3> point{};  // Point
  std::array<ExternalFrameSlot, 32> slots{};

  static ExternalFrame at(const std::array<float, 3>& p) { return {Kind::Point, p, {}}; }
};

enum class ModelFogSource : std::uint8_t { Scene = 0, Off = 1, Explicit = 2, Raw = 3, Centi = 4 };

struct ModelFog {
  ModelFogSource source = ModelFogSource::Scene;
  std::uint8_t enabled = 0;  // read by `Raw` only; 1 = on
  float near = 0.0f;         // `Explicit`, world units
  float far = 0.0f;
  std::int32_t near_fixed = 0;  // `Raw`: world units × 256; `Centi`: hundredths
  std::int32_t far_fixed = 0;
  std::array<float, 3> colour{};
};

// Vertex kinds placed specially.
inline constexpr std::uint16_t VERTEX_KIND_ALIAS = 12;
inline constexpr std::uint16_t VERTEX_KIND_SKY_PIN = 13;
inline constexpr std::uint16_t VERTEX_KIND_EXTERNAL_FRAME = 14;

// One model body. Faces are drawn strictly in list order: it is the painter
// order the presentation worked out.
struct ModelBodySubmission {
  // Vertices; `vertices` sets the count, and an empty list draws nothing.
  std::span<const std::array<double, 3>> vertices;  // model-local units
  std::span<const std::uint16_t> vertex_kinds;
  std::span<const ModelVertexSlot> vertex_slots;
  std::span<const std::uint8_t> hidden_vertices;   // nonzero: not resolved
  std::span<const std::uint8_t> overlay_vertices;  // 1: lies on a surface

  // Faces; `faces` sets the count.
  std::span<const std::array<std::uint16_t, 3>> faces;
  std::span<const NativePolygon> native_polygons;
  std::span<const Normal> face_normals;  // model-local
  std::span<const FacePlane> face_planes;
  std::span<const FaceUvs> face_uvs;
  std::span<const CornerNormals> corner_normals;
  std::span<const NativeNormals> native_normals;
  std::span<const std::uint8_t> shade_modes;
  std::span<const ModelMaterial> face_materials;

  // Lighting, by light level 0 to 7.
  std::span<const LightEntry> light_table;
  std::uint32_t native_lighting = 0;  // bit 0: the fixed-point rule
  std::array<std::int32_t, 3> native_light{};
  std::array<std::int32_t, 3> light_vector{};
  std::int32_t light_bias = 0;

  // Edges. The extensions must be exactly as many as the edges, and so must
  // the receipts when there are any, or nothing of them is drawn.
  std::span<const ModelEdge> edges;
  std::span<const ModelMaterial> edge_materials;
  std::span<const EdgeExtension> edge_extensions;
  std::optional<std::span<const EdgeReceipt>> edge_receipts;
  std::uint32_t edge_projection_mode = 0;
  // Its first word and the low byte of its second also select how the
  // screen path projects edge endpoints.
  projection::NativeScreenProjection native_screen;

  // Placement: world = origin + basis × (local × scale / 100).
  std::array<float, 9> basis{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};  // row-major
  std::array<float, 3> origin{};
  float scale = 100.0f;      // percent
  std::uint16_t radius = 0;  // model-local units around the origin

  ModelDepthPolicy depth_policy;
  ExternalFrame external_frame;
  std::optional<projection::WorldSurfaceProjection> world_surface;
  ModelFog fog;
  std::uint8_t use_overlay_vertices = 0;
  std::uint8_t raised_faces = 0;    // bit 0: every face raised onto the surface
  std::uint8_t admission_mode = 0;  // 0 off, 1 raw units, other hundredths
  std::uint8_t vertex_policy = 0;   // 0 to 3

  // Painter order, which the software backend draws by. Placement 0 makes the
  // body a painter node of its own, 1 a child that hangs at `attach_key` of the
  // node drawn before it, 2 a flat body inside an ordered run. The program
  // orders the node's faces, edges, billboards, children (`Instance` ops, whose
  // index is the child's attach key) and depth groups; an empty program draws
  // faces, edges and billboards in list order.
  std::uint8_t painter_placement = 0;
  std::uint32_t attach_key = 0;
  std::span<const qel_formats::models::painter::ModelPainterOp> painter_program;
  // Ordered run of a flat body: 0 none, 1 after everything else of its list,
  // any other value at `ordered_run_key`.
  std::uint32_t ordered_run_mode = 0;
  std::int32_t ordered_run_key = 0;
};

inline constexpr std::uint8_t PAINTER_NODE = 0;
inline constexpr std::uint8_t PAINTER_CHILD = 1;
inline constexpr std::uint8_t PAINTER_FLAT = 2;

// One billboard of a node, hung on a vertex.
struct ModelBillboard {
  std::uint16_t vertex = 0;
  std::uint16_t size = 0;   // model-local units
  std::uint16_t angle = 0;  // 65,536 to a turn
  std::uint8_t sized = 0;   // 1: sized by the sprite's aspect and fogged on its own
};

struct BillboardMaterial {
  ModelMaterial material;
  std::uint16_t width = 0;  // the sprite's size
  std::uint16_t height = 0;
  std::uint8_t blend = 0;  // the billboard's own, in place of the material's
};

// A billboard vertex as the presentation already sees it in native view space;
// used when bit 0 of `flag` is set.
struct NativeViewPoint {
  std::uint8_t flag = 0;
  std::array<std::int32_t, 3> view{};
};

// A node's billboards, with the placement fields of its body.
struct ModelBillboardSubmission {
  std::span<const std::array<double, 3>> vertices;
  std::span<const std::uint8_t> hidden_vertices;
  std::span<const ModelVertexSlot> vertex_slots;
  std::array<float, 9> basis{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  std::array<float, 3> origin{};
  float scale = 100.0f;
  std::uint16_t radius = 0;
  ModelFog fog;
  ModelDepthPolicy depth_policy;
  std::uint8_t admission_mode = 0;
  std::span<const ModelBillboard> billboards;
  std::span<const BillboardMaterial> billboard_materials;
  std::span<const NativeViewPoint> native_view_points;
  // As for bodies: billboards drawn on their own go into this ordered run.
  std::uint32_t ordered_run_mode = 0;
  std::int32_t ordered_run_key = 0;
};

inline constexpr std::uint32_t WORLD_SPRITE_FLOATING = 2;
inline constexpr std::uint8_t WORLD_SPRITE_MIRRORED = 0x01;
inline constexpr std::uint8_t WORLD_SPRITE_CENTRED = 0x04;
inline constexpr std::uint8_t WORLD_SPRITE_AT_LEAST_A_PIXEL = 0x08;

// A free camera-facing sprite in the world. The fields before `texture` are the
// first release's own form, which the software backend draws while a native
// world viewport is in use; kind 2 (and every sprite the OpenGL backend draws)
// takes the floating-point fields from `texture` on.
struct WorldSprite {
  std::uint32_t kind = WORLD_SPRITE_FLOATING;  // bit 0: a shadow is drawn under it
  std::uint32_t shadow_colour = 0;             // RGB565
  std::int16_t shadow_ground_raw = 0;          // height of the ground the shadow lies on
  std::uint8_t shadow_size = 0;
  std::int32_t scale = 256;  // size in 256ths of the material's
  std::int32_t fog_near_raw = 0;
  std::int32_t fog_far_raw = 0x7FFFFFFF;
  std::array<std::int16_t, 3> position_raw{};
  std::int16_t shadow_half_length = 0;
  std::int16_t depth_bias = 0;
  std::uint8_t flags = 0;  // WORLD_SPRITE_* bits

  std::uint32_t texture = 0;
  std::array<float, 3> position{};  // the centre, world units
  float width = 0.0f;
  float height = 0.0f;
  float angle = 0.0f;  // radians, in the view plane
  std::array<float, 4> colour{1.0f, 1.0f, 1.0f, 1.0f};
  std::int32_t depth_key = 0;  // larger keys are drawn first
  std::uint8_t fogged = 0;
  std::uint8_t fog_amount = 0;
  std::uint8_t blend = 0;
  std::uint8_t shade_level = 31;
};

// A camera-facing quad in world units; corners in the order of the texture
// coordinates (0, 0), (1, 0), (1, 1), (0, 1).
struct SpriteQuad {
  ModelMaterial material;
  std::array<std::array<float, 3>, 4> corners{};
  float alpha = 1.0f;
  std::array<float, 3> fog_colour{};
  std::uint8_t fogged = 0;      // 1: `fog_amount` applies
  std::uint8_t fog_amount = 0;  // 0 to 255
};

}  // namespace qel_render
