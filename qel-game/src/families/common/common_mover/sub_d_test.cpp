/*
 * Checks the terrain-following steering from its small parts up to a whole frame: the cache
 * window, the accepted steering shapes, the turn, the bearing, the terrain classes and finally the
 * evidence. Most checks run a table of cases on fresh state, because the cache and the yaw rate
 * carry over from one call to the next. The turn is first tested with evidence written by hand.
 * The frame tests then build terrain, let an owner gather the evidence from it and, in one of
 * them, hand the result on to the turn, so that both halves must agree on classes, heights and
 * signs.
 */
#include "qel_game/families/common/common_mover/sub_d.hpp"

#include <gtest/gtest.h>

#include "testkit/terrain_grid.hpp"

namespace qel_game::common_mover::sub_d::sub_d_test {

using OriginKind = GenericSubDClassifierOrigin::Kind;

// The people's steering.
constexpr SubDSteeringDescriptor PEOPLE = {.steering_divisor_raw = 20, .forward_probe_raw = 128,
                                           .lateral_probe_raw = 64, .classifier_flags = 23};

// Fills all 64 entries with 1, which stands for class 0 already classified. A cell that a move has
// emptied reads 0, so the tests can tell kept entries from forgotten ones.
GenericSubDClassifierCache known_at(std::uint8_t x, std::uint8_t z) {
  GenericSubDClassifierCache cache;
  cache.origin = GenericSubDClassifierOrigin::known(x, z);
  cache.rows.fill(0x11111111);
  return cache;
}

// A near move slides the window just far enough to hold the cell, while a far one drops every
// entry and puts the origin on the cell itself. The limits are not symmetrical, since a cell ahead
// can lie up to 7 columns inside the window before anything has to move.
TEST(MoveWindowToInclude, ShiftsNearMovesAndForgetsFarOnes) {
  struct Case {
    const char* what;
    std::uint8_t x, z;  // the cell, from a window at (100, 100)
    ClassifierCell cell;
    GenericSubDClassifierOrigin origin;
    std::uint32_t row0, row7;
  };
  // Rows 0 and 7 are the outer ones: a move in x changes both alike, a move in z only the end that
  // came in empty. Three rows to smaller z, old row 4 becomes row 7 and rows 0 to 2 are cleared.
  // For 14 columns the origin becomes 114 - 7 = 107, a slide of 7 that leaves one entry per row;
  // one column more would leave none, so the window starts afresh.
  const Case cases[] = {
      {"inside", 103, 105, {3, 5}, GenericSubDClassifierOrigin::known(100, 100), 0x11111111, 0x11111111},
      // 9 columns on: the window moves 2, the entries two columns up.
      {"9 columns to larger x", 109, 100, {7, 0}, GenericSubDClassifierOrigin::known(102, 100), 0x11111100,
       0x11111100},
      {"2 columns to smaller x", 98, 100, {0, 0}, GenericSubDClassifierOrigin::known(98, 100), 0x00111111,
       0x00111111},
      {"3 rows to smaller z", 100, 97, {0, 0}, GenericSubDClassifierOrigin::known(100, 97), 0, 0x11111111},
      {"14 columns on: still a shift, one entry left", 114, 100, {7, 0}, GenericSubDClassifierOrigin::known(107, 100),
       0x10000000, 0x10000000},
      {"15 columns on: afresh", 115, 100, {0, 0}, GenericSubDClassifierOrigin::known(115, 100), 0, 0},
      {"8 columns back: afresh", 92, 100, {0, 0}, GenericSubDClassifierOrigin::known(92, 100), 0, 0},
      {"across the world's edge", 4, 100, {0, 0}, GenericSubDClassifierOrigin::known(4, 100), 0, 0},
  };
  for (const auto& c : cases) {
    // A new cache for each case, since the move changes the origin and the rows in place and the
    // next case counts from (100, 100) again.
    GenericSubDClassifierCache cache = known_at(100, 100);
    EXPECT_EQ(cache.move_window_to_include(c.x, c.z), c.cell) << c.what;
    EXPECT_EQ(cache.origin, c.origin) << c.what;
    EXPECT_EQ(cache.rows[0], c.row0) << c.what;
    EXPECT_EQ(cache.rows[7], c.row7) << c.what;
  }

  // The rows start full so that the clearing shows. A first-query reset has no window to slide:
  // the requested cell becomes the origin, at offset (0, 0), and the origin turns into `Known`.
  GenericSubDClassifierCache fresh = known_at(0, 0);
  fresh.origin.kind = OriginKind::Type8FirstQueryReset;
  EXPECT_EQ(fresh.move_window_to_include(50, 60), (ClassifierCell{0, 0}));
  EXPECT_EQ(fresh.origin, GenericSubDClassifierOrigin::known(50, 60));
  EXPECT_EQ(fresh.rows, (std::array<std::uint32_t, 8>{}));

  GenericSubDClassifierCache unresolved;
  EXPECT_EQ(unresolved.move_window_to_include(1, 1), std::nullopt);
}

// A refusal comes from the descriptor alone, as the evidence is the same good one in all cases.
TEST(ApplyType9SubD, RefusesDescriptorsOfNoKnownShape) {
  const Type9SubDFrameEvidence evidence{.bearing_raw = 100, .kind = 0};
  struct Case {
    const char* what;
    SubDSteeringDescriptor descriptor;
    Type9SubDOutcome::Code code;
  };
  // Each variant differs from the people's steering in one field, so a refusal can be traced to
  // that field. Flags of 19 are valid for the shape with divisor 128 and probes of 512 and 256,
  // but not for this smaller one.
  SubDSteeringDescriptor reserved = PEOPLE;
  reserved.reserved_at_0x0b = 1;
  SubDSteeringDescriptor pitching = PEOPLE;
  pitching.enable_pitch_steering_raw = 1;
  SubDSteeringDescriptor other_flags = PEOPLE;
  other_flags.classifier_flags = 19;
  const Case cases[] = {
      {"the people's", PEOPLE, Type9SubDOutcome::Code::Applied},
      {"a reserved byte of 1", reserved, Type9SubDOutcome::Code::UnsupportedDescriptor},
      {"pitch steering", pitching, Type9SubDOutcome::Code::UnsupportedDescriptor},
      {"flags no shape of that size accepts", other_flags, Type9SubDOutcome::Code::UnsupportedDescriptor},
  };
  for (const auto& c : cases) {
    // The rate starts at 10 rather than 0, so that a refusal that had already decayed or reset it
    // would be noticed.
    Type9SubDRuntime runtime{.yaw_rate_raw = 10};
    EXPECT_EQ(apply_type9_sub_d(c.descriptor, runtime, evidence, 20000, 20000).code, c.code) << c.what;
    if (c.code != Type9SubDOutcome::Code::Applied) {
      EXPECT_EQ(runtime.yaw_rate_raw, 10) << c.what;
    }
  }
}

// A descriptor counts as known only when divisor, coupling, both probes and flags fit one shape
// together; values that are each valid in different shapes do not combine.
TEST(KnownSubDDescriptor, AcceptsEachShapeWithItsOwnFlagsAndNothingBeside) {
  const auto steering = [](std::int32_t divisor, std::int8_t couple, std::int16_t forward, std::int16_t lateral,
                           std::uint8_t flags) {
    return SubDSteeringDescriptor{.steering_divisor_raw = divisor, .couple_yaw_into_roll_raw = couple,
                                  .forward_probe_raw = forward, .lateral_probe_raw = lateral,
                                  .classifier_flags = flags};
  };
  struct Case {
    const char* what;
    SubDSteeringDescriptor descriptor;
    bool known;
  };
  // Divisor 128 accepts 0, 6 and 19 but not 5, so flags are matched one by one and not as a range.
  // The divisor is compared as a full signed 32-bit value: 64 + 0x10000 = 65600 has 64 in its low
  // 16 bits and must still fail.
  const Case cases[] = {
      {"the smallest shape", steering(20, 0, 128, 64, 23), true},
      {"the largest shape", steering(400, 1, 512, 256, 0), true},
      {"a shape without probes", steering(28, 1, 0, 0, 0), true},
      {"a shape's first flags of several", steering(128, 0, 512, 256, 0), true},
      {"a shape's last flags of several", steering(128, 0, 512, 256, 19), true},
      {"a shape's middle flags", steering(128, 0, 512, 256, 6), true},
      {"flags of a neighbouring shape", steering(64, 0, 512, 256, 17), false},
      {"flags between a shape's own", steering(128, 0, 512, 256, 5), false},
      {"coupled where the shape is not", steering(64, 1, 512, 256, 19), false},
      {"one unit off the lateral probe", steering(64, 0, 512, 255, 19), false},
      {"one unit off the forward probe", steering(64, 0, 513, 256, 19), false},
      {"a probe of the other sign", steering(64, 0, -512, 256, 19), false},
      {"a divisor between shapes", steering(65, 0, 512, 256, 19), false},
      {"a divisor that wraps to a shape's in 16 bits", steering(64 + 0x10000, 0, 512, 256, 19), false},
      {"a negative divisor", steering(-64, 0, 512, 256, 19), false},
      {"a couple word that reads as a shape's unsigned", steering(128, -1, 512, 256, 0), false},
      {"all zero", steering(0, 0, 0, 0, 0), false},
  };
  for (const auto& c : cases) EXPECT_EQ(known_sub_d_descriptor(c.descriptor), c.known) << c.what;
}

// A positive rate turns toward the plus-lateral side, the side of a positive bearing. The classes
// stand in the order front minus, half front, front plus, half behind, and the heights in the
// order minus side, actor, plus side.
TEST(ApplyType9SubD, SteersByBearingAndAwayFromBadGround) {
  struct Case {
    const char* what;
    std::int16_t bearing;
    std::array<std::uint16_t, 4> classes;
    std::array<std::int16_t, 3> heights;
    std::int32_t rate;
  };
  // d = 20: the bearing limit 131072 / 20 = 6553, the plain turn 65536 / 20 = 3276.
  const Case cases[] = {
      {"straight ahead on plain ground: the rate stays", 0, {0, 0, 0, 0}, {}, 0},
      {"a target to the right, plain ground: the bearing turn", 1000, {0, 0, 0, 0}, {}, 100},
      {"marked ground on the plus-lateral corner only: turn away", 0, {0, 0, 1, 0}, {}, -3276},
      {"water nearby, higher on the right: turn right", 0, {0, 5, 0, 0}, {10, 0, 20}, 6553},
      {"steep ahead, the middle high: turn by the sides' order", 0, {0, 4, 0, 0}, {10, 50, 20}, 6553},
      {"worse behind than ahead: the bearing's rate stays", 1000, {2, 0, 2, 4}, {}, 100},
      {"marked in front: the fixed turn", 0, {2, 0, 2, 0}, {}, 4915},
  };
  // The rate starts at 0 in each case, so there is nothing to decay and the result is this frame's
  // turn alone. In the steep case the actor's own height of 50 does not matter: 10 against 20 at
  // the sides picks the plus side. The fixed turn of 4915 is 98304 / 20 rounded down, one and a
  // half plain turns.
  for (const auto& c : cases) {
    Type9SubDRuntime runtime{};
    const Type9SubDFrameEvidence evidence{.bearing_raw = c.bearing, .kind = 0, .probe_heights_raw = c.heights,
                                          .probe_classes = c.classes};
    const auto outcome = apply_type9_sub_d(PEOPLE, runtime, evidence, 20000, 20000);
    // Stops here on a refusal, because the rate is written only when the outcome is `Applied` and
    // the checks below would then compare a stale value.
    ASSERT_EQ(outcome.code, Type9SubDOutcome::Code::Applied) << c.what;
    EXPECT_EQ(runtime.yaw_rate_raw, c.rate) << c.what;
    // 5000 is 20000 / 4. The shift rounds down, also for negative rates: 6553 gives a step of 999,
    // while -3276 gives -499.9 and so -500.
    EXPECT_EQ(outcome.yaw_step_raw, static_cast<std::int16_t>((5000 * c.rate) >> 15)) << c.what;
  }
}

TEST(TargetBodyProjection, PinsATargetBehindAndKeepsAnAxisAlignedOneNearZero) {
  // The lateral axis is +x and the forward axis +z, both at the largest Q31 value, just under 1.
  // The second axis is zero, as only the first component is checked.
  const std::array<Q31Axis, 3> basis = {Q31Axis{0x7FFFFFFF, 0, 0}, Q31Axis{}, Q31Axis{0, 0, 0x7FFFFFFF}};
  const RawPositionWords at = {1000, 0, 1000};
  struct Case {
    RawPositionWords target;
    std::int16_t bearing;
  };
  // Behind and left is 100 sideways against 1000 back, a sideways share of about a tenth. Pinning
  // it to -32767 keeps the sign and asks for a full turn, where the plain component would shrink
  // toward 0 as the target moves straight behind.
  const Case cases[] = {
      {{1000, 0, 2000}, 0},        // ahead
      {{1500, 0, 1000}, 32767},    // to the side: the component is pinned to 0x7FFFFFFF
      {{500, 0, 1000}, -1},        // the other side, along an axis: -1, so a bearing near 0
      {{1100, 0, 0}, 0x7FFF},      // behind and right
      {{900, 0, 0}, -32767},       // behind and left
  };
  for (const auto [target, bearing] : cases) {
    EXPECT_EQ(target_body_projection_raw(at, target, basis)[0], bearing) << target[0] << "," << target[2];
  }
}

// The water test looks half a cell off on either axis, the steepness test
// one unit further: near a cell's middle the two reach different cells, and
// each answers from its own.
TEST(ClassifyTerrain, TheWaterAndSteepnessTestsEachReadTheirOwnCorners) {
  constexpr std::uint8_t CX = 0x20, CZ = 0x30;
  struct Case {
    std::uint8_t x_fraction;
    std::int32_t low_cell_dx;  // the one cell below the sea, beside cell CX
    std::uint16_t with_steepness, water_alone;
  };
  // At 0x7F, adding 0x80 gives 0xFF and stays in column CX, while adding 0x81 gives 0x100 and
  // reaches the next. A low cell in that next column must therefore not count as water, even when
  // the steepness test has read it.
  const Case cases[] = {
      {0x7F, 0, 5, 5},   // half a cell reaches the own column, one unit more the next
      {0x7F, 1, 0, 0},
      {0x80, -1, 0, 0},  // half a cell back stays in the own column
      {0x80, 0, 5, 5},
      {0x80, 1, 5, 5},
      {0x40, -1, 5, 5},  // both tests read the same four cells
      {0x40, 1, 0, 0},
  };
  for (const Case& c : cases) {
    testkit::TerrainSpec blueprint = testkit::flat_terrain(1, 0);
    // Byte 0 of a cell is its height. The ground is at 1 and the sea at 0, so -1 makes this the
    // one cell under water, and a drop of 2 is too small to count as steep.
    blueprint.cell(static_cast<std::uint8_t>(CX + c.low_cell_dx), CZ)[0] = static_cast<std::uint8_t>(-1);
    const qel_formats::terrain::TerrainGrid terrain = testkit::terrain_grid(blueprint);
    // A coordinate has the cell in its high byte and the position inside it in the low byte. The z
    // fraction stays at 0x40, which keeps the low cell's row in reach, so x alone decides each
    // case.
    const auto x = static_cast<std::uint16_t>(CX << 8 | c.x_fraction);
    const auto z = static_cast<std::uint16_t>(CZ << 8 | 0x40);
    const std::string what = std::to_string(c.x_fraction) + " " + std::to_string(c.low_cell_dx);
    EXPECT_EQ(classify_terrain(terrain, x, z, 0x12), c.with_steepness) << what;
    EXPECT_EQ(classify_terrain(terrain, x, z, 0x02), c.water_alone) << what;
  }
}

// Ground rising toward +x, a cell's height step a quarter of its column, and
// the sea at `sea_level_raw`.
qel_formats::terrain::TerrainGrid rising_toward_x(std::int16_t sea_level_raw) {
  testkit::TerrainSpec blueprint = testkit::flat_terrain(0, sea_level_raw);
  // Integer division gives four columns in a row the same height, from 0 up to 63, which stays
  // positive in a signed byte. Columns 0x1F and 0x20 get 7 and 8, so the step lies between the two
  // front probes of the test below.
  for (std::size_t x = 0; x < 256; ++x) {
    for (std::size_t z = 0; z < 256; ++z) blueprint.cell(x, z)[0] = static_cast<std::uint8_t>(x / 4);
  }
  return testkit::terrain_grid(blueprint);
}

TEST(EvidenceForFrame, WorksOutTheHeightsWhereTheTurnReadsThem) {
  // Facing +z with lateral +x: the plus-lateral probe stands on higher ground.
  const Q31Axis lateral = {0x7FFFFFFF, 0, 0};
  const Q31Axis forward = {0, 0, 0x7FFFFFFF};
  const RawPositionWords at = {0x2020, 0, 0x3040};
  // The target has the actor's x and lies straight along +z, so the bearing is 0 and any turn must
  // come from the ground.
  const RawPositionWords ahead = {0x2020, 0, 0x5000};
  const std::int32_t full_turn = 131072 / PEOPLE.steering_divisor_raw;

  // Under the sea everywhere: water ahead and behind, a turn toward the
  // higher side, which needs the heights.
  const auto drowned = rising_toward_x(3000);
  auto wet = intro2_type9_first_query_owner_for_birth(9, 9);
  const auto in_water = wet->evidence_for_frame_with_descriptor(PEOPLE, drowned, at, ahead, lateral, forward, 1);
  // The class behind equals those ahead. Only worse ground behind would suppress the turn, so the
  // heights are worked out and used.
  EXPECT_EQ(in_water.probe_classes, (std::array<std::uint16_t, 4>{5, 5, 5, 5}));
  EXPECT_LT(in_water.probe_heights_raw[0], in_water.probe_heights_raw[2]);
  Type9SubDRuntime runtime;
  ASSERT_EQ(apply_type9_sub_d(PEOPLE, runtime, in_water, 20000, 20000).code, Type9SubDOutcome::Code::Applied);
  // The higher side is the plus-lateral one, hence the positive sign; the size is the limit 131072
  // / 20 = 6553.
  EXPECT_EQ(runtime.yaw_rate_raw, full_turn);

  // Above the sea: plain ground, the bearing's turn alone and no heights.
  const auto dry_ground = rising_toward_x(-3000);
  // Needs an owner of its own: the wet one has these same cells cached as water, entry 6 for class
  // 5, and could answer from them without looking at the new terrain.
  auto dry = intro2_type9_first_query_owner_for_birth(9, 9);
  const auto on_land = dry->evidence_for_frame_with_descriptor(PEOPLE, dry_ground, at, ahead, lateral, forward, 1);
  EXPECT_EQ(on_land.probe_classes, (std::array<std::uint16_t, 4>{}));
  EXPECT_EQ(on_land.probe_heights_raw, (std::array<std::int16_t, 3>{}));
  Type9SubDRuntime steady;
  ASSERT_EQ(apply_type9_sub_d(PEOPLE, steady, on_land, 20000, 20000).code, Type9SubDOutcome::Code::Applied);
  EXPECT_EQ(steady.yaw_rate_raw, 0);
}

TEST(EvidenceForFrame, TheFirstClassifiedRequestPutsTheWindowAtTheFirstProbe) {
  const auto terrain = testkit::terrain_grid(testkit::flat_terrain(20, -1000));
  auto owner = intro2_type9_first_query_owner_for_birth(9, 9);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->cache.origin.kind, OriginKind::Intro2Type9FirstQueryReset);
  // The owner depends on the exact pair of type and seed; the next seed already gives none.
  EXPECT_FALSE(intro2_type9_first_query_owner_for_birth(9, 10));
  // Facing +z with lateral +x: the first probe lies 127 ahead and 63 to -x;
  // the others lie inside the window it opens.
  const Q31Axis lateral = {0x7FFFFFFF, 0, 0};
  const Q31Axis forward = {0, 0, 0x7FFFFFFF};
  const RawPositionWords at = {0x2020, 0, 0x3040};
  const auto evidence =
      owner->evidence_for_frame_with_descriptor(PEOPLE, terrain, at, {0x2020, 0, 0x5000}, lateral, forward, 1);
  EXPECT_EQ(evidence.kind, 0);
  // 128 times a Q31 axis just under 1 rounds down to 127, and 64 to 63. The probe is thus at x
  // 0x2020 - 0x3F = 0x1FE1 and z 0x3040 + 0x7F = 0x30BF, in cell (0x1F, 0x30).
  EXPECT_EQ(owner->cache.origin, GenericSubDClassifierOrigin::known(0x1F, 0x30));
  // From the seed of 9 the counter moves by one for the whole frame, not once for each of its four
  // probes.
  EXPECT_EQ(owner->cache.stagger_counter, 10);
  // Plain ground ahead: no turn by the heights, none worked out.
  EXPECT_EQ(evidence.probe_classes, (std::array<std::uint16_t, 4>{}));
  EXPECT_EQ(evidence.probe_heights_raw, (std::array<std::int16_t, 3>{}));

  // Backing up (scale -1), the probes lie behind: the window opens a row lower.
  auto backing = intro2_type9_first_query_owner_for_birth(9, 9);
  (void)backing->evidence_for_frame_with_descriptor(PEOPLE, terrain, at, {0x2020, 0, 0x5000}, lateral, forward, -1);
  // Now z is 0x3040 - 0x7F = 0x2FC1, in row 0x2F. The column stays 0x1F, so the scale turns the
  // forward offset around but not the lateral one.
  EXPECT_EQ(backing->cache.origin, GenericSubDClassifierOrigin::known(0x1F, 0x2F));

  // An unresolved owner classifies nothing.
  Type9SubDFrameOwner unresolved;
  EXPECT_EQ(unresolved.evidence_for_frame_with_descriptor(PEOPLE, terrain, at, at, lateral, forward, 1).kind, 3);
  // Comparing the whole owner shows that the stagger counter has not advanced either, besides the
  // rows and the origin being untouched.
  EXPECT_EQ(unresolved, Type9SubDFrameOwner{});
}

}  // namespace qel_game::common_mover::sub_d::sub_d_test
