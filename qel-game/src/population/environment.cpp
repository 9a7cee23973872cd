/*
 * Works out how wind, gravity, water and drag change a body's raw 16-bit velocity in a frame, and
 * writes finished motion back to entities. advance_environment_frame moves the wind on and copies
 * it into a snapshot; level_wind_drag reads the same current wind, so it gives this frame's value
 * only after that call. The raw apply functions change a velocity the caller hands in, while the
 * flyer and master-motion functions read and write the entity itself.
 */
#include "qel_game/population/environment.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/common_mover/type9_tail.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/presentation/entity_positional_audio.hpp"
#include "qel_game/actors/frame_time.hpp"

namespace qel_game::entity {

namespace {

namespace fm = qel_formats::fixed_math;
namespace wind = common_mover::environment;
using frame_time::clamp_frame_micros;

constexpr std::uint32_t CLOCK_MIRROR_BIT = 1u << 21;  // second and fourth quarter of the period
constexpr std::uint32_t CLOCK_NEGATE_BIT = 1u << 22;  // second half of the period
constexpr std::int32_t BUOYANCY_DEPTH = -101;         // a body this far under the surface floats
constexpr std::int32_t HEAVY_BODY_MASS = 151;
constexpr std::int32_t LIGHT_BODY_RISE_LIMIT = 1536;

// floor(dt × factor / 2^shift), the product exact.
std::int32_t scaled_step(std::int64_t value, std::uint32_t dt, unsigned shift) {
  // Rounds down and not toward zero, so a tiny negative product gives -1 where a tiny positive one
  // gives 0. The value is 64-bit so that the product does not overflow at 32 bits.
  return fm::wrap_cast<std::int32_t>(fm::floor_shr(value * dt, shift));
}

// Overflow wraps and does not saturate: 32767 plus 1 becomes -32768.
void add(std::int16_t& v, std::int32_t step) { v = fm::wrap_cast<std::int16_t>(fm::wrap_add(std::int32_t{v}, step)); }

void drag_if_weighted(RawVelocity& velocity, std::uint32_t dt, std::uint16_t mass, std::uint32_t drag) {
  // A body without mass, or a drag of zero, keeps its velocity, so callers need not test for
  // either.
  if (drag == 0 || mass == 0) return;
  wind::apply_plain_drag_raw(velocity, wind::drag_coefficient(drag, dt, mass));
}

}  // namespace

wind::CommonWindDrag level_wind_drag(const LevelEnvironment& environment) {
  return {.present = environment.mode != LevelEnvironment::None,
          .applies_above_sea_level = environment.medium_flag != 0,
          .wind_vector_raw = environment.current_wind,
          .shelter_cap_raw = environment.wind_height_cap,
          .drag_rate_raw = environment.air_drag};
}

void EntityManager::advance_environment_frame(WorldFxEnvironment& world, std::uint32_t elapsed_micros) {
  LevelEnvironment& env = environment;
  // Only the oscillating mode moves the clock and the wind here; in the other modes current_wind
  // stays as it is, but the snapshot below is still refreshed.
  if (env.mode == LevelEnvironment::OscillatingWind) {
    world.clock += clamp_frame_micros(elapsed_micros);  // wraps at 2^32
    // A quarter-wave table read forwards, then backwards, then both negated:
    // one period is 2^23 µs. The mirror is 4095 - k, not 4096 - k.
    std::uint32_t k = (world.clock >> 9) & 4095;
    // A clock of 3145728 gives k = 2048; bit 21 is set, so the table is read at 2047, and bit 22
    // is clear, so the sign stays.
    if ((world.clock & CLOCK_MIRROR_BIT) != 0) k = 4095 - k;
    std::int32_t s = fm::QUARTER_SINE_Q15[k];
    if ((world.clock & CLOCK_NEGATE_BIT) != 0) s = -s;
    for (std::size_t i = 0; i < 3; ++i) {
      env.current_wind[i] = fm::wrap_cast<std::int16_t>(fm::floor_shr(std::int32_t{env.wind_amplitude[i]} * s, 15));
    }
  }
  world.snapshot = {.present = static_cast<std::uint8_t>(env.mode != LevelEnvironment::None),
                    .medium_flag = env.medium_flag,
                    .wind = env.current_wind,
                    .wind_height_cap = env.wind_height_cap,
                    .air_drag = env.air_drag};
}

std::int16_t common_environment_surface_raw(const qel_formats::terrain::TerrainGrid& terrain, std::uint32_t x,
                                            std::uint16_t z) {
  // The cell is bits 8 to 15 of a coordinate, so x wraps at 65536: 0x12345 gives cell 0x23.
  const auto cx = static_cast<std::uint8_t>(x >> 8);
  const auto cz = static_cast<std::uint8_t>(z >> 8);
  const auto height = static_cast<std::int16_t>(terrain.height_step(cx, cz) * 32);
  return std::max(height, terrain.sea_level());
}

std::int32_t common_gravity_raw(std::uint32_t elapsed_micros) {
  // Equal to dt × 3 / 2048 rounded down, so a step of 16384 µs gives 24. The result is a positive
  // amount that callers subtract.
  return scaled_step(3145728, clamp_frame_micros(elapsed_micros), 31);
}

void apply_common_gravity_and_underwater_raw(RawVelocity& velocity, std::uint32_t elapsed_micros,
                                             const UnderwaterInput& input) {
  // Leaves before gravity is applied, so a weightless body gets no lift and no water damping
  // either.
  if ((input.environment_flags & environment_flag::WEIGHTLESS) != 0) return;
  const std::uint32_t dt = clamp_frame_micros(elapsed_micros);
  add(velocity[1], -common_gravity_raw(dt));

  const std::int32_t depth = std::int32_t{input.y} - input.surface;
  // Depth is negative below the surface: a body in water floats at -101 but not at -100.
  if (depth > BUOYANCY_DEPTH || !input.in_water) return;
  // The sum is 64-bit so that the adjustment cannot overflow it. Over 16384 µs a heavy body gains
  // 18 against gravity's 24, so it still sinks, only more slowly, while a light one 200 under the
  // surface gains 50. The light body's limit is tested before its step, so the step may carry it
  // past the limit.
  if (std::int64_t{input.mass} + input.mass_adjustment >= HEAVY_BODY_MASS) {
    add(velocity[1], scaled_step(8192 * 300, dt, 31));
  } else if (velocity[1] < LIGHT_BODY_RISE_LIMIT) {
    // The depth is negative: the deeper the body, the faster it rises.
    add(velocity[1], -scaled_step(std::int64_t{depth} * 8192, dt, 29));
  }
  // Water damps all three axes, but only for a body that got past the depth test. As the step
  // rounds down, over 16384 µs a velocity of -100 shrinks to -99 while 100 stays.
  for (std::int16_t& v : velocity) add(v, -scaled_step(std::int64_t{v} * 1024, dt, 31));
}

void apply_type13_common_environment_raw(RawVelocity& velocity, std::uint32_t elapsed_micros, std::uint16_t mass,
                                         bool no_drag, std::uint32_t drag) {
  const std::uint32_t dt = clamp_frame_micros(elapsed_micros);
  // Gravity applies even with no_drag set, and no weightless flag is looked at here.
  add(velocity[1], -common_gravity_raw(dt));
  if (!no_drag) drag_if_weighted(velocity, dt, mass, drag);
}

void apply_common_no_wind_drag_raw(RawVelocity& velocity, std::uint32_t elapsed_micros, std::uint32_t environment_flags,
                                   bool no_drag, std::uint32_t drag, std::uint16_t mass) {
  if (no_drag || (environment_flags & environment_flag::DRAG) == 0) return;
  drag_if_weighted(velocity, clamp_frame_micros(elapsed_micros), mass, drag);
}

void apply_type9_carried_environment_raw(RawVelocity& velocity, std::uint32_t elapsed_micros, std::uint16_t mass,
                                         bool no_drag, std::uint32_t drag) {
  if (no_drag) return;
  drag_if_weighted(velocity, clamp_frame_micros(elapsed_micros), mass, drag);
}

std::expected<void, FlyerEnvironmentError> apply_effective8_flyer_environment(
    Entity& entity, const FlyerEnvironmentProfile& profile, const qel_formats::terrain::TerrainGrid* terrain,
    std::uint32_t elapsed_micros) {
  const std::uint32_t dt = clamp_frame_micros(elapsed_micros);
  RawVelocity velocity = raw_velocity(entity);
  if (profile.wind_mode != 0) {
    // Only the wind branch needs these three, and the check comes before anything is written, so
    // the entity is unchanged on an error.
    if (terrain == nullptr || entity.mass == 0 || !entity.body_basis) {
      return std::unexpected(FlyerEnvironmentError{"wind frame"});
    }
    add(velocity[1], -common_gravity_raw(dt));
    // Heading first, then the low and high halves of attitude. They are packed back in the same
    // order after the wind step: 0x0012 and 0x0034 make 0x00340012.
    wind::AngleWords words = {hover::heading_word_from_radians(entity.heading),
                              static_cast<std::uint16_t>(entity.attitude),
                              static_cast<std::uint16_t>(entity.attitude >> 16)};
    const RawPosition p = raw_position(entity);
    const wind::CommonWindDrag flyer_wind{.present = true,
                                          .applies_above_sea_level = profile.medium_flag != 0,
                                          .wind_vector_raw = profile.wind,
                                          .shelter_cap_raw = profile.wind_height_cap,
                                          .drag_rate_raw = profile.drag};
    wind::apply_common_wind_drag_raw(velocity, words, flyer_wind,
                                     {*terrain, *entity.body_basis, dt, entity.mass, p.x, p.y, p.z});
    entity.heading = hover::radians_from_heading_word(words[0]);
    entity.attitude = std::uint32_t{words[1]} | std::uint32_t{words[2]} << 16;
  } else {
    add(velocity[1], -common_gravity_raw(dt));
    drag_if_weighted(velocity, dt, entity.mass, profile.drag);
  }
  set_velocity_raw(entity, velocity);
  return {};
}

void commit_known_common_master_motion(Entity& entity, std::uint32_t elapsed_micros) {
  namespace tail = common_mover::type9_tail;
  // The plan reads these bits from the state value, so with even one of them unknown nothing is
  // done, not even the sound call in the commit.
  if ((entity.state_flags.known_mask & tail::motion_bit::ALL) != tail::motion_bit::ALL) return;
  const RawPosition p = raw_position(entity);
  const tail::RawPositionWords position = {static_cast<std::int16_t>(p.x), p.y, static_cast<std::int16_t>(p.z)};
  const tail::CommonMasterMotionPlan plan = tail::plan_common_master_motion(
      position, raw_velocity(entity), entity.state_flags.value & tail::motion_bit::ALL, elapsed_micros);
  commit_common_master_motion(entity, {.change_mask = plan.change_mask,
                                       .new_bits = plan.new_bits,
                                       .apply_motion = plan.applies,
                                       .position = plan.position,
                                       .velocity = plan.velocity});
}

void commit_common_master_motion(Entity& entity, const MasterMotionCommit& commit) {
  // Comes before the motion is set, so it is handed the entity at its position from before this
  // commit, and it runs even when neither motion nor bits change.
  entity_positional_audio::publish_constructor_sound_follow_position(entity);
  if (commit.apply_motion) {
    const RawPosition p{static_cast<std::uint16_t>(commit.position[0]), commit.position[1],
                        static_cast<std::uint16_t>(commit.position[2])};
    entity.set_motion_raw(p.packed(), pack_raw_velocity(commit.velocity));
  }
  if (commit.change_mask != 0) entity.state_flags.commit(commit.change_mask, commit.new_bits);
}

}  // namespace qel_game::entity
