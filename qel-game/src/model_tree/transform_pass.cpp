/*
 * Walks an actor's model tree to find where its emitter vertices land in raw world space, and
 * returns them as stamps or a failure. run() sets up the external frame, whose emitter callback
 * writes the stamps, and starts the walk at the root. node() works out a model's requests and
 * children by materialising its instances, while planned_node() replays requests recorded in a
 * cached plan and falls back to node() when it cannot. Both bracket each child with begin_child()
 * and end_child() on the one shared frame. Plans and working storage are kept per thread between
 * walks.
 */
#include "qel_game/model_tree/transform_pass.hpp"

#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_formats/models/materialize_instances.hpp"

namespace qel_game::model_tree {

namespace {

// The largest positive 32-bit value, 2147483647. An exact 1.0 in this format would be 2147483648,
// one more than fits.
constexpr std::int32_t ONE_Q31 = 0x7fffffff;

// View space relative to it is raw world space, each coordinate wrapped to 16 bits.
NativeWorldViewport identity_viewport() {
  NativeWorldViewport viewport;
  viewport.origin = {0, 0, 0};
  viewport.rows = {{{ONE_Q31, 0, 0}, {0, ONE_Q31, 0}, {0, 0, ONE_Q31}}};
  viewport.identity = true;
  return viewport;
}

std::uint16_t boundary_slot(const actor_emitter_external_frame::ActorEmitterExternalFrameBoundary& b) {
  // The cast keeps the low 16 bits, so a selector of -1 is reported as 65535. The current-node
  // case carries no slot and gives 0.
  return std::visit(qel_core::Overloaded{
                        [](const actor_emitter_external_frame::NegativeSelector& s) {
                          return static_cast<std::uint16_t>(s.selector);
                        },
                        [](const actor_emitter_external_frame::UnownedSourceSlot& s) { return s.reference; },
                        [](const actor_emitter_external_frame::UnownedCurrentNode&) { return std::uint16_t{0}; },
                    },
                    b);
}

}  // namespace

// One list per depth, so a node's children stay intact while the walk goes down through them.
thread_local std::vector<std::vector<ModelInstance>> TransformWalk::instances_;
thread_local qel_formats::models::MaterializationWorkspace TransformWalk::workspace_;
thread_local std::unique_ptr<TransformWalk::Materialising> TransformWalk::materialising_;
thread_local std::vector<TransformWalk::TreePlan> TransformWalk::plans_;

namespace {

// A planned node is walked only for a frame that never reads the node's slots.
const NativeSlotLookup NO_SLOT_LOOKUP = [](std::uint16_t) -> std::optional<Point> {
  qel_core::fatal_stop("a planned node's external frame must not read the node's slots");
};

// A walk meets few models; past this many plans on a thread they are all made anew.
constexpr std::size_t MAX_TREE_PLANS = 256;

bool same_stamps(const std::vector<std::uint64_t>& stamps, const resource_cache::ResourceCache& cache) {
  const auto& layers = cache.layers();
  // The sizes are compared first to keep the loop in range. Stamps are matched by position, so the
  // same stamps in another layer order do not match.
  if (stamps.size() != layers.size()) return false;
  for (std::size_t i = 0; i < stamps.size(); ++i)
    if (stamps[i] != layers[i].stamp) return false;
  return true;
}

// A model that is not loaded still gets a node, with loaded left false and no plan. Only this one
// node is planned; its children are added when the walk first reaches them.
std::unique_ptr<PlannedNode> plan_node(const resource_cache::ResourceCache& cache, std::uint64_t number,
                                       const DrawPhases& phases, std::span<const LinkedSlotPair> linked, bool native) {
  auto node = std::make_unique<PlannedNode>();
  node->model = number;
  const ModelEntry* model = cache.global_model(number);
  node->loaded = model != nullptr;
  if (model != nullptr) {
    node->plan = NodeRequestPlan::make(*model, phases, linked, native);
    // Sized like the plan's children, since planned_node() uses one index for both. The entries
    // start out null.
    node->children.resize(node->plan.children.size());
  }
  return node;
}

}  // namespace

// Plans are found by cache address, model and phases. The linked slots are no part of the key
// because a root is planned with none. The reference returned is good until that plan is remade or
// the plans are cleared.
PlannedNode& TransformWalk::root_plan(std::uint64_t model, const DrawPhases& phases) {
  for (TreePlan& p : plans_) {
    if (p.cache != &cache_ || p.model != model || p.phases != phases) continue;
    if (!same_stamps(p.stamps, cache_)) {
      // The cache's data changed: the plan is made again.
      p.stamps.clear();
      for (const auto& layer : cache_.layers()) p.stamps.push_back(layer.stamp);
      // The plans of deeper nodes hang from the root, so replacing it drops the whole outdated
      // tree.
      p.root = plan_node(cache_, model, phases, {}, true);
    }
    return *p.root;
  }
  // This invalidates references returned earlier. The walk asks for a root plan once, before it
  // starts, and does not come back here on the way down.
  if (plans_.size() >= MAX_TREE_PLANS) plans_.clear();
  TreePlan& p = plans_.emplace_back();
  p.cache = &cache_;
  for (const auto& layer : cache_.layers()) p.stamps.push_back(layer.stamp);
  p.model = model;
  p.phases = phases;
  p.root = plan_node(cache_, model, phases, {}, true);
  return *p.root;
}

std::expected<void, TransformFailure> TransformWalk::planned_node(ModelTreeExternalFrame& frame, PlannedNode& planned,
                                                                  std::uint8_t depth,
                                                                  std::span<const LinkedSlotPair> linked,
                                                                  const DrawPhases& phases) {
  // The model is looked up on every visit, because its slots are read from the cache and are not
  // held in the plan.
  const ModelEntry* model = cache_.global_model(planned.model);
  if (model == nullptr) return std::unexpected(ModelNotLoaded{planned.model});
  const NodeRequestPlan& plan = planned.plan;
  // From here the whole subtree goes through node(), which does not return to plans.
  if (!planned.loaded || !plan.replayable) return node(frame, planned.model, depth, linked, phases);
  const std::span<const VertexSlot> slots(model->slots.data(), model->slots.size());

  frame.prepare_node_surface(*model, phases, linked, true, node_surface_);
  {
    ExternalFrameBorrow source(frame, node_surface_);
    // The resolved points are dropped; the requests are repeated in the plan's order for their
    // effect on the frame.
    for (const ExternalRequest& request : plan.requests)
      (void)source.resolve_parameter(request.parameter, NO_SLOT_LOOKUP);
  }

  // A node at depth 0 still has its own requests made, but its children are not visited. Starting
  // from 8, the walk covers the root and up to eight levels below it.
  if (depth == 0) return {};
  for (std::size_t i = 0; i < plan.children.size(); ++i) {
    const ModelInstance& child = plan.children[i];
    // Read before begin_child(), since the frame may have a different native context afterwards.
    const bool parent_framed = static_cast<bool>(frame.native_context_ref());
    ModelTreeNativeParentFrame saved = frame.begin_child(slots, child, phases, true, true, node_surface_);
    const bool framed = static_cast<bool>(frame.native_context_ref());
    const bool skipped = std::holds_alternative<SubHForm>(frame.form()) && parent_framed && !framed;
    // This starts out as success, so a skipped child does not stop its siblings.
    std::expected<void, TransformFailure> walked;
    if (!skipped) {
      // A child may be reached with or without a native context, and plans are made for one or the
      // other, so each case has its own place: 1 with, 0 without.
      std::unique_ptr<PlannedNode>& next = planned.children[i][framed ? 1 : 0];
      if (!next) next = plan_node(cache_, child.child_model, phases, plan.child_linked[i], framed);
      walked = planned_node(frame, *next, static_cast<std::uint8_t>(depth - 1), plan.child_linked[i], phases);
    }
    // The parent's state is put back before the result is looked at, so that a skipped or failed
    // child leaves the frame balanced too.
    frame.end_child(std::move(saved));
    if (!walked) return walked;
  }
  return {};
}

std::expected<void, TransformFailure> TransformWalk::node(ModelTreeExternalFrame& frame, std::uint64_t number,
                                                          std::uint8_t depth, std::span<const LinkedSlotPair> linked,
                                                          const DrawPhases& phases) {
  const ModelEntry* model = cache_.global_model(number);
  if (model == nullptr) return std::unexpected(ModelNotLoaded{number});
  const std::span<const VertexSlot> slots(model->slots.data(), model->slots.size());

  frame.prepare_node_surface(*model, phases, linked, true, node_surface_);
  const std::optional<Point> selection = frame.native_view_selection();
  const auto context = frame.native_context_ref();

  ExternalFrameBorrow source(frame, node_surface_);
  WorldModelVertexResolver::Setup setup;
  if (context) setup.native_frame = WorldModelVertexResolver::placement_of(*context.frame);
  // Without a native context the resolver gets the walk's own viewport and no native frame.
  setup.viewport = context ? *context.viewport : viewport_;
  setup.native_view_selection = selection;
  setup.surface = surface_;
  setup.slots = slots;
  setup.external_frame = &source;
  // No process random: jitter slots are reported and left out.
  setup.jitter = ModelJitterOwner(number, nullptr, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, camera_);
  setup.camera_present = true;
  setup.camera = camera_;
  setup.admit_all_faces = true;
  WorldModelVertexResolver resolver(std::move(setup));

  if (!materialising_) materialising_ = std::make_unique<Materialising>();
  qel_formats::models::vertex::ModelContext& materialising = materialising_->context;
  // The banks depend on the phases alone and are rebuilt only when these differ from the last ones
  // used on this thread. The nodes of one walk share their phases, so a walk rebuilds them at most
  // once.
  if (!materialising_->phases || *materialising_->phases != phases) {
    materialising.variables = banks_of(native_model_frame::phase_table(phases, native_model_frame::NO_OWN_PHASES));
    materialising_->phases = phases;
  }
  materialising.linked_slots = linked;
  materialising.resolver = &resolver;
  // Depth counts down, so the resize for a parent already covers its descendants. If a deeper call
  // had to grow this vector, the lists would move and the caller's reference to its children would
  // dangle.
  if (instances_.size() <= depth) instances_.resize(std::size_t{depth} + 1);
  // Only the requests its resolution makes and the children are wanted of
  // the node, not its geometry.
  std::vector<ModelInstance>& children = instances_[depth];
  qel_formats::models::StreamStats stats;
  qel_formats::models::materialize_instances_with_context(children, model->program(), materialising, stats, workspace_);
  // The context outlives this call, while the resolver and possibly the linked slots do not, so
  // neither pointer may stay in it. It is also free again for the children's own use.
  materialising.linked_slots = {};
  materialising.resolver = nullptr;

  if (depth == 0) return {};
  // Owns the pairs that the recursive calls receive as spans, so it has to live until the loop is
  // done.
  std::vector<std::vector<LinkedSlotPair>> child_linked;
  child_linked.reserve(children.size());
  for (const ModelInstance& child : children)
    child_linked.push_back(build_child_linked_slots(*model, child, phases, {}, linked, nullptr));

  for (std::size_t i = 0; i < children.size(); ++i) {
    const ModelInstance& child = children[i];
    const bool parent_framed = static_cast<bool>(frame.native_context_ref());
    ModelTreeNativeParentFrame saved = frame.begin_child(slots, child, phases, true, true, node_surface_);
    // A limb-chain actor's child that cannot be placed natively is not walked.
    const bool skipped = std::holds_alternative<SubHForm>(frame.form()) && parent_framed && !frame.native_context_ref();
    std::expected<void, TransformFailure> walked;
    if (!skipped)
      walked = node(frame, child.child_model, static_cast<std::uint8_t>(depth - 1), child_linked[i], phases);
    frame.end_child(std::move(saved));
    if (!walked) return walked;
  }
  return {};
}

std::expected<MuzzleStamps, TransformFailure> ActorTransformPass::run() const {
  // A null cache is reported in the same way as a model that is not loaded.
  const ModelEntry* found = cache != nullptr ? cache->global_model(model) : nullptr;
  if (found == nullptr) return std::unexpected(ModelNotLoaded{model});
  const ModelEntry& entry = *found;

  const NativeWorldViewport viewport = identity_viewport();
  // The low half holds x and y, the high half z: raw_xy 0x00020001 with raw_z 3 gives
  // 0x0000000300020001.
  const std::uint64_t position_raw = std::uint64_t{raw_xy} | std::uint64_t{static_cast<std::uint32_t>(raw_z)} << 32;

  MuzzleStamps stamps;
  ActorEmitterExternalFramePresentation emitter(
      emitter_slots, {}, true, {0, 0, 0}, [&stamps](const actor_emitter_external_frame::EmitterVertex& v) {
        // The selector is the index of the stamp, so only 0 and 1 are accepted. A later vertex
        // with the same selector overwrites the earlier stamp.
        if (v.local_selector < 0 || v.local_selector > 1) qel_core::fatal_stop("index out of bounds");
        const auto x = static_cast<std::uint16_t>(v.world[0]);
        const auto y = static_cast<std::uint16_t>(v.world[1]);
        // Both values are cut to 16 bits before they are joined, so x cannot spill into y's half:
        // x 5 and y 2 give 0x00020005.
        stamps[static_cast<std::size_t>(v.local_selector)] =
            MuzzleStamp{static_cast<std::int32_t>(std::uint32_t{x} | std::uint32_t{y} << 16),
                        static_cast<std::uint16_t>(v.world[2])};
      });

  // Filled where the frame keeps it rather than copied in.
  ModelTreeExternalFrame frame(std::in_place_type<SubHForm>);
  SubHForm& form = std::get<SubHForm>(frame.form());
  form.frame = NativeModelFrame::from_actor(viewport, position_raw, basis);
  form.viewport = viewport;
  // The frame keeps a pointer to the local emitter, which is declared earlier and so outlives it.
  // With emitters off, no stamp is written.
  form.emitter = emitters_enabled ? &emitter : nullptr;
  form.chain = chain;
  form.nodes = chain_nodes;
  form.records = chain_records;
  form.basis = basis;
  form.process_random = process_random;
  form.wave_phase = wave_phase;
  form.slots = std::span<const VertexSlot>(entry.slots.data(), entry.slots.size());
  form.reference.raw_xy = raw_xy;
  form.reference.raw_z = static_cast<std::uint16_t>(raw_z);
  // Each coordinate is read as a signed 16-bit number of 256ths: 0x0180 is 384 and gives 1.5,
  // 0xFF00 is -256 and gives -1.0.
  form.reference.world = {static_cast<float>(static_cast<std::int16_t>(raw_xy)) / 256.0f,
                          static_cast<float>(static_cast<std::int16_t>(raw_xy >> 16)) / 256.0f,
                          static_cast<float>(static_cast<std::int16_t>(raw_z)) / 256.0f};

  const NodeSurface node_surface{surface ? surface->terrain : nullptr, wave_phase};
  // The form's reference has to be filled in by now, as it is handed to the walk here.
  TransformWalk walk(*cache, surface, node_surface, form.reference, viewport);
  // A frame that reads slots must take node(), because the lookup given to planned nodes stops the
  // program when called.
  const bool planned = plan_nodes && !frame.reads_node_slots();
  const auto walked = planned ? walk.planned_node(frame, walk.root_plan(model, phases), 8, {}, phases)
                              : walk.node(frame, model, 8, {}, phases);
  if (!walked) return std::unexpected(walked.error());

  // The emitter's boundary is looked at before the chain's, so it is the one reported when both
  // are present. Stamps already written are then discarded.
  if (emitters_enabled && emitter.boundary()) {
    return std::unexpected(EmitterBoundary{*emitter.boundary(), boundary_slot(*emitter.boundary())});
  }
  const ChainBoundary& recorded = form.boundary;
  // A recorded boundary counts as a failure only when neither kind is 3; either one being 3 lets
  // the stamps through.
  if (chain.kind != 3 && recorded.kind != 3) return std::unexpected(recorded);
  return stamps;
}

}  // namespace qel_game::model_tree
