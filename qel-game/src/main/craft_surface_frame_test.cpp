/*
 * Checks the fuel drain, the low fuel and low hull warnings, the forced return to Hover and the
 * flight trace by calling the functions directly, without the frame runner or its services.
 * Hand-made steering outcomes go in, and the results are read back from the craft, the warning
 * ticks, the notification slots and the recorded sounds. Ticks are plain arguments, so the warning
 * intervals are tested by counting in a loop. Where stderr is captured, the verbose flag is
 * switched on first and must be switched off again, as it is shared by the whole process.
 */
#include "qel_game/main/craft_surface_frame.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "qel_core/verbose.hpp"
#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::craft_surface_frame::craft_surface_frame_test {
namespace {

using craft_steering::SteeringOutcome;

// The two VTOL outcomes differ only in status: with 1 the low fuel warning may come and the craft
// stays in VTOL, with 0 there is no fuel warning but the fallback to Hover applies.
const SteeringOutcome VTOL_READY{.code = craft_steering::SteeredVtol, .status = 1};
const SteeringOutcome VTOL_EMPTY{.code = craft_steering::SteeredVtol, .status = 0};
const SteeringOutcome HOVER{.code = craft_steering::SteeredHover};
const SteeringOutcome NO_PLAYER{.code = craft_steering::NoPlayerEntity};

// Warning ticks and sounds carry over from call to call, so a case that must not see an earlier
// one needs its own World.
struct World {
  player::PlayerCraft craft;
  CraftWarnings warnings;
  gameplay_notifications::GameplayNotifications notifications;
  world_fx::WorldFx fx;
};

TEST(CraftSurfaceFrame, FuelDrain) {
  struct Case {
    std::int32_t fuel, cost, after;
  };
  // The last row shows that a negative fuel is lifted to 0 once a cost is drained: -5 - 1 = -6,
  // held at 0.
  constexpr Case kCases[] = {
      {500, 100, 400}, {500, 0, 500}, {500, -100, 500},
      {50, 100, 0},    {0, 1, 0},     {100, std::numeric_limits<std::int32_t>::max(), 0},
      {-5, 1, 0},
  };
  for (const auto& c : kCases) {
    World w;
    w.craft.fuel = c.fuel;
    drain_fuel(w.craft, c.cost, HOVER, w.warnings, 0, w.notifications, w.fx);
    EXPECT_EQ(w.craft.fuel, c.after) << c.fuel << " " << c.cost;
  }
}

TEST(CraftSurfaceFrame, FuelWarningsAtMostEvery71Ticks) {
  World w;
  w.craft.fuel = 10000;
  std::vector<std::uint32_t> warned;
  qel_core::VERBOSE = true;
  testing::internal::CaptureStderr();
  for (std::uint32_t tick = 1000; tick < 1200; ++tick) {
    // Draining comes before the warning, so 10000 is already 9999 at tick 1000, and after 72
    // drains tick 1071 reports 9928. The next warning would be due at 1142, but from 1100 on the
    // status is 0 and none comes.
    drain_fuel(w.craft, 1, tick < 1100 ? VTOL_READY : VTOL_EMPTY, w.warnings, tick, w.notifications, w.fx);
    if (w.warnings.last_fuel_tick == tick) warned.push_back(tick);
  }
  const std::string lines = testing::internal::GetCapturedStderr();
  qel_core::VERBOSE = false;
  EXPECT_EQ(warned, (std::vector<std::uint32_t>{1000, 1071}));  // the first at once, below 10000
  EXPECT_EQ(w.notifications.primary.text, 224u);
  EXPECT_EQ(w.fx.global_sounds, (std::vector<world_fx::GlobalSound>{{49, 1.0f}, {49, 1.0f}}));
  EXPECT_EQ(lines, "Fuel low: 9999\nFuel low: 9928\n");
  // Hover never warns; the gate counts either way round.
  World hover;
  hover.craft.fuel = 5;
  drain_fuel(hover.craft, 1, HOVER, hover.warnings, 10, hover.notifications, hover.fx);
  EXPECT_EQ(hover.warnings.last_fuel_tick, std::nullopt);
  World back;
  back.craft.fuel = 5;
  back.warnings.last_fuel_tick = 1000;
  // The gate takes the distance between the ticks in either direction: 950 is 50 away from 1000
  // and stays silent, 929 is 71 away and warns. A plain unsigned difference would wrap to a huge
  // number and warn at 950 too.
  drain_fuel(back.craft, 1, VTOL_READY, back.warnings, 950, back.notifications, back.fx);
  EXPECT_EQ(back.warnings.last_fuel_tick, 1000u);
  drain_fuel(back.craft, 1, VTOL_READY, back.warnings, 929, back.notifications, back.fx);
  EXPECT_EQ(back.warnings.last_fuel_tick, 929u);
}

TEST(CraftSurfaceFrame, HullWarning) {
  struct Case {
    const char* name;
    std::int32_t hull;
    SteeringOutcome steering;
    bool possessing;
    bool warns;
  };
  const Case kCases[] = {
      {"at 5000", 5000, HOVER, false, true},
      {"at 5001", 5001, HOVER, false, false},
      {"dead craft too", 0, SteeringOutcome{.code = craft_steering::NotSteeredDead}, false, true},
      {"no player", 10, NO_PLAYER, false, false},
      {"possessing", 10, VTOL_READY, true, false},
  };
  for (const auto& c : kCases) {
    World w;
    EXPECT_EQ(warn_low_hull(c.hull, c.steering, c.possessing, w.warnings, 500, w.notifications, w.fx), c.warns)
        << c.name;
    EXPECT_EQ(w.notifications.primary.text, c.warns ? 223u : 0u) << c.name;
    EXPECT_EQ(w.fx.global_sounds.size(), c.warns ? 1u : 0u) << c.name;
  }
  World w;
  std::uint32_t count = 0;
  // Tick 0 warns because no last tick is stored yet; a stored 0 would hold the first warning back
  // until 61.
  for (std::uint32_t tick = 0; tick < 130; ++tick) {
    count += warn_low_hull(100, HOVER, false, w.warnings, tick, w.notifications, w.fx) ? 1 : 0;
  }
  EXPECT_EQ(count, 3u);  // ticks 0, 61 and 122
  EXPECT_EQ(w.fx.global_sounds.back(), (world_fx::GlobalSound{45, 0.5f}));
}

TEST(CraftSurfaceFrame, NotificationLineKeepsText217) {
  World w;
  w.notifications.primary = {217, 0, 3, gameplay_notifications::SlotState::Shown};
  w.craft.fuel = 5;
  // A cost of 0 drains nothing, yet the low fuel check still runs.
  drain_fuel(w.craft, 0, VTOL_READY, w.warnings, 100, w.notifications, w.fx);
  EXPECT_EQ(w.notifications.primary.text, 217u);
  EXPECT_EQ(w.warnings.last_fuel_tick, 100u);  // the warning still counts
}

TEST(CraftSurfaceFrame, VtolFallbackToHover) {
  World w;
  w.craft.movement_style = player::VTOL;
  craft_steering::VtolFallback fallback;
  fallback.note(VTOL_EMPTY, 0x0000'3A00'FE0C'4D00);
  qel_core::VERBOSE = true;
  testing::internal::CaptureStderr();
  apply_vtol_fallback(fallback, w.craft, w.notifications, w.fx, 40);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Out of fuel \u2014 forced back to Hover\n");
  qel_core::VERBOSE = false;
  EXPECT_EQ(w.craft.movement_style, player::HOVER);
  EXPECT_EQ(w.notifications.secondary.text, 236u);
  EXPECT_EQ(w.notifications.flags, 0x800u);
  EXPECT_EQ(w.fx.events.size(), 1u);

  // Not after a frame with fuel, nor when the craft is back in Hover already.
  World ready;
  ready.craft.movement_style = player::VTOL;
  // The fallback is passed as const and cannot be cleared by applying it, so this second note has
  // to replace the one from the empty frame.
  fallback.note(VTOL_READY, 1);
  apply_vtol_fallback(fallback, ready.craft, ready.notifications, ready.fx, 40);
  EXPECT_EQ(ready.craft.movement_style, player::VTOL);
  World hover;
  fallback.note(VTOL_EMPTY, std::nullopt);
  apply_vtol_fallback(fallback, hover.craft, hover.notifications, hover.fx, 40);
  EXPECT_EQ(hover.notifications.flags, 0u);
}

TEST(CraftSurfaceFrame, TraceLinesOnlyForFramesWhoseVtolStepRan) {
  testkit::TempDir dir;
  probe::VtolTrace trace{*BufferedFile::create(dir / "vtol.jsonl", 1024)};
  entity::Entity player = entity::Entity::unresolved_port_entity(7, 0, 46, 46);
  player.position = {1, 2, 3};
  player::PlayerCraft craft;
  craft.pitch = 0.5f;
  const std::int32_t held[] = {9};  // Tab
  const probe::VtolTraceFrame frame{13, 10, 1, held};
  entity::PlayerMotionOutcome motion;
  motion.trace.throttle_q16 = 0x18000;
  motion.trace.velocity_after_water_response_raw = {1, -2, 3};
  const craft_steering::MotionChannels channels{.vertical_input = -300, .positive_thrust_binding_active = true};
  for (int n = 0; n < 4; ++n) {
    // The second of four frames has no VTOL step, so three lines are expected, numbered 0 to 2
    // without a gap: a skipped frame uses up no sequence number.
    motion.vtol_ran = n == 1 ? 0 : 1;
    ASSERT_TRUE(trace_vtol_frame(trace, motion, channels, craft, player, 900, false, frame));
  }
  // A trace without a file accepts the frame as a success and leaves its sequence at 0.
  probe::VtolTrace closed;
  ASSERT_TRUE(trace_vtol_frame(closed, motion, channels, craft, player, 900, false, frame));
  EXPECT_EQ(closed.sequence, 0u);
  // The lines are buffered, so they must be flushed before the file is read back.
  ASSERT_TRUE(trace.file->flush());

  std::istringstream lines(testkit::read_text(dir / "vtol.jsonl"));
  std::string line;
  std::uint64_t sequence = 0;
  while (std::getline(lines, line)) {
    const auto json = nlohmann::json::parse(line);
    EXPECT_EQ(json.at("record_type"), "port_vtol_frame");
    EXPECT_EQ(json.at("sequence"), sequence++);
    EXPECT_EQ(json.at("pitch_channel_raw"), -300);
    EXPECT_EQ(json.at("positive_thrust_binding_active"), true);
    EXPECT_EQ(json.at("hull_health_after_contact_raw"), 900);
  }
  EXPECT_EQ(sequence, 3u);
}

}  // namespace
}  // namespace qel_game::craft_surface_frame::craft_surface_frame_test
