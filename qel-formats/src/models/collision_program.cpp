#include "qel_formats/models/collision_program.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_formats/models.hpp"
#include "qel_formats/models/collision_variables.hpp"
#include "qel_formats/models/collision_walk.hpp"
#include "qel_formats/models/primitives.hpp"
#include "qel_formats/models/sphere_query_tests.hpp"

namespace qel_formats::models {

namespace fm = qel_formats::fixed_math;
using collision_walk::DecodedInstruction;
using collision_walk::DecodedProgram;
using collision_walk::test_result;
using collision_walk::TestResult;
using collision_walk::WalkFrame;
using collision_walk::WorkCounter;
using Kind = ModelCollisionError::Kind;

bool operator==(const ModelCollisionError& l, const ModelCollisionError& r) {
  if (l.kind != r.kind) return false;
  switch (l.kind) {
    case Kind::Truncated:
    case Kind::UnsupportedOpcode:
      return l.pc == r.pc && l.opcode == r.opcode;
    case Kind::InvalidBranch:
      return l.pc == r.pc;
    case Kind::MissingChild:
      return l.global_id == r.global_id;
    case Kind::NonSphereTerrainPrimitive:
      return l.opcode == r.opcode;
    case Kind::RecursionLimit:
      break;
  }
  return true;
}

std::string to_string(const ModelCollisionError& e) {
  switch (e.kind) {
    case Kind::Truncated:
      return fmt::format("Truncated {{ pc: {}, opcode: {:#04x} }}", e.pc, e.opcode);
    case Kind::UnsupportedOpcode:
      return fmt::format("UnsupportedOpcode {{ pc: {}, opcode: {:#04x} }}", e.pc, e.opcode);
    case Kind::InvalidBranch:
      return fmt::format("InvalidBranch {{ pc: {} }}", e.pc);
    case Kind::MissingChild:
      return fmt::format("MissingChild {{ global_id: {} }}", e.global_id);
    case Kind::RecursionLimit:
      return "RecursionLimit";
    case Kind::NonSphereTerrainPrimitive:
      return fmt::format("NonSphereTerrainPrimitive {{ opcode: {:#04x} }}", e.opcode);
  }
  return "?";
}

namespace {

// The memo of single-slot resolutions. Every call empties it first, so no
// call sees another's results; keeping it per thread only saves the
// allocations of a fresh one for every slot a walk places.
struct SlotScratch {
  vertex::PainterSlotCache cache;
  StreamStats stats;
  bool busy = false;

  vertex::MaybeSlot resolve(std::span<const VertexSlot> slots, std::uint16_t slot_id, const VariableBanks& variables,
                            std::span<const vertex::LinkedSlotPair> linked_slots,
                            vertex::ModelVertexResolver* resolver) {
    auto r = vertex::SlotResolver::with_linked(slots, variables, linked_slots, cache);
    r.resolver = resolver;
    r.process_random_available = false;
    return r.resolve(slot_id, stats);
  }
};

}  // namespace

vertex::MaybeSlot resolve_single_slot(std::span<const VertexSlot> slots, std::uint16_t slot_id,
                                      const VariableBanks& variables,
                                      std::span<const vertex::LinkedSlotPair> linked_slots,
                                      vertex::ModelVertexResolver* resolver) {
  thread_local SlotScratch shared;
  // A resolver may ask for another slot while one is being resolved.
  if (shared.busy) {
    SlotScratch own;
    return own.resolve(slots, slot_id, variables, linked_slots, resolver);
  }
  struct Lease {
    SlotScratch& s;
    explicit Lease(SlotScratch& scratch) : s(scratch) { s.busy = true; }
    ~Lease() { s.busy = false; }
  } lease(shared);
  return shared.resolve(slots, slot_id, variables, linked_slots, resolver);
}

Vec3d truncated_position(const vertex::ResolvedModelSlot& slot) {
  return {std::trunc(slot.position[0]), std::trunc(slot.position[1]), std::trunc(slot.position[2])};
}

std::optional<Vec3d> resolved_truncated_slot_position(std::span<const VertexSlot> slots, std::uint16_t slot_id,
                                                      const VariableBanks& variables,
                                                      std::span<const vertex::LinkedSlotPair> linked_slots) {
  const vertex::MaybeSlot s = resolve_single_slot(slots, slot_id, variables, linked_slots);
  if (!s) return std::nullopt;
  return truncated_position(*s);
}

ChildPlacement place_child(const Mat3& m, const Vec3d& o, const Mat3& frame, const Vec3d& mount_point) {
  ChildPlacement out;
  out.origin = place_point(m, o, mount_point);
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j)
      out.transform[i][j] = m[i][0] * frame[j][0] + m[i][1] * frame[j][1] + m[i][2] * frame[j][2];
  }
  return out;
}

std::vector<vertex::LinkedSlotPair> build_collision_child_links(std::span<const VertexSlot> parent_slots,
                                                                const VariableBanks& variables,
                                                                std::span<const vertex::LinkedSlotPair> parent_links,
                                                                std::span<const std::uint8_t> program,
                                                                std::size_t first, std::size_t end,
                                                                const Vec3d& mount_point, const Mat3& frame) {
  const auto carried = [&](std::uint16_t slot_id) -> vertex::MaybeSlot {
    const std::optional<Vec3d> position = truncated_slot_position(parent_slots, slot_id, variables, parent_links);
    if (!position) return std::nullopt;
    const Vec3d& p = *position;
    const Vec3d rel = {p[0] - mount_point[0], p[1] - mount_point[1], p[2] - mount_point[2]};
    vertex::ResolvedModelSlot out;
    out.position = turn_point(frame, rel);
    return out;
  };
  std::vector<vertex::LinkedSlotPair> links;
  links.reserve((end - first + 1) / 2);
  for (std::size_t at = first; at < end && at + 2 <= program.size(); at += 2) {
    const std::uint16_t w = bytes::load_u16(program, at);
    links.push_back({carried(w), carried(static_cast<std::uint16_t>(w ^ 1u))});
  }
  return links;
}

bool collision_mount_op(std::span<const std::uint8_t> program, std::size_t operand_base, std::size_t item_offset,
                        std::optional<Mat3>& mount_frame, const VariableBanks& variables) {
  const std::size_t m = operand_base + item_offset;
  if (m + 3 >= program.size()) return false;
  // Item 1 starts a fresh frame when its mode byte is set, item 2 when it is clear.
  const bool fresh = (program[m] != 0) == (item_offset == 1);
  const std::uint16_t angle_word = bytes::load_u16(program, m + 1);
  const std::uint8_t axis = program[m + 3];
  if (fresh) {
    mount_frame = axis_frame(static_cast<std::uint16_t>(axis >> 2));
    if (angle_word == 0) return true;
  } else if (!mount_frame) {
    return true;
  }
  rotate(*mount_frame, axis & 3u, eval_value_word(angle_word, variables));
  return true;
}

std::optional<std::size_t> run_mount_op(std::span<const std::uint8_t> program, std::size_t pc,
                                        std::optional<Mat3>& mount_frame, const VariableBanks& variables) {
  const std::size_t b = pc & ~std::size_t{1};
  if (!collision_mount_op(program, b + 2, 1, mount_frame, variables)) return std::nullopt;
  if (program[b + 2] == 0) return b + 7;
  if (!collision_mount_op(program, b + 2, 5, mount_frame, variables)) return std::nullopt;
  return b + 11;
}

std::optional<Mat3> mount_child_axes(std::uint16_t axis_code, const std::optional<Mat3>& mount_frame) {
  if ((axis_code & 7u) == 6) return mount_frame;
  return axis_frame(axis_code);
}

namespace {

// The planes of a decoded hull, in order; none when the program is no hull.
// A walk of a hull passes at most every plane and three more instructions.
std::vector<std::uint16_t> hull_planes(const DecodedProgram& program) {
  namespace op = collision_opcode;
  const std::vector<DecodedInstruction>& ins = program.instructions;
  const DecodedInstruction& begin = ins[0];
  if (begin.opcode != op::BEGIN_ALL || ins[begin.target].opcode != op::END) return {};
  std::vector<std::uint16_t> planes;
  std::uint16_t at = begin.next;
  while (ins[at].opcode == op::PLANE || ins[at].opcode == op::PLANE_WIDE) {
    // A plane met twice is a loop.
    if (planes.size() == ins.size()) return {};
    planes.push_back(at);
    at = ins[at].next;
  }
  const DecodedInstruction& end_all = ins[at];
  if (planes.empty() || end_all.opcode != op::END_ALL || end_all.steers || ins[end_all.next].opcode != op::END ||
      program.budget < planes.size() + 3) {
    return {};
  }
  return planes;
}

}  // namespace

std::optional<DecodedProgram> collision_walk::decode_collision_program(std::span<const std::uint8_t> program) {
  namespace op = collision_opcode;
  const std::size_t len = program.size();
  if (len == 0 || len > 0xffff) return std::nullopt;
  DecodedProgram out;
  out.budget = collision_walk::walk_budget(len);
  std::vector<int> index_of(len, -1);
  std::vector<std::size_t> pending;
  // The instruction at `pc`, named now and decoded later; none outside the program.
  const auto name = [&](std::size_t pc) -> std::optional<std::uint16_t> {
    if (pc >= len) return std::nullopt;
    if (index_of[pc] < 0) {
      index_of[pc] = static_cast<int>(out.instructions.size());
      out.instructions.push_back({});
      out.instructions.back().pc = static_cast<std::uint32_t>(pc);
      pending.push_back(pc);
    }
    return static_cast<std::uint16_t>(index_of[pc]);
  };
  // (B + 2) + the signed offset at B + 2, named, if it lies inside the program.
  const auto branch = [&](std::size_t b) -> std::optional<std::uint16_t> {
    const std::int64_t target = static_cast<std::int64_t>(b + 2) + bytes::load_i16(program, b + 2);
    if (target < 0) return std::nullopt;
    return name(static_cast<std::size_t>(target));
  };
  name(0);
  while (!pending.empty()) {
    const std::size_t pc = pending.back();
    pending.pop_back();
    DecodedInstruction in = out.instructions[static_cast<std::size_t>(index_of[pc])];
    in.opcode = program[pc];
    const std::size_t b = pc & ~std::size_t{1};
    const std::size_t q = pc & ~std::size_t{3};
    std::optional<std::uint16_t> next;
    switch (in.opcode) {
      case op::END:
        next = 0;
        break;
      case op::PLANE_WIDE:
      case op::PLANE: {
        const std::size_t end = b + (in.opcode == op::PLANE_WIDE ? 10 : 8);
        if (end > len) return std::nullopt;
        in.slots = {bytes::load_u16(program, b + 2), bytes::load_u16(program, b + 4), bytes::load_u16(program, b + 6)};
        next = name(end);
        break;
      }
      case op::REQUIRE_HIT:
        if (b + 3 >= len) return std::nullopt;
        next = name(b + 4);
        break;
      case op::BEGIN_ALL:
      case op::SKIP_UNLESS_HIT: {
        if (b + 4 > len) return std::nullopt;
        const std::optional<std::uint16_t> target = branch(b);
        if (!target) return std::nullopt;
        in.target = *target;
        next = name(b + 4);
        break;
      }
      case op::END_ALL:
        in.steers = pc + 1 < len && program[pc + 1] == op::SKIP_UNLESS_HIT;
        next = name(pc + 1);
        break;
      case op::SPHERE:
      case op::BOX:
      case op::CYLINDER: {
        const std::size_t after = q + (in.opcode == op::SPHERE ? 10 : in.opcode == op::BOX ? 18 : 14);
        if (after > len) return std::nullopt;
        in.slots[0] = bytes::load_u16(program, after - 2);
        if (in.opcode == op::SPHERE) {
          in.radius = bytes::load_u32(program, q + 4);
        } else if (in.opcode == op::BOX) {
          in.extents = {bytes::load_i32(program, q + 4), bytes::load_i32(program, q + 8), bytes::load_i32(program, q + 12)};
        } else {
          in.extents = {bytes::load_i32(program, q + 4), bytes::load_i32(program, q + 8), 0};
        }
        in.steers = after < len && program[after] == op::SKIP_UNLESS_HIT;
        next = name(after);
        break;
      }
      default:  // mounted children, and opcodes of no instruction
        return std::nullopt;
    }
    if (!next) return std::nullopt;
    in.next = *next;
    if (in.opcode == op::PLANE || in.opcode == op::PLANE_WIDE) {
      out.slots_named.insert(out.slots_named.end(), in.slots.begin(), in.slots.end());
    } else if (in.opcode == op::SPHERE || in.opcode == op::BOX || in.opcode == op::CYLINDER) {
      out.slots_named.push_back(in.slots[0]);
    }
    out.instructions[static_cast<std::size_t>(index_of[pc])] = in;
  }
  std::ranges::sort(out.slots_named);
  const auto repeated = std::ranges::unique(out.slots_named);
  out.slots_named.erase(repeated.begin(), repeated.end());
  out.hull_planes = hull_planes(out);
  return out;
}

const DecodedProgram* collision_walk::decoded_collision_program(std::span<const std::uint8_t> program) {
  struct Kept {
    std::vector<std::uint8_t> bytes;
    std::optional<DecodedProgram> decoded;
  };
  struct Place {
    const std::uint8_t* data;
    std::size_t size;
    bool operator==(const Place&) const = default;
  };
  struct PlaceHash {
    std::size_t operator()(const Place& p) const {
      return std::hash<const std::uint8_t*>{}(p.data) ^ (p.size * 0x9e3779b97f4a7c15u);
    }
  };
  using Map = std::unordered_map<Place, Kept, PlaceHash>;
  // The programs decoded on this thread, by where their bytes lie and how
  // many they are; a program that comes to lie where another was kept is
  // decoded afresh. When the map grows past a bound, as a game's models never
  // make it, it is set aside and a fresh one started; the one set aside before
  // goes then, so a program handed out stays for at least KEPT decodings more
  // (a pair walk holding model A's program decodes model B's meanwhile).
  constexpr std::size_t KEPT = 4096;
  thread_local Map kept;
  thread_local Map set_aside;
  // The programs asked for last, by a few bits of their place, looked at
  // before the map: a pair classification asks for the same few in turn.
  struct Recent {
    Place place{nullptr, 0};
    Kept* kept = nullptr;
  };
  constexpr std::size_t RECENT = 16;
  thread_local std::array<Recent, RECENT> recent;
  const auto answer = [](const Kept& k) { return k.decoded ? &*k.decoded : nullptr; };
  const Place place{program.data(), program.size()};
  Recent& last = recent[(reinterpret_cast<std::uintptr_t>(place.data) >> 3) % RECENT];
  if (last.kept != nullptr && last.place == place && std::ranges::equal(last.kept->bytes, program)) {
    return answer(*last.kept);
  }
  const auto found = kept.find(place);
  if (found != kept.end() && std::ranges::equal(found->second.bytes, program)) {
    last = {place, &found->second};
    return answer(found->second);
  }
  if (found == kept.end() && kept.size() >= KEPT) {
    set_aside = std::move(kept);
    kept = Map{};
    recent = {};
  }
  Kept& k = kept[place];
  k.bytes.assign(program.begin(), program.end());
  k.decoded = decode_collision_program(program);
  last = {place, &k};
  return answer(k);
}

KeptCollisionProgram keep_decoded_collision_program(const SharedArray<std::uint8_t>& program) {
  // Copied from the thread's decodings: a cache that takes in layer after
  // layer keeps the same programs again, decoded once.
  const DecodedProgram* decoded = collision_walk::decoded_collision_program(program);
  if (decoded == nullptr) return nullptr;
  return std::make_shared<const collision_walk::KeptProgram>(collision_walk::KeptProgram{program, *decoded});
}

bool is_kept_decoded_collision_program(const collision_walk::KeptProgram* kept, std::span<const std::uint8_t> program) {
  const DecodedProgram* decoded = collision_walk::decoded_collision_program(program);
  if (decoded == nullptr || kept == nullptr) return decoded == nullptr && kept == nullptr;
  return kept->bytes.data() == program.data() && kept->bytes.size() == program.size() && kept->decoded == *decoded;
}

bool collision_walk_reads_no_variables(const ModelEntry& entry) {
  if (entry.collision_radius == 0 || entry.collision_program.empty()) return true;
  const DecodedProgram* program = collision_walk::decoded_collision_program(entry.collision_program);
  if (program == nullptr) return false;
  return std::ranges::all_of(program->slots_named, [&](std::uint16_t slot_id) {
    const std::size_t index = slot_id >> 1;
    return index < entry.slots.size() &&
           (entry.slots[index].kind == vertex_kind::POINT || entry.slots[index].kind == vertex_kind::AXIS_POINT);
  });
}

namespace {

constexpr Vec3d kZero{};

template <class Query>
CollisionWalkResult walk(const CollisionModelPool& pool, const WalkFrame& frame, std::uint8_t depth, const Query& query,
                         WorkCounter& work);

template <class Query>
class QueryRules;

// Model B of one pair walk by its decoded program: each instruction's centre,
// or a plane's facing, worked out the first time a walk of B reaches it and
// kept for every walk of B under the pair (B stands placed the same for all),
// and for later pairs when the query keeps B's places.
class DecodedPairModel {
 public:
  // Programs of more instructions are walked by the interpreter.
  static constexpr std::size_t INSTRUCTIONS = PairModelPlaces::INSTRUCTIONS;

  // `frame` is B placed, kept by the caller for as long as this is used;
  // `kept` B's places from earlier walks, if the query keeps them.
  DecodedPairModel(const WalkFrame& frame, const DecodedProgram& program, PairModelPlaces* kept)
      : frame_(frame), program_(program), places_(kept != nullptr ? *kept : own_) {
    for (const std::uint16_t at : program.hull_planes) hull_ |= std::uint64_t{1} << at;
  }

  const WalkFrame& frame() const { return frame_; }
  const DecodedProgram& program() const { return program_; }

  // A primitive's floored centre; none when its slot does not resolve.
  // Inline as the facings are.
  [[gnu::always_inline]] const Vec3i* centre(std::size_t at, const DecodedInstruction& in) {
    PairModelPlaces::Kept& k = places_.kept[at];
    if (!known(at)) work_out_centre(k, in);
    return k.resolves ? &k.facing.point : nullptr;
  }
  // Every plane of a hull has its facing known.
  bool hull_known() const { return (places_.known & hull_) == hull_; }
  // A known plane's facing, as `facing` answers for it.
  const sphere_query_tests::PlaneFacing* known_facing(std::size_t at) const {
    const PairModelPlaces::Kept& k = places_.kept[at];
    return k.resolves ? &k.facing : nullptr;
  }
  // A plane's first point and unit normal; none when one of its slots does
  // not resolve (the slots placed in order, up to the first that does not).
  // Inline: a walk of a hull reads plane after plane, most of them known.
  [[gnu::always_inline]] const sphere_query_tests::PlaneFacing* facing(std::size_t at, const DecodedInstruction& in) {
    PairModelPlaces::Kept& k = places_.kept[at];
    if (!known(at)) return work_out_facing(k, in);
    return k.resolves ? &k.facing : nullptr;
  }

 private:
  // The primitive's centre worked out into `k` the first time it is asked for.
  [[gnu::noinline]] void work_out_centre(PairModelPlaces::Kept& k, const DecodedInstruction& in) {
    k.resolves = floored_place(in.slots[0], k.facing.point);
  }
  // The plane's facing worked out into `k` the first time it is asked for.
  [[gnu::noinline]] const sphere_query_tests::PlaneFacing* work_out_facing(PairModelPlaces::Kept& k,
                                                                           const DecodedInstruction& in) {
    std::array<Vec3i, 3> points;
    k.resolves = false;
    for (std::size_t i = 0; i < 3; ++i) {
      if (!floored_place(in.slots[i], points[i])) return nullptr;
    }
    k.resolves = true;
    k.facing = sphere_query_tests::plane_facing_at(points[0], points[1], points[2]);
    return &k.facing;
  }
  // The slot placed and floored into `out`; false when it does not resolve.
  // The first slots are floored once and read back after.
  bool floored_place(std::uint16_t slot_id, Vec3i& out) {
    const std::size_t word = slot_id >> 6;
    const std::uint64_t bit = std::uint64_t{1} << (slot_id & 63u);
    const bool kept = slot_id < PairModelPlaces::SLOTS;
    if (kept) {
      if ((places_.slots_known[word] & bit) != 0) {
        if ((places_.slots_resolve[word] & bit) == 0) return false;
        out = places_.floored[slot_id];
        return true;
      }
      places_.slots_known[word] |= bit;
    }
    const std::optional<Vec3d> p = frame_.place(slot_id);
    if (!p) return false;
    out = floor32(*p);
    if (kept) {
      places_.slots_resolve[word] |= bit;
      places_.floored[slot_id] = out;
    }
    return true;
  }

  // True once instruction `at` has been worked out; marks it so.
  bool known(std::size_t at) {
    const std::uint64_t bit = std::uint64_t{1} << at;
    if ((places_.known & bit) != 0) return true;
    places_.known |= bit;
    return false;
  }

  const WalkFrame& frame_;
  const DecodedProgram& program_;
  PairModelPlaces own_;
  PairModelPlaces& places_;
  std::uint64_t hull_ = 0;  // the hull's planes, by their place in the program
};

// A walk of decoded model B against one query: the query's own tests, on
// B's kept centres and facings.
template <class Query>
class DecodedPairRules {
 public:
  DecodedPairRules(QueryRules<Query>& tests, DecodedPairModel& b) : tests_(tests), b_(b) {}

  WorkCounter& work() { return tests_.work(); }
  const ModelCollisionError& error() const { return tests_.error(); }

  TestResult primitive(std::size_t at, const DecodedInstruction& in, CollisionHit& hit) {
    const Vec3i* p = b_.centre(at, in);
    if (p == nullptr) return TestResult::Miss;
    if (in.opcode == collision_opcode::SPHERE) return tests_.sphere_at(*p, in.radius, hit);
    if (in.opcode == collision_opcode::BOX) return tests_.box_at(*p, in.extents, hit);
    return tests_.cylinder_at(*p, in.extents[0], in.extents[1], hit);
  }

  TestResult plane(std::size_t at, const DecodedInstruction& in, CollisionHit& hit) {
    if constexpr (std::is_same_v<Query, SphereQuery>) {
      const sphere_query_tests::PlaneFacing* f = b_.facing(at, in);
      if (f == nullptr) return TestResult::Miss;
      return tests_.plane_at(*f, hit);
    } else {
      return tests_.plane_touched(b_.frame(), hit);
    }
  }

 private:
  QueryRules<Query>& tests_;
  DecodedPairModel& b_;
};

// What a query's rules keep none of.
struct NoSlots {};
struct NoInts {};
struct NoTouched {};
struct NoDecoded {};

// What each primitive instruction tests in a walk against `Query`.
template <class Query>
class QueryRules {
 public:
  static constexpr bool FOLLOWS_CHILDREN = true;
  static constexpr bool PAIR = std::is_same_v<Query, ModelPairQuery>;

  QueryRules(const CollisionModelPool& pool, const Query& query, WorkCounter& work, bool decodes_b = true)
      : pool_(pool), query_(query), work_(work), decodes_b_(decodes_b) {
    if constexpr (std::is_same_v<Query, SphereQuery>) ints_ = sphere_query_tests::SphereQueryInts::of(query);
  }

  const CollisionModelPool& pool() const { return pool_; }
  WorkCounter& work() { return work_; }
  const ModelCollisionError& error() const { return error_; }

  TestResult sphere(const WalkFrame&, std::size_t, const Vec3d& c, std::uint32_t r, CollisionHit& hit) {
    if constexpr (PAIR) {
      // A sphere against a hull B is a run of plane tests: walked as such
      // while the call has the work for the whole walk left.
      const sphere_query_tests::SphereQueryInts ints = collision_walk::sphere_primitive_query(c, r);
      if (DecodedPairModel* hull = b_hull();
          hull != nullptr && work_.spent + hull->program().hull_planes.size() + 3 <= COLLISION_WORK_LIMIT) {
#ifndef NDEBUG
        const SphereQuery query{c, static_cast<double>(r)};
        const sphere_query_tests::SphereQueryInts own = sphere_query_tests::SphereQueryInts::of(query);
        if (ints.centre != own.centre || ints.reach != own.reach || ints.radius != own.radius) {
          qel_core::fatal_stop("a sphere primitive's query integers are the query's own");
        }
        WorkCounter shadow = work_;
        const CollisionWalkResult interpreted = walk(query_.pool, b_frame(), 0, query, shadow);
#endif
        const TestResult result = sphere_against_hull(ints, *hull, hit);
#ifndef NDEBUG
        const CollisionWalkResult answer = result == TestResult::Hit ? CollisionWalkResult{hit} : MaybeHit{};
        if (answer != interpreted || shadow.spent != work_.spent) {
          qel_core::fatal_stop("a sphere walks a hull as the hull's bytes walk");
        }
#endif
        return result;
      }
      return nested(SphereQuery{c, static_cast<double>(r)}, hit);
    } else {
      return sphere_at(floor32(c), r, hit);
    }
  }

  TestResult box(const WalkFrame&, std::size_t, const Vec3d& c, const Vec3i& e, CollisionHit& hit) {
    if constexpr (PAIR) {
      return nested(BoxQuery{c, e}, hit);
    } else {
      return box_at(floor32(c), e, hit);
    }
  }

  TestResult cylinder(const WalkFrame&, std::size_t, const Vec3d& c, std::int32_t r, std::int32_t h,
                      CollisionHit& hit) {
    if constexpr (PAIR) {
      return nested(CylinderQuery{c, r, h}, hit);
    } else {
      return cylinder_at(floor32(c), r, h, hit);
    }
  }

  TestResult plane(const WalkFrame& frame, std::size_t, std::uint8_t, const std::array<std::uint16_t, 3>& slots,
                   CollisionHit& hit) {
    if constexpr (std::is_same_v<Query, SphereQuery>) {
      PlanePoints points;
      points.resolved = true;
      for (std::size_t i = 0; i < 3; ++i) {
        const std::optional<Vec3d> p = frame.place(slots[i]);
        if (!p) return TestResult::Miss;
        points.points[i] = *p;
      }
      return test_result(sphere_query_tests::plane(ints_, points), hit);
    } else {
      return plane_touched(frame, hit);
    }
  }

  // The tests of a query shape by the primitive's floored centre.
  TestResult sphere_at(const Vec3i& p, std::uint32_t r, CollisionHit& hit) {
    if constexpr (std::is_same_v<Query, SphereQuery>) {
      return test_result(sphere_query_tests::sphere_at(ints_, p, r), hit);
    } else if constexpr (std::is_same_v<Query, BoxQuery>) {
      const std::int32_t e = fm::wrap_cast<std::int32_t>(r);
      return test_result(box_separation_hit(query_box(), IntBox{p, {e, e, e}}), hit);
    } else {
      return test_result(sphere_query_tests::cylinder_query_sphere_at(query_, p, fm::wrap_cast<std::int32_t>(r)), hit);
    }
  }

  TestResult box_at(const Vec3i& p, const Vec3i& e, CollisionHit& hit) {
    if constexpr (std::is_same_v<Query, SphereQuery>) {
      const std::int32_t half = ints_.radius;
      return test_result(box_separation_hit(IntBox{ints_.centre, {half, half, half}}, IntBox{p, e}), hit);
    } else if constexpr (std::is_same_v<Query, BoxQuery>) {
      return test_result(box_separation_hit(query_box(), IntBox{p, e}), hit);
    } else {
      return test_result(box_overlap_hit(query_box(), IntBox{p, e}), hit);
    }
  }

  TestResult cylinder_at(const Vec3i& p, std::int32_t r, std::int32_t h, CollisionHit& hit) {
    if constexpr (std::is_same_v<Query, SphereQuery>) {
      return test_result(sphere_query_tests::cylinder_at(ints_, p, r, h), hit);
    } else {
      return test_result(box_overlap_hit(query_box(), IntBox{p, {r, h, r}}), hit);
    }
  }

  TestResult plane_at(const sphere_query_tests::PlaneFacing& facing, CollisionHit& hit) {
    return test_result(sphere_query_tests::plane_at(ints_, facing), hit);
  }

  // Only the sphere walk tests planes; the others take every plane as
  // touched, pointing from the model's origin toward the query.
  // The direction is kept for the next plane of a frame at the same origin.
  TestResult plane_touched(const WalkFrame& frame, CollisionHit& hit) {
    // An origin equal to the last one floors as it did: a frame's planes are
    // met at its one origin.
    if (touched_.hit.valid && frame.origin == touched_.at) {
      hit = touched_.hit.hit;
      return TestResult::Hit;
    }
    const Vec3i o = floor32(frame.origin);
    if (touched_.hit.valid && o == touched_.origin) {
      touched_.at = frame.origin;
      hit = touched_.hit.hit;
      return TestResult::Hit;
    }
    Vec3i towards{};
    if constexpr (PAIR) {
      // Model B sits at the zero of the frame.
      for (std::size_t k = 0; k < 3; ++k) towards[k] = fm::wrap_neg(o[k]);
    } else {
      const Vec3i q = trunc32(query_.centre);
      for (std::size_t k = 0; k < 3; ++k) towards[k] = fm::wrap_sub(q[k], o[k]);
    }
    hit = CollisionHit{q12_direction(towards), 1.0};
    touched_ = {{hit, true}, o, frame.origin};
    return TestResult::Hit;
  }

 private:
  // The query as an integer box: a box query as it is, a cylinder query with
  // extents (radius, height, radius) around its centre.
  IntBox query_box() const {
    if constexpr (std::is_same_v<Query, BoxQuery>) {
      return IntBox{trunc32(query_.centre), query_.half_extents};
    } else {
      return IntBox{trunc32(query_.centre), {query_.radius, query_.height, query_.radius}};
    }
  }

  // A walk of model B against a query built from one of model A's primitives:
  // by B's decoded program where it has one, else by its bytes. Checked
  // builds walk the bytes as well and stop unless both answer alike. Out of
  // line: most pairs meet B's hull with spheres, a run of plane tests.
  template <class Nested>
  [[gnu::noinline]] TestResult nested(const Nested& nested_query, CollisionHit& hit) {
    DecodedPairModel* decoded = decoded_b();
    if (decoded == nullptr) return test_result(walk(query_.pool, b_frame(), 0, nested_query, work_), hit, error_);
#ifndef NDEBUG
    WorkCounter shadow = work_;
    const CollisionWalkResult interpreted = walk(query_.pool, b_frame(), 0, nested_query, shadow);
#endif
    const DecodedProgram& program = decoded->program();
    QueryRules<Nested> tests(query_.pool, nested_query, work_);
    DecodedPairRules<Nested> rules(tests, *decoded);
    const CollisionWalkResult answer = collision_walk::run_decoded(rules, program);
#ifndef NDEBUG
    if (answer != interpreted || shadow.spent != work_.spent) {
      qel_core::fatal_stop("a decoded collision program walks as its bytes do");
    }
#endif
    return test_result(answer, hit, error_);
  }

  // A walk of hull B against a sphere, as its decoded program walks: begin_all,
  // then the planes in order until one misses (the walk then ends with no
  // hit) or the last has hit, then end_all and end. The answer is the
  // shallowest plane hit, the first of equals. The caller has checked that
  // the call has the work for the longest such walk left.
  TestResult sphere_against_hull(const sphere_query_tests::SphereQueryInts& ints, DecodedPairModel& b,
                                 CollisionHit& hit) {
    const DecodedProgram& program = b.program();
    const std::span<const std::uint16_t> planes = program.hull_planes;
    // Once every plane's facing is known, each is read back as it stands.
    const bool known = b.hull_known();
    const sphere_query_tests::PlaneFacing* shallowest = nullptr;
    std::int32_t least = 0;
    for (std::size_t i = 0; i < planes.size(); ++i) {
      const std::uint16_t at = planes[i];
      const sphere_query_tests::PlaneFacing* f = known ? b.known_facing(at) : b.facing(at, program.instructions[at]);
      const std::int32_t depth = f != nullptr ? collision_walk::plane_depth(ints, *f) : 0;
      if (depth <= 0) {
        // begin_all, the planes up to this one, and end.
        work_.take(i + 3);
        return TestResult::Miss;
      }
      if (shallowest == nullptr || depth < least) {
        shallowest = f;
        least = depth;
      }
    }
    work_.take(planes.size() + 3);
    hit = CollisionHit{from_q12(shallowest->unit), static_cast<double>(least)};
    return TestResult::Hit;
  }

  // Model B's decoded program, looked up at the first walk of B; none when
  // the pair walks B by its bytes.
  DecodedPairModel* decoded_b() {
    if constexpr (PAIR) {
      if (!b_looked_up_) look_up_b();
      return b_decoded_ ? &*b_decoded_ : nullptr;
    } else {
      return nullptr;
    }
  }
  // The same when B's program is a hull; none otherwise.
  DecodedPairModel* b_hull() {
    if constexpr (PAIR) {
      if (!b_looked_up_) look_up_b();
      return b_hull_;
    } else {
      return nullptr;
    }
  }
  [[gnu::noinline]] void look_up_b() {
    if constexpr (PAIR) {
      b_looked_up_ = true;
      const ModelEntry& entry = query_.entry;
      if (!decodes_b_ || entry.collision_radius == 0) return;
      const DecodedProgram* program = collision_walk::decoded_collision_program(entry.collision_program, query_.b_program);
      if (program == nullptr || program->instructions.size() > DecodedPairModel::INSTRUCTIONS) return;
      b_decoded_.emplace(b_frame(), *program, query_.b_places);
      if (!program->hull_planes.empty()) b_hull_ = &*b_decoded_;
    }
  }
  // Model B placed at the zero of the frame, its places kept for every walk of it.
  const WalkFrame& b_frame() {
    if constexpr (PAIR) {
      if (!b_frame_) b_frame_.emplace(WalkFrame{query_.entry, query_.transform, kZero, query_.variables, {}, &b_slots_});
      return *b_frame_;
    }
  }

  const CollisionModelPool& pool_;
  const Query& query_;
  WorkCounter& work_;
  ModelCollisionError error_;
  bool decodes_b_ = true;
  bool b_looked_up_ = false;
  // The last plane taken as touched, and the floored origin it was for with
  // the origin last met that floors so (a sphere walk tests its planes).
  struct Touched {
    collision_walk::HitSlot hit;
    Vec3i origin{};
    Vec3d at{};
  };
  [[no_unique_address]] std::conditional_t<std::is_same_v<Query, SphereQuery>, NoTouched, Touched> touched_;
  // A sphere query's centre and radius as every test takes them.
  [[no_unique_address]] std::conditional_t<std::is_same_v<Query, SphereQuery>, sphere_query_tests::SphereQueryInts,
                                           NoInts>
      ints_;
  // Model B's places, the same for every walk of it under this pair.
  [[no_unique_address]] std::conditional_t<PAIR, collision_walk::PlacedSlots, NoSlots> b_slots_;
  // Model B placed, and its decoded program with what its walks have worked out.
  [[no_unique_address]] std::conditional_t<PAIR, std::optional<WalkFrame>, NoDecoded> b_frame_;
  [[no_unique_address]] std::conditional_t<PAIR, std::optional<DecodedPairModel>, NoDecoded> b_decoded_;
  [[no_unique_address]] std::conditional_t<PAIR, DecodedPairModel*, NoDecoded> b_hull_{};
};

template <class Query>
CollisionWalkResult walk(const CollisionModelPool& pool, const WalkFrame& frame, std::uint8_t depth, const Query& query,
                         WorkCounter& work) {
  QueryRules<Query> rules(pool, query, work);
  if constexpr (QueryRules<Query>::PAIR) {
    // Model A of a pair is walked by its decoded program where it has one:
    // each of its primitives stands for a whole walk of B, and its own
    // instructions are read once. Checked builds walk A's bytes as well and
    // stop unless both answer alike.
    if (const DecodedProgram* program = collision_walk::decoded_walk_program(frame, depth, query.a_program)) {
#ifndef NDEBUG
      WorkCounter shadow = work;
      QueryRules<Query> by_bytes(pool, query, shadow);
      const CollisionWalkResult interpreted = collision_walk::run(by_bytes, frame, depth);
#endif
      collision_walk::FramedDecodedRules<QueryRules<Query>> decoded(rules, frame);
      const CollisionWalkResult answer = collision_walk::run_decoded(decoded, *program);
#ifndef NDEBUG
      if (answer != interpreted || shadow.spent != work.spent) {
        qel_core::fatal_stop("a decoded pair walk walks as model A's bytes do");
      }
#endif
      return answer;
    }
  }
  return collision_walk::run(rules, frame, depth);
}

}  // namespace

template <class Query>
CollisionWalkResult walk_collision_program(const CollisionModelPool& pool, const ModelEntry& entry,
                                           const Mat3& transform, const Vec3d& origin, const VariableBanks& variables,
                                           std::span<const vertex::LinkedSlotPair> linked_slots, std::uint8_t depth,
                                           const Query& query) {
  WorkCounter work;
  WalkFrame frame{entry, transform, origin, variables, linked_slots};
  if constexpr (std::is_same_v<Query, ModelPairQuery>) frame.turned = query.a_turns;
  return walk(pool, frame, depth, query, work);
}

CollisionWalkResult collision_walk::walk_model_pair_by_bytes(const CollisionModelPool& pool, const ModelEntry& entry,
                                                             const Mat3& transform, const Vec3d& origin,
                                                             const VariableBanks& variables,
                                                             std::span<const vertex::LinkedSlotPair> linked_slots,
                                                             std::uint8_t depth, const ModelPairQuery& query) {
  WorkCounter work;
  QueryRules<ModelPairQuery> rules(pool, query, work, false);
  return collision_walk::run(rules, WalkFrame{entry, transform, origin, variables, linked_slots}, depth);
}

template CollisionWalkResult walk_collision_program<SphereQuery>(const CollisionModelPool&, const ModelEntry&,
                                                                 const Mat3&, const Vec3d&, const VariableBanks&,
                                                                 std::span<const vertex::LinkedSlotPair>, std::uint8_t,
                                                                 const SphereQuery&);
template CollisionWalkResult walk_collision_program<BoxQuery>(const CollisionModelPool&, const ModelEntry&, const Mat3&,
                                                              const Vec3d&, const VariableBanks&,
                                                              std::span<const vertex::LinkedSlotPair>, std::uint8_t,
                                                              const BoxQuery&);
template CollisionWalkResult walk_collision_program<CylinderQuery>(const CollisionModelPool&, const ModelEntry&,
                                                                   const Mat3&, const Vec3d&, const VariableBanks&,
                                                                   std::span<const vertex::LinkedSlotPair>,
                                                                   std::uint8_t, const CylinderQuery&);
template CollisionWalkResult walk_collision_program<ModelPairQuery>(const CollisionModelPool&, const ModelEntry&,
                                                                    const Mat3&, const Vec3d&, const VariableBanks&,
                                                                    std::span<const vertex::LinkedSlotPair>,
                                                                    std::uint8_t, const ModelPairQuery&);

}  // namespace qel_formats::models
