#pragma once

// Models as queued primitives: the scene a model node is seen through, its
// points projected to screen vertices with clip codes and fog bytes, and the
// three constructors that turn one face, edge or billboard of a prepared node
// into a record of the primitive queue. Which constructor runs when is the
// painter's business (sw_painter.hpp); how a submission becomes a prepared node
// is sw_model.hpp's.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qel_render/camera.hpp"
#include "qel_render/model_submission.hpp"
#include "qel_render/renderer.hpp"
#include "qel_render/software/queue.hpp"
#include "qel_render/software/terrain.hpp"

namespace qel_render::software::model {

using terrain::GroundProjection;

// Clip code bits beside the outcode bits of terrain.hpp.
inline constexpr std::uint8_t CLIP_REJECTED = 0x40;   // behind the near limit, or not resolved
inline constexpr std::uint8_t CLIP_PROJECTED = 0x80;  // went through the projection

struct ScreenVertex {
  std::array<std::int32_t, 3> view{};  // z is the depth
  std::uint32_t screen = 0;            // x in the low 16 bits, y in the high 16
  std::uint8_t clip = 0;
  std::uint8_t fog = 0;  // 0 clear .. 255 full fog

  std::int16_t x() const { return static_cast<std::int16_t>(screen & 0xFFFF); }
  std::int16_t y() const { return static_cast<std::int16_t>(screen >> 16); }
  std::int32_t depth() const { return view[2]; }
};

constexpr std::uint32_t screen_word(std::int16_t x, std::int16_t y) {
  return static_cast<std::uint16_t>(x) | (std::uint32_t{static_cast<std::uint16_t>(y)} << 16);
}
// A vertex behind the near limit, and one whose point was not resolved.
inline constexpr ScreenVertex NEAR_VERTEX{{}, 0, CLIP_PROJECTED | CLIP_REJECTED, 0};
inline constexpr ScreenVertex UNRESOLVED_VERTEX{{}, 0, CLIP_PROJECTED | CLIP_REJECTED, 255};

// What node fog says of a node.
inline constexpr std::uint8_t NODE_CLEAR = 0;   // wholly nearer than the fog
inline constexpr std::uint8_t NODE_FOGGED = 1;  // the fog reaches it
inline constexpr std::uint8_t NODE_CULLED = 2;  // wholly beyond the fog: not drawn
struct NodeFog {
  std::int32_t step = 0;
  std::int32_t near = terrain::NO_FOG;
  std::int32_t far = terrain::NO_FOG;
  std::uint32_t colour = 0;  // RGB565
  std::uint8_t flag = NODE_CLEAR;
};

// The RGB565 word of a fog colour: channels below 0 count 0, above 1 full.
std::uint32_t fog_colour_word(const std::array<float, 3>& colour);

// The camera and projection one model submission is seen through.
struct ModelScene {
  // Authority mode: the scene projection authority supplies the projection and
  // the native world viewport the camera. Otherwise the backend's camera does.
  bool authority = false;
  std::uint32_t native_tag = 0;
  std::array<std::int32_t, 3> camera_raw{};
  std::array<std::int32_t, 9> rotation_q31{};
  GroundProjection projection;
  WorldModelFog fog{};  // all zero outside world scenes
  camera::Vec3 camera_position{};
  std::array<float, 9> camera_rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};  // rows right, up, back
  float point_scale = 256.0f;                                       // view units per world unit

  // The view of `point`, taken relative to `origin` where the world wraps.
  std::array<std::int32_t, 3> node_view_raw(const camera::Vec3& origin, const camera::Vec3& point) const;
  // Fog of a node of `radius` model units at `position`, and whether it is culled.
  NodeFog node_fog(const camera::Vec3& position, std::uint16_t radius, float scale, const ModelFog& policy) const;
  camera::CameraRows rows() const;
};

// The screen vertex of a view point, through a node's projection.
ScreenVertex project_vertex(const GroundProjection& projection, const std::array<std::int32_t, 3>& view);
// The clip bits of a screen position computed again (midpoints, built corners).
std::uint8_t screen_clip(std::int32_t x, std::int32_t y, const GroundProjection& projection);

// Sine and cosine of a 16-bit angle (65,536 to a turn) in Q31, from the
// quarter-wave table in steps of four.
std::pair<std::int32_t, std::int32_t> sine_cosine_q31(std::uint16_t angle);
// Half width and height on the screen of a billboard of `size` at `depth`.
std::array<std::int32_t, 2> billboard_half_size(std::int32_t size, std::int32_t depth, std::int32_t focal_x,
                                                std::int32_t focal_y);

// A point derived as the midpoint of two others on the screen.
struct Midpoint {
  bool present = false;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
};
// Working state of `screen_midpoints`, kept between nodes.
struct MidpointScratch {
  std::vector<std::uint8_t> state;
  std::vector<std::uint32_t> stack;
};
// Fills in every midpoint vertex from its two endpoints, recursively; an
// endpoint out of range, or met again while it is being worked out, counts as
// rejected.
void screen_midpoints(std::span<ScreenVertex> vertices, std::span<const Midpoint> midpoints,
                      const GroundProjection& projection, MidpointScratch& scratch);

struct ColourEntry {
  std::uint32_t value = 0;
  std::uint8_t hidden = 0;  // the face turns away: skipped
};

// A face as the constructor reads it: a command byte and its words.
struct PreparedFace {
  bool present = false;
  std::uint8_t command = 0;
  std::array<std::uint16_t, 10> words{};
  std::uint8_t count = 0;
};

inline constexpr std::int16_t EDGE_THIN = 0;
inline constexpr std::int16_t EDGE_THICK = 1;
inline constexpr std::int16_t EDGE_ABSENT = 2;
struct PreparedEdge {
  std::int16_t kind = EDGE_ABSENT;
  std::int16_t index = 0;  // into the colour table (thin) or the material table (thick)
  std::int16_t width = 0;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
};

struct Dimensions {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

inline constexpr std::uint8_t BILLBOARD_FLAT = 0;
inline constexpr std::uint8_t BILLBOARD_TEXTURED = 1;
inline constexpr std::uint8_t BILLBOARD_ABSENT = 2;
struct PreparedBillboard {
  std::uint64_t vertex = 0;
  std::int32_t size = 0;
  std::int16_t material = 0;  // colour index (flat) or material index (textured)
  std::uint16_t angle = 0;
  std::uint8_t textured = BILLBOARD_ABSENT;
};

// What the constructors read of a node: its vertices and tables.
struct NodeTables {
  std::span<const ScreenVertex> vertices;
  std::span<const ColourEntry> entries;
  std::span<const std::uint32_t> colours;    // first resolver
  std::span<const std::uint32_t> materials;  // second resolver
  std::uint32_t fog_colour = 0;

  std::uint32_t colour(std::uint32_t index) const { return index < colours.size() ? colours[index] : 0; }
  std::uint32_t material(std::uint32_t index) const { return index < materials.size() ? materials[index] : 0; }
};

using FaceResult = std::expected<std::optional<std::size_t>, QueueError>;

// Queues one face (both sides of a two-sided one): the words it used, nothing
// when the command byte names no face, or the queue's error.
FaceResult construct_face(PrimitiveQueue& queue, const NodeTables& tables, bool fogged, std::uint8_t command,
                          std::span<const std::uint16_t> words);
QueueResult construct_edge(PrimitiveQueue& queue, const NodeTables& tables, const GroundProjection& projection,
                           std::span<const Dimensions> dimensions, bool fogged, const PreparedEdge& edge);
QueueResult construct_billboard(PrimitiveQueue& queue, const NodeTables& tables, const GroundProjection& projection,
                                std::span<const Dimensions> dimensions, bool fogged,
                                const PreparedBillboard& billboard);

// A model node ready to be queued.
struct PreparedNode {
  std::vector<ScreenVertex> vertices;
  std::vector<ColourEntry> entries;
  std::vector<std::uint32_t> colours;
  std::vector<std::uint32_t> materials;
  std::vector<Dimensions> edge_dimensions;  // parallel to `materials`
  std::vector<PreparedFace> faces;
  std::vector<std::uint32_t> face_order;
  std::vector<PreparedEdge> edges;
  GroundProjection projection;
  float scale_factor = 1.0f;  // scale / 100
  std::uint32_t fog_colour = 0;
  bool fogged = false;

  NodeTables tables() const { return {vertices, entries, colours, materials, fog_colour}; }
  // Every face in face order, then every present edge.
  QueueResult emit_all(PrimitiveQueue& queue) const;
  QueueResult emit_face(PrimitiveQueue& queue, std::size_t face) const;
  QueueResult emit_edge(PrimitiveQueue& queue, std::size_t edge) const;
  void clear();
};

struct PreparedBillboards {
  std::vector<ScreenVertex> vertices;
  std::vector<PreparedBillboard> billboards;
  std::vector<std::uint32_t> colours;
  std::vector<std::uint32_t> materials;
  std::vector<Dimensions> dimensions;  // parallel to `materials`
  GroundProjection projection;
  std::uint32_t fog_colour = 0;
  bool fogged = false;

  NodeTables tables() const { return {vertices, {}, colours, materials, fog_colour}; }
  // Every present billboard whose vertex exists.
  QueueResult emit_all(PrimitiveQueue& queue) const;
  QueueResult emit(PrimitiveQueue& queue, std::size_t billboard) const;
  void clear();
};

}  // namespace qel_render::software::model
