#include "qel_formats/models/collision_program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "qel_formats/models.hpp"
#include "qel_formats/models/collision_variables.hpp"
#include "qel_formats/models/collision_walk.hpp"
#include "testkit/collision_printers.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/sample_models.hpp"

namespace qel_formats::models::collision_program_test {
namespace {

namespace s = testkit::slots;
using testkit::CollisionProgramWriter;
using testkit::RotationItem;
using testkit::slot_id;
using W = CollisionProgramWriter;
using E = ModelCollisionError;

constexpr double q12(int v) { return v / 4096.0; }
CollisionWalkResult hit(double nx, double ny, double nz, double depth) { return CollisionHit{{nx, ny, nz}, depth}; }
const CollisionWalkResult none = MaybeHit{};
CollisionWalkResult error(const E& e) { return std::unexpected(e); }

const std::vector<VertexSlot> kSlots = {s::point(0, 0, 0),   s::point(100, 0, 0), s::point(0, 100, 0),
                                        s::point(0, 0, 100), s::point(300, 0, 0), s::make(15, 0, 0, 0)};
constexpr std::uint16_t ORIGIN = slot_id(0);
constexpr std::uint16_t X100 = slot_id(1);
constexpr std::uint16_t Y100 = slot_id(2);
constexpr std::uint16_t Z100 = slot_id(3);
constexpr std::uint16_t X300 = slot_id(4);
constexpr std::uint16_t UNRESOLVED = slot_id(5);

ModelEntry model(const W& program, std::vector<VertexSlot> slots = kSlots) {
  return testkit::collision_model(program.bytes(), std::move(slots));
}

// A query sphere of radius 50 at the origin meets a sphere primitive of
// radius r at distance 100 with depth r - 50.
const SphereQuery kAtOrigin{{0, 0, 0}, 50};

struct Placement {
  Mat3 transform = IDENTITY;
  Vec3d origin{};
  std::uint8_t depth = 0;
};

template <class Query>
CollisionWalkResult walk(const ModelEntry& entry, const Query& query, const CollisionModelPool& pool,
                         const Placement& at = {}, const VariableBanks& variables = {}) {
  return walk_collision_program(pool, entry, at.transform, at.origin, variables, {}, at.depth, query);
}

struct WalkCase {
  const char* name;
  W program;
  CollisionWalkResult want;
};

void expect_sphere_walks(std::initializer_list<WalkCase> cases, const CollisionModelPool& pool,
                         const SphereQuery& query = kAtOrigin) {
  for (const WalkCase& c : cases) EXPECT_EQ(walk(model(c.program), query, pool), c.want) << c.name;
}

// A child model with one sphere of radius 60 at its (100, 0, 0).
testkit::ModelPool pool_with_children() {
  testkit::ModelPool pool;
  pool.models[7] = model(W().sphere(60, slot_id(0)).end(), {s::point(100, 0, 0)});
  pool.models[8] = model(W().end_all().end_all().op(0x42));
  pool.models[9] = model(W().mount_child(9, 0, ORIGIN).end());
  return pool;
}

TEST(CollisionWalk, Errors) {
  const testkit::ModelPool pool = pool_with_children();
  expect_sphere_walks(
      {
          {"runs off the end", W().sphere(10, X300), error(E::truncated(10, 0))},
          {"operands cut short", W().op(0x8e).fill(0).align(4).word(10).word(0), error(E::truncated(0, 0x8e))},
          {"unknown opcode", W().op(0x42).end(), error(E::unsupported_opcode(0, 0x42))},
          {"plane before begin_all", W().plane(ORIGIN, Z100, X100).end(), error(E::invalid_branch(0))},
          {"require_hit after a miss, no group", W().sphere(10, X300).require_hit().end(),
           error(E::invalid_branch(10))},
          {"require_hit cut short", W().op(0x8b).byte(0).byte(0), error(E::truncated(0, 0x8b))},
          {"begin_all past the end", W().begin_all(100).end(), error(E::invalid_branch(0))},
          {"skip_unless_hit before the start", W().sphere(10, X300).skip_unless_hit(-20).end(),
           error(E::invalid_branch(10))},
          {"end_all is one byte", W().end_all(), error(E::truncated(1, 0))},
          {"mount span 7", W().mount_child(7, 0, ORIGIN, {}, 7).end(), error(E::invalid_branch(0))},
          {"mount span past the end", W().mount_child(7, 0, ORIGIN, {}, 40).end(), error(E::truncated(0, 0x05))},
          {"mount header cut short", W().op(0x05).byte(0).word(7).word(0), error(E::truncated(0, 0x05))},
          {"permutation 6 without mount_op", W().mount_child(7, 6, ORIGIN).end(),
           error(E::unsupported_opcode(0, 0x05))},
          {"mount_op whose frame builds nothing", W().mount_op({0, 0, 0, 3}).mount_child(7, 6, ORIGIN).end(),
           error(E::unsupported_opcode(7, 0x05))},
          {"unknown child", W().mount_child(99, 0, ORIGIN).end(), error(E::missing_child(99))},
          {"unknown child even with an unresolvable mount", W().mount_child(99, 0, UNRESOLVED).end(),
           error(E::missing_child(99))},
          {"child's error unchanged", W().mount_child(8, 0, ORIGIN).end(), error(E::unsupported_opcode(2, 0x42))},
          {"a model mounting itself reaches depth 9", W().mount_child(9, 0, ORIGIN).end(), error(E::recursion_limit())},
      },
      pool);
  // Rotation items must fit whole: the first, then the second when the flag asks for it.
  for (const std::vector<std::uint8_t>& cut :
       {std::vector<std::uint8_t>{0x30, 0, 1, 1, 0, 0}, std::vector<std::uint8_t>{0x30, 0, 1, 1, 0, 0, 0, 0, 0, 0}}) {
    EXPECT_EQ(walk(testkit::collision_model(cut, kSlots), kAtOrigin, pool), error(E::truncated(0, 0x30)))
        << cut.size() << " bytes";
  }
}

TEST(CollisionWalk, NothingToWalk) {
  const testkit::ModelPool pool;
  const ModelEntry invalid = model(W().op(0x42));
  ModelEntry no_radius = invalid;
  no_radius.collision_radius = 0;
  const ModelEntry empty = testkit::collision_model({}, kSlots);
  EXPECT_EQ(walk(no_radius, kAtOrigin, pool), none);
  EXPECT_EQ(walk(empty, kAtOrigin, pool), none);
  // The depth is checked first, even for a program with nothing to walk.
  EXPECT_EQ(walk(no_radius, kAtOrigin, pool, {IDENTITY, {}, 9}), error(E::recursion_limit()));
  EXPECT_EQ(walk(model(W().sphere(60, X100).end()), kAtOrigin, pool, {IDENTITY, {}, 8}), hit(-1, 0, 0, 10));
}

TEST(CollisionWalk, StepBudget) {
  const testkit::ModelPool pool;
  // A loop of end_all (pc 0) and skip_unless_hit (pc 1, back to 0): 16 steps
  // for 4 bytes, so the 17th (at pc 0) exceeds the budget.
  const W two_step = W().end_all().skip_unless_hit(-2);
  EXPECT_EQ(walk(model(two_step), kAtOrigin, pool), error(E::invalid_branch(0)));
  // A loop of three instructions in a 100-byte program: 400 steps, and the
  // 401st is the loop's second instruction.
  W three_step = W().end_all().end_all().skip_unless_hit(-4);
  while (three_step.size() < 100) three_step.byte(0x88);
  EXPECT_EQ(walk(model(three_step), kAtOrigin, pool), error(E::invalid_branch(1)));
}

// Models 100 to 107 each run 250 idle steps and mount the next three times;
// model 108 has a sphere: 3^8 walks of model 108, over 2 million steps.
testkit::ModelPool three_fold_chain() {
  testkit::ModelPool pool;
  for (std::uint16_t id = 100; id < 108; ++id) {
    W w;
    for (int i = 0; i < 250; ++i) w.end_all();
    for (int i = 0; i < 3; ++i) w.mount_child(static_cast<std::uint16_t>(id + 1), 0, ORIGIN);
    pool.models[id] = model(w.end());
  }
  pool.models[108] = model(W().sphere(10, X300).end());
  return pool;
}

TEST(CollisionWalk, WorkOfOneCallIsBounded) {
  const testkit::ModelPool pool = three_fold_chain();
  const CollisionWalkResult got = walk(pool.models.at(100), kAtOrigin, pool);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, E::Kind::InvalidBranch);
}

TEST(CollisionWalk, BestHit) {
  const testkit::ModelPool pool;
  expect_sphere_walks(
      {
          {"depth 0 is never answered", W().sphere(50, X100).end(), none},
          {"depth 1 is", W().sphere(51, X100).end(), hit(-1, 0, 0, 1)},
          {"the deepest wins", W().sphere(51, X100).sphere(60, Y100).sphere(55, Z100).end(), hit(0, -1, 0, 10)},
          {"equal depths keep the earlier", W().sphere(60, Y100).sphere(60, Z100).end(), hit(0, -1, 0, 10)},
          {"a bounding test steers but is not answered",
           W().sphere(70, X100).skip_unless_hit("out").sphere(51, X100).label("out").end(), hit(-1, 0, 0, 1)},
          {"a missed bounding test jumps",
           W().sphere(10, X300).skip_unless_hit("out").sphere(60, Y100).label("out").end(), none},
          {"an unresolved centre misses",
           W().sphere(1000, UNRESOLVED).skip_unless_hit("out").sphere(60, Y100).label("out").end(), none},
      },
      pool);
}

TEST(CollisionWalk, Groups) {
  const testkit::ModelPool pool;
  // Two planes through the origin: the floor facing +y, a wall facing +x.
  const auto solid = [](W w) { return w.begin_all("out").plane(ORIGIN, Z100, X100).plane(ORIGIN, Y100, Z100); };
  const SphereQuery inside{{10, 20, 10}, 50};  // 30 into the floor, 40 into the wall
  const WalkCase cases[] = {
      {"the group answers its shallowest plane", solid(W()).end_all().label("out").end(), hit(0, 1, 0, 30)},
      {"followed by skip_unless_hit it only steers", solid(W()).end_all().skip_unless_hit("out").label("out").end(),
       none},
      // A shallower sphere hit just before the group does not stand for the group.
      {"begin_all forgets the test before it",
       W().sphere(55, Z100).begin_all("out").plane(ORIGIN, Z100, X100).end_all().label("out").end(), hit(0, 1, 0, 30)},
      {"end_all without begin_all does nothing", W().sphere(60, Y100).skip_unless_hit("a").label("a").end_all().end(),
       none},
  };
  for (const WalkCase& c : cases) EXPECT_EQ(walk(model(c.program), inside, pool), c.want) << c.name;

  const SphereQuery above{{10, 200, 10}, 50};
  EXPECT_EQ(walk(model(solid(W()).end_all().label("out").end()), above, pool), none) << "a missed plane leaves";
  // Tests that miss without branching: end_all falls back on the walk's last hit.
  const W fallback = W().sphere(60, Y100)
                         .skip_unless_hit("in")
                         .label("in")
                         .begin_all("out")
                         .sphere(10, X300)
                         .end_all()
                         .label("out")
                         .end();
  EXPECT_EQ(walk(model(fallback), kAtOrigin, pool), hit(0, -1, 0, 10));
  // require_hit after a miss leaves the group for its else target.
  const W required = W().begin_all("out")
                         .sphere(10, X300)
                         .require_hit()
                         .sphere(60, Y100)
                         .end_all()
                         .label("out")
                         .sphere(51, X100)
                         .end();
  EXPECT_EQ(walk(model(required), kAtOrigin, pool), hit(-1, 0, 0, 1));
}

TEST(CollisionWalk, MountedChildren) {
  const testkit::ModelPool pool = pool_with_children();
  // The child's sphere sits at its own (100, 0, 0), radius 60.
  expect_sphere_walks(
      {
          {"mounted at the origin", W().mount_child(7, 0, ORIGIN).end(), hit(-1, 0, 0, 10)},
          // Axis code 3 swaps x and z.
          {"axis code 3", W().mount_child(7, 3, ORIGIN).end(), hit(0, 0, -1, 10)},
          {"axis code 0x20 negates x", W().mount_child(7, 0x20, ORIGIN).end(), hit(1, 0, 0, 10)},
          {"mounted at (100, 0, 0), x negated", W().mount_child(7, 0x20, X100).end(), hit(1, 0, 0, 110)},
          {"an unresolvable mount is skipped", W().mount_child(7, 0, UNRESOLVED).sphere(51, X100).end(),
           hit(-1, 0, 0, 1)},
          {"a child's hit before skip_unless_hit only steers",
           W().mount_child(7, 0, ORIGIN).skip_unless_hit("out").label("out").end(), none},
      },
      pool);
}

TEST(CollisionWalk, LinkedSlotsOfChildren) {
  testkit::ModelPool pool;
  // The child's spheres sit at its linked slots: entry 0 (the mount itself),
  // entry 1 plain and mirrored.
  const std::vector<VertexSlot> child_slots = {s::linked_model(0), s::linked_model(1)};
  pool.models[20] = model(W().sphere(60, slot_id(0)).end(), child_slots);
  pool.models[21] = model(W().sphere(60, slot_id(1)).end(), child_slots);
  pool.models[22] = model(W().sphere(60, slot_id(1, true)).end(), child_slots);
  const WalkCase cases[] = {
      {"entry 0 lands on the child's origin", W().mount_child(20, 3, X100).end(), hit(-1, 0, 0, 10)},
      // Whatever the axes, a link lands where the parent's slot is.
      {"entry 1 at the parent's slot", W().mount_child(21, 3, X100, {Y100}).end(), hit(0, -1, 0, 10)},
      {"entry 1 mirrored", W().mount_child(22, 0, ORIGIN, {X100}).end(), hit(1, 0, 0, 10)},
      // With an odd span the last link word would take its high byte from
      // beyond the program: it is left out, and the child's slot is unavailable.
      {"a link word reaching past the program", W().mount_child(21, 0, X100, {}, 9).end_all(),
       error(E::truncated(11, 0))},
  };
  for (const WalkCase& c : cases) EXPECT_EQ(walk(model(c.program), kAtOrigin, pool), c.want) << c.name;
}

TEST(CollisionWalk, MountFrames) {
  const testkit::ModelPool pool = pool_with_children();
  VariableBanks variables;
  variables.words[3] = 0x4000;
  const RotationItem quarter_about_y{1, 0x4000, 1, 0};
  const WalkCase cases[] = {
      {"a fresh item takes its axis code", W().mount_op({1, 0, 0, 3}).mount_child(7, 6, ORIGIN).end(),
       hit(0, 0, -1, 10)},
      // A quarter turn about y: x goes to -z.
      {"quarter turn", W().mount_op(quarter_about_y).mount_child(7, 6, ORIGIN).end(), hit(0, 0, 1, 10)},
      {"angle from a variable", W().mount_op({1, testkit::B(3), 1, 0}).mount_child(7, 6, ORIGIN).end(),
       hit(0, 0, 1, 10)},
      // Item 2 with mode 1 is not fresh: it turns the frame further.
      // The double rounding leaves z a hair below 0, which floors to -1.
      {"two quarter turns",
       W().mount_op(quarter_about_y, RotationItem{1, 0x4000, 1, 0}).mount_child(7, 6, ORIGIN).end(),
       hit(1, 0, q12(40), 10)},
      // Item 2 with mode 0 starts afresh.
      {"item 2 restarts the frame",
       W().mount_op(quarter_about_y, RotationItem{0, 0, 0, 0}).mount_child(7, 6, ORIGIN).end(), hit(-1, 0, 0, 10)},
      {"a frame is kept for later mounts",
       W().mount_op({1, 0, 0, 3}).mount_child(7, 0, Y100).mount_child(7, 6, ORIGIN).end(), hit(0, 0, -1, 10)},
  };
  for (const WalkCase& c : cases) EXPECT_EQ(walk(model(c.program), kAtOrigin, pool, {}, variables), c.want) << c.name;
}

TEST(CollisionWalk, Placement) {
  const testkit::ModelPool pool;
  const ModelEntry one_sphere = model(W().sphere(60, X100).end());
  // The model turned a quarter about y and moved: its (100, 0, 0) is at (7, 0, -100 + 7).
  const Placement turned{{{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}}, {7, 0, 7}};
  EXPECT_EQ(walk(one_sphere, SphereQuery{{7, 0, 7}, 50}, pool, turned), hit(0, 0, 1, 10));
  // Slot positions are cut to whole units before they are placed.
  // z = 50.5 is cut to 50 first: placed 0.5 further it floors to 50, not 51.
  const ModelEntry halfway = model(W().sphere(60, slot_id(2)).end(),
                                   {s::point(0, 0, 0), s::point(0, 0, 101), s::midpoint(slot_id(0), slot_id(1))});
  EXPECT_EQ(walk(halfway, kAtOrigin, pool, {IDENTITY, {0, 0, 0.5}}), hit(0, 0, -1, 60));
}

TEST(CollisionWalk, OtherQueryShapes) {
  const testkit::ModelPool pool;
  const Placement at12{IDENTITY, {12.5, 0, 0}};
  const BoxQuery box{{0, 0, 0}, {10, 10, 10}};
  const CylinderQuery cylinder{{0, -5, 0}, 10, 10};
  const W plane_group = W().begin_all("out").plane(ORIGIN, Z100, X100).end_all().label("out").end();

  EXPECT_EQ(walk(model(W().sphere(5, ORIGIN).end()), box, pool, at12), hit(-1, 0, 0, 3)) << "box against sphere";
  EXPECT_EQ(walk(model(W().box(5, 20, 20, ORIGIN).end()), box, pool, at12), hit(-1, 0, 0, 3)) << "box against box";
  EXPECT_EQ(walk(model(W().cylinder(5, 20, ORIGIN).end()), box, pool, at12), hit(-1, 0, 0, 1))
      << "box against cylinder";
  EXPECT_EQ(walk(model(W().sphere(5, ORIGIN).end()), cylinder, pool, at12), hit(1, 0, 0, 3))
      << "cylinder against sphere";
  EXPECT_EQ(walk(model(W().box(5, 5, 5, ORIGIN).end()), cylinder, pool, at12), hit(q12(-3780), q12(-1575), 0, 1))
      << "cylinder against box";
  EXPECT_EQ(walk(model(W().box(5, 5, 5, ORIGIN).end()), SphereQuery{{0, 0, 0}, 10}, pool, at12), hit(-1, 0, 0, 3))
      << "sphere against box";

  // Only the sphere walk tests planes; the others take them as touched, with
  // depth 1 and a normal from the model's origin toward the query.
  EXPECT_EQ(walk(model(plane_group), box, pool, at12), hit(-1, 0, 0, 1));
  EXPECT_EQ(walk(model(plane_group), cylinder, pool, at12), hit(q12(-3780), q12(-1575), 0, 1));
  // A plane after a shallower hit in the group keeps that hit.
  const W shallow_first = W().begin_all("out")
                              .box(200, 200, 200, X100)
                              .skip_unless_hit("p")
                              .label("p")
                              .plane(ORIGIN, Z100, X100)
                              .end_all()
                              .label("out")
                              .end();
  EXPECT_EQ(walk(model(shallow_first), cylinder, pool, at12), hit(-1, q12(-182), 0, 1));
  // The query's x × 4096 wraps to -2^31 and is divided by a root that reads
  // as -1: the quotient wraps as the first release's did.
  EXPECT_EQ(walk(model(plane_group), BoxQuery{{-524288, 32768, 1}, {1, 1, 1}}, pool), hit(0, 0, -1, 1));
}

TEST(CollisionWalk, PairWalk) {
  testkit::ModelPool pool;
  pool.models[7] = model(W().sphere(60, slot_id(0)).end(), {s::point(100, 0, 0)});
  const VariableBanks b_variables;
  const auto pair = [&](const ModelEntry& b, const ModelEntry& a, const Vec3d& a_origin) {
    return walk(a, ModelPairQuery{b, b_variables, pool, IDENTITY}, pool, {IDENTITY, a_origin});
  };
  const ModelEntry b_sphere = model(W().sphere(60, ORIGIN).end());
  const ModelEntry a_sphere = model(W().sphere(60, ORIGIN).end());
  const ModelEntry a_box = model(W().box(60, 60, 60, ORIGIN).end());
  const ModelEntry a_cylinder = model(W().cylinder(60, 10, ORIGIN).end());
  const ModelEntry a_mount = model(W().mount_child(7, 0, ORIGIN).end());
  const ModelEntry a_planes = model(W().begin_all("out").plane(ORIGIN, Z100, X100).end_all().label("out").end());

  // B's sphere at the zero of the frame; the normal pushes A out of B.
  EXPECT_EQ(pair(b_sphere, a_sphere, {100, 0, 0}), hit(1, 0, 0, 20));
  EXPECT_EQ(pair(b_sphere, a_sphere, {200, 0, 0}), none);
  EXPECT_EQ(pair(b_sphere, a_box, {100, 0, 0}), hit(1, 0, 0, 20));
  // A cylinder's test points from the query toward the sphere, here toward B.
  EXPECT_EQ(pair(b_sphere, a_cylinder, {0, 0, 110}), hit(0, 0, -1, 10));
  EXPECT_EQ(pair(b_sphere, a_mount, {0, 0, 0}), hit(1, 0, 0, 20)) << "A's mounted child against B";
  EXPECT_EQ(pair(b_sphere, a_planes, {-0.5, 0, 30}), hit(q12(136), 0, -1, 1)) << "planes point toward B";
  // A child's planes point from the child's origin, even after A's own
  // planes (here only steering) pointed from A's.
  pool.models[8] = a_planes;
  const ModelEntry a_child_planes = model(W().mount_child(8, 0, X100).end());
  const ModelEntry a_planes_then_child = model(
      W().begin_all("out").plane(ORIGIN, Z100, X100).end_all().label("out").skip_unless_hit("c").label("c")
          .mount_child(8, 0, X100).end());
  const Vec3d a_at{-0.5, 0, 30};
  ASSERT_TRUE(pair(b_sphere, a_child_planes, a_at));
  EXPECT_NE(pair(b_sphere, a_child_planes, a_at), pair(b_sphere, a_planes, a_at));
  EXPECT_EQ(pair(b_sphere, a_planes_then_child, a_at), pair(b_sphere, a_child_planes, a_at));
  // B's own errors reach the caller unchanged.
  EXPECT_EQ(pair(model(W().end_all().op(0x42)), a_sphere, {100, 0, 0}), error(E::unsupported_opcode(1, 0x42)));
  // B is walked from depth 0 whatever A's depth.
  EXPECT_EQ(walk(a_sphere, ModelPairQuery{b_sphere, b_variables, pool, IDENTITY}, pool, {IDENTITY, {100, 0, 0}, 8}),
            hit(1, 0, 0, 20));
}

// A pair walk takes the integers of each sphere query it makes of A's
// spheres straight from the sphere: the same as the query's own, for whole
// radii of 32 unsigned bits and centres of every kind.
TEST(CollisionWalk, SphereQueryIntegersOfAPrimitive) {
  using sphere_query_tests::SphereQueryInts;
  constexpr std::uint32_t most = std::numeric_limits<std::int32_t>::max();
  const std::uint32_t radii[] = {0, 1, 60, most - 1, most, most + 1, 0xfffffffeu, 0xffffffffu};
  const Vec3d centres[] = {
      {0, 0, 0}, {-0.5, 0.5, -1.5}, {1e300, -1e300, std::nan("")}, {-2147483648.5, 2147483647.5, 3}};
  for (const std::uint32_t r : radii) {
    for (const Vec3d& c : centres) {
      const SphereQueryInts ints = collision_walk::sphere_primitive_query(c, r);
      const SphereQueryInts own = SphereQueryInts::of(SphereQuery{c, static_cast<double>(r)});
      EXPECT_EQ(ints.centre, own.centre) << r;
      EXPECT_EQ(ints.reach, own.reach) << r;
      EXPECT_EQ(ints.radius, own.radius) << r;
      EXPECT_EQ(ints.reach, std::int64_t{r});
      EXPECT_EQ(ints.radius, static_cast<std::int32_t>(std::min(r, most)));
    }
  }
}

// Both models of a pair walk are walked by their decoded programs where they
// have one: every answer (hit, miss or error) is the one their bytes give,
// for B's of every primitive and branch kind against A's of every primitive
// kind, and against each of those B's (errors, budgets spent and unresolved
// slots among them) taken as A, from placements all round B, touching and
// apart; and so are they when B's places are kept from each walk of B placed
// alike for the next, whatever A and wherever. Hulls (a group of planes and
// nothing else) are walked against spheres as runs of plane tests: so are
// only they, and programs that are nearly hulls are walked as programs.
TEST(CollisionWalk, DecodedPairModelsWalkAsTheirBytes) {
  const auto section = testkit::sample_model_section();
  const auto solids = parse_models(section.header, section.payload);
  ASSERT_TRUE(solids) << solids.error().to_string();
  const ModelEntry& cube = solids->entries.at(0);
  const ModelEntry& pyramid = solids->entries.at(1);
  const ModelEntry& wedge = solids->entries.at(2);

  // A box of six planes through its corners, as the synthetic levels draw one.
  const ModelEntry plane_box = testkit::plane_box_model(60);
  struct B {
    const char* name;
    ModelEntry entry;
    bool decodes;
    std::size_t hull_planes = 0;
  };
  const auto hull = [](const std::function<void(W&)>& planes) {
    W w;
    w.begin_all("out");
    planes(w);
    return model(w.end_all().label("out").end());
  };
  const auto three_planes = [](W& w) {
    w.plane(ORIGIN, Z100, X100).plane(ORIGIN, X100, Y100).plane(ORIGIN, Y100, Z100);
  };
  const B bs[] = {
      {"cube", cube, true},
      {"pyramid", pyramid, true},
      {"wedge", wedge, true},
      {"box of planes", plane_box, true, 6},
      {"a hull of three planes", hull(three_planes), true, 3},
      {"a hull of wide planes",
       hull([](W& w) { w.plane_wide(ORIGIN, Z100, X100).plane_wide(ORIGIN, X100, Y100).plane(ORIGIN, Y100, Z100); }),
       true, 3},
      {"a hull with an unresolved plane",
       hull([](W& w) { w.plane(ORIGIN, Z100, X100).plane(ORIGIN, UNRESOLVED, Y100).plane(ORIGIN, Y100, Z100); }), true,
       3},
      {"a hull with a sphere among its planes",
       hull([](W& w) { w.plane(ORIGIN, Z100, X100).sphere(40, X100).plane(ORIGIN, X100, Y100); }), true},
      {"a hull with a required hit", hull([](W& w) { w.plane(ORIGIN, Z100, X100).require_hit(); }), true},
      {"an empty group", hull([](W&) {}), true},
      {"a hull whose else is its end_all",
       model(W().begin_all("all").plane(ORIGIN, Z100, X100).plane(ORIGIN, X100, Y100).label("all").end_all().end()),
       true},
      {"a hull whose end_all steers",
       model(W().begin_all("out").plane(ORIGIN, Z100, X100).end_all().skip_unless_hit("out").sphere(40, X300)
                 .label("out").end()),
       true},
      {"a hull with a sphere after it",
       model(W().begin_all("out").plane(ORIGIN, Z100, X100).end_all().sphere(40, X300).label("out").end()), true},
      {"a hull cut short", model(W().begin_all("out").plane(ORIGIN, Z100, X100).label("out").op(0x8a).word(0)), false},
      {"box, cylinder and branches",
       model(W().box(40, 20, 30, X100)
                 .skip_unless_hit("c")
                 .sphere(30, Y100)
                 .label("c")
                 .cylinder(50, 80, Z100)
                 .skip_unless_hit("end")
                 .sphere(90, ORIGIN)
                 .label("end")
                 .end()),
       true},
      {"wide planes and a required hit",
       model(W().begin_all("out")
                 .sphere(120, ORIGIN)
                 .require_hit()
                 .plane_wide(ORIGIN, Z100, X100)
                 .plane_wide(ORIGIN, X100, Y100)
                 .end_all()
                 .label("out")
                 .sphere(20, X300)
                 .end()),
       true},
      {"unresolved slots",
       model(W().sphere(500, UNRESOLVED)
                 .begin_all("out")
                 .plane(ORIGIN, UNRESOLVED, X100)
                 .end_all()
                 .label("out")
                 .sphere(70, Y100)
                 .end()),
       true},
      {"a required hit outside any group", model(W().sphere(80, ORIGIN).require_hit().sphere(40, X100).end()), true},
      {"a plane outside any group", model(W().sphere(60, X100).plane(ORIGIN, Z100, X100).end()), true},
      {"a loop that spends its budget", model(W().sphere(90, ORIGIN).end_all().skip_unless_hit(-2).end()), true},
      {"a mounted child", model(W().sphere(30, ORIGIN).mount_child(7, 0, X100).end()), false},
      {"an opcode of no instruction", model(W().sphere(70, ORIGIN).skip_unless_hit("x").op(0x42).label("x").end()),
       false},
      {"a sphere cut short", model(W().sphere(70, ORIGIN).op(0x8e).fill(0).align(4).word(10)), false},
  };

  testkit::ModelPool pool;
  pool.models[7] = model(W().sphere(60, slot_id(0)).end(), {s::point(100, 0, 0)});
  struct A {
    const char* name;
    ModelEntry entry;
  };
  const A as[] = {
      {"sphere", model(W().sphere(60, ORIGIN).end())},
      {"box", model(W().box(40, 25, 50, ORIGIN).end())},
      {"cylinder", model(W().cylinder(45, 70, ORIGIN).end())},
      {"two spheres, the second steering", model(W().sphere(30, X100).sphere(50, ORIGIN).skip_unless_hit("e")
                                                      .label("e").end())},
      {"planes", model(W().begin_all("out").plane(ORIGIN, Z100, X100).end_all().label("out").end())},
      {"mounted child", model(W().mount_child(7, 0, ORIGIN).end())},
      {"wedge", wedge},
  };
  std::vector<A> all_as(std::begin(as), std::end(as));
  for (const B& b : bs) all_as.push_back({b.name, b.entry});
  // Each A's program decoded as a keeper beside the model keeps it.
  std::vector<KeptCollisionProgram> kept_as;
  for (const A& a : all_as) kept_as.push_back(keep_decoded_collision_program(a.entry.collision_program));
  const Mat3 quarter_turn = {{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}};
  const Mat3 a_turn = {{{0.6, 0, -0.8}, {0, 1, 0}, {0.8, 0, 0.6}}};
  const VariableBanks variables;
  const double steps[] = {-150, -95.5, -60, -20, 0, 20, 60, 95.5, 150};
  std::size_t all_errors = 0;
  for (const B& b : bs) {
    const std::optional<collision_walk::DecodedProgram> decoded = collision_walk::decode_collision_program(b.entry.collision_program);
    EXPECT_EQ(decoded.has_value(), b.decodes) << b.name;
    if (decoded) {
      EXPECT_EQ(decoded->hull_planes.size(), b.hull_planes) << b.name;
    }
    std::size_t hits = 0;
    std::size_t misses = 0;
    std::size_t errors = 0;
    const KeptCollisionProgram kept_b = keep_decoded_collision_program(b.entry.collision_program);
    EXPECT_EQ(kept_b != nullptr, b.decodes) << b.name;
    for (const Mat3& b_turn : {IDENTITY, quarter_turn}) {
      const ModelPairQuery query{b.entry, variables, pool, b_turn};
      PairModelPlaces places;
      const ModelPairQuery keeping{b.entry, variables, pool, b_turn, &places};
      for (std::size_t i = 0; i < all_as.size(); ++i) {
        const A& a = all_as[i];
        // A's turned slots kept for each of its two turns, across all its places.
        PlacedSlots straight_turns;
        PlacedSlots a_turns;
        for (const double x : steps) {
          for (const double y : steps) {
            for (const double z : steps) {
              const Vec3d at{x, y, z};
              const Mat3& turn = x == y ? a_turn : IDENTITY;
              const CollisionWalkResult decoded = walk_collision_program(pool, a.entry, turn, at, variables, {}, 0, query);
              const CollisionWalkResult bytes =
                  collision_walk::walk_model_pair_by_bytes(pool, a.entry, turn, at, variables, {}, 0, query);
              ASSERT_EQ(decoded, bytes) << b.name << " against " << a.name << " at " << x << ", " << y << ", " << z;
              ASSERT_EQ(walk_collision_program(pool, a.entry, turn, at, variables, {}, 0, keeping), bytes)
                  << b.name << " against " << a.name << " at " << x << ", " << y << ", " << z << ", B's places kept";
              const ModelPairQuery handed{.entry = b.entry,
                                          .variables = variables,
                                          .pool = pool,
                                          .transform = b_turn,
                                          .a_program = kept_as[i].get(),
                                          .b_program = kept_b.get(),
                                          .a_turns = x == y ? &a_turns : &straight_turns};
              ASSERT_EQ(walk_collision_program(pool, a.entry, turn, at, variables, {}, 0, handed), bytes)
                  << b.name << " against " << a.name << " at " << x << ", " << y << ", " << z
                  << ", programs and A's turns kept";
              (!decoded ? errors : *decoded ? hits : misses) += 1;
            }
          }
        }
      }
    }
    EXPECT_GT(hits, 0u) << b.name;
    EXPECT_GT(misses + errors, 0u) << b.name;
    all_errors += errors;
  }
  EXPECT_GT(all_errors, 0u);
}

// A pair walk counts every instruction of A and of each walk of B against the
// call's work: one more A primitive than the work allows stops the walk in
// the middle of a walk of B, there and with the error the bytes give; so it
// does when B is a hull, whether A's spheres lie inside it or outside.
TEST(CollisionWalk, PairWalkRunsOutOfWork) {
  const testkit::ModelPool pool;
  const VariableBanks variables;
  // 60 small spheres far from A's, then end: 61 instructions a walk.
  W spheres;
  for (int k = 0; k < 60; ++k) spheres.sphere(1, X300);
  struct Case {
    const char* name;
    ModelEntry b;
    std::uint16_t a_at;         // where A's spheres lie
    std::uint64_t b_walk = 0;  // instructions a walk of B runs
    bool hits = false;
  };
  // Hulls of 60 planes, each a face of the box of planes of half 60 (+y, -y,
  // +x, -x, +z, -z by its corners).
  const ModelEntry box = testkit::plane_box_model(60);
  const std::array<std::array<unsigned, 3>, 6> faces = {{{2, 6, 3}, {0, 1, 4}, {1, 3, 5}, {0, 4, 2}, {4, 5, 6}, {0, 2, 1}}};
  const auto hull_of = [&](const std::vector<std::size_t>& face_of_plane) {
    W w;
    w.begin_all("out");
    for (const std::size_t f : face_of_plane) w.plane(slot_id(faces[f][0]), slot_id(faces[f][1]), slot_id(faces[f][2]));
    ModelEntry hull = box;
    hull.collision_program = w.end_all().label("out").end().bytes();
    return hull;
  };
  std::vector<std::size_t> around;
  for (std::size_t k = 0; k < 60; ++k) around.push_back(k % 6);
  // 59 faces but +x, then +x, which A's spheres at (300, 0, 0) lie outside.
  std::vector<std::size_t> beside;
  for (std::size_t k = 0; k < 59; ++k) beside.push_back(std::array<std::size_t, 5>{0, 1, 3, 4, 5}[k % 5]);
  beside.push_back(2);
  const Case cases[] = {
      {"spheres", model(spheres.end()), ORIGIN, 61},
      // Every plane hit: begin_all, 60 planes, end_all, end.
      {"a hull around A", hull_of(around), ORIGIN, 63, true},
      // The last plane misses: begin_all, 60 planes, end.
      {"a hull beside A", hull_of(beside), X300, 62},
  };
  for (const Case& c : cases) {
    const ModelPairQuery query{c.b, variables, pool, IDENTITY};
    // A: n spheres, then end: (b_walk + 1) n + 1 instructions in all.
    const auto a_of = [&](std::uint64_t n) {
      W a_program;
      for (std::uint64_t k = 0; k < n; ++k) a_program.sphere(1, c.a_at);
      return model(a_program.end());
    };
    const std::uint64_t each = c.b_walk + 1;
    const std::uint64_t most = (COLLISION_WORK_LIMIT - 1) / each;
    for (const std::uint64_t n : {most, most + 1}) {
      const ModelEntry a = a_of(n);
      ASSERT_TRUE(collision_walk::decode_collision_program(a.collision_program)) << c.name << " " << n;
      const CollisionWalkResult decoded = walk_collision_program(pool, a, IDENTITY, {}, variables, {}, 0, query);
      const CollisionWalkResult bytes = collision_walk::walk_model_pair_by_bytes(pool, a, IDENTITY, {}, variables, {}, 0, query);
      EXPECT_EQ(decoded, bytes) << c.name << " " << n;
      if (n == most) {
        ASSERT_TRUE(decoded) << c.name;
        EXPECT_EQ(decoded->has_value(), c.hits) << c.name;
      } else {
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_EQ(decoded.error().kind, E::Kind::InvalidBranch) << c.name;
      }
    }
  }
  // The last walk of B starts with 62 n - 61 spent and stops at the
  // instruction that takes the call past its work.
  const std::uint64_t n = (COLLISION_WORK_LIMIT - 1) / 62 + 1;
  const std::uint64_t left = COLLISION_WORK_LIMIT - (62 * n - 61);
  const auto stop = collision_walk::decode_collision_program(cases[0].b.collision_program)->instructions.at(left).pc;
  W a_program;
  for (std::uint64_t k = 0; k < n; ++k) a_program.sphere(1, ORIGIN);
  const ModelPairQuery query{cases[0].b, variables, pool, IDENTITY};
  EXPECT_EQ(walk_collision_program(pool, model(a_program.end()), IDENTITY, {}, variables, {}, 0, query),
            error(E::invalid_branch(stop)));
}

// A program decoded once is decoded again when other bytes come to lie where it lay.
TEST(CollisionWalk, ADecodedProgramFollowsItsBytes) {
  std::vector<std::uint8_t> bytes = W().sphere(60, ORIGIN).end().bytes();
  // One kept beside its model is taken for that model's bytes alone: others,
  // equal or not, are looked up.
  const ModelEntry kept_model = model(W().sphere(60, ORIGIN).end());
  const KeptCollisionProgram kept = keep_decoded_collision_program(kept_model.collision_program);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(collision_walk::decoded_collision_program(kept_model.collision_program, kept.get()), &kept->decoded);
  const collision_walk::DecodedProgram* equal = collision_walk::decoded_collision_program(bytes, kept.get());
  ASSERT_NE(equal, nullptr);
  EXPECT_NE(equal, &kept->decoded);
  EXPECT_EQ(*equal, kept->decoded);
  const ModelEntry other = model(W().sphere(30, ORIGIN).end());
  const collision_walk::DecodedProgram* looked_up =
      collision_walk::decoded_collision_program(other.collision_program, kept.get());
  ASSERT_NE(looked_up, nullptr);
  EXPECT_EQ(looked_up->instructions.at(0).radius, 30u);
  EXPECT_EQ(keep_decoded_collision_program(model(W().sphere(30, ORIGIN).mount_child(7, 0, ORIGIN).end()).collision_program),
            nullptr)
      << "a program that does not decode is not kept";

  const auto overwrite = [&](const W& program) {
    const std::vector<std::uint8_t> other = program.bytes();
    ASSERT_EQ(other.size(), bytes.size());
    std::copy(other.begin(), other.end(), bytes.begin());
  };
  const collision_walk::DecodedProgram* decoded = collision_walk::decoded_collision_program(bytes);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->instructions.at(0).radius, 60u);
  overwrite(W().sphere(30, ORIGIN).end());
  decoded = collision_walk::decoded_collision_program(bytes);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->instructions.at(0).radius, 30u);
  overwrite(W().op(0x42).fill(0).align(4).word(0).word(0).word(0).byte(0x88));
  EXPECT_EQ(collision_walk::decoded_collision_program(bytes), nullptr);
}

// A model whose walks read no variables answers the same with any banks; one
// that names a slot reading a variable, or mounts a child, does not say so.
TEST(CollisionWalk, ModelsWhoseWalksReadNoVariables) {
  testkit::ModelPool pool;
  pool.models[7] = model(W().sphere(60, slot_id(0)).end(), {s::point(100, 0, 0)});
  // Slot 6 lies between the origin and (300, 0, 0) by bank A's variable 1.
  std::vector<VertexSlot> slots = kSlots;
  slots.push_back(s::lerp(ORIGIN, X300, 0x81));
  const std::uint16_t BY_VARIABLE = slot_id(6);
  const std::uint16_t PAST_THE_TABLE = slot_id(40);
  ModelEntry no_radius = model(W().sphere(60, BY_VARIABLE).end(), slots);
  no_radius.collision_radius = 0;
  struct Case {
    const char* name;
    ModelEntry entry;
    bool reads_none;
  };
  const Case cases[] = {
      {"spheres, a box and a cylinder at points",
       model(W().sphere(60, ORIGIN).box(30, 30, 30, X100).cylinder(40, 50, Z100).end(), slots), true},
      {"planes through points", model(W().begin_all("out").plane(ORIGIN, Z100, X100).end_all().label("out").end(), slots),
       true},
      {"nothing to walk", no_radius, true},
      {"a sphere at a slot placed by a variable", model(W().sphere(60, ORIGIN).sphere(60, BY_VARIABLE).end(), slots),
       false},
      {"a plane through it", model(W().begin_all("out").plane(ORIGIN, BY_VARIABLE, Z100).end_all().label("out").end(), slots),
       false},
      {"a slot past the table", model(W().sphere(60, PAST_THE_TABLE).end(), slots), false},
      {"a mounted child", model(W().sphere(60, ORIGIN).mount_child(7, 0, ORIGIN).end(), slots), false},
  };
  VariableBanks halfway;
  halfway.slots[1] = 0x8000;
  const VariableBanks none_set;
  for (const Case& c : cases) {
    EXPECT_EQ(collision_walk_reads_no_variables(c.entry), c.reads_none) << c.name;
    if (!c.reads_none) continue;
    for (const double x : {-80.0, 0.0, 100.0, 150.0, 300.0}) {
      const SphereQuery query{{x, 20, 10}, 40};
      EXPECT_EQ(walk(c.entry, query, pool, {}, halfway), walk(c.entry, query, pool, {}, none_set)) << c.name << " " << x;
    }
  }
  // The variable moves the sphere: the walks differ.
  const SphereQuery at_halfway{{150, 0, 0}, 10};
  EXPECT_NE(walk(cases[3].entry, at_halfway, pool, {}, halfway), walk(cases[3].entry, at_halfway, pool, {}, none_set));
}

TEST(CollisionWalk, ResolvesSlotsWithTheEntrysContext) {
  const ModelEntry entry = model(W().end(), {s::point(1, 2, 3), s::linked_model(0)});
  vertex::ModelContext context;
  EXPECT_EQ(entry.resolve_slot_with_context(slot_id(0, true), context)->position, (Vec3d{-1, 2, 3}));
  EXPECT_FALSE(entry.resolve_slot_with_context(slot_id(1), context));
  vertex::ResolvedModelSlot linked;
  linked.position = {4, 5, 6};
  const std::vector<vertex::LinkedSlotPair> links = {{linked, std::nullopt}};
  context.linked_slots = links;
  EXPECT_EQ(entry.resolve_slot_with_context(slot_id(1), context), linked);
  EXPECT_FALSE(entry.resolve_slot_with_context(slot_id(1, true), context));
}

}  // namespace
}  // namespace qel_formats::models::collision_program_test
