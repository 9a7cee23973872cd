#include "qel_game/main/craft_surface_frame.hpp"

#include <fmt/core.h>

#include <cstdlib>

#include "qel_core/verbose.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/gameplay_keys.hpp"

namespace qel_game::craft_surface_frame {

namespace fm = qel_formats::fixed_math;

namespace {

constexpr std::uint64_t FUEL_LOW_NOTIFICATION = 224;
constexpr std::uint64_t HULL_LOW_NOTIFICATION = 223;
constexpr std::uint64_t FUEL_LOW_SOUND = 49;
constexpr std::uint64_t HULL_LOW_SOUND = 45;

// Whether `gap` ticks have passed since `last` (either way round: the tick
// counter may have been set back by a level change).
bool due(const std::optional<std::uint32_t>& last, std::uint32_t tick, std::uint32_t gap) {
  return !last || std::llabs(std::int64_t{tick} - std::int64_t{*last}) >= gap;
}

probe::Raw3 raw3(const entity::RawPosition& p) {
  return {static_cast<std::int16_t>(p.x), p.y, static_cast<std::int16_t>(p.z)};
}
probe::Raw3 raw3(const hover::RawVelocity& v) { return {v[0], v[1], v[2]}; }

}  // namespace

void drain_fuel(player::PlayerCraft& craft, std::int32_t fuel_cost, const craft_steering::SteeringOutcome& steering,
                CraftWarnings& warnings, std::uint32_t tick,
                gameplay_notifications::GameplayNotifications& notifications, world_fx::WorldFx& fx) {
  craft.fuel = std::max(fm::saturating_add(craft.fuel, fm::saturating_neg(std::max(fuel_cost, 0))), 0);
  if (steering.code != craft_steering::SteeredVtol || craft.fuel >= LOW_FUEL || steering.vtol_ready() == 0) return;
  if (!due(warnings.last_fuel_tick, tick, FUEL_WARNING_TICKS)) return;
  gameplay_notifications::post_notification(notifications, FUEL_LOW_NOTIFICATION, static_cast<std::int32_t>(tick));
  fx.global_sounds.push_back({FUEL_LOW_SOUND, 1.0f});
  if (qel_core::verbose()) fmt::print(stderr, "Fuel low: {}\n", craft.fuel);
  warnings.last_fuel_tick = tick;
}

bool warn_low_hull(std::int32_t hull_at_frame_start, const craft_steering::SteeringOutcome& steering, bool possessing,
                   CraftWarnings& warnings, std::uint32_t tick,
                   gameplay_notifications::GameplayNotifications& notifications, world_fx::WorldFx& fx) {
  if (steering.code == craft_steering::NoPlayerEntity || possessing || hull_at_frame_start > LOW_HULL) return false;
  if (!due(warnings.last_hull_tick, tick, HULL_WARNING_TICKS)) return false;
  gameplay_notifications::post_notification(notifications, HULL_LOW_NOTIFICATION, static_cast<std::int32_t>(tick));
  fx.global_sounds.push_back({HULL_LOW_SOUND, 0.5f});
  if (qel_core::verbose()) fmt::print(stderr, "Hull low: {}\n", hull_at_frame_start);
  warnings.last_hull_tick = tick;
  return true;
}

void apply_vtol_fallback(const craft_steering::VtolFallback& fallback, player::PlayerCraft& craft,
                         gameplay_notifications::GameplayNotifications& notifications, world_fx::WorldFx& fx,
                         std::uint32_t tick) {
  if (!fallback.pending || craft.movement_style != player::VTOL) return;
  craft.movement_style = player::HOVER;
  vtol_refused_feedback(notifications, fx, fallback.position_raw, static_cast<std::int32_t>(tick));
  if (qel_core::verbose()) fmt::print(stderr, "Out of fuel \u2014 forced back to Hover\n");
}

probe::VtolFlightStepTrace vtol_flight_step_trace(const entity::PlayerMotionOutcome& motion,
                                                  const craft_steering::MotionChannels& channels,
                                                  const player::PlayerCraft& craft, std::int32_t hull, bool dying) {
  const entity::VtolFrameTrace& t = motion.trace;
  probe::VtolFlightStepTrace out;
  out.controller = {
      .pitch_channel = channels.vertical_input,
      .throttle_q16 = t.throttle_q16,
      .positive_thrust_binding_active = channels.positive_thrust_binding_active,
      .fine_pitch_active = channels.fine_pitch_active,
      .body_pitch_after_control = craft.pitch,
      .body_roll_after_control = craft.roll,
  };
  out.hull_health_after_contact = static_cast<std::uint32_t>(hull);
  out.hull_dying_after_contact = dying;
  out.force = {
      .elapsed_micros = motion.elapsed_micros,
      .retail_tick = motion.wave_phase,
      .position_at_callback_entry_raw = raw3(t.position_at_callback_entry_raw),
      .active_model_half_height_raw = t.active_model_half_height_raw,
      .ride_surface_probes_raw = t.ride_surface_probes_raw,
      .total_mass_raw = t.total_mass_raw,
      .throttle_q16 = t.throttle_q16,
      .pitch_before_a690_raw = static_cast<std::int16_t>(t.pitch_before_a690_raw),
      .roll_before_a690_raw = static_cast<std::int16_t>(t.roll_before_a690_raw),
      .previous_body_up_q31 = t.previous_body_up_q31,
      .clearance_raw = static_cast<std::uint32_t>(t.clearance_raw),
      .minimum_probe_clearance_raw = static_cast<std::uint32_t>(t.minimum_probe_clearance_raw),
      .base_manual_thrust_raw = static_cast<std::uint32_t>(t.base_manual_thrust_raw),
      .assist_before_near_correction_raw = static_cast<std::uint32_t>(t.assist_before_near_correction_raw),
      .manual_lift_before_attenuation_raw = static_cast<std::uint32_t>(t.manual_lift_before_attenuation_raw),
      .assist_lift_raw = static_cast<std::uint32_t>(t.assist_lift_raw),
      .manual_lift_after_attenuation_raw = static_cast<std::uint32_t>(t.manual_lift_after_attenuation_raw),
      .fuel_burn_raw = t.fuel_burn_raw,
      .velocity_at_callback_entry_raw = raw3(t.velocity_at_callback_entry_raw),
      .velocity_after_vtol_force_raw = raw3(t.velocity_after_vtol_force_raw),
      .velocity_after_common_gravity_raw = raw3(t.velocity_after_common_gravity_raw),
      .velocity_after_common_drag_raw = raw3(t.velocity_after_common_drag_raw),
      .position_after_common_integration_raw = raw3(t.position_after_common_integration_raw),
      .position_after_solid_contact_raw = raw3(t.position_after_solid_contact_raw),
      .velocity_after_solid_contact_raw = raw3(t.velocity_after_solid_contact_raw),
      .velocity_after_water_response_raw = raw3(t.velocity_after_water_response_raw),
  };
  return out;
}

std::expected<void, std::string> trace_vtol_frame(probe::VtolTrace& trace, const entity::PlayerMotionOutcome& motion,
                                                  const craft_steering::MotionChannels& channels,
                                                  const player::PlayerCraft& craft, const entity::Entity& player,
                                                  std::int32_t hull, bool dying, const probe::VtolTraceFrame& frame) {
  if (!trace.file || motion.vtol_ran == 0) return {};
  const auto step = vtol_flight_step_trace(motion, channels, craft, hull, dying);
  return probe::append_port_vtol_trace(trace, frame, TracedCraft(&step, player));
}

}  // namespace qel_game::craft_surface_frame
