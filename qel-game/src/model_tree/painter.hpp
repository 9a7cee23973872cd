#pragma once

// Painter ordering of a whole model tree: the painter programs of the root and
// of the models below it group their faces, edges, billboards and children
// with depth keys; the traversal collects them as nested groups, and draining
// the outer group gives every primitive of the tree, back to front.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "qel_formats/models.hpp"
#include "qel_game/model_tree/tree_renderer.hpp"
#include "qel_game/model_tree/view.hpp"

namespace qel_game::model_tree {

struct PainterError {
  enum class Kind : std::uint8_t {
    MissingModel,
    InvalidInstance,
    InvalidFaceRange,
    InvalidEdge,
    InvalidBillboard,
    NativeProgram,
    MissingNativeProjection,
    UnresolvedDepth,
    UnbalancedGroup,
    UnsupportedPrimitive,
    ExpectedSingleOuterGroup,
    TranslucentSceneGroup,
    MissingMaterial,
  };
  enum class Projection : std::uint8_t { NativeLens = 0, NativeView = 1 };

  Kind kind = Kind::MissingModel;
  std::optional<qel_formats::models::NativePainterRootError> program;  // NativeProgram
  Projection projection = Projection::NativeLens;                       // MissingNativeProjection

  static PainterError of(Kind kind) { return {kind, std::nullopt, Projection::NativeLens}; }
  // The variant's name, with what it carries in parentheses.
  std::string debug_form() const;
  friend bool operator==(const PainterError&, const PainterError&) = default;
};

// Writes "Model <n> painter program not submitted: <error>" on standard error,
// once per model and error for the life of the process.
void report_painter_error(std::uint64_t model, const PainterError& error);

struct PainterPrimitive {
  enum class Kind : std::uint8_t { Faces, Edge, Billboard };
  Kind kind = Kind::Faces;
  std::size_t node = 0;
  std::uint32_t first = 0;  // Faces: the run; Edge, Billboard: the index
  std::uint32_t end = 0;
  friend bool operator==(const PainterPrimitive&, const PainterPrimitive&) = default;
};

struct PainterGroup;
struct PainterItem {
  std::int32_t depth = 0;
  std::variant<PainterPrimitive, std::unique_ptr<PainterGroup>> item;
};

struct PainterGroup {
  std::vector<PainterItem> items;
  std::int32_t depth = 0;
  bool ordered = false;  // kept in program order, never sorted

  // Sorts (unless ordered) and flattens the group into `out`, back to front.
  static void drain(PainterGroup group, std::vector<PainterPrimitive>& out);
};

struct PainterNode {
  std::unique_ptr<qel_formats::models::MaterializedModel> model;
  const ModelEntry* entry = nullptr;
  Presentation presentation_override;
  bool has_override = false;
  Mat3f rotation{};
  Vec3f position{};
  std::uint16_t radius = 0;
  std::uint8_t live_resolved = 0;
  std::uint8_t flags = 0;
};

// A root that the renderer materialised from the live actor already.
struct PainterRoot {
  std::unique_ptr<qel_formats::models::MaterializedModel> model;
  std::uint8_t live_resolved = 0;
  Presentation presentation;
};

class PainterTraversal {
 public:
  PainterTraversal(const resource_cache::ResourceCache& resources, ModelTreeView view, float scale,
                   std::optional<float> far_limit, std::optional<PainterRoot> root);

  std::expected<void, PainterError> visit(std::uint64_t model, const Mat3f& rotation, const Vec3f& position,
                                          std::uint8_t budget, std::span<const LinkedSlotPair> parent_linked,
                                          const PhaseValues& slot_context, ModelTreeChildTransform* child_transform,
                                          const DisplayAspect& aspect);

  std::vector<PainterNode>& nodes() { return nodes_; }
  std::vector<PainterGroup>& groups() { return groups_; }

 private:
  std::expected<void, PainterError> run_ops(std::size_t n, std::uint64_t number, std::uint8_t budget,
                                            std::span<const LinkedSlotPair> parent_linked,
                                            const PhaseValues& slot_context, ModelTreeChildTransform* child_transform,
                                            const DisplayAspect& aspect);
  std::expected<void, PainterError> add(std::int32_t depth, PainterPrimitive primitive);

  const resource_cache::ResourceCache& resources_;
  ModelTreeView view_;
  float scale_ = 1.0f;
  std::optional<float> far_limit_;
  std::optional<PainterRoot> root_;
  std::vector<PainterNode> nodes_;
  std::vector<PainterGroup> groups_;
  qel_formats::models::MaterializationWorkspace workspace_;  // for every node of the tree in turn
};

}  // namespace qel_game::model_tree
