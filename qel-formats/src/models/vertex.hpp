#pragma once

// Vertex slots: how a model's slot table turns into points. A slot is a literal
// point or a rule that derives one from other slots; context-dependent slots
// (surface pins, jitter, external frames) are answered by the drawing
// context's ModelVertexResolver.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qel_formats/models/native_spatial.hpp"
#include "qel_formats/models/variables.hpp"

namespace qel_formats::models {

// One record of a model's slot table. Which operands are coordinates, slot ids
// or parameters depends on the kind.
struct VertexSlot {
  std::uint16_t kind = 0;
  std::uint16_t a = 0;
  std::uint16_t b = 0;
  std::uint16_t c = 0;
  bool operator==(const VertexSlot&) const = default;
};

// One record of a model's plane table. A plane reference r >= 2 names record
// (r >> 1) - 1; its bit 0 mirrors the plane (x of the normal negated, XORed
// into the point slot id). References 0 and 1 name no plane.
struct ModelPlane {
  std::uint16_t point_slot = 0;
  std::int16_t nx = 0;
  std::int16_t ny = 0;
  std::int16_t nz = 0;
  bool operator==(const ModelPlane&) const = default;
};

// The plane a reference names, if it names one inside the table.
inline const ModelPlane* plane_of(std::span<const ModelPlane> planes, std::uint16_t reference) {
  if (reference < 2) return nullptr;
  const std::size_t index = (reference >> 1) - 1u;
  return index < planes.size() ? &planes[index] : nullptr;
}

// Vertex kinds by number.
namespace vertex_kind {
inline constexpr std::uint16_t POINT = 0;
inline constexpr std::uint16_t SCREEN_MIDPOINT = 1;
inline constexpr std::uint16_t POINT_REFLECT = 2;
inline constexpr std::uint16_t JITTER = 3;
inline constexpr std::uint16_t AXIS_POINT = 4;
inline constexpr std::uint16_t MIDPOINT = 5;
inline constexpr std::uint16_t PARALLELOGRAM = 6;
inline constexpr std::uint16_t VECTOR_SUM = 7;
inline constexpr std::uint16_t LERP = 8;
inline constexpr std::uint16_t BEZIER = 9;
inline constexpr std::uint16_t TRACK_FOLLOW = 10;
inline constexpr std::uint16_t LINKED_MODEL = 11;
inline constexpr std::uint16_t ALIAS = 12;
inline constexpr std::uint16_t SKY_PIN = 13;
inline constexpr std::uint16_t EXTERNAL_FRAME = 14;
inline constexpr std::uint16_t FIRST_UNKNOWN = 15;
// Track records, followed by kind 10; resolved directly they are unknown.
inline constexpr std::uint16_t TRACK_A = 19;
inline constexpr std::uint16_t TRACK_B = 20;
}  // namespace vertex_kind

}  // namespace qel_formats::models

namespace qel_formats::models::vertex {

using native_spatial::ModelNativeSpatialGenerator;

// One slot id resolved.
struct ResolvedModelSlot {
  // A point the resolver already fixed in world space.
  std::optional<Vec3d> world_point;
  // The point in the drawing actor's integer view space; only with a native view.
  std::optional<Vec3i> native_point;
  // Model-space position, in the model's 16-bit units.
  Vec3d position{};
  std::uint8_t on_water_surface = 0;
  std::uint8_t wave_surface = 0;
  bool operator==(const ResolvedModelSlot&) const = default;
};
using MaybeSlot = std::optional<ResolvedModelSlot>;

// Linked-slot table entry: element 0 for a plain reference, 1 for a mirrored one.
using LinkedSlotPair = std::array<MaybeSlot, 2>;

// Why a slot has no native point.
struct ModelNativeVertexBoundary {
  enum class Kind : std::uint8_t {
    SlotUnavailable = 0,
    ViewUnavailable = 1,
    ScreenMidpoint = 2,
    UnsupportedGenerator = 3,
    ExternalFrameUnavailable = 4,
  };
  Kind kind = Kind::SlotUnavailable;
  std::uint16_t slot = 0;
  // The slot's kind, for ViewUnavailable and UnsupportedGenerator.
  std::uint16_t type_flag = 0;

  // type_flag only tells ViewUnavailable and UnsupportedGenerator boundaries apart.
  friend bool operator==(const ModelNativeVertexBoundary& l, const ModelNativeVertexBoundary& r) {
    const bool typed = l.kind == Kind::ViewUnavailable || l.kind == Kind::UnsupportedGenerator;
    return l.kind == r.kind && l.slot == r.slot && (!typed || l.type_flag == r.type_flag);
  }
};

// An alias or sky_pin slot whose source had no native point under a native view.
struct ModelNativeVertexFailure {
  ModelNativeVertexBoundary boundary;
  std::uint16_t slot = 0;
  std::uint16_t source = 0;
  bool operator==(const ModelNativeVertexFailure&) const = default;
};

struct ModelJitterRequest {
  ResolvedModelSlot source;
  std::uint16_t slot = 0;  // the jitter slot's own id, mirror bit included
  std::uint16_t jitter_word = 0;
  bool process_random_available = true;
};

class SlotResolver;

// The position of a literal slot (kinds 0 and 4) through a plain or a
// mirrored reference. Inline: collision walks place many of them.
inline Vec3d literal_position(const VertexSlot& slot, bool mirrored) {
  Vec3d p = {static_cast<double>(static_cast<std::int16_t>(slot.a)), static_cast<double>(static_cast<std::int16_t>(slot.b)),
             static_cast<double>(static_cast<std::int16_t>(slot.c))};
  // The mirror image negates x (so 0 becomes -0.0); an axis point lies on the mirror plane.
  if (mirrored) p[0] = slot.kind == vertex_kind::AXIS_POINT ? 0.0 : -p[0];
  return p;
}

// Hands the resolver back a way to resolve other slots of the same model
// (through the same resolution task and statistics).
class ResolveSlotCallback {
 public:
  ResolveSlotCallback(SlotResolver& resolver, StreamStats& stats) : resolver_(&resolver), stats_(&stats) {}
  MaybeSlot operator()(std::uint16_t slot_id) const;

 private:
  SlotResolver* resolver_;
  StreamStats* stats_;
};

// What the drawing context supplies to slot resolution. Implementations live
// with the model tree; the defaults are what a context without that ability
// answers.
class ModelVertexResolver {
 public:
  virtual ~ModelVertexResolver() = default;

  // Final value of an alias (surface false) or sky_pin (surface true) slot.
  virtual MaybeSlot resolve_vertex_raw(bool surface, const ResolvedModelSlot& source) = 0;
  // True: external-frame slots it cannot supply are unavailable, and faces
  // must pass admit_face_raw.
  virtual bool owns_external_frame_slots() const { return false; }
  // True: alias and sky_pin sources must carry a native point.
  virtual bool owns_native_view() const { return false; }
  virtual std::optional<Vec3i> native_node_origin_view() const { return std::nullopt; }
  virtual bool requires_native_edge_endpoints() const { return false; }
  virtual bool admit_face_raw(const Vec3i& /*point*/, const Vec3i& /*normal*/) { return true; }
  // Native point of a leaf slot (kinds 0, 4 and 14).
  virtual std::optional<Vec3i> resolve_native_view_point(std::uint16_t /*slot_id*/) { return std::nullopt; }
  // Native point of a derived slot.
  virtual std::optional<Vec3i> resolve_native_spatial_point(const ModelNativeSpatialGenerator& /*generator*/) {
    return std::nullopt;
  }
  virtual void report_native_vertex_failure(const ModelNativeVertexFailure& /*failure*/) {}
  // True: asked again about a slot in the same context, it answers as it did
  // the first time, and a second asking tells it nothing new (external frames
  // and jitter are memoised, failures kept once). Then a task may go on from
  // the slots resolved through it earlier instead of asking again.
  virtual bool answers_repeatably() const { return false; }
  virtual bool owns_process_random() const = 0;
  virtual MaybeSlot resolve_jitter_raw(const ModelJitterRequest& request) = 0;
  // operands: a in bits 0-15, b in 16-31, c in 32-47.
  virtual MaybeSlot resolve_external_frame_raw(std::uint16_t /*slot_id*/, std::uint64_t /*operands*/,
                                               const ResolveSlotCallback& /*resolve_slot*/) {
    return std::nullopt;
  }
};

inline constexpr std::uint32_t EVALUATE_VIEW_BRANCHES = 1u << 0;

// What a caller hands to model code for one task.
struct ModelContext {
  // Bit 0: evaluate view branches.
  std::uint32_t flags = 0;
  // Added to the points of model planes in view branches.
  Vec3i view_offset{};
  VariableBanks variables{};
  // Borrowed; an empty table resolves every linked_model slot unavailable.
  std::span<const LinkedSlotPair> linked_slots;
  // Borrowed, optional.
  ModelVertexResolver* resolver = nullptr;
};

namespace detail {
// A slot whose operands are being resolved. Their results are read back from
// the memo when the slot is finished: an operand that is not cached there was
// outside the table or in progress, so unavailable.
struct ResolveFrame {
  std::uint16_t id = 0;
  VertexSlot record;
  bool track = false;      // kind 10 following a track record
  bool no_source = false;  // kind 10 whose track index lies outside the table, or an unknown kind
  std::uint8_t dep_count = 0;
  std::uint8_t next_dep = 0;
  std::array<std::uint16_t, 4> deps{};
};
}  // namespace detail

// The memo and in-progress set of slot resolution. Emptying it is constant
// time (a generation stamp), since the interpreter empties it after every
// variable write. Only ids whose index lies inside the slot table are kept.
class PainterSlotCache {
 public:
  PainterSlotCache() = default;
  explicit PainterSlotCache(std::size_t slot_count) { reset(slot_count); }

  // Empty, sized for a slot table of that many records.
  void reset(std::size_t slot_count);
  // Forgets every cached result.
  void clear();

  const MaybeSlot* find(std::uint16_t id) const {
    return id < stamps_.size() && stamps_[id] == generation_ ? &values_[where_[id]] : nullptr;
  }
  void store(std::uint16_t id, const MaybeSlot& value);
  // The entry of `id` (inside the table), emptied and stamped as cached.
  MaybeSlot& emplace(std::uint16_t id);
  // The same for an `id` known not to be cached.
  MaybeSlot& emplace_new(std::uint16_t id) {
    stamps_[id] = generation_;
    where_[id] = static_cast<std::uint32_t>(values_.size());
    return values_.emplace_back();
  }
  bool in_progress(std::uint16_t id) const { return id < in_progress_.size() && in_progress_[id] != 0; }

  // Slot computations and boundary steps since the cache was made; the
  // interpreter bounds a run's work by it.
  std::uint64_t work() const { return work_; }

  // True while no resolution since the last emptying met a slot in progress
  // (a cycle among the slots): every cached result is then the one that any
  // order of requests gives, and another task against the same variables may
  // go on from them.
  bool order_independent() const { return !cycle_cut_; }

 private:
  friend class SlotResolver;
  // Slot ids are 16-bit: a table longer than 32768 records has indices no id reaches.
  static std::size_t ids_for(std::size_t slot_count) {
    return std::min<std::size_t>(slot_count * 2, std::size_t{1} << 16);
  }
  std::vector<std::uint32_t> stamps_;
  std::vector<std::uint32_t> where_;
  // Reserved for every id at once, so that no store moves the values that a
  // slot being finished is reading.
  std::vector<MaybeSlot> values_;
  std::vector<std::uint8_t> in_progress_;
  std::uint32_t generation_ = 1;
  std::uint64_t work_ = 0;
  bool cycle_cut_ = false;
  // Slot ids a continuing task has counted, by stamp (see SlotResolver::continuing).
  std::vector<std::uint32_t> counted_;
  std::uint32_t count_generation_ = 0;
  std::vector<std::uint16_t> walk_;
  // Frames are filled and finished in place. A nested resolution (an external
  // frame asking for other slots) may grow the vector while a frame is being
  // finished, so finishing reads its frame before it calls out.
  std::vector<detail::ResolveFrame> frames_;
};

// One resolution task: resolves slot ids of one model against one set of
// variables, with a memo and cycle cut. Borrows everything it reads.
class SlotResolver {
 public:
  // Empties the cache. The resolver starts without a ModelVertexResolver and
  // with process_random_available set.
  static SlotResolver with_linked(std::span<const VertexSlot> slots, const VariableBanks& variables,
                                  std::span<const LinkedSlotPair> linked_slots, PainterSlotCache& cache);

  // A task without a resolver that goes on from the results another task
  // left in `cache` against the same variables and linked slots. A memo sized
  // for another table, or not order_independent(), is emptied first. Its
  // statistics are those of a task with an empty memo: every slot such a task
  // would have computed for the ids requested is counted once, whether
  // computed now or found.
  static SlotResolver continuing(std::span<const VertexSlot> slots, const VariableBanks& variables,
                                 std::span<const LinkedSlotPair> linked_slots, PainterSlotCache& cache);

  MaybeSlot resolve(std::uint16_t slot_id, StreamStats& stats) { return resolve_ref(slot_id, stats); }
  // The same without a copy: the result stays valid until the cache is
  // emptied (every id is stored at most once between two emptyings, into
  // storage reserved for all of them).
  const MaybeSlot& resolve_ref(std::uint16_t slot_id, StreamStats& stats);
  // Why slot_id has no native point, read from the memo only.
  ModelNativeVertexBoundary native_boundary(std::uint16_t slot_id);
  ResolveSlotCallback compute(StreamStats& stats) { return ResolveSlotCallback(*this, stats); }

  std::span<const VertexSlot> slots() const { return slots_; }
  PainterSlotCache& cache() { return *cache_; }

  ModelVertexResolver* resolver = nullptr;
  bool process_random_available = true;

 private:
  SlotResolver(std::span<const VertexSlot> slots, const VariableBanks& variables,
               std::span<const LinkedSlotPair> linked_slots, PainterSlotCache& cache)
      : slots_(slots), variables_(&variables), linked_slots_(linked_slots), cache_(&cache) {}

  // Finishes `id` (inside the table, not cached) at once when it is a literal
  // point, handing back its entry; null for other kinds.
  const MaybeSlot* literal(std::uint16_t id);
  // Pushes the frame of `id`, counting its kind.
  void begin(std::uint16_t id, StreamStats& stats);
  // A continuing task found `id` in the memo: counts what a task with an
  // empty memo would have computed for it, unless counted already.
  void found(std::uint16_t id, StreamStats& stats) {
    if (!counts_by_walk_ || cache_->counted_[id] == cache_->count_generation_) return;
    const std::uint16_t kind = slots_[id >> 1].kind;
    if (kind == vertex_kind::POINT || kind == vertex_kind::AXIS_POINT) {
      cache_->counted_[id] = cache_->count_generation_;  // literal points are not counted
    } else {
      count_closure(id, stats);
    }
  }
  // Counts every slot (literal points aside) that `id` depends on, itself
  // included, and that this task has not counted yet.
  void count_closure(std::uint16_t id, StreamStats& stats);
  void complete(const detail::ResolveFrame& frame, StreamStats& stats);
  void finish(const detail::ResolveFrame& frame, StreamStats& stats, MaybeSlot& value);
  const MaybeSlot& cached_or_unavailable(std::uint16_t id) const;

  std::span<const VertexSlot> slots_;
  const VariableBanks* variables_;
  std::span<const LinkedSlotPair> linked_slots_;
  PainterSlotCache* cache_;
  // Continuing tasks count the slots they find as well as those they compute.
  bool counts_by_walk_ = false;
};

}  // namespace qel_formats::models::vertex
