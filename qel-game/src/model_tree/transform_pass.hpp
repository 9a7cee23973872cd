#pragma once

// Where the points of an actor's model tree lie in the world, found without
// drawing: the tree is walked as drawing walks it (same native frames, same
// external frame, same vertex resolution) with an identity camera, and the
// world points that the actor's emitter presentation reports are collected.
// Shots that leave an actor without a muzzle position yet are stamped with
// them.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "qel_game/model_tree/child_linked_slots.hpp"
#include "qel_game/model_tree/external_frame.hpp"
#include "qel_game/model_tree/transform_plan.hpp"
#include "qel_game/data/resource_cache.hpp"

namespace qel_game::model_tree {

struct ModelNotLoaded {
  std::uint64_t model = 0;
  friend constexpr bool operator==(const ModelNotLoaded&, const ModelNotLoaded&) = default;
};
struct EmitterBoundary {
  actor_emitter_external_frame::ActorEmitterExternalFrameBoundary boundary;
  std::uint16_t slot = 0;
  friend constexpr bool operator==(const EmitterBoundary&, const EmitterBoundary&) = default;
};
using TransformFailure = std::variant<ModelNotLoaded, EmitterBoundary, ChainBoundary>;

// One muzzle: the raw x in the low and the raw y in the high 16 bits of `xy`.
struct MuzzleStamp {
  std::int32_t xy = 0;
  std::uint16_t z = 0;
  friend constexpr bool operator==(const MuzzleStamp&, const MuzzleStamp&) = default;
};
using MuzzleStamps = std::array<std::optional<MuzzleStamp>, 2>;

// The recursive walk over one actor's tree.
class TransformWalk {
 public:
  TransformWalk(const resource_cache::ResourceCache& cache, const std::optional<SurfaceContext>& surface,
                const NodeSurface& node_surface, const ReferencePosition& reference,
                const NativeWorldViewport& viewport)
      : cache_(cache),
        surface_(surface),
        node_surface_(node_surface),
        viewport_(viewport),
        camera_(CameraBlock::identity(reference.world, 100.0f)) {}

  // Walks model `model` and, `depth` levels deep, its children.
  std::expected<void, TransformFailure> node(ModelTreeExternalFrame& frame, std::uint64_t model, std::uint8_t depth,
                                             std::span<const LinkedSlotPair> linked, const DrawPhases& phases);
  // The same along the plans of the tree: a node whose plan replays asks the
  // frame for its planned parameters alone; any other is walked in full.
  // Only for a frame that does not read the node's slots.
  std::expected<void, TransformFailure> planned_node(ModelTreeExternalFrame& frame, PlannedNode& planned,
                                                     std::uint8_t depth, std::span<const LinkedSlotPair> linked,
                                                     const DrawPhases& phases);
  // The plans of the tree of `model` walked with `phases`, kept on this
  // thread while the cache's layers stay the same.
  PlannedNode& root_plan(std::uint64_t model, const DrawPhases& phases);

 private:
  const resource_cache::ResourceCache& cache_;
  const std::optional<SurfaceContext>& surface_;
  NodeSurface node_surface_;
  const NativeWorldViewport& viewport_;
  // Every node of the walk is seen by the same camera, at the actor.
  CameraBlock camera_;
  // The context nodes are materialised in, whose variable banks are those of
  // the phases last walked with on this thread: every node of a walk, and
  // usually every walk of a frame, has the same phases. It lives on the heap:
  // a thread's own storage is made with every thread of the process.
  struct Materialising {
    std::optional<DrawPhases> phases;
    qel_formats::models::vertex::ModelContext context;
  };
  static thread_local std::unique_ptr<Materialising> materialising_;
  // The child instances of one node per level and the room materialisation
  // works in, kept between walks on this thread so that their lists keep
  // their room.
  static thread_local std::vector<std::vector<ModelInstance>> instances_;
  static thread_local qel_formats::models::MaterializationWorkspace workspace_;
  // The plans made on this thread, per cache, layer stamps, model and phases.
  struct TreePlan {
    const resource_cache::ResourceCache* cache = nullptr;
    std::vector<std::uint64_t> stamps;
    std::uint64_t model = 0;
    DrawPhases phases{};
    std::unique_ptr<PlannedNode> root;
  };
  static thread_local std::vector<TreePlan> plans_;
};

struct ActorTransformPass {
  bool emitters_enabled = false;
  std::array<std::uint16_t, 2> emitter_slots{};  // the emitters' point references into the model
  ChainFields chain;
  ProcessRandomSource* process_random = nullptr;
  std::optional<SurfaceContext> surface;
  const resource_cache::ResourceCache* cache = nullptr;
  DrawPhases phases{};
  std::uint64_t model = 0;
  // The actor's limb chains and their records, when it has them.
  const sub_h_external_frame::SubHRuntimeState* chain_nodes = nullptr;
  std::span<const sub_h_external_frame::SubHChainRecord> chain_records;
  hover::HoverBasis basis;
  std::uint32_t wave_phase = 0;
  std::uint32_t raw_xy = 0;  // raw x and y, two 16-bit values
  std::int32_t raw_z = 0;
  // False: every node is walked in full, never along a plan (what plans are
  // checked against; the results are the same).
  bool plan_nodes = true;

  std::expected<MuzzleStamps, TransformFailure> run() const;
};

}  // namespace qel_game::model_tree
