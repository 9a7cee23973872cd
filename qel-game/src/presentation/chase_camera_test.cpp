#include "qel_game/presentation/chase_camera.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <tuple>
#include <vector>

#include "qel_core/fatal.hpp"
#include "testkit/terrain_grid.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::chase_camera::chase_camera_test {
namespace {

constexpr std::int32_t ONE = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t MINUS_ONE = std::numeric_limits<std::int32_t>::min();
constexpr std::uint16_t MID = 0x8000;

// The craft level and facing north: lateral +x, up +y, forward +z.
hover::HoverBasis level_north() { return {{ONE, 0, 0}, {0, ONE, 0}, {0, 0, ONE}}; }

ChaseCameraSubject craft_at(std::int16_t y, hover::HoverBasis basis = level_north()) {
  ChaseCameraSubject s;
  s.basis = basis;
  s.position_xy = MID | std::uint32_t{static_cast<std::uint16_t>(y)} << 16;
  s.position_z = MID;
  return s;
}

// The springs do not move in a frame of no time, so the first update of a
// fresh state shows the targets themselves.
struct Targets {
  std::array<std::uint16_t, 3> eye;
  std::array<std::uint16_t, 3> look_at;
  float distance;
};

Targets first_targets(const ChaseCameraSubject& subject, const ChaseCameraGround* ground) {
  ChaseCameraState state;
  ChaseCameraFrame frame;
  const float distance = state.update(frame, subject, ground, 0);
  EXPECT_EQ(frame.distance, distance);
  return {state.eye.position, state.look_at.position, distance};
}

std::uint16_t at(std::int32_t offset_from_mid) { return static_cast<std::uint16_t>(MID + offset_from_mid); }
std::uint16_t raw(std::int32_t v) { return static_cast<std::uint16_t>(v); }

TEST(ChaseCamera, DistanceSettingTiltAndOffset) {
  struct Case {
    const char* what;
    std::uint8_t setting;
    std::int32_t extra;
    std::int32_t look_offset;
    hover::HoverBasis basis;
    std::uint16_t eye_x;
    std::uint16_t eye_z;
    float distance;
  };
  // Facing east the lateral axis has no x: no tilt.
  const hover::HoverBasis east = {{0, 0, MINUS_ONE}, {0, ONE, 0}, {ONE, 0, 0}};
  const hover::HoverBasis banked = {{MINUS_ONE, 0, 0}, {0, ONE, 0}, {0, 0, ONE}};
  const hover::HoverBasis banked_upside_down = {{MINUS_ONE, 0, 0}, {0, -1, 0}, {0, 0, ONE}};
  const Case cases[] = {
      // 2048 raw (8 units): (2^31 - 1) × 2048 >> 31 puts the eye 2047 south, not 2048.
      {"setting 0", 0, 0, 0, level_north(), MID, at(-2047), 8.0f},
      {"setting 5", 5, 0, 0, east, MID, at(-2527), 2528.0f / 256},
      {"settings above 10 count as 10", 200, 0, 0, east, MID, at(-3007), 3008.0f / 256},
      // Level and facing north the tilt -479 takes back nearly all of 96 × 5.
      {"setting 5 flying north", 5, 0, 0, level_north(), MID, at(-2048), 2049.0f / 256},
      {"lateral axis along -x", 5, 0, 0, banked, MID, at(-3007), 3008.0f / 256},
      {"the same upside down", 5, 0, 0, banked_upside_down, MID, at(-2047), 8.0f},
      {"extra distance", 0, 1000, 0, level_north(), MID, at(-3047), 3048.0f / 256},
      {"half the distance sideways", 0, 0, 1024, level_north(), at(-1024), at(-2047), 8.0f},
  };
  for (const Case& c : cases) {
    ChaseCameraSubject s = craft_at(0, c.basis);
    s.distance_setting = c.setting;
    s.extra_distance = c.extra;
    s.look_offset = c.look_offset;
    const Targets t = first_targets(s, nullptr);
    EXPECT_EQ(t.eye, (std::array<std::uint16_t, 3>{c.eye_x, 0, c.eye_z})) << c.what;
    // One unit ahead along the craft's forward axis.
    const std::array<std::uint16_t, 3> ahead = c.basis.forward[0] > 0 ? std::array<std::uint16_t, 3>{at(249), 0, MID}
                                                                      : std::array<std::uint16_t, 3>{MID, 0, at(249)};
    EXPECT_EQ(t.look_at, ahead) << c.what;
    EXPECT_EQ(t.distance, c.distance) << c.what;
  }
}

TEST(ChaseCamera, LooksNorthEvenWhenTheCraftFacesSouth) {
  ChaseCameraSubject s = craft_at(0, {{ONE, 0, 0}, {0, ONE, 0}, {0, 0, MINUS_ONE}});
  s.extra_distance = -1900;  // 148 raw behind: the point ahead of the craft lies south of the eye
  const Targets t = first_targets(s, nullptr);
  EXPECT_EQ(t.eye[2], at(-147));
  EXPECT_EQ(t.look_at[2], at(-147 + 256));
  // Facing south with room to spare, the point ahead stays where it is.
  s.extra_distance = 0;
  EXPECT_EQ(first_targets(s, nullptr).look_at[2], at(-250));
}

// The eye's base height over flat ground (no probe line is steeper than the
// base line here), against the craft's height, the ground and the sea.
TEST(ChaseCamera, EyeHeightKeepsAboveGroundAndSea) {
  struct Case {
    const char* what;
    std::int8_t ground_step;  // × 32 raw
    std::int16_t sea;
    std::int16_t craft_y;
    std::int16_t eye_y;
    std::uint16_t eye_z;
  };
  const Case cases[] = {
      // floor 0, base 1000 - 1000 / 3 = 667, a rise of 667 over the run of 3072.
      {"low over land", 0, -4000, 1000, 1101, 30767},
      // q = 0 + 2 × (3000 - 2560) = 880; base 3000 - 512.
      {"climbing away", 0, -4000, 3000, 3437, 30954},
      // 5120 or more above the ground: floor and base at the craft, flat line.
      {"high above", 0, -4000, 6000, 6000, at(-2047)},
      // Above a sea that covers the ground: the floor is 512 over the sea.
      {"over the sea", 0, 1000, 1200, 1512, at(-2047)},
      // Under water near the surface: floor and level at 512 below the sea.
      {"just under the surface", -63, 0, -300, -512, at(-2047)},
      // Deep: the floor sinks halfway toward the craft past 1024 below the sea.
      {"deep under water", -63, 0, -1400, -1212, at(-2047)},
      {"within 1024 of the sea", -63, 0, -1000, -1000, at(-2047)},
  };
  for (const Case& c : cases) {
    const auto grid = testkit::terrain_grid(testkit::flat_terrain(c.ground_step, c.sea));
    const ChaseCameraGround ground{&grid, {}, nullptr};
    const Targets t = first_targets(craft_at(c.craft_y), &ground);
    EXPECT_EQ(t.eye, (std::array<std::uint16_t, 3>{MID, raw(c.eye_y), c.eye_z})) << c.what;
  }
}

TEST(ChaseCamera, WithoutGroundTheEyeBaseIsTheCraftHeightAtZero) {
  // Ground and sea at -16000: r = 16000, q = 0, floor max(-15488, 0) = 0, base 0.
  EXPECT_EQ(first_targets(craft_at(0), nullptr).eye, (std::array<std::uint16_t, 3>{MID, 0, at(-2047)}));
}

// Records what the probe asks of the static objects' collision models.
class RecordingModels final : public ChaseCameraModelSource {
 public:
  std::optional<std::uint16_t> collision_model_height(std::uint16_t model, std::uint32_t kind,
                                                      std::int32_t corner_sum) const override {
    asked.emplace_back(model, kind, corner_sum);
    if (model == 102) return 500;
    return std::nullopt;
  }
  mutable std::vector<std::tuple<std::uint16_t, std::uint32_t, std::int32_t>> asked;
};

// Flat ground with a ridge of height step 40 across z cell 0x7C (896 to 1280
// raw behind a craft at z 0x8000), three columns wide.
testkit::TerrainSpec ridge_behind() {
  testkit::TerrainSpec t = testkit::flat_terrain(0, -4000);
  for (std::size_t x = 0x7F; x <= 0x81; ++x) t.cell(x, 0x7C)[0] = 40;
  return t;
}

TEST(ChaseCamera, ProbeRisesOverARidgeAndItsObjects) {
  std::vector<qel_formats::anim_frames::AnimFrameRecord> objects(8);
  objects[5] = {{100, 101, 102, 103}, 7, 2};
  objects[6] = {{102, 102, 102, 102}, 11, 0};  // looked through
  objects[7] = {{102, 102, 102, 102}, 28, 0};  // looked through
  RecordingModels models;
  struct Case {
    const char* what;
    std::uint8_t object;
    std::uint8_t flags;
    std::int16_t eye_y;
    std::uint16_t eye_z;
    std::size_t asked;
  };
  const Case cases[] = {
      // The line over the ridge's far edge (rise 348 over 1280) beats the base line.
      {"bare ridge", 0, 0, 1204, 30792, 0},
      // Entry (flags >> 3) & 3 = 2: model 102, 500 higher; rise 735 over 896.
      {"object on the ridge", 5, 0x10, 1966, 31184, 2},
      {"object of kind 11", 6, 0, 1204, 30792, 0},
      {"object of kind 28", 7, 0, 1204, 30792, 0},
      {"object byte past the table", 9, 0, 1204, 30792, 0},
      // Entry 0, model 100, adds nothing.
      {"object without a model height", 5, 0, 1204, 30792, 2},
  };
  for (const Case& c : cases) {
    testkit::TerrainSpec t = ridge_behind();
    t.cell(0x80, 0x7C)[1] = c.object;
    t.cell(0x80, 0x7C)[2] = c.flags;
    const auto grid = testkit::terrain_grid(t);
    const ChaseCameraGround ground{&grid, objects, &models};
    models.asked.clear();
    const Targets targets = first_targets(craft_at(1000), &ground);
    EXPECT_EQ(targets.eye, (std::array<std::uint16_t, 3>{MID, raw(c.eye_y), c.eye_z})) << c.what;
    ASSERT_EQ(models.asked.size(), c.asked) << c.what;
    for (const auto& [model, kind, corner_sum] : models.asked) {
      EXPECT_EQ(kind, 7u) << c.what;
      EXPECT_EQ(corner_sum, 80) << c.what;  // the two near corner bytes of the object's cell
      EXPECT_EQ(model, c.flags == 0 ? 100 : 102) << c.what;
    }
  }
}

TEST(ChaseCamera, ProbeNeedsTheWholeGrid) {
  auto grid = testkit::terrain_grid(testkit::flat_terrain(0, -4000));
  grid.cells.resize(100);
  const ChaseCameraGround ground{&grid, {}, nullptr};
  ChaseCameraState state;
  ChaseCameraFrame frame;
  EXPECT_THROW(state.update(frame, craft_at(1000), &ground, 20000), qel_core::FatalStop);
}

constexpr std::int32_t STEP_125_MS = 125000 * 2048;

TEST(SpringPoint, LeashHoldsAPointThatCannotKeepUp) {
  // At rest, 1000 behind its target on x: the force (1000 - 32) × 2048 / 480 =
  // 4130 gives 492 raw/s, drag leaves 434, which moves it 51 in 125 ms.
  SpringPoint free;
  free.step(1000, EYE_SPRING, STEP_125_MS, 0);
  EXPECT_EQ(free.velocity, (std::array<std::int16_t, 3>{434, 0, 0}));
  EXPECT_EQ(free.position, (std::array<std::uint16_t, 3>{51, 0, 0}));
  // Leashed, it ends exactly 512 from the target.
  SpringPoint leashed;
  leashed.step(1000, EYE_SPRING, STEP_125_MS, leash::X | leash::Z);
  EXPECT_EQ(leashed.velocity, free.velocity);
  EXPECT_EQ(leashed.position, (std::array<std::uint16_t, 3>{488, 0, 0}));
  // From the other side the leash pulls the other way, across the wrap.
  SpringPoint wrapped;
  wrapped.step(static_cast<std::uint16_t>(-1000), EYE_SPRING, STEP_125_MS, leash::X);
  EXPECT_EQ(wrapped.position[0], static_cast<std::uint16_t>(-488));
}

TEST(SpringPoint, StepRules) {
  // A stiff spring with a low speed limit, whose drag outweighs the motion.
  constexpr SpringParameters STIFF = {{{1, 100, 0, 512}, {1, 100, 0, 512}, {1, 100, 0, 512}}};
  struct Case {
    const char* what;
    const SpringParameters& parameters;
    std::int16_t velocity;
    std::int32_t distance;  // target - position on x
    std::int32_t time_step;
    std::int16_t velocity_after;
    std::int16_t moved;
  };
  const Case cases[] = {
      {"inside the dead zone", EYE_SPRING, 0, 32, STEP_125_MS, 0, 0},
      {"just past it", EYE_SPRING, 0, 33, STEP_125_MS, 0, 0},  // force 4, too small to show in 125 ms
      // Against the motion the force doubles: (200 - 32) × 2048 / 480 = 716, × 2;
      // -300 + 170 = -130, drag floor(-15.5) = -16.
      {"pulling back", EYE_SPRING, -300, 200, STEP_125_MS, -114, -14},
      {"coasting", EYE_SPRING, 5, 0, STEP_125_MS, 5, 0},
      // The velocity is capped at 4 × 2048 before the drag of 976.
      {"speed limit", EYE_SPRING, 8000, 30000, STEP_125_MS, 7216, 860},
      // Drag of 100 × 4 × 0.119 would turn 4 into -43: it stops at 0.
      {"drag stops at zero", STIFF, 3, 0, STEP_125_MS, 0, 0},
      {"drag stops at zero going back", STIFF, -3, 0, STEP_125_MS, 0, 0},
      {"no time", EYE_SPRING, 100, 500, 0, 100, 0},
  };
  for (const Case& c : cases) {
    SpringPoint p;
    p.position = {1000, 0, 0};
    p.velocity = {c.velocity, 0, 0};
    p.step(static_cast<std::uint16_t>(1000 + c.distance), c.parameters, c.time_step, 0);
    EXPECT_EQ(p.velocity[0], c.velocity_after) << c.what;
    EXPECT_EQ(static_cast<std::int16_t>(p.position[0] - 1000), c.moved) << c.what;
  }
}

TEST(ChaseCamera, FramesLongerThan125MsCountAs125) {
  const auto grid = testkit::terrain_grid(testkit::hills_and_sea(3));
  const ChaseCameraGround ground{&grid, {}, nullptr};
  ChaseCameraState a;
  ChaseCameraState b;
  ChaseCameraFrame fa;
  ChaseCameraFrame fb;
  ChaseCameraSubject s = craft_at(1500);
  a.update(fa, s, &ground, 20000);
  b.update(fb, s, &ground, 20000);
  s.position_z = at(3000);  // the craft moves on: both springs have work to do
  a.update(fa, s, &ground, 200000);
  b.update(fb, s, &ground, 125000);
  EXPECT_EQ(a, b);
  EXPECT_EQ(fa, fb);
  // A shorter frame is a shorter step.
  ChaseCameraState c = b;
  c.update(fb, s, &ground, 60000);
  b.update(fb, s, &ground, 125000);
  EXPECT_NE(b, c);
}

TEST(ChaseCamera, FrameInWorldUnits) {
  const auto grid = testkit::terrain_grid(testkit::flat_terrain(0, -4000));
  const ChaseCameraGround ground{&grid, {}, nullptr};
  ChaseCameraState state;
  ChaseCameraFrame frame;
  state.update(frame, craft_at(1000), &ground, 0);
  // The eye at its target 1101 high and 2001 south, the look-at 249 north of the craft.
  EXPECT_EQ(frame.eye, (std::array<float, 3>{128.0f, 1101 / 256.0f, (32768 - 2001) / 256.0f}));
  EXPECT_EQ(frame.look_at, (std::array<float, 3>{128.0f, 1000 / 256.0f, (32768 + 249) / 256.0f}));
  const float length = std::sqrt(101.0f * 101.0f + 2250.0f * 2250.0f);
  EXPECT_EQ(frame.direction, (std::array<float, 3>{0.0f, -101.0f / length, 2250.0f / length}));
  EXPECT_EQ(frame.distance, 8.0f);

  // Below the world's middle height the y coordinate is negative.
  state = {};
  state.update(frame, craft_at(-256), nullptr, 0);
  EXPECT_EQ(frame.eye[1], -1.0f);
  EXPECT_EQ(frame.look_at[1], -1.0f);

  // Eye and look-at together: no direction to speak of.
  state.eye = state.look_at;
  state.update(frame, craft_at(-256), nullptr, 0);
  EXPECT_EQ(frame.direction, (std::array<float, 3>{0.0f, 0.0f, 1.0f}));
}

TEST(ChaseCamera, NativeViewport) {
  ChaseCameraState state;
  native_model_frame::NativeWorldViewport viewport;
  viewport.origin = {7, 8, 9};
  EXPECT_EQ(state.native_viewport(viewport), viewport_status::NOT_INITIALISED);
  EXPECT_EQ(viewport.origin, (native_model_frame::Point{7, 8, 9}));  // nothing written

  ChaseCameraFrame frame;
  state.update(frame, craft_at(0), nullptr, 0);
  ASSERT_EQ(state.native_viewport(viewport), viewport_status::VALID);
  // The eye at (0x8000, 0, 0x8000 - 2047), each coordinate sign-extended.
  EXPECT_EQ(viewport.origin, (native_model_frame::Point{-32768, 0, 0x8000 - 2047}));
  EXPECT_FALSE(viewport.identity);
  // Looking north: forward 2296 / 2297 along z, right along x, up along y.
  const std::int32_t forward = static_cast<std::int32_t>((std::int64_t{2296} << 31) / 2297);
  EXPECT_EQ(viewport.rows[2], (native_model_frame::Point{0, 0, forward}));
  EXPECT_GT(viewport.rows[0][0], 0);
  EXPECT_EQ(viewport.rows[0][1], 0);
  EXPECT_EQ(viewport.rows[0][2], 0);
  EXPECT_EQ(viewport.rows[1][0], 0);
  EXPECT_GT(viewport.rows[1][1], 0);
  EXPECT_EQ(viewport.rows[1][2], 0);

  // Looking up steeply: the rise counts at most 500.
  state.look_at.position[1] = 3000;
  state.look_at.position[2] = state.eye.position[2];
  ASSERT_EQ(state.native_viewport(viewport), viewport_status::VALID);
  EXPECT_EQ(viewport.rows[2][0], 0);
  EXPECT_EQ(viewport.rows[2][2], 0);
  EXPECT_EQ(viewport.rows[2][1], static_cast<std::int32_t>((std::int64_t{500} << 31) / 501));
}

// A flight north over hills and sea, the craft climbing, dipping under the
// sea and banking; each frame's springs and frame are compared with a
// reviewed trace.
TEST(ChaseCamera, FlightMatchesTheReviewedTrace) {
  const auto grid = testkit::terrain_grid(testkit::hills_and_sea(7));
  std::vector<qel_formats::anim_frames::AnimFrameRecord> objects(4);
  objects[1] = {{102, 102, 102, 102}, 3, 0};
  RecordingModels models;
  const ChaseCameraGround ground{&grid, objects, &models};
  ChaseCameraState state;
  std::string trace;
  std::int32_t y = 2000;
  std::uint16_t z = 0x2000;
  for (int frame_index = 0; frame_index < 60; ++frame_index) {
    const std::uint32_t elapsed = frame_index == 30 ? 400000 : 20000 + 1000 * (frame_index % 7);
    z = static_cast<std::uint16_t>(z + 90);
    y += frame_index < 20 ? 60 : frame_index < 40 ? -250 : 120;
    const std::int32_t bank = frame_index < 45 ? ONE : -ONE;
    ChaseCameraSubject s;
    s.basis = {{bank, 0, 0}, {0, frame_index % 11 == 0 ? -5 : ONE, 0}, {0, -300000000, 2120000000}};
    s.position_xy = 0x4400u | std::uint32_t{static_cast<std::uint16_t>(y)} << 16;
    s.position_z = z;
    s.distance_setting = static_cast<std::uint8_t>(frame_index / 6);
    s.look_offset = frame_index < 50 ? 0 : -300;
    ChaseCameraFrame f;
    state.update(f, s, &ground, elapsed);
    trace += fmt::format(
        "{:2} craft {:5} {:6} {:5} | eye {:5} {:5} {:5} v {:6} {:6} {:6} | look {:5} {:5} {:5} v {:6} {:6} {:6} | "
        "dir {:.6f} {:.6f} {:.6f} dist {}\n",
        frame_index, 0x4400, y, z, state.eye.position[0], static_cast<std::int16_t>(state.eye.position[1]),
        state.eye.position[2], state.eye.velocity[0], state.eye.velocity[1], state.eye.velocity[2],
        state.look_at.position[0], static_cast<std::int16_t>(state.look_at.position[1]), state.look_at.position[2],
        state.look_at.velocity[0], state.look_at.velocity[1], state.look_at.velocity[2], f.direction[0], f.direction[1],
        f.direction[2], f.distance);
  }
  const auto path = std::filesystem::path(__FILE__).parent_path() / "chase_camera_flight_golden.txt";
  if (std::getenv("QEL_UPDATE_GOLDEN") != nullptr) testkit::write_text(path, trace);
  EXPECT_EQ(trace, testkit::read_text(path));
}

}  // namespace
}  // namespace qel_game::chase_camera::chase_camera_test
