#include "qel_formats/models/materialize.hpp"

#include <algorithm>
#include <cmath>

#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_formats/models/materialize_instances.hpp"

namespace qel_formats::models {

namespace {

using vertex::SlotResolver;

Vec3i raw_normal(std::span<const ModelPlane> planes, std::uint16_t reference) {
  const ModelPlane* plane = plane_of(planes, reference);
  return plane != nullptr ? plane_normal(*plane, reference) : Vec3i{0, 0, 0};
}

// Fills a freshly appended (default) anchor.
void plane_anchor(PlaneAnchor& anchor, const ModelProgram& model, std::uint16_t reference,
                  vertex::ModelVertexResolver* resolver, SlotResolver& slots, StreamStats& stats) {
  if (reference < 2) return;
  anchor.kind = PlaneAnchor::Kind::Unavailable;
  const ModelPlane* plane = plane_of(model.planes, reference);
  if (plane == nullptr) return;
  const auto literal = plane_point(model.slots, *plane, reference);
  if (!literal) return;
  const Vec3d literal_position = {static_cast<double>((*literal)[0]), static_cast<double>((*literal)[1]),
                                  static_cast<double>((*literal)[2])};
  if (resolver != nullptr && resolver->owns_external_frame_slots()) {
    anchor.kind = PlaneAnchor::Kind::Literal;
    anchor.position = literal_position;
  } else {
    const auto point_slot = static_cast<std::uint16_t>(plane->point_slot ^ (reference & 1u));
    const vertex::MaybeSlot& resolved = slots.resolve_ref(point_slot, stats);
    if (!resolved) return;
    anchor.kind = PlaneAnchor::Kind::Resolved;
    anchor.position = resolved->position;
  }
  anchor.literal_point = *literal;
  anchor.normal = plane_normal(*plane, reference);
}

// Output index of each raw item, or -1 when it was left out.
using OutputIndex = std::vector<std::int64_t>;  // as the workspace keeps them

void clear_all(MaterializedModel& out) {
  // Keeps the vectors' capacity for a caller that materialises repeatedly.
  out.positions.clear();
  out.vertex_kinds.clear();
  out.placements.clear();
  out.on_water_surface.clear();
  out.wave_surface.clear();
  out.native_points.clear();
  out.triangles.clear();
  out.source_polygons.clear();
  out.face_normals.clear();
  out.plane_anchors.clear();
  out.face_materials.clear();
  out.face_uvs.clear();
  out.corner_normals.clear();
  out.plane_normals.clear();
  out.face_kinds.clear();
  out.spare_words.clear();
  out.edges.clear();
  out.edge_natives.clear();
  out.edge_boundaries.clear();
  out.billboards.clear();
  out.instances.clear();
  out.painter_ops.clear();
  out.view_dependent = 0;
}

// Hands a run's stream lists back to the workspace however materialisation
// ends; by then they hold the room of the lists the output had before.
struct StreamGiveBack {
  RawStream& from;
  RawStream& to;
  ~StreamGiveBack() { to = std::move(from); }
};

// The resolution task that goes on from a run. Without a resolver, or with
// one that answers a second asking as the first, a slot's result depends only
// on the slots and the final variables, so the slots the run resolved since
// its last write are taken over rather than resolved again (they are still
// counted as if they were). Any other resolver may answer differently on a
// second asking: then every slot is resolved afresh. Jitter offsets may only
// be reused here, never drawn anew.
SlotResolver resolution_after(const ModelProgram& model, const VariableBanks& variables,
                              const vertex::ModelContext& context, vertex::PainterSlotCache& cache) {
  const bool go_on = context.resolver == nullptr || context.resolver->answers_repeatably();
  SlotResolver slots = go_on ? SlotResolver::continuing(model.slots, variables, context.linked_slots, cache)
                             : SlotResolver::with_linked(model.slots, variables, context.linked_slots, cache);
  slots.resolver = context.resolver;
  slots.process_random_available = false;
  return slots;
}

[[noreturn]] void painter_index_outside_run() {
  qel_core::fatal_stop("a painter operation must refer inside the tables of its own run");
}

}  // namespace

Normal3f unit_normal(std::span<const ModelPlane> planes, std::uint16_t reference) {
  const ModelPlane* plane = plane_of(planes, reference);
  if (plane == nullptr) return {0.0f, 0.0f, 0.0f};
  float x = static_cast<float>(plane->nx);
  const float y = static_cast<float>(plane->ny);
  const float z = static_cast<float>(plane->nz);
  if ((reference & 1u) != 0) x = -x;
  const float s = x * x + y * y + z * z;
  if (!(s > 0.0f)) return {0.0f, 0.0f, 0.0f};
  const float root = std::sqrt(s);
  return {x / root, y / root, z / root};
}

void materialize_into_with_context(MaterializedModel& out, const ModelProgram& model,
                                   const vertex::ModelContext& context, StreamStats& stats) {
  MaterializationWorkspace workspace;
  materialize_into_with_context(out, model, context, stats, workspace);
}

void materialize_into_with_context(MaterializedModel& out, const ModelProgram& model,
                                   const vertex::ModelContext& context, StreamStats& stats,
                                   MaterializationWorkspace& workspace) {
  clear_all(out);
  vertex::PainterSlotCache& cache = workspace.slot_cache;
  InterpretResult run =
      interpret(context, model.draw_program, model.slots, model.planes, stats, cache, std::move(workspace.stream));
  RawStream& raw = run.stream;
  const StreamGiveBack give_back{raw, workspace.stream};

  vertex::ModelVertexResolver* const R = context.resolver;
  SlotResolver slots = resolution_after(model, run.variables, context, cache);
  ResolvedVertexPool& pool = workspace.pool;
  pool.reset(model.slots.size());

  // Unit and raw normals by plane reference, each computed once. References
  // beyond the table name no plane (zero normals) and share the last entry.
  // Without a resolver a plane's anchor is the same for every face on it, so
  // it is kept too.
  using ByReference = detail::PlaneByReference;
  const std::size_t references = 2 * model.planes.size() + 2;
  std::vector<ByReference>& by_reference = workspace.planes;
  by_reference.assign(references + 1, ByReference{});
  const auto plane_info = [&](std::uint16_t reference) -> const ByReference& {
    ByReference& r = by_reference[std::min<std::size_t>(reference, references)];
    if (!r.normal_known) {
      r.unit = unit_normal(model.planes, reference);
      r.raw = raw_normal(model.planes, reference);
      r.normal_known = true;
    }
    return r;
  };
  const auto add_anchor = [&](std::uint16_t reference) {
    if (R != nullptr || reference >= references) {
      plane_anchor(out.plane_anchors.emplace_back(), model, reference, R, slots, stats);
      return;
    }
    ByReference& r = by_reference[reference];
    if (!r.anchor_known) {
      plane_anchor(r.anchor, model, reference, R, slots, stats);
      r.anchor_known = true;
    }
    out.plane_anchors.push_back(r.anchor);
  };
  const std::size_t faces = raw.faces.size();
  out.triangles.reserve(faces);
  out.source_polygons.reserve(faces);
  out.face_normals.reserve(faces);
  out.plane_anchors.reserve(faces);
  out.face_materials.reserve(faces);
  out.face_uvs.reserve(faces);
  out.corner_normals.reserve(faces);
  out.plane_normals.reserve(faces);
  out.face_kinds.reserve(faces);

  // Faces. offsets[f] = faces emitted before raw face f.
  std::vector<std::uint32_t>& offsets = workspace.face_offsets;
  offsets.clear();
  offsets.reserve(raw.faces.size() + 1);
  offsets.push_back(0);
  // Small per-face values are written straight into the output vectors (room
  // for every face is reserved); a face left out takes its entries back.
  for (const RawFace& face : raw.faces) {
    const bool admitted = R == nullptr || admit_face(R, model.slots, model.planes, face.plane);
    if (admitted) {
      const std::size_t polygon_corners = face.source_polygon.corner_count();
      SourcePolygon& source = out.source_polygons.emplace_back();
      source.shape = face.source_polygon.shape;
      bool keep = true;
      // Every slot of the polygon is requested even when one fails.
      for (std::size_t i = 0; i < polygon_corners; ++i) {
        const std::int32_t index = pool.lookup(face.source_polygon.slots[i], slots, stats);
        keep = keep && index >= 0;
        source.slots[i] = static_cast<std::uint16_t>(index);
      }
      auto& triangle = out.triangles.emplace_back();
      if (keep) {
        for (std::size_t i = 0; i < 3; ++i) {
          // Corners are cut from the polygon, whose slots are all pooled by now.
          std::size_t k = 0;
          while (k < polygon_corners && face.source_polygon.slots[k] != face.corners[i]) ++k;
          const std::int32_t index = k < polygon_corners ? source.slots[k] : pool.lookup(face.corners[i], slots, stats);
          keep = keep && index >= 0;
          triangle[i] = static_cast<std::uint16_t>(index);
        }
      }
      if (!keep) {
        out.source_polygons.pop_back();
        out.triangles.pop_back();
      } else {
        const ByReference& face_plane = plane_info(face.plane);
        out.face_normals.push_back(face_plane.unit);
        add_anchor(face.plane);
        out.face_materials.push_back(face.material);
        out.face_uvs.push_back(face.uvs);
        const auto& cp = face.corner_planes;
        auto& corner_normals = out.corner_normals.emplace_back();
        auto& plane_normals = out.plane_normals.emplace_back();
        plane_normals[0] = face_plane.raw;
        for (std::size_t i = 0; i < 3; ++i) {
          // Most faces give no corner planes of their own: they share the face plane.
          const ByReference& corner_plane = cp[i] == face.plane ? face_plane : plane_info(cp[i]);
          corner_normals[i] = corner_plane.unit;
          plane_normals[i + 1] = corner_plane.raw;
        }
        out.face_kinds.push_back(face.kind);
      }
    }
    offsets.push_back(static_cast<std::uint32_t>(out.triangles.size()));
  }

  // Edges.
  OutputIndex& edge_index = workspace.edge_index;
  edge_index.assign(raw.edges.size(), -1);
  for (std::size_t k = 0; k < raw.edges.size(); ++k) {
    const RawEdge& e = raw.edges[k];
    if (e.requires_native_endpoints != 0) {
      if (const auto* boundary = std::get_if<native_edge::Boundary>(&e.native)) {
        out.edge_boundaries.push_back({static_cast<std::uint32_t>(k), e.start, e.end, boundary->boundary});
        continue;
      }
    }
    if (std::holds_alternative<native_edge::Clipped>(e.native)) continue;
    const auto start = pool.get(e.start, slots, stats);
    const auto end = pool.get(e.end, slots, stats);
    if (!start || !end) continue;
    edge_index[k] = static_cast<std::int64_t>(out.edges.size());
    out.edges.push_back({e.style, *start, *end});
    out.edge_natives.push_back(e.native);
  }

  // Billboards.
  OutputIndex& billboard_index = workspace.billboard_index;
  billboard_index.assign(raw.billboards.size(), -1);
  for (std::size_t k = 0; k < raw.billboards.size(); ++k) {
    const RawBillboard& b = raw.billboards[k];
    const auto vertex = pool.get(b.anchor, slots, stats);
    if (!vertex) continue;
    billboard_index[k] = static_cast<std::int64_t>(out.billboards.size());
    out.billboards.push_back({*vertex, b.anchor, b.look, b.size, b.angle, b.is_sprite});
  }

  out.instances.swap(raw.instances);

  // Painter operations, re-pointed at the output in place; those left
  // referring to nothing are squeezed out.
  const auto output_index = [](const OutputIndex& table, std::uint32_t raw_index) {
    if (raw_index >= table.size()) painter_index_outside_run();
    return table[raw_index];
  };
  // Re-points one operation; false when it is left referring to nothing.
  const auto repoint = qel_core::Overloaded{
      [&](painter::FaceRange& r) {
        if (r.first > r.end || r.end >= offsets.size()) painter_index_outside_run();
        r.first = offsets[r.first];
        r.end = offsets[r.end];
        return r.first != r.end;
      },
      [&](painter::Edge& e) {
        const std::int64_t index = output_index(edge_index, e.index);
        e.index = static_cast<std::uint32_t>(index);
        return index >= 0;
      },
      [&](painter::Billboard& b) {
        const std::int64_t index = output_index(billboard_index, b.index);
        b.index = static_cast<std::uint32_t>(index);
        return index >= 0;
      },
      [&](painter::Instance& instance) {
        if (instance.index >= out.instances.size()) painter_index_outside_run();
        return true;
      },
      [](auto&) { return true; },
  };
  auto& ops = raw.painter_ops;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const bool keep = std::visit(repoint, ops[i]);
    if (!keep) continue;
    if (kept != i) ops[kept] = std::move(ops[i]);
    ++kept;
  }
  ops.erase(ops.begin() + static_cast<std::ptrdiff_t>(kept), ops.end());
  out.painter_ops.swap(ops);

  out.view_dependent = raw.view_dependent;
  if (out.triangles.empty() && out.edges.empty() && out.billboards.empty()) {
    // Nothing drawable came out: the model's literal points stand in for it.
    for (const VertexSlot& s : model.slots) {
      if (s.kind != vertex_kind::POINT) continue;
      out.positions.push_back({static_cast<double>(static_cast<std::int16_t>(s.a)),
                               static_cast<double>(static_cast<std::int16_t>(s.b)),
                               static_cast<double>(static_cast<std::int16_t>(s.c))});
    }
    out.vertex_kinds.assign(out.positions.size(), 0);
    out.placements.assign(out.positions.size(), Placement::none());
    out.on_water_surface.assign(out.positions.size(), 0);
    out.wave_surface.assign(out.positions.size(), 0);
    return;
  }
  // Swapped, so that the pool keeps the room of the lists `out` had.
  out.positions.swap(pool.positions);
  out.vertex_kinds.swap(pool.kinds);
  out.placements.swap(pool.placements);
  out.on_water_surface.swap(pool.on_water_surface);
  out.wave_surface.swap(pool.wave_surface);
  out.native_points.swap(pool.native_points);
}

void materialize_instances_with_context(std::vector<ModelInstance>& instances, const ModelProgram& model,
                                        const vertex::ModelContext& context, StreamStats& stats,
                                        MaterializationWorkspace& workspace) {
  RawStream& raw = workspace.stream;
  VariableBanks variables;
  interpret_without_painter_ops(context, model.draw_program, model.slots, model.planes, stats, workspace.slot_cache,
                                raw, variables);
  vertex::ModelVertexResolver* const R = context.resolver;
  SlotResolver slots = resolution_after(model, variables, context, workspace.slot_cache);
  // Requested as materialisation requests them from its pool. A slot gets a
  // pool entry exactly when it resolves: a screen midpoint resolves only when
  // its ends do, and those are resolved with it.
  const auto resolves = [&](std::uint16_t id) { return slots.resolve_ref(id, stats).has_value(); };
  for (const RawFace& face : raw.faces) {
    if (R != nullptr && !admit_face(R, model.slots, model.planes, face.plane)) continue;
    const std::size_t polygon_corners = face.source_polygon.corner_count();
    bool keep = true;
    for (std::size_t i = 0; i < polygon_corners; ++i) keep = resolves(face.source_polygon.slots[i]) && keep;
    if (!keep) continue;
    for (const std::uint16_t corner : face.corners) {
      const auto* const first = face.source_polygon.slots.begin();
      const bool in_polygon = std::find(first, first + polygon_corners, corner) != first + polygon_corners;
      keep = (in_polygon || resolves(corner)) && keep;
    }
    if (!keep) continue;
    PlaneAnchor unused;
    plane_anchor(unused, model, face.plane, R, slots, stats);
  }
  for (const RawEdge& e : raw.edges) {
    if (e.requires_native_endpoints != 0 && std::holds_alternative<native_edge::Boundary>(e.native)) continue;
    if (std::holds_alternative<native_edge::Clipped>(e.native)) continue;
    resolves(e.start);
    resolves(e.end);
  }
  for (const RawBillboard& b : raw.billboards) resolves(b.anchor);
  instances.swap(raw.instances);
}

std::optional<NativePainterRootError> native_painter_root_preflight(std::span<const std::uint16_t> program) {
  using namespace preflight;
  const std::size_t n = program.size();
  // next_end[i]: index of the first 0xffff word at or after i (n when none), so
  // that list instructions reached from many branches do not rescan.
  std::vector<std::size_t> next_end(n + 1, n);
  for (std::size_t i = n; i-- > 0;) next_end[i] = program[i] == 0xffff ? i : next_end[i + 1];
  std::vector<std::size_t> stack = {0};
  std::vector<bool> visited(n + 1, false);
  while (!stack.empty()) {
    const std::size_t pc = stack.back();
    stack.pop_back();
    if (visited[pc]) continue;
    visited[pc] = true;
    if (pc >= n) return MalformedInstruction{pc};
    const std::uint16_t w = program[pc];
    const auto advance = [&](std::size_t length) -> std::optional<NativePainterRootError> {
      if (pc + length > n) return MalformedInstruction{pc};
      stack.push_back(pc + length);
      return std::nullopt;
    };
    // The branch target goes below the fall-through so that the fall-through path is walked first.
    const auto branch = [&](bool signed_offset) -> std::optional<NativePainterRootError> {
      if (pc + 3 > n || (!signed_offset && pc + 4 > n)) return MalformedInstruction{pc};
      const std::int64_t offset = signed_offset ? static_cast<std::int16_t>(program[pc + 1]) : program[pc + 1];
      const std::int64_t target = static_cast<std::int64_t>(pc) + 1 + offset;
      if (target < 0 || static_cast<std::uint64_t>(target) >= n) return MalformedInstruction{pc};
      stack.push_back(static_cast<std::size_t>(target));
      stack.push_back(pc + (signed_offset ? 3 : 4));
      return std::nullopt;
    };
    std::optional<NativePainterRootError> error;
    switch (w) {
      case 0x00:
        break;
      case 0x0e:
        return ChildInstance{pc};
      case 0x13:
      case 0x14:
        return UnsupportedDistanceBranch{pc, w};
      case 0x0f:
      case 0x10:
      case 0x66:
      case 0x86:
      case 0xe6:
        error = advance(1);
        break;
      case 0x15:
      case 0x46:
        error = advance(2);
        break;
      case 0x1c:
      case 0xa6:
        error = advance(3);
        break;
      case 0x0b:
      case 0x0c:
        error = branch(true);
        break;
      case 0x02:
      case 0x3c:
      case 0x5c:
      case 0xc6:
        error = advance(4);
        break;
      case 0x2b:
      case 0x2c:
        error = branch(false);
        break;
      case 0x22:
      case 0x68:
      case 0x78:
      case 0xb8:
      case 0xe8:
      case 0xf8:
        error = advance(5);
        break;
      case 0x03:
      case 0x07:
      case 0x43:
      case 0x47:
      case 0x83:
      case 0x87:
      case 0xc3:
      case 0xc7:
        error = advance(6);
        break;
      case 0x04:
      case 0x08:
      case 0x44:
      case 0x48:
      case 0x84:
      case 0x88:
      case 0xc4:
      case 0xc8:
        error = advance(7);
        break;
      case 0x23:
      case 0x27:
      case 0xa3:
      case 0xa7:
        error = advance(9);
        break;
      case 0x24:
      case 0x28:
      case 0xa4:
      case 0xa8:
        error = advance(11);
        break;
      case 0x06:
      case 0x26:
      case 0x38: {
        if (pc + 1 >= n || next_end[pc + 1] == n) return MalformedInstruction{pc};
        stack.push_back(next_end[pc + 1] + 1);
        break;
      }
      default:
        if ((w & 0xff0fu) == 0x000du) {
          error = advance(4);
        } else {
          return UnknownOpcode{pc, w};
        }
    }
    if (error) return error;
  }
  return std::nullopt;
}

}  // namespace qel_formats::models
