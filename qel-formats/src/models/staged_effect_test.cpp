/*
 * Checks the staged-effect reader on small programs built with CollisionProgramWriter. Most tests
 * go through points(), which returns either the full list or the error; the last one calls
 * StagedEffectInterpreter directly to see what the host holds after a failure. The table tests
 * share kSlots, the Case struct and the pool from pool_with_children.
 */
#include "qel_formats/models/staged_effect.hpp"

#include <gtest/gtest.h>

#include "qel_formats/models.hpp"
#include "testkit/collision_printers.hpp"
#include "testkit/collision_program_writer.hpp"

namespace qel_formats::models::staged_effect_test {
namespace {

namespace s = testkit::slots;
using testkit::CollisionProgramWriter;
using testkit::slot_id;
using W = CollisionProgramWriter;
using E = StagedEffectError;
using Points = std::vector<StagedEffectPoint>;
using PointsResult = std::expected<Points, StagedEffectError>;

// Three literal points and one slot of kind 15, which the error cases rely on not resolving.
const std::vector<VertexSlot> kSlots = {s::point(0, 0, 0), s::point(100, 0, 0), s::point(0, 100, 0),
                                        s::make(15, 0, 0, 0)};
constexpr std::uint16_t ORIGIN = slot_id(0);
constexpr std::uint16_t X100 = slot_id(1);
constexpr std::uint16_t Y100 = slot_id(2);
constexpr std::uint16_t UNRESOLVED = slot_id(3);

// The radius has no effect on this reader; EmptyProgram checks that with 0.
ModelEntry model(const W& program, std::vector<VertexSlot> slots = kSlots, std::uint16_t radius = 1000) {
  return testkit::collision_model(program.bytes(), std::move(slots), radius);
}

// The identity transform row by row, then a zero origin, so expected points equal the slot
// positions.
constexpr ModelPlacement kInPlace = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// Runs with default variable banks, so the slots used here must resolve without any values set.
PointsResult points(const ModelEntry& entry, const CollisionModelPool& pool, const ModelPlacement& at = kInPlace) {
  return entry.staged_effect_points_raw(at, VariableBanks{}, pool);
}

StagedEffectPoint at(double x, double y, double z, std::uint16_t value, std::uint16_t slot) {
  return {x, y, z, value, slot};
}

// want holds points or an error, so the success and failure tables can share this type.
struct Case {
  const char* name;
  W program;
  PointsResult want;
};

// Model 7 has its own slot table, and the slot ids in its points refer to that table, not the
// parent's. Model 9 mounts itself, which gives endless recursion for the depth test.
testkit::ModelPool pool_with_children() {
  testkit::ModelPool pool;
  pool.models[7] =
      model(W().sphere(1, slot_id(0)).sphere(2, slot_id(1)).end(), {s::point(10, 0, 0), s::point(0, 0, 10)});
  pool.models[9] = model(W().mount_child(9, 0, ORIGIN).end());
  return pool;
}

TEST(StagedEffects, Points) {
  const testkit::ModelPool pool = pool_with_children();
  // In the plane case the opcode takes bytes 0 and 1, the six operand bytes run as single steps,
  // and the sphere starts at 8. The nine 0x88 bytes after 0x36 would end the run if any were
  // executed. For the mounted child, selector 3 turns (10, 0, 0) into (0, 0, 10) and (0, 0, 10)
  // into (10, 0, 0), so a mount at x = 100 gives (100, 0, 10) and (110, 0, 0).
  const Case cases[] = {
      {"one per sphere, value the low half of the radius", W().sphere(0x00120034, X100).sphere(7, ORIGIN).end(),
       Points{at(100, 0, 0, 0x34, X100), at(0, 0, 0, 7, ORIGIN)}},
      // Branches are skipped, never taken, whatever their targets.
      {"no branches", W().begin_all(0x4000).require_hit().skip_unless_hit(-100).sphere(3, Y100).end(),
       Points{at(0, 100, 0, 3, Y100)}},
      {"boxes, cylinders and planes are skipped",
       W().box(1, 2, 3, UNRESOLVED)
           .cylinder(1, 2, UNRESOLVED)
           .plane_wide(UNRESOLVED, 0, 0)
           .end_all()
           .sphere(4, X100)
           .end(),
       Points{at(100, 0, 0, 4, X100)}},
      // A plane is two bytes long here; its slot words run as instructions.
      {"plane operands run as single bytes", W().plane(0x0010, 0x0012, 0x0014).sphere(5, X100).end(),
       Points{at(100, 0, 0, 5, X100)}},
      {"a slot word's 0x88 ends the run", W().plane(0x0088, 0, 0).sphere(5, X100).end(), Points{}},
      {"opcode 0x36 is ten bytes long",
       W().op(0x36)
           .byte(0x88)
           .byte(0x88)
           .byte(0x88)
           .byte(0x88)
           .byte(0x88)
           .byte(0x88)
           .byte(0x88)
           .byte(0x88)
           .byte(0x88)
           .sphere(6, X100)
           .end(),
       Points{at(100, 0, 0, 6, X100)}},
      // The child's points come at the mount's place, placed by its frame.
      {"mounted child", W().sphere(1, ORIGIN).mount_child(7, 3, X100).sphere(3, Y100).end(),
       Points{at(0, 0, 0, 1, ORIGIN), at(100, 0, 10, 1, slot_id(0)), at(110, 0, 0, 2, slot_id(1)),
              at(0, 100, 0, 3, Y100)}},
      {"a frame from mount_op", W().mount_op({1, 0, 0, 3}).mount_child(7, 6, ORIGIN).end(),
       Points{at(0, 0, 10, 1, slot_id(0)), at(10, 0, 0, 2, slot_id(1))}},
  };
  for (const Case& c : cases) EXPECT_EQ(points(model(c.program), pool), c.want) << c.name;
}

// Covers the order of operations: cut the slot position, rotate it, then add the origin.
TEST(StagedEffects, Placement) {
  const testkit::ModelPool pool;
  // The midpoint of 0 and -101 is -50.5, a value that shows whether the cut happens and in which
  // direction.
  const ModelEntry entry = model(W().sphere(1, slot_id(2)).sphere(2, slot_id(1)).end(),
                                 {s::point(0, 0, 0), s::midpoint(slot_id(0), slot_id(2)), s::point(-101, 0, 0)});
  // A quarter turn about y, then moved; slot positions are cut to whole units
  // first (the midpoint's x = -50.5 to -50).
  const ModelPlacement turned = {0, 0, 1, 0, 1, 0, -1, 0, 0, 1000, 0.5, 0};
  // The third row (-1, 0, 0) turns x = -101 into z = 101 and x = -50 into z = 50; uncut, the
  // second would be 50.5. The transposed matrix would give negative z. The origin's 0.5 survives
  // because only slot positions are cut.
  EXPECT_EQ(points(entry, pool, turned), (Points{at(1000, 0.5, 101, 1, slot_id(2)), at(1000, 0.5, 50, 2, slot_id(1))}));
}

TEST(StagedEffects, EmptyProgram) {
  const testkit::ModelPool pool;
  // Success with an empty list, not an error.
  EXPECT_EQ(points(testkit::collision_model({}, kSlots, 0), pool), Points{});
  // Unlike the collision walk, the collision radius does not matter.
  EXPECT_EQ(points(model(W().sphere(1, ORIGIN).end(), kSlots, 0), pool), (Points{at(0, 0, 0, 1, ORIGIN)}));
}

TEST(StagedEffects, Errors) {
  const testkit::ModelPool pool = pool_with_children();
  // A sphere at 0 fills bytes 0 to 9, so a fault in the instruction after it is reported at pc 10.
  // Span 40 would end at 0 + 2 + 40 = 42, past the program. In the self-mounting case the outer
  // model is depth 0 and model 9 runs at depths 1 to 8 before the next entry is refused.
  const Case cases[] = {
      {"runs off the end", W().sphere(1, ORIGIN), std::unexpected(E::truncated(10, 0))},
      {"sphere cut short", W().op(0x8e).align(4).word(1).word(0), std::unexpected(E::truncated(0, 0x8e))},
      {"require_hit cut short", W().op(0x8b).byte(0).byte(0), std::unexpected(E::truncated(0, 0x8b))},
      {"plane at the last byte", W().op(0x8a), std::unexpected(E::truncated(0, 0x8a))},
      {"opcode 0x31", W().sphere(1, ORIGIN).op(0x31).end(), std::unexpected(E::unsupported_opcode(10, 0x31))},
      {"unresolved sphere", W().sphere(1, ORIGIN).sphere(1, UNRESOLVED).end(),
       std::unexpected(E::unresolved_slot(10, UNRESOLVED))},
      {"unresolved mount", W().mount_child(7, 0, UNRESOLVED).end(), std::unexpected(E::unresolved_slot(0, UNRESOLVED))},
      {"span 7", W().mount_child(7, 0, ORIGIN, {}, 7).end(), std::unexpected(E::invalid_child_span(0, 7))},
      {"span past the end", W().mount_child(7, 0, ORIGIN, {}, 40).end(), std::unexpected(E::truncated(0, 0x05))},
      {"permutation 6 without mount_op", W().mount_child(7, 6, ORIGIN).end(),
       std::unexpected(E::unsupported_opcode(0, 0x05))},
      {"unknown child", W().mount_child(99, 0, ORIGIN).end(), std::unexpected(E::missing_child(99))},
      {"a model mounting itself reaches depth 9", W().mount_child(9, 0, ORIGIN).end(),
       std::unexpected(E::recursion_limit())},
  };
  for (const Case& c : cases) EXPECT_EQ(points(model(c.program), pool), c.want) << c.name;
}

TEST(StagedEffects, WorkOfOneRunIsBounded) {
  // Models 100 to 107 each run 250 idle steps and mount the next three times;
  // model 108 has a sphere: 3^8 points, over 2 million steps.
  testkit::ModelPool pool;
  // Model 100 runs at depth 0 and model 108 at depth 8, the deepest allowed, so the recursion
  // limit cannot fire before the work limit.
  for (std::uint16_t id = 100; id < 108; ++id) {
    W w;
    for (int i = 0; i < 250; ++i) w.end_all();
    // Three mounts per level triple the number of models run at each depth, while the pool itself
    // stays small.
    for (int i = 0; i < 3; ++i) w.mount_child(static_cast<std::uint16_t>(id + 1), 0, ORIGIN);
    pool.models[id] = model(w.end());
  }
  pool.models[108] = model(W().sphere(10, ORIGIN).end());
  const PointsResult got = points(pool.models.at(100), pool);
  // Has to stop the test here: reading error() from a result that holds a value is undefined.
  ASSERT_FALSE(got.has_value());
  // Only the kind is compared, because the pc depends on where in the tree the count ran out.
  EXPECT_EQ(got.error().kind, E::Kind::WorkLimit);
}

TEST(StagedEffects, HostKeepsPointsBeforeAnError) {
  const testkit::ModelPool pool;
  const ModelEntry entry = model(W().sphere(1, ORIGIN).sphere(2, UNRESOLVED).end());
  Points host;
  // Called directly because points() returns the error without the points found before it.
  const StagedEffectResult done =
      StagedEffectInterpreter<Points>::run(pool, entry, IDENTITY, {0, 0, 0}, VariableBanks{}, {}, 0, host);
  // The first sphere was handed over before the second one, at pc 10, failed.
  EXPECT_EQ(done, (StagedEffectResult{std::unexpected(E::unresolved_slot(10, UNRESOLVED))}));
  EXPECT_EQ(host, (Points{at(0, 0, 0, 1, ORIGIN)}));
  // Entered deeper than 8: nothing runs.
  host.clear();
  // Depth 9 is refused before the first instruction, so the sphere at the start of the program
  // leaves no point.
  EXPECT_EQ(StagedEffectInterpreter<Points>::run(pool, entry, IDENTITY, {0, 0, 0}, VariableBanks{}, {}, 9, host),
            (StagedEffectResult{std::unexpected(E::recursion_limit())}));
  EXPECT_TRUE(host.empty());
}

}  // namespace
}  // namespace qel_formats::models::staged_effect_test
