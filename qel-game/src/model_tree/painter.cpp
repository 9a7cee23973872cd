/*
 * Walks a model tree and turns the painter ops of its models into nested, depth-keyed groups,
 * which draining then flattens into drawing order. A visit places or culls one model, stores it as
 * a node and runs its ops; an instance op visits the child on the spot, so the child's items land
 * in whichever group is open at that moment. The node list and the group stack are shared by the
 * whole walk, and primitives name their model by its index in the node list. An error ends the
 * walk and travels up through the enclosing visits, leaving what was gathered so far in place.
 */
#include "qel_game/model_tree/painter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>

#include "qel_core/overloaded.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_game::model_tree {

namespace {

namespace fm = qel_formats::fixed_math;
namespace painter = qel_formats::models::painter;
using Kind = PainterError::Kind;

// The visit has to cover each alternative of the variant, so a new one needs its own form here
// before this compiles. A malformed instruction at word 12 gives "MalformedInstruction(12)".
std::string program_error_form(const qel_formats::models::NativePainterRootError& e) {
  namespace pf = qel_formats::models::preflight;
  return std::visit(qel_core::Overloaded{
                        [](const pf::ChildInstance& c) { return fmt::format("ChildInstance({})", c.word_offset); },
                        [](const pf::UnsupportedDistanceBranch& c) {
                          return fmt::format("UnsupportedDistanceBranch({})", c.word_offset);
                        },
                        [](const pf::UnknownOpcode& c) {
                          return fmt::format("UnknownOpcode({}, {})", c.word_offset, c.opcode);
                        },
                        [](const pf::MalformedInstruction& c) {
                          return fmt::format("MalformedInstruction({})", c.word_offset);
                        },
                    },
                    e);
}

// Key of a report already written. The whole error is compared, so the same kind with another
// program payload counts as a new report.
struct Reported {
  std::uint64_t model;
  PainterError error;
};

}  // namespace

std::string PainterError::debug_form() const {
  switch (kind) {
    case Kind::MissingModel: return "MissingModel";
    case Kind::InvalidInstance: return "InvalidInstance";
    case Kind::InvalidFaceRange: return "InvalidFaceRange";
    case Kind::InvalidEdge: return "InvalidEdge";
    case Kind::InvalidBillboard: return "InvalidBillboard";
    // The payload may be absent even for this kind, which then prints as "NativeProgram()".
    case Kind::NativeProgram: return "NativeProgram(" + (program ? program_error_form(*program) : std::string()) + ")";
    case Kind::MissingNativeProjection:
      return projection == Projection::NativeLens ? "MissingNativeProjection(NativeLens)"
                                                  : "MissingNativeProjection(NativeView)";
    case Kind::UnresolvedDepth: return "UnresolvedDepth";
    case Kind::UnbalancedGroup: return "UnbalancedGroup";
    case Kind::UnsupportedPrimitive: return "UnsupportedPrimitive";
    case Kind::ExpectedSingleOuterGroup: return "ExpectedSingleOuterGroup";
    case Kind::TranslucentSceneGroup: return "TranslucentSceneGroup";
    case Kind::MissingMaterial: return "MissingMaterial";
  }
  return "Unknown";
}

void report_painter_error(std::uint64_t model, const PainterError& error) {
  static std::mutex mutex;
  static std::vector<Reported> reported;
  // Held over the search, the insertion and the write, so two threads with the same error cannot
  // both find it missing from the list.
  const std::lock_guard lock(mutex);
  if (std::ranges::any_of(reported, [&](const Reported& r) { return r.model == model && r.error == error; })) return;
  reported.push_back({model, error});
  std::fputs(fmt::format("Model {} painter program not submitted: {}\n", model, error.debug_form()).c_str(), stderr);
}

// Takes the group by value because it sorts the items in place and moves the nested groups out;
// the caller gives up its tree.
void PainterGroup::drain(PainterGroup group, std::vector<PainterPrimitive>& out) {
  if (!group.ordered) {
    // Stable, so equal depths keep program order: depths 5, 9, 5 come out as 9, the first 5, the
    // second 5.
    std::ranges::stable_sort(group.items, [](const PainterItem& a, const PainterItem& b) { return a.depth > b.depth; });
  }
  for (PainterItem& item : group.items) {
    if (auto* primitive = std::get_if<PainterPrimitive>(&item.item)) {
      out.push_back(*primitive);
    } else {
      // A nested group holds one place among its siblings, set by its own depth, and its contents
      // come out there as one run, never mixed with the siblings even where their depths overlap.
      drain(std::move(*std::get<std::unique_ptr<PainterGroup>>(item.item)), out);
    }
  }
}

PainterTraversal::PainterTraversal(const resource_cache::ResourceCache& resources, ModelTreeView view, float scale,
                                   std::optional<float> far_limit, std::optional<PainterRoot> root)
    : resources_(resources), view_(view), scale_(scale), far_limit_(far_limit), root_(std::move(root)) {
  // The outermost group is open before the first op, so primitives outside any program group have
  // somewhere to go.
  groups_.emplace_back();
}

std::expected<void, PainterError> PainterTraversal::add(std::int32_t depth, PainterPrimitive primitive) {
  // The groups() accessor hands out a mutable reference, so a caller can empty the stack; back()
  // on an empty vector would be undefined.
  if (groups_.empty()) return std::unexpected(PainterError::of(Kind::UnbalancedGroup));
  groups_.back().items.push_back({depth, primitive});
  return {};
}

// Places one model at world rotation r and position p and runs its ops. A model beyond the far
// limit returns success without adding a node, so its whole subtree is dropped while its siblings
// go on.
std::expected<void, PainterError> PainterTraversal::visit(std::uint64_t number, const Mat3f& r, const Vec3f& p,
                                                          std::uint8_t budget,
                                                          std::span<const LinkedSlotPair> parent_linked,
                                                          const PhaseValues& slot_context,
                                                          ModelTreeChildTransform* child_transform,
                                                          const DisplayAspect& aspect) {
  const ModelEntry* entry = resources_.global_model(number);
  if (entry == nullptr) return std::unexpected(PainterError::of(Kind::MissingModel));

  PainterNode node;
  node.entry = entry;
  node.rotation = r;
  node.position = p;
  node.radius = entry->collision_radius;
  node.flags = entry->flags;
  // The first visit whose model exists takes the prepared root and clears it, so the children
  // below are materialised here instead. This branch also bypasses the far test.
  if (root_) {
    node.model = std::move(root_->model);
    node.live_resolved = root_->live_resolved;
    node.presentation_override = root_->presentation;
    node.has_override = true;
    root_.reset();
  } else {
    if ((entry->flags & MODEL_NEVER_FAR_CULLED) == 0 && far_limit_) {
      const Vec3f& e = view_.eye;
      const Vec3f& f = view_.forward;
      const float d0 = f[0] * (p[0] - e[0]) + f[1] * (p[1] - e[1]) + f[2] * (p[2] - e[2]);
      // Depth of the model's nearest point along the view direction, its radius counted in
      // hundredths of a unit. With d0 = 50, scale 1 and radius 500, near is 45: a limit of 46
      // keeps the model, a limit of 45 drops it.
      const float near = d0 - std::fabs(scale_) * static_cast<float>(entry->collision_radius) / 100.0f;
      // Negated rather than written as "<=", so a NaN depth drops the model too.
      if (!(*far_limit_ > near)) return {};
    }
    qel_formats::models::vertex::ModelContext context;
    context.flags = 1;
    // The offset from eye to model, in hundredths of an unscaled unit. Reading column i of r
    // applies its transpose, which for a pure rotation turns a world vector into the model's axes.
    // With no rotation, scale 2, p.x = 3 and eye.x = 1, the first component is 2 * 100 / 2 = 100.
    for (std::size_t i = 0; i < 3; ++i) {
      double v = 0.0;
      for (std::size_t j = 0; j < 3; ++j) {
        const double d = (static_cast<double>(p[j]) - static_cast<double>(view_.eye[j])) * 100.0 / scale_;
        v += static_cast<double>(r[3 * j + i]) * d;
      }
      context.view_offset[i] = fm::saturating_f64_to_i32(std::trunc(v));
    }
    context.variables = banks_of(slot_context);
    context.linked_slots = parent_linked;
    node.model = std::make_unique<qel_formats::models::MaterializedModel>();
    qel_formats::models::StreamStats stats;
    entry->materialize_into_with_context(*node.model, context, stats, workspace_);
  }
  // From here the node is known by index, since visiting children appends to nodes_ and can move
  // its elements.
  const std::size_t n = nodes_.size();
  nodes_.push_back(std::move(node));
  return run_ops(n, number, budget, parent_linked, slot_context, child_transform, aspect);
}

// Runs one node's ops in program order. A group still open when the ops run out is not closed
// here; it stays on the stack for the caller to find.
std::expected<void, PainterError> PainterTraversal::run_ops(std::size_t n, std::uint64_t number, std::uint8_t budget,
                                                            std::span<const LinkedSlotPair> parent_linked,
                                                            const PhaseValues& slot_context,
                                                            ModelTreeChildTransform* child_transform,
                                                            const DisplayAspect& aspect) {
  // A copy: visiting children grows `nodes_`.
  const std::vector<painter::ModelPainterOp> ops = nodes_[n].model->painter_ops;
  // Looks the node up on each call, because a child visited between two ops may have moved it.
  const auto key_depth = [&](const painter::ModelPainterDepthKey& key) {
    return view_.depth_key(key, nodes_[n].rotation, nodes_[n].position, scale_);
  };
  for (const painter::ModelPainterOp& op : ops) {
    const qel_formats::models::MaterializedModel& model = *nodes_[n].model;
    // Starts out as success, so a branch that returns without setting it lets the loop go on to
    // the next op.
    std::expected<void, PainterError> done;
    std::visit(
        qel_core::Overloaded{
            [&](const painter::BeginGroup& g) {
              const auto depth = key_depth(g.key);
              if (!depth) {
                done = std::unexpected(depth.error());
                return;
              }
              // The group is only stacked for now and joins its parent when it ends. Any nonzero
              // group_kind keeps its items unsorted.
              groups_.push_back(PainterGroup{{}, *depth, g.group_kind != 0});
            },
            [&](const painter::EndGroup&) {
              // A lone group on the stack is the outermost one, which no op may close.
              if (groups_.size() < 2) {
                done = std::unexpected(PainterError::of(Kind::UnbalancedGroup));
                return;
              }
              // Popped before it is added, so that back() is the parent; the group's own depth
              // becomes its sorting key there.
              PainterGroup closed = std::move(groups_.back());
              groups_.pop_back();
              const std::int32_t depth = closed.depth;
              groups_.back().items.push_back({depth, std::make_unique<PainterGroup>(std::move(closed))});
            },
            [&](const painter::FaceRange& f) {
              // A half-open run: with 10 triangles, 4 to 10 passes, 10 to 10 passes as an empty
              // run, and 4 to 11 is an error.
              if (f.first > f.end || f.end > model.triangles.size()) {
                done = std::unexpected(PainterError::of(Kind::InvalidFaceRange));
                return;
              }
              const auto depth = key_depth(f.key);
              done = depth ? add(*depth, {PainterPrimitive::Kind::Faces, n, f.first, f.end})
                           : std::expected<void, PainterError>(std::unexpected(depth.error()));
            },
            [&](const painter::Edge& e) {
              if (e.index >= model.edges.size()) {
                done = std::unexpected(PainterError::of(Kind::InvalidEdge));
                return;
              }
              const auto depth = key_depth(e.key);
              done = depth ? add(*depth, {PainterPrimitive::Kind::Edge, n, e.index, 0})
                           : std::expected<void, PainterError>(std::unexpected(depth.error()));
            },
            [&](const painter::Billboard& b) {
              if (b.index >= model.billboards.size()) {
                done = std::unexpected(PainterError::of(Kind::InvalidBillboard));
                return;
              }
              const auto depth = key_depth(b.key);
              done = depth ? add(*depth, {PainterPrimitive::Kind::Billboard, n, b.index, 0})
                           : std::expected<void, PainterError>(std::unexpected(depth.error()));
            },
            [&](const painter::Instance& c) {
              // A spent budget passes over the instance before its index is checked. A root
              // visited with budget 2 reaches children and grandchildren, but nothing deeper.
              if (budget == 0) return;
              if (c.index >= model.instances.size()) {
                done = std::unexpected(PainterError::of(Kind::InvalidInstance));
                return;
              }
              const ModelInstance instance = model.instances[c.index];
              // Stops a model that names itself as its child. A longer loop, such as one model to
              // a second and back, ends when the budget runs out.
              if (instance.child_model == number) return;
              const Mat3f r = nodes_[n].rotation;
              const Vec3f p = nodes_[n].position;
              const Vec3f child_p = instance.anchor_position
                                        ? instance_world_position(r, p, *instance.anchor_position, scale_)
                                        : p;
              Mat3f own = instance_rotation(instance);
              // The hook's result replaces the instance's rotation. A child that is not in the
              // cache reaches the hook without a name, and the visit below then reports
              // MissingModel.
              if (child_transform != nullptr) {
                const ModelEntry* child = resources_.global_model(instance.child_model);
                std::optional<std::string_view> name;
                if (child != nullptr && child->name) name = *child->name;
                own = child_transform->transform(name, own);
              }
              native_model_frame::DrawPhases draw{};
              std::copy_n(slot_context.begin(), draw.size(), draw.begin());
              // Owns the pairs that the child sees through a span, so it has to outlive the visit
              // below.
              const std::vector<LinkedSlotPair> linked =
                  build_child_linked_slots(*nodes_[n].entry, instance, draw, aspect, parent_linked, nullptr);
              // The cast cannot wrap, as a zero budget has returned already. The aspect given to
              // this node shapes only the links built above; the child starts from a default one.
              done = visit(instance.child_model, compose_rotation(r, own), child_p,
                           static_cast<std::uint8_t>(budget - 1), linked, child_slot_context(slot_context, instance),
                           child_transform, DisplayAspect{});
            },
        },
        op);
    if (!done) return done;
  }
  return {};
}

}  // namespace qel_game::model_tree
