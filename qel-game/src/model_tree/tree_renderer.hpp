#pragma once

// The model tree: a model's node tree turned into renderer submissions
// (vertex resolution, painter order, billboards, materials). It may include
// data/, actors/ and the renderer; never main/.

// Drawing one model and the tree of child models hanging below it. A drawing
// pass makes one `ModelTreeRenderer` per tree (or per group of trees that
// share a view), sets the view fields it needs and calls a draw operation with
// the root model, its rotation and its position. The draw looks every model up,
// skips nodes beyond the far limit, materialises each node for the view and
// the actor that bears it, and hands the node's body, billboards and
// end-of-node marker to the renderer, or to a submission buffer that sends
// them later in the same order. A view that asks for painter ordering gets the
// whole tree as one list of primitives, back to front.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "qel_formats/models.hpp"
#include "qel_game/model_tree/model_color.hpp"
#include "qel_game/model_tree/child_linked_slots.hpp"
#include "qel_game/model_tree/external_frame.hpp"
#include "qel_game/model_tree/process_random.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_render/model_submission.hpp"
#include "qel_render/renderer.hpp"

namespace qel_game::model_tree {

class ModelTreeSubmissionBuffer;

using Mat3f = std::array<float, 9>;  // row-major, model axes to world axes
using Vec3f = std::array<float, 3>;
using native_model_frame::PhaseValues;
using qel_formats::models::EdgeBoundaryRecord;
using qel_formats::models::MaterializedBillboard;
using qel_formats::models::MaterializedEdge;
using qel_formats::models::ModelNativeEdge;
using qel_formats::models::Vec3d;

inline constexpr Mat3f IDENTITY_ROTATION = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// Model units are raw 1/256 world units: world units per hundred model units.
inline constexpr float WORLD_SCALE = 0.390625f;
// Model flags bit: never culled by distance.
inline constexpr std::uint8_t MODEL_NEVER_FAR_CULLED = 0x20;

// The far-limit rule of a draw, and what travels with a node as its
// presentation: tag 0 the world fog's far plane, 1 no far limit, 2 a limit of
// the f32 whose bits `value` holds, 3 a limit of `value` / 256, 4 of
// `value` / 100. Tag 3 from `node_depth_fade` carries the world model fog's
// range instead.
struct ModelDepthPolicy {
  std::uint8_t tag = 0;
  std::int32_t value = 0;
  bool fog_range = false;
  bool partly_fogged = false;
  std::int32_t fog_near = 0;  // raw view depth
  std::int32_t fog_far = 0;
  std::array<float, 3> fog_colour{};

  static constexpr ModelDepthPolicy fog_far_plane() { return {}; }
  static constexpr ModelDepthPolicy no_limit() { return {1, 0, false, false, 0, 0, {}}; }
  static constexpr ModelDepthPolicy raw_limit(std::int32_t v) { return {3, v, false, false, 0, 0, {}}; }
  static constexpr ModelDepthPolicy centi_limit(std::int32_t v) { return {4, v, false, false, 0, 0, {}}; }
  friend bool operator==(const ModelDepthPolicy&, const ModelDepthPolicy&) = default;
};
// Absent: the node is culled.
using Presentation = std::optional<ModelDepthPolicy>;

// Multiplies every face and billboard colour; replaces their emissive light.
struct MaterialTint {
  std::array<float, 3> multipliers{1.0f, 1.0f, 1.0f};
  std::array<float, 3> emissive{};
};

// How a body sits in the painter order of its tree.
struct NodeKey {
  enum class Kind : std::uint8_t { Root = 0, Child = 1, Primitive = 2 };
  Kind kind = Kind::Root;
  std::uint64_t index = 0;  // Child: the child's index in its parent's instance list

  static constexpr NodeKey root() { return {}; }
  static constexpr NodeKey child(std::uint64_t i) { return {Kind::Child, i}; }
  static constexpr NodeKey primitive() { return {Kind::Primitive, 0}; }
};

// A view of one node's geometry: the lists of a materialised model (or of a
// model entry drawn as it was loaded), its bounding radius and flags.
struct ModelNodeGeometry {
  std::span<const Vec3d> positions;
  std::span<const std::uint16_t> vertex_kinds;
  std::span<const qel_formats::models::Placement> placements;
  std::span<const std::uint8_t> on_water_surface;
  std::span<const std::uint8_t> wave_surface;
  std::span<const std::optional<qel_formats::models::Vec3i>> native_points;
  // Per face.
  std::span<const std::array<std::uint16_t, 3>> triangles;
  std::span<const qel_formats::models::SourcePolygon> source_polygons;
  std::span<const qel_formats::models::Normal3f> face_normals;
  std::span<const qel_formats::models::PlaneAnchor> plane_anchors;
  std::span<const std::uint16_t> face_materials;
  std::span<const std::array<qel_formats::models::Uv, 3>> face_uvs;
  std::span<const std::array<qel_formats::models::Normal3f, 3>> corner_normals;
  std::span<const std::array<qel_formats::models::Vec3i, 4>> plane_normals;
  std::span<const std::uint8_t> face_kinds;
  // Edges, billboards, order.
  std::span<const MaterializedEdge> edges;
  std::span<const MaterializedBillboard> billboards;
  std::span<const qel_formats::models::painter::ModelPainterOp> painter_ops;
  std::optional<std::span<const ModelNativeEdge>> edge_natives;  // absent for a node drawn as loaded
  std::uint16_t radius = 0;                                      // model units
  std::uint8_t flags = 0;
  // The materialised model the lists belong to, when there is one.
  const qel_formats::models::MaterializedModel* materialized = nullptr;

  static ModelNodeGeometry of_entry(const ModelEntry& entry);
  static ModelNodeGeometry of_materialized(const qel_formats::models::MaterializedModel& model,
                                           const ModelEntry& entry);

  // Faces [first, end) alone, without edges and billboards.
  ModelNodeGeometry face_range(std::size_t first, std::size_t end) const;
};

// Lets a caller turn named child models while a tree is drawn.
class ModelTreeChildTransform {
 public:
  virtual ~ModelTreeChildTransform() = default;
  virtual Mat3f transform(std::optional<std::string_view> child_name, const Mat3f& rotation) = 0;
};

// Hears the emitter points (muzzles, exhausts) that an actor's model programs
// resolve while its tree is drawn: raw world points with the emitter's local
// selector (0 or 1).
class ModelTreeEmitterCallback {
 public:
  virtual ~ModelTreeEmitterCallback() = default;
  virtual void emitter(const actor_emitter_external_frame::EmitterVertex& vertex) = 0;
};

// What a draw needs to report an actor's emitter points: the emitter's two
// point references (0: none), where the actor stands, and who hears them.
struct ModelTreeEmitters {
  std::array<std::uint16_t, 2> references{};
  ReferencePosition reference;
  ModelTreeEmitterCallback* callback = nullptr;
};
using actor_emitter_external_frame::ActorEmitterExternalFrameBoundary;

// A model node made drawable for this frame, with the parent slots each child
// inherits (absent for children that are not followed).
struct LiveNode {
  qel_formats::models::MaterializedModel* model = nullptr;
  std::vector<std::optional<std::vector<LinkedSlotPair>>> child_slots;
  bool live_resolved = false;
};

// The child slot context: the drawing's 128 values, the first four of the
// instance's own, then zeros.
PhaseValues child_slot_context(const PhaseValues& parent, const ModelInstance& instance);
// Where a child instance's origin lies in the world.
Vec3f instance_world_position(const Mat3f& rotation, const Vec3f& origin, const Vec3d& offset, float scale);
// The child's rotation: the parent's times the instance's own.
Mat3f compose_rotation(const Mat3f& parent, const Mat3f& own);
// The instance's own rotation as stored, narrowed to single precision.
Mat3f instance_rotation(const ModelInstance& instance);
// Whether a model is a flat card of two sprite faces that its passes turn to face the camera.
bool model_is_camera_facing_actor(const ModelEntry& entry);

class ModelTreeRenderer {
 public:
  // The value the HUD, prop and menu passes start from and adjust field by field.
  ModelTreeRenderer(qel_render::Renderer& renderer, const resource_cache::ResourceCache& resources,
                    model_color::ModelMaterialCache& materials);

  // A value for a world draw: the renderer's fog and projection, the newest
  // terrain's light and surface.
  static ModelTreeRenderer new_world(qel_render::Renderer& renderer, const resource_cache::ResourceCache& resources,
                                     model_color::ModelMaterialCache& materials, std::optional<MaterialTint> tint,
                                     std::uint32_t wave_clock);

  // A value for the HUD-model and prop passes: the renderer's fog and
  // projection, far culling against a view from `eye` along `forward`, and
  // the rest as the constructor leaves it.
  static ModelTreeRenderer new_viewed_overlay(qel_render::Renderer& renderer,
                                              const resource_cache::ResourceCache& resources,
                                              model_color::ModelMaterialCache& materials, const Vec3f& eye,
                                              const Vec3f& forward);

  void draw_static(std::uint64_t model, const Mat3f& rotation, const Vec3f& position, std::uint8_t budget);
  // With `emitters`, a tree whose frame places it natively (or follows limb
  // chains) reports its emitter points to their callback; the boundary an
  // emitter point met, if any, comes back.
  std::optional<ActorEmitterExternalFrameBoundary> draw_linked_with_transform(
      std::uint64_t model, const Mat3f& rotation, const Vec3f& position, std::uint8_t budget,
      const PhaseValues& slot_context, ModelTreeChildTransform* child_transform,
      const ModelTreeEmitters* emitters = nullptr);
  void draw_linked_node(std::uint64_t model, const Mat3f& rotation, const Vec3f& position, std::uint8_t budget,
                        std::span<const LinkedSlotPair> parent_linked, const PhaseValues& slot_context,
                        ModelTreeChildTransform* child_transform, const DisplayAspect& aspect_record, NodeKey key);
  void end_model_node();

  Presentation node_depth_fade(std::uint16_t radius, std::uint8_t flags, const Vec3f& position) const;
  void submit_node(const ModelNodeGeometry& geometry, const Mat3f& rotation, const Vec3f& position,
                   std::uint8_t draw_mode, std::uint32_t painter_mode, std::int32_t scene_depth,
                   std::uint8_t live_resolved, const Presentation& presentation, NodeKey key);
  void submit_node_billboards(const ModelNodeGeometry& geometry, const Mat3f& rotation, const Vec3f& position,
                              std::uint32_t painter_mode, std::int32_t scene_depth, const Presentation& presentation);
  void emit_model_body(const qel_render::ModelBodySubmission& body);
  // The node's storage is kept by the renderer between draws (one per depth).
  LiveNode materialize_live_node(std::uint64_t number, const ModelEntry& entry, const Mat3f& rotation,
                                 const Vec3f& position, std::uint8_t budget,
                                 std::span<const LinkedSlotPair> parent_linked, const PhaseValues& slot_context,
                                 const DisplayAspect& aspect_record, qel_formats::models::MaterializedModel& out);

  // The failures met while materialising nodes in this draw.
  std::vector<std::pair<std::uint64_t, qel_formats::models::vertex::ModelNativeVertexFailure>> native_vertex_failures;
  std::vector<std::pair<std::uint64_t, EdgeBoundaryRecord>> native_edge_failures;

  ModelTreeExternalFrame external_frame{AbsentForm{}};
  qel_render::WorldModelFog world_model_fog;
  qel_render::SceneProjectionAuthority projection_authority;
  std::optional<SurfaceContext> terrain_context;
  ModelDepthPolicy depth_policy;
  ModelTreeSubmissionBuffer* submission_buffer = nullptr;
  std::optional<std::vector<qel_formats::palette::ColorPaletteEntry>> palette_override;
  std::optional<ModelTreeProcessRandom> process_random;
  std::optional<MaterialTint> material_tint = MaterialTint{};
  // Every face, edge and billboard of the tree drawn with this material word instead of its own.
  std::optional<std::uint16_t> material_override;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> aspect;  // display width and height
  std::optional<qel_render::FogPlanes> far_planes;
  // 0 no view, 1 far culling against the view, 2 painter ordering.
  std::uint8_t view_mode = 0;
  bool translucent_scene = false;
  Vec3f eye{};
  Vec3f forward{0.0f, 0.0f, -1.0f};
  float scale = 1.0f;
  std::array<std::int32_t, 3> light{73, 73, -73};
  std::int32_t light_level = 0;
  bool keep_textures = true;
  bool sky_pin_silhouette = false;
  std::uint8_t option_byte = 0;
  std::uint8_t scene_units = 2;
  std::uint8_t draw_mode = 0;

 private:
  std::span<const resource_cache::CacheLayer> records() const;
  model_color::Palette palette() const;
  DisplayAspect aspect_record() const;
  void draw_painter(std::uint64_t model, const ModelEntry& entry, const Mat3f& rotation, const Vec3f& position,
                    std::uint8_t budget, const PhaseValues& slot_context, ModelTreeChildTransform* child_transform,
                    const Presentation& presentation);
  NativeSlotTable native_slots_for(const ModelNodeGeometry& geometry, const Mat3f& rotation, const Vec3f& position,
                                   std::uint8_t live_resolved);
  NativeSlotTable publish_sub_m(SubMForm& form, const qel_formats::models::MaterializedModel& node,
                                const CameraBlock& camera, const Mat3f& rotation, const Vec3f& position);

  qel_render::Renderer* renderer_;
  const resource_cache::ResourceCache* resources_;
  model_color::ModelMaterialCache* materials_;
};

}  // namespace qel_game::model_tree
