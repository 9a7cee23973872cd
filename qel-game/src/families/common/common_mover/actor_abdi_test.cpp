/*
 * Checks which type metadata the mover accepts, then runs single frames of it on flat terrain.
 * `walker_type` builds metadata that a type 8 actor passes with, and the topology cases each start
 * from a fresh copy of it. `Walk` turns the same metadata into a topology, a terrain and a frame
 * state that is able to move, so a frame test alters a value or two and reads the outcome, the
 * state and the generator. The frames cover a detour that ends, animation states that block, and a
 * drive sign that disagrees with the target's direction.
 */
#include "qel_game/families/common/common_mover/actor_abdi.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/common/common_mover/type9.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::common_mover::actor_abdi::actor_abdi_test {

using entity_collision_state::RetailOptional;
using entity_collision_state::RetailRuntimeValue;
using qel_formats::world_random::WorldRandom;
using TopologyKind = ActorAbdiTopologyError::Kind;

// `Walk` spells the same five values out as descriptor bytes; the two must agree or its frames
// block.
constexpr ActorAnimationDescriptor ANIMATION = {1, 2, 3, 4, 5};
constexpr SubDSteeringDescriptor PEOPLE_STEERING = {.steering_divisor_raw = 20, .forward_probe_raw = 128,
                                                    .lateral_probe_raw = 64, .classifier_flags = 23};

template <class T>
RetailOptional<T> present(T value) {
  // Two layers: the outer one says the value is resolved, the inner optional says the type has it.
  // A default-constructed `RetailOptional` is unresolved, while `known(std::nullopt)` is resolved
  // and absent, and the topology check reports the two as different errors.
  return RetailOptional<T>::known(std::optional<T>(value));
}

// A walker type: A, B, D and I, with the people's steering.
EntityTypeRuntimeMetadata walker_type() {
  EntityTypeRuntimeMetadata m;
  m.topology = RetailRuntimeValue<CommonMoverComponentTopology>::known(
      {.sub_a = true, .sub_b = true, .sub_d = true, .sub_i = true});
  m.propulsion = present(SubAPropulsionDescriptor{5243, -2622, 256});
  m.lateral_correction = present(SubBLateralDescriptor{5243, 2622});
  m.steering = present(PEOPLE_STEERING);
  m.actor_animation = present(ANIMATION);
  return m;
}

TEST(ActorAbdiTopology, ProvesThePeoplesShape) {
  // `change` alters a fresh `walker_type()` before the check; an empty `error` means the type must
  // be accepted.
  struct Case {
    const char* what;
    std::uint32_t type;
    void (*change)(EntityTypeRuntimeMetadata&);
    std::optional<ActorAbdiTopologyError> error;
  };
  const auto none = [](EntityTypeRuntimeMetadata&) {};
  const Case cases[] = {
      {"a scientist", 8, none, std::nullopt},
      {"type 10", 10, none, ActorAbdiTopologyError{.kind = TopologyKind::UnsupportedEntityType, .actual = 10}},
      {"a type-7 worker with the people's probes", 7, none,
       ActorAbdiTopologyError{.kind = TopologyKind::UnsupportedSubDDescriptor}},
      {"with Sub-E as well", 8, [](EntityTypeRuntimeMetadata& m) { m.topology.known_value()->sub_e = true; },
       std::nullopt},
      {"with Sub-C", 8, [](EntityTypeRuntimeMetadata& m) { m.topology.known_value()->sub_c = true; },
       ActorAbdiTopologyError{.kind = TopologyKind::UnsupportedComponentTopology}},
      {"an unresolved topology", 9, [](EntityTypeRuntimeMetadata& m) { m.topology = {}; },
       ActorAbdiTopologyError{.kind = TopologyKind::UnresolvedComponentTopology}},
      {"an unresolved Sub-A and no Sub-B", 9,
       [](EntityTypeRuntimeMetadata& m) {
         // Two descriptors are bad at once, and the expected error names Sub-A as unresolved, so
         // this case also fixes which of the two is reported.
         m.propulsion = {};
         m.lateral_correction = RetailOptional<SubBLateralDescriptor>::known(std::nullopt);
       },
       ActorAbdiTopologyError{.kind = TopologyKind::UnresolvedDescriptor, .component = ActorAbdiComponent::SubA}},
      {"no Sub-I descriptor", 9,
       [](EntityTypeRuntimeMetadata& m) { m.actor_animation = RetailOptional<ActorAnimationDescriptor>::known(std::nullopt); },
       ActorAbdiTopologyError{.kind = TopologyKind::MissingRequiredComponent, .component = ActorAbdiComponent::SubI}},
  };
  for (const auto& c : cases) {
    EntityTypeRuntimeMetadata m = walker_type();
    c.change(m);
    const auto topology = ActorAbdiTopology::from_metadata(c.type, m);
    if (c.error) {
      ASSERT_FALSE(topology) << c.what;
      EXPECT_EQ(topology.error(), *c.error) << c.what;
    } else {
      ASSERT_TRUE(topology) << c.what;
      // The accepted rows of the table are both type 8, so one expected kind serves; an accepted
      // row of another type would need its own.
      EXPECT_EQ(topology->entity_kind, ActorAbdiEntityKind::Scientist) << c.what;
    }
  }

  // The steering that type 7 needs differs from the people's: 32, 512 and 256 against 20, 128 and
  // 64. The type 9 check refuses these same numbers, so the accepted steering depends on the
  // entity type.
  EntityTypeRuntimeMetadata worker = walker_type();
  worker.steering = present(SubDSteeringDescriptor{.steering_divisor_raw = 32, .forward_probe_raw = 512,
                                                   .lateral_probe_raw = 256});
  EXPECT_EQ(ActorAbdiTopology::from_metadata(7, worker)->entity_kind, ActorAbdiEntityKind::Type7Worker);
  EXPECT_EQ(type9::OrdinaryType9Topology::from_metadata(worker).error().kind,
            type9::OrdinaryType9TopologyError::Kind::UnsupportedSubDDescriptor);
}

// An actor ready to move. `input` hands out references to `topology` and `terrain`, so a `Walk`
// must outlive each input made from it.
struct Walk {
  ActorAbdiTopology topology = *ActorAbdiTopology::from_metadata(8, walker_type());
  qel_formats::terrain::TerrainGrid terrain = testkit::terrain_grid(testkit::flat_terrain(10, -1000));
  ActorAbdiFrameState state;

  Walk() {
    // The 256 matches the third value of the Sub-A descriptor in `walker_type`, and it is the
    // speed the detour test adds its draw to.
    state.sub_a_runtime = {target_prelude::sub_a_state::RESOLVED, 256, 1, 100};
    // The `ANIMATION` values as eight bytes: 1, 2 and 3 take two bytes each, low byte first, then
    // 4 and 5 take one each.
    state.actor_animation.descriptor = {1, 0, 2, 0, 3, 0, 4, 5};
    // Without an origin the classifier cache counts as unresolved and Sub-D blocks the frame, as
    // the `unresolved` case below shows.
    state.sub_d_frame_owner.cache.origin.kind = sub_d::GenericSubDClassifierOrigin::Kind::Type8FirstQueryReset;
  }
  ActorAbdiFrameInput input(std::uint32_t elapsed) const {
    // The target lies 0x1000 ahead along +x at the same z, and the drive axis is +x at the largest
    // Q31 value, so the actor already faces it.
    return {.target = {.target_position_raw = {0x3000, 0, 0x2000}, .direction = 1},
            .topology = topology,
            .terrain = terrain,
            .position_raw = {0x2000, 320, 0x2000},
            .heading_raw = 0,
            .drive_axis_q31 = {0x7FFFFFFF, 0, 0},
            .lateral_axis_q31 = {0, 0, -0x7FFFFFFF},
            .elapsed_micros = elapsed};
  }
};

TEST(ActorAbdiFrame, ADetoursEndRedrawsTheSpeedAtMostATenthAbove) {
  Walk walk;
  ActorAbdiFrameInput in = walk.input(16000);
  // The frame lasts 16000 microseconds, which is 16 ms, so a 10 ms timer runs out within it.
  in.target.reversal_timer_ms = 10;
  WorldRandom random{0x4c70f641};  // its next draw is 0xFF000000: r >> 24 = 255
  const auto outcome = advance_actor_abdi_common_mover_with_animation_policy(
      walk.state, in, ActorAbdiAnimationPolicy::Neutral, TargetPreludeRandom::reference(random));
  const auto* moved = std::get_if<abdi_outcome::Moved>(&outcome);
  ASSERT_NE(moved, nullptr);
  // 65280 is 255 * 256, and 65280 / 2560 = 25.5 is cut to 25. As 255 is the largest top byte, 281
  // is the highest speed a redraw from 256 can give.
  EXPECT_EQ(walk.state.sub_a_runtime.target_speed_raw, 281);  // 256 + 65280 / 2560
  EXPECT_EQ(moved->target.reversal_timer_ms, 0);
  EXPECT_EQ(moved->target.direction, 1);
  EXPECT_TRUE(moved->propulsion_applied);
  EXPECT_GT(moved->velocity_raw[0], 0);  // driven along +x toward the target
  // The generator stands at the value of its next draw, so the detour's end took one number from
  // it.
  EXPECT_EQ(random.state, 0xFF000000u);

  // The Main Base's exploding person owns no generator: the base speed comes back.
  Walk exploding;
  exploding.state.actor_animation.special_mode = 1;
  exploding.topology = *ActorAbdiTopology::from_metadata(9, walker_type());
  const auto restored = type9::advance_ordinary_type9_common_mover_with_animation_policy(exploding.state, in);
  ASSERT_TRUE(std::holds_alternative<abdi_outcome::Moved>(restored));
  // `in` still holds the 10 ms timer, since the first frame returned its new target in the
  // outcome. The detour therefore ends here too, but with no draw the speed is 256 and not 281.
  EXPECT_EQ(exploding.state.sub_a_runtime.target_speed_raw, 256);
}

TEST(ActorAbdiFrame, AnAnimationInTheWrongStateBlocksBeforeAnyMovement) {
  struct Case {
    const char* what;
    ActorAbdiAnimationPolicy policy;
    std::uint8_t special_mode, forced_stop;
    abdi_outcome::Blocked::Kind kind;
  };
  using K = abdi_outcome::Blocked::Kind;
  // Each row breaks just the condition its policy sets. Mode 2 would satisfy `Exploding`, which
  // takes any nonzero mode, but not `ExplodingExact`, which takes 1 alone.
  const Case cases[] = {
      {"a neutral frame of a worker in its one-shot", ActorAbdiAnimationPolicy::Neutral, 1, 0,
       K::NonNeutralActorAnimationRequiresOwner},
      {"an exploding frame of a calm person", ActorAbdiAnimationPolicy::Exploding, 0, 0,
       K::ExplodingPersonAnimationStateMismatch},
      {"an exact exploding frame with mode 2", ActorAbdiAnimationPolicy::ExplodingExact, 2, 0,
       K::ExplodingPersonAnimationStateMismatch},
      {"attracting attention without the stop", ActorAbdiAnimationPolicy::AttractAttention, 0, 0,
       K::AttractAttentionAnimationStateMismatch},
  };
  for (const auto& c : cases) {
    Walk walk;
    walk.state.actor_animation.special_mode = c.special_mode;
    walk.state.actor_animation.forced_stop = c.forced_stop;
    // Copied after the mode bytes are set, so a later difference can only come from the frame
    // itself.
    const ActorAbdiFrameState before = walk.state;
    WorldRandom random{1};
    const auto outcome = advance_actor_abdi_common_mover_with_animation_policy(
        walk.state, walk.input(20000), c.policy, TargetPreludeRandom::reference(random));
    ASSERT_TRUE(std::holds_alternative<abdi_outcome::Blocked>(outcome)) << c.what;
    EXPECT_EQ(std::get<abdi_outcome::Blocked>(outcome).kind, c.kind) << c.what;
    EXPECT_EQ(walk.state.sub_a_runtime, before.sub_a_runtime) << c.what;
    EXPECT_EQ(walk.state.sub_d_runtime, before.sub_d_runtime) << c.what;
  }

  Walk mismatched;
  // Byte 7 holds the last descriptor value, so 6 in place of 5 is a mismatch although both mode
  // bytes are clear.
  mismatched.state.actor_animation.descriptor[7] = 6;
  WorldRandom random{1};
  const auto outcome = advance_actor_abdi_common_mover_with_animation_policy(
      mismatched.state, mismatched.input(20000), ActorAbdiAnimationPolicy::Neutral,
      TargetPreludeRandom::reference(random));
  EXPECT_EQ(std::get<abdi_outcome::Blocked>(outcome).kind, K::ActorAnimationDescriptorMismatch);

  Walk unresolved;
  unresolved.state.sub_d_frame_owner = {};
  const auto no_cache = advance_actor_abdi_common_mover_with_animation_policy(
      unresolved.state, unresolved.input(20000), ActorAbdiAnimationPolicy::Neutral,
      TargetPreludeRandom::reference(random));
  EXPECT_EQ(std::get<abdi_outcome::Blocked>(no_cache).sub_d.code, sub_d::Type9SubDOutcome::Code::UnresolvedClassifierCache);
}

TEST(ActorAbdiFrame, AWrongDirectionTurnsThePersonAbout) {
  Walk walk;
  // The input asks for direction 1, so the sign of the drive now disagrees with it.
  walk.state.sub_a_runtime.drive_scale = -1;
  WorldRandom random{1};
  const auto outcome = advance_actor_abdi_common_mover_with_animation_policy(
      walk.state, walk.input(20000), ActorAbdiAnimationPolicy::Neutral, TargetPreludeRandom::reference(random));
  const auto* moved = std::get_if<abdi_outcome::Moved>(&outcome);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(random.state, 1u);  // no detour, no draw
  // From heading 0 the turn about gives 8192, and the Sub-D yaw step is then subtracted: a step of
  // 10 would leave 8182. The cast wraps the `int` result to the heading's 16 bits.
  EXPECT_EQ(moved->heading_raw, static_cast<std::uint16_t>(8192 - moved->yaw_step_raw));
}

}  // namespace qel_game::common_mover::actor_abdi::actor_abdi_test
