/*
 * Checks the trace line against exact text and the appending against real files. CraftDouble
 * stands in for the player craft and sample_step fills a record whose values differ enough to
 * expose swapped fields. The first two tests call port_vtol_trace_line directly for the format and
 * its limits. The others go through append_port_vtol_trace and look at the file, the result and
 * the sequence number.
 */
#include "qel_game/diagnostics/probe/vtol_trace.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::probe::vtol_trace_test {
namespace {

// The player craft as a test sets it up.
class CraftDouble final : public PlayerCraftFlight {
 public:
  // Leaving this empty plays a frame in which the flight step did not run.
  std::optional<VtolFlightStepTrace> step;
  // The outer two pass the signed 16-bit range once scaled by 256, so they show the wrap: 128.5 is
  // 32896 and comes out as -32640. The middle one fits, as 7680.
  std::array<float, 3> at{128.5f, 30.0f, 200.25f};
  // The first value is exactly half a raw step and is expected as 1, which pins the rounding. The
  // last is 51200 raw and wraps to -14336.
  std::array<float, 3> moving{0.001953125f, -1.0f, 200.0f};

  // The pointer leads into this object, so it holds only until step is next assigned or reset.
  const VtolFlightStepTrace* flight_step_trace() const override { return step ? &*step : nullptr; }
  std::array<float, 3> position() const override { return at; }
  std::array<float, 3> velocity() const override { return moving; }
};

VtolFlightStepTrace sample_step() {
  VtolFlightStepTrace step;
  // The throttle is 98304 here and 65536 in the force stage, so the two fields of that name can be
  // told apart. The roll of minus half a turn lands exactly on -32768.
  step.controller = {12.9f, 0x18000, true, false, 0.5f, -3.14159265f};
  step.hull_health_after_contact = 990;
  step.terrain_contact = VtolTerrainContact{{0, 4096, -7}, 3, 4, 5, 6};
  auto& f = step.force;
  f.elapsed_micros = 20000;
  f.retail_tick = 7;
  f.position_at_callback_entry_raw = {1, 2, 3};
  // The top of the unsigned range would show as -1 if the field were ever printed as signed.
  f.active_model_half_height_raw = 65535;
  f.ride_surface_probes_raw = {-1, 2, -3, 4, -5};
  f.total_mass_raw = 100;
  f.throttle_q16 = 0x10000;
  // Pitch and roll take the two ends of the signed 16-bit range, which must pass through
  // unchanged.
  f.pitch_before_a690_raw = -32768;
  f.roll_before_a690_raw = 32767;
  // The lowest 32-bit value is written as a subtraction because 2147483648 itself does not fit an
  // int.
  f.previous_body_up_q31 = {0, 2147483647, -2147483647 - 1};
  // From here on most values simply count up, so a field written under a neighbour's key changes
  // the expected text.
  f.clearance_raw = 11;
  f.minimum_probe_clearance_raw = 12;
  f.base_manual_thrust_raw = 13;
  f.assist_before_near_correction_raw = 14;
  f.manual_lift_before_attenuation_raw = 15;
  f.assist_lift_raw = 16;
  f.manual_lift_after_attenuation_raw = 17;
  f.fuel_burn_raw = 4294967295u;
  f.velocity_at_callback_entry_raw = {4, 5, 6};
  f.velocity_after_vtol_force_raw = {7, 8, 9};
  f.velocity_after_common_gravity_raw = {10, 11, 12};
  f.velocity_after_common_drag_raw = {13, 14, 15};
  f.position_after_common_integration_raw = {16, 17, 18};
  f.position_after_solid_contact_raw = {19, 20, 21};
  f.velocity_after_solid_contact_raw = {22, 23, 24};
  f.velocity_after_water_response_raw = {25, 26, 27};
  return step;
}

TEST(VtolTrace, OneRecordWhole) {
  CraftDouble craft;
  craft.step = sample_step();
  // The first two codes are the up arrow and S. 97 is a key the trace does not report, so it must
  // leave no mark on the line.
  const std::int32_t held[] = {0x40000052, 115, 97};
  const VtolTraceFrame frame{13, 10, 1, held};
  // Comparing the full text also pins the order of the keys, the lack of spaces and the missing
  // line feed at the end.
  EXPECT_EQ(port_vtol_trace_line(5, frame, craft, *craft.step),
            R"({"record_type":"port_vtol_frame","schema_version":2,"sequence":5,"level_id":13,"sensitivity":10,)"
            R"("self_righting":1,"input_up":true,"input_down":false,"input_space":false,"input_right_shift":false,)"
            R"("input_s":true,"input_x":false,"pitch_channel_raw":12,"throttle_q16":98304,)"
            R"("positive_thrust_binding_active":true,"fine_pitch_active":false,"body_pitch_after_control_raw":5215,)"
            R"("body_roll_after_control_raw":-32768,"final_position_raw":[-32640,7680,-14272],)"
            R"("final_velocity_raw":[1,-256,-14336],"terrain_contact_normal_q12":[0,4096,-7],)"
            R"("terrain_contact_penetration_raw":3,"terrain_collision_impact_raw":4,"terrain_collision_damage_raw":5,)"
            R"("terrain_health_lost_raw":6,"hull_health_after_contact_raw":990,"hull_dying_after_contact":false,)"
            R"("elapsed_micros":20000,"retail_tick":7,"position_at_callback_entry_raw":[1,2,3],)"
            R"("active_model_half_height_raw":65535,"ride_surface_probes_raw":[-1,2,-3,4,-5],"total_mass_raw":100,)"
            R"("throttle_q16":65536,"pitch_before_a690_raw":-32768,"roll_before_a690_raw":32767,)"
            R"("previous_body_up_q31":[0,2147483647,-2147483648],"clearance_raw":11,"minimum_probe_clearance_raw":12,)"
            R"("base_manual_thrust_raw":13,"assist_before_near_correction_raw":14,)"
            R"("manual_lift_before_attenuation_raw":15,"assist_lift_raw":16,"manual_lift_after_attenuation_raw":17,)"
            R"("fuel_burn_raw":4294967295,"velocity_at_callback_entry_raw":[4,5,6],)"
            R"("velocity_after_vtol_force_raw":[7,8,9],"velocity_after_common_gravity_raw":[10,11,12],)"
            R"("velocity_after_common_drag_raw":[13,14,15],"position_after_common_integration_raw":[16,17,18],)"
            R"("position_after_solid_contact_raw":[19,20,21],"velocity_after_solid_contact_raw":[22,23,24],)"
            R"("velocity_after_water_response_raw":[25,26,27]})");
}

TEST(VtolTrace, PitchChannelAndMissingContact) {
  struct Case {
    float pitch;
    std::int16_t raw;
  };
  // Values beyond 16 bits stop at the limits, fractions are cut toward zero on both sides, and a
  // pitch that is not a number becomes 0.
  const Case cases[] = {{40000.0f, 32767}, {-40000.0f, -32768}, {12.9f, 12}, {-12.9f, -12}, {NAN, 0}};
  CraftDouble craft;
  for (const auto& c : cases) {
    VtolFlightStepTrace step = sample_step();
    step.controller.pitch_channel = c.pitch;
    step.terrain_contact.reset();
    // The parser throws on malformed text, so this also proves that the line stays valid JSON when
    // its optional parts are missing.
    const auto line = nlohmann::json::parse(port_vtol_trace_line(0, {std::nullopt, 0, 0, {}}, craft, step));
    EXPECT_EQ(line.at("pitch_channel_raw"), c.raw) << c.pitch;
    EXPECT_TRUE(line.at("level_id").is_null());
    for (const char* key :
         {"terrain_contact_normal_q12", "terrain_contact_penetration_raw", "terrain_collision_impact_raw",
          "terrain_collision_damage_raw", "terrain_health_lost_raw"}) {
      EXPECT_TRUE(line.at(key).is_null()) << key;
    }
    // The hull's health belongs to the step and not to the contact, so it keeps its value without
    // one.
    EXPECT_EQ(line.at("hull_health_after_contact_raw"), 990);
    for (const char* key : {"input_up", "input_down", "input_space", "input_right_shift", "input_s", "input_x"}) {
      EXPECT_EQ(line.at(key), false) << key;
    }
  }
}

TEST(VtolTrace, LinesAreNumberedFromZeroWhenTheStepRan) {
  testkit::TempDir dir;
  // The trace folder does not exist yet; creating the file has to make it.
  VtolTrace trace{*BufferedFile::create(dir / "trace" / "vtol.jsonl", 1024)};
  CraftDouble craft;
  const VtolTraceFrame frame{13, 10, 1, {}};
  for (int n = 0; n < 5; ++n) {
    // Of the five frames the third has no step, so four lines are expected, numbered 0 to 3
    // without a gap.
    craft.step = n == 2 ? std::nullopt : std::optional(sample_step());  // a frame without the flight step
    ASSERT_TRUE(append_port_vtol_trace(trace, frame, craft));
  }
  EXPECT_EQ(trace.sequence, 4u);
  // Each line is in the file as soon as it is written.
  std::istringstream lines(testkit::read_text(dir / "trace" / "vtol.jsonl"));
  std::string line;
  std::uint64_t expected = 0;
  while (std::getline(lines, line)) {
    EXPECT_NE(line.find(fmt::format("\"sequence\":{},", expected)), std::string::npos) << line;
    EXPECT_TRUE(line.starts_with(R"({"record_type":"port_vtol_frame",)"));
    // The second search begins where the controller's throttle was found, so it succeeds only if
    // the force stage's throttle comes after it.
    const auto first = line.find("\"throttle_q16\":98304,");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(line.find("\"throttle_q16\":65536,", first), std::string::npos);
    ++expected;
  }
  // The loop above would pass on an empty file, so the number of lines is checked by itself.
  EXPECT_EQ(expected, 4u);
}

TEST(VtolTrace, WithoutAFileNothingHappens) {
  VtolTrace trace;
  CraftDouble craft;
  craft.step = sample_step();
  // A missing file counts as success, so callers need not ask whether tracing is on.
  EXPECT_TRUE(append_port_vtol_trace(trace, {}, craft));
  EXPECT_EQ(trace.sequence, 0u);
}

TEST(VtolTrace, AWriteErrorKeepsTheSequence) {
  // On Linux this device opens normally and then refuses all data as if the disk were full.
  auto full = BufferedFile::create("/dev/full", 1024);
  ASSERT_TRUE(full);
  // Starting from 7 lets the last check tell a kept number from one that was reset or moved on.
  VtolTrace trace{std::move(*full), 7};
  CraftDouble craft;
  craft.step = sample_step();
  // The buffer may pass the error on during the write or hold it until the flush; either way the
  // call must report it.
  EXPECT_FALSE(append_port_vtol_trace(trace, {}, craft));
  EXPECT_EQ(trace.sequence, 7u);
}

}  // namespace
}  // namespace qel_game::probe::vtol_trace_test
