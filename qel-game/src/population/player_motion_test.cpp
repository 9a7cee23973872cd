/*
 * Checks one frame of the player craft's movement in exact raw units, then the commit of
 * descriptor contact plans. A World holds the terrain, the entity manager and the scripted
 * contacts; a test places the craft, takes a frame from the World, changes the inputs it is about
 * and runs it through update_with_player_surface_contacts. Results are read from the returned
 * outcome, with its VTOL trace, and from the player entity itself. A frame refers to the World's
 * grid, so the World must outlive it. Many expected values are small integers left after rounding,
 * so a changed rounding or order of steps shows up as a difference of one unit.
 */
#include "qel_game/population/player_motion.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_core/fatal.hpp"
#include "qel_game/population/environment.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::entity::player_motion_test {
namespace {

using player_surface_contact::ContactPhase;
using player_surface_contact::PlayerSurfaceContactFrame;
using player_surface_contact::WaterEntryPoint;

constexpr std::uint32_t PLAYER = 1;
// One raw unit as an entity's float fields hold it. The factor is a power of two, so whole raw
// values convert exactly and can be compared with EXPECT_EQ.
constexpr float RAW = 1.0f / 256.0f;

// The contacts as a script: the tags each phase answers, and what the terrain
// phase does to the world.
class ScriptedContacts final : public PlayerSurfaceContactFrame {
 public:
  // 0 lets the frame go on; LEFT_TO_FALLBACK or HANDLED from the terrain phase stops the program.
  std::uint32_t terrain_tag = 0;
  // By default a water entry goes on to the frame's own fallback plan.
  std::uint32_t water_tag = PlayerSurfaceContactResult::LEFT_TO_FALLBACK;
  std::function<void(EntityManager&)> on_terrain;
  std::vector<std::pair<ContactPhase, WaterEntryPoint>> calls;

  PlayerSurfaceContactResult dispatch(EntityManager& manager, ContactPhase phase,
                                      const WaterEntryPoint& entry) override {
    // Recorded before on_terrain runs, so the call counts even when the script removes the player.
    calls.emplace_back(phase, entry);
    if (phase == ContactPhase::Terrain && on_terrain) on_terrain(manager);
    PlayerSurfaceContactResult result;
    result.tag = phase == ContactPhase::Terrain ? terrain_tag : water_tag;
    // A mark by which a test sees that the outcome carries a dispatched result.
    result.payload[0] = 0xAB;
    return result;
  }
};

// The craft, its terrain and its contacts for one test. State stays between runs, so a second run
// starts from the motion the first one left unless place is called again.
struct World {
  qel_formats::terrain::TerrainGrid grid;
  EntityManager m;
  ScriptedContacts contacts;

  explicit World(testkit::TerrainSpec blueprint) : grid(testkit::terrain_grid(blueprint)) {
    Entity craft = Entity::unresolved_port_entity(PLAYER, 0, 46, 46);
    craft.mass = 100;
    m.append_live_entity(craft);
    // The frame finds the craft through this id; an entity in the list without it is not moved as
    // the player.
    m.player_id = PLAYER;
  }
  // Looked up on each call, because a run can remove entities and leave an older reference
  // dangling.
  Entity& player() { return *m.find_entity(PLAYER); }
  // Without a velocity the craft is put at rest, which also clears the speed left by an earlier
  // run.
  void place(RawPosition p, RawVelocity v = {}) { player().set_motion_raw(p.packed(), pack_raw_velocity(v)); }

  // A level craft with its nose along +x and a frame of 20 ms. Sea, cargo, half height and body
  // extent stay 0 until the test sets them.
  PlayerMotionFrame frame(std::uint32_t mode) const {
    PlayerMotionFrame f{.terrain = grid};
    f.motion_mode = mode;
    f.previous_body_basis = HoverBasis::from_angle_words(0, 0, 0);
    f.elapsed_micros = 20000;
    return f;
  }
  PlayerMotionOutcome run(const PlayerMotionFrame& f, bool run_contacts = false) {
    return m.update_with_player_surface_contacts(f, run_contacts, contacts);
  }
};

// Neither hover nor VTOL: the craft gets no drive, which leaves gravity, wind and integration to
// be seen alone.
constexpr std::uint32_t NO_DRIVE = 2;

// With no player id there is no movement and no contact dispatch, yet the three removal queues are
// still emptied. The queued 5, 6 and 7 go, the queued 99 names no entity and is dropped without
// harm, and 8, in no queue, stays. The craft's entity stays too, since just the id was reset.
TEST(PlayerMotion, WithoutAPlayerOnlyTheQueuesGo) {
  World w(testkit::flat_terrain(0, 0));
  w.m.player_id.reset();
  for (std::uint32_t id : {5u, 6u, 7u, 8u}) w.m.append_live_entity(Entity::unresolved_port_entity(id, 5, 61, 61));
  w.m.power_up_destroy_queue = {5};
  w.m.main_base_conversion_queue = {6, 99};
  w.m.factory_scientist_queue = {7};

  const PlayerMotionOutcome out = w.run(w.frame(HoverMode), true);
  EXPECT_EQ(out.moved, 0);
  EXPECT_EQ(out.vtol_ran, 0u);
  EXPECT_EQ(out.contact_result.tag, PlayerSurfaceContactResult::LEFT_TO_FALLBACK);
  EXPECT_EQ(out.surface_effect.present, 0u);
  EXPECT_EQ(out.hard_water_entry.hard_flag, PlayerHardWaterEntryPlan::NO_PLAN);
  EXPECT_EQ(out.fallback.kind, FallbackPlanSummary::NoPlan);
  EXPECT_TRUE(w.contacts.calls.empty());
  std::vector<std::uint32_t> ids;
  for (const Entity& e : w.m.entities()) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{PLAYER, 8}));
  EXPECT_TRUE(w.m.power_up_destroy_queue.empty());
  EXPECT_TRUE(w.m.main_base_conversion_queue.empty());
  EXPECT_TRUE(w.m.factory_scientist_queue.empty());
}

// The limit lies between a cargo mass of 99, which floats, and 100, which does not. At 20 ms a
// velocity moves the craft by v × 625 / 2^15, rounded down: 170 gives 3, so 100 becomes 103, and
// -29 gives -1, so 99.
TEST(PlayerMotion, HoverFloatsOnTheSeaOnlyWithALightHold) {
  struct Case {
    std::int32_t cargo_mass;
    std::int16_t y_after, vy_after;
  };
  // 100 above the sea, deep water below. Floating, the craft is 50 under its
  // clearance: the capped lift (199) less gravity (29). Not floating it only
  // falls.
  for (const Case c : {Case{99, 103, 170}, Case{100, 99, -29}}) {
    World w(testkit::flat_terrain(-64, 0));
    w.place({0x8000, 100, 0x8000});
    PlayerMotionFrame f = w.frame(HoverMode);
    f.sea_present = 1;
    f.cargo_mass = c.cargo_mass;
    const PlayerMotionOutcome out = w.run(f);
    EXPECT_EQ(raw_position(w.player()), (RawPosition{0x8000, c.y_after, 0x8000})) << c.cargo_mass;
    EXPECT_EQ(raw_velocity(w.player()), (RawVelocity{0, c.vy_after, 0})) << c.cargo_mass;
    // The spray appears whether the craft floats or not, and at the height it had on entry, 100,
    // not at the height after the move.
    EXPECT_EQ(out.surface_effect, (PlayerSurfaceEffectRequest{.present = 1,
                                                              .basis = f.previous_body_basis,
                                                              .strength = 1000,
                                                              .entity_id = PLAYER,
                                                              .position_raw = {0x8000, 100, 0x8000}}));
    EXPECT_EQ(out.fuel_burn, 0u);
  }
}

TEST(PlayerMotion, HoverDriveFollowsTheThrottle) {
  World w(testkit::flat_terrain(0, 0));
  w.place({0x8000, 150, 0x8000});
  PlayerMotionFrame f = w.frame(HoverMode);
  f.set_hover_drive(1.0f, 1010, 100);
  w.run(f);
  // The push toward the target speed is 26 at 20 ms, 25 of it along the nose (+x).
  EXPECT_EQ(raw_velocity(w.player())[0], 25);
  // The second frame starts from the 25 that the first one left, so the sum of -2 checks both the
  // reversed push and that the velocity carries over.
  f.set_hover_drive(-1.0f, 1010, 100);
  w.run(f);
  EXPECT_EQ(raw_velocity(w.player())[0], 25 - 27);
}

// A VTOL craft at `clearance` over flat open ground, its bottom at its centre.
World vtol_world(std::int16_t clearance, std::int16_t vy = 0) {
  // The frames built for this world leave the model's half height at 0, so the craft's height over
  // the ground at 0 is its clearance.
  testkit::TerrainSpec blueprint = testkit::flat_terrain(0, 0);
  World w(testkit::without_sea(blueprint));
  w.place({0x8000, clearance, 0x8000}, {0, vy, 0});
  return w;
}

PlayerMotionFrame vtol_frame(const World& w, std::uint32_t throttle, bool boost = false) {
  // Thrust is on even at throttle 0, which lets a test see the ground assist without any manual
  // lift.
  PlayerMotionFrame f = w.frame(VtolMode);
  f.set_vtol_drive(throttle, 0, 0, true);
  f.vtol_boost = boost;
  return f;
}

TEST(PlayerMotion, VtolGroundAssist) {
  struct Case {
    std::int16_t clearance, vy;
    std::int32_t assist;
  };
  // The assist falls in a line from 24 on the ground to 0 at 1000: 500 gives 12, and 999 gives
  // 0.024, cut to 0. Below the ground it stays at 24 down to -299 and is gone at -300. Vertical
  // speed then shifts it by vy / 200 the other way: climbing at 400 takes 2 off, falling at 2000
  // adds 10.
  const Case cases[] = {{0, 0, 24},   {500, 0, 12},  {999, 0, 0},  {1000, 0, 0},
                        {-300, 0, 0}, {-299, 0, 24}, {0, 400, 22}, {0, -2000, 34}};
  for (const Case c : cases) {
    World w = vtol_world(c.clearance, c.vy);
    const PlayerMotionOutcome out = w.run(vtol_frame(w, 0));
    EXPECT_EQ(out.trace.clearance_raw, c.clearance);
    EXPECT_EQ(out.trace.assist_before_near_correction_raw, c.assist) << c.clearance << " " << c.vy;
  }
  // Upside down there is no assist.
  World w = vtol_world(0);
  PlayerMotionFrame f = vtol_frame(w, 0);
  // A roll word of 0x8000 is half a turn, so the craft's up axis points at the ground.
  f.previous_body_basis = HoverBasis::from_angle_words(0, 0, 0x8000);
  EXPECT_EQ(w.run(f).trace.assist_before_near_correction_raw, 0);
}

TEST(PlayerMotion, VtolThrustFadesHighAbove) {
  struct Case {
    std::uint32_t throttle;
    bool boost;
    std::int16_t clearance;
    std::int32_t base, lift, vertical;
  };
  // Above the threshold, 2048 or 3072 when boosted, the lift is divided by the excess / 128: 256
  // above gives 19 / 2 = 9, and 1280 above gives 19 / 10 = 1. The boost comes before the division
  // and is cut to a whole number first: 19 × 1.5 = 28, then 28 / 2 = 14.
  const Case cases[] = {
      {65536, false, 2048, 19, 19, 19},       // full throttle, right at the threshold
      {32768, false, 2048, 9, 9, 9},          // half throttle
      {65536, false, 2048 + 256, 19, 19, 9},  // 256 above it: halved
      {65536, true, 2048 + 256, 19, 28, 28},  // boosted: 1.5 times, and a higher threshold
      {65536, true, 3072 + 256, 19, 28, 14}, {65536, false, 2048 + 1280, 19, 19, 1},  // 1280 above: a tenth
  };
  for (const Case c : cases) {
    World w = vtol_world(c.clearance);
    const VtolFrameTrace t = w.run(vtol_frame(w, c.throttle, c.boost)).trace;
    EXPECT_EQ(t.base_manual_thrust_raw, c.base) << c.clearance;
    EXPECT_EQ(t.manual_lift_before_attenuation_raw, c.lift) << c.clearance;
    EXPECT_EQ(t.manual_lift_after_attenuation_raw, c.vertical) << c.clearance;
  }
  // Climbing fast fades it too: 1024 / 512 = 2.
  World w = vtol_world(1500, 1024);
  EXPECT_EQ(w.run(vtol_frame(w, 65536)).trace.manual_lift_after_attenuation_raw, 9);
}

TEST(PlayerMotion, VtolNearTheGround) {
  World w = vtol_world(400);
  const VtolFrameTrace t = w.run(vtol_frame(w, 65536)).trace;
  // Level craft: the squared cosine is a hair under 1, so 19 gives 18, of
  // which half (400 of 800 below the band's top) is added.
  EXPECT_EQ(t.assist_before_near_correction_raw, 14);
  // The near-ground correction is added to the manual lift and to the assist separately, each from
  // its own value.
  EXPECT_EQ(t.manual_lift_before_attenuation_raw, 19 + 9);
  // The assist is cut the same way: 14 times the squared cosine gives 13, and half of that is 6.
  EXPECT_EQ(t.assist_lift_raw, 14 + 6);
}

TEST(PlayerMotion, VtolForceFuelAndSpray) {
  World w = vtol_world(2048);
  const PlayerMotionOutcome out = w.run(vtol_frame(w, 65536));
  const VtolFrameTrace& t = out.trace;
  EXPECT_EQ(out.vtol_ran, 1u);
  EXPECT_EQ(t.total_mass_raw, 100u);
  EXPECT_EQ(t.throttle_q16, 65536u);
  EXPECT_EQ(t.ride_surface_probes_raw, (std::array<std::int32_t, 5>{0, 0, 0, 0, 0}));
  EXPECT_EQ(t.minimum_probe_clearance_raw, 2048);
  // 19 × 625 / 200 = 59 along up; gravity takes 29 back.
  EXPECT_EQ(t.velocity_after_vtol_force_raw, (RawVelocity{0, 58, 0}));
  EXPECT_EQ(t.velocity_after_common_gravity_raw, (RawVelocity{0, 29, 0}));
  EXPECT_EQ(t.velocity_after_common_drag_raw, (RawVelocity{0, 29, 0}));
  // 29 × 625 / 2^15 is 0.55 and rounds down to 0, so the height does not change in this frame
  // although the craft is already rising.
  EXPECT_EQ(t.position_after_common_integration_raw, (RawPosition{0x8000, 2048, 0x8000}));
  EXPECT_EQ(t.fuel_burn_raw, 5u);
  EXPECT_EQ(out.fuel_burn, 5u);
  EXPECT_EQ(out.surface_effect.strength, 371u);  // 19 × 20000 / 1024
  EXPECT_EQ(out.surface_effect.position_raw, (RawPosition{0x8000, 2048, 0x8000}));

  // The hold's mass counts; without any mass there is no force at all.
  World held = vtol_world(2048);
  // 50 of craft and 50 of cargo must act like the 100 above and give the same 58.
  held.player().mass = 50;
  PlayerMotionFrame f = vtol_frame(held, 65536);
  f.cargo_mass = 50;
  EXPECT_EQ(held.run(f).trace.velocity_after_vtol_force_raw, (RawVelocity{0, 58, 0}));
  World massless = vtol_world(2048);
  // The force is divided by the mass, so a total of 0 has to be caught before the division.
  massless.player().mass = 0;
  EXPECT_EQ(massless.run(vtol_frame(massless, 65536)).trace.velocity_after_vtol_force_raw, (RawVelocity{0, 0, 0}));
}

// The thrust switch overrides the throttle: at full throttle and on the ground, where the assist
// would be at its strongest, there is no lift, fuel burn or spray. The trace still records the
// attitude words.
TEST(PlayerMotion, VtolWithoutThrust) {
  World w = vtol_world(0);
  PlayerMotionFrame f = w.frame(VtolMode);
  f.set_vtol_drive(65536, 0x100, 0x200, false);
  const PlayerMotionOutcome out = w.run(f);
  const VtolFrameTrace& t = out.trace;
  EXPECT_EQ(t.pitch_before_a690_raw, 0x100);
  EXPECT_EQ(t.roll_before_a690_raw, 0x200);
  for (std::int32_t v :
       {t.base_manual_thrust_raw, t.assist_before_near_correction_raw, t.manual_lift_before_attenuation_raw,
        t.assist_lift_raw, t.manual_lift_after_attenuation_raw}) {
    EXPECT_EQ(v, 0);
  }
  EXPECT_EQ(t.fuel_burn_raw, 0u);
  EXPECT_EQ(out.surface_effect.present, 0u);
  EXPECT_EQ(t.velocity_after_vtol_force_raw, (RawVelocity{0, 0, 0}));
}

// The probes lie 0x100 raw, one whole world unit, from the craft's centre, and read the water
// surface rather than the ground below it.
TEST(PlayerMotion, VtolProbesRideTheWater) {
  for (std::uint8_t waves : {0, 1}) {
    World w(testkit::flat_terrain(-10, 0));
    w.m.environment.wave_flag = waves;
    // x and z differ, so a probe with its axes swapped reads another point of the waves.
    w.place({0x8000, 500, 0x9000});
    PlayerMotionFrame f = vtol_frame(w, 0);
    f.sea_present = 1;
    f.wave_phase = 4321;
    const VtolFrameTrace t = w.run(f).trace;
    const auto surface = [&](std::uint16_t x, std::uint16_t z) -> std::int32_t {
      // Without waves the surface is the flat sea at 0; with them the probes must agree with the
      // shared wave formula at the frame's own phase.
      return waves ? qel_formats::terrain::wave_surface_raw(x, z, 4321, 0, -320) : 0;
    };
    EXPECT_EQ(t.ride_surface_probes_raw,
              (std::array<std::int32_t, 5>{surface(0x8000, 0x9000), surface(0x7F00, 0x9000), surface(0x8000, 0x8F00),
                                           surface(0x8100, 0x9000), surface(0x8000, 0x9100)}));
  }
}

TEST(PlayerMotion, EveryFrameCommitsBasisHeadingAndPosition) {
  World w(testkit::flat_terrain(0, 0));
  w.m.hover_config.state_policy = 0;  // gravity, no wind
  w.player().heading = 7.0f;          // more than a turn
  // 53 × 625 / 2^15 is 1.01, the smallest speed that moves the craft a whole unit in 20 ms, here
  // just enough to cross the edge of the 16-bit range.
  w.place({0xFFFF, 1000, 0x1234}, {53, 0, 0});
  w.player().heading = 7.0f;
  PlayerMotionFrame f = w.frame(NO_DRIVE);
  f.pitch_word = 0x0123;
  f.roll_word = 0xFEDC;
  const PlayerMotionOutcome out = w.run(f);
  const Entity& p = w.player();
  EXPECT_EQ(out.moved, 1);
  // Without wind the attitude words come back unchanged, pitch in the low half and roll in the
  // high half.
  EXPECT_EQ(out.attitude, 0xFEDC0123u);
  EXPECT_EQ(p.attitude, 0xFEDC0123u);
  EXPECT_FLOAT_EQ(p.position[0], 0.0f);       // 65535 moved by +1 wraps
  EXPECT_FLOAT_EQ(p.position[1], 999 * RAW);  // -29 × 625 / 2^15 rounds down to -1
  EXPECT_EQ(p.velocity[1], -29 * RAW);
  // 7 less a turn is 0.7168 radians, or 7476.65 of the 65536 units in a turn, rounded to the
  // nearest.
  const std::uint16_t heading_word = 7477;  // 7 radians, less a turn
  EXPECT_FLOAT_EQ(p.heading, hover::radians_from_heading_word(heading_word));
  // The basis is rebuilt from the committed heading and the frame's attitude words; the level
  // previous_body_basis given to the frame does not survive.
  EXPECT_EQ(p.body_basis, HoverBasis::from_angle_words(heading_word, 0x0123, 0xFEDC));
  // The bit is set in the known mask as well as in the value, so it reads as known and set.
  EXPECT_EQ(p.state_flags.value & 0x4, 0x4u);
  EXPECT_EQ(p.state_flags.known_mask & 0x4, 0x4u);

  // A frame of 200 ms counts as 125 ms.
  w.place({0x8000, 1000, 0x8000});
  f.elapsed_micros = 200000;
  EXPECT_EQ(w.run(f).elapsed_micros, 125000u);
  // Gravity gives 29 in 20 ms and so about 183 in 125 ms; unclamped, 200 ms would give some 290.
  // The place call above put the craft at rest, so this is the gain of one frame.
  EXPECT_EQ(raw_velocity(w.player())[1], -183);
}

TEST(PlayerMotion, TheWindTurnsTheCraft) {
  testkit::TerrainSpec blueprint = testkit::flat_terrain(0, 0);
  World w(testkit::without_sea(blueprint));
  w.m.environment = {.mode = LevelEnvironment::ConstantWind,
                     .air_drag = 1000,
                     .wind_height_cap = 1000,
                     .current_wind = {100, 0, 0},
                     .medium_flag = 1};
  // WEIGHTLESS leaves gravity out, so the vertical speed stays 0 and what changes comes from the
  // wind.
  w.m.hover_config.state_policy = environment_flag::WEIGHTLESS | environment_flag::DRAG;
  w.place({0x8000, 300, 0x8000});
  const PlayerMotionOutcome out = w.run(w.frame(NO_DRIVE));
  // As the common wind step does it: 29 of wind along the nose gives a pitch
  // of one unit and 22 of speed.
  EXPECT_EQ(out.attitude, 1u);
  EXPECT_EQ(raw_velocity(w.player()), (RawVelocity{22, 0, 0}));
}

// Deep water under a craft that is known to be above it; the terrain phase
// puts it on the surface (wholly above no more) with the given velocity.
struct Splash {
  // Declared before the frame, which is built from it and keeps a reference to its grid.
  World w{testkit::flat_terrain(-10, 0)};
  // VTOL mode with the thrust off: the trace is filled in, so the water response can be read from
  // it, but no lift disturbs the fall.
  PlayerMotionFrame f = w.frame(VtolMode);

  Splash(std::uint8_t selector, float vy) {
    // Becomes the high half of the player's lease in the hard entry plan, above the id 1:
    // 0x77'0000'0001.
    w.m.lease_high_word = 0x77;
    testkit::TerrainSpec blueprint = testkit::flat_terrain(-10, 0);
    // The high byte of a raw coordinate is its cell and the low byte the fraction. x 0x4050 is
    // below the half and goes to 0x40, z 0x2090 is above it and goes to 0x21. The 2 written there
    // picks water_response_selectors[2].
    blueprint.cell(0x40, 0x21)[2] = 2;  // the cell nearest to the entry point
    // Assigned in place, so the frame's reference, bound earlier, sees the new cell.
    w.grid = testkit::terrain_grid(blueprint);
    // Value and known mask both set: the craft counts as wholly above the water, without which
    // there would be no entry to detect.
    w.player().state_flags.commit(0x400000, 0x400000);
    f.sea_present = 1;
    f.whole_body_extent_raw = 20;
    f.water_response_selectors[2] = selector;
    // This runs after the frame's movement, so the water entry is judged by exactly these values.
    // The 0.3 of a raw unit in the height shows later whether the floats were rewritten from raw
    // units.
    w.contacts.on_terrain = [vy](EntityManager& m) {
      Entity& p = *m.find_entity(PLAYER);
      p.position = {0x4050 * RAW, 0.3f * RAW, 0x2090 * RAW};
      p.velocity = {7 * RAW, vy * RAW, -7 * RAW};
    };
  }
  PlayerMotionOutcome run() { return w.run(f, true); }
};

TEST(PlayerMotion, WaterEntryFallback) {
  struct Case {
    std::uint8_t selector;
    float vy;
    std::uint8_t kind, byte;
    std::int16_t planned_vy;
  };
  using Kind = FallbackPlanSummary::Kind;
  // With selector 4 the speed decides: -1000 keeps its motion, -1200 is a hard entry and -1751 a
  // severe one. A hard entry plans half the speed, rounded down: -1751 / 2 = -875.5 gives -876. A
  // selector of 7 gives no plan, but the summary still reports the 7.
  const Case cases[] = {
      {7, -3000, Kind::NoPlan, 7, -3000},  // no water response, however fast
      {4, -1000, Kind::MotionRewritten, 4, -1000},
      {4, -1200, Kind::HardEntry, 0, -600},
      {4, -1751, Kind::HardEntry, 1, -876},
  };
  for (const Case c : cases) {
    // The extra 0.3 must vanish in raw units: -999.7 reads as -1000.
    Splash s(c.selector, c.vy + 0.3f);
    const PlayerMotionOutcome out = s.run();
    const WaterEntryPoint entry = {0x4050, 0, 0x2090, 0};
    ASSERT_EQ(s.w.contacts.calls.size(), 2u) << c.vy;
    EXPECT_EQ(s.w.contacts.calls[1], std::pair(ContactPhase::Water, entry));
    EXPECT_EQ(out.contact_result.payload[0], 0xAB);
    EXPECT_EQ(out.water_phase_handled, 0);
    EXPECT_EQ(out.fallback, (FallbackPlanSummary{PLAYER, entry, c.kind, c.byte})) << c.vy;
    EXPECT_EQ(out.trace.position_after_solid_contact_raw, (RawPosition{0x4050, 0, 0x2090}));
    // The trace shows the planned vertical speed, while for a hard entry the entity below still
    // has its old one; the plan is carried out later.
    EXPECT_EQ(out.trace.velocity_after_water_response_raw, (RawVelocity{7, c.planned_vy, -7}));
    const Entity& p = s.w.player();
    // Neither the wholly-above bit nor its neighbour is set, but both are known.
    EXPECT_EQ(p.state_flags.value & 0x600000, 0u);  // straddling the surface now
    EXPECT_EQ(p.state_flags.known_mask & 0x600000, 0x600000u);
    if (c.kind == Kind::HardEntry) {
      // The plan carries the state flags as they are after the entry was classified, the speed
      // before it is halved, and the halved one beside it.
      EXPECT_EQ(out.hard_water_entry, (PlayerHardWaterEntryPlan{.player_lease = 0x77'0000'0001ull,
                                                                .player_id = PLAYER,
                                                                .state_value = p.state_flags.value,
                                                                .state_known_mask = p.state_flags.known_mask,
                                                                .entry_position = {0x4050, 0, 0x2090},
                                                                .surface_point = {0x4050, 0, 0x2090},
                                                                .vx = 7,
                                                                .vy = static_cast<std::int16_t>(c.vy),
                                                                .vz = -7,
                                                                .planned_vy = c.planned_vy,
                                                                .hard_flag = c.byte}));
    } else {
      EXPECT_EQ(out.hard_water_entry.hard_flag, PlayerHardWaterEntryPlan::NO_PLAN);
    }
    // Only the rewritten motion takes the floats back to raw units.
    const bool rewritten = c.kind == Kind::MotionRewritten;
    EXPECT_EQ(p.velocity[1], rewritten ? c.vy * RAW : (c.vy + 0.3f) * RAW) << c.vy;
    EXPECT_EQ(p.position[1], rewritten ? 0.0f : 0.3f * RAW) << c.vy;
  }
}

TEST(PlayerMotion, WaterPhaseTakesTheEntry) {
  // The same entry as the hard one above, so an absent plan is due to the water phase's answer
  // alone.
  Splash s(4, -1200);
  s.w.contacts.water_tag = PlayerSurfaceContactResult::HANDLED;
  const PlayerMotionOutcome out = s.run();
  EXPECT_EQ(out.water_phase_handled, 1);
  EXPECT_EQ(out.fallback.kind, FallbackPlanSummary::NoPlan);
  EXPECT_EQ(out.hard_water_entry.hard_flag, PlayerHardWaterEntryPlan::NO_PLAN);
}

// The terrain phase may neither hand its work to the fallback nor claim the entry, and the water
// phase must do one of the two; another tag stops the program rather than being ignored.
TEST(PlayerMotion, ContactPhasesMustAnswerWhatTheyMay) {
  for (std::uint32_t tag : {PlayerSurfaceContactResult::LEFT_TO_FALLBACK, PlayerSurfaceContactResult::HANDLED}) {
    Splash s(4, -1200);
    s.w.contacts.terrain_tag = tag;
    EXPECT_THROW(s.run(), qel_core::FatalStop);
  }
  Splash s(4, -1200);
  s.w.contacts.water_tag = 3;
  EXPECT_THROW(s.run(), qel_core::FatalStop);
}

TEST(PlayerMotion, ContactsThatAreNotRunClassifyNothing) {
  Splash s(4, -1200);
  // At 10 with a body extent of 20 the craft reaches into the water, which would count as an entry
  // if the contacts ran.
  s.w.place({0x4050, 10, 0x2090});  // right into the water
  const RetailStateWord before = s.w.player().state_flags;
  const PlayerMotionOutcome out = s.w.run(s.f, false);
  EXPECT_TRUE(s.w.contacts.calls.empty());
  EXPECT_EQ(out.moved, 1);
  EXPECT_EQ(out.contact_result.tag, PlayerSurfaceContactResult::LEFT_TO_FALLBACK);
  // The movement's own bit is added, but the craft is still marked as above the water, so a later
  // frame with contacts can still see the entry.
  EXPECT_EQ(s.w.player().state_flags.value, before.value | 0x4);
  EXPECT_EQ(s.w.player().state_flags.known_mask, before.known_mask | 0x4);
}

TEST(PlayerMotion, APlayerGoneAfterTheTerrainPhaseEndsTheContacts) {
  Splash s(4, -1200);
  // The script takes the player away in the middle of the frame, so the craft must be looked up
  // again after the terrain phase. The water phase is then skipped and the terrain result is still
  // returned.
  s.w.contacts.on_terrain = [](EntityManager& m) { m.remove_live_entity_ids(std::vector<std::uint32_t>{PLAYER}); };
  const PlayerMotionOutcome out = s.run();
  EXPECT_EQ(s.w.contacts.calls.size(), 1u);
  EXPECT_EQ(out.contact_result.payload[0], 0xAB);
  EXPECT_EQ(out.fallback.kind, FallbackPlanSummary::NoPlan);
}

TEST(DescriptorContactPlans, CommitTheirHeadingAndDrive) {
  std::vector<Entity> people = {Entity::unresolved_port_entity(4, 5, 9, 9), Entity::unresolved_port_entity(5, 5, 9, 9)};
  const SubAPropulsionRuntime drive{RetailRuntimeValue<std::int32_t>::known(300), -1.0f, 100};
  const std::vector<DescriptorContactPlan> plans = {{.entity_id = 5,
                                                     .propulsion = drive,
                                                     .heading_word = 0x4000,
                                                     .carried_u64 = 1,
                                                     .carried_u8 = 2,
                                                     .carried_first = 3,
                                                     .carried_second = 4,
                                                     .carried_u16 = 6}};
  std::vector<std::uint32_t> validated;
  // Notes whom it was asked about, to show that the person without a plan is not validated.
  const auto valid = [&](const Entity& e, const DescriptorContactPlan&) {
    validated.push_back(e.id);
    return DESCRIPTOR_CONTACT_STILL_VALID;
  };
  const std::vector<DescriptorContactOutput> out = commit_descriptor_contact_plans(people, plans, valid);
  EXPECT_EQ(validated, (std::vector<std::uint32_t>{5}));
  // 0xBF800000 is the bit pattern of the direction -1.0f. The other carried values pass through
  // unchanged.
  EXPECT_EQ(out, (std::vector<DescriptorContactOutput>{{1, 2, 5, 3, 4, 0xBF800000u, 6, 0x4000}}));
  // 0x4000 is a quarter turn, half of pi in radians.
  EXPECT_FLOAT_EQ(people[1].heading, 1.5707964f);
  EXPECT_EQ(people[1].propulsion_runtime, RetailOptional<SubAPropulsionRuntime>::known(drive));
  EXPECT_EQ(people[0].propulsion_runtime, RetailOptional<SubAPropulsionRuntime>::unresolved());

  EXPECT_TRUE(commit_descriptor_contact_plans(people, {}, valid).empty());
}

TEST(DescriptorContactPlans, StalePlansStop) {
  std::vector<Entity> people = {Entity::unresolved_port_entity(4, 5, 9, 9)};
  const auto valid = [](const Entity&, const DescriptorContactPlan&) { return DESCRIPTOR_CONTACT_STILL_VALID; };
  const auto stale = [](const Entity&, const DescriptorContactPlan&) { return 3u; };
  // Each of the three plans breaks one condition and meets the others, so each stop has a single
  // cause.
  const DescriptorContactPlan gone = {.entity_id = 9, .propulsion = SubAPropulsionRuntime{}};
  const DescriptorContactPlan present = {.entity_id = 4, .propulsion = SubAPropulsionRuntime{}};
  // The propulsion is checked after the verdict, so this plan needs the validator that answers 9
  // to get that far.
  const DescriptorContactPlan driveless = {.entity_id = 4};
  EXPECT_THROW(commit_descriptor_contact_plans(people, std::span(&gone, 1), valid), qel_core::FatalStop);
  EXPECT_THROW(commit_descriptor_contact_plans(people, std::span(&present, 1), stale), qel_core::FatalStop);
  EXPECT_THROW(commit_descriptor_contact_plans(people, std::span(&driveless, 1), valid), qel_core::FatalStop);
}

}  // namespace
}  // namespace qel_game::entity::player_motion_test
