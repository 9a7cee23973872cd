#pragma once

// What an actor contributes to the drawing of its model tree from outside the
// model data: its native frame and viewport, and the presentations of its
// articulated or emitting parts (limb chains, a factory's marker, emitters).
// The model tree asks it, node by node, for the node's native view data, steps
// it into and out of child models, and has it place the model's
// external-frame vertices.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "qel_formats/models.hpp"
#include "qel_game/presentation/actor_emitter_external_frame.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/model_tree/jitter.hpp"
#include "qel_game/model_tree/vertex_resolvers.hpp"
#include "qel_game/model_tree/native_model_frame.hpp"
#include "qel_game/actors/sub_h_external_frame.hpp"
#include "qel_game/actors/sub_m_external_frame.hpp"

namespace qel_game::model_tree {

using actor_emitter_external_frame::ActorEmitterExternalFramePresentation;
using native_model_frame::DrawPhases;
using native_model_frame::ModelInstance;
using native_model_frame::PhaseValues;
using qel_formats::models::MaterializedModel;
using qel_formats::models::ModelEntry;
using qel_formats::models::vertex::LinkedSlotPair;

// The actor's position as the drawing refers its points to.
struct ReferencePosition {
  std::array<float, 3> world{};  // world units
  std::uint32_t raw_xy = 0;      // raw x in bits 0-15, raw y in bits 16-31
  std::uint16_t raw_z = 0;
};

// The chain's own parameters, beside its limbs.
struct ChainFields {
  std::uint16_t kind = 3;  // 3: the actor has no chain state
  std::array<std::uint8_t, 3> state{};
  std::uint16_t count = 0;
  std::uint32_t point_a_xy = 0;  // raw x and y as two 16-bit values
  std::uint16_t point_a_z = 0;
  std::uint32_t point_b_xy = 0;
  std::uint16_t point_b_z = 0;
};

// The first parameter the chain could not place: kind 0 a flagged parameter
// (the operand), 1 a chain state byte of 3 or more (the operand), 2 a chain
// of kind 2 asked for point A; 3 none.
struct ChainBoundary {
  std::uint8_t kind = 3;
  std::uint16_t operand = 0;
  friend constexpr bool operator==(const ChainBoundary&, const ChainBoundary&) = default;
};

// The native slots a body carries for its external-frame vertices: 32 slots
// of world positions, a single reference point, or nothing.
struct NativeSlotTable {
  enum class Kind : std::uint8_t { Slots = 1, None = 2, ReferencePoint = 3 };
  struct Slot {
    bool set = false;
    std::array<float, 3> world{};  // world units
    friend bool operator==(const Slot&, const Slot&) = default;
  };
  Kind kind = Kind::None;
  std::array<Slot, 32> slots{};  // Slots
  std::array<float, 3> point{};  // ReferencePoint, world units

  static NativeSlotTable none() { return {}; }
  static NativeSlotTable empty_slots() { return {Kind::Slots, {}, {}}; }
  static NativeSlotTable reference_point(const std::array<float, 3>& p) { return {Kind::ReferencePoint, {}, p}; }
  friend bool operator==(const NativeSlotTable&, const NativeSlotTable&) = default;
};

struct AbsentForm {
  NativeSlotTable native_slots{};
};

struct NativeForm {
  std::optional<NativeModelFrame> frame;
  NativeWorldViewport viewport;
  NativeSlotTable native_slots{};
};

struct SubHForm {
  // Provided, so that a form made in place starts from its members' own
  // initialisers instead of being cleared whole first: one is made per actor
  // walked.
  SubHForm() {}  // NOLINT(modernize-use-equals-default)

  std::optional<NativeModelFrame> frame;
  NativeWorldViewport viewport;
  ActorEmitterExternalFramePresentation* emitter = nullptr;  // active when set
  ChainFields chain;
  ChainBoundary boundary;
  // The limbs, one record per node.
  const sub_h_external_frame::SubHRuntimeState* nodes = nullptr;
  std::span<const sub_h_external_frame::SubHChainRecord> records;
  hover::HoverBasis basis;
  ProcessRandomSource* process_random = nullptr;
  std::uint32_t wave_phase = 0;
  std::span<const VertexSlot> slots;  // the actor's model
  ReferencePosition reference;
  std::map<std::uint16_t, std::optional<ExternalFrameAnswer>> endpoints;  // per parameter, for the rest of the draw
};

// Where a factory's model puts its marker node.
struct AnchorState {
  std::uint16_t kind = 4;
  std::uint32_t operand = 0;
  bool slot_exists = false;
  std::uint16_t slot_kind = 0;
  std::uint64_t slot_word = 0;  // the anchor slot's kind and operands
  friend constexpr bool operator==(const AnchorState&, const AnchorState&) = default;
};

struct SubMForm {
  std::optional<NativeModelFrame> frame;
  std::optional<NativeWorldViewport> viewport;
  std::uint16_t anchor_slot = 0;
  AnchorState anchor;
  std::vector<AnchorState> stack;
  std::optional<Point> anchor_world;                   // raw
  std::optional<std::array<double, 3>> anchor_camera;  // screen x, screen y, depth
  bool report_anchor = false;
  // Where the drawn marker node is published; nothing is published without it.
  sub_m_external_frame::SubMPresentation* presentation = nullptr;
  // The marker's offset from the node origin (model units), for a marker
  // placed without the native view.
  std::optional<std::array<double, 3>> anchor_offset;
};

struct ActorEmitterForm {
  ActorEmitterExternalFramePresentation* presentation = nullptr;
  std::optional<NativeModelFrame> frame;
  bool frame_available = false;
  NativeWorldViewport viewport;
  ReferencePosition reference;
};

// What begin_child saved: the parent's node frame and what the form changes per node.
struct ModelTreeNativeParentFrame {
  std::optional<NativeModelFrame> frame;
  bool frame_available = false;
  std::optional<actor_emitter_external_frame::EmitterModel> emitter_model;
  std::optional<DrawPhases> emitter_phases;
};

// The surface a node's points are pinned to.
struct NodeSurface {
  const native_model_frame::TerrainGrid* terrain = nullptr;
  std::uint32_t wave_phase = 0;
};

class ModelTreeExternalFrame {
 public:
  using Form = std::variant<AbsentForm, NativeForm, SubHForm, SubMForm, ActorEmitterForm>;

  explicit ModelTreeExternalFrame(Form form) : form_(std::move(form)) {}
  // A form made in place, for a caller that fills it there.
  template <class F>
  explicit ModelTreeExternalFrame(std::in_place_type_t<F> form) : form_(form) {}

  Form& form() { return form_; }
  const Form& form() const { return form_; }

  void prepare_node_surface(const ModelEntry& model, const DrawPhases& phases, std::span<const LinkedSlotPair> linked,
                            bool surface, const NodeSurface& context);
  // The viewer's offset in the node's own axes.
  std::optional<Point> native_view_selection() const;
  std::optional<std::pair<NativeModelFrame, NativeWorldViewport>> native_context() const;
  // The same without copies: the frame and viewport as the form holds them,
  // valid until the form next changes; both null without a native context.
  struct NativeContextRef {
    const NativeModelFrame* frame = nullptr;
    const NativeWorldViewport* viewport = nullptr;
    explicit operator bool() const { return frame != nullptr; }
  };
  NativeContextRef native_context_ref() const;
  ModelTreeNativeParentFrame begin_child(std::span<const VertexSlot> parent_slots, const ModelInstance& child,
                                         const DrawPhases& phases, bool compute_child, bool use_viewport,
                                         const NodeSurface& surface);
  void end_child(ModelTreeNativeParentFrame parent);
  std::optional<ExternalFrameAnswer> resolve_parameter_world(std::uint16_t parameter, const NodeSurface& surface,
                                                             const NativeSlotLookup& slots);
  // Whether resolving a parameter may look at other slots of the node (a limb
  // chain places its parameters between the node's points).
  bool reads_node_slots() const;

 private:
  Form form_;
  std::optional<actor_emitter_external_frame::EmitterModel> emitter_model_;
  // The phases of the node whose model is kept, for a form that hands the
  // parent's model back to its emitter after a child: the parent's drawing
  // may be over by then.
  std::optional<DrawPhases> emitter_phases_;
};

// The world resolver's way into an external frame: one resolution at a time.
class ExternalFrameBorrow final : public ExternalFrameSource {
 public:
  ExternalFrameBorrow(ModelTreeExternalFrame& frame, NodeSurface surface) : frame_(frame), surface_(surface) {}
  std::optional<ExternalFrameAnswer> resolve_parameter(std::uint16_t parameter, const NativeSlotLookup& slots) override;

 private:
  ModelTreeExternalFrame& frame_;
  NodeSurface surface_;
  bool borrowed_ = false;
};

// The external-frame parameters that the visible geometry of a node needs;
// none when a face's normal record is invalid under a native frame.
std::optional<std::vector<std::int32_t>> requested_selectors_native(const MaterializedModel& node,
                                                                    const CameraBlock& camera,
                                                                    const std::array<float, 3>& eye,
                                                                    const std::optional<NativeModelFrame>& frame);
// Adds vertex `v` and the vertices it is derived from, each once.
void request_vertex(const MaterializedModel& node, std::uint16_t v, std::vector<bool>& visited,
                    std::vector<std::int32_t>& list);

// The slot values read as variable banks: bank A from the first 128 phase
// values (two to a slot), bank B from the last 64.
qel_formats::models::VariableBanks banks_of(const PhaseValues& phases);

}  // namespace qel_game::model_tree
