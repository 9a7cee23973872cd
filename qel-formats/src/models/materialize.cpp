#include "qel_formats/models/materialize.hpp"

#include <algorithm>
#include <cmath>

#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"

namespace qel_formats::models {

namespace {

using vertex::SlotResolver;

Vec3i raw_normal(std::span<const ModelPlane> planes, std::uint16_t reference) {
  const ModelPlane* plane = plane_of(planes, reference);
  return plane != nullptr ? plane_normal(*plane, reference) : Vec3i{0, 0, 0};
}

PlaneAnchor plane_anchor(const ModelProgram& model, std::uint16_t reference, vertex::ModelVertexResolver* resolver,
                         SlotResolver& slots, StreamStats& stats) {
  PlaneAnchor anchor;
  if (reference < 2) return anchor;
  anchor.kind = PlaneAnchor::Kind::Unavailable;
  const ModelPlane* plane = plane_of(model.planes, reference);
  if (plane == nullptr) return anchor;
  const auto literal = plane_point(model.slots, *plane, reference);
  if (!literal) return anchor;
  const Vec3d literal_position = {static_cast<double>((*literal)[0]), static_cast<double>((*literal)[1]),
                                  static_cast<double>((*literal)[2])};
  if (resolver != nullptr && resolver->owns_external_frame_slots()) {
    anchor.kind = PlaneAnchor::Kind::Literal;
    anchor.position = literal_position;
  } else {
    const auto point_slot = static_cast<std::uint16_t>(plane->point_slot ^ (reference & 1u));
    const vertex::MaybeSlot resolved = slots.resolve(point_slot, stats);
    if (!resolved) return anchor;
    anchor.kind = PlaneAnchor::Kind::Resolved;
    anchor.position = resolved->position;
  }
  anchor.literal_point = *literal;
  anchor.normal = plane_normal(*plane, reference);
  return anchor;
}

// Output index of each raw item, or -1 when it was left out.
using OutputIndex = std::vector<std::int64_t>;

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
  clear_all(out);
  InterpretResult run = interpret(context, model.draw_program, model.slots, model.planes, stats);
  RawStream& raw = run.stream;

  // Jitter offsets may only be reused here, never drawn anew.
  vertex::PainterSlotCache cache;
  SlotResolver slots = SlotResolver::with_linked(model.slots, run.variables, context.linked_slots, cache);
  slots.resolver = context.resolver;
  slots.process_random_available = false;
  vertex::ModelVertexResolver* const R = context.resolver;
  ResolvedVertexPool pool(model.slots.size());

  // Faces. offsets[f] = faces emitted before raw face f.
  std::vector<std::uint32_t> offsets;
  offsets.reserve(raw.faces.size() + 1);
  offsets.push_back(0);
  for (const RawFace& face : raw.faces) {
    bool keep = admit_face(R, model.slots, model.planes, face.plane);
    SourcePolygon polygon{face.source_polygon.shape, {0, 0, 0, 0}};
    std::array<std::uint16_t, 3> corners{};
    if (keep) {
      // Every slot of the polygon is requested even when one fails.
      for (std::size_t i = 0; i < face.source_polygon.corner_count(); ++i) {
        const auto index = pool.get(face.source_polygon.slots[i], slots, stats);
        if (index) polygon.slots[i] = *index;
        keep = keep && index.has_value();
      }
    }
    if (keep) {
      for (std::size_t i = 0; i < 3; ++i) {
        const auto index = pool.get(face.corners[i], slots, stats);
        if (index) corners[i] = *index;
        keep = keep && index.has_value();
      }
    }
    if (keep) {
      out.triangles.push_back(corners);
      out.source_polygons.push_back(polygon);
      out.face_normals.push_back(unit_normal(model.planes, face.plane));
      out.plane_anchors.push_back(plane_anchor(model, face.plane, R, slots, stats));
      out.face_materials.push_back(face.material);
      out.face_uvs.push_back(face.uvs);
      out.corner_normals.push_back({unit_normal(model.planes, face.corner_planes[0]),
                                    unit_normal(model.planes, face.corner_planes[1]),
                                    unit_normal(model.planes, face.corner_planes[2])});
      out.plane_normals.push_back({raw_normal(model.planes, face.plane), raw_normal(model.planes, face.corner_planes[0]),
                                   raw_normal(model.planes, face.corner_planes[1]),
                                   raw_normal(model.planes, face.corner_planes[2])});
      out.face_kinds.push_back(face.kind);
    }
    offsets.push_back(static_cast<std::uint32_t>(out.triangles.size()));
  }

  // Edges.
  OutputIndex edge_index(raw.edges.size(), -1);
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
  OutputIndex billboard_index(raw.billboards.size(), -1);
  for (std::size_t k = 0; k < raw.billboards.size(); ++k) {
    const RawBillboard& b = raw.billboards[k];
    const auto vertex = pool.get(b.anchor, slots, stats);
    if (!vertex) continue;
    billboard_index[k] = static_cast<std::int64_t>(out.billboards.size());
    out.billboards.push_back({*vertex, b.anchor, b.look, b.size, b.angle, b.is_sprite});
  }

  out.instances = std::move(raw.instances);

  // Painter operations, re-pointed at the output.
  out.painter_ops.reserve(raw.painter_ops.size());
  const auto output_index = [](const OutputIndex& table, std::uint32_t raw_index) {
    if (raw_index >= table.size()) painter_index_outside_run();
    return table[raw_index];
  };
  for (painter::ModelPainterOp& op : raw.painter_ops) {
    std::visit(qel_core::Overloaded{
                   [&](painter::FaceRange& r) {
                     if (r.first > r.end || r.end >= offsets.size()) painter_index_outside_run();
                     const std::uint32_t first = offsets[r.first];
                     const std::uint32_t end = offsets[r.end];
                     if (first != end) out.painter_ops.push_back(painter::FaceRange{std::move(r.key), first, end});
                   },
                   [&](painter::Edge& e) {
                     const std::int64_t index = output_index(edge_index, e.index);
                     if (index >= 0) {
                       out.painter_ops.push_back(painter::Edge{std::move(e.key), static_cast<std::uint32_t>(index)});
                     }
                   },
                   [&](painter::Billboard& b) {
                     const std::int64_t index = output_index(billboard_index, b.index);
                     if (index >= 0) {
                       out.painter_ops.push_back(
                           painter::Billboard{std::move(b.key), static_cast<std::uint32_t>(index)});
                     }
                   },
                   [&](painter::Instance& i) {
                     if (i.index >= out.instances.size()) painter_index_outside_run();
                     out.painter_ops.push_back(i);
                   },
                   [&](auto& other) { out.painter_ops.push_back(std::move(other)); },
               },
               op);
  }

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
  out.positions = std::move(pool.positions);
  out.vertex_kinds = std::move(pool.kinds);
  out.placements = std::move(pool.placements);
  out.on_water_surface = std::move(pool.on_water_surface);
  out.wave_surface = std::move(pool.wave_surface);
  out.native_points = std::move(pool.native_points);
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
      case 0x0f: case 0x10: case 0x66: case 0x86: case 0xe6:
        error = advance(1);
        break;
      case 0x15: case 0x46:
        error = advance(2);
        break;
      case 0x1c: case 0xa6:
        error = advance(3);
        break;
      case 0x0b: case 0x0c:
        error = branch(true);
        break;
      case 0x02: case 0x3c: case 0x5c: case 0xc6:
        error = advance(4);
        break;
      case 0x2b: case 0x2c:
        error = branch(false);
        break;
      case 0x22: case 0x68: case 0x78: case 0xb8: case 0xe8: case 0xf8:
        error = advance(5);
        break;
      case 0x03: case 0x07: case 0x43: case 0x47: case 0x83: case 0x87: case 0xc3: case 0xc7:
        error = advance(6);
        break;
      case 0x04: case 0x08: case 0x44: case 0x48: case 0x84: case 0x88: case 0xc4: case 0xc8:
        error = advance(7);
        break;
      case 0x23: case 0x27: case 0xa3: case 0xa7:
        error = advance(9);
        break;
      case 0x24: case 0x28: case 0xa4: case 0xa8:
        error = advance(11);
        break;
      case 0x06: case 0x26: case 0x38: {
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
