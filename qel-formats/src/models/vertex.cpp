/*
 * Turns a model's slot table into positions, each literal, supplied from outside or derived from
 * other slots, and keeps the results in a memo. A slot id holds the record index in its upper bits
 * and a variant in bit 0. resolve_ref tries the memo first, then works through the operands on an
 * explicit stack; begin opens a frame, and complete has finish compute the value once the operands
 * are settled. The memo, the stack and the in-progress and counting marks all live in
 * PainterSlotCache, which with_linked and continuing prepare before a resolver uses it.
 */
#include "qel_formats/models/vertex.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"
#include "qel_formats/models/slot_operands.hpp"

namespace qel_formats::models::vertex {

namespace fm = qel_formats::fixed_math;
namespace vk = vertex_kind;
using detail::ResolveFrame;

// Stamp 0 never equals a live generation, so the fresh stamps mark every id as not stored. Room
// for one value per id is reserved because complete holds a reference to an entry while finish may
// resolve more slots and add entries.
void PainterSlotCache::reset(std::size_t slot_count) {
  const std::size_t ids = ids_for(slot_count);
  cycle_cut_ = false;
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

// Raising the generation outdates every stamp at once without touching the table. When the counter
// wraps, old stamps could match again, so they are wiped and counting restarts at 1.
void PainterSlotCache::clear() {
  values_.clear();
  cycle_cut_ = false;
  if (++generation_ == 0) {
    std::fill(stamps_.begin(), stamps_.end(), 0);
    generation_ = 1;
  }
}

// An id beyond the table is ignored; emplace itself does no range check.
void PainterSlotCache::store(std::uint16_t id, const MaybeSlot& value) {
  if (id < stamps_.size()) emplace(id) = value;
}

// An id already stored in this generation keeps its entry, which is emptied first, so there is at
// most one value per id.
MaybeSlot& PainterSlotCache::emplace(std::uint16_t id) {
  if (stamps_[id] == generation_) return values_[where_[id]] = std::nullopt;
  return emplace_new(id);
}

// Lets a resolver ask for other slots while finish is running; the nested resolution uses the same
// cache and adds to the same statistics.
MaybeSlot ResolveSlotCallback::operator()(std::uint16_t slot_id) const { return resolver_->resolve(slot_id, *stats_); }

// Starts from an empty memo, so nothing computed with an earlier table, other variables or other
// links is reused.
SlotResolver SlotResolver::with_linked(std::span<const VertexSlot> slots, const VariableBanks& variables,
                                       std::span<const LinkedSlotPair> linked_slots, PainterSlotCache& cache) {
  cache.reset(slots.size());
  return SlotResolver(slots, variables, linked_slots, cache);
}

// Keeps the memo of the previous run but counts kinds afresh. Only the table size and the cycle
// flag are checked, so the slots, variables and links must be those that filled the memo;
// otherwise old positions come back.
SlotResolver SlotResolver::continuing(std::span<const VertexSlot> slots, const VariableBanks& variables,
                                      std::span<const LinkedSlotPair> linked_slots, PainterSlotCache& cache) {
  // A memo sized for another table, or with results that depend on the order
  // they were asked for, holds nothing to go on from.
  if (cache.stamps_.size() != PainterSlotCache::ids_for(slots.size()) || !cache.order_independent()) {
    cache.reset(slots.size());
  }
  if (cache.counted_.size() != cache.stamps_.size()) {
    cache.counted_.assign(cache.stamps_.size(), 0);
    // The increment that follows makes this 1, so the zeroed marks read as not counted.
    cache.count_generation_ = 0;
  }
  if (++cache.count_generation_ == 0) {
    std::fill(cache.counted_.begin(), cache.counted_.end(), 0);
    cache.count_generation_ = 1;
  }
  SlotResolver resolver(slots, variables, linked_slots, cache);
  // A slot found in the memo never passes through begin, where kinds are counted, so its
  // contribution has to come from a walk over its operands.
  resolver.counts_by_walk_ = true;
  return resolver;
}

namespace {

// Computed in doubles without rounding: 3 and 4 give 3.5.
Vec3d half_sum(const Vec3d& p, const Vec3d& q) {
  return {(p[0] + q[0]) * 0.5, (p[1] + q[1]) * 0.5, (p[2] + q[2]) * 0.5};
}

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

// The same variant of the next record, since bit 0 is untouched; the sum wraps within 16 bits.
std::uint16_t plus_two(std::uint16_t id) { return static_cast<std::uint16_t>(id + 2u); }

}  // namespace

namespace {

// The operands of slot `id` (record `r`), in the order they are resolved.
struct Operands {
  // Entries from `count` on are zero filler, not references to slot 0.
  std::array<std::uint16_t, 4> ids{};
  std::uint8_t count = 0;
  bool track = false;      // kind 10 following a track record
  bool no_source = false;  // kind 10 whose track index lies outside the table, or an unknown kind
};

// `r` must be the record of `id`. The variant bit of `id` is XORed into every operand: id 7 with b
// = 4 depends on slot 5, and with b = 5 on slot 4.
Operands operands_of(std::span<const VertexSlot> slots, std::uint16_t id, const VertexSlot& r) {
  Operands out;
  const std::uint16_t m = id & 1u;
  const auto set = [&out](std::uint8_t count, std::uint16_t d0, std::uint16_t d1 = 0, std::uint16_t d2 = 0,
                          std::uint16_t d3 = 0) {
    out.ids = {d0, d1, d2, d3};
    out.count = count;
  };
  const auto b = static_cast<std::uint16_t>(r.b ^ m);
  const auto c = static_cast<std::uint16_t>(r.c ^ m);
  switch (r.kind) {
    case vk::SCREEN_MIDPOINT:
    case vk::MIDPOINT:
    case vk::VECTOR_SUM:
    case vk::LERP:
      set(2, b, c);
      break;
    case vk::POINT_REFLECT:
    case vk::JITTER:
      set(1, c);
      break;
    // finish relies on this order and finds a in the third result.
    case vk::PARALLELOGRAM:
      set(3, b, c, static_cast<std::uint16_t>(r.a ^ m));
      break;
    // The last two control points come from the records after c and b: with an even id, b = 4 and
    // c = 8 the operands are 4, 8, 10, 6.
    case vk::BEZIER:
      set(4, b, c, static_cast<std::uint16_t>(plus_two(r.c) ^ m), static_cast<std::uint16_t>(plus_two(r.b) ^ m));
      break;
    case vk::TRACK_FOLLOW: {
      // Only the low byte of a is a slot id, so 0x0106 names slot 6, which is record 3.
      const std::uint16_t t = r.a & 0xffu;
      if ((t >> 1) >= slots.size()) {
        out.no_source = true;
        break;
      }
      // A track record is read directly for its two end points and is not an operand itself, so
      // following it neither resolves nor counts that record.
      const VertexSlot& track = slots[t >> 1];
      if (track.kind == vk::TRACK_A || track.kind == vk::TRACK_B) {
        out.track = true;
        set(2, static_cast<std::uint16_t>(track.b ^ m), static_cast<std::uint16_t>(track.c ^ m));
      } else {
        set(1, static_cast<std::uint16_t>(t ^ m));
      }
      break;
    }
    case vk::ALIAS:
    case vk::SKY_PIN:
      set(1, static_cast<std::uint16_t>(r.a ^ m));
      break;
    // Literal, linked and external-frame slots also end up here; they have no operands, and
    // no_source stays false for them.
    default:
      out.no_source = r.kind >= vk::FIRST_UNKNOWN;
      break;
  }
  return out;
}

}  // namespace

// The id must lie inside the table, as it is not checked here. The operand ids returned may point
// outside it.
SlotOperands slot_operands(std::span<const VertexSlot> slots, std::uint16_t slot_id) {
  const Operands operands = operands_of(slots, slot_id, slots[slot_id >> 1]);
  return {operands.ids, operands.count};
}

namespace {

[[gnu::noinline]] void count_unknown_kind(std::uint16_t kind, StreamStats& stats) {
  ++stats.unknown_vertex_kinds[kind];
}

void count_kind(std::uint16_t kind, StreamStats& stats) {
  if (kind >= vk::FIRST_UNKNOWN) {
    count_unknown_kind(kind, stats);
  } else {
    stats.vertex_kind_counts.increment(kind);
  }
}

bool is_literal(std::uint16_t kind) { return kind == vk::POINT || kind == vk::AXIS_POINT; }

}  // namespace

// The caller has already ruled out ids that are outside the table, in the memo or in progress. The
// mark is set before any operand is looked at, which is how a slot that leads back to itself is
// noticed.
void SlotResolver::begin(std::uint16_t id, StreamStats& stats) {
  PainterSlotCache& cache = *cache_;
  cache.in_progress_[id] = 1;
  ++cache.work_;
  ResolveFrame& frame = cache.frames_.emplace_back();
  frame.id = id;
  frame.record = slots_[id >> 1];
  // A slot being computed has not been counted: every counted slot is in the memo.
  if (counts_by_walk_) cache.counted_[id] = cache.count_generation_;
  count_kind(frame.record.kind, stats);
  const Operands operands = operands_of(slots_, id, frame.record);
  frame.deps = operands.ids;
  frame.dep_count = operands.count;
  frame.track = operands.track;
  frame.no_source = operands.no_source;
}

// Adds the kinds of `id` and of everything it derives from, once per slot and run: a lerp whose b
// and c are the same slot counts that slot once.
void SlotResolver::count_closure(std::uint16_t id, StreamStats& stats) {
  PainterSlotCache& cache = *cache_;
  const std::uint32_t stamp = cache.count_generation_;
  auto& walk = cache.walk_;
  walk.clear();
  walk.push_back(id);
  while (!walk.empty()) {
    const std::uint16_t s = walk.back();
    walk.pop_back();
    // The range test comes first because counted_ is indexed by the id.
    if ((s >> 1) >= slots_.size() || cache.counted_[s] == stamp) continue;
    // Marked before its operands are pushed, so a cycle ends when it returns here.
    cache.counted_[s] = stamp;
    const VertexSlot& r = slots_[s >> 1];
    // Literal points are not counted and have no operands.
    if (is_literal(r.kind)) continue;
    count_kind(r.kind, stats);
    const Operands operands = operands_of(slots_, s, r);
    for (std::size_t i = 0; i < operands.count; ++i) walk.push_back(operands.ids[i]);
  }
}

void SlotResolver::complete(const ResolveFrame& frame, StreamStats& stats) {
  // The result is computed in its memo entry. Until it is complete the entry
  // reads as unavailable, which is what a reference back to a slot in
  // progress yields anyway.
  const std::uint16_t id = frame.id;
  // A callback inside finish can grow the stack and move `frame`, so the id is copied beforehand
  // and the frame is not read afterwards.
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

// Literal points (kinds 0 and 4), most of a model's slots, are finished at
// once: they have no operands, are not counted, and take no frame.
const MaybeSlot* SlotResolver::literal(std::uint16_t id) {
  const VertexSlot& r = slots_[id >> 1];
  if (!is_literal(r.kind)) return nullptr;
  PainterSlotCache& cache = *cache_;
  ++cache.work_;
  if (counts_by_walk_) cache.counted_[id] = cache.count_generation_;
  // Does not look for an existing entry, so callers must have missed in the memo first.
  MaybeSlot& value = cache.emplace_new(id);
  value.emplace().position = literal_position(r, (id & 1u) != 0);
  if (resolver != nullptr) value->native_point = resolver->resolve_native_view_point(id);
  return &value;
}

// Settles one slot and whatever it needs. For an alias of a literal point, the alias gets a frame,
// the point is finished at once without one, and the next pass completes the alias.
const MaybeSlot& SlotResolver::resolve_ref(std::uint16_t slot_id, StreamStats& stats) {
  PainterSlotCache& cache = *cache_;
  if (const MaybeSlot* hit = cache.find(slot_id)) {
    found(slot_id, stats);
    return *hit;
  }
  if ((slot_id >> 1) >= slots_.size()) return UNAVAILABLE;
  if (cache.in_progress(slot_id)) {
    // A cut makes results depend on which slot was asked for first. Let A be a Bezier slot
    // starting at P with B as its second operand, and B the reflection of A: asking for A first
    // leaves B unavailable, while asking for B first gives B = -P. The flag keeps continuing from
    // reusing such a memo.
    cache.cycle_cut_ = true;
    return UNAVAILABLE;
  }
  if (const MaybeSlot* value = literal(slot_id)) return *value;

  auto& frames = cache.frames_;
  const std::size_t base = frames.size();
  begin(slot_id, stats);
  while (frames.size() > base) {
    ResolveFrame& top = frames.back();
    if (top.next_dep < top.dep_count) {
      // next_dep advances before the operand is examined, so each is tried once; one that is
      // skipped below reads as unavailable in finish. `top` must not be used after begin, which
      // can move the frames.
      const std::uint16_t dep = top.deps[top.next_dep++];
      if (cache.find(dep) != nullptr) {
        found(dep, stats);
        continue;
      }
      if ((dep >> 1) >= slots_.size()) continue;
      if (cache.in_progress(dep)) {
        cache.cycle_cut_ = true;
        continue;
      }
      if (literal(dep) == nullptr) begin(dep, stats);
      continue;
    }
    complete(top, stats);
    frames.pop_back();
  }
  // complete stores an entry even for an unavailable result, so this lookup cannot miss.
  return *cache.find(slot_id);
}

const MaybeSlot& SlotResolver::cached_or_unavailable(std::uint16_t id) const {
  const MaybeSlot* hit = cache_->find(id);
  return hit != nullptr ? *hit : UNAVAILABLE;
}

// Computes one slot from operand results already in the memo. `value` arrives empty and stays so
// when a needed operand is missing.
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
    // Sets no native point, so native_boundary names this kind as a reason of its own.
    case vk::SCREEN_MIDPOINT:
      if (res[0] && res[1]) {
        place(value, half_sum(res[0]->position, res[1]->position));
        value->on_water_surface = res[0]->on_water_surface | res[1]->on_water_surface;
      }
      break;
    case vk::MIDPOINT:
      if (res[0] && res[1]) {
        place(value, half_sum(res[0]->position, res[1]->position));
        // The native point is derived beside the position and needs one from every operand;
        // without them the slot still has its position.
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
          // The generator takes a, b, c, whereas the results are held as b, c, a.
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
        // Here a is a parameter byte, not a slot id: 0x45 gives 5120. The coordinates pass through
        // 32-bit integers, so a half left by a midpoint does not survive.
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
      // Only the start point is essential; if another control point is missing, the slot stays at
      // the start.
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
      // An index with bit 15 set or past the links leaves the slot unavailable. Bit 0 of the id
      // picks the member of the pair: a = 2 with an odd id reads linked_slots_[2][1].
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
      // A resolver that owns the native view accepts no source without a native point: the slot
      // stays unavailable, and the report names the slot where the chain broke.
      if (R != nullptr && R->owns_native_view() && (!source || !source->native_point)) {
        const std::uint16_t source_id = f.deps[0];
        R->report_native_vertex_failure(ModelNativeVertexFailure{native_boundary(source_id), id, source_id});
        break;
      }
      if (!source) break;
      // With no resolver only the position carries over; the source's water flag and native point
      // do not.
      value = R != nullptr ? R->resolve_vertex_raw(r.kind == vk::SKY_PIN, *source) : at(source->position);
      break;
    }
    case vk::EXTERNAL_FRAME:
      if (R != nullptr) {
        // The record's words are packed as they stand, a lowest, without XORing in the variant
        // bit.
        const std::uint64_t operands =
            r.a | static_cast<std::uint64_t>(r.b) << 16 | static_cast<std::uint64_t>(r.c) << 32;
        value = R->resolve_external_frame_raw(id, operands, compute(stats));
        // An empty answer is final only if the resolver owns these slots; otherwise the record is
        // read as a literal point, the same for both variants.
        if (value || R->owns_external_frame_slots()) break;
      }
      place(value, literal_position(r, false));
      break;
    default:
      break;
  }

  const bool leaf = r.kind == vk::POINT || r.kind == vk::AXIS_POINT || r.kind == vk::EXTERNAL_FRAME;
  // A native point that the resolver already supplied is kept. Derived kinds are left out, so a
  // gap in their operands stays visible to native_boundary.
  if (value && !value->native_point && leaf && R != nullptr) value->native_point = R->resolve_native_view_point(id);
}

// Finds why a slot has no native point by following the gap downwards. If slot 10 aliases a lerp 8
// whose b has a native point and whose c is a track follower 6, the answer is UnsupportedGenerator
// at slot 6.
ModelNativeVertexBoundary SlotResolver::native_boundary(std::uint16_t slot_id) {
  using Kind = ModelNativeVertexBoundary::Kind;
  PainterSlotCache& cache = *cache_;
  std::vector<bool> visited(std::min<std::size_t>(slots_.size() * 2, std::size_t{1} << 16));
  // Each step follows the first dependency without a cached native point; the
  // visited set ends every walk.
  std::uint16_t s = slot_id;
  for (;;) {
    ++cache.work_;
    // Coming back to a visited slot means a cycle, reported like a slot outside the table. The
    // range test also guards the index into `visited`.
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
    // These operands and their order have to agree with operands_of, or the walk would look up ids
    // that finish never used.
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
    // No operand is to blame here. A slot that has a position lacks only its native point, so the
    // view is named; one without a position is itself unavailable.
    const MaybeSlot* own = cache.find(s);
    if (own != nullptr && *own) return {Kind::ViewUnavailable, s, k};
    return {Kind::SlotUnavailable, s, 0};
  }
}

}  // namespace qel_formats::models::vertex
