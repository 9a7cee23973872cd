#pragma once

// A model's collision program: a short byte string beside its drawing program
// that places spheres, boxes, vertical cylinders and planes at the model's
// vertex slots, mounts child models at slots and groups tests with branches.
// A walk runs it against one query shape and answers with the deepest hit.
//
// Instructions (opcode byte at any offset; B = pc with bit 0 cleared, Q = pc
// with bits 0-1 cleared; word operands from B + 2, doubleword operands from Q + 4):
//   0x05 mount_child  child model, axis code, span, link words   -> B + 2 + span
//   0x30 mount_op     one or two rotation items                   -> B + 7 / B + 11
//   0x88 end
//   0x89 plane_wide / 0x8A plane  three slots                     -> B + 10 / B + 8
//   0x8B require_hit, 0x8C begin_all (else target), 0x8D end_all, 0x95 skip_unless_hit
//   0x8E sphere (radius, slot) / 0x8F box (x, y, z, slot) / 0x90 cylinder (radius, height, slot)

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel_formats/models/collision_primitives.hpp"
#include "qel_formats/models/sphere_query_tests.hpp"
#include "qel_formats/models/variables.hpp"
#include "qel_formats/models/vertex.hpp"
#include "qel_formats/shared_array.hpp"

namespace qel_formats::models {

struct ModelEntry;

namespace collision_walk {
struct KeptProgram;
}

namespace collision_opcode {
inline constexpr std::uint8_t MOUNT_CHILD = 0x05;
inline constexpr std::uint8_t MOUNT_OP = 0x30;
inline constexpr std::uint8_t END = 0x88;
inline constexpr std::uint8_t PLANE_WIDE = 0x89;
inline constexpr std::uint8_t PLANE = 0x8A;
inline constexpr std::uint8_t REQUIRE_HIT = 0x8B;
inline constexpr std::uint8_t BEGIN_ALL = 0x8C;
inline constexpr std::uint8_t END_ALL = 0x8D;
inline constexpr std::uint8_t SPHERE = 0x8E;
inline constexpr std::uint8_t BOX = 0x8F;
inline constexpr std::uint8_t CYLINDER = 0x90;
inline constexpr std::uint8_t SKIP_UNLESS_HIT = 0x95;
}  // namespace collision_opcode

// Walks nest at most this deep: a walk entered deeper answers RecursionLimit.
inline constexpr std::uint8_t COLLISION_MAX_DEPTH = 8;
// One call (with every child and nested walk it runs) executes at most this
// many instructions, the terrain collision counting each cell it tests as
// one more; beyond it the call answers InvalidBranch, as a spent step budget
// does. Each walk has a budget of its own, but mounted children multiply
// them; no model of the game comes near this.
inline constexpr std::uint64_t COLLISION_WORK_LIMIT = std::uint64_t{1} << 18;

struct ModelCollisionError {
  enum class Kind : std::uint8_t {
    Truncated,
    UnsupportedOpcode,
    InvalidBranch,
    MissingChild,
    RecursionLimit,
    NonSphereTerrainPrimitive,
  };
  Kind kind = Kind::Truncated;
  std::uint64_t pc = 0;         // Truncated, UnsupportedOpcode, InvalidBranch
  std::uint8_t opcode = 0;      // Truncated, UnsupportedOpcode, NonSphereTerrainPrimitive
  std::uint64_t global_id = 0;  // MissingChild

  static ModelCollisionError truncated(std::uint64_t pc, std::uint8_t opcode) {
    return {Kind::Truncated, pc, opcode, 0};
  }
  static ModelCollisionError unsupported_opcode(std::uint64_t pc, std::uint8_t opcode) {
    return {Kind::UnsupportedOpcode, pc, opcode, 0};
  }
  static ModelCollisionError invalid_branch(std::uint64_t pc) { return {Kind::InvalidBranch, pc, 0, 0}; }
  static ModelCollisionError missing_child(std::uint64_t id) { return {Kind::MissingChild, 0, 0, id}; }
  static ModelCollisionError recursion_limit() { return {Kind::RecursionLimit, 0, 0, 0}; }
  static ModelCollisionError non_sphere_terrain_primitive(std::uint8_t opcode) {
    return {Kind::NonSphereTerrainPrimitive, 0, opcode, 0};
  }

  // Only the fields of the variant count.
  friend bool operator==(const ModelCollisionError& l, const ModelCollisionError& r);
};
std::string to_string(const ModelCollisionError& error);

// None, the deepest hit, or why the program could not be walked.
using CollisionWalkResult = std::expected<MaybeHit, ModelCollisionError>;

// Where mounted children come from: global model number -> model entry.
class CollisionModelPool {
 public:
  virtual ~CollisionModelPool() = default;
  virtual const ModelEntry* collision_model(std::uint64_t global_id) const = 0;
};

// What the walks of model B under pair walks work out of B alone, placed:
// each instruction's floored centre, or a plane's first point and unit
// normal, as the first walk to reach the instruction found them. Kept for
// the walks of B's decoded program (of at most INSTRUCTIONS instructions).
struct PairModelPlaces {
  static constexpr std::size_t INSTRUCTIONS = 64;
  // B's first slots placed and floored, each the first time an instruction
  // worked out names it: planes share their corners.
  static constexpr std::size_t SLOTS = 128;
  struct Kept {
    sphere_query_tests::PlaneFacing facing;  // a primitive's floored centre in its point
    bool resolves;
  };
  // Left unset but for the marks: most instructions are never reached.
  PairModelPlaces() {}
  std::uint64_t known = 0;  // the instructions worked out, by their place in the program
  std::array<std::uint64_t, SLOTS / 64> slots_known{};    // the slots floored
  std::array<std::uint64_t, SLOTS / 64> slots_resolve{};  // of those, the ones that resolve
  std::array<Kept, INSTRUCTIONS> kept;  // read only once known
  std::array<Vec3i, SLOTS> floored;     // read only once known and resolving
};

// Places of the first slots of one model worked out once: each the first
// time a walk asks for it, read back after. Which places they are is the
// holder's: a pair walk keeps model B's world places, and model A's slots
// turned by A's transform, its walk's origin still to be added.
class PlacedSlots {
 public:
  static constexpr std::size_t SLOTS = 128;

  template <class Place>
  std::optional<Vec3d> get(std::uint16_t slot_id, const Place& place) {
    if (slot_id >= SLOTS) return place();
    const std::size_t word = slot_id >> 6;
    const std::uint64_t bit = std::uint64_t{1} << (slot_id & 63u);
    if ((known_[word] & bit) == 0) {
      known_[word] |= bit;
      const std::optional<Vec3d> p = place();
      if (!p) return std::nullopt;
      resolves_[word] |= bit;
      at_[slot_id] = *p;
      return p;
    }
    if ((resolves_[word] & bit) == 0) return std::nullopt;
    return at_[slot_id];
  }
  // Every place to be worked out again.
  void forget() {
    known_ = {};
    resolves_ = {};
  }

 private:
  std::array<std::uint64_t, SLOTS / 64> known_{};
  std::array<std::uint64_t, SLOTS / 64> resolves_{};
  std::array<Vec3d, SLOTS> at_;
};

// Model B of a pair walk, placed at the zero of the frame. Model A's walk
// tests each of its primitives against B with a walk of B.
struct ModelPairQuery {
  const ModelEntry& entry;
  const VariableBanks& variables;
  const CollisionModelPool& pool;
  Mat3 transform = IDENTITY;
  // Where B's places are kept from earlier pair walks, if anywhere. The
  // keeper hands one keeping only to walks of the same model B at the same
  // transform, a model whose walks read no variables.
  PairModelPlaces* b_places = nullptr;
  // Model A's and model B's programs decoded, if the caller keeps them with
  // the models (keep_decoded_collision_program): a walk takes the one kept
  // for the very bytes it walks instead of looking them up.
  const collision_walk::KeptProgram* a_program = nullptr;
  const collision_walk::KeptProgram* b_program = nullptr;
  // Where model A's slots turned by A's transform are kept from earlier pair
  // walks, if anywhere: for the walk of A itself, not its mounted children.
  // The keeper hands one keeping only to walks of the same model A at the
  // same transform, a model whose walks read no variables.
  PlacedSlots* a_turns = nullptr;
};

// A model's collision program decoded once, to be kept beside the model with
// the bytes it was decoded from; none when the program does not decode (its
// walks read the bytes).
using KeptCollisionProgram = std::shared_ptr<const collision_walk::KeptProgram>;
KeptCollisionProgram keep_decoded_collision_program(const SharedArray<std::uint8_t>& program);
// True when `kept` is what keep_decoded_collision_program keeps of
// `program`: none for a program that does not decode, else these very bytes
// and the program they decode to.
bool is_kept_decoded_collision_program(const collision_walk::KeptProgram* kept, std::span<const std::uint8_t> program);

// Runs the entry's collision program placed by `transform` and `origin`
// (world = transform × point + origin) against the query. Reads only.
// Query: SphereQuery, BoxQuery, CylinderQuery or ModelPairQuery.
template <class Query>
CollisionWalkResult walk_collision_program(const CollisionModelPool& pool, const ModelEntry& entry,
                                           const Mat3& transform, const Vec3d& origin, const VariableBanks& variables,
                                           std::span<const vertex::LinkedSlotPair> linked_slots, std::uint8_t depth,
                                           const Query& query);

extern template CollisionWalkResult walk_collision_program<SphereQuery>(const CollisionModelPool&, const ModelEntry&,
                                                                        const Mat3&, const Vec3d&, const VariableBanks&,
                                                                        std::span<const vertex::LinkedSlotPair>,
                                                                        std::uint8_t, const SphereQuery&);
extern template CollisionWalkResult walk_collision_program<BoxQuery>(const CollisionModelPool&, const ModelEntry&,
                                                                     const Mat3&, const Vec3d&, const VariableBanks&,
                                                                     std::span<const vertex::LinkedSlotPair>,
                                                                     std::uint8_t, const BoxQuery&);
extern template CollisionWalkResult walk_collision_program<CylinderQuery>(const CollisionModelPool&, const ModelEntry&,
                                                                          const Mat3&, const Vec3d&,
                                                                          const VariableBanks&,
                                                                          std::span<const vertex::LinkedSlotPair>,
                                                                          std::uint8_t, const CylinderQuery&);
extern template CollisionWalkResult walk_collision_program<ModelPairQuery>(const CollisionModelPool&, const ModelEntry&,
                                                                           const Mat3&, const Vec3d&,
                                                                           const VariableBanks&,
                                                                           std::span<const vertex::LinkedSlotPair>,
                                                                           std::uint8_t, const ModelPairQuery&);

// --- pieces the collision program's readers share ------------------------------

// One slot of a slot table resolved on its own, with a fresh resolution
// (nothing shared with any other call) and process random unavailable.
vertex::MaybeSlot resolve_single_slot(std::span<const VertexSlot> slots, std::uint16_t slot_id,
                                      const VariableBanks& variables,
                                      std::span<const vertex::LinkedSlotPair> linked_slots,
                                      vertex::ModelVertexResolver* resolver = nullptr);

// A slot's position truncated toward zero to whole raw units.
Vec3d truncated_position(const vertex::ResolvedModelSlot& slot);
// The same for a slot that is not a literal point, resolved on its own.
std::optional<Vec3d> resolved_truncated_slot_position(std::span<const VertexSlot> slots, std::uint16_t slot_id,
                                                      const VariableBanks& variables,
                                                      std::span<const vertex::LinkedSlotPair> linked_slots);
// The same for one slot resolved on its own (no resolver), if it resolves:
// where collision programs place their primitives. Literal points need no
// resolution task (nothing is cached or counted for them); inline, as a walk
// places one for every primitive it tests.
[[gnu::always_inline]] inline std::optional<Vec3d> truncated_slot_position(std::span<const VertexSlot> slots, std::uint16_t slot_id,
                                                    const VariableBanks& variables,
                                                    std::span<const vertex::LinkedSlotPair> linked_slots) {
  if (const std::size_t index = slot_id >> 1; index < slots.size()) {
    const VertexSlot& slot = slots[index];
    if (slot.kind == vertex_kind::POINT || slot.kind == vertex_kind::AXIS_POINT)
      return vertex::literal_position(slot, (slot_id & 1u) != 0);
  }
  return resolved_truncated_slot_position(slots, slot_id, variables, linked_slots);
}
// transform × point, and transform × point + origin.
[[gnu::always_inline]] inline Vec3d turn_point(const Mat3& m, const Vec3d& p) {
  Vec3d out{};
  for (std::size_t i = 0; i < 3; ++i) out[i] = m[i][0] * p[0] + m[i][1] * p[1] + m[i][2] * p[2];
  return out;
}
[[gnu::always_inline]] inline Vec3d place_point(const Mat3& m, const Vec3d& o, const Vec3d& p) {
  Vec3d out = turn_point(m, p);
  for (std::size_t i = 0; i < 3; ++i) out[i] += o[i];
  return out;
}

// A mounted child's placement: origin transform × p + origin, transform
// transform × frameᵀ, with p the mount slot's truncated position.
struct ChildPlacement {
  Mat3 transform{};
  Vec3d origin{};
};
ChildPlacement place_child(const Mat3& transform, const Vec3d& origin, const Mat3& frame, const Vec3d& mount_point);

// The child's linked-slot table: one pair per link word read from `program`
// at [first, end) in 16-bit steps (a word reaching past the program is left
// out). Element 0 is slot w of the parent, element 1 slot w ^ 1, each as
// frame × (truncated position − mount_point) with nothing else; a slot that
// does not resolve stays absent.
std::vector<vertex::LinkedSlotPair> build_collision_child_links(std::span<const VertexSlot> parent_slots,
                                                                const VariableBanks& variables,
                                                                std::span<const vertex::LinkedSlotPair> parent_links,
                                                                std::span<const std::uint8_t> program,
                                                                std::size_t first, std::size_t end,
                                                                const Vec3d& mount_point, const Mat3& frame);

// The axes a mount_child turns its child by: the axis frame of its axis code,
// or for permutation 6 the frame that mount_op built (none without one).
std::optional<Mat3> mount_child_axes(std::uint16_t axis_code, const std::optional<Mat3>& mount_frame);

// Runs the mount_op instruction at `pc`; the offset after it, or none when it
// reaches past the program.
std::optional<std::size_t> run_mount_op(std::span<const std::uint8_t> program, std::size_t pc,
                                        std::optional<Mat3>& mount_frame, const VariableBanks& variables);

// Applies one rotation item of mount_op, its mode byte at operand_base +
// item_offset (1 for item 1, which is fresh when its mode byte is set; 5 for
// item 2, fresh when it is clear). A fresh item starts the frame from its axis
// code (and stops there when its raw angle word is 0); then the angle's value
// turns two rows of the frame. False when the item reaches past the program.
bool collision_mount_op(std::span<const std::uint8_t> program, std::size_t operand_base, std::size_t item_offset,
                        std::optional<Mat3>& mount_frame, const VariableBanks& variables);

}  // namespace qel_formats::models
