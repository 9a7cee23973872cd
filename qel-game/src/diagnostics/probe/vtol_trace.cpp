/*
 * Turns the record of one VTOL flight step into a line of JSON and appends it to the trace file.
 * append_port_vtol_trace is the way in: it stops early without a file or a step, has
 * port_vtol_trace_line build the text, writes and flushes it, and only then moves the sequence on.
 * The text grows field by field in a Line, in the order of the calls. Floats from the craft and
 * the controller become 16-bit words on the way, while the force stage's values are written as
 * they come. The state that lasts between frames is the caller's VtolTrace.
 */
#include "qel_game/diagnostics/probe/vtol_trace.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "qel_formats/fixed_math.hpp"

namespace qel_game::probe {

namespace fm = qel_formats::fixed_math;

namespace {

// The SDL key codes of the keys the trace reports.
constexpr std::int32_t KEY_UP = 0x40000052;
// SDL gives a key without a character its scancode with bit 30 set, so 0x40000051 is scancode
// 0x51.
constexpr std::int32_t KEY_DOWN = 0x40000051;
constexpr std::int32_t KEY_SPACE = 32;
constexpr std::int32_t KEY_RIGHT_SHIFT = 0x400000E5;
// Keys with a character use the code of the unshifted character, here a lower-case s.
constexpr std::int32_t KEY_S = 115;
constexpr std::int32_t KEY_X = 120;

// World units to the first release's raw 8.8 word.
std::int16_t raw_word(float value) { return fm::wrap_cast<std::int16_t>(fm::raw_from_world(value)); }

// Radians to a signed angle word.
std::int16_t angle_word(float radians) {
  // A full turn is 65536 steps, so 0.5 radians gives 5215 and half a turn in either direction
  // gives -32768. The value is limited to 32 bits first, because converting a float that is out of
  // range to an integer is undefined; only then is it wrapped to 16 bits.
  return fm::wrap_cast<std::int16_t>(fm::saturating_f32_to_i32(std::round(radians / 6.2831855f * 65536.0f)));
}

Raw3 raw_words(const std::array<float, 3>& values) {
  return {raw_word(values[0]), raw_word(values[1]), raw_word(values[2])};
}

// Builds one flat JSON object. Keys and string values are written without escaping, so they must
// hold no quotes, backslashes or control characters.
class Line {
 public:
  template <typename T>
  Line& value(std::string_view key, const T& v) {
    // The text is empty only before the first field, which therefore opens the object; later
    // fields put a comma first.
    out_ += out_.empty() ? '{' : ',';
    fmt::format_to(std::back_inserter(out_), "\"{}\":", key);
    put(v);
    return *this;
  }
  // The text is moved out, so a Line is used up by this call. It also relies on at least one field
  // having been written, since that is what opens the brace.
  std::string finish() { return std::move(out_) + '}'; }

 private:
  // A float would convert silently to this overload and come out as true or false, so floats have
  // to be made into integer words before they reach value().
  void put(bool v) { out_ += v ? "true" : "false"; }
  void put(std::string_view v) { fmt::format_to(std::back_inserter(out_), "\"{}\"", v); }
  // Without this overload a string literal would pick the bool one, because pointer to bool is a
  // built-in conversion and ranks above the one to string_view.
  void put(const char* v) { put(std::string_view(v)); }
  // The 8-bit unsigned fields land here too and are printed as numbers, not as characters.
  template <typename T>
  requires std::integral<T>
  void put(T v) { fmt::format_to(std::back_inserter(out_), "{}", v); }
  template <typename T>
  void put(const std::optional<T>& v) {
    if (v) {
      put(*v);
    } else {
      out_ += "null";
    }
  }
  template <typename T, std::size_t N>
  void put(const std::array<T, N>& v) {
    fmt::format_to(std::back_inserter(out_), "[{}]", fmt::join(v, ","));
  }

  std::string out_;
};

}  // namespace

std::string port_vtol_trace_line(std::uint64_t sequence, const VtolTraceFrame& frame, const PlayerCraftFlight& craft,
                                 const VtolFlightStepTrace& step) {
  const auto held = [&](std::int32_t key) { return std::ranges::find(frame.held_keys, key) != frame.held_keys.end(); };
  const auto& c = step.controller;
  const auto& contact = step.terrain_contact;
  // Reads one member of the contact, or nothing when there was none, so that the contact fields
  // turn null together and the line keeps the same keys.
  const auto of_contact = [&](auto member) -> std::optional<std::uint32_t> {
    if (!contact) return std::nullopt;
    return (*contact).*member;
  };
  const auto& f = step.force;
  Line line;
  // throttle_q16 is written twice, first from the controller and later from the force stage, so
  // the two are told apart by their order. The pitch channel stops at the 16-bit limits and drops
  // its fraction, 40000 giving 32767 and 12.9 giving 12, whereas positions and velocities wrap.
  line.value("record_type", "port_vtol_frame")
      .value("schema_version", 2)
      .value("sequence", sequence)
      .value("level_id", frame.level)
      .value("sensitivity", frame.sensitivity)
      .value("self_righting", frame.self_righting)
      .value("input_up", held(KEY_UP))
      .value("input_down", held(KEY_DOWN))
      .value("input_space", held(KEY_SPACE))
      .value("input_right_shift", held(KEY_RIGHT_SHIFT))
      .value("input_s", held(KEY_S))
      .value("input_x", held(KEY_X))
      .value("pitch_channel_raw", fm::saturating_cast<std::int16_t>(c.pitch_channel))
      .value("throttle_q16", c.throttle_q16)
      .value("positive_thrust_binding_active", c.positive_thrust_binding_active)
      .value("fine_pitch_active", c.fine_pitch_active)
      .value("body_pitch_after_control_raw", angle_word(c.body_pitch_after_control))
      .value("body_roll_after_control_raw", angle_word(c.body_roll_after_control))
      .value("final_position_raw", raw_words(craft.position()))
      .value("final_velocity_raw", raw_words(craft.velocity()))
      .value("terrain_contact_normal_q12", contact ? std::optional(contact->normal_q12) : std::nullopt)
      .value("terrain_contact_penetration_raw", of_contact(&VtolTerrainContact::penetration_raw))
      .value("terrain_collision_impact_raw", of_contact(&VtolTerrainContact::impact_raw))
      .value("terrain_collision_damage_raw", of_contact(&VtolTerrainContact::damage_raw))
      .value("terrain_health_lost_raw", of_contact(&VtolTerrainContact::health_lost_raw))
      .value("hull_health_after_contact_raw", step.hull_health_after_contact)
      .value("hull_dying_after_contact", step.hull_dying_after_contact)
      .value("elapsed_micros", f.elapsed_micros)
      .value("retail_tick", f.retail_tick)
      .value("position_at_callback_entry_raw", f.position_at_callback_entry_raw)
      .value("active_model_half_height_raw", f.active_model_half_height_raw)
      .value("ride_surface_probes_raw", f.ride_surface_probes_raw)
      .value("total_mass_raw", f.total_mass_raw)
      .value("throttle_q16", f.throttle_q16)
      .value("pitch_before_a690_raw", f.pitch_before_a690_raw)
      .value("roll_before_a690_raw", f.roll_before_a690_raw)
      .value("previous_body_up_q31", f.previous_body_up_q31)
      .value("clearance_raw", f.clearance_raw)
      .value("minimum_probe_clearance_raw", f.minimum_probe_clearance_raw)
      .value("base_manual_thrust_raw", f.base_manual_thrust_raw)
      .value("assist_before_near_correction_raw", f.assist_before_near_correction_raw)
      .value("manual_lift_before_attenuation_raw", f.manual_lift_before_attenuation_raw)
      .value("assist_lift_raw", f.assist_lift_raw)
      .value("manual_lift_after_attenuation_raw", f.manual_lift_after_attenuation_raw)
      .value("fuel_burn_raw", f.fuel_burn_raw)
      .value("velocity_at_callback_entry_raw", f.velocity_at_callback_entry_raw)
      .value("velocity_after_vtol_force_raw", f.velocity_after_vtol_force_raw)
      .value("velocity_after_common_gravity_raw", f.velocity_after_common_gravity_raw)
      .value("velocity_after_common_drag_raw", f.velocity_after_common_drag_raw)
      .value("position_after_common_integration_raw", f.position_after_common_integration_raw)
      .value("position_after_solid_contact_raw", f.position_after_solid_contact_raw)
      .value("velocity_after_solid_contact_raw", f.velocity_after_solid_contact_raw)
      .value("velocity_after_water_response_raw", f.velocity_after_water_response_raw);
  return line.finish();
}

std::expected<void, std::string> append_port_vtol_trace(VtolTrace& trace, const VtolTraceFrame& frame,
                                                        const PlayerCraftFlight& craft) {
  if (!trace.file) return {};
  const VtolFlightStepTrace* step = craft.flight_step_trace();
  // A frame without the step is a success and uses up no number, so the sequence counts lines and
  // not frames.
  if (step == nullptr) return {};
  // Each finished line goes to the file at once, so that a run that stops
  // keeps every step it traced.
  if (auto written = trace.file->line(port_vtol_trace_line(trace.sequence, frame, craft, *step)); !written) {
    return written;
  }
  // The file is buffered, so an error such as a full disk may show up only at this point. The
  // number therefore moves on after the flush, and a failed line's number is used again by the
  // next one.
  if (auto flushed = trace.file->flush(); !flushed) return flushed;
  ++trace.sequence;
  return {};
}

}  // namespace qel_game::probe
