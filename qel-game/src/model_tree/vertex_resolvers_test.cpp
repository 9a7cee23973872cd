/*
 * Checks how model vertices are settled on a terrain or water surface, how slots that depend on an
 * external frame are answered, and which faces are admitted. Most tests start from one flat grid
 * and one ready-made setup, change the few fields they are about, build a resolver from the result
 * and compare exact integers or doubles. The stub sources record what they were asked, so a test
 * can tell an answer that was kept from one that was fetched again. The last test covers the
 * frontend resolver, which does no pinning.
 */
#include "qel_game/model_tree/vertex_resolvers.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qel_game::model_tree::vertex_resolvers_test {
namespace {

using qel_formats::models::Vec3i;
using qel_formats::models::vertex::ModelNativeVertexBoundary;
using qel_formats::terrain::TerrainGrid;
namespace vk = qel_formats::models::vertex_kind;

// Flat ground at raw height -128 under a sea at 256.
TerrainGrid sea_over_ground() {
  TerrainGrid grid;
  // One cell for each pair of high coordinate bytes. A height step is 32 raw units, so -4 gives
  // the ground at -128.
  grid.cells.assign(256 * 256, {static_cast<std::uint8_t>(-4), 0, 0});
  // The two bytes form the sea level with the low byte first: 0x00, 0x01 is 0x0100 = 256.
  grid.header[1] = 0x00;
  grid.header[2] = 0x01;
  return grid;
}

ResolvedModelSlot native_source(Point q) {
  ResolvedModelSlot source;
  source.native_point = q;
  return source;
}

// Holds a pointer to `terrain`, so the grid must outlive the setup and a resolver built from it.
// The viewport origin is off zero in x and z, so raw world points and viewport-relative ones
// cannot be confused; in y the two are equal.
WorldModelVertexResolver::Setup native_setup(const TerrainGrid& terrain, std::int32_t slope_x = 0) {
  WorldModelVertexResolver::Setup setup;
  NativeModelFrame frame;
  frame.unrotated = true;
  setup.native_frame = frame;
  setup.viewport.origin = {1000, 0, 2000};
  setup.surface = SurfaceContext{&terrain, 0, slope_x, 0, 0};
  setup.camera_present = true;
  // At 100 the camera leaves sizes as they are; the float test below passes 200 and gets halves.
  setup.camera = CameraBlock::identity({0, 0, 0}, 100);
  return setup;
}

TEST(WorldModelVertexResolver, PinsNativeVerticesToTheSurface) {
  const TerrainGrid terrain = sea_over_ground();
  struct Case {
    const char* what;
    bool surface;
    std::int32_t y;        // raw, relative to the viewport at y 0
    std::int32_t slope_x;  // Q31
    Point landed;          // relative to the viewport
    std::uint8_t on_water;
  };
  // With `surface` set, a point 100 above the sea keeps its height and counts as on the water,
  // while one 200 above falls to 256 and does not. The slant moves x by the fall times the Q31
  // slope: 200 × 0.5 = 100, so 5 becomes 105. Without `surface` the sea and the slope are both
  // ignored, and even a point at 20000 drops straight to -128.
  const Case cases[] = {
      {"100 above the sea: stays on the water", true, 356, 0, {5, 356, 7}, 1},
      {"200 above the sea: down to the water", true, 456, 0, {5, 256, 7}, 0},
      {"sliding along the slant on the way down", true, 456, 0x40000000, {105, 256, 7}, 0},
      {"far below the sea: onto the terrain", true, 0, 0, {5, -128, 7}, 0},
      {"an alias far above drops to the terrain", false, 20000, 0x40000000, {5, -128, 7}, 0},
  };
  for (const Case& c : cases) {
    WorldModelVertexResolver resolver(native_setup(terrain, c.slope_x));
    const auto out = resolver.resolve_vertex_raw(c.surface, native_source({5, c.y, 7}));
    ASSERT_TRUE(out) << c.what;
    EXPECT_EQ(out->native_point, c.landed) << c.what;
    EXPECT_EQ(out->on_water_surface, c.on_water) << c.what;
    // Repeats the request, not the outcome: the point that lands on the terrain from below the sea
    // still reports 1.
    EXPECT_EQ(out->wave_surface, c.surface ? 1 : 0) << c.what;
    // World units: the eye is at the world origin, so the relative raw point / 256.
    const std::array<double, 3> world = {c.landed[0] / 256.0, c.landed[1] / 256.0, c.landed[2] / 256.0};
    EXPECT_EQ(out->world_point, world) << c.what;
    EXPECT_EQ(out->position, world) << c.what << ": the identity camera projects a point onto itself";
  }

  // The same point resolves in the first table row, so the empty result comes from the missing
  // camera alone. A missing surface context is refused too, even for an alias.
  WorldModelVertexResolver::Setup no_camera = native_setup(terrain);
  no_camera.camera_present = false;
  EXPECT_FALSE(WorldModelVertexResolver(no_camera).resolve_vertex_raw(true, native_source({5, 356, 7})));
  WorldModelVertexResolver::Setup no_surface = native_setup(terrain);
  no_surface.surface.reset();
  EXPECT_FALSE(WorldModelVertexResolver(no_surface).resolve_vertex_raw(false, native_source({5, 356, 7})));
}

// With no native frame and no native point, the pinning runs on the world position: x and z stay,
// and y goes to the ground at -128 / 256 = -0.5.
TEST(WorldModelVertexResolver, FloatVerticesWithAWorldPosition) {
  const TerrainGrid terrain = sea_over_ground();
  WorldModelVertexResolver::Setup setup = native_setup(terrain);
  setup.native_frame.reset();
  setup.camera = CameraBlock::identity({1, 2, 3}, 200);
  WorldModelVertexResolver resolver(setup);
  ResolvedModelSlot source;
  source.world_point = std::array<double, 3>{10.0, 50.0, 20.0};
  const auto alias = resolver.resolve_vertex_raw(false, source);
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->world_point, (std::array<double, 3>{10.0, -0.5, 20.0}));
  // Worked through: (10 - 1) / 2 = 4.5, (-0.5 - 2) / 2 = -1.25 and (20 - 3) / 2 = 8.5.
  EXPECT_EQ(alias->position, (std::array<double, 3>{4.5, -1.25, 8.5})) << "half of the offset from the camera";
  EXPECT_FALSE(alias->native_point);
}

// Gives the same preset answer to every question and logs each parameter. An unset `answer` stands
// for a source that declines.
class CountingSource final : public ExternalFrameSource {
 public:
  std::optional<ExternalFrameAnswer> answer;
  std::vector<std::uint16_t> asked;
  std::optional<ExternalFrameAnswer> resolve_parameter(std::uint16_t parameter, const NativeSlotLookup&) override {
    asked.push_back(parameter);
    return answer;
  }
};

// Runs once with a source that declines and once with one that answers. Both must be asked a
// single time over three calls, so a refusal has to be remembered just like an answer.
TEST(WorldModelVertexResolver, ExternalFrameSlotsAskTheSourceOncePerSlot) {
  const TerrainGrid terrain = sea_over_ground();
  qel_formats::models::vertex::PainterSlotCache cache;
  const std::vector<VertexSlot> slots;
  qel_formats::models::VariableBanks banks{};
  auto slot_resolver = qel_formats::models::vertex::SlotResolver::with_linked(slots, banks, {}, cache);
  qel_formats::models::StreamStats stats;
  const ResolveSlotCallback callback = slot_resolver.compute(stats);

  for (const bool present : {false, true}) {
    CountingSource source;
    // The first triple is the world point, the second the raw world point. Less the viewport
    // origin, x is 70000, which wraps to 4464, and z is -3.
    if (present) source.answer = ExternalFrameAnswer{{4, 5, 6}, {1000 + 70000, 30, 2000 - 3}};
    WorldModelVertexResolver::Setup setup = native_setup(terrain);
    setup.external_frame = &source;
    WorldModelVertexResolver resolver(setup);
    for (int i = 0; i < 3; ++i) {
      const auto out = resolver.resolve_external_frame_raw(9, 0x0002'0001'8007, callback);
      ASSERT_EQ(out.has_value(), present);
      if (!out) continue;
      EXPECT_EQ(out->world_point, (std::array<double, 3>{4, 5, 6}));
      // The raw point relative to the viewport, wrapped to 16 bits.
      EXPECT_EQ(out->native_point, (Point{70000 - 65536, 30, -3}));
    }
    // Only the low 16 bits of the packed slot value, 0x8007, reach the source as the parameter.
    EXPECT_EQ(source.asked, std::vector<std::uint16_t>{0x8007}) << present;
    EXPECT_TRUE(resolver.owns_external_frame_slots());
  }
}

// Answers each parameter with a world point of its own, x equal to the parameter.
class ParameterSource final : public ExternalFrameSource {
 public:
  std::vector<std::uint16_t> asked;
  std::optional<ExternalFrameAnswer> resolve_parameter(std::uint16_t parameter, const NativeSlotLookup&) override {
    asked.push_back(parameter);
    return ExternalFrameAnswer{{static_cast<float>(parameter), 0, 0}, {1000 + parameter, 0, 2000}};
  }
};

// Guards against answers being dropped or mixed up when one node has many such slots. The distinct
// x of each answer exposes a wrong entry, and the log exposes a repeated question.
TEST(WorldModelVertexResolver, EveryExternalFrameSlotOfABusyNodeKeepsItsOwnAnswer) {
  const TerrainGrid terrain = sea_over_ground();
  qel_formats::models::vertex::PainterSlotCache cache;
  const std::vector<VertexSlot> slots;
  qel_formats::models::VariableBanks banks{};
  auto slot_resolver = qel_formats::models::vertex::SlotResolver::with_linked(slots, banks, {}, cache);
  qel_formats::models::StreamStats stats;
  const ResolveSlotCallback callback = slot_resolver.compute(stats);

  ParameterSource source;
  WorldModelVertexResolver::Setup setup = native_setup(terrain);
  setup.external_frame = &source;
  WorldModelVertexResolver resolver(setup);
  // Twelve slots, asked in two rounds, the second in reverse order.
  std::vector<std::uint16_t> expected_asked;
  for (const bool second : {false, true}) {
    for (std::uint16_t k = 0; k < 12; ++k) {
      const std::uint16_t parameter = second ? static_cast<std::uint16_t>(11 - k) : k;
      // Slot number and parameter differ on purpose, for example slot 6 with parameter 3, so the
      // two cannot stand in for each other unnoticed.
      const auto out = resolver.resolve_external_frame_raw(static_cast<std::uint16_t>(2 * parameter), parameter,
                                                           callback);
      ASSERT_TRUE(out.has_value()) << parameter;
      EXPECT_EQ(out->world_point, (std::array<double, 3>{static_cast<double>(parameter), 0, 0})) << parameter;
      EXPECT_EQ(out->native_point, (Point{parameter, 0, 0})) << parameter;
      // Only the first round may add questions; the reversed second round has to be served from
      // what the resolver kept.
      if (!second) expected_asked.push_back(parameter);
    }
  }
  EXPECT_EQ(source.asked, expected_asked) << "each slot asks its source once";
}

TEST(WorldModelVertexResolver, FaceAdmission) {
  const TerrainGrid terrain = sea_over_ground();
  CountingSource source;
  struct Case {
    const char* what;
    bool admit_all;
    bool with_source;
    std::optional<Point> selection;
    bool camera;
    Vec3i point, normal;
    bool admitted;
  };
  // The first two rows use the geometry that is refused in the fourth, so they pass only because
  // of the flag or the absent source. Rows three and four differ in the selection alone. In the
  // fifth the normal points toward an eye at the origin, yet without a selection or a camera there
  // is nothing to test against and the face is refused. In the float rows, point · normal is -10
  // when admitted and +10 when refused.
  const Case cases[] = {
      {"admit all", true, true, Point{0, 0, 0}, true, {0, 0, 10}, {0, 0, 1}, true},
      {"no external frame", false, false, Point{0, 0, 0}, true, {0, 0, 10}, {0, 0, 1}, true},
      {"facing the native viewer", false, true, Point{0, 0, -20}, true, {0, 0, 10}, {0, 0, 1}, true},
      {"facing away natively", false, true, Point{0, 0, 0}, true, {0, 0, 10}, {0, 0, 1}, false},
      {"no selection, no camera", false, true, std::nullopt, false, {0, 0, -10}, {0, 0, 1}, false},
      {"float test: facing the eye", false, true, std::nullopt, true, {0, 0, 10}, {0, 0, -1}, true},
      {"float test: facing away", false, true, std::nullopt, true, {0, 0, 10}, {0, 0, 1}, false},
  };
  for (const Case& c : cases) {
    WorldModelVertexResolver::Setup setup = native_setup(terrain);
    setup.admit_all_faces = c.admit_all;
    setup.external_frame = c.with_source ? &source : nullptr;
    setup.native_view_selection = c.selection;
    setup.camera_present = c.camera;
    EXPECT_EQ(WorldModelVertexResolver(setup).admit_face_raw(c.point, c.normal), c.admitted) << c.what;
  }
}

// A view point index is twice the slot number plus the side. Index 1 is the mirror side of slot 0,
// so x is -5 + 100 = 95. Index 2 is the external-frame slot, which yields the node origin relative
// to the viewport: 1040 - 1000 = 40.
TEST(WorldModelVertexResolver, NativeViewPointsAndFailures) {
  const TerrainGrid terrain = sea_over_ground();
  const std::vector<VertexSlot> slots = {{vk::POINT, 5, 6, 7}, {vk::EXTERNAL_FRAME, 0, 0, 0}, {vk::MIDPOINT, 0, 0, 2}};
  WorldModelVertexResolver::Setup setup = native_setup(terrain);
  setup.slots = slots;
  setup.native_frame->origin = {100, 0, 0};
  setup.native_node_origin = Point{1000 + 40, 50, 2000 + 60};
  WorldModelVertexResolver resolver(setup);
  EXPECT_EQ(resolver.resolve_native_view_point(1), (Vec3i{95, 6, 7}));
  EXPECT_EQ(resolver.resolve_native_view_point(2), (Vec3i{40, 50, 60}));
  // Index 4 is the midpoint slot, which has no native view point here, and index 6 is slot 3, past
  // the end of the table.
  EXPECT_EQ(resolver.resolve_native_view_point(4), std::nullopt);
  EXPECT_EQ(resolver.resolve_native_view_point(6), std::nullopt);
  // Comes from the native frame's origin, not from `native_node_origin`.
  EXPECT_EQ(resolver.native_node_origin_view(), (Vec3i{100, 0, 0}));

  const ModelNativeVertexFailure failure{{ModelNativeVertexBoundary::Kind::ViewUnavailable, 4, 5}, 8, 4};
  ModelNativeVertexFailure other_type = failure;
  other_type.boundary.type_flag = 6;
  // The last repeat arrives after a different failure, so dropping only adjacent duplicates would
  // not pass. A changed type flag alone makes a failure distinct, and the order of first reports
  // is kept.
  for (const auto& f : {failure, failure, other_type, failure}) resolver.report_native_vertex_failure(f);
  EXPECT_EQ(resolver.native_failures(), (std::vector<ModelNativeVertexFailure>{failure, other_type}));
}

// Only `position` survives. The native point, the world point and the water flag of the source are
// cleared, whichever surface is asked for.
TEST(FrontendModelVertexResolver, PinnedVerticesStayWhereTheirSourceIs) {
  FrontendModelVertexResolver resolver{ModelJitterOwner{}};
  ResolvedModelSlot source;
  source.position = {1.5, 2.5, 3.5};
  source.native_point = Vec3i{1, 2, 3};
  source.world_point = std::array<double, 3>{9, 9, 9};
  source.on_water_surface = 1;
  for (const bool surface : {false, true}) {
    const auto out = resolver.resolve_vertex_raw(surface, source);
    ASSERT_TRUE(out);
    ResolvedModelSlot expected;
    expected.position = source.position;
    EXPECT_EQ(*out, expected) << surface;
  }
  EXPECT_TRUE(resolver.owns_process_random());
  EXPECT_FALSE(resolver.owns_native_view());
}

}  // namespace
}  // namespace qel_game::model_tree::vertex_resolvers_test
