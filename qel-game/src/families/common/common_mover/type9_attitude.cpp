/*
 * Turns a body toward the ground it stands over. Both planners take three surface heights around
 * the body, reduce them to two differences, project those on the forward and lateral axes to get a
 * pitch and a roll error, and turn the angle words by error times elapsed time. The living planner
 * also samples the centre to choose its speed; the dying one has a fixed speed and a least roll.
 * Nothing is kept between calls.
 */
#include "qel_game/families/common/common_mover/type9_attitude.hpp"

#include <algorithm>
#include <typeinfo>

#include "qel_formats/fixed_math.hpp"

namespace qel_game::common_mover::type9_attitude {

namespace fm = qel_formats::fixed_math;

namespace {

// The probe height over `terrain`, the sampler's terrain or the same terrain
// by its own type: the level's grid, which every live frame samples, is read
// through its queries directly, three times a body a frame.
template <class Terrain>
std::int16_t sample_probe_surface_on(const Terrain& terrain, const ProbeSurfaceSampler& sampler, std::uint16_t x,
                                     std::uint16_t z) {
  const std::int16_t sea = terrain.sea_level_raw();
  // The two modes differ in more than smoothness: waves are seen only by the interpolating probe,
  // and only with `water` set.
  if ((sampler.probe_flags & BILINEAR_PROBE_FLAG) != 0) {
    const std::int16_t h = terrain.bilinear_height_raw(x, z);
    if (!sampler.water) return h;
    if (sampler.wave) return terrain.wave_surface_raw(x, z, static_cast<std::uint32_t>(sampler.wave_parameter), sea, h);
    return std::max(h, sea);
  }
  // Row = high byte of x, column = high byte of z: one whole cell's corner.
  const auto cells = terrain.cells();
  // Only the high bytes count: x 0x12ff and z 0x34ff give index 0x1234.
  const std::size_t index = std::size_t{static_cast<std::uint16_t>(x & 0xff00u)} | (z >> 8);
  // The byte is signed and worth 32 raw units a step, so 0xFE is −2 and gives −64. An index past
  // the cells reads as height 0, which `water` may still raise to the sea.
  const std::int16_t h =
      index < cells.size() ? static_cast<std::int16_t>(std::int32_t{static_cast<std::int8_t>(cells[index][0])} * 32) : 0;
  return sampler.water ? std::max(h, sea) : h;
}

// The three probe heights, half a world unit behind the body on each axis.
template <class Terrain>
std::array<std::int16_t, 3> sample_attitude_probes_on(const Terrain& terrain, const ProbeSurfaceSampler& sampler,
                                                      std::uint16_t x, std::uint16_t z) {
  // Positions are 16-bit words that wrap round the world's edge: x = 100 probes at 65508, not at
  // −28.
  const auto back_x = static_cast<std::uint16_t>(x - 128u), back_z = static_cast<std::uint16_t>(z - 128u);
  return {sample_probe_surface_on(terrain, sampler, back_x, back_z), sample_probe_surface_on(terrain, sampler, back_x, z),
          sample_probe_surface_on(terrain, sampler, x, back_z)};
}

std::array<std::int16_t, 3> sample_attitude_probes(const ProbeSurfaceSampler& sampler, std::uint16_t x,
                                                   std::uint16_t z) {
  // Asks for the exact type, so a class derived from the grid still goes through the interface and
  // keeps its overrides. The cast relies on this test.
  if (typeid(sampler.terrain) == typeid(terrain_queries::GridTerrain)) {
    return sample_attitude_probes_on(static_cast<const terrain_queries::GridTerrain&>(sampler.terrain), sampler, x, z);
  }
  return sample_attitude_probes_on(sampler.terrain, sampler, x, z);
}

// A Q31 component as the planners take it: Q12.
constexpr std::int32_t attitude_q12(std::int32_t c) { return fm::floor_shr(c, 19); }

// (a × x + b × z − 256 × y) >> 12 over an axis, in wrapping 32-bit arithmetic.
std::int32_t attitude_slope_error(std::int32_t a, std::int32_t b, const Q31Axis& axis) {
  // On level ground a and b are 0 and only the axis's own tilt is left. With a = 256 along a
  // forward x of 0x7FFF0000, the component is 4095 in Q12 and the error (256 × 4095) >> 12 = 255.
  const std::int32_t sum = fm::wrap_sub(fm::wrap_add(fm::wrap_mul(a, attitude_q12(axis[0])), fm::wrap_mul(b, attitude_q12(axis[2]))),
                                        fm::wrap_mul(256, attitude_q12(axis[1])));
  return fm::floor_shr(sum, 12);
}

std::uint16_t clamp_attitude_word(std::uint16_t word) {
  // The word has to be read as signed first: 58536 is −7000 and clamps to −6144, where an unsigned
  // comparison would send it to the upper limit.
  const auto s = static_cast<std::int16_t>(word);
  return static_cast<std::uint16_t>(std::clamp<std::int16_t>(s, -ATTITUDE_CLAMP_LIMIT, ATTITUDE_CLAMP_LIMIT));
}

}  // namespace

std::int16_t sample_probe_surface_raw(const ProbeSurfaceSampler& sampler, std::uint16_t x, std::uint16_t z) {
  return sample_probe_surface_on(sampler.terrain, sampler, x, z);
}

TerrainAttitudePlan plan_type9_terrain_attitude_raw(const TerrainAttitudeRequest& r) {
  const TerrainQueries& terrain = r.terrain;
  const std::int16_t sea = terrain.sea_level_raw();
  // The centre is interpolated whatever the probe flags say; they govern the three probes alone.
  const std::int16_t ground = terrain.bilinear_height_raw(r.x_raw, r.z_raw);
  // The centre always respects the sea, whatever the water flag says.
  const std::int16_t centre =
      r.wave ? terrain.wave_surface_raw(r.x_raw, r.z_raw, static_cast<std::uint32_t>(r.wave_parameter), sea, ground)
             : std::max(ground, sea);
  // Worked in 32 bits, since the difference of two 16-bit heights may not fit in 16. A clearance
  // of exactly 256 still counts as near, and so does a body below the surface.
  const std::int32_t clearance = std::int32_t{r.y_raw} - centre - (r.half_height_raw >> 1);
  const bool near = clearance <= 256;
  const unsigned shift = near ? 8 : 6;

  const ProbeSurfaceSampler sampler{terrain, r.probe_flags, r.wave_parameter, r.water, r.wave};
  const auto s = sample_attitude_probes(sampler, r.x_raw, r.z_raw);
  const std::int32_t d1 = std::int32_t{s[1]} - s[0], d2 = std::int32_t{s[2]} - s[1];
  const std::int32_t pitch_error = attitude_slope_error(d2, d1, r.forward);
  const std::int32_t roll_error = attitude_slope_error(d2, d1, r.lateral);

  // Time in steps of 32 µs: 20000 gives 625, and a frame under 32 µs turns nothing.
  const auto step = static_cast<std::int32_t>(r.elapsed_micros >> 5);
  const auto turn = [&](std::int32_t error) {
    // Near the surface an error of 255 over 625 steps gives (159375 << 8) >> 15 = 1245, farther
    // off (159375 << 6) >> 15 = 311. The shift floors, so −255 gives −1246.
    return static_cast<std::uint16_t>(fm::floor_shr(fm::wrap_shl(fm::wrap_mul(error, step), shift), 15));
  };
  TerrainAttitudePlan plan;
  plan.response_scale = near ? 256 : 64;
  // Pitch goes against its error and roll with it; both wrap as 16-bit angles, so 0 − 1245 is
  // stored as 64291.
  plan.pitch_raw = static_cast<std::uint16_t>(r.pitch_raw - turn(pitch_error));
  plan.roll_raw = static_cast<std::uint16_t>(r.roll_raw + turn(roll_error));
  if ((r.clamp_flags & ATTITUDE_CLAMP_FLAG) != 0) {
    plan.pitch_raw = clamp_attitude_word(plan.pitch_raw);
    plan.roll_raw = clamp_attitude_word(plan.roll_raw);
  }
  plan.centre_surface_raw = centre;
  plan.probes = s;
  return plan;
}

DyingAttitudePlan plan_common_dying_terrain_attitude_raw(const DyingAttitudeRequest& r) {
  const ProbeSurfaceSampler sampler{r.terrain, r.probe_flags, r.wave_parameter, r.water, r.wave};
  const auto s = sample_attitude_probes(sampler, r.x_raw, r.z_raw);
  const std::int32_t d1 = std::int32_t{s[1]} - s[0], d2 = std::int32_t{s[2]} - s[1];
  // The living planner's roll error negated: (−d2) × lat.x + (−d1) × lat.z + 256 × lat.y.
  const std::int32_t roll_sum =
      fm::wrap_add(fm::wrap_add(fm::wrap_mul(std::int32_t{s[1]} - s[2], attitude_q12(r.lateral[0])),
                                fm::wrap_mul(std::int32_t{s[0]} - s[1], attitude_q12(r.lateral[2]))),
                   fm::wrap_mul(256, attitude_q12(r.lateral[1])));
  std::int32_t roll_error = fm::floor_shr(roll_sum, 12);
  // A zero error takes the lower branch and becomes −40, so an upright body on flat ground still
  // starts to roll. An error of 10 becomes 40, and −100 stays. Once `up_y` is 0 or less the error
  // passes unchanged and may settle at 0.
  if (r.up_y > 0) roll_error = roll_error > 0 ? std::max(roll_error, 40) : std::min(roll_error, -40);
  const std::int32_t pitch_error = attitude_slope_error(d2, d1, r.forward);

  const auto step = static_cast<std::int32_t>(r.elapsed_micros >> 5);
  const auto turn = [&](std::int32_t error) {
    // The shift by 7 equals the living planner's near speed (8 up, 15 down), here at every height:
    // −40 over 625 steps gives −25000 >> 7 = −196.
    return static_cast<std::uint16_t>(fm::floor_shr(fm::wrap_mul(step, error), 7));
  };
  DyingAttitudePlan plan;
  plan.pitch_error = pitch_error;
  plan.roll_error = roll_error;
  plan.pitch_raw = static_cast<std::uint16_t>(r.pitch_raw - turn(pitch_error));
  plan.roll_raw = static_cast<std::uint16_t>(r.roll_raw + turn(roll_error));
  plan.probes = s;
  return plan;
}

std::array<float, 9> orientation_world_from_model(const Type9BodyBasis& basis) {
  constexpr float Q31_UNIT = 1.0f / 2147483648.0f;
  std::array<float, 9> m{};
  for (std::size_t row = 0; row < 3; ++row) {
    // The axes become columns. A full component of 0x7FFF0000 comes out as 32767/32768, just under
    // 1.
    m[row * 3 + 0] = static_cast<float>(basis.lateral[row]) * Q31_UNIT;
    m[row * 3 + 1] = static_cast<float>(basis.up[row]) * Q31_UNIT;
    m[row * 3 + 2] = static_cast<float>(basis.forward[row]) * Q31_UNIT;
  }
  return m;
}

}  // namespace qel_game::common_mover::type9_attitude
