/*
 * Walks a model's collision program as a straight list of instructions, hands out one placed point
 * per sphere, and enters mounted children where they stand in the program.
 * staged_effect_points_raw starts a run through StagedEffectInterpreter, which calls
 * run_staged_effect with a sink; run_model then calls itself for children. One EffectRun goes
 * through the whole recursion, so parents and children share the sink and the step count. The
 * first error ends the entire run and is passed up unchanged.
 */
#include "qel_formats/models/staged_effect.hpp"

#include <fmt/format.h>

#include "qel_formats/bytes.hpp"
#include "qel_formats/models.hpp"

namespace qel_formats::models {

using EffectKind = StagedEffectError::Kind;
namespace op = collision_opcode;

bool operator==(const StagedEffectError& l, const StagedEffectError& r) {
  if (l.kind != r.kind) return false;
  switch (l.kind) {
    case EffectKind::Truncated:
    case EffectKind::UnsupportedOpcode:
      return l.pc == r.pc && l.opcode == r.opcode;
    case EffectKind::InvalidChildSpan:
      return l.pc == r.pc && l.span == r.span;
    case EffectKind::MissingChild:
      return l.global_id == r.global_id;
    case EffectKind::UnresolvedSlot:
      return l.pc == r.pc && l.slot == r.slot;
    case EffectKind::WorkLimit:
      return l.pc == r.pc;
    // This kind carries no data, so equal kinds are enough.
    case EffectKind::RecursionLimit:
      break;
  }
  return true;
}

// Doubled braces print as single ones, and the width 4 in {:#04x} includes the 0x: opcode 5 at pc
// 0 gives "Truncated { pc: 0, opcode: 0x05 }".
std::string to_string(const StagedEffectError& e) {
  switch (e.kind) {
    case EffectKind::Truncated:
      return fmt::format("Truncated {{ pc: {}, opcode: {:#04x} }}", e.pc, e.opcode);
    case EffectKind::UnsupportedOpcode:
      return fmt::format("UnsupportedOpcode {{ pc: {}, opcode: {:#04x} }}", e.pc, e.opcode);
    case EffectKind::InvalidChildSpan:
      return fmt::format("InvalidChildSpan {{ pc: {}, span: {} }}", e.pc, e.span);
    case EffectKind::MissingChild:
      return fmt::format("MissingChild {{ global_id: {} }}", e.global_id);
    case EffectKind::UnresolvedSlot:
      return fmt::format("UnresolvedSlot {{ pc: {}, slot: {} }}", e.pc, e.slot);
    case EffectKind::RecursionLimit:
      return "RecursionLimit";
    case EffectKind::WorkLimit:
      return fmt::format("WorkLimit {{ pc: {} }}", e.pc);
  }
  // Reached only by a kind value outside the enum.
  return "?";
}

namespace {

struct EffectRun {
  const CollisionModelPool& pool;
  detail::StagedEffectSink emit;
  void* host;
  std::uint64_t executed = 0;
};

// Where the instruction at pc ends, by this reader's own lengths; none for
// those it handles itself (0x05, 0x30, 0x31, 0x88).
std::optional<std::size_t> skipped_length_end(std::uint8_t opcode, std::size_t pc) {
  // Operands are aligned from the start of the program, not from the opcode: a sphere at pc 10 has
  // q = 8, its radius word at 12, its slot at 16 and its end at 18.
  const std::size_t b = pc & ~std::size_t{1};
  const std::size_t q = pc & ~std::size_t{3};
  switch (opcode) {
    case op::MOUNT_CHILD:
    case op::MOUNT_OP:
    case 0x31:
    case op::END:
      return std::nullopt;
    case 0x36:
    case op::PLANE_WIDE:
      return b + 10;
    // Two bytes only: the plane's slot words are read as instructions next.
    case op::PLANE:
      return b + 2;
    case op::REQUIRE_HIT:
    case op::BEGIN_ALL:
    case op::SKIP_UNLESS_HIT:
      return b + 4;
    case op::SPHERE:
      return q + 10;
    case op::BOX:
      return q + 18;
    case op::CYLINDER:
      return q + 14;
    default:
      // Any other byte is a one-byte step, so an unknown opcode is not an error.
      return pc + 1;
  }
}

// m and o place this model's slots in the world. The pc in an error counts from the start of the
// program that failed, which may be a child's.
StagedEffectResult run_model(EffectRun& run, const ModelEntry& entry, const Mat3& m, const Vec3d& o,
                             const VariableBanks& variables, std::span<const vertex::LinkedSlotPair> linked_slots,
                             std::uint8_t depth) {
  using E = StagedEffectError;
  if (depth > COLLISION_MAX_DEPTH) return std::unexpected(E::recursion_limit());
  const std::span<const std::uint8_t> program = entry.collision_program;
  const std::size_t len = program.size();
  // An empty program succeeds with no points; returning here also keeps the first read, at pc 0,
  // in bounds.
  if (len == 0) return {};

  // Local to this model: a child starts without its parent's frame.
  std::optional<Mat3> mount_frame;
  std::size_t pc = 0;
  for (;;) {
    // Counted before decoding, so a run may execute exactly COLLISION_WORK_LIMIT instructions and
    // fails on the next.
    if (++run.executed > COLLISION_WORK_LIMIT) return std::unexpected(E::work_limit(pc));
    const std::uint8_t opcode = program[pc];
    const std::size_t b = pc & ~std::size_t{1};
    std::size_t next = 0;
    if (const std::optional<std::size_t> end = skipped_length_end(opcode, pc)) {
      next = *end;
      // Must come before the sphere's operands are read, the last of which ends at q + 10. An end
      // equal to len passes here and is caught at the bottom of the loop.
      if (next > len) return std::unexpected(E::truncated(pc, opcode));
      if (opcode == op::SPHERE) {
        const std::size_t q = pc & ~std::size_t{3};
        const std::uint16_t slot = bytes::load_u16(program, q + 8);
        const std::optional<Vec3d> centre = truncated_slot_position(entry.slots, slot, variables, linked_slots);
        if (!centre) return std::unexpected(E::unresolved_slot(pc, slot));
        const Vec3d p = place_point(m, o, *centre);
        // The slot position was cut to whole units in model space; the placed point keeps its
        // fractions.
        run.emit(run.host, StagedEffectPoint{p[0], p[1], p[2], bytes::load_u16(program, q + 4), slot});
      }
    } else if (opcode == op::END) {
      // Ends this model only; a parent goes on after its mount instruction.
      return {};
    } else if (opcode == op::MOUNT_OP) {
      const std::optional<std::size_t> after = run_mount_op(program, pc, mount_frame, variables);
      if (!after) return std::unexpected(E::truncated(pc, opcode));
      next = *after;
    } else if (opcode == op::MOUNT_CHILD) {
      if (b + 10 > len) return std::unexpected(E::truncated(pc, opcode));
      const std::int16_t span = bytes::load_i16(program, b + 6);
      // The span counts from b + 2, so 8 just covers the fixed fields up to b + 10. Testing it
      // while still signed keeps a negative span from becoming a huge size_t below.
      if (span < 8) return std::unexpected(E::invalid_child_span(pc, span));
      next = b + 2 + static_cast<std::size_t>(span);
      if (next > len) return std::unexpected(E::truncated(pc, opcode));
      const std::optional<Mat3> axes = mount_child_axes(bytes::load_u16(program, b + 4), mount_frame);
      // The opcode is known, but its axes selector cannot be used, for example selector 6 with no
      // earlier mount_op.
      if (!axes) return std::unexpected(E::unsupported_opcode(pc, opcode));
      const std::uint16_t child_id = bytes::load_u16(program, b + 2);
      const ModelEntry* child = run.pool.collision_model(child_id);
      // Tested before the mount slot, so an unknown child is reported even if its mount would not
      // resolve either.
      if (child == nullptr) return std::unexpected(E::missing_child(child_id));
      // Unlike the collision walk, a mount that does not resolve is an error here.
      const std::uint16_t mount_slot = bytes::load_u16(program, b + 8);
      const std::optional<Vec3d> mount = truncated_slot_position(entry.slots, mount_slot, variables, linked_slots);
      if (!mount) return std::unexpected(E::unresolved_slot(pc, mount_slot));
      const Vec3d& p = *mount;
      const ChildPlacement placed = place_child(m, o, *axes, p);
      // Built from the words between the mount slot at b + 8 and the end of the span. The child
      // only gets a view of this vector, so it has to live until the call below returns.
      const std::vector<vertex::LinkedSlotPair> links =
          build_collision_child_links(entry.slots, variables, linked_slots, program, b + 8, next, p, *axes);
      const StagedEffectResult done = run_model(run, *child, placed.transform, placed.origin, variables, links,
                                                static_cast<std::uint8_t>(depth + 1));
      if (!done) return done;
    } else {
      // Only 0x31 gets here.
      return std::unexpected(E::unsupported_opcode(pc, opcode));
    }
    // Keeps pc inside the program for the next read. A program has to stop at an END: a lone
    // ten-byte sphere gives Truncated with pc 10 and opcode 0.
    if (next >= len) return std::unexpected(E::truncated(next, 0));
    pc = next;
  }
}

}  // namespace

namespace detail {

StagedEffectResult run_staged_effect(const CollisionModelPool& pool, const ModelEntry& entry, const Mat3& transform,
                                     const Vec3d& origin, const VariableBanks& variables,
                                     std::span<const vertex::LinkedSlotPair> linked_slots, std::uint8_t depth,
                                     StagedEffectSink emit, void* host) {
  // The step count starts at 0 for each outer call, whatever depth it enters at.
  EffectRun run{pool, emit, host};
  return run_model(run, entry, transform, origin, variables, linked_slots, depth);
}

}  // namespace detail

std::expected<std::vector<StagedEffectPoint>, StagedEffectError> staged_effect_points_raw(
    const ModelEntry& entry, const ModelPlacement& placement, const VariableBanks& variables,
    const CollisionModelPool& pool) {
  const Mat3 transform = {{{placement[0], placement[1], placement[2]},
                           {placement[3], placement[4], placement[5]},
                           {placement[6], placement[7], placement[8]}}};
  const Vec3d origin = {placement[9], placement[10], placement[11]};
  std::vector<StagedEffectPoint> points;
  // The outermost model has no parent, hence no linked slots and depth 0.
  const StagedEffectResult done = StagedEffectInterpreter<std::vector<StagedEffectPoint>>::run(
      pool, entry, transform, origin, variables, {}, 0, points);
  if (!done) return std::unexpected(done.error());
  return points;
}

}  // namespace qel_formats::models
