/*
 * Turns the craft's pose and the ground behind it into an eye target and a look-at target, then
 * lets two springs chase them. Each update works out the distance, a floor and base height, and
 * the steepest line over the terrain, and sets the targets from these. Only the two spring points
 * and the initialised flag carry over between frames. The viewport query reads those same points,
 * so it reflects the latest update and has nothing to give before the first one.
 */
#include "qel_game/presentation/chase_camera.hpp"

#include <algorithm>
#include <cmath>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_game::chase_camera {

namespace {

namespace fm = qel_formats::fixed_math;

// Terrain and sea heights where there is no ground at all.
constexpr std::int32_t NO_GROUND = -16000;
// Height of the camera's baseline run behind the craft, and the probe step.
constexpr std::int32_t BASE_RUN = 3072;
// Half a cell, as a cell is 256 raw wide, so the probe does not step over a row.
constexpr std::int64_t PROBE_STEP = 128;
// Static object kinds the camera looks through.
constexpr std::uint32_t SEE_THROUGH_KIND_A = 11;
constexpr std::uint32_t SEE_THROUGH_KIND_B = 28;
// How far above the eye the look-at point may rise, raw.
constexpr std::int32_t MAX_RISE = 500;

// Each lane is widened before its shift, since z moves past bit 31. The layout must match the
// shifts SpringPoint::step passes to `lane`.
constexpr std::uint64_t pack(std::uint16_t x, std::uint16_t y, std::uint16_t z) {
  return std::uint64_t{x} | std::uint64_t{y} << 16 | std::uint64_t{z} << 32;
}

constexpr std::uint16_t lane(std::uint64_t packed, unsigned shift) {
  return static_cast<std::uint16_t>(packed >> shift);
}

// The signed short way round the 16-bit world: from 0xFFF0 to 0x0010 is 32, not -65504.
std::int16_t wrapped_difference(std::uint16_t to, std::uint16_t from) { return fm::wrap_cast<std::int16_t>(to - from); }

// The terrain the probe reads: the whole grid, or the program stops.
class ProbeTerrain {
 public:
  // Checking the size once is enough for every later lookup, because `cell` masks both indices to
  // 8 bits. The grid is held by reference and must outlive this object.
  explicit ProbeTerrain(const qel_formats::terrain::TerrainGrid& grid) : grid_(grid) {
    if (grid.cells.size() != qel_formats::terrain::CELL_COUNT) {
      qel_core::fatal_stop("chase camera terrain cell index lies inside the terrain grid");
    }
  }

  std::int32_t height_byte(std::uint32_t col, std::uint32_t row) const {
    return static_cast<std::int8_t>(cell(col, row)[0]);
  }
  const qel_formats::terrain::TerrainCell& cell(std::uint32_t col, std::uint32_t row) const {
    // Masking wraps at the world's edge, so the neighbour of column 255 is column 0, and column 0
    // - 1 becomes 255.
    return grid_.cells[((col & 0xFF) << 8) | (row & 0xFF)];
  }

 private:
  const qel_formats::terrain::TerrainGrid& grid_;
};

// The height the probe sees in cell (col, row): eight times its four corner
// height bytes, plus the height of a static object standing there.
std::int32_t probe_height(const ProbeTerrain& terrain, const ChaseCameraGround& ground, std::uint32_t col,
                          std::uint32_t row) {
  const std::int32_t near_pair = terrain.height_byte(col, row) + terrain.height_byte(col + 1, row);
  // This is 32 times the mean corner byte: with two corners at 40 and two at 0 the height is 8 ×
  // 80 = 640.
  std::int32_t height = 8 * (near_pair + terrain.height_byte(col, row + 1) + terrain.height_byte(col + 1, row + 1));
  const auto& c = terrain.cell(col, row);
  const std::uint8_t object = c[1];
  // Object byte 0 means no object. A byte past the table, or no model source, also leaves the bare
  // terrain height.
  if (object == 0 || object >= ground.objects.size() || ground.models == nullptr) return height;
  const auto& record = ground.objects[object];
  if (record.value == SEE_THROUGH_KIND_A || record.value == SEE_THROUGH_KIND_B) return height;
  // Bits 3 and 4 of the third cell byte pick one of four model numbers: 0x10 picks entry 2.
  const std::uint16_t model = record.frames[(c[2] >> 3) & 3];
  if (const auto model_height = ground.models->collision_model_height(model, record.value, near_pair)) {
    height += *model_height;
  }
  return height;
}

// v × 2^31 / length truncated toward zero, or 2^31 - 1 when v is not shorter
// than the length.
std::int32_t q31_over(std::int32_t v, std::uint64_t length) {
  // A flat line has its run equal to its length, and 3072 / 3072 would give 2^31, one more than
  // the result can hold.
  if (fm::unsigned_abs(v) >= length) return 0x7FFFFFFF;
  return static_cast<std::int32_t>(std::int64_t{v} * (std::int64_t{1} << 31) / static_cast<std::int64_t>(length));
}

// Rounds down, so 0x7FFFFFFF times 250 gives 249.
std::int32_t q31_times(std::int32_t q31, std::int64_t v) {
  return fm::wrap_cast<std::int32_t>(fm::floor_shr(q31 * v, 31));
}

}  // namespace

// Goes over the axes in three passes: new velocities from the old positions, then positions from
// the new velocities, then the leash. The leash corrects the position only and leaves the velocity
// as it is.
void SpringPoint::step(std::uint64_t target, const SpringParameters& parameters, std::int32_t time_step,
                       std::uint32_t leash_flags) {
  const std::array<std::uint16_t, 3> goal{lane(target, 0), lane(target, 16), lane(target, 32)};
  const std::int64_t t = time_step;
  for (std::size_t k = 0; k < 3; ++k) {
    const SpringAxis& p = parameters[k];
    const std::int64_t d = wrapped_difference(goal[k], position[k]);
    // Scales the force so that it equals `stiffness` when the point is exactly `leash` away. A
    // span of zero gives no force, which avoids dividing by it.
    const std::int64_t span = std::int64_t{p.leash} - p.dead_zone;
    std::int32_t a = 0;
    if (span != 0) {
      if (d > p.dead_zone) {
        a = fm::wrap_cast<std::int32_t>((d - p.dead_zone) * p.stiffness / span);
      } else if (d < -std::int64_t{p.dead_zone}) {
        a = fm::wrap_cast<std::int32_t>((d + p.dead_zone) * p.stiffness / span);
      }
    }
    const std::int64_t v = velocity[k];
    // Pulling against the motion works twice as hard.
    if ((a > 0 && v < 0) || (a < 0 && v > 0)) a = fm::wrap_mul(a, std::int32_t{2});
    const std::int64_t limit = 4 * std::int64_t{p.speed_quarter};
    const std::int64_t va = std::clamp(v + fm::floor_shr(a * t, 31), -limit, limit);
    // Drag grows with speed and equals `stiffness` at `speed_quarter`, so a point lagging by its
    // leash length settles near that speed. At 492 on the eye's x axis the rate is 492, which
    // takes off 58 in 125 ms.
    const std::int64_t drag_rate = p.speed_quarter == 0 ? 0 : p.stiffness * va / p.speed_quarter;
    std::int64_t vb = va - fm::floor_shr(fm::wrap_cast<std::int32_t>(drag_rate) * t, 31);
    // Drag slows the motion down to a stop, never backwards.
    if (va > 0) vb = std::max<std::int64_t>(vb, 0);
    if (va < 0) vb = std::min<std::int64_t>(vb, 0);
    velocity[k] = fm::wrap_cast<std::int16_t>(vb);
  }
  for (std::size_t k = 0; k < 3; ++k) {
    // Uses the velocity just computed. Rounding down makes backward moves slightly longer: -114
    // over 125 ms is -13.6 and moves the point by -14.
    const std::int64_t moved = fm::floor_shr(std::int64_t{velocity[k]} * t, 31);
    position[k] = static_cast<std::uint16_t>(position[k] + static_cast<std::uint16_t>(moved));
  }
  constexpr std::array<std::uint32_t, 3> AXIS_FLAG{leash::X, leash::Y, leash::Z};
  for (std::size_t k = 0; k < 3; ++k) {
    if ((leash_flags & AXIS_FLAG[k]) == 0) continue;
    const std::int32_t l = parameters[k].leash;
    // Measured again after the move. With goal 1000, position 51 and leash 512, the point is 949
    // behind and is set to 488.
    const std::int32_t behind = wrapped_difference(goal[k], position[k]);
    if (behind > l) position[k] = static_cast<std::uint16_t>(goal[k] - static_cast<std::uint16_t>(l));
    if (behind < -l) position[k] = static_cast<std::uint16_t>(goal[k] + static_cast<std::uint16_t>(l));
  }
}

float ChaseCameraState::update(ChaseCameraFrame& frame, const ChaseCameraSubject& subject,
                               const ChaseCameraGround* ground, std::uint32_t elapsed_micros) {
  const hover::Q31Axis& r0 = subject.basis.lateral;
  const hover::Q31Axis& r1 = subject.basis.up;
  const hover::Q31Axis& r2 = subject.basis.forward;
  const auto craft_x = static_cast<std::uint16_t>(subject.position_xy);
  // Height is signed, while x and z stay unsigned and wrap.
  const auto craft_y = fm::wrap_cast<std::int16_t>(subject.position_xy >> 16);
  const std::uint16_t craft_z = subject.position_z;

  // 1. Distance: the setting, and a tilt that follows the craft's bank.
  const std::int32_t n = std::min<std::int32_t>(subject.distance_setting, 10);
  // Level and facing north, setting 5 gives -479, which nearly cancels the setting's 480; a
  // lateral axis along -x gives +480 and doubles it. An upside-down craft swaps the two.
  const std::int32_t t = std::min<std::int32_t>(-q31_times(r0[0], 96 * n), 6912);
  const std::int32_t tilt = r1[1] > 0 ? t : -t;
  const std::int32_t dist = fm::wrap_add(fm::wrap_add(subject.extra_distance, 96 * n), fm::wrap_add(tilt, 2048));

  // 2. Terrain and sea at the craft.
  const bool has_ground = ground != nullptr && ground->terrain != nullptr;
  const std::int32_t g = has_ground ? ground->terrain->bilinear_height_raw(craft_x, craft_z) : NO_GROUND;
  const std::int32_t w = has_ground ? ground->terrain->sea_level() : NO_GROUND;
  const std::int32_t surface = std::max(g, w);
  const std::int32_t u = craft_y;

  // 3. The floor the eye keeps above, and the eye's base height.
  std::int32_t floor = 0;
  std::int32_t level = u;
  if (u < surface) {  // under the water surface
    // The craft's height, but at least 512 above the ground under the water.
    const std::int32_t m = std::max(g + 512, u);
    if (w - 512 < m) {
      floor = level = w - 512;
    } else {
      // Down to 1024 below the sea the floor is `m` itself; beyond that it makes up half the
      // excess. With the sea at 0 and `m` at -1400 it is -1400 + 376 / 2 = -1212.
      floor = w - m <= 1024 ? m : m + (w - m - 1024) / 2;
    }
  } else {
    const std::int32_t r = u - surface;
    // Between 2560 and 5120 above the surface the floor climbs twice as fast as the craft, so it
    // meets the craft's height at 5120 without a jump at either end.
    const std::int32_t q = r <= 2560 ? surface : r < 5120 ? surface + 2 * (r - 2560) : u;
    floor = std::max(w + 512, q);
  }
  const std::int32_t top = std::max(level, floor);
  // Both formulas lower the eye by 512 when the gap is 1536, so the base height does not jump
  // there. The base never drops below the floor, which keeps the starting rise from being
  // negative.
  const std::int32_t base = level > floor + 1536 ? top - 512 : top - (top - floor) / 3;
  std::int32_t rise = base - floor;
  std::int32_t run = BASE_RUN;

  // 4. Terrain probe: the steepest line from the craft over what stands behind it.
  if (has_ground && dist > PROBE_STEP) {
    const ProbeTerrain terrain(*ground->terrain);
    const std::uint32_t column = craft_x >> 8;
    for (std::int64_t o = PROBE_STEP; o < dist; o += PROBE_STEP) {
      // Looks back along -z and wraps at the grid's edge. From z 0x8000, an offset of 896 gives
      // row 0x7C.
      const auto row = static_cast<std::uint32_t>(fm::floor_shr(std::int64_t{craft_z} - o, 8) & 0xFF);
      std::int32_t highest = probe_height(terrain, *ground, column - 1, row);
      highest = std::max(highest, probe_height(terrain, *ground, column, row));
      highest = std::max(highest, probe_height(terrain, *ground, column + 1, row));
      const auto offset = static_cast<std::int32_t>(o);
      // Extra clearance that grows with distance, 75/256 of the offset: 375 at 1280.
      const std::int32_t slope = fm::floor_shr(fm::wrap_mul(offset, std::int32_t{75}), 8);
      const std::int32_t steeper = fm::wrap_sub(fm::wrap_add(highest, slope), base);
      // Compares rise / run with steeper / offset by cross-multiplying, which works because both
      // runs are positive. With base 667, a height of 640 at offset 1280 needs a rise of 348, and
      // 1280 × 667 is less than 348 × 3072, so this line wins.
      if (fm::wrap_mul(offset, rise) < fm::wrap_mul(steeper, run)) {
        rise = steeper;
        run = offset;
      }
    }
  }

  // 5. The line's direction in Q31.
  const std::uint64_t length = fm::floor_sqrt(static_cast<std::uint64_t>(std::int64_t{run} * run) +
                                              static_cast<std::uint64_t>(std::int64_t{rise} * rise));
  // The run is at least 128, so the length is never zero.
  const std::int32_t run_q31 = q31_over(run, length);
  const std::int32_t rise_q31 = q31_over(rise, length);

  // 6. Eye target, behind and above the craft along that line.
  const auto eye_x = static_cast<std::uint16_t>(
      craft_x - static_cast<std::uint16_t>(fm::floor_shr(std::int64_t{subject.look_offset} * dist, 11)));
  // `dist` is measured along the line, so a steeper line lifts the eye and also brings it nearer
  // in z. Rise 348 over run 1280 at distance 2048 adds 537 to the base and puts the eye 1976
  // behind.
  const auto eye_y = static_cast<std::uint16_t>(fm::wrap_add(base, q31_times(rise_q31, dist)));
  const auto eye_z = static_cast<std::uint16_t>(craft_z - static_cast<std::uint16_t>(q31_times(run_q31, dist)));

  // 7. Look-at target, one unit ahead of the craft, never south of the eye.
  const auto look_x = static_cast<std::uint16_t>(craft_x + q31_times(r2[0], 250));
  const auto look_y = static_cast<std::uint16_t>(craft_y + q31_times(r2[1], 250));
  auto look_z = static_cast<std::uint16_t>(craft_z + q31_times(r2[2], 250));
  // With the eye 147 south of the craft and a south-facing look-at point 250 south, the gap is
  // -103, so the point moves to 109 north of the craft.
  if (wrapped_difference(look_z, eye_z) < 256) look_z = static_cast<std::uint16_t>(eye_z + 256);

  const std::uint64_t eye_target = pack(eye_x, eye_y, eye_z);
  const std::uint64_t look_target = pack(look_x, look_y, look_z);

  // 8. The first update places the camera at once.
  if (!initialised) {
    // Only positions are set, so a fresh state keeps zero velocities and the springs below find
    // nothing to do in this update.
    eye.position = {eye_x, eye_y, eye_z};
    look_at.position = {look_x, look_y, look_z};
    initialised = true;
  }

  // 9. Springs.
  const auto time_step = static_cast<std::int32_t>(std::min(elapsed_micros, MAX_STEP_MICROS) * 2048);
  // The eye's height has no leash flag, so it may lag further than its `leash` value, which then
  // only scales the force.
  eye.step(eye_target, EYE_SPRING, time_step, leash::X | leash::Z);
  look_at.step(look_target, LOOK_AT_SPRING, time_step, leash::X | leash::Y | leash::Z);

  // 10. The frame in world units.
  const auto world = [](const SpringPoint& p) {
    return std::array<float, 3>{static_cast<float>(p.position[0]) / 256.0f,
                                static_cast<float>(static_cast<std::int16_t>(p.position[1])) / 256.0f,
                                static_cast<float>(p.position[2]) / 256.0f};
  };
  frame.eye = world(eye);
  frame.look_at = world(look_at);
  // Wrapped differences keep the direction right when the two points lie on either side of the
  // world's edge.
  const auto dx = static_cast<float>(wrapped_difference(look_at.position[0], eye.position[0]));
  const auto dy =
      static_cast<float>(std::min<std::int32_t>(wrapped_difference(look_at.position[1], eye.position[1]), MAX_RISE));
  const auto dz = static_cast<float>(wrapped_difference(look_at.position[2], eye.position[2]));
  const float length_f = std::sqrt(dx * dx + dy * dy + dz * dz);
  // The differences are whole numbers, so this catches only coinciding points, which would
  // otherwise divide by zero.
  if (length_f <= 1.1920929e-7f) {
    frame.direction = {0.0f, 0.0f, 1.0f};
  } else {
    frame.direction = {dx / length_f, dy / length_f, dz / length_f};
  }
  // The distance asked for in this frame, not the gap the springs have reached.
  frame.distance = static_cast<float>(dist) / 256.0f;
  return frame.distance;
}

std::uint8_t ChaseCameraState::native_viewport(native_model_frame::NativeWorldViewport& viewport) const {
  if (!initialised) return viewport_status::NOT_INITIALISED;
  // Takes the same differences and the same cap on the rise as `update`, so both describe one
  // view.
  std::array<std::int32_t, 3> toward{
      wrapped_difference(look_at.position[0], eye.position[0]),
      std::min<std::int32_t>(wrapped_difference(look_at.position[1], eye.position[1]), MAX_RISE),
      wrapped_difference(look_at.position[2], eye.position[2])};
  const auto f = fm::normalize_retail_q31(toward, 1);
  // A level vector at right angles to forward: (0, 0, 1) gives (1, 0, 0). The right axis therefore
  // has no y part and the view never rolls.
  std::array<std::int32_t, 3> across{f[2], 0, fm::wrap_neg(f[0])};
  const auto r = fm::normalize_retail_q31(across, 1);
  const auto product = [](std::int32_t a, std::int32_t b) { return fm::mul_q31(a, b); };
  // The cross product forward × right. The order matters: swapping the two would turn up into
  // down.
  const std::array<std::int32_t, 3> up{fm::wrap_sub(product(f[1], r[2]), product(f[2], r[1])),
                                       fm::wrap_sub(product(f[2], r[0]), product(f[0], r[2])),
                                       fm::wrap_sub(product(f[0], r[1]), product(f[1], r[0]))};
  // All three coordinates are sign-extended here, so x 0x8000 becomes -32768, unlike the float
  // frame, where x and z stay positive.
  viewport.origin = {static_cast<std::int16_t>(eye.position[0]), static_cast<std::int16_t>(eye.position[1]),
                     static_cast<std::int16_t>(eye.position[2])};
  viewport.rows = {r, up, f};
  viewport.identity = false;
  return viewport_status::VALID;
}

}  // namespace qel_game::chase_camera
