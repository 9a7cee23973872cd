/*
 * Exercises limb chains, each an anchor, a joint and an endpoint such as hip, knee and foot, that
 * stay planted and then step after a moving body. Two calls alternate on one state: update
 * advances running steps, decides which chains may start one and returns completion cues, while
 * the geometry commit places joint and endpoint from the body's position and asks for new steps.
 * They communicate through the flags and step fields of the nodes, so some tests set those by hand
 * and run update alone. Expected positions are exact integers, which pins the rounding as well as
 * the geometry.
 */
#include "qel_game/actors/sub_h_external_frame.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "testkit/collision_writer.hpp"
#include "testkit/fake_terrain.hpp"

namespace qel_game::sub_h_external_frame::sub_h_external_frame_test {
namespace {

using namespace node_flags;
using qel_formats::collision::CollisionEntry;
using qel_formats::collision::CollisionSubsection;
using Record = std::array<std::uint8_t, 20>;
using Point = std::array<std::int32_t, 3>;

// Height of the flat surface. kOrigin.y equals it, so a foot at model height 0 rests exactly on
// the ground.
constexpr std::int16_t GROUND = 256;
// 0x20000000 is a quarter of 2^31, just as 5000 is a quarter of FRAME.
constexpr std::int32_t STEP_RATE = 0x20000000;  // 5000 progress per 20 ms frame
constexpr std::int32_t FRAME = 20000;

// The point index sits above the low bit and the low bit asks for mirroring: ref(1) is 2 and
// ref(1, true) is 3.
constexpr std::uint16_t ref(std::uint16_t index, bool mirrored = false) {
  return static_cast<std::uint16_t>(index << 1 | (mirrored ? 1 : 0));
}

// The default links are four zeros, which name chain 0 and do not mean "no link". A lone chain
// therefore links to itself, and that does not stop it from stepping.
Record chain(std::uint16_t bend_axis, std::array<std::uint8_t, 4> links = {}, std::int32_t step_rate = STEP_RATE) {
  return testkit::frame_chain_record(step_rate, ref(0), ref(1), ref(2), bend_axis, links);
}

// Through the section reader, as the type metadata gets it.
SubHExternalFrameDescriptor descriptor(std::vector<Record> records, std::uint16_t sound = 0) {
  // The span only views the local `h`, so the descriptor has to be returned by value before `h`
  // goes away.
  const CollisionSubsection h{testkit::frame_chain_component(sound, records), 'H', 59};
  return *CollisionEntry::sub_h_external_frame_descriptor(std::span(&h, 1));
}

// Model points 0, 1, 2: anchor, rest joint, rest endpoint.
std::vector<SubHModelPoint> limb(RawPoint anchor, RawPoint joint, RawPoint endpoint) {
  // The leading 0 is the point's state. Points with state 1 or 2 are refused by the resolver in
  // the tests below.
  return {{0, anchor.x, anchor.y, anchor.z}, {0, joint.x, joint.y, joint.z}, {0, endpoint.x, endpoint.y, endpoint.z}};
}
// A leg: hip 512 above the foot, knee 128 forward.
const std::vector<SubHModelPoint> kLeg = limb({0, 512, 0}, {0, 256, 128}, {0, 0, 0});

// The height matches GROUND and x and z lie well inside the signed 16-bit range, so moves of a few
// hundred units along z do not wrap.
const RawPoint kOrigin = {0x4000, GROUND, 0x4000};

// Dereferences the result unchecked, so `n` must be at most 16.
SubHRuntimeState fresh(std::size_t n) { return *SubHRuntimeState::create(n); }

Point offset(Point p, RawPoint origin = kOrigin) { return {p[0] - origin.x, p[1] - origin.y, p[2] - origin.z}; }

struct World {
  testkit::FakeSurface ground{testkit::flat_ground(GROUND)};

  // Stands for one frame's geometry pass over the whole state. Nothing is returned, so callers
  // judge the outcome by the nodes.
  void commit(SubHRuntimeState& state, const SubHExternalFrameDescriptor& d, RawPoint origin = kOrigin,
              const std::vector<SubHModelPoint>& points = kLeg) const {
    commit_sub_h_geometry(state, d, points, origin.packed(), std::nullopt, ground);
  }
};

TEST(SubHRuntime, CreateRefusesMoreThanSixteenChains) {
  EXPECT_EQ(SubHRuntimeState::create(17).error(), SubHUpdateError{TooManyRecords{17}});
  const SubHRuntimeState state = fresh(16);
  EXPECT_EQ(state.nodes, std::vector<SubHChainNode>(16));
  EXPECT_TRUE(state.enabled);
  EXPECT_FALSE(state.spare_flag);
  EXPECT_EQ(state.cursor, 0u);
}

// An update that reports an error must leave flags, cursor and nodes untouched, so a caller can
// keep using the state after a refusal.
TEST(SubHRuntime, UpdateChecksEverythingBeforeChangingAnything) {
  struct Case {
    const char* name;
    SubHExternalFrameDescriptor descriptor;
    std::size_t nodes;
    std::uint64_t cursor;
    SubHUpdateError error;
  };
  SubHExternalFrameDescriptor seventeen;
  // Seventeen records meet seventeen nodes in the first case, so the counts agree and only the
  // limit of sixteen can refuse them. In the last case chain 1 holds link 3 and chain 2 holds link
  // 5, both past three records; the error {1, 3, 3} names the earlier chain, its link and the
  // record count.
  seventeen.records.assign(17, chain(1));
  const Case cases[] = {
      {"seventeen records", seventeen, 17, 0, TooManyRecords{17}},
      {"record count mismatch", descriptor({chain(1), chain(1), chain(1)}), 4, 0, RecordCountMismatch{3, 4}},
      {"cursor past the nodes", descriptor({chain(1), chain(1), chain(1)}), 3, 5, CursorOutOfRange{5, 3}},
      {"a link past the records", descriptor({chain(1, {0, 1, 2, 0}), chain(1, {0, 3, 4, 1}), chain(1, {5, 0, 0, 0})}),
       3, 0, DependencyOutOfRange{1, 3, 3}},
  };
  for (const Case& c : cases) {
    // Creation stops at sixteen nodes, so the case of seventeen is reached by resizing afterwards.
    SubHRuntimeState state = fresh(std::min<std::size_t>(c.nodes, 16));
    state.nodes.resize(c.nodes);
    state.cursor = c.cursor;
    // Non-zero flags make a partial change visible, because an update that cleared flags before
    // failing would differ from `before`.
    for (SubHChainNode& node : state.nodes) node.flags = 0x1F;
    const SubHRuntimeState before = state;
    EXPECT_EQ(state.update(c.descriptor, FRAME).error(), c.error) << c.name;
    EXPECT_EQ(state, before) << c.name;
  }
}

// The range check has to compare links one by one. Combining them first would refuse valid input:
// 3 | 4 is 7, past a count of six, though both links are in range.
TEST(SubHRuntime, LinksEachInRangePassWhateverTheirBitsTogether) {
  // Each link names a chain: the last of six or of sixteen, or links whose
  // bits together reach the count (3 and 4 of six, 2 and 1 of three).
  const std::vector<std::vector<Record>> descriptors = {
      {chain(1, {3, 0, 0, 0}), chain(1, {0, 4, 0, 0}), chain(1), chain(1), chain(1), chain(1)},
      {chain(1), chain(1), chain(1), chain(1), chain(1), chain(1, {0, 0, 0, 5})},
      {chain(1, {2, 0, 0, 0}), chain(1), chain(1, {0, 0, 1, 0})},
      std::vector<Record>(16, chain(1, {15, 14, 8, 7})),
  };
  for (const auto& records : descriptors) {
    SubHRuntimeState state = fresh(records.size());
    EXPECT_TRUE(state.update(descriptor(records), FRAME).has_value()) << records.size();
    // A successful update moves the cursor on by one, here from 0 to 1, even though no chain had
    // asked for a step.
    EXPECT_EQ(state.cursor, 1u);
  }
  // The first link past the count is found where it stands, after links in
  // range: one just past it, one with its top bit set.
  struct Case {
    std::vector<Record> records;
    DependencyOutOfRange error;
  };
  // The expected triples hold the chain, the offending link and the chain count. In the first case
  // links 2 and 1 of chain 0 and link 1 of chain 2 pass before 200 is refused.
  const Case cases[] = {
      {{chain(1, {2, 1, 0, 0}), chain(1), chain(1, {1, 0, 200, 0})}, {2, 200, 3}},
      {{chain(1, {1, 0, 0, 0x81}), chain(1)}, {0, 0x81, 2}},
      {std::vector<Record>(14, chain(1, {14, 0, 0, 0})), {0, 14, 14}},
  };
  for (const Case& c : cases) {
    SubHRuntimeState state = fresh(c.records.size());
    EXPECT_EQ(state.update(descriptor(c.records), FRAME).error(), SubHUpdateError{c.error}) << c.records.size();
  }
}

// With no chains a cursor of 5 is not reported as out of range. A disabled state leaves it at 5,
// an enabled one sets it to 0.
TEST(SubHRuntime, ZeroChainsResetTheCursorWhileEnabled) {
  SubHRuntimeState state = fresh(0);
  state.cursor = 5;
  state.enabled = false;
  EXPECT_EQ(state.update(descriptor({}), FRAME), std::vector<SubHCompletionCue>{});
  EXPECT_EQ(state.cursor, 5u);
  state.enabled = true;
  EXPECT_EQ(state.update(descriptor({}), FRAME), std::vector<SubHCompletionCue>{});
  EXPECT_EQ(state.cursor, 0u);
}

TEST(SubHGeometry, ALegAtRestMeasuresItselfAndBendsItsKnee) {
  const World world;
  SubHRuntimeState state = fresh(1);
  world.commit(state, descriptor({chain(1)}));
  const SubHChainNode& node = state.nodes[0];
  // One commit on a fresh node does the whole job: it caches the lengths, plants the endpoint and
  // settles the joint. No step is requested, as the foot is already at rest.
  EXPECT_EQ(node.flags, LENGTHS_CACHED | ENDPOINT_SETTLED | JOINT_SETTLED | ENDPOINT_PLACED);
  EXPECT_EQ(node.upper_sq, 81920u);  // 256² + 128²
  EXPECT_EQ(node.lower_sq, 81920u);
  // Hip to foot is 512. The square root of 81920 is 286 in whole units, so the stretched leg
  // reaches 572 and the slack is the 60 left over.
  EXPECT_EQ(node.rest_span, 512);
  EXPECT_EQ(node.reach, 572);  // two segments of 286
  EXPECT_EQ(node.slack, 60);
  EXPECT_EQ(node.reach_sq, 572 * 572);
  EXPECT_EQ(node.slack_sq, 3600);
  EXPECT_EQ(node.endpoint, kOrigin);
  // The knee one unit short of its rest position: Q12 fractions fall short of 1.0.
  EXPECT_EQ(node.joint, (RawPoint{0x4000, GROUND + 256, 0x4000 + 127}));
}

// Selectors 0, 1 and 2 bend along up (y), forward (z) and lateral (x), and adding 3 reverses the
// sense. An axis parallel to the limb gives no sideways direction, so the joint then stays on the
// straight line between the ends.
TEST(SubHGeometry, BendSelectorsPickTheAxisAndItsSense) {
  struct Case {
    const char* name;
    std::vector<SubHModelPoint> points;
    std::uint16_t bend_axis;
    RawPoint joint;  // relative to the origin
  };
  const auto arm = limb({0, 0, 0}, {256, 128, 0}, {512, 0, 0});
  // The pairs 127 and -128 come from rounding down: a bend just short of 128 loses its fraction
  // towards minus infinity, which shortens the positive one and lengthens the negative one. For
  // the long thigh the squared lengths are 170000 and 50000, and (50000 - 170000 + 600 * 600) /
  // 1200 puts the knee 200 above the foot.
  const Case cases[] = {
      {"leg, up: parallel to the leg, no bend", kLeg, 0, {0, 256, 0}},
      {"leg, forward", kLeg, 1, {0, 256, 127}},
      {"leg, lateral", kLeg, 2, {127, 256, 0}},
      {"leg, up reversed", kLeg, 3, {0, 256, 0}},
      {"leg, forward reversed", kLeg, 4, {0, 256, -128}},
      {"leg, lateral reversed", kLeg, 5, {-128, 256, 0}},
      {"arm, up", arm, 0, {256, 127, 0}},
      {"arm, up reversed", arm, 3, {256, -128, 0}},
      // The upper segment longer than the lower: the knee still lands at its
      // rest place (the squared lengths' difference is negative here).
      {"long thigh", limb({0, 600, 0}, {0, 200, 100}, {0, 0, 0}), 1, {0, 200, 99}},
  };
  const World world;
  for (const Case& c : cases) {
    SubHRuntimeState state = fresh(1);
    world.commit(state, descriptor({chain(c.bend_axis)}), kOrigin, c.points);
    EXPECT_EQ(offset({state.nodes[0].joint.x, state.nodes[0].joint.y, state.nodes[0].joint.z}),
              (Point{c.joint.x, c.joint.y, c.joint.z}))
        << c.name;
  }
}

// A node that cannot be resolved keeps its earlier joint, endpoint and flags, so a failed pass
// does not leave it half written.
TEST(SubHGeometry, FailuresLeaveTheNodeAsItWas) {
  struct Case {
    const char* name;
    std::vector<SubHModelPoint> points;
    std::uint8_t pass;
    std::uint16_t bend_axis;
    SubHGeometryError error;
  };
  std::vector<SubHModelPoint> unusable_anchor = kLeg;
  unusable_anchor[0].state = 1;
  const Case cases[] = {
      {"endpoint past the list", {kLeg[0], kLeg[1]}, 0, 1, PointUnresolved{SubHPoint::Endpoint}},
      {"anchor not usable", unusable_anchor, 0, 1, PointUnresolved{SubHPoint::Anchor}},
      {"only the anchor known: the endpoint is tried first", {kLeg[0]}, 1, 1, PointUnresolved{SubHPoint::Endpoint}},
      {"endpoint on the anchor", limb({0, 0, 0}, {0, 100, 50}, {0, 0, 0}), 1, 1, DegenerateChain{}},
      {"bend selector 6", kLeg, 1, 6, BendAxisOutOfRange{6}},
  };
  const testkit::FakeSurface ground(testkit::flat_ground(GROUND));
  for (const Case& c : cases) {
    SubHChainNode node;
    // A recognisable joint that the zero default could not hide if it were overwritten.
    node.joint = {1, 2, 3};
    const SubHChainRecord record = SubHChainRecord::decode(chain(c.bend_axis));
    const ModelPointSource source(c.points, kOrigin.packed(), nullptr, record);
    // Pass 1 works on what pass 0 left in the node, so pass 0 runs first. Its result is dropped
    // because some of these inputs may fail there already.
    if (c.pass == 1) (void)resolve_geometry_endpoint(node, {UNIT_BASIS, c.bend_axis, 0, true}, source, ground);
    // Taken after the preparing pass, so the comparison covers only the call under test.
    const SubHChainNode before = node;
    EXPECT_EQ(resolve_geometry_endpoint(node, {UNIT_BASIS, c.bend_axis, c.pass, true}, source, ground).error(), c.error)
        << c.name;
    EXPECT_EQ(node, before) << c.name;
  }
  // Only the joint reference lies past the three points of kLeg; anchor and endpoint resolve.
  SubHChainRecord joint_past_the_list;
  joint_past_the_list.anchor_ref = ref(0);
  joint_past_the_list.joint_ref = ref(3);
  joint_past_the_list.endpoint_ref = ref(2);
  const ModelPointSource missing_joint(kLeg, 0, nullptr, joint_past_the_list);
  SubHChainNode node;
  // Pass 0 needs the rest joint as well as the two ends, so the error already appears there.
  EXPECT_EQ(resolve_geometry_endpoint(node, {UNIT_BASIS, 1, 0, true}, missing_joint, ground).error(),
            SubHGeometryError{PointUnresolved{SubHPoint::RestJoint}});
}

TEST(SubHGeometry, ModelPointsArePlacedMirroredAndRotated) {
  const std::vector<SubHModelPoint> points = {{0, 100, 50, -20}, {2, 1, 1, 1}};
  const RawPoint origin = {-16, 1000, 300};  // x at 0xFFF0: the world wraps
  // The sum wraps at 16 bits: 0xFFF0 + 100 keeps 0x54, which is 84. Mirroring negates the model's
  // x before the origin is added, giving -16 - 100 = -116.
  EXPECT_EQ(resolve_model_point(points, ref(0), origin.packed(), nullptr), (RawPoint{84, 1050, 280}));
  EXPECT_EQ(resolve_model_point(points, ref(0, true), origin.packed(), nullptr), (RawPoint{-116, 1050, 280}));
  // Point 1 exists but has state 2, and index 2 is past the list. Both give no position instead of
  // a default one.
  EXPECT_EQ(resolve_model_point(points, ref(1), origin.packed(), nullptr), std::nullopt);
  EXPECT_EQ(resolve_model_point(points, ref(2), origin.packed(), nullptr), std::nullopt);
  // Half-length axes: lateral along z, up along y, forward along x.
  const hover::HoverBasis half = {{0, 0, 1 << 30}, {0, 1 << 30, 0}, {1 << 30, 0, 0}};
  EXPECT_EQ(resolve_model_point(points, ref(0), origin.packed(), &half), (RawPoint{-26, 1025, 350}));
  // Mirroring comes before the rotation. Model x maps to world z here, so 300 + 50 becomes 300 -
  // 50, while world x stays at -16 - 10 = -26.
  EXPECT_EQ(resolve_model_point(points, ref(0, true), origin.packed(), &half), (RawPoint{-26, 1025, 250}));
}

// The result is the middle of what remains after four halvings. With the surface at 256 the
// midpoints are 256, 196, 226 and 241; the first lies on the surface and keeps the lower half, the
// others keep the upper, and 241..256 gives 248. A surface out of range drives the result towards
// one end without reaching it.
TEST(SubHGeometry, ConstraintMidpointBisectsTowardTheSurface) {
  const RawPoint centre = {0x4000, GROUND, 0x4000};
  // Four halvings of the segment 137..375 around the centre.
  const std::pair<std::int16_t, std::int16_t> cases[] = {{GROUND, 248}, {1000, 367}, {-1000, 144}};
  for (auto [surface, y] : cases) {
    const testkit::FakeSurface s(testkit::flat_ground(surface));
    EXPECT_EQ(RawPoint::from_packed(constraint_midpoint_raw(centre.packed(), UNIT_BASIS.up, 60, s)),
              (RawPoint{0x4000, y, 0x4000}))
        << surface;
  }
}

TEST(SubHGeometry, Q12VectorHelpers) {
  // A length of 0 gives the unit vector along x whatever the input, which avoids a division by
  // zero.
  EXPECT_EQ(RawPoint::from_packed(normalized_q12(RawPoint{300, -400, 7}.packed(), 0)), (RawPoint{4096, 0, 0}));
  // Normalising drops fractions towards zero: 300 * 4096 / 500 is 2457.6 and becomes 2457, and
  // -3276.8 becomes -3276.
  EXPECT_EQ(RawPoint::from_packed(normalized_q12(RawPoint{300, -400, 0}.packed(), 500)), (RawPoint{2457, -3276, 0}));
  // Scaling shifts instead and rounds down: -3276 * 30 / 4096 is about -23.99 and becomes -24.
  EXPECT_EQ(RawPoint::from_packed(scale_q12(RawPoint{2457, -3276, 4096}.packed(), 30)), (RawPoint{17, -24, 30}));
  // z keeps the whole 32-bit product shifted without sign; its low 16 bits read -30.
  const std::uint64_t z_negative = scale_q12(RawPoint{0, 0, -4096}.packed(), 30);
  // -4096 * 30 is 0xFFFE2000 as 32 bits, and a shift by 12 without sign leaves 0xFFFE2. Code that
  // compares packed values must expect these upper bits.
  EXPECT_EQ(z_negative >> 32, 0xFFFE2u);
  EXPECT_EQ(RawPoint::from_packed(z_negative).z, -30);
}

TEST(SubHSteps, APlantedFootStepsAfterTheBody) {
  const World world;
  const auto d = descriptor({chain(1)}, 77);
  SubHRuntimeState state = fresh(1);
  // Refers into state.nodes, so it holds only while that vector is not resized.
  SubHChainNode& foot = state.nodes[0];

  world.commit(state, d);  // placed at rest
  ASSERT_EQ(state.update(d, FRAME), std::vector<SubHCompletionCue>{});
  world.commit(state, d);  // still within its slack: stays
  EXPECT_EQ(foot.flags & STEP_REQUESTED, 0u);
  EXPECT_EQ(foot.endpoint, kOrigin);

  // The body moves 200 forward: the foot stays planted and asks for a step
  // that overshoots the new rest position by half the slack.
  const RawPoint moved = {kOrigin.x, kOrigin.y, static_cast<std::int16_t>(kOrigin.z + 200)};
  ASSERT_TRUE(state.update(d, FRAME));
  // The foot keeps its world position although its rest position has moved 200, which is more than
  // the slack of 60. The commit only records the request and the overshoot.
  world.commit(state, d, moved);
  EXPECT_NE(foot.flags & STEP_REQUESTED, 0u);
  EXPECT_EQ(foot.step_offset, (RawPoint{0, -2, 30}));
  EXPECT_EQ(foot.endpoint, kOrigin);

  // The step starts with the next update and travels along an arc.
  std::vector<std::uint16_t> progress;
  std::vector<SubHCompletionCue> cues;
  int frames = 0;
  do {
    const auto frame_cues = state.update(d, FRAME);
    ASSERT_TRUE(frame_cues);
    cues.insert(cues.end(), frame_cues->begin(), frame_cues->end());
    // The finishing update resets the progress to 0, so that frame is neither listed nor
    // committed. The limit of 20 frames ends the loop if no cue comes.
    if (foot.step_progress != 0) {
      progress.push_back(foot.step_progress);
      world.commit(state, d, moved);
      EXPECT_GT(foot.endpoint.y, GROUND) << foot.step_progress;  // in the air
      EXPECT_EQ(foot.step_start, kOrigin);
    }
  } while (cues.empty() && ++frames < 20);
  // The next addition would give 35000, past 0x7FFF, so the seventh update ends the step.
  EXPECT_EQ(progress, (std::vector<std::uint16_t>{5000, 10000, 15000, 20000, 25000, 30000}));
  // The cue carries the chain's index and the descriptor's sound.
  EXPECT_EQ(cues, (std::vector<SubHCompletionCue>{{0, 77}}));
  EXPECT_EQ(foot.step_progress, 0);
  // No commit has run since the finishing update, so update itself has put the foot on its target.
  EXPECT_EQ(foot.endpoint, foot.step_target);
  // z is the move of 200 plus the overshoot of 30. The height agrees with the bisection tested
  // above for a centre of 254, two below rest: 135..373 narrows to 254..268, whose middle is 261.
  EXPECT_EQ(foot.endpoint, (RawPoint{kOrigin.x, 261, static_cast<std::int16_t>(kOrigin.z + 230)}));
}

TEST(SubHSteps, LinkedChainsTakeTurns) {
  const auto d = descriptor({chain(1, {1, 1, 1, 1}), chain(1, {0, 0, 0, 0})});
  SubHRuntimeState state = fresh(2);
  // ENDPOINT_SETTLED is needed along with the request, since update drops a request on a node that
  // was not settled in the last frame.
  for (SubHChainNode& node : state.nodes) node.flags = LENGTHS_CACHED | ENDPOINT_SETTLED | STEP_REQUESTED;
  state.cursor = 1;  // chain 1 is visited first and takes its step
  ASSERT_TRUE(state.update(d, FRAME));
  EXPECT_EQ(state.nodes[1].step_progress, 5000);
  EXPECT_EQ(state.nodes[0].step_progress, 0);
  // A blocked chain loses ENDPOINT_SETTLED but keeps its request, so it can try again once the
  // next commit has settled it.
  EXPECT_EQ(state.nodes[0].flags, LENGTHS_CACHED | STEP_REQUESTED);  // waiting, request kept
  EXPECT_EQ(state.cursor, 0u);
}

TEST(SubHSteps, ChainsAreVisitedRoundTheRingFromTheCursor) {
  // Each chain waits while the one before it (round the ring) is in the air,
  // so which of three take their steps shows the order they were visited in.
  const auto d = descriptor({chain(1, {2, 2, 2, 2}), chain(1, {0, 0, 0, 0}), chain(1, {1, 1, 1, 1})});
  struct Case {
    std::uint64_t cursor;
    std::array<bool, 3> stepping;
    std::uint64_t next_cursor;
  };
  // From cursor 0, chain 0 starts, chain 1 waits for it, and chain 2 starts because chain 1 stayed
  // down. A chain that waits does not block those linked to it.
  const Case cases[] = {
      {0, {true, false, true}, 1},
      {1, {true, true, false}, 2},
      {2, {false, true, true}, 0},
  };
  for (const Case& c : cases) {
    SubHRuntimeState state = fresh(3);
    for (SubHChainNode& node : state.nodes) node.flags = LENGTHS_CACHED | ENDPOINT_SETTLED | STEP_REQUESTED;
    state.cursor = c.cursor;
    ASSERT_TRUE(state.update(d, FRAME)) << c.cursor;
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(state.nodes[i].step_progress != 0, c.stepping[i]) << "cursor " << c.cursor << ", chain " << i;
    }
    EXPECT_EQ(state.cursor, c.next_cursor) << c.cursor;
  }
}

TEST(SubHSteps, StepRatesThatMoveNothing) {
  struct Case {
    const char* name;
    std::int32_t step_rate;
    std::uint16_t progress_before;
    std::uint32_t flags_before;
    std::uint16_t progress_after;
    std::uint32_t flags_after;
    std::size_t cues;
  };
  constexpr std::uint32_t requested = LENGTHS_CACHED | ENDPOINT_SETTLED | STEP_REQUESTED;
  // ENDPOINT_SETTLED is absent from all the results: update takes it away and the next commit has
  // to set it again. In the last case 30000 + 5000 passes 0x7FFF, so the step ends with a cue and
  // loses its placement too.
  const Case cases[] = {
      {"rate 0: the request is consumed, the foot does not move", 0, 0, requested, 0, LENGTHS_CACHED, 0},
      {"negative: a requested step starts nearly done", -1, 0, requested, 0x7FFF, LENGTHS_CACHED, 0},
      {"negative: a running step ends at once", -1, 100, LENGTHS_CACHED | ENDPOINT_SETTLED, 0, LENGTHS_CACHED, 1},
      {"not settled last frame: request and placement dropped", STEP_RATE, 0,
       LENGTHS_CACHED | STEP_REQUESTED | ENDPOINT_PLACED | JOINT_SETTLED, 0, LENGTHS_CACHED | JOINT_SETTLED, 0},
      {"a step that ends unsettled is placed again", STEP_RATE, 30000, 0x1F & ~ENDPOINT_SETTLED, 0, LENGTHS_CACHED, 1},
  };
  for (const Case& c : cases) {
    const auto d = descriptor({chain(1, {}, c.step_rate)}, 9);
    SubHRuntimeState state = fresh(1);
    SubHChainNode& node = state.nodes[0];
    node.step_progress = c.progress_before;
    node.flags = c.flags_before;
    node.endpoint = {1, 2, 3};
    node.step_target = {4, 5, 6};
    const auto cues = state.update(d, FRAME);
    ASSERT_TRUE(cues) << c.name;
    EXPECT_EQ(cues->size(), c.cues) << c.name;
    EXPECT_EQ(node.step_progress, c.progress_after) << c.name;
    EXPECT_EQ(node.flags, c.flags_after) << c.name;
  }
}

// Without stepping the feet move rigidly with the body, even by 300 a frame against a slack of 60,
// and the cursor stands still.
TEST(SubHSteps, ADisabledStateFollowsTheRestPose) {
  const World world;
  const auto d = descriptor({chain(1), chain(1)});
  SubHRuntimeState state = fresh(2);
  state.enabled = false;
  state.cursor = 1;
  for (int frame = 0; frame < 3; ++frame) {
    const RawPoint origin = {kOrigin.x, kOrigin.y, static_cast<std::int16_t>(kOrigin.z + 300 * frame)};
    EXPECT_EQ(state.update(d, FRAME), std::vector<SubHCompletionCue>{});
    // A disabled update clears what concerns steps and placement and may keep only the cached
    // lengths, so the following commit places the feet afresh.
    for (const SubHChainNode& node : state.nodes) EXPECT_EQ(node.flags & ~LENGTHS_CACHED, 0u);
    world.commit(state, d, origin);
    for (const SubHChainNode& node : state.nodes) {
      EXPECT_EQ(node.endpoint, origin);
      EXPECT_EQ(node.flags & (STEP_REQUESTED | ENDPOINT_PLACED), 0u);
    }
  }
  EXPECT_EQ(state.cursor, 1u);
}

// Three records against four nodes: the commit has no error to hand back here, so the whole state
// must stay as it was.
TEST(SubHSteps, CommitIgnoresAMismatchedDescriptor) {
  const World world;
  SubHRuntimeState state = fresh(4);
  const SubHRuntimeState before = state;
  world.commit(state, descriptor({chain(1), chain(1), chain(1)}));
  EXPECT_EQ(state, before);
}

// Drawing may come between an update and the next commit. It must show what that commit will store
// without storing it, or the chain would advance by being drawn.
TEST(SubHPresentation, ResolvesACopyForDrawing) {
  const World world;
  const auto d = descriptor({chain(1)});
  SubHRuntimeState state = fresh(1);
  world.commit(state, d);
  ASSERT_TRUE(state.update(d, FRAME));
  const SubHRuntimeState before = state;

  const SubHChainRecord record = SubHChainRecord::decode(d.records[0]);
  const ModelPointSource source(kLeg, kOrigin.packed(), nullptr, record);
  const auto drawn = SubHPresentation::resolve(state, 0, record, UNIT_BASIS, source, world.ground);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(state, before);
  // Commits only after the state was compared with `before`, since this call does change the node.
  world.commit(state, d);
  EXPECT_EQ(drawn->endpoint, (Point{state.nodes[0].endpoint.x, state.nodes[0].endpoint.y, state.nodes[0].endpoint.z}));
  EXPECT_EQ(drawn->joint, (Point{state.nodes[0].joint.x, state.nodes[0].joint.y, state.nodes[0].joint.z}));
  // Index 1 is past the single node, which gives no result.
  EXPECT_FALSE(SubHPresentation::resolve(state, 1, record, UNIT_BASIS, source, world.ground));
}

}  // namespace
}  // namespace qel_game::sub_h_external_frame::sub_h_external_frame_test
