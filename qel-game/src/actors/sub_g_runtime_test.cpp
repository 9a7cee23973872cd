#include "qel_game/actors/sub_g_runtime.hpp"

#include <gtest/gtest.h>

#include "testkit/sub_g_writer.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::sub_g_runtime::sub_g_runtime_test {
namespace {

constexpr std::uint64_t AT = 0x0003'0002'0001;  // the actor's packed position
constexpr Q31Axis UP = {0, 32766 * 65536, 0};

SubGDescriptor descriptor(const testkit::SubGSpec& blueprint) {
  return *entity_collision_state::read_component<SubGDescriptor>(blueprint.bytes());
}

TEST(SubGOscillators, PhasesValuesAndDecay) {
  testkit::SubGSpec blueprint;
  blueprint.oscillators[0] = {.enabled = true, .offset = 100, .amplitude = 1000};
  blueprint.oscillators[2] = {.enabled = true, .offset = 5, .amplitude = 5, .mode = 0};  // enabled, but not running
  blueprint.oscillators[4] = {.enabled = true, .offset = 0, .amplitude = 1000};
  blueprint.decay = true;
  const SubGDescriptor d = descriptor(blueprint);

  // 20 ms at rate 256 steps a phase by (4 × 256) >> 6 = 16.
  SubGOscillatorState state{.phases = {48, 0, 9, 0, 176}, .decay = 1000};
  const SubGOscillatorOutput out = advance_1aa60(d, state, 256, AT, 20000);
  EXPECT_EQ(state.phases, (std::array<std::uint8_t, 5>{64, 0, 9, 0, 192}));
  // A quarter turn gives the whole amplitude (just under it), three quarters its negative.
  EXPECT_EQ(out.values, (std::array<std::int16_t, 5>{100 + 999, 0, 0, 0, -1000}));
  EXPECT_EQ(out.decay_before, 1000);
  EXPECT_EQ(state.decay, 1000 - 38);  // (2500 × 1000) >> 16

  SubGOscillatorState small{.decay = 256};
  EXPECT_EQ(advance_1aa60(d, small, 0, AT, 20000).decay_before, 256);
  EXPECT_EQ(small.decay, 256);  // no decay at 256 or below
  blueprint.decay = false;
  SubGOscillatorState off{.decay = 1000};
  EXPECT_EQ(advance_1aa60(descriptor(blueprint), off, 0, AT, 20000).decay_before, 0);
  EXPECT_EQ(off.decay, 1000);
}

TEST(SubGOscillators, TheCueSoundsOncePerWindow) {
  testkit::SubGSpec blueprint;
  blueprint.cue_sound = 77;
  blueprint.oscillators[0] = {.enabled = true};
  const SubGDescriptor d = descriptor(blueprint);
  SubGOscillatorState state{.phases = {95}};
  std::vector<std::uint8_t> cued_at;
  // One phase step a frame (rate 16 at 20 ms) through the window 97..159 and on.
  for (int frame = 0; frame < 70; ++frame) {
    const SubGOscillatorOutput out = advance_1aa60(d, state, 16, AT, 20000);
    if (out.cue) {
      EXPECT_EQ(*out.cue, (Type13SubGSound{77, AT, 0xAAAA}));
      cued_at.push_back(state.phases[0]);
    }
  }
  EXPECT_EQ(cued_at, (std::vector<std::uint8_t>{97}));
  EXPECT_EQ(state.latch, 0);  // left the window at 160: armed again

  state.phases[0] = 96;
  ASSERT_TRUE(advance_1aa60(d, state, 16, AT, 20000).cue);
  blueprint.cue_sound = 0;  // without a sound the latch still works
  state = {.phases = {96}};
  EXPECT_FALSE(advance_1aa60(descriptor(blueprint), state, 16, AT, 20000).cue);
  EXPECT_EQ(state.latch, 1);
}

TEST(SubGSurfaces, CoarseAndWaving) {
  testkit::TerrainSpec blueprint = testkit::flat_terrain(-10, 0);
  blueprint.cell(0x12, 0x34)[0] = 5;
  const auto grid = testkit::terrain_grid(blueprint);
  EXPECT_EQ(coarse_surface_raw(grid, 0x12FF, 0x3480, false), 160);
  EXPECT_EQ(coarse_surface_raw(grid, 0x1300, 0x3480, false), -320);
  EXPECT_EQ(coarse_surface_raw(grid, 0x1300, 0x3480, true), 0);
  EXPECT_EQ(sub_g_surface_raw(grid, 0x5000, 0x5000, true, 99), -320);
  EXPECT_EQ(sub_g_surface_raw(grid, 0x5000, 0x5000, false, 99),
            qel_formats::terrain::wave_surface_raw(0x5000, 0x5000, 99, 0, -320));
  testkit::TerrainSpec dry = blueprint;
  const auto no_sea = testkit::terrain_grid(testkit::without_sea(dry));
  EXPECT_EQ(sub_g_surface_raw(no_sea, 0x5000, 0x5000, false, 99), -320);
}

TEST(SubGSelfRighting, Modes) {
  struct Case {
    std::int32_t pitch;
    std::int8_t mode;
    std::uint32_t elapsed;
    std::int32_t result;
  };
  const Case cases[] = {
      {1234, 0, 20000, 1234},  // mode 0 keeps the pitch
      {512, 1, 0, 512},        // no time, no change
      {512, 1, 20000, 493},    // k = 19: back toward level
      {-512, 1, 20000, -493},
      {0x1FFFF, 1, 20000, 0},                   // only the low 16 bits count: -1 rounds back to 0
      {0, 4, 20000, 63},                        // toward 2048, divisor 614
      {4096, 4, 20000, 4012},                   // from above, divisor 461, truncating
      {-10000, 16, 20000, -9554},               // more than 0x4000 below: the extra step too
      {-20000, -14, 20000, -20000},             // a divisor of 0 below the target keeps the pitch
      {30000, 31, 20000, 30000},                // and above it
      {0, 4, 1'000'000, 0 + 2048 * 122 / 614},  // a second counts as 125 ms
  };
  for (const Case c : cases) {
    EXPECT_EQ(self_righted_pitch_raw(c.pitch, c.mode, c.elapsed), c.result) << c.pitch << " mode " << int{c.mode};
  }
}

const qel_formats::terrain::TerrainGrid& open_ground() {
  static const qel_formats::terrain::TerrainGrid grid = [] {
    testkit::TerrainSpec blueprint = testkit::flat_terrain(0, 0);
    return testkit::terrain_grid(testkit::without_sea(blueprint));
  }();
  return grid;
}

// Lift and thrust projected for a body 1000 up with half height 100 and mass
// 100, over open ground at 0, after `adjust` had its say.
template <class Adjust>
std::pair<ProjectionOutcome, RawVelocity> project(std::int32_t lift, std::int32_t thrust, Adjust adjust) {
  RawVelocity v{};
  Type13ProjectionRequest r{.velocity = v,
                            .terrain = open_ground(),
                            .axis = UP,
                            .lift = lift,
                            .thrust = thrust,
                            .elapsed_micros = 20000,
                            .y = 1000,
                            .half_height = 100,
                            .mass = 100};
  adjust(r);
  const ProjectionOutcome outcome = apply_type13_b210_projection(r);
  return {outcome, v};
}

TEST(SubGProjection, LiftAndThrustAlongTheAxis) {
  using enum ProjectionOutcome;
  const auto as_is = [](Type13ProjectionRequest&) {};
  // l = 625: lift 1000 gives 3125 along the axis, thrust 1600 gives 5000.
  EXPECT_EQ(project(1000, 1600, as_is), std::pair(Done, RawVelocity{0, 3124 + 4999, 0}));
  // Thrust counts an eighth sideways.
  EXPECT_EQ(project(1000, 1600,
                    [](auto& r) {
                      r.axis = {32766 * 65536, 0, 0};
                    }),
            std::pair(Done, RawVelocity{3124 + 624, 0, 0}));
  // 2048 above the ground there is no lift.
  EXPECT_EQ(project(1000, 0, [](auto& r) { r.y = 2048 + 50; }), std::pair(Done, RawVelocity{0, 0, 0}));
  // Hovering high and driving hard: no lift either.
  EXPECT_EQ(project(1000, 0,
                    [](auto& r) {
                      r.hover_state = 1;
                      r.drive = 200;
                    }),
            std::pair(Done, RawVelocity{0, 0, 0}));
  EXPECT_EQ(project(1000, 1600,
                    [](auto& r) {
                      r.mass = 1;
                      r.extra_mass = -1;
                    }),
            std::pair(NoMass, RawVelocity{0, 0, 0}));
}

TEST(SubGProjection, GroundEffectModeFadesWithHeight) {
  using enum ProjectionOutcome;
  // 1280 above the 2048 band: a tenth of the lift upward.
  EXPECT_EQ(project(1000, 0,
                    [](auto& r) {
                      r.ground_effect_mode = 1;
                      r.y = 2048 + 50 + 1280;
                    }),
            std::pair(Done, RawVelocity{0, 311, 0}));
  // Climbing at 1024: halved.
  EXPECT_EQ(project(1000, 0,
                    [](auto& r) {
                      r.ground_effect_mode = 1;
                      r.skip_probe = true;
                      r.velocity[1] = 1024;
                    }),
            std::pair(Done, RawVelocity{0, 1024 + 1561, 0}));
}

// A flyer 1500 above open ground, its Sub-G values all known.
struct Flyer {
  testkit::SubGSpec blueprint = {.latched_lift = 999,
                                 .lift_gain = 400,
                                 .lower_drive_bound = 100,
                                 .upper_drive_bound = 300,
                                 .glide_rate_limit = 35,
                                 .pitch_cap = 4000,
                                 .velocity_limit = 500};
  SubGFrameInput input() const {
    SubGFrameInput in{.terrain = open_ground()};
    in.runtime = {.descriptor = RetailRuntimeValue<SubGDescriptor>::known(descriptor(blueprint)),
                  .oscillators = RetailRuntimeValue<SubGOscillatorState>::known({.rate = 20}),
                  .pitch = RetailRuntimeValue<std::int16_t>::known(0),
                  .roll = RetailRuntimeValue<std::int16_t>::known(512),
                  .hover_state = RetailRuntimeValue<std::uint8_t>::known(0),
                  .invert = RetailRuntimeValue<bool>::known(false)};
    in.x = 0x8000;
    in.y = 1600;
    in.z = 0x8000;
    in.velocity = {0, 0, 0};
    in.half_height = 100;
    in.mass = 100;
    in.axis = UP;
    in.elapsed_micros = 20000;
    in.drive_target = -4000;
    return in;
  }
};

TEST(SubGFramePlan, HoverMode) {
  const Flyer f;
  const SubGFramePlan plan = plan_sub_g_frame_with_prefix(f.input(), 0x5A);
  EXPECT_EQ(plan.outcome, SubGFrameOutcome::Complete);
  EXPECT_EQ(plan.prefix, 0x5A);
  EXPECT_EQ(plan.hover_state, 1);  // 1500 clear of the probes
  EXPECT_EQ(plan.pitch, 250);      // eased toward the capped target
  EXPECT_EQ(plan.roll, 512 - 38);
  // The drive sits at its lower bound, 100: lift 100² × 400 / 200² = 100,
  // quartered without a binding byte, 25 × 625 / 200 along up.
  EXPECT_EQ(plan.velocity, (RawVelocity{0, 77, 0}));

  // With oscillator 0 enabled its latch, clear outside the window, picks the
  // descriptor's fixed lift.
  Flyer bound;
  bound.blueprint.oscillators[0] = {.enabled = true, .mode = 0};
  EXPECT_EQ(plan_sub_g_frame_with_prefix(bound.input(), 0).velocity, (RawVelocity{0, 3120, 0}));
}

TEST(SubGFramePlan, HoverFailures) {
  Flyer bounds;
  bounds.blueprint.lower_drive_bound = 200;
  bounds.blueprint.upper_drive_bound = 200;
  bounds.blueprint.velocity_limit = 0;
  EXPECT_EQ(plan_sub_g_frame_with_prefix(bounds.input(), 0).outcome, SubGFrameOutcome::AttitudeUnavailable);

  Flyer centred;  // the middle of the drive bounds is 0
  centred.blueprint.lower_drive_bound = -1;
  centred.blueprint.upper_drive_bound = 1;
  EXPECT_EQ(plan_sub_g_frame_with_prefix(centred.input(), 0).outcome, SubGFrameOutcome::AttitudeUnavailable);

  const Flyer f;
  SubGFrameInput massless = f.input();
  massless.mass = 0;
  EXPECT_EQ(plan_sub_g_frame_with_prefix(massless, 0).outcome, SubGFrameOutcome::NoMass);

  SubGFrameInput deferred = f.input();
  deferred.hover_deferred[1] = true;
  EXPECT_EQ(plan_sub_g_frame_with_prefix(deferred, 0).outcome, SubGFrameOutcome::Deferred);
}

TEST(SubGFramePlan, PassThroughAndPassive) {
  const Flyer f;
  SubGFrameInput suspended = f.input();
  suspended.suspended[0] = true;
  suspended.velocity = {1, 2, 3};
  const SubGFramePlan kept = plan_sub_g_frame_with_prefix(suspended, 9);
  EXPECT_EQ(kept.outcome, SubGFrameOutcome::PassThrough);
  EXPECT_EQ(kept.velocity, (RawVelocity{1, 2, 3}));
  EXPECT_EQ(kept.roll, 512);
  EXPECT_EQ(kept.prefix, 9);

  SubGFrameInput unknown = f.input();
  unknown.runtime.hover_state = {};
  EXPECT_EQ(plan_sub_g_frame_with_prefix(unknown, 0).outcome, SubGFrameOutcome::PassThrough);
  unknown.invert_override = true;  // the invert flag is not needed with an override, the state still is
  EXPECT_EQ(plan_sub_g_frame_with_prefix(unknown, 0).outcome, SubGFrameOutcome::PassThrough);

  SubGFrameInput passive = f.input();
  passive.passive = true;
  passive.runtime.descriptor = {};  // a passive frame needs only the pose
  EXPECT_EQ(plan_sub_g_frame_with_prefix(passive, 0).outcome, SubGFrameOutcome::Passive);
}

TEST(SubGFramePlan, GlideMode) {
  const Flyer f;
  SubGFrameInput in = f.input();
  in.glide = true;
  in.velocity = {0, -3000, 0};
  in.lift = 0;
  std::vector<std::int32_t> rates;
  for (int frame = 0; frame < 3; ++frame) {
    const SubGFramePlan plan = plan_sub_g_frame_with_prefix(in, 0);
    ASSERT_EQ(plan.outcome, SubGFrameOutcome::Complete);
    rates.push_back(plan.oscillators.rate);
    in.runtime.oscillators = RetailRuntimeValue<SubGOscillatorState>::known(plan.oscillators);
    if (frame == 0) {
      EXPECT_EQ(plan.pitch, -937);         // relaxing toward -0x3000
      EXPECT_EQ(plan.velocity[1], -1000);  // the fall is capped
      EXPECT_EQ(plan.roll, 512);
    }
  }
  EXPECT_EQ(rates, (std::vector<std::int32_t>{30, 35, 35}));  // +10 a frame up to the limit

  in.ground_effect = 1;
  EXPECT_EQ(plan_sub_g_frame_with_prefix(in, 0).outcome, SubGFrameOutcome::GlideGroundEffect);
  in.ground_effect = 0;
  in.glide_deferred = true;
  EXPECT_EQ(plan_sub_g_frame_with_prefix(in, 0).outcome, SubGFrameOutcome::Deferred);
}

}  // namespace
}  // namespace qel_game::sub_g_runtime::sub_g_runtime_test
