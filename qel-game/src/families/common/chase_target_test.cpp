/*
 * Tests the chase callback on plain values, with no entity store: the task state, the frame input,
 * a target position packed with its tag into one 64-bit word, and two callables, one that runs the
 * frame and one that builds the failure for an unreadable target. ChaseCall holds a call that
 * succeeds, and each test changes a few fields before run(). The preflight for type 47 is tested
 * apart from that, by spoiling one part of a good metadata record at a time.
 */
#include "qel_game/families/common/chase_target.hpp"

#include <gtest/gtest.h>

#include "testkit/type47_type.hpp"

namespace qel_game::chase_target::chase_target_test {

using entity_collision_state::RetailOptional;
using entity_collision_state::RetailRuntimeValue;
using Id = ChaseTargetIdentity;

// The code tells which callable produced the failure: 4 comes from the unreadable-target one, 2
// from the frame.
struct Failure {
  int code = 0;
  friend bool operator==(const Failure&, const Failure&) = default;
};

// The id must not be 0 for a task that has a target: a zero handle means none.
WanderNearPrivateState tracking(std::uint32_t id) {
  WanderNearPrivateState s;
  s.tracked_entity_handle = id;
  return s;
}

// By default the target is usable and 100 raw units from the actor on x, which is in range, and
// the frame completes.
struct ChaseCall {
  WanderNearPrivateState state = tracking(9);
  ChaseTargetFrameInput input{1, actor_task_owner::ActorTaskSlot::Primary, 4, 512, 20000, 0, {1000, 0, 1000}, 0};
  std::uint64_t target = tagged_target_position(target_tag::USABLE, {1100, 0, 1000});
  ChaseTargetInstance instance = ChaseTargetInstance::OrdinaryType47;
  std::expected<ChaseFrameEnd, Failure> frame_answer = ChaseFrameEnd::Complete;
  // Counts the runs of the frame callable, so a test can tell a frame that was skipped from one
  // that ran and changed nothing.
  int frames = 0;

  std::expected<ChaseTargetCallbackResult, Failure> run() {
    return evaluate_chase_target_callback(
        state, input, target, instance,
        [&]() {
          ++frames;
          return frame_answer;
        },
        [] { return Failure{4}; });
  }
};

TEST(ChaseTarget, FlyerRangesByType) {
  struct Case {
    std::uint32_t type;
    std::uint32_t range;
  };
  // Type 46 has range 0, which the callback takes as no limit rather than as a range nothing can
  // be in.
  constexpr Case kCases[] = {{14, 6400},  {39, 3840}, {41, 512},  {46, 0},
                             {51, 25600}, {15, 7680}, {87, 7680}, {108, 7680}};
  for (auto [type, range] : kCases) EXPECT_EQ(flyer_chase_range_raw(type), range) << type;
}

TEST(ChaseTarget, TagFourIsNoTargetForTheOrdinaryAndFlyerInstancesAndAFailureForTheIntroOnes) {
  struct Case {
    ChaseTargetInstance instance;
    bool fails;
  };
  constexpr Case kCases[] = {{ChaseTargetInstance::OrdinaryType47, false},
                             {ChaseTargetInstance::Flyers, false},
                             {ChaseTargetInstance::Intro2Type47, true},
                             {ChaseTargetInstance::Intro2Type13, true}};
  for (auto [instance, fails] : kCases) {
    ChaseCall c;
    c.instance = instance;
    c.target = tagged_target_position(target_tag::UNREADABLE);
    const auto r = c.run();
    if (fails) {
      EXPECT_EQ(r, std::unexpected(Failure{4}));
    } else {
      EXPECT_EQ(r, ChaseTargetCallbackResult::tag(Id::InvalidTarget));
    }
    // The tag is settled before the frame, so neither the failure nor the InvalidTarget answer
    // runs it.
    EXPECT_EQ(c.frames, 0);
  }
  // Only the unreadable tag is a failure for the intro instances; these three end the chase in the
  // usual way.
  for (std::uint16_t tag : {target_tag::GONE, target_tag::STATELESS, target_tag::DYING}) {
    ChaseCall c;
    c.instance = ChaseTargetInstance::Intro2Type13;
    c.target = tagged_target_position(tag);
    EXPECT_EQ(c.run(), ChaseTargetCallbackResult::tag(Id::InvalidTarget)) << tag;
  }
  ChaseCall none;
  // The zero handle is tested before the tag: this instance would fail on an unreadable target,
  // yet it answers InvalidTarget.
  none.state.tracked_entity_handle = 0;
  none.instance = ChaseTargetInstance::Intro2Type47;
  none.target = tagged_target_position(target_tag::UNREADABLE);
  EXPECT_EQ(none.run(), ChaseTargetCallbackResult::tag(Id::InvalidTarget));
}

TEST(ChaseTarget, TheRangeIsTakenBeforeTheFrameAndTheFrameAlwaysRuns) {
  struct Case {
    const char* what;
    std::uint32_t range;
    RawPositionWords actor;
    RawPositionWords target;
    ChaseFrameEnd end;
    std::optional<Id> result;  // none: Continue
  };
  // The limit is exclusive and is tested on each axis: 511 is inside a range of 512, while 512 on
  // y alone is outside. When the frame also ends at its prelude, being out of range wins. The
  // casts store 16-bit words as signed numbers: 0x8000 becomes -32768 and 0xFFF0 becomes -16. From
  // 16 to -16 is 32, which is inside a range of 33.
  const Case cases[] = {
      {"in range, completed", 512, {1000, 0, 1000}, {1511, 0, 1000}, ChaseFrameEnd::Complete, std::nullopt},
      {"in range, ended at prelude",
       512,
       {1000, 0, 1000},
       {1511, 0, 1000},
       ChaseFrameEnd::EndedAtPrelude,
       Id::InRangeZeroMover},
      {"equal to the range on one axis",
       512,
       {1000, 0, 1000},
       {1000, 512, 1000},
       ChaseFrameEnd::Complete,
       Id::OutOfRange},
      {"out of range, ended at prelude",
       512,
       {1000, 0, 1000},
       {5000, 0, 1000},
       ChaseFrameEnd::EndedAtPrelude,
       Id::OutOfRange},
      {"range 0 never out",
       0,
       {0, 0, 0},
       {static_cast<std::int16_t>(32768 - 65536), 0, 0},
       ChaseFrameEnd::Complete,
       std::nullopt},
      // 0x0010 and 0xFFF0 are 32 apart.
      {"wrapped",
       33,
       {0x0010, 0, 0},
       {static_cast<std::int16_t>(0xFFF0 - 65536), 0, 0},
       ChaseFrameEnd::Complete,
       std::nullopt},
  };
  for (const Case& c : cases) {
    ChaseCall call;
    call.input.chase_range_raw = c.range;
    call.input.actor_position_raw = c.actor;
    call.target = tagged_target_position(target_tag::USABLE, c.target);
    call.frame_answer = c.end;
    const auto r = call.run();
    ASSERT_TRUE(r.has_value()) << c.what;
    EXPECT_EQ(r->tagged, c.result) << c.what;
    EXPECT_EQ(r->controller_write, std::nullopt) << c.what;
    // One run for every row, the out-of-range ones included: the verdict is taken first but does
    // not skip the frame.
    EXPECT_EQ(call.frames, 1) << c.what;
  }
  ChaseCall failing;
  // A failure of the frame is handed back unchanged and is not turned into a tag.
  failing.frame_answer = std::unexpected(Failure{2});
  EXPECT_EQ(failing.run(), std::unexpected(Failure{2}));
}

TEST(ChaseTarget, AProximityControllerRequestStopsEachInstanceWithItsOwnText) {
  for (auto instance : {ChaseTargetInstance::OrdinaryType47, ChaseTargetInstance::Intro2Type47,
                        ChaseTargetInstance::Intro2Type13, ChaseTargetInstance::Flyers}) {
    ChaseCall c;
    c.instance = instance;
    c.input.proximity_controller_writes = 1;
    try {
      (void)c.run();
      ADD_FAILURE() << "no stop";
    } catch (const qel_core::FatalStop& stop) {
      // Compares with the function that supplies the text, so this loop shows that each instance
      // picks its own message but does not pin the wording.
      EXPECT_EQ(std::string_view(stop.what()), chase_proximity_controller_stop(instance));
    }
  }
  // Pins the wording for one instance as a literal, so a change to the message shows up here.
  ChaseCall ordinary;
  ordinary.input.proximity_controller_writes = 1;
  try {
    (void)ordinary.run();
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_STREQ(stop.what(),
                 "internal error: entered unreachable code: Type-47 Chase does not invent post-mover positions "
                 "without FUN_00401430");
  }
  // Out of range the frame never reaches the controller.
  ChaseCall out;
  // The target is 8000 units away on x, so the callback answers OutOfRange and the same request
  // causes no stop.
  out.input.proximity_controller_writes = 1;
  out.target = tagged_target_position(target_tag::USABLE, {9000, 0, 0});
  EXPECT_EQ(out.run(), ChaseTargetCallbackResult::tag(Id::OutOfRange));
}

// The metadata of a type-47 gunner that passes the preflight: the gunner's
// record as the collision reader reads it.
entity_collision_state::EntityTypeRuntimeMetadata type47_metadata() { return testkit::type47_metadata(); }

TEST(ChaseTargetType47Preflight, EachCheckInItsOrder) {
  using K = Type47ChaseBlockKind;
  const auto good = type47_metadata();
  // The good record must pass with Sub-A states 0 and 1. State 2 is the one the table below
  // expects to be refused.
  EXPECT_EQ(preflight_ordinary_type47_chase(47, &good, 0), std::nullopt);
  EXPECT_EQ(preflight_ordinary_type47_chase(47, &good, 1), std::nullopt);
  struct Case {
    const char* what;
    void (*change)(entity_collision_state::EntityTypeRuntimeMetadata&);
    std::uint32_t type;
    std::int32_t sub_a_state;
    Type47ChaseBlock block;
  };
  // Each row spoils one thing and names the block it must give. The rows that expect
  // UnexpectedSubA to UnexpectedSubH change a single value, such as 300 to 301 or one byte of a
  // limb record, so they show that the descriptors are compared exactly and not by range.
  const Case cases[] = {
      {"another type", [](auto&) {}, 13, 0, {K::WrongEntityType, 13}},
      {"topology unresolved", [](auto& m) { m.topology = {}; }, 47, 0, {K::UnresolvedComponentTopology}},
      {"topology without the emitter",
       [](auto& m) { m.topology.known_value()->sub_e = false; },
       47,
       0,
       {K::UnsupportedComponentTopology}},
      {"Sub-A runtime missing", [](auto&) {}, 47, 2, {K::SubARuntimeUnavailable}},
      {"no steering",
       [](auto& m) {
         m.steering = RetailOptional<entity_collision_state::SubDSteeringDescriptor>::known(std::nullopt);
       },
       47,
       0,
       {K::SubDUnresolved}},
      {"steering unresolved", [](auto& m) { m.steering = {}; }, 47, 0, {K::UnexpectedSubD}},
      {"other probes",
       [](auto& m) { (*m.steering.known_value())->forward_probe_raw = 511; },
       47,
       0,
       {K::UnexpectedSubD}},
      {"other drive",
       [](auto& m) { (*m.propulsion.known_value())->target_speed_base_raw = 301; },
       47,
       0,
       {K::UnexpectedSubA}},
      {"other damping",
       [](auto& m) { (*m.lateral_correction.known_value())->correction_rate_raw = 999; },
       47,
       0,
       {K::UnexpectedSubB}},
      // The reserved word of the lift is part of its 16 bytes.
      {"reserved lift word",
       [](auto& m) { (*m.lift.known_value())->reserved_at_0x0e[1] = 1; },
       47,
       0,
       {K::UnexpectedSubC}},
      {"wave sampling", [](auto& m) { (*m.lift.known_value())->surface_mode_raw = 1; }, 47, 0, {K::UnexpectedSubC}},
      {"five limbs",
       [](auto& m) { (*m.sub_h_descriptor.known_value())->records.pop_back(); },
       47,
       0,
       {K::UnexpectedSubH}},
      {"another limb word",
       [](auto& m) { (*m.sub_h_descriptor.known_value())->records[2][12] = 0x93; },
       47,
       0,
       {K::UnexpectedSubH}},
  };
  for (const Case& c : cases) {
    // A new copy for each row keeps one row's damage out of the next.
    auto m = type47_metadata();
    c.change(m);
    EXPECT_EQ(preflight_ordinary_type47_chase(c.type, &m, c.sub_a_state), c.block) << c.what;
  }
  // A null record is a normal answer with its own block kind; nothing is read through the pointer.
  EXPECT_EQ(preflight_ordinary_type47_chase(47, nullptr, 0), Type47ChaseBlock{K::TypeMetadataUnavailable});
  // The lift's 16 bytes, clearance first.
  const auto bytes = sub_c_lift_bytes(**good.lift.known_value());
  // Eight 16-bit words, low byte first: 50, 75, 0, 0x30, 100, 200, and two zero words.
  const std::array<std::uint8_t, 16> expected = {50, 0, 75, 0, 0, 0, 0x30, 0, 100, 0, 200, 0, 0, 0, 0, 0};
  EXPECT_EQ(bytes, expected);
}

}  // namespace qel_game::chase_target::chase_target_test
