#include "qel_formats/models/vertex.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"

namespace qel_formats::models::vertex {

namespace fm = qel_formats::fixed_math;
namespace vk = vertex_kind;
using detail::ResolveFrame;

void PainterSlotCache::reset(std::size_t slot_count) {
  // Slot ids are 16-bit: a table longer than 32768 records has indices no id reaches.
  const std::size_t ids = std::min<std::size_t>(slot_count * 2, std::size_t{1} << 16);
  if (stamps_.size() != ids) {
    stamps_.assign(ids, 0);
    where_.assign(ids, 0);
    in_progress_.assign(ids, 0);
    generation_ = 1;
    values_.clear();
    values_.reserve(ids);
  } else {
    clear();
  }
}

void PainterSlotCache::clear() {
  values_.clear();
  if (++generation_ == 0) {
    std::fill(stamps_.begin(), stamps_.end(), 0);
    generation_ = 1;
  }
}

void PainterSlotCache::store(std::uint16_t id, const MaybeSlot& value) {
  if (id < stamps_.size()) emplace(id) = value;
}

MaybeSlot& PainterSlotCache::emplace(std::uint16_t id) {
  if (stamps_[id] == generation_) return values_[where_[id]] = std::nullopt;
  stamps_[id] = generation_;
  where_[id] = static_cast<std::uint32_t>(values_.size());
  return values_.emplace_back();
}

MaybeSlot ResolveSlotCallback::operator()(std::uint16_t slot_id) const { return resolver_->resolve(slot_id, *stats_); }

SlotResolver SlotResolver::with_linked(std::span<const VertexSlot> slots, const VariableBanks& variables,
                                       std::span<const LinkedSlotPair> linked_slots, PainterSlotCache& cache) {
  cache.reset(slots.size());
  return SlotResolver(slots, variables, linked_slots, cache);
}

namespace {

Vec3d literal_point(const VertexSlot& s) {
  return {static_cast<double>(static_cast<std::int16_t>(s.a)), static_cast<double>(static_cast<std::int16_t>(s.b)),
          static_cast<double>(static_cast<std::int16_t>(s.c))};
}

}  // namespace

Vec3d literal_position(const VertexSlot& slot, bool mirrored) {
  Vec3d p = literal_point(slot);
  // The mirror image negates x (so 0 becomes -0.0); an axis point lies on the mirror plane.
  if (mirrored) p[0] = slot.kind == vk::AXIS_POINT ? 0.0 : -p[0];
  return p;
}

namespace {

Vec3d half_sum(const Vec3d& p, const Vec3d& q) { return {(p[0] + q[0]) * 0.5, (p[1] + q[1]) * 0.5, (p[2] + q[2]) * 0.5}; }

ResolvedModelSlot at(const Vec3d& position) {
  ResolvedModelSlot out;
  out.position = position;
  return out;
}

// Sets `value` to a slot at `position` with nothing else, built in place.
ResolvedModelSlot& place(MaybeSlot& value, const Vec3d& position) {
  value.emplace();
  value->position = position;
  return *value;
}

std::uint16_t plus_two(std::uint16_t id) { return static_cast<std::uint16_t>(id + 2u); }

}  // namespace

void SlotResolver::begin(std::uint16_t id, StreamStats& stats) {
  PainterSlotCache& cache = *cache_;
  cache.in_progress_[id] = 1;
  ++cache.work_;
  ResolveFrame& frame = cache.frames_.emplace_back();
  frame.id = id;
  frame.record = slots_[id >> 1];
  const std::uint16_t m = id & 1u;
  const VertexSlot& r = frame.record;
  const auto deps = [&frame](std::initializer_list<std::uint16_t> ids) {
    for (std::uint16_t d : ids) frame.deps[frame.dep_count++] = d;
  };
  if (r.kind >= vk::FIRST_UNKNOWN) {
    ++stats.unknown_vertex_kinds[r.kind];
    frame.no_source = true;
  } else {
    stats.vertex_kind_counts.increment(r.kind);
  }
  switch (r.kind) {
    case vk::SCREEN_MIDPOINT:
    case vk::MIDPOINT:
    case vk::VECTOR_SUM:
    case vk::LERP:
      deps({static_cast<std::uint16_t>(r.b ^ m), static_cast<std::uint16_t>(r.c ^ m)});
      break;
    case vk::POINT_REFLECT:
    case vk::JITTER:
      deps({static_cast<std::uint16_t>(r.c ^ m)});
      break;
    case vk::PARALLELOGRAM:
      deps({static_cast<std::uint16_t>(r.b ^ m), static_cast<std::uint16_t>(r.c ^ m),
            static_cast<std::uint16_t>(r.a ^ m)});
      break;
    case vk::BEZIER:
      deps({static_cast<std::uint16_t>(r.b ^ m), static_cast<std::uint16_t>(r.c ^ m),
            static_cast<std::uint16_t>(plus_two(r.c) ^ m), static_cast<std::uint16_t>(plus_two(r.b) ^ m)});
      break;
    case vk::TRACK_FOLLOW: {
      const std::uint16_t t = r.a & 0xffu;
      if ((t >> 1) >= slots_.size()) {
        frame.no_source = true;
        break;
      }
      const VertexSlot& track = slots_[t >> 1];
      if (track.kind == vk::TRACK_A || track.kind == vk::TRACK_B) {
        frame.track = true;
        deps({static_cast<std::uint16_t>(track.b ^ m), static_cast<std::uint16_t>(track.c ^ m)});
      } else {
        deps({static_cast<std::uint16_t>(t ^ m)});
      }
      break;
    }
    case vk::ALIAS:
    case vk::SKY_PIN:
      deps({static_cast<std::uint16_t>(r.a ^ m)});
      break;
    default:
      break;
  }
}

void SlotResolver::complete(const ResolveFrame& frame, StreamStats& stats) {
  // The result is computed in its memo entry. Until it is complete the entry
  // reads as unavailable, which is what a reference back to a slot in
  // progress yields anyway.
  const std::uint16_t id = frame.id;
  finish(frame, stats, cache_->emplace(id));
  cache_->in_progress_[id] = 0;
}

// Resolution walks an explicit stack rather than recursing, so a chain of
// derived slots as long as the table allows cannot exhaust the thread's stack.
// A resolver callback (external frames) may start a nested resolution on the
// same stack; it works above the frames of its caller and leaves them as found.
namespace {
const MaybeSlot UNAVAILABLE;
}  // namespace

const MaybeSlot& SlotResolver::resolve_ref(std::uint16_t slot_id, StreamStats& stats) {
  PainterSlotCache& cache = *cache_;
  if (const MaybeSlot* hit = cache.find(slot_id)) return *hit;
  if ((slot_id >> 1) >= slots_.size() || cache.in_progress(slot_id)) return UNAVAILABLE;

  auto& frames = cache.frames_;
  const std::size_t base = frames.size();
  begin(slot_id, stats);
  while (frames.size() > base) {
    ResolveFrame& top = frames.back();
    if (top.next_dep < top.dep_count) {
      const std::uint16_t dep = top.deps[top.next_dep++];
      if (cache.find(dep) == nullptr && (dep >> 1) < slots_.size() && !cache.in_progress(dep)) begin(dep, stats);
      continue;
    }
    complete(top, stats);
    frames.pop_back();
  }
  return *cache.find(slot_id);
}

const MaybeSlot& SlotResolver::cached_or_unavailable(std::uint16_t id) const {
  const MaybeSlot* hit = cache_->find(id);
  return hit != nullptr ? *hit : UNAVAILABLE;
}

void SlotResolver::finish(const ResolveFrame& f, StreamStats& stats, MaybeSlot& value) {
  // `f` may move once a resolver callback resolves other slots: only these copies are read after one.
  const VertexSlot r = f.record;
  const std::uint16_t id = f.id;
  const bool m = (id & 1u) != 0;
  // Operand results, null when unavailable.
  std::array<const ResolvedModelSlot*, 4> res{};
  for (std::size_t i = 0; i < f.dep_count; ++i) {
    const MaybeSlot& dep = cached_or_unavailable(f.deps[i]);
    res[i] = dep ? &*dep : nullptr;
  }
  ModelVertexResolver* const R = resolver;
  const auto spatial = [R](ModelNativeSpatialGenerator::Variant g) -> std::optional<Vec3i> {
    return R != nullptr ? R->resolve_native_spatial_point(ModelNativeSpatialGenerator{std::move(g)}) : std::nullopt;
  };

  switch (r.kind) {
    case vk::POINT:
    case vk::AXIS_POINT:
      place(value, literal_position(r, m));
      break;
    case vk::SCREEN_MIDPOINT:
      if (res[0] && res[1]) {
        place(value, half_sum(res[0]->position, res[1]->position));
        value->on_water_surface = res[0]->on_water_surface | res[1]->on_water_surface;
      }
      break;
    case vk::MIDPOINT:
      if (res[0] && res[1]) {
        place(value, half_sum(res[0]->position, res[1]->position));
        if (res[0]->native_point && res[1]->native_point) {
          value->native_point =
              spatial(ModelNativeSpatialGenerator::Midpoint{*res[0]->native_point, *res[1]->native_point});
        }
      }
      break;
    case vk::POINT_REFLECT:
      if (res[0]) {
        const Vec3d& c = res[0]->position;
        place(value, {-c[0], -c[1], -c[2]});
        if (res[0]->native_point)
          value->native_point = spatial(ModelNativeSpatialGenerator::PointReflect{*res[0]->native_point});
      }
      break;
    case vk::PARALLELOGRAM:
      // Operands resolve in the order b, c, a; the corner is B + A - C.
      if (res[0] && res[1] && res[2]) {
        const Vec3d &b = res[0]->position, &c = res[1]->position, &a = res[2]->position;
        place(value, {b[0] + a[0] - c[0], b[1] + a[1] - c[1], b[2] + a[2] - c[2]});
        if (res[0]->native_point && res[1]->native_point && res[2]->native_point) {
          value->native_point = spatial(ModelNativeSpatialGenerator::Parallelogram{
              *res[2]->native_point, *res[0]->native_point, *res[1]->native_point});
        }
      }
      break;
    case vk::VECTOR_SUM:
      if (res[0] && res[1]) {
        const Vec3d &b = res[0]->position, &c = res[1]->position;
        place(value, {b[0] + c[0], b[1] + c[1], b[2] + c[2]});
        if (res[0]->native_point && res[1]->native_point) {
          value->native_point =
              spatial(ModelNativeSpatialGenerator::VectorSum{*res[0]->native_point, *res[1]->native_point});
        }
      }
      break;
    case vk::LERP:
      if (res[0] && res[1]) {
        const std::uint16_t p = eval_var(r.a, *variables_);
        Vec3d out{};
        for (std::size_t k = 0; k < 3; ++k) {
          out[k] = native_spatial::lerp_fixed(fm::saturating_f64_to_i32(res[0]->position[k]),
                                              fm::saturating_f64_to_i32(res[1]->position[k]), p);
        }
        place(value, out);
        if (res[0]->native_point && res[1]->native_point) {
          value->native_point =
              spatial(ModelNativeSpatialGenerator::Lerp{*res[0]->native_point, *res[1]->native_point, p});
        }
      }
      break;
    case vk::BEZIER:
      if (!res[0]) break;
      if (!res[1] || !res[2] || !res[3]) {
        place(value, res[0]->position);
        break;
      }
      {
        const std::uint16_t p = eval_var(r.a, *variables_);
        Vec3d out{};
        for (std::size_t k = 0; k < 3; ++k) {
          out[k] = native_spatial::bezier_fixed(
              fm::saturating_f64_to_i32(res[0]->position[k]), fm::saturating_f64_to_i32(res[1]->position[k]),
              fm::saturating_f64_to_i32(res[2]->position[k]), fm::saturating_f64_to_i32(res[3]->position[k]), p);
        }
        place(value, out);
        if (res[0]->native_point && res[1]->native_point && res[2]->native_point && res[3]->native_point) {
          value->native_point = spatial(ModelNativeSpatialGenerator::Bezier{
              p, *res[0]->native_point, *res[1]->native_point, *res[2]->native_point, *res[3]->native_point});
        }
      }
      break;
    case vk::TRACK_FOLLOW:
      if (f.no_source) break;
      if (f.track) {
        if (res[0] && res[1]) place(value, half_sum(res[0]->position, res[1]->position));
      } else if (res[0]) {
        place(value, res[0]->position);
      }
      break;
    case vk::LINKED_MODEL:
      if ((r.a & 0x8000u) == 0 && r.a < linked_slots_.size()) value = linked_slots_[r.a][m ? 1 : 0];
      break;
    case vk::JITTER:
      if (!res[0]) break;
      if (R != nullptr) {
        value = R->resolve_jitter_raw(ModelJitterRequest{*res[0], id, r.a, process_random_available});
      } else {
        place(value, res[0]->position);
      }
      break;
    case vk::ALIAS:
    case vk::SKY_PIN: {
      const ResolvedModelSlot* source = res[0];
      if (R != nullptr && R->owns_native_view() && (!source || !source->native_point)) {
        const std::uint16_t source_id = f.deps[0];
        R->report_native_vertex_failure(ModelNativeVertexFailure{native_boundary(source_id), id, source_id});
        break;
      }
      if (!source) break;
      value = R != nullptr ? R->resolve_vertex_raw(r.kind == vk::SKY_PIN, *source) : at(source->position);
      break;
    }
    case vk::EXTERNAL_FRAME:
      if (R != nullptr) {
        const std::uint64_t operands =
            r.a | static_cast<std::uint64_t>(r.b) << 16 | static_cast<std::uint64_t>(r.c) << 32;
        value = R->resolve_external_frame_raw(id, operands, compute(stats));
        if (value || R->owns_external_frame_slots()) break;
      }
      place(value, literal_point(r));
      break;
    default:
      break;
  }

  const bool leaf = r.kind == vk::POINT || r.kind == vk::AXIS_POINT || r.kind == vk::EXTERNAL_FRAME;
  if (value && !value->native_point && leaf && R != nullptr) value->native_point = R->resolve_native_view_point(id);
}

ModelNativeVertexBoundary SlotResolver::native_boundary(std::uint16_t slot_id) {
  using Kind = ModelNativeVertexBoundary::Kind;
  PainterSlotCache& cache = *cache_;
  std::vector<bool> visited(std::min<std::size_t>(slots_.size() * 2, std::size_t{1} << 16));
  // Each step follows the first dependency without a cached native point; the
  // visited set ends every walk.
  std::uint16_t s = slot_id;
  for (;;) {
    ++cache.work_;
    if ((s >> 1) >= slots_.size() || visited[s]) return {Kind::SlotUnavailable, s, 0};
    visited[s] = true;
    const VertexSlot& r = slots_[s >> 1];
    const std::uint16_t k = r.kind;
    if (k >= vk::FIRST_UNKNOWN || k == vk::TRACK_FOLLOW) return {Kind::UnsupportedGenerator, s, k};
    if (k == vk::SCREEN_MIDPOINT) return {Kind::ScreenMidpoint, s, 0};
    if (k == vk::EXTERNAL_FRAME) return {Kind::ExternalFrameUnavailable, s, 0};
    const std::uint16_t m = s & 1u;
    std::array<std::uint16_t, 4> deps{};
    std::size_t n = 0;
    const auto add = [&](std::uint16_t d) { deps[n++] = static_cast<std::uint16_t>(d ^ m); };
    switch (k) {
      case vk::POINT_REFLECT:
      case vk::JITTER:
        add(r.c);
        break;
      case vk::MIDPOINT:
      case vk::VECTOR_SUM:
      case vk::LERP:
        add(r.b);
        add(r.c);
        break;
      case vk::PARALLELOGRAM:
        add(r.b);
        add(r.c);
        add(r.a);
        break;
      case vk::BEZIER:
        add(r.b);
        add(r.c);
        add(plus_two(r.c));
        add(plus_two(r.b));
        break;
      case vk::ALIAS:
      case vk::SKY_PIN:
        add(r.a);
        break;
      default:
        break;
    }
    bool followed = false;
    for (std::size_t i = 0; i < n && !followed; ++i) {
      const MaybeSlot* entry = cache.find(deps[i]);
      if (entry == nullptr || !*entry || !(*entry)->native_point) {
        s = deps[i];
        followed = true;
      }
    }
    if (followed) continue;
    const MaybeSlot* own = cache.find(s);
    if (own != nullptr && *own) return {Kind::ViewUnavailable, s, k};
    return {Kind::SlotUnavailable, s, 0};
  }
}

}  // namespace qel_formats::models::vertex
