/*
 * Moves the player's craft through one frame and reports the result as a PlayerMotionOutcome. A
 * hover or VTOL drive first changes a local velocity, then gravity, drag and integration follow,
 * and the new motion is written to the entity. If contacts are asked for, the terrain phase runs
 * next, and the water phase follows when the body has just entered the water. Drive inputs travel
 * in three shared words whose meaning depends on the motion mode, so the setter used must match
 * the mode of the frame.
 */
#include "qel_game/population/player_motion.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/common_mover/environment.hpp"
#include "qel_game/actors/common_mover/sub_c.hpp"
#include "qel_game/actors/common_mover/type9_tail.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/actors/frame_time.hpp"
#include "qel_game/actors/vtol.hpp"
#include "qel_game/actors/whole_body_surface.hpp"

namespace qel_game::entity {

namespace {

namespace fm = qel_formats::fixed_math;
namespace contact = player_surface_contact;
using qel_formats::terrain::TerrainGrid;

constexpr std::uint32_t FRAME_MOVED_BIT = 0x4;
constexpr std::uint32_t HOVER_EFFECT_STRENGTH = 1000;
constexpr std::int32_t FLOATING_CARGO_LIMIT = 100;  // a heavier hold sinks the craft's float
constexpr std::int32_t FULL_THRUST = 19;

std::uint16_t wrap16(std::int64_t v) { return fm::wrap_cast<std::uint16_t>(v); }

// The surface a floating craft rides: the sea (or its waves) where it lies
// above the ground.
std::int16_t water_surface(const TerrainGrid& terrain, std::uint16_t x, std::uint16_t z, std::int16_t ground,
                           const PlayerMotionFrame& f, const LevelEnvironment& env) {
  const std::int16_t sea = terrain.sea_level();
  // With waves on, the wave function receives both the sea level and the ground; otherwise the
  // higher of the two is taken, so dry land above the sea gives the ground height.
  if (env.wave_flag != 0) return qel_formats::terrain::wave_surface_raw(x, z, f.wave_phase, sea, ground);
  return std::max(ground, sea);
}

common_mover::sub_c::SubCLiftDescriptor lift_descriptor(const hover::HoverPhysicsConfig& c) {
  return {.base_clearance_raw = c.base_clearance_raw,
          .lift_range_raw = c.lift_range_raw,
          .strength_raw = c.strength_raw,
          .near_boost_range_raw = c.near_boost_range_raw,
          .damping_range_raw = c.damping_range_raw,
          .surface_mode_raw = static_cast<std::int8_t>(c.surface_mode ? 1 : 0),
          .offset_sample_raw = static_cast<std::uint8_t>(c.offset_sample ? 1 : 0)};
}

// Working state for one drive step. p and v refer to the caller's locals, so a drive changes those
// and not the entity, while entry_p and entry_v are copies from before the drive. It is filled by
// position, so the field order must match the initialiser in the update.
struct MovingCraft {
  Entity& player;
  const PlayerMotionFrame& f;
  const EntityManager& manager;
  std::uint32_t dt;
  RawPosition& p;
  RawVelocity& v;
  RawPosition entry_p;
  RawVelocity entry_v;
  PlayerMotionOutcome& out;

  // Uses the entry position and velocity, so the effect starts where the craft stood before this
  // frame's push. There is one slot in the outcome, and a craft whose live value is zero leaves it
  // unset.
  void request_surface_effect(std::uint32_t strength) const {
    if (player.live == 0) return;
    out.surface_effect = {.present = 1,
                          .basis = f.previous_body_basis,
                          .strength = strength,
                          .entity_id = player.id,
                          .position_raw = entry_p,
                          .velocity_raw = entry_v};
  }

  void hover_drive() const {
    const hover::HoverPhysicsConfig& config = manager.hover_config;
    request_surface_effect(HOVER_EFFECT_STRENGTH);
    // The sample point leads the craft along its up axis when it leans.
    std::uint32_t sx = p.x, sz = p.z;
    const hover::Q31Axis& up = f.previous_body_basis.up;
    // An up x component of 0.5 in Q31 shifts the sample by 100 raw units towards lower x. The
    // subtraction is unsigned and the cast to 16 bits wraps it, so crossing the map's edge needs
    // no special case.
    if (config.offset_sample) {
      sx -= static_cast<std::uint32_t>(fm::mul_q31(up[0], 200));
      sz -= static_cast<std::uint32_t>(fm::mul_q31(up[2], 200));
    }
    const auto x = static_cast<std::uint16_t>(sx), z = static_cast<std::uint16_t>(sz);
    const std::int16_t ground = f.terrain.bilinear_height_raw(x, z);
    // Floating needs all three conditions, and the cargo limit is strict: 99 still floats, 100
    // follows the bare ground even over the sea.
    const bool floating = f.cargo_mass < FLOATING_CARGO_LIMIT && config.surface_mode && f.sea_present != 0;
    const std::int16_t surface = floating ? water_surface(f.terrain, x, z, ground, f, manager.environment) : ground;
    namespace sub_c = common_mover::sub_c;
    sub_c::apply_sub_c_lift_raw(
        lift_descriptor(config), p.y, v, dt,
        sub_c::surface_sample_word(floating ? sub_c::SurfaceKind::WaterAware : sub_c::SurfaceKind::BareTerrain, surface,
                                   ground),
        up);
    // The words are undone exactly as set_hover_drive packed them: the second and third are signed
    // integers, and the first holds the bits of a float.
    hover::apply_horizontal_velocity_raw(config, fm::wrap_cast<std::int32_t>(f.drive_word_2),
                                         fm::wrap_cast<std::int32_t>(f.drive_word_3),
                                         std::bit_cast<float>(f.drive_word_1), f.previous_body_basis, v, dt);
  }

  // The thrust of a VTOL craft, with a ground assist near the surface that
  // fades with height and with climbing speed. Returns the fuel burnt.
  std::uint32_t vtol_drive() const {
    VtolFrameTrace& t = out.trace;
    t.position_at_callback_entry_raw = entry_p;
    t.velocity_at_callback_entry_raw = entry_v;
    t.active_model_half_height_raw = f.active_model_half_height_raw;
    t.throttle_q16 = f.drive_word_1;
    t.pitch_before_a690_raw = static_cast<std::uint16_t>(f.drive_word_2);
    t.roll_before_a690_raw = static_cast<std::uint16_t>(f.drive_word_2 >> 16);
    const hover::Q31Axis& up = f.previous_body_basis.up;
    t.previous_body_up_q31 = up;

    std::int32_t lowest = 0;
    // Two results come from the probes: the first one gives the clearance used for the ground
    // assist, and the lowest one gives the height used for the fade high up.
    for (std::size_t i = 0; i < vtol::RIDE_PROBE_OFFSETS.size(); ++i) {
      const std::uint16_t x = wrap16(std::int32_t{p.x} + vtol::RIDE_PROBE_OFFSETS[i][0]);
      const std::uint16_t z = wrap16(std::int32_t{p.z} + vtol::RIDE_PROBE_OFFSETS[i][1]);
      std::int16_t h = f.terrain.bilinear_height_raw(x, z);
      if (f.sea_present != 0) h = water_surface(f.terrain, x, z, h, f, manager.environment);
      t.ride_surface_probes_raw[i] = h;
      lowest = i == 0 ? h : std::min<std::int32_t>(lowest, h);
    }
    const std::int32_t mass = fm::wrap_add(std::int32_t{player.mass}, f.cargo_mass);
    t.total_mass_raw = static_cast<std::uint32_t>(mass);
    const std::int32_t bottom = std::int32_t{p.y} - f.active_model_half_height_raw;
    const std::int32_t clearance = bottom - t.ride_surface_probes_raw[0];
    t.clearance_raw = clearance;
    t.minimum_probe_clearance_raw = bottom - lowest;
    // Written ahead of the early return, so a frame with thrust off still reports its unchanged
    // velocity. It is overwritten below when thrust is on.
    t.velocity_after_vtol_force_raw = v;
    if ((f.drive_word_3 & 1) == 0) return 0;  // thrust off

    // The throttle is a Q16 fraction and the product is rounded down: 65536 gives the full 19, and
    // 32768 gives 9.
    const std::int32_t base = fm::floor_shr(fm::wrap_mul(FULL_THRUST, fm::wrap_cast<std::int32_t>(f.drive_word_1)), 16);
    std::int32_t assist = 0;
    if (up[1] > 0 && clearance >= -299 && clearance <= 999) {
      // The assist falls from 24 at the surface to 0 near clearance 1000, and about 100 units of
      // climbing speed take away 1. At clearance 0 with v[1] = 2000 it is 24 - 10 = 14. Falling
      // adds to it, and the maximum with zero keeps it from pulling the craft down.
      const std::int64_t near = ((1000 - std::max(clearance, 0)) * 24) & 0xFFFF;
      assist = std::max(0, static_cast<std::int32_t>(fm::floor_shr(near * 33555, 25)) + v[1] * -5243 / (1 << 20));
    }
    const std::uint32_t k2048 = dt * 2048u;
    const std::int64_t thrust = std::abs(std::int64_t{16} * (std::int64_t{assist} + base));
    // The scaling comes to dt times the summed thrust over 65536: with dt 16384 and 19 + 24 the
    // burn is 10. Fuel is taken from the values before the gain, boost and fades below, so those
    // do not change its cost.
    const auto fuel = static_cast<std::uint32_t>((std::uint64_t{k2048} * static_cast<std::uint64_t>(thrust)) >> 31);

    std::int32_t lift = base, assist_lift = assist;
    if (up[1] > 0 && clearance >= -299 && clearance <= 799) {
      // Close to the ground the lift grows with the cosine of the lean, squared.
      const auto lean = static_cast<std::uint16_t>(t.pitch_before_a690_raw + t.roll_before_a690_raw + 0x4000);
      const std::int64_t c = std::int64_t{fm::sin16(lean)} * 65537;
      const std::int64_t c2 = fm::floor_shr(c * c, 31);
      const auto near_gain = [&](std::int32_t value) {
        const std::int64_t scaled = fm::floor_shr(value * c2, 31);
        // For a level craft this nearly doubles the value at clearance 0, adds about half at 400
        // and runs out at 800, where the branch ends. A slightly negative clearance gains a little
        // more than double.
        return fm::wrap_cast<std::int32_t>(value + scaled * (800 - clearance) / 800);
      };
      lift = near_gain(base);
      assist_lift = near_gain(assist);
    }
    // The boost multiplies the manual lift by one and a half and leaves the assist alone.
    if (f.vtol_boost) lift = fm::wrap_cast<std::int32_t>(std::int64_t{3} * lift / 2);

    // High above the lowest probe the vertical thrust fades, and so it does
    // while the craft climbs fast.
    std::int32_t vertical = lift;
    // Division starts once the excess reaches 256, because a smaller one gives a divisor below 2.
    // Without boost, a clearance of 2560 has an excess of 512, so d is 4 and a quarter of the lift
    // remains.
    const std::int32_t excess = t.minimum_probe_clearance_raw - (f.vtol_boost ? 3072 : 2048);
    if (excess > 0) {
      const std::int32_t d = excess >> 7;
      vertical = lift / (d >= 2 ? d : 1);
    }
    // Climbing speeds below 1024 change nothing; from 1024 the thrust is halved, from 1536 it is
    // cut to a third. A falling craft has q at or below zero and keeps its full thrust.
    const std::int32_t q = v[1] / 512;
    if (q >= 2) vertical /= q;

    t.base_manual_thrust_raw = base;
    t.assist_before_near_correction_raw = assist;
    t.manual_lift_before_attenuation_raw = lift;
    t.assist_lift_raw = assist_lift;
    t.manual_lift_after_attenuation_raw = vertical;
    t.fuel_burn_raw = fuel;

    // A zero total mass skips the push but not the fuel or the effect below. The divisor is tested
    // again inside share because the wrapping product can itself become zero.
    if (mass != 0) {
      const auto k = static_cast<std::int32_t>(dt >> 5);
      const auto share = [&](std::int32_t value, std::int32_t divisor_factor) {
        const std::int32_t divisor = fm::wrap_mul(divisor_factor, mass);
        return divisor == 0 ? 0 : fm::wrap_div(fm::wrap_mul(value, k), divisor);
      };
      // The fades act on the vertical amount alone, so a craft high up can still be driven
      // sideways by its lean. With lift 20, dt 16000 and mass 10, the share is 20 * 500 / 20 =
      // 500.
      hover::push_along_q31(v, up, share(lift, 2), share(vertical, 2));
      // The larger divisor gives the assist about an eighth of its vertical strength sideways, so
      // it mostly holds the craft up.
      if (assist_lift != 0) hover::push_along_q31(v, up, share(assist_lift, 16), share(assist_lift, 2));
    }
    t.velocity_after_vtol_force_raw = v;
    if (base + assist != 0) {
      request_surface_effect(fm::wrap_cast<std::uint32_t>(fm::floor_shr((std::int64_t{base} + assist) * dt, 10)));
    }
    return fuel;
  }
};

}  // namespace

void PlayerMotionFrame::set_hover_drive(float direction, std::int32_t target_speed_raw,
                                        std::int32_t drive_scale_percent) {
  // The bits of the float are stored, not its value converted to an integer, and the signed
  // arguments survive the trip through unsigned words.
  drive_word_1 = std::bit_cast<std::uint32_t>(direction);
  drive_word_2 = static_cast<std::uint32_t>(target_speed_raw);
  drive_word_3 = static_cast<std::uint32_t>(drive_scale_percent);
}

void PlayerMotionFrame::set_vtol_drive(std::uint32_t throttle_q16, std::uint16_t pitch_raw, std::uint16_t roll_raw,
                                       bool thrust) {
  drive_word_1 = throttle_q16;
  // Pitch fills the low half and roll the high half: pitch 0x1234 with roll 0x0010 packs to
  // 0x00101234. The VTOL drive splits them the same way.
  drive_word_2 = std::uint32_t{pitch_raw} | std::uint32_t{roll_raw} << 16;
  drive_word_3 = thrust ? 1u : 0u;
}

void apply_descriptor_contact_plan(Entity& entity, const DescriptorContactPlan& plan) {
  // A full turn is 65536 heading units, so 0x4000 becomes a quarter turn, about 1.5708 radians.
  entity.heading = static_cast<float>(plan.heading_word) * 6.2831855f * (1.0f / 65536.0f);
  entity.propulsion_runtime = RetailOptional<SubAPropulsionRuntime>::known(plan.propulsion);
}

// Reads through plan.propulsion, so the plan must hold a propulsion value before this is called.
DescriptorContactOutput descriptor_contact_output(const DescriptorContactPlan& plan) {
  return {.carried_u64 = plan.carried_u64,
          .carried_u8 = plan.carried_u8,
          .entity_id = plan.entity_id,
          .carried_first = plan.carried_first,
          .carried_second = plan.carried_second,
          .direction_multiplier_bits = std::bit_cast<std::uint32_t>(plan.propulsion->direction_multiplier),
          .carried_u16 = plan.carried_u16,
          .heading_word = plan.heading_word};
}

PlayerMotionOutcome EntityManager::update_with_player_surface_contacts(
    const PlayerMotionFrame& f, bool run_contacts, player_surface_contact::PlayerSurfaceContactFrame& contacts) {
  // Runs before the lookup, so a player already queued for removal is not moved for another frame.
  remove_queued_destroys();
  PlayerMotionOutcome out;
  // Everything below uses the clamped time, and the outcome reports that value rather than the
  // elapsed time passed in.
  const std::uint32_t dt = frame_time::clamp_frame_micros(f.elapsed_micros);
  out.elapsed_micros = dt;
  out.wave_phase = f.wave_phase;

  Entity* player = player_id ? find_entity(*player_id) : nullptr;
  if (player == nullptr) return out;

  RawPosition p = raw_position(*player);
  RawVelocity v = raw_velocity(*player);
  // The locals are passed twice: first as the references the drive changes, then as the copies
  // that keep the state at entry.
  const MovingCraft craft{*player, f, *this, dt, p, v, p, v, out};
  std::uint32_t fuel = 0;
  if (f.motion_mode == HoverMode) {
    craft.hover_drive();
  } else if (f.motion_mode == VtolMode) {
    out.vtol_ran = 1;
    fuel = craft.vtol_drive();
  }

  std::uint16_t heading_word = hover::heading_word_from_radians(player->heading);
  // Built after the drive, which worked with the previous frame's basis; the new one is for the
  // drag step and for later users of the entity.
  player->body_basis = HoverBasis::from_angle_words(heading_word, f.pitch_word, f.roll_word);
  player->state_flags.commit(FRAME_MOVED_BIT, FRAME_MOVED_BIT);

  const hover::HoverPhysicsConfig& config = hover_config;
  apply_common_gravity_and_underwater_raw(v, dt,
                                          {.environment_flags = config.state_policy,
                                           .mass_adjustment = f.cargo_mass,
                                           .y = p.y,
                                           .surface = common_environment_surface_raw(f.terrain, p.x, p.z),
                                           .mass = player->mass,
                                           .in_water = config.surface_mode});
  if (out.vtol_ran != 0) out.trace.velocity_after_common_gravity_raw = v;

  common_mover::environment::AngleWords words = {heading_word, f.pitch_word, f.roll_word};
  // The drag step can change the angle words as well as the velocity, which is why heading and
  // attitude are read back from them afterwards. A craft without mass is left out.
  if ((config.state_policy & environment_flag::DRAG) != 0 && player->mass != 0) {
    common_mover::environment::apply_common_wind_drag_raw(
        v, words, level_wind_drag(environment), {f.terrain, *player->body_basis, dt, player->mass, p.x, p.y, p.z});
  }
  heading_word = words[0];
  player->heading = hover::radians_from_heading_word(heading_word);
  player->attitude = std::uint32_t{words[1]} | std::uint32_t{words[2]} << 16;
  if (out.vtol_ran != 0) out.trace.velocity_after_common_drag_raw = v;

  using common_mover::type9_tail::integrate_raw_axis;
  // The x and z words are integrated as signed values and then returned to their unsigned form; y
  // is passed as it is.
  p.x = static_cast<std::uint16_t>(integrate_raw_axis(static_cast<std::int16_t>(p.x), v[0], dt));
  p.y = integrate_raw_axis(p.y, v[1], dt);
  p.z = static_cast<std::uint16_t>(integrate_raw_axis(static_cast<std::int16_t>(p.z), v[2], dt));
  // The result must be stored before contacts run, because dispatch receives the manager and not
  // these locals. From there on p and v may be out of date, and the code rereads the entity.
  player->set_motion_raw(p.packed(), pack_raw_velocity(v));
  out.moved = 1;
  out.attitude = player->attitude;
  out.fuel_burn = fuel;
  if (out.vtol_ran != 0) out.trace.position_after_common_integration_raw = p;

  if (!run_contacts) return out;

  // The terrain phase, then the water phase when the whole body has just come
  // down into the water.
  const contact::PlayerSurfaceContactResult terrain_result =
      contacts.dispatch(*this, contact::ContactPhase::Terrain, {});
  // Those two tags are answers for the water phase; the terrain phase must give one of the others,
  // and anything else stops the program.
  if (terrain_result.tag == contact::PlayerSurfaceContactResult::LEFT_TO_FALLBACK ||
      terrain_result.tag == contact::PlayerSurfaceContactResult::HANDLED) {
    qel_core::fatal_stop("internal error: entered unreachable code: terrain phase requires its explicit result");
  }
  out.contact_result = terrain_result;
  const std::uint32_t id = *player_id;
  // Contact handling can change the entity store, so the old pointer is dropped and the player is
  // found again by id. If it is gone, the outcome so far is returned.
  player = find_entity(id);
  if (player == nullptr) return out;
  if (out.vtol_ran != 0) {
    out.trace.position_after_solid_contact_raw = raw_position(*player);
    out.trace.velocity_after_solid_contact_raw = raw_velocity(*player);
    // The water value starts equal to the one after solid contact, so it is already filled in if
    // no water response follows.
    out.trace.velocity_after_water_response_raw = out.trace.velocity_after_solid_contact_raw;
  }

  namespace wbs = whole_body_surface;
  const RawPosition now = raw_position(*player);
  const wbs::WholeBodySurfaceClassification surface = wbs::classify_whole_body_surface(
      {.state = player->state_flags,
       .cells = f.terrain.cells,
       .wave_clock = f.wave_phase,
       .x_raw = now.x,
       .y_raw = now.y,
       .z_raw = now.z,
       .half_height_raw = f.whole_body_extent_raw,
       .sea_level_raw = f.sea_present != 0 ? std::optional(f.terrain.sea_level()) : std::nullopt,
       .use_waves = environment.wave_flag != 0});
  // The new state is stored before the entry test, so the next frame's classification sees it even
  // when no entry happened now.
  player->state_flags = surface.state;
  if (!surface.entered) return out;

  // The first three words are the contact point and the fourth is the surface height; the hard
  // entry below uses that fourth word as the y of its surface point.
  const contact::WaterEntryPoint entry = {surface.contact_raw[0], surface.contact_raw[1], surface.contact_raw[2],
                                          static_cast<std::uint16_t>(surface.surface_raw)};
  const contact::PlayerSurfaceContactResult water_result =
      contacts.dispatch(*this, contact::ContactPhase::Water, entry);
  // A handled phase ends the frame here, and the fallback response is planned only when the
  // handler explicitly leaves the entry to it.
  if (water_result.tag == contact::PlayerSurfaceContactResult::HANDLED) {
    out.water_phase_handled = 1;
    return out;
  }
  if (water_result.tag != contact::PlayerSurfaceContactResult::LEFT_TO_FALLBACK) {
    qel_core::fatal_stop("internal error: entered unreachable code: water phase requires its explicit disposition");
  }

  player = find_entity(id);
  if (player == nullptr) return out;
  // Velocity is read again so that the plan uses the vertical speed left after both contact
  // phases.
  const RawVelocity v2 = raw_velocity(*player);
  const wbs::WholeBodySurfaceResponse response =
      wbs::plan_fallback_whole_body_surface_response(f.water_response_selectors, surface.material_code, v2[1]);
  out.fallback = {
      .entity_id = id, .entry_point = entry, .kind = static_cast<std::uint8_t>(response.code), .byte = response.byte};
  // A hard entry is reported and not applied here: the outcome carries the current velocity beside
  // the planned vertical speed, with a lease on the player for whoever acts on it.
  if (response.code == wbs::SurfaceResponseCode::HardEntry) {
    out.hard_water_entry = {.player_lease = actor_lease(id),
                            .player_id = id,
                            .state_value = surface.state.value,
                            .state_known_mask = surface.state.known_mask,
                            .entry_position = surface.contact_raw,
                            .surface_point = {entry[0], entry[3], entry[2]},
                            .vx = v2[0],
                            .vy = v2[1],
                            .vz = v2[2],
                            .planned_vy = response.vertical_speed,
                            .hard_flag = response.byte};
  } else if (response.code == wbs::SurfaceResponseCode::Soft) {
    player->set_motion_raw(player->position_raw(), pack_raw_velocity(v2));
  }
  if (out.vtol_ran != 0) out.trace.velocity_after_water_response_raw = {v2[0], response.vertical_speed, v2[2]};
  return out;
}

}  // namespace qel_game::entity
