/*
 * Cuts drawn polygons into triangles, turns and flattens the matrix that orients child models, and
 * gives each edge and face its verdict from the resolver. Slot ids and plane references share one
 * encoding: the upper bits index a table and bit 0 selects the mirror image, hence the XORs and
 * shifts by one. Polygons and matrices need no resolver. Edge classification does, and there the
 * order of resolving matters, since it also feeds the run's stats.
 */
#include "qel_formats/models/primitives.hpp"

#include <cmath>
#include <numbers>

namespace qel_formats::models {

namespace {

// Indexed by position in the polygon, not by slot id, so a quad's second cut (0, 2, 3) gets (0,0),
// (1,1), (0,1).
constexpr std::array<Uv, 4> CORNER_UVS = {{{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}}};

}  // namespace

// The polygon must hold three or four ids, as the local arrays have room for four, and explicit
// corner planes must cover as many corners. Triangles are appended in draw order, the originals
// before their twins.
void emit(std::vector<RawFace>& faces, std::span<const std::uint16_t> polygon, std::uint16_t plane,
          std::uint16_t material, bool mirrored, std::uint8_t kind,
          std::optional<std::span<const std::uint16_t>> corner_planes) {
  const std::size_t n = polygon.size();
  const auto shape = n == 4 ? SourcePolygon::Shape::Quad : SourcePolygon::Shape::Triangle;
  // The twin pass flips bit 0 of every slot id and plane reference: the mirror
  // image, drawn with the same material, texture pairs and corner order.
  for (std::uint16_t flip = 0; flip <= (mirrored ? 1 : 0); ++flip) {
    std::array<std::uint16_t, 4> s{};
    std::array<std::uint16_t, 4> p{};
    for (std::size_t i = 0; i < n; ++i) {
      s[i] = static_cast<std::uint16_t>(polygon[i] ^ flip);
      p[i] = static_cast<std::uint16_t>((corner_planes ? (*corner_planes)[i] : plane) ^ flip);
    }
    const auto face_plane = static_cast<std::uint16_t>(plane ^ flip);
    const auto add = [&](std::size_t i, std::size_t j) {
      // Flipping bit 0 keeps equal ids equal, so a polygon and its twin lose the same cuts.
      if (s[0] == s[i] || s[0] == s[j] || s[i] == s[j]) return;
      RawFace& f = faces.emplace_back();
      f.uvs = {CORNER_UVS[0], CORNER_UVS[i], CORNER_UVS[j]};
      f.corners = {s[0], s[i], s[j]};
      f.plane = face_plane;
      f.material = material;
      f.corner_planes = {p[0], p[i], p[j]};
      // Keeps all the polygon's ids, flipped for the twin, even when one of its cuts was skipped.
      f.source_polygon = SourcePolygon{shape, s};
      f.kind = kind;
    };
    add(1, 2);
    if (n == 4) add(2, 3);
  }
}

void rotate(Mat3& m, std::uint16_t axis, std::uint16_t angle) {
  // A full turn is 65536 steps: 0x4000 gives 0.25 * 2 pi, a quarter turn.
  const double theta = (static_cast<double>(angle) * (1.0 / 65536.0)) * (2.0 * std::numbers::pi);
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  const std::size_t i = axis == 2 ? 0 : axis == 1 ? 2 : 1;
  const std::size_t j = axis == 2 ? 1 : axis == 1 ? 0 : 2;
  // Both rows are copied first, because each new row is built from both old ones.
  const Vec3d ri = m[i];
  const Vec3d rj = m[j];
  for (std::size_t k = 0; k < 3; ++k) {
    m[j][k] = c * rj[k] - s * ri[k];
    m[i][k] = c * ri[k] + s * rj[k];
  }
}

std::array<double, 9> basis_of(const Mat3& m) {
  return {m[0][0], m[1][0], m[2][0], m[0][1], m[1][1], m[2][1], m[0][2], m[1][2], m[2][2]};
}

void classify_edge(RawEdge& edge, vertex::SlotResolver& slots, StreamStats& stats) {
  using namespace native_edge;
  using BKind = ModelNativeEdgeBoundary::Kind;
  vertex::ModelVertexResolver* const R = slots.resolver;
  edge.native = NotComputed{};
  edge.requires_native_endpoints = R != nullptr && R->owns_native_view() && R->requires_native_edge_endpoints();
  if (R == nullptr) return;

  const bool native_view = R->owns_native_view();
  const bool beam = edge.style.tag == EdgeStyle::Tag::Beam;
  const auto table = slots.slots();
  // The shift drops the mirror bit, so both ids of a slot give the same answer.
  const auto is_midpoint = [&](std::uint16_t s) {
    return (s >> 1) < table.size() && table[s >> 1].kind == vertex_kind::SCREEN_MIDPOINT;
  };
  // A beam stops at an end on the water surface or nearer than the near limit.
  const auto clip = [&](const vertex::ResolvedModelSlot& e, std::uint16_t s) -> std::optional<Clipped> {
    if (!beam) return std::nullopt;
    if (e.on_water_surface != 0) return Clipped{OnWaterSurface{}};
    if (e.native_point && (*e.native_point)[2] < NATIVE_NEAR_LIMIT && !is_midpoint(s)) {
      return Clipped{NearPlane{(*e.native_point)[2]}};
    }
    return std::nullopt;
  };

  if (!native_view && !R->owns_external_frame_slots()) {
    // The results are dropped; with process random owned by the resolver, both ends are still
    // resolved, start first.
    if (R->owns_process_random()) {
      (void)slots.resolve(edge.start, stats);
      (void)slots.resolve(edge.end, stats);
    }
    return;
  }
  if (!native_view) {
    // Only clips are recorded here. An unavailable start is passed over and the end is still
    // tried, while a clipped start leaves the end unresolved.
    const vertex::MaybeSlot& start = slots.resolve_ref(edge.start, stats);
    if (start) {
      if (auto c = clip(*start, edge.start)) {
        edge.native = *c;
        return;
      }
    }
    const vertex::MaybeSlot& end = slots.resolve_ref(edge.end, stats);
    if (end) {
      if (auto c = clip(*end, edge.end)) edge.native = *c;
    }
    return;
  }

  const bool requires_ends = R->requires_native_edge_endpoints();
  // The verdict on one end, or none when the end projects.
  const auto judge = [&](const vertex::MaybeSlot& e, std::uint16_t s) -> std::optional<ModelNativeEdge> {
    if (!e) return Boundary{{BKind::SlotUnavailable, s}};
    if (auto c = clip(*e, s)) return *c;
    if (is_midpoint(s)) return Boundary{{BKind::ScreenMidpoint, s}};
    if (!e->native_point) return Boundary{{BKind::ViewUnavailable, s}};
    return std::nullopt;
  };
  const vertex::MaybeSlot& start = slots.resolve_ref(edge.start, stats);
  if (auto verdict = judge(start, edge.start)) {
    edge.native = *verdict;
    // A boundary on the start still resolves the end, unless native ends are required.
    if (std::holds_alternative<Boundary>(*verdict) && !requires_ends) (void)slots.resolve(edge.end, stats);
    return;
  }
  const vertex::MaybeSlot& end = slots.resolve_ref(edge.end, stats);
  if (auto verdict = judge(end, edge.end)) {
    edge.native = *verdict;
    return;
  }
  // The start is read after the end was resolved, so resolve_ref must leave its earlier result in
  // place.
  edge.native = Projected{{*start->native_point, edge.start, start->on_water_surface},
                          {*end->native_point, edge.end, end->on_water_surface}};
}

}  // namespace qel_formats::models

namespace qel_formats::models {

bool admit_face(vertex::ModelVertexResolver* resolver, std::span<const VertexSlot> slots,
                std::span<const ModelPlane> planes, std::uint16_t plane_reference) {
  // References 0 and 1 both mean no plane, the second being the mirrored form of the first.
  if (resolver == nullptr || !resolver->owns_external_frame_slots() || plane_reference < 2) return true;
  const ModelPlane* plane = plane_of(planes, plane_reference);
  if (plane == nullptr) return false;
  const auto point = plane_point(slots, *plane, plane_reference);
  return point && resolver->admit_face_raw(*point, plane_normal(*plane, plane_reference));
}

}  // namespace qel_formats::models
