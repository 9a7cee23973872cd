/*
 * Checks admission, fog fade and vertex resolution against values worked out by hand. The
 * admission and fade tests call their functions directly with tables of cases, while the
 * resolution tests build a small body with `Fixture`, change one aspect at a time and resolve it
 * again. Most use a level camera at the origin, so the distance in front is simply minus z.
 */
#include "qel_render/model_near.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "qel_formats/terrain.hpp"
#include "testkit/terrain_writer.hpp"

namespace qel_render::model_near::model_near_test {
namespace {

using camera::Vec3;

// A level camera at the origin looking along −z: right +x, up +y, back +z.
const camera::CameraRows LEVEL_ROWS{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
constexpr Vec3 ORIGIN{0, 0, 0};

// Marks the position as resolved; tests that need an unresolved vertex write the struct out.
ResolvedVertex at(float x, float y, float z) { return {1, x, y, z}; }

struct AdmissionCase {
  // 0 admits everything resolved, 1 measures in 256ths, and other values such as 2 and 7 measure
  // in hundredths.
  std::uint8_t mode;
  float in_front;  // world units in front of the camera plane
  bool admitted;
};
// Values sit close to both sides of each threshold, so a change from rounding to truncation fails
// here: 0.6351 gives 63.51 and passes as 64, while 0.6349 gives 63.49 and stays at 63.
constexpr AdmissionCase ADMISSION_CASES[] = {
    // Raw units: at least 64/256 in front, rounded half away from zero.
    {1, 0.25f, true},
    {1, 0.2499f, true},  // 63.97 rounds to 64
    {1, 0.248f, false},  // 63.49
    {1, 0.0f, false},
    {1, -3.0f, false},
    {1, 500.0f, true},
    // Hundredths: at least 0.64 in front.
    {2, 0.64f, true},
    {2, 0.6351f, true},
    {2, 0.6349f, false},
    {7, 0.62f, false},
    {7, 1.0f, true},
    // Off: behind the camera is fine too.
    {0, -5.0f, true},
    {0, 0.0f, true},
};

TEST(ModelNear, AdmissionByDistanceInFrontOfTheCamera) {
  for (const auto& c : ADMISSION_CASES) {
    // The x and y offsets are deliberately not zero: they lie in the camera plane and must not
    // change the distance.
    const ResolvedVertex world[] = {at(0.3f, -2.0f, -c.in_front)};
    const auto flags = vertex_admission(c.mode, world, {}, ORIGIN, LEVEL_ROWS.back);
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_EQ(flags[0], c.admitted ? 1 : 0) << "mode " << int(c.mode) << " at " << c.in_front;
  }
}

TEST(ModelNear, UnresolvedAndNonFiniteVerticesAreNeverAdmitted) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The first vertex has a good position but ok 0. The second would be infinitely far in front.
  // The third has its NaN in x, where the normal is 0, yet 0 × NaN is still NaN and spoils the
  // whole sum. Only the last is ordinary.
  const ResolvedVertex world[] = {{0, 0, 0, -10}, at(0, 0, -inf), at(nan, 0, -10), at(0, 0, -10)};
  for (const std::uint8_t mode : {0, 1, 2}) {
    EXPECT_EQ(vertex_admission(mode, world, {}, ORIGIN, LEVEL_ROWS.back), (std::vector<std::uint8_t>{0, 0, 0, 1}))
        << int(mode);
  }
  EXPECT_TRUE(vertex_admission(1, {}, {}, ORIGIN, LEVEL_ROWS.back).empty());
}

// Kind 5 stands for any kind above 1; the code tests only that the kind is greater than that.
ModelVertexSlot derived_from(std::uint16_t first, std::uint16_t second) { return {5, first, second, {}}; }

struct DerivedCase {
  const char* what;
  std::vector<ResolvedVertex> world;
  std::vector<ModelVertexSlot> slots;
  std::vector<std::uint8_t> admitted;
};

// Derived vertices are often placed on the opposite side from their parents, so judging them by
// their own position would give a different flag. In the chain case vertex 3 lies behind the
// camera but is admitted, because vertex 2 and vertex 0 are.
TEST(ModelNear, DerivedVerticesFollowTheirParents) {
  const ResolvedVertex front = at(0, 0, -10);
  const ResolvedVertex behind = at(0, 0, 10);
  const DerivedCase cases[] = {
      {"a derived vertex in front with a parent behind",
       {front, behind, front},
       {{}, {}, derived_from(0, 1)},
       {1, 0, 0}},
      {"a derived vertex behind with both parents in front",
       {front, front, behind},
       {{}, {}, derived_from(0, 1)},
       {1, 1, 1}},
      {"a chain of derived vertices",
       {front, behind, front, behind},
       {{}, {}, derived_from(0, 0), derived_from(2, 0)},
       {1, 0, 1, 1}},
      {"a cycle between two derived vertices",
       {front, front, front},
       {{}, derived_from(2, 0), derived_from(1, 0)},
       {1, 0, 0}},
      {"a parent beyond the list", {front, front}, {{}, derived_from(0, 9)}, {1, 0}},
      {"slot kind 1 is judged by its own place", {behind, front}, {{1, 0, 0, {}}, {1, 0, 0, {}}}, {0, 1}},
      {"a vertex without a slot entry", {front, behind, front}, {derived_from(1, 1)}, {0, 0, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vertex_admission(1, c.world, c.slots, ORIGIN, LEVEL_ROWS.back), c.admitted) << c.what;
  }
}

TEST(ModelNear, ALongChainOfDerivedVerticesIsJudgedWithoutDeepRecursion) {
  // Every vertex derives from the one after it; the first one's answer runs
  // through the whole chain down to the last, an ordinary vertex.
  constexpr std::size_t n = 60000;
  std::vector<ResolvedVertex> world(n, at(0, 0, -10));
  std::vector<ModelVertexSlot> slots(n);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    // Both parents are the same vertex, so the second question is answered from the memo and not
    // by walking the chain again.
    slots[i] = derived_from(static_cast<std::uint16_t>(i + 1), static_cast<std::uint16_t>(i + 1));
  }
  // Judging vertex 0 opens the whole chain before any answer is known; the vertices after it then
  // find theirs in the memo.
  const auto flags = vertex_admission(1, world, slots, ORIGIN, LEVEL_ROWS.back);
  EXPECT_EQ(std::count(flags.begin(), flags.end(), 1), static_cast<std::ptrdiff_t>(n));
  // Moving only the last vertex behind the camera must turn every flag, since each answer rests on
  // it.
  world[n - 1] = at(0, 0, 10);
  const auto refused = vertex_admission(1, world, slots, ORIGIN, LEVEL_ROWS.back);
  EXPECT_EQ(std::count(refused.begin(), refused.end(), 0), static_cast<std::ptrdiff_t>(n));
}

struct FadeCase {
  std::int32_t raw_depth;
  std::uint8_t fade;
};

TEST(ModelNear, DepthFadeOverWorldUnits) {
  const DepthFadeParams fog{false, 0, 0, 60.0f, 400.0f, {}, true};
  // The fade is floor((x − 60) / 340 × 256). At 230 that is exactly 128, at 398 it is 254.49 and
  // gives 254, and at 399 it is 255.25 and gives 255, so the top value is reached before the far
  // end.
  constexpr FadeCase cases[] = {
      {0, 0},           {59 * 256, 0},    {60 * 256, 0},    {61 * 256, 0},  // 0.75 of a step rounds down to 0
      {230 * 256, 128}, {398 * 256, 254}, {399 * 256, 255}, {400 * 256, 255}, {5000 * 256, 255}, {-100 * 256, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(depth_fade_byte(fog, c.raw_depth), c.fade) << c.raw_depth;

  // A fog that starts where it ends is a wall.
  const DepthFadeParams wall{false, 0, 0, 100.0f, 100.0f, {}, true};
  // With equal bounds there is no range to divide by; the start itself already counts as full fog.
  EXPECT_EQ(depth_fade_byte(wall, 99 * 256), 0);
  EXPECT_EQ(depth_fade_byte(wall, 100 * 256), 255);
  EXPECT_EQ(depth_fade_byte(wall, 120 * 256), 255);
}

TEST(ModelNear, DepthFadeOverHundredthsByTheIntegerRule) {
  // The float bounds are filled in too but play no part while `centi` is set; the fade runs from
  // 6000 to 40000 hundredths.
  const DepthFadeParams fog{true, 6000, 40000, 60.0f, 400.0f, {}, true};
  // Each step is 16777216 / 34000 = 493 after truncation. D = 39000 gives 493 × 33000 = 16269000,
  // shifted down by 16 bits to 248. The extreme depths check that very large values on either side
  // end in 255 and 0.
  constexpr FadeCase cases[] = {
      {15360, 0},                   // 60 units: D = 6000
      {15000, 0},    {58880, 127},  // D = 23000: ((16777216 / 34000) × 17000) >> 16
      {99840, 248},                 // D = 39000
      {102399, 255},                // D = 40000 after rounding
      {102400, 255}, {INT32_MAX, 255}, {INT32_MIN, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(depth_fade_byte(fog, c.raw_depth), c.fade) << c.raw_depth;
  const DepthFadeParams wall{true, 6000, 6000, 0, 0, {}, true};
  EXPECT_EQ(depth_fade_byte(wall, 15350), 0);    // D = 5996
  // 15359 / 256 × 100 is 5999.6, so the depth is rounded before it is compared with the start;
  // truncating would give 0.
  EXPECT_EQ(depth_fade_byte(wall, 15359), 255);  // D = 6000 after rounding
}

TEST(ModelNear, EdgeEndpointsFadeOnlyWhenFogReachesTheModel) {
  DepthFadeParams fog{false, 0, 0, 60.0f, 400.0f, {}, true};
  // The second depth lies beyond the far end, so the two endpoints get different bytes and a
  // swapped order would show.
  EXPECT_EQ(edge_endpoint_fade_bytes(fog, 230 * 256, 500 * 256), (std::pair<std::uint8_t, std::uint8_t>{128, 255}));
  fog.active = false;
  // The same depths as above now give zeros, so the result depends on `active` alone.
  EXPECT_EQ(edge_endpoint_fade_bytes(fog, 230 * 256, 500 * 256), (std::pair<std::uint8_t, std::uint8_t>{0, 0}));
  // Ten units in front become 10 × 256 = 2560; the sideways offsets 3 and 4 do not count.
  EXPECT_EQ(raw_view_depth(at(3, 4, -10), ORIGIN, LEVEL_ROWS.back), 2560);
  EXPECT_EQ(raw_view_depth(at(std::numeric_limits<float>::quiet_NaN(), 0, 0), ORIGIN, {1, 0, 0}), 0);
}

// A body of the given positions and kinds, placed at `origin` twice its size
// and turned a quarter about y.
struct Fixture {
  // These lists are kept beside `body` so that they live as long as the submission that is
  // assigned from them.
  std::vector<std::array<double, 3>> vertices;
  std::vector<std::uint16_t> kinds;
  // The constructor does not attach `slots` or `hidden`; a test that fills them must also assign
  // them to `body` before resolving.
  std::vector<ModelVertexSlot> slots;
  std::vector<std::uint8_t> hidden;
  ModelBodySubmission body;

  Fixture(std::vector<std::array<double, 3>> v, std::vector<std::uint16_t> k)
      : vertices(std::move(v)), kinds(std::move(k)) {
    body.vertices = vertices;
    body.vertex_kinds = kinds;
    // With these rows a local (x, y, z) turns into (z, y, −x) before the origin is added.
    body.basis = {0, 0, 1, 0, 1, 0, -1, 0, 0};
    body.origin = {10, 0, -20};
    body.scale = 200;
    body.admission_mode = 1;
  }
};

// The tolerance allows for single precision rounding, including positions that went from world to
// local and back.
void expect_near(const ResolvedVertex& v, const Vec3& p, const char* what) {
  EXPECT_EQ(v.ok, 1u) << what;
  EXPECT_NEAR(v.x, p[0], 1e-4) << what;
  EXPECT_NEAR(v.y, p[1], 1e-4) << what;
  EXPECT_NEAR(v.z, p[2], 1e-4) << what;
}

TEST(ModelNear, OrdinaryVerticesArePlacedByTheBodyTransform) {
  // The kinds list holds one entry for two vertices, so the second also covers a vertex without a
  // kind.
  Fixture f({{1, 2, 3}, {0, 0, 0}}, {0});
  f.hidden = {0, 1};
  f.body.hidden_vertices = f.hidden;
  const auto r = resolve_model_vertices(f.body, ORIGIN, LEVEL_ROWS);
  expect_near(r.local[0], {1, 2, 3}, "local");
  // (1, 2, 3) × 2 turned: x' = z, z' = −x.
  expect_near(r.world[0], {16, 4, -22}, "world");
  EXPECT_EQ(r.admitted[0], 1);
  EXPECT_EQ(r.local[1].ok, 0u);
  EXPECT_EQ(r.world[1].ok, 0u);
  EXPECT_EQ(r.admitted[1], 0);
}

TEST(ModelNear, ExternalFrameVerticesTakeTheCallersPositions) {
  // The x coordinates serve as slot numbers here, each covering a different outcome: out of range,
  // fractional, absent and slightly negative.
  Fixture f({{40, 0, 0}, {3.7, 0, 0}, {4.2, 0, 0}, {-0.5, 0, 0}}, {14, 14, 14, 14});
  f.body.external_frame.kind = ExternalFrame::Kind::Slots;
  f.body.external_frame.slots[3] = {1, {12, 1, -30}};
  f.body.external_frame.slots[0] = {1, {5, 5, 5}};
  const auto r = resolve_model_vertices(f.body, ORIGIN, LEVEL_ROWS);
  // Index 40 is beyond the slots: the own position, placed by the transform.
  expect_near(r.local[0], {40, 0, 0}, "slot 40 local");
  expect_near(r.world[0], {10, 0, -100}, "slot 40 world");
  // 3.7 names slot 3.
  expect_near(r.world[1], {12, 1, -30}, "slot 3 world");
  // The inverse by hand: (12, 1, −30) less the origin is (2, 1, −10), turned back it is (10, 1,
  // 2), and halved (5, 0.5, 1).
  expect_near(r.local[1], {5, 0.5, 1}, "slot 3 local");
  // Slot 4 is absent; −0.5 truncates to slot 0.
  expect_near(r.local[2], {4.2f, 0, 0}, "absent slot");
  expect_near(r.world[3], {5, 5, 5}, "slot 0");

  f.body.external_frame = ExternalFrame::at({12, 1, -30});
  const auto point = resolve_model_vertices(f.body, ORIGIN, LEVEL_ROWS);
  // A point frame ignores the coordinates, so all four vertices land on the same place.
  for (std::size_t i = 0; i < 4; ++i) expect_near(point.world[i], {12, 1, -30}, "point");
}

TEST(ModelNear, SkyPinsHangBelowTheCameraUnderPolicyTwo) {
  // The second vertex has the same position but an ordinary kind, so it shows where the pin would
  // be without the policy.
  Fixture f({{2, 5, 3}, {2, 5, 3}}, {13, 0});
  f.body.vertex_policy = 2;
  const Vec3 camera_at{1, 50, 2};
  // A camera looking down at 45 degrees along −z.
  const float h = std::numbers::sqrt2_v<float> / 2;
  const camera::CameraRows rows{{1, 0, 0}, {0, h, -h}, {0, h, h}};
  const auto r = resolve_model_vertices(f.body, camera_at, rows);
  ASSERT_EQ(r.world[0].ok, 1u);
  const Vec3 d_pin{r.world[0].x - camera_at[0], r.world[0].y - camera_at[1], r.world[0].z - camera_at[2]};
  const Vec3 d_own{r.world[1].x - camera_at[0], r.world[1].y - camera_at[1], r.world[1].z - camera_at[2]};
  const auto along = [](const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  // Right and back offsets must match the ordinary vertex; only the offset along up is replaced.
  EXPECT_NEAR(along(d_pin, rows.right), along(d_own, rows.right), 1e-3);
  EXPECT_NEAR(along(d_pin, rows.back), along(d_own, rows.back), 1e-3);
  EXPECT_NEAR(along(d_pin, rows.up), -127.99609375, 1e-3);

  // Policy 0 drops sky pins, policy 1 keeps them where they are.
  f.body.vertex_policy = 0;
  EXPECT_EQ(resolve_model_vertices(f.body, camera_at, rows).local[0].ok, 0u);
  f.body.vertex_policy = 1;
  expect_near(resolve_model_vertices(f.body, camera_at, rows).local[0], {2, 5, 3}, "policy 1");
  // Overlay vertices place kinds 12 and 13 like any other.
  f.body.vertex_policy = 0;
  f.body.use_overlay_vertices = 1;
  // Policy 0 alone dropped this pin a few lines earlier, so the overlay flag must be what keeps
  // it.
  expect_near(resolve_model_vertices(f.body, camera_at, rows).local[0], {2, 5, 3}, "overlay");
}

TEST(ModelNear, GroundVerticesSitOnTheTerrainUnderPolicyThree) {
  testkit::TerrainSpec blueprint;
  blueprint.sea_level(-4000);
  for (auto& cell : blueprint.cells) cell = {16, 0, 0};  // 2 world units high
  const qel_formats::terrain::TerrainGrid grid{blueprint.cells, blueprint.header};

  Fixture f({{1, 9, 3}, {1, 9, 3}}, {12, 13});
  f.body.vertex_policy = 3;
  // Policy 3 without a surface leaves both kinds unresolved; they do not fall back to their own
  // position.
  EXPECT_EQ(resolve_model_vertices(f.body, ORIGIN, LEVEL_ROWS).local[0].ok, 0u) << "no surface";
  EXPECT_EQ(resolve_model_vertices(f.body, ORIGIN, LEVEL_ROWS).local[1].ok, 0u) << "no surface";

  f.body.world_surface = projection::WorldSurfaceProjection::from_direction(grid, {0, -256, 0}, 0);
  const auto r = resolve_model_vertices(f.body, ORIGIN, LEVEL_ROWS);
  // Same x and z in the world, at the ground's height.
  expect_near(r.world[0], {16, 2, -22}, "alias");
  expect_near(r.world[1], {16, 2, -22}, "sky pin on the surface");
  // Under other policies kind 12 keeps its place.
  f.body.vertex_policy = 2;
  // The own height 9 doubled gives 18, which tells this result apart from the terrain's 2.
  expect_near(resolve_model_vertices(f.body, ORIGIN, LEVEL_ROWS).world[0], {16, 18, -22}, "policy 2");
}

TEST(ModelNear, WorldSlotsKeepTheirWorldPositionOnlyWhenResolvedLocally) {
  Fixture f({{1, 2, 3}, {1, 2, 3}}, {0, 0});
  // Both slots give the same world position, far from the (16, 4, −22) the body transform would
  // produce, so only the hidden flag separates the two results.
  f.slots = {{1, 0, 0, {100, 7, -300}}, {1, 0, 0, {100, 7, -300}}};
  f.hidden = {0, 1};
  f.body.vertex_slots = f.slots;
  f.body.hidden_vertices = f.hidden;
  const auto r = resolve_model_vertices(f.body, ORIGIN, LEVEL_ROWS);
  expect_near(r.world[0], {100, 7, -300}, "slot kind 1");
  EXPECT_EQ(r.world[1].ok, 0u);
}

}  // namespace
}  // namespace qel_render::model_near::model_near_test
