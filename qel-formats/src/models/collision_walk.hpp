#pragma once

// The one state machine behind every reader of collision programs that tests
// something: the walks against a query shape and the terrain collision. The
// rules object decides what each primitive instruction tests and whether
// mounted children are followed; everything else (branches, groups, the best
// hit, the step budget) is shared. Internal to the models code.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_formats/bytes.hpp"
#include "qel_formats/models.hpp"
#include "qel_formats/models/collision_program.hpp"
#include "qel_formats/models/sphere_query_tests.hpp"

namespace qel_formats::models::collision_walk {

namespace op = collision_opcode;
using Error = ModelCollisionError;

using bytes::load_i16;
using bytes::load_i32;
using bytes::load_u16;
using bytes::load_u32;

using models::PlacedSlots;

// One model placed in the world for one walk.
struct WalkFrame {
  const ModelEntry& entry;
  const Mat3& transform;
  const Vec3d& origin;
  const VariableBanks& variables;
  std::span<const vertex::LinkedSlotPair> linked_slots;
  // Where this placement's world places are kept between walks, if anywhere.
  PlacedSlots* placed = nullptr;
  // Else where its slots turned by the transform are kept, if anywhere: a
  // place is then the turned slot plus this origin.
  PlacedSlots* turned = nullptr;

  // The slot's truncated model-space position, if it resolves.
  std::optional<Vec3d> model_point(std::uint16_t slot_id) const {
    return truncated_slot_position(entry.slots, slot_id, variables, linked_slots);
  }
  // The slot placed in the world, worked out afresh.
  [[gnu::always_inline]] std::optional<Vec3d> fresh_place(std::uint16_t slot_id) const {
    const std::optional<Vec3d> p = model_point(slot_id);
    if (!p) return std::nullopt;
    return place_point(transform, origin, *p);
  }
  // The slot placed in the world. Inline: a kept place is read back at once.
  [[gnu::always_inline]] std::optional<Vec3d> place(std::uint16_t slot_id) const {
    if (placed != nullptr) return placed->get(slot_id, [&] { return fresh_place(slot_id); });
    if (turned != nullptr) return turned_place(slot_id);
    return fresh_place(slot_id);
  }
  // The slot turned as kept, plus the origin: place_point's sums in its order.
  // Checked builds stop unless it is the place worked out afresh.
  [[gnu::always_inline]] std::optional<Vec3d> turned_place(std::uint16_t slot_id) const {
    std::optional<Vec3d> p = turned->get(slot_id, [&]() -> std::optional<Vec3d> {
      const std::optional<Vec3d> point = model_point(slot_id);
      if (!point) return std::nullopt;
      return turn_point(transform, *point);
    });
    if (p) {
      for (std::size_t i = 0; i < 3; ++i) (*p)[i] += origin[i];
    }
#ifndef NDEBUG
    const std::optional<Vec3d> fresh = fresh_place(slot_id);
    if (p.has_value() != fresh.has_value() || (p && std::memcmp(p->data(), fresh->data(), sizeof(Vec3d)) != 0)) {
      qel_core::fatal_stop("a slot turned as kept is placed as it is afresh");
    }
#endif
    return p;
  }
};

// How deep a sphere query reaches behind a plane: a hit when above 0, with
// the plane's unit as its normal. Inline: a walk of a hull tests plane after
// plane.
inline std::int32_t plane_depth(const sphere_query_tests::SphereQueryInts& query,
                                const sphere_query_tests::PlaneFacing& facing) {
  namespace fm = fixed_math;
  const Vec3i& p0 = facing.point;
  const Q12Unit& u = facing.unit;
  const Vec3i& q = query.centre;
  std::int32_t dot = 0;
  for (std::size_t k = 0; k < 3; ++k) dot = fm::wrap_add(dot, fm::wrap_mul(fm::wrap_sub(q[k], p0[k]), std::int32_t{u[k]}));
  return fm::wrap_sub(query.radius, fm::floor_shr(dot, 12));
}

// The integers of the sphere query a pair walk makes of one of model A's
// spheres, as SphereQueryInts::of makes them of the query: the radius is a
// whole number of 32 unsigned bits, so it truncates to itself and saturates
// only at 32 signed bits.
inline sphere_query_tests::SphereQueryInts sphere_primitive_query(const Vec3d& centre, std::uint32_t radius) {
  constexpr std::uint32_t MOST = std::numeric_limits<std::int32_t>::max();
  return {trunc32(centre), std::int64_t{radius}, static_cast<std::int32_t>(std::min(radius, MOST))};
}

// How many instructions one walk of a program of `len` bytes may execute.
inline std::uint64_t walk_budget(std::size_t len) { return std::max<std::uint64_t>(4 * std::uint64_t{len}, 16); }

// Instructions (and terrain cells) executed under one top-level call.
struct WorkCounter {
  std::uint64_t spent = 0;
  // False once the call has used up COLLISION_WORK_LIMIT.
  bool take(std::uint64_t units) {
    spent += units;
    return spent <= COLLISION_WORK_LIMIT;
  }
};

// What a rules object's test gave: a miss, a hit (written to the caller's
// hit), or an error (kept by the rules object).
enum class TestResult : std::uint8_t { Miss, Hit, Error };

inline TestResult test_result(const MaybeHit& answer, CollisionHit& hit) {
  if (!answer) return TestResult::Miss;
  hit = *answer;
  return TestResult::Hit;
}
inline TestResult test_result(const CollisionWalkResult& answer, CollisionHit& hit, ModelCollisionError& error) {
  if (!answer) {
    error = answer.error();
    return TestResult::Error;
  }
  return test_result(*answer, hit);
}

// A hit with its flag. Kept apart from std::optional on purpose: the walk
// copies these around on every test, and a flag byte stored next to the hit
// and read back with it would stall the copies.
struct HitSlot {
  CollisionHit hit;
  bool valid = false;
};

// What the tests of one walk have left: the last test's outcome, the group
// open, the hits kept and the best hit so far. `steers` says that the
// instruction after the one recorded is skip_unless_hit: such a test only
// steers the branch, its hit never becomes the answer.
struct WalkState {
  bool last_test_hit = false;
  bool group_open = false;
  HitSlot current;
  HitSlot last_hit;
  HitSlot best;

  // Equal depths keep the earlier hit.
  void offer_best(const CollisionHit& hit, bool steers) {
    if (steers) return;
    if (!best.valid || hit.depth > best.hit.depth) best = {hit, true};
  }
  // A sphere, box, cylinder or mounted child tested.
  void record(bool hit, const CollisionHit& tested, bool steers) {
    current.valid = hit;
    last_test_hit = hit;
    if (!hit) return;
    current.hit = tested;
    last_hit = {tested, true};
    offer_best(tested, steers);
  }
  // A run of planes keeps its shallowest depth.
  void plane_hit(const CollisionHit& tested) {
    last_test_hit = true;
    if (!current.valid || current.hit.depth > tested.depth) current = {tested, true};
  }
  // A plane missed or a hit required and not there: the group is left.
  void leave_group() {
    last_test_hit = false;
    group_open = false;
  }
  void begin_all() {
    group_open = true;
    current.valid = false;
  }
  void end_all(bool steers) {
    if (!group_open) return;
    const HitSlot taken = current.valid ? current : last_hit;
    last_hit = taken;
    current = taken;
    if (taken.valid) offer_best(taken.hit, steers);
    last_test_hit = true;
  }
  // The walk's answer at end: the best hit, if at least 1 deep.
  MaybeHit answer() const {
    if (best.valid && best.hit.depth >= 1.0) return best.hit;
    return MaybeHit{};
  }
};

// Rules:
//   static constexpr bool FOLLOWS_CHILDREN;
//   const CollisionModelPool& pool();            (when FOLLOWS_CHILDREN)
//   WorkCounter& work();
//   const ModelCollisionError& error();           (after a TestResult::Error)
//   TestResult sphere(frame, pc, centre, radius u32, hit&);
//   TestResult box(frame, pc, centre, half extents, hit&);
//   TestResult cylinder(frame, pc, centre, radius, height, hit&);
//   TestResult plane(frame, pc, opcode, three slot ids, hit&);
// A primitive whose centre slot does not resolve is a miss before the rules see it.
template <class Rules>
CollisionWalkResult run(Rules& rules, const WalkFrame& frame, std::uint8_t depth) {
  if (depth > COLLISION_MAX_DEPTH) return std::unexpected(Error::recursion_limit());
  const std::span<const std::uint8_t> program = frame.entry.collision_program;
  const std::size_t len = program.size();
  if (frame.entry.collision_radius == 0 || len == 0) return MaybeHit{};
  const std::uint64_t budget = walk_budget(len);

  WalkState state;
  std::optional<std::size_t> else_target;
  std::optional<Mat3> mount_frame;
  CollisionHit tested;

  const auto steers = [&](std::size_t following) {
    return following < len && program[following] == op::SKIP_UNLESS_HIT;
  };
  const auto record = [&](bool hit, std::size_t next) { state.record(hit, tested, steers(next)); };
  // Records a test's result; false when it was an error.
  const auto recorded = [&](TestResult result, std::size_t next) {
    if (result == TestResult::Error) return false;
    record(result == TestResult::Hit, next);
    return true;
  };
  // (B + 2) + the signed offset at B + 2, if it lies inside the program.
  const auto branch_target = [&](std::size_t b) -> std::optional<std::size_t> {
    const std::int64_t target = static_cast<std::int64_t>(b + 2) + load_i16(program, b + 2);
    if (target < 0 || static_cast<std::uint64_t>(target) >= len) return std::nullopt;
    return static_cast<std::size_t>(target);
  };

  std::size_t pc = 0;
  std::uint64_t executed = 0;
  for (;;) {
    if (++executed > budget || !rules.work().take(1)) return std::unexpected(Error::invalid_branch(pc));
    const std::uint8_t opcode = program[pc];
    const std::size_t b = pc & ~std::size_t{1};
    const std::size_t q = pc & ~std::size_t{3};
    std::size_t next = 0;
    switch (opcode) {
      case op::END:
        return state.answer();

      case op::MOUNT_CHILD: {
        if (b + 10 > len) return std::unexpected(Error::truncated(pc, opcode));
        const std::int16_t span = load_i16(program, b + 6);
        if (span < 8) return std::unexpected(Error::invalid_branch(pc));
        next = b + 2 + static_cast<std::size_t>(span);
        if (next > len) return std::unexpected(Error::truncated(pc, opcode));
        const std::optional<Mat3> axes = mount_child_axes(load_u16(program, b + 4), mount_frame);
        if (!axes) return std::unexpected(Error::unsupported_opcode(pc, opcode));
        const std::uint16_t child_id = load_u16(program, b + 2);
        if constexpr (!Rules::FOLLOWS_CHILDREN) {
          return std::unexpected(Error::missing_child(child_id));
        } else {
          const ModelEntry* child = rules.pool().collision_model(child_id);
          if (child == nullptr) return std::unexpected(Error::missing_child(child_id));
          // A mount slot that does not resolve skips the child without a trace.
          const std::optional<Vec3d> mount = frame.model_point(load_u16(program, b + 8));
          if (!mount) break;
          const ChildPlacement placed = place_child(frame.transform, frame.origin, *axes, *mount);
          const std::vector<vertex::LinkedSlotPair> links = build_collision_child_links(
              frame.entry.slots, frame.variables, frame.linked_slots, program, b + 8, next, *mount, *axes);
          const WalkFrame child_frame{*child, placed.transform, placed.origin, frame.variables, links};
          const CollisionWalkResult answer = run(rules, child_frame, static_cast<std::uint8_t>(depth + 1));
          if (!answer) return answer;
          record(test_result(*answer, tested) == TestResult::Hit, next);
        }
        break;
      }

      case op::MOUNT_OP: {
        const std::optional<std::size_t> after = run_mount_op(program, pc, mount_frame, frame.variables);
        if (!after) return std::unexpected(Error::truncated(pc, opcode));
        next = *after;
        break;
      }

      case op::PLANE_WIDE:
      case op::PLANE: {
        const std::size_t end = b + (opcode == op::PLANE_WIDE ? 10 : 8);
        if (end > len) return std::unexpected(Error::truncated(pc, opcode));
        if (!else_target) return std::unexpected(Error::invalid_branch(pc));
        const TestResult result = rules.plane(
            frame, pc, opcode, {load_u16(program, b + 2), load_u16(program, b + 4), load_u16(program, b + 6)}, tested);
        if (result == TestResult::Error) return std::unexpected(rules.error());
        if (result == TestResult::Hit) {
          state.plane_hit(tested);
          next = end;
        } else {
          state.leave_group();
          next = *else_target;
        }
        break;
      }

      case op::REQUIRE_HIT:
        if (b + 3 >= len) return std::unexpected(Error::truncated(pc, opcode));
        if (state.last_test_hit) {
          next = b + 4;
        } else if (else_target) {
          state.leave_group();
          next = *else_target;
        } else {
          return std::unexpected(Error::invalid_branch(pc));
        }
        break;

      case op::BEGIN_ALL: {
        if (b + 4 > len) return std::unexpected(Error::truncated(pc, opcode));
        const std::optional<std::size_t> target = branch_target(b);
        if (!target) return std::unexpected(Error::invalid_branch(pc));
        else_target = target;
        state.begin_all();
        next = b + 4;
        break;
      }

      case op::END_ALL:
        state.end_all(steers(pc + 1));
        next = pc + 1;
        break;

      case op::SPHERE:
      case op::BOX:
      case op::CYLINDER: {
        next = q + (opcode == op::SPHERE ? 10 : opcode == op::BOX ? 18 : 14);
        if (next > len) return std::unexpected(Error::truncated(pc, opcode));
        const std::size_t slot_at = next - 2;
        const std::optional<Vec3d> centre = frame.place(load_u16(program, slot_at));
        if (!centre) {
          record(false, next);
          break;
        }
        TestResult result = TestResult::Miss;
        if (opcode == op::SPHERE) {
          result = rules.sphere(frame, pc, *centre, load_u32(program, q + 4), tested);
        } else if (opcode == op::BOX) {
          const Vec3i extents{load_i32(program, q + 4), load_i32(program, q + 8), load_i32(program, q + 12)};
          result = rules.box(frame, pc, *centre, extents, tested);
        } else {
          result = rules.cylinder(frame, pc, *centre, load_i32(program, q + 4), load_i32(program, q + 8), tested);
        }
        if (!recorded(result, next)) return std::unexpected(rules.error());
        break;
      }

      case op::SKIP_UNLESS_HIT:
        if (b + 4 > len) return std::unexpected(Error::truncated(pc, opcode));
        if (state.last_test_hit) {
          next = b + 4;
        } else {
          const std::optional<std::size_t> target = branch_target(b);
          if (!target) return std::unexpected(Error::invalid_branch(pc));
          next = *target;
        }
        break;

      default:
        return std::unexpected(Error::unsupported_opcode(pc, opcode));
    }
    if (next >= len) return std::unexpected(Error::truncated(next, 0));
    pc = next;
  }
}

// --- the decoded program -------------------------------------------------------

// One instruction of a decoded program, its operands read and its successors
// named by their place in the decoded program.
struct DecodedInstruction {
  std::uint8_t opcode = 0;
  // The instruction after it is skip_unless_hit (tests and end_all).
  bool steers = false;
  std::uint16_t next = 0;    // where it goes on (after a hit, for a plane)
  std::uint16_t target = 0;  // begin_all's else target, skip_unless_hit's branch
  std::uint32_t pc = 0;
  // A primitive's centre slot, or a plane's three slots.
  std::array<std::uint16_t, 3> slots{};
  // A sphere's radius, a box's half extents, a cylinder's radius and height.
  std::uint32_t radius = 0;
  Vec3i extents{};

  bool operator==(const DecodedInstruction&) const = default;
};

// A collision program read once into the instructions a walk can reach from
// its start. Only programs without mounted children whose every reachable
// instruction lies whole inside the program, with branches inside it and a
// successor after it, decode; a walk of any other is left to the interpreter.
struct DecodedProgram {
  std::vector<DecodedInstruction> instructions;  // the first at pc 0
  std::uint64_t budget = 0;
  // Every slot an instruction names, ascending, each once.
  std::vector<std::uint16_t> slots_named;
  // A hull, a program that is begin_all, one or more planes, end_all and
  // end, begin_all's else that end and end_all steering nothing: where its
  // planes are, in order. Empty for any other program.
  std::vector<std::uint16_t> hull_planes;

  bool operator==(const DecodedProgram&) const = default;
};
std::optional<DecodedProgram> decode_collision_program(std::span<const std::uint8_t> program);

// The decoded program of `program`, decoded the first time it is asked for on
// this thread and kept while it is asked for again with the same bytes at the
// same place; none when it does not decode. The pointer holds for at least
// 4096 calls more: a walk may keep it while the walks it runs ask for others.
const DecodedProgram* decoded_collision_program(std::span<const std::uint8_t> program);

// Runs a decoded program as `run` runs its bytes: the same tests in the same
// order, the same branches, budget, work and errors. The rules object tests
// instruction `at` against its query:
//   WorkCounter& work();
//   const ModelCollisionError& error();           (after a TestResult::Error)
//   TestResult primitive(at, instruction, hit&);  (sphere, box, cylinder; a miss when its centre does not resolve)
//   TestResult plane(at, instruction, hit&);
// The caller has made the depth and empty-model checks `run` makes first.
template <class Rules>
CollisionWalkResult run_decoded(Rules& rules, const DecodedProgram& program) {
  WalkState state;
  std::optional<std::uint16_t> else_target;
  CollisionHit tested;
  std::size_t at = 0;
  std::uint64_t executed = 0;
  for (;;) {
    const DecodedInstruction& in = program.instructions[at];
    if (++executed > program.budget || !rules.work().take(1)) return std::unexpected(Error::invalid_branch(in.pc));
    switch (in.opcode) {
      case op::END:
        return state.answer();

      case op::PLANE_WIDE:
      case op::PLANE: {
        if (!else_target) return std::unexpected(Error::invalid_branch(in.pc));
        const TestResult result = rules.plane(at, in, tested);
        if (result == TestResult::Error) return std::unexpected(rules.error());
        if (result == TestResult::Hit) {
          state.plane_hit(tested);
          at = in.next;
        } else {
          state.leave_group();
          at = *else_target;
        }
        break;
      }

      case op::REQUIRE_HIT:
        if (state.last_test_hit) {
          at = in.next;
        } else if (else_target) {
          state.leave_group();
          at = *else_target;
        } else {
          return std::unexpected(Error::invalid_branch(in.pc));
        }
        break;

      case op::BEGIN_ALL:
        else_target = in.target;
        state.begin_all();
        at = in.next;
        break;

      case op::END_ALL:
        state.end_all(in.steers);
        at = in.next;
        break;

      case op::SKIP_UNLESS_HIT:
        at = state.last_test_hit ? in.next : in.target;
        break;

      default: {  // sphere, box, cylinder
        const TestResult result = rules.primitive(at, in, tested);
        if (result == TestResult::Error) return std::unexpected(rules.error());
        state.record(result == TestResult::Hit, tested, in.steers);
        at = in.next;
        break;
      }
    }
  }
}

// A decoded walk by rules written for `run`: each primitive's centre placed
// by the frame (a miss when it does not resolve) and each test handed the
// frame and the instruction's offset, as `run` hands them.
template <class Rules>
class FramedDecodedRules {
 public:
  FramedDecodedRules(Rules& rules, const WalkFrame& frame) : rules_(rules), frame_(frame) {}

  WorkCounter& work() { return rules_.work(); }
  const ModelCollisionError& error() const { return rules_.error(); }

  TestResult primitive(std::size_t, const DecodedInstruction& in, CollisionHit& hit) {
    const std::optional<Vec3d> centre = frame_.place(in.slots[0]);
    if (!centre) return TestResult::Miss;
    if (in.opcode == op::SPHERE) return rules_.sphere(frame_, in.pc, *centre, in.radius, hit);
    if (in.opcode == op::BOX) return rules_.box(frame_, in.pc, *centre, in.extents, hit);
    return rules_.cylinder(frame_, in.pc, *centre, in.extents[0], in.extents[1], hit);
  }

  TestResult plane(std::size_t, const DecodedInstruction& in, CollisionHit& hit) {
    return rules_.plane(frame_, in.pc, in.opcode, in.slots, hit);
  }

 private:
  Rules& rules_;
  const WalkFrame& frame_;
};

// A program decoded, kept beside its model with the bytes it was decoded
// from (the same array: a model's bytes never change in place).
struct KeptProgram {
  SharedArray<std::uint8_t> bytes;
  DecodedProgram decoded;
};

// The decoded program of `program`: the one `kept` holds when it was decoded
// from these very bytes, else looked up. Checked builds stop unless a kept
// one is the program the bytes decode to.
inline const DecodedProgram* decoded_collision_program(std::span<const std::uint8_t> program,
                                                       const KeptProgram* kept) {
  if (kept == nullptr || kept->bytes.data() != program.data() || kept->bytes.size() != program.size()) {
    return decoded_collision_program(program);
  }
#ifndef NDEBUG
  const DecodedProgram* looked_up = decoded_collision_program(program);
  if (looked_up == nullptr || *looked_up != kept->decoded) {
    qel_core::fatal_stop("a kept decoded collision program is the one its bytes decode to");
  }
#endif
  return &kept->decoded;
}

// The decoded program `run` may walk the frame by instead, answering alike:
// none when the walk would stop before its first instruction, or its program
// does not decode. `kept`, if any, is a program kept beside a model.
inline const DecodedProgram* decoded_walk_program(const WalkFrame& frame, std::uint8_t depth,
                                                  const KeptProgram* kept = nullptr) {
  if (depth > COLLISION_MAX_DEPTH || frame.entry.collision_radius == 0 || frame.entry.collision_program.empty()) {
    return nullptr;
  }
  return decoded_collision_program(frame.entry.collision_program, kept);
}

// A pair walk as walk_collision_program<ModelPairQuery> makes it, with both
// models always walked by their bytes: what the decoded walks answer as.
CollisionWalkResult walk_model_pair_by_bytes(const CollisionModelPool& pool, const ModelEntry& entry,
                                             const Mat3& transform, const Vec3d& origin, const VariableBanks& variables,
                                             std::span<const vertex::LinkedSlotPair> linked_slots, std::uint8_t depth,
                                             const ModelPairQuery& query);

}  // namespace qel_formats::models::collision_walk
