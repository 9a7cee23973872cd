/*
 * Drives the beacon-following tasks through gtest: installing the acquiring pair, searching for a
 * beacon, following it, and planning static contacts. BeaconWorld builds an actor that is ready to
 * search. FollowingWorld runs that search once and switches the behaviour variant, so its ticks
 * start from a real following task. StoreAndTable repeats the search over an entity store and over
 * a plain vector and demands equal results. Many tests replay a copy of the generator and compare
 * states, so an extra or missing draw fails them even when the chosen beacon is right.
 */
#include "qel_game/families/common/follow_beacons.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/follow_beacons/live_acquisition.hpp"
#include "qel_game/families/common/follow_beacons/live_primary.hpp"

namespace qel_game::follow_beacons::follow_beacons_test {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using entity_collision_state::RetailOptional;
using entity_collision_state::RetailRuntimeValue;
using live_acquisition::FollowBeaconAcquisitionErrorKind;
using live_acquisition::tick_follow_beacons_live_acquisition;
using Reason = FollowBeaconsFollowingTransitionReason;
using qel_formats::world_random::WorldRandom;

// Candidates take ids from 2 upward, so an id in an expectation tells at once whether the actor or
// a candidate is meant.
constexpr std::uint32_t ACTOR = 1;

// Metadata with which setup succeeds; the failure tests start from it and spoil one field each. A
// default-constructed runtime value counts as unresolved, which is why topology and propulsion are
// wrapped in known().
entity_collision_state::EntityTypeRuntimeMetadata walker_metadata(std::int16_t base = 300) {
  entity_collision_state::EntityTypeRuntimeMetadata m;
  entity_collision_state::CommonMoverComponentTopology t;
  t.sub_a = t.sub_b = t.sub_h = true;
  m.topology = RetailRuntimeValue<entity_collision_state::CommonMoverComponentTopology>::known(t);
  m.propulsion = RetailOptional<entity_collision_state::SubAPropulsionDescriptor>::known(
      entity_collision_state::SubAPropulsionDescriptor{0, 0, static_cast<std::uint16_t>(base)});
  // Raw units are 256 to the world unit, so 0x800 (2048) is a range of 8 units.
  m.target_acquisition.search_radius_raw = 0x800;
  m.target_acquisition.search_filter_raw = 0x20;
  return m;
}

// Variant 0 is the one the acquisition runs under and variant 1 the one the following runs under;
// each tick refuses the other. The lookups are dereferenced unchecked, so program 33 must exist
// with a style for the variant passed in.
RetailOptional<entity_behavior::BehaviorContextRuntime> follow_beacons_context(std::uint8_t variant) {
  const auto* program = entity_behavior::audited_behavior_program(33);
  return RetailOptional<entity_behavior::BehaviorContextRuntime>::known(*entity_behavior::BehaviorContextRuntime::named_audited(
      *program, variant, {}, {}, {}, *entity_behavior::audited_behavior_style(33, variant)));
}

// A plain body: it gets no beacon capability and no score here. The second state word marks which
// bits of the first are known, so all ones means a fully resolved state, and tests narrow it to
// make bits unknown.
entity::Entity body(std::uint32_t id, float x, float z) {
  entity::Entity e;
  e.id = id;
  e.position = {x, 10.0f, z};
  e.state_flags = {0x1, 0xFFFFFFFFu};
  return e;
}

// Both fields are needed. Without the capability bit the search passes the entity over, and with
// the bit but no score it stops with CandidateScoreUnresolved.
entity::Entity beacon(std::uint32_t id, float x, float z, std::int32_t score) {
  entity::Entity e = body(id, x, z);
  e.capability_flags = BEACON_CAPABILITY_BIT;
  e.beacon_score = score;
  return e;
}

// An actor at (100, 10, 100) with its acquiring pair installed.
struct BeaconWorld {
  // The actor is pushed first and must stay at the front, since actor() returns that element.
  // Adding candidates may reallocate the vector, so take references to the actor after the last
  // push_back.
  std::vector<entity::Entity> entities;
  entity_collision_state::EntityTypeRuntimeMetadata metadata = walker_metadata();
  WorldRandom random{0x2468ACE1};

  BeaconWorld() {
    entity::Entity actor = body(ACTOR, 100.0f, 100.0f);
    actor.behavior_context = follow_beacons_context(0);
    actor.propulsion_runtime = RetailOptional<entity::SubAPropulsionRuntime>::known(entity::SubAPropulsionRuntime{});
    actor.sub_h_runtime =
        RetailOptional<sub_h_external_frame::SubHRuntimeState>::known(*sub_h_external_frame::SubHRuntimeState::create(1));
    // Setup draws from its own generator, so the world's generator still has its initial state
    // when a test starts, and the setup test can replay seed 1 to predict the drawn speed.
    WorldRandom setup_random{1};
    // Setup receives pointers into the actor's own propulsion and sub_h runtimes, so it has to run
    // while the local actor is still in place, before the move into the vector. The drawn target
    // speed is written through the first pointer.
    EXPECT_TRUE(apply_follow_beacons_acquiring_task_setup(
        actor.actor_tasks,
        {wander_near_location::unpack_position_words(actor.position_raw()), metadata,
         &**actor.propulsion_runtime.known_value(), &**actor.sub_h_runtime.known_value()},
        setup_random));
    entities.push_back(std::move(actor));
  }
  entity::Entity& actor() { return entities.front(); }
  auto acquire() { return tick_follow_beacons_live_acquisition(entities, metadata, ACTOR, random); }
};

TEST(FollowBeaconsSetup, InstallsTheAcquiringPairWithTwoDraws) {
  BeaconWorld world;
  const entity::Entity& a = world.actor();
  // The search task carries its own copy of the radius and filter from the metadata. A test can
  // therefore change the range of one actor by replacing this task and leaving the metadata alone.
  EXPECT_EQ(*a.actor_tasks.state_in_slot(ActorTaskSlot::Secondary)->get_if<ActorTaskRuntimeFamily::FollowBeaconAcquisition>(),
            (FollowBeaconAcquisitionTaskState{0x800, 0x20}));
  const auto* wander = a.actor_tasks.state_in_slot(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::SharedRetarget>();
  ASSERT_NE(wander, nullptr);
  EXPECT_EQ(wander->lifetime_ms, 500u);
  // The wander target is the actor's own position in raw units: 100 * 256 = 25600 on x and z, 10 *
  // 256 = 2560 on y.
  EXPECT_EQ(wander->private_state.target_position_raw, (RawPositionWords{25600, 2560, 25600}));
  WorldRandom two{1};
  two.next();
  const std::uint32_t second = two.next();
  // The speed depends on the second draw; the first is skipped in the replay. The top byte is 0 to
  // 255, so the addition is at most 300 * 255 / 2560 = 29 after truncation and the speed lies
  // between 300 and 329.
  EXPECT_EQ((**a.propulsion_runtime.known_value()).target_speed_raw,
            RetailRuntimeValue<std::int32_t>::known(300 + (300 * static_cast<std::int32_t>(second >> 24)) / 2560));
}

TEST(FollowBeaconsSetup, FailuresNameTheirCodeAndWhetherTheAcquisitionIsIn) {
  struct Case {
    const char* name;
    void (*spoil)(entity_collision_state::EntityTypeRuntimeMetadata&);
    std::uint8_t code;
  };
  // Unresolved and known-but-unsuitable are separate failures: an unknown topology gives 0 and an
  // unsuitable one 1, an unknown drive gives 2 and a drive known to be absent 3.
  const Case cases[] = {
      {"descriptor", [](auto& m) { m.target_acquisition.required_descriptor_present = false; }, 5},
      {"topology unresolved", [](auto& m) { m.topology = {}; }, 0},
      {"swimmer", [](auto& m) { m.topology.known_value()->sub_f = true; }, 1},
      {"no drive", [](auto& m) { m.topology.known_value()->sub_a = false; }, 1},
      {"drive unresolved", [](auto& m) { m.propulsion = {}; }, 2},
      {"drive absent", [](auto& m) { m.propulsion = RetailOptional<entity_collision_state::SubAPropulsionDescriptor>::known(std::nullopt); }, 3},
  };
  for (const Case& c : cases) {
    auto metadata = walker_metadata();
    c.spoil(metadata);
    actor_task_dispatcher::ActorTasks owner;
    // The tertiary slot is filled beforehand so that the check after the call proves something:
    // setup empties this slot even when it then refuses.
    owner.replace_prepared_with_retirement(ActorTaskSlot::Tertiary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::AimAndFire>());
    WorldRandom random{5};
    // Null runtimes are passed, yet each case still expects the code of its metadata fault, so the
    // metadata has to be judged before the runtimes are needed.
    const auto result = apply_follow_beacons_acquiring_task_setup(owner, {{}, metadata, nullptr, nullptr}, random);
    EXPECT_EQ(result.error(), (FollowBeaconsSetupFailure{false, c.code})) << c.name;
    EXPECT_EQ(owner.task_in_slot(ActorTaskSlot::Tertiary), std::nullopt) << c.name;
    // The seed is unchanged, so a refused setup consumes no draws and cannot shift later random
    // results.
    EXPECT_EQ(random.state, 5u) << c.name;
  }
}

TEST(FollowBeaconsAcquisition, TheBestScoreWinsAndTheActorTurnsOntoIt) {
  BeaconWorld world;
  world.entities.push_back(beacon(2, 101.0f, 101.0f, 5));
  world.entities.push_back(beacon(3, 102.0f, 100.0f, 9));
  world.entities.push_back(beacon(4, 150.0f, 100.0f, 50));  // beyond the range of 8 world units
  world.entities.push_back(beacon(5, 100.0f, 103.0f, -3));
  const auto outcome = world.acquire();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->published_beacon, 3u);
  const entity::Entity& a = world.actor();
  // Publishing replaces the whole acquiring pair: the primary slot now holds the following task
  // and the other two slots are empty.
  EXPECT_EQ(a.actor_tasks.task_in_slot(ActorTaskSlot::Secondary), std::nullopt);
  EXPECT_EQ(a.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary), std::nullopt);
  const auto* following = a.actor_tasks.state_in_slot(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::FollowBeaconsFollowing>();
  ASSERT_NE(following, nullptr);
  EXPECT_EQ(following->private_state.tracked_entity_handle, 3u);
  EXPECT_EQ(following->lifetime.elapsed_ms, 0u);
  // The limit equals the search radius. The following frame depends on this value being known,
  // because without it the tick returns CommonAxisUnresolved.
  EXPECT_EQ(a.actor_common_axis.known_value()->strict_axis_limit_raw, 0x800);
  // The chosen beacon is held twice, in the following task's private state and in the behaviour
  // context, and both must name the same entity.
  EXPECT_EQ((**a.behavior_context.known_value()).target_handle_at_0x08,
            (RetailRuntimeValue<std::optional<std::uint32_t>>::known(3u)));
  EXPECT_EQ((**a.propulsion_runtime.known_value()).target_speed_raw, RetailRuntimeValue<std::int32_t>::known(400));
  EXPECT_TRUE(a.actor_tasks.wrappers().size() == 1);  // the retired wrappers are reclaimed
}

TEST(FollowBeaconsAcquisition, TiesDrawAndTheLaterWinsOnBit16) {
  for (const bool later_wins : {false, true}) {
    BeaconWorld world;
    // Find a generator state whose next step has bit 16 as wanted.
    while ((((world.random.state * 214013u + 2531011u) >> 16) & 1u) != (later_wins ? 1u : 0u)) ++world.random.state;
    world.entities.push_back(beacon(2, 101.0f, 101.0f, 7));
    world.entities.push_back(beacon(3, 102.0f, 100.0f, 7));
    // Taken after the state search above, so the replay starts exactly where the acquisition
    // starts. The first beacon beats the empty best without a draw; the second ties at 7 and
    // draws.
    const std::uint32_t before = world.random.state;
    const auto outcome = world.acquire();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->published_beacon, later_wins ? 3u : 2u);
    WorldRandom expected{before};
    expected.next();  // the tie
    expected.next();  // the publication's draw
    EXPECT_EQ(world.random.state, expected.state);
  }
}

TEST(FollowBeaconsAcquisition, NoPositiveScorePublishesNothingButEveryZeroDrew) {
  BeaconWorld world;
  world.entities.push_back(beacon(2, 101.0f, 101.0f, 0));
  world.entities.push_back(beacon(3, 102.0f, 100.0f, -4));
  world.entities.push_back(beacon(4, 101.0f, 100.0f, 0));
  const std::uint32_t before = world.random.state;
  const auto outcome = world.acquire();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->published_beacon, std::nullopt);
  WorldRandom expected{before};
  // Zeros draw as if tied with a starting best of 0, so beacons 2 and 4 cost one draw each while
  // -4 costs none. Nothing is published, so the publication's own draw does not occur.
  expected.next2();
  EXPECT_EQ(world.random.state, expected.state);
  EXPECT_NE(world.actor().actor_tasks.state_in_slot(ActorTaskSlot::Secondary), nullptr);
  // A search without a result keeps its task for the next frame. The visit still has to be closed,
  // which the cleared in_callback flag shows.
  EXPECT_FALSE(world.actor().actor_tasks.wrappers().find(*world.actor().actor_tasks.task_in_slot(ActorTaskSlot::Secondary))->flags.in_callback);
}

// Each case bends one candidate that would otherwise be chosen, and expects it to be skipped or to
// stop the search with an error naming it. The range is exclusive: x = 108 is 8 units from the
// actor, raw 0x800 against a limit of 0x800, and is already outside.
TEST(FollowBeaconsAcquisition, CandidateChecks) {
  struct Case {
    const char* name;
    void (*shape)(entity::Entity& candidate, entity::Entity& actor);
    std::optional<FollowBeaconAcquisitionErrorKind> error;  // none: skipped
  };
  const Case cases[] = {
      {"dying", [](entity::Entity& c, entity::Entity&) { c.state_flags = {0x4000, 0xFFFFFFFFu}; }, std::nullopt},
      {"state unknown", [](entity::Entity& c, entity::Entity&) { c.state_flags = {0x1, 0x1}; },
       FollowBeaconAcquisitionErrorKind::CandidateStateUnresolved},
      {"no beacon bit", [](entity::Entity& c, entity::Entity&) { c.capability_flags = 0x20; }, std::nullopt},
      {"no score", [](entity::Entity& c, entity::Entity&) { c.beacon_score.reset(); },
       FollowBeaconAcquisitionErrorKind::CandidateScoreUnresolved},
      {"recently attached to the actor although the actor's own attachment is unknown",
       [](entity::Entity& c, entity::Entity& a) {
         // At 749999 microseconds the attachment still counts as recent, so the candidate is
         // skipped before the actor's unknown attachment matters.
         c.attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::known(ACTOR);
         c.attachment_age_micros = RetailRuntimeValue<std::uint32_t>::known(749999);
         a.attached_entity_handle = {};
       },
       std::nullopt},
      {"attached long enough ago, but the actor's attachment unknown",
       [](entity::Entity& c, entity::Entity& a) {
         c.attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::known(ACTOR);
         // One microsecond more and the attachment is no longer recent. The check goes on to the
         // actor's own attachment, which is unknown here, and the search stops.
         c.attachment_age_micros = RetailRuntimeValue<std::uint32_t>::known(750000);
         a.attached_entity_handle = {};
       },
       FollowBeaconAcquisitionErrorKind::RecentRelationUnresolved},
      {"exactly at the range on x", [](entity::Entity& c, entity::Entity&) { c.position.set(0, 108.0f); }, std::nullopt},
  };
  for (const Case& c : cases) {
    BeaconWorld world;
    world.entities.push_back(beacon(2, 101.0f, 101.0f, 5));
    c.shape(world.entities.back(), world.actor());
    const auto outcome = world.acquire();
    if (c.error) {
      ASSERT_FALSE(outcome.has_value()) << c.name;
      EXPECT_EQ(outcome.error().kind, *c.error) << c.name;
      EXPECT_EQ(outcome.error().id, 2u) << c.name;
    } else {
      ASSERT_TRUE(outcome.has_value()) << c.name;
      EXPECT_EQ(outcome->published_beacon, std::nullopt) << c.name;
    }
  }
}

TEST(FollowBeaconsAcquisition, ARangeOfZeroAcceptsAnyDistance) {
  BeaconWorld world;
  // A radius of 0 switches the range test off; it does not mean that nothing is in reach. The
  // beacon below is 128 units away on x, or 32768 raw, sixteen times the usual limit.
  world.actor().actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Secondary,
      ActorTaskRuntime::make<ActorTaskRuntimeFamily::FollowBeaconAcquisition>(FollowBeaconAcquisitionTaskState{0, 0}));
  world.entities.push_back(beacon(2, 228.0f, 10.0f, 1));
  EXPECT_EQ(world.acquire()->published_beacon, 2u);
}

TEST(FollowBeaconsAcquisition, RefusalsChangeNothing) {
  {
    BeaconWorld world;
    world.actor().behavior_context = follow_beacons_context(1);  // already following
    EXPECT_EQ(world.acquire().error().kind, FollowBeaconAcquisitionErrorKind::AcquisitionNotScheduled);
  }
  {
    BeaconWorld world;
    // known(std::nullopt) says the runtime is known to be absent, unlike an empty optional, which
    // would say that nothing is known about it.
    world.actor().sub_h_runtime = RetailOptional<sub_h_external_frame::SubHRuntimeState>::known(std::nullopt);
    EXPECT_EQ(world.acquire().error().kind, FollowBeaconAcquisitionErrorKind::AcquisitionRuntimeUnavailable);
  }
  {
    BeaconWorld world;
    EXPECT_EQ(tick_follow_beacons_live_acquisition(world.entities, world.metadata, 99, world.random).error().kind,
              FollowBeaconAcquisitionErrorKind::AcquisitionActorMissing);
  }
}

TEST(FollowBeaconsAcquisition, ATypeThatCannotFollowFallsBack) {
  BeaconWorld world;
  world.entities.push_back(beacon(2, 101.0f, 101.0f, 5));
  // The drive is removed after the fixture has been built, because setup itself would have refused
  // this metadata. The search then finds beacon 2 but cannot install the following task, and the
  // actor ends up with no tasks at all.
  world.metadata.propulsion = RetailOptional<entity_collision_state::SubAPropulsionDescriptor>::known(std::nullopt);
  const auto outcome = world.acquire();
  EXPECT_EQ(outcome.error(),
            (live_acquisition::FollowBeaconAcquisitionError{FollowBeaconAcquisitionErrorKind::InitializerFallbackPublished, 0, 1, 2}));
  EXPECT_FALSE(world.actor().actor_tasks_nonempty_for_initial_publication());
}

// Following.

struct StepBlock {
  // Stands in for a family's own block type; the code lets a test recognise the value it handed
  // in.
  int code = 0;
};

// The order in the constructor matters: the acquisition needs variant 0, the tick needs variant 1.
// Afterwards the beacon is the last entity, and the cases below rely on that when they use
// entities.back() or pop_back().
struct FollowingWorld : BeaconWorld {
  FollowingWorld() {
    entities.push_back(beacon(2, 101.0f, 101.0f, 5));
    EXPECT_EQ(acquire()->published_beacon, 2u);
    actor().behavior_context = follow_beacons_context(1);
  }
  // Runs one frame with a mover step whose result the caller chooses. The step records the
  // snapshot it was given and writes 77 into the private state, so tests can check both what
  // reaches the step and what is written back.
  live_primary::FollowBeaconsPrimaryOutcome<StepBlock> tick(std::uint32_t elapsed, std::expected<bool, StepBlock> step = true) {
    return live_primary::tick_follow_beacons_live_primary<StepBlock>(
        entities, ACTOR, elapsed,
        [&](const live_primary::FollowBeaconSnapshot& seen, entity::Entity&, wander_near_location::WanderNearPrivateState& state) {
          last_seen = seen;
          state.reversal_timer_ms = 77;
          return step;
        });
  }
  // Any outcome other than Continue fails the expectation here, so a refused frame cannot pass for
  // a frame that merely asked for nothing.
  std::optional<Reason> requested(const live_primary::FollowBeaconsPrimaryOutcome<StepBlock>& o) {
    const auto* c = std::get_if<live_primary::outcome::Continue>(&o);
    EXPECT_NE(c, nullptr);
    if (c == nullptr || !c->request) return std::nullopt;
    return c->request->reason;
  }
  live_primary::FollowBeaconSnapshot last_seen{};
};

TEST(FollowBeaconsPrimary, TheLifetimeIs9000Milliseconds) {
  FollowingWorld world;
  // Each tick adds whole milliseconds and drops the rest: 8999999 microseconds give 8999 ms, 1999
  // more give 9000, and 1000 more give 9001. Exactly 9000 ms is still alive, so the third tick is
  // the first to expire.
  EXPECT_EQ(world.requested(world.tick(8999999)), std::nullopt);
  EXPECT_TRUE(world.last_seen.found);
  const auto* following = world.actor().actor_tasks.state_in_slot(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::FollowBeaconsFollowing>();
  EXPECT_EQ(following->private_state.reversal_timer_ms, 77);  // written back
  EXPECT_EQ(world.requested(world.tick(1999)), std::nullopt);  // 9000 ms
  const auto expired = world.tick(1000);
  const auto& request = *std::get<live_primary::outcome::Continue>(expired).request;
  EXPECT_EQ(request.reason, Reason::LifetimeExpired);
  EXPECT_EQ(request.committed_prefix.lifetime_status, ActorTaskLifetimeStatus::OwnerTransitionDue);
}

TEST(FollowBeaconsPrimary, Transitions) {
  struct Case {
    const char* name;
    void (*shape)(FollowingWorld&);
    bool propulsion;
    std::optional<Reason> reason;
  };
  // The order of the decision shows in the first case: without propulsion the reason is MoverZero
  // although the beacon is missing too. The target's state comes next and its range after that; z
  // = 120 is 20 units away against a limit of 8. A tick of 20 ms keeps the lifetime out of play.
  const Case cases[] = {
      {"no propulsion even with the beacon gone", [](FollowingWorld& w) { w.entities.pop_back(); }, false, Reason::MoverZero},
      {"beacon gone", [](FollowingWorld& w) { w.entities.pop_back(); }, true, Reason::InvalidTarget},
      {"beacon dying", [](FollowingWorld& w) { w.entities.back().state_flags = {0x4000, 0x4000}; }, true, Reason::InvalidTarget},
      {"beacon at rest", [](FollowingWorld& w) { w.entities.back().state_flags = {0, 0xFFFFFFFFu}; }, true, Reason::InvalidTarget},
      {"beacon out of range", [](FollowingWorld& w) { w.entities.back().position.set(2, 120.0f); }, true, Reason::RouteRejected},
      {"within range", [](FollowingWorld&) {}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    FollowingWorld world;
    c.shape(world);
    EXPECT_EQ(world.requested(world.tick(20000, c.propulsion)), c.reason) << c.name;
  }
}

// A following task retired during its own visit asks for nothing, whatever
// the frame's flag: the frame then keeps the behaviour it has.
TEST(FollowBeaconsPrimary, ATaskRetiredDuringItsVisitAsksForNothing) {
  for (const bool propulsion : {true, false}) {
    FollowingWorld world;
    const auto retired = live_primary::tick_follow_beacons_live_primary<StepBlock>(
        world.entities, ACTOR, 20000,
        [&](const live_primary::FollowBeaconSnapshot&, entity::Entity& actor,
            wander_near_location::WanderNearPrivateState&) -> std::expected<bool, StepBlock> {
          // Retiring the task while its visit is open makes finish_exact_visit report it as gone,
          // and the frame returns before any verdict is made. The write-back that runs in between
          // must not put the task back, which the empty slot below confirms.
          actor.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary);
          return propulsion;
        });
    EXPECT_EQ(world.requested(retired), std::nullopt) << propulsion;
    EXPECT_EQ(world.actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary), std::nullopt) << propulsion;
  }
}

TEST(FollowBeaconsPrimary, Refusals) {
  {
    FollowingWorld world;
    // Bit 0 is the one known bit, so whether the beacon is dying (0x4000) cannot be told, and the
    // frame refuses to guess.
    world.entities.back().state_flags = {0x1, 0x1};
    EXPECT_TRUE(std::holds_alternative<live_primary::outcome::TargetStateUnresolved>(world.tick(20000)));
  }
  {
    FollowingWorld world;
    world.actor().actor_common_axis = {};
    EXPECT_TRUE(std::holds_alternative<live_primary::outcome::CommonAxisUnresolved>(world.tick(20000)));
  }
  {
    FollowingWorld world;
    // The following task is still in its slot; the behaviour variant alone makes the frame refuse.
    world.actor().behavior_context = follow_beacons_context(0);
    EXPECT_TRUE(std::holds_alternative<live_primary::outcome::NotScheduled>(world.tick(20000)));
  }
  {
    FollowingWorld world;
    const auto blocked = world.tick(20000, std::unexpected(StepBlock{4}));
    EXPECT_EQ(std::get<live_primary::outcome::Blocked<StepBlock>>(blocked).block.code, 4);
    const auto id = *world.actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    // A blocked step must still close the visit. The frame finishes the visit before it looks at
    // the step's error, otherwise the task would stay marked as in callback.
    EXPECT_FALSE(world.actor().actor_tasks.wrappers().find(id)->flags.in_callback);
  }
}

TEST(FollowBeaconsType17, ClassificationAfterTheFrame) {
  struct Case {
    FollowBeaconStatus status;
    bool position;
    std::uint32_t range;
    std::uint64_t beacon;
    bool propulsion;
    FollowBeaconsCallbackDecision decision;
  };
  // Two of the 16-bit lanes hold 0x10 and the position compared with it is 0, so the distance is
  // 0x10 on each of them. A range of 0x10 rejects it and 0x11 accepts it. A range of 0 accepts
  // even 0x7000, but a missing position is rejected at that range too.
  const std::uint64_t near = 0x0000'0010'0000'0010;
  const Case cases[] = {
      {FollowBeaconStatus::Missing, true, 0, near, false, {Reason::MoverZero, false}},
      {FollowBeaconStatus::StateUnresolved, true, 0, near, true, {std::nullopt, true}},
      {FollowBeaconStatus::Dying, true, 0, near, true, {Reason::InvalidTarget, false}},
      {FollowBeaconStatus::Valid, false, 0, near, true, {Reason::RouteRejected, false}},
      {FollowBeaconStatus::Valid, true, 0x10, near, true, {Reason::RouteRejected, false}},
      {FollowBeaconStatus::Valid, true, 0x11, near, true, {}},
      {FollowBeaconStatus::Valid, true, 0, 0x0000'7000'0000'7000, true, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_follow_beacons_following({c.status, c.position, 0, c.beacon, c.range}, {c.propulsion}), c.decision);
  }
}

TEST(FollowBeaconsType17, TheMoverChecksComeFirst) {
  entity::Entity actor = body(ACTOR, 1.0f, 1.0f);
  auto metadata = walker_metadata();
  // Counts the mover's runs, to prove that a failed check returns before the mover is called.
  int frames = 0;
  auto mover = [&] {
    ++frames;
    return std::expected<FollowBeaconsMotion, FollowBeaconsCallbackError>(FollowBeaconsMotion{true});
  };
  EXPECT_EQ(evaluate_follow_beacons_following_callback(actor, metadata, {}, mover).error(), (FollowBeaconsCallbackError{4, 2}));
  // A reference into the metadata, so the repairs add up: each step supplies what the last error
  // asked for, and the code moves from 4 to 6, 7 and 8 before the call succeeds.
  auto& t = *metadata.topology.known_value();
  t.sub_c = t.sub_d = t.sub_j = true;
  EXPECT_EQ(evaluate_follow_beacons_following_callback(actor, metadata, {}, mover).error(), (FollowBeaconsCallbackError{6, 0}));
  actor.propulsion_runtime = RetailOptional<entity::SubAPropulsionRuntime>::known(entity::SubAPropulsionRuntime{});
  EXPECT_EQ(evaluate_follow_beacons_following_callback(actor, metadata, {}, mover).error(), (FollowBeaconsCallbackError{7, 0}));
  metadata.steering = RetailOptional<entity_collision_state::SubDSteeringDescriptor>::known(
      entity_collision_state::SubDSteeringDescriptor{64, 0, 0, 512, 256, 19, 1});
  EXPECT_EQ(evaluate_follow_beacons_following_callback(actor, metadata, {}, mover).error(), (FollowBeaconsCallbackError{8, 0}));
  // A nonzero reserved byte is itself refused, with code 8; clearing it is the last repair needed.
  metadata.steering.known_value()->value().reserved_at_0x0b = 0;
  EXPECT_EQ(frames, 0);
  EXPECT_TRUE(evaluate_follow_beacons_following_callback(actor, metadata, {}, mover).has_value());
  EXPECT_EQ(frames, 1);
}

TEST(FollowBeaconsStaticContact, PlansReflectionsAndTurnsWithANewRoutePoint) {
  // One record is reused for the whole test and changed between calls, so each block depends on
  // the assignments before it.
  StaticContactRecord contact{0, 0x10100, {11, 22, 33}, 1, 700, 0x1000, {1000, 50, 2000}};
  WorldRandom random{99};
  WorldRandom copy{99};
  const auto [first, second] = copy.next2();
  const auto turned = plan_follow_beacons_static_contact(contact, random);
  EXPECT_EQ(random.state, copy.state);
  EXPECT_EQ(turned.response_kind, 0);
  EXPECT_EQ(turned.response_words, (std::array<std::int32_t, 3>{11, -1, 33}));
  EXPECT_EQ(turned.signed_contact_value, -1);
  EXPECT_EQ(turned.distance, 2500);
  EXPECT_EQ(turned.side_choices, (std::array<std::uint8_t, 2>{1, 1}));
  // The top ten bits of a draw give 0 to 1023, and subtracting 512 makes that -512 to 511. The new
  // x therefore lies between 488 and 1511 around the contact's 1000; z works the same way with the
  // second draw, and y is kept.
  EXPECT_EQ(turned.route_point[0], static_cast<std::int16_t>((first >> 22) + 1000 - 512));
  EXPECT_EQ(turned.route_point[1], 50);
  EXPECT_EQ(turned.route_point[2], static_cast<std::int16_t>((second >> 22) + 2000 - 512));

  contact.flags = 0x100;
  contact.contact_value = 4;
  EXPECT_EQ(plan_wander_private_static_contact(contact, random).side_choices, (std::array<std::uint8_t, 2>{0, 2}));

  contact.flags = 1;
  const auto reflected = plan_follow_beacons_static_contact(contact, random);
  EXPECT_EQ(reflected.response_kind, STATIC_CONTACT_REFLECT_KIND);
  EXPECT_EQ(reflected.response_words, std::nullopt);
  EXPECT_EQ(reflected.heading, 0x3000);
  // A reflection keeps the record's own distance of 700, where the turn above uses 2500, and the
  // contact value keeps its sign.
  EXPECT_EQ(reflected.distance, 700);
  EXPECT_EQ(reflected.signed_contact_value, 4);
  EXPECT_EQ(reflected.side_choices, (std::array<std::uint8_t, 2>{2, 2}));

  // The flags still ask for a reflection, but the failed kind takes precedence: it is handed back
  // as it is and costs no draw.
  contact.kind = STATIC_CONTACT_FAILED_KIND;
  const std::uint32_t before = random.state;
  EXPECT_EQ(plan_follow_beacons_static_contact(contact, random).response_kind, STATIC_CONTACT_FAILED_KIND);
  EXPECT_EQ(random.state, before);
}


// Over the store the walk reads only the entities of the store's beacon walk
// list. Each case runs one acquisition over the store and one over a table of
// the same entities, and both must reach the expected outcome with the same
// draws and the same following task.

using AttachmentHandle = RetailRuntimeValue<std::optional<std::uint32_t>>;

struct StoreAndTable {
  BeaconWorld table;
  entity::EntityManager store;
  // Copied from the table's generator, so both searches start from the same state. This relies on
  // the table being declared first, because members are initialised in declaration order.
  WorldRandom store_random{table.random};

  // Fills the table alone. The store stays empty until stock(), which gives a case time to reshape
  // the actor before the store copies it.
  explicit StoreAndTable(std::vector<entity::Entity> others) {
    for (entity::Entity& e : others) table.entities.push_back(std::move(e));
  }
  // Stocks the store: its list is built from the entities as they are now.
  void stock() {
    for (const entity::Entity& e : table.entities) store.append_live_entity(e);
  }
  // Applies one change to the entity `id` of both.
  template <class Change>
  void change(std::uint32_t id, Change&& change) {
    for (entity::Entity& e : table.entities) {
      if (e.id == id) change(e);
    }
    // The change runs twice, once for each copy, so it must not consume anything. The entity must
    // already be in the store, so stock() has to come first.
    change(*store.find_entity(id));
  }
  void remove(std::uint32_t id) {
    const std::uint32_t gone[] = {id};
    store.remove_live_entity_ids(gone);
    std::erase_if(table.entities, [id](const entity::Entity& e) { return e.id == id; });
  }
  // Searches both copies once and compares outcome, generator state and followed beacon. The
  // generators advance together, so any difference in draws shows up here even when the same
  // beacon wins.
  live_acquisition::FollowBeaconAcquisitionOutcome acquire_both() {
    const auto over_table = table.acquire();
    const auto over_store = tick_follow_beacons_live_acquisition(store, table.metadata, ACTOR, store_random);
    EXPECT_EQ(over_store, over_table);
    EXPECT_EQ(store_random.state, table.random.state);
    const auto followed = [](const entity::Entity& actor) -> std::optional<std::uint32_t> {
      const auto* state = actor.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
      const auto* following = state != nullptr ? state->get_if<ActorTaskRuntimeFamily::FollowBeaconsFollowing>() : nullptr;
      if (following == nullptr) return std::nullopt;
      return following->private_state.tracked_entity_handle;
    };
    EXPECT_EQ(followed(*store.find_entity(ACTOR)), followed(table.actor()));
    return over_store;
  }
};

entity::Entity with_state(entity::Entity e, entity::RetailStateWord state) {
  e.state_flags = state;
  return e;
}
// Lanes 0, 1 and 2 are x, y and z, and the target is in world units.
entity::Entity moved(entity::Entity e, std::size_t lane, float to) {
  e.position.set(lane, to);
  return e;
}
entity::Entity attached(entity::Entity e, AttachmentHandle handle, RetailRuntimeValue<std::uint32_t> age) {
  e.attached_entity_handle = handle;
  e.attachment_age_micros = age;
  return e;
}

using Outcome = live_acquisition::FollowBeaconAcquisitionOutcome;
using live_acquisition::FollowBeaconAcquisitionError;
using live_acquisition::FollowBeaconAcquisitionSuccess;

// Outcomes are compared whole, so the last two fields of the error must be 0 when the search stops
// at a candidate.
Outcome stopped_at(FollowBeaconAcquisitionErrorKind kind, std::uint32_t id) {
  return std::unexpected(FollowBeaconAcquisitionError{kind, id, 0, 0});
}
Outcome published(std::optional<std::uint32_t> id) { return FollowBeaconAcquisitionSuccess{id}; }

TEST(FollowBeaconsStoreWalk, ReachesWhatTheWalkOverEveryEntityReaches) {
  const auto unknown_age = RetailRuntimeValue<std::uint32_t>{};
  const auto old_age = RetailRuntimeValue<std::uint32_t>::known(900000);
  struct Case {
    const char* name;
    std::vector<entity::Entity> others;
    void (*shape_actor)(entity::Entity&);
    Outcome expected;
  };
  const auto leave = [](entity::Entity&) {};
  // The tie case gives 5 because the fixed seed's next state has bit 16 set. In the range case
  // beacon 6 is 7 units off on both x and z, about 9.9 in a straight line, and is still accepted:
  // each axis is tested on its own. The plain bodies at (180, 30) are far out of range and still
  // stop the walk, so state and attachment are judged before capability and distance.
  const Case cases[] = {
      {"beacons among plain bodies, a tie that draws",
       {body(2, 101, 101), beacon(3, 101, 102, 4), body(4, 102, 101), beacon(5, 99, 100, 4), beacon(6, 150, 100, 40),
        beacon(7, 100, 99, 2)},
       leave, published(5)},
      {"beacons beyond the range on one lane each, the last one exactly at it",
       {moved(beacon(2, 100, 100, 5), 0, 91.5f), moved(beacon(3, 100, 100, 5), 1, 30.0f),
        moved(beacon(4, 100, 100, 5), 2, 250.0f), moved(beacon(5, 100, 100, 5), 2, 108.0f), beacon(6, 107, 93, 1)},
       leave, published(6)},
      {"no beacon scores above 0", {beacon(2, 101, 101, 0), body(3, 101, 100), beacon(4, 102, 102, -1)}, leave,
       published(std::nullopt)},
      {"a plain body whose state word is partly unknown stops the walk",
       {beacon(2, 101, 101, 3), with_state(body(3, 180, 30), {0x1, 0x1}), beacon(4, 102, 102, 9)}, leave,
       stopped_at(FollowBeaconAcquisitionErrorKind::CandidateStateUnresolved, 3)},
      {"a plain body of state 0 with unknown bits stops the walk", {with_state(body(2, 180, 30), {0, 0x4000})}, leave,
       stopped_at(FollowBeaconAcquisitionErrorKind::CandidateStateUnresolved, 2)},
      {"a dying plain body whose other bits are unknown is passed over",
       {with_state(body(2, 180, 30), {0x4000, 0x4000}), beacon(3, 101, 101, 1)}, leave, published(3)},
      {"a plain body with an unresolved attachment stops the walk",
       {beacon(2, 101, 101, 3), attached(body(3, 180, 30), {}, old_age)}, leave,
       stopped_at(FollowBeaconAcquisitionErrorKind::RecentRelationUnresolved, 3)},
      {"a beacon beyond the range whose attachment is unresolved stops the walk",
       {beacon(2, 101, 101, 3), attached(moved(beacon(3, 100, 100, 5), 0, 91.5f), {}, old_age)}, leave,
       stopped_at(FollowBeaconAcquisitionErrorKind::RecentRelationUnresolved, 3)},
      {"a beacon in range attached to the actor a moment ago is passed over",
       {attached(beacon(2, 101, 101, 9), AttachmentHandle::known(ACTOR), RetailRuntimeValue<std::uint32_t>::known(1000)),
        beacon(3, 101, 102, 4)},
       leave, published(3)},
      {"a plain body attached to the actor at an unknown age stops the walk",
       {attached(body(2, 180, 30), AttachmentHandle::known(ACTOR), unknown_age), beacon(3, 101, 101, 3)}, leave,
       stopped_at(FollowBeaconAcquisitionErrorKind::RecentRelationUnresolved, 2)},
      {"an actor whose own attachment is unresolved stops at the first plain body",
       {beacon(2, 150, 150, 3), body(3, 180, 30), beacon(4, 101, 101, 3)},
       [](entity::Entity& a) { a.attached_entity_handle = {}; },
       stopped_at(FollowBeaconAcquisitionErrorKind::RecentRelationUnresolved, 2)},
      {"an actor attached to a plain body at an unknown age stops there",
       {body(2, 180, 30), body(3, 20, 30), beacon(4, 101, 101, 3)},
       [](entity::Entity& a) {
         // Body 2 passes because the actor is known to be attached to something else. The unknown
         // age matters at body 3 alone, so the walk stops there.
         a.attached_entity_handle = AttachmentHandle::known(3u);
         a.attachment_age_micros = {};
       },
       stopped_at(FollowBeaconAcquisitionErrorKind::RecentRelationUnresolved, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreAndTable both(c.others);
    c.shape_actor(both.table.actor());
    both.stock();
    EXPECT_EQ(both.acquire_both(), c.expected);
  }
}

// The store's list is built as entities arrive; what changes after that, in
// the same frame, must show in the next acquisition just as in the table.
TEST(FollowBeaconsStoreWalk, ChangesOfTheSameFrameShow) {
  struct Case {
    const char* name;
    void (*change)(StoreAndTable&);
    std::optional<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"nothing changed", [](StoreAndTable&) {}, 5},
      {"the best beacon starts dying",
       [](StoreAndTable& w) { w.change(5, [](entity::Entity& e) { e.state_flags.value |= 0x4000; }); }, 3},
      {"the best beacon moves out of range",
       [](StoreAndTable& w) { w.change(5, [](entity::Entity& e) { e.position.set(2, 140.0f); }); }, 3},
      {"the best beacon's score rises and another's falls",
       [](StoreAndTable& w) {
         // With 20 against 1 the order of the two beacons flips, so scores must be read at search
         // time and not remembered from when the list was built.
         w.change(3, [](entity::Entity& e) { e.beacon_score = 20; });
         w.change(5, [](entity::Entity& e) { e.beacon_score = 1; });
       },
       3},
      {"the best beacon is removed",
       [](StoreAndTable& w) { w.remove(5); },
       3},
      {"a plain body is removed before the beacons",
       [](StoreAndTable& w) { w.remove(2); },
       5},
      {"a plain body's capability becomes a beacon's",
       [](StoreAndTable& w) {
         w.change(4, [](entity::Entity& e) {
           e.capability_flags |= BEACON_CAPABILITY_BIT;
           e.beacon_score = 30;
         });
         // Writing the capability through the entity does not tell the store that body 4 now
         // belongs on its beacon list; this call does. The table has no such list and needs
         // nothing.
         w.store.note_capability_written(4);
       },
       4},
      {"a better beacon arrives",
       [](StoreAndTable& w) {
         w.table.entities.push_back(beacon(9, 100, 101, 11));
         w.store.append_live_entity(w.table.entities.back());
       },
       9},
      {"a plain body's state goes to 0",
       [](StoreAndTable& w) { w.change(2, [](entity::Entity& e) { e.state_flags.value = 0; }); }, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreAndTable both({body(2, 101, 101), beacon(3, 101, 102, 4), body(4, 102, 101), beacon(5, 99, 100, 6)});
    // The store is stocked before the change, so the change meets a list that has already been
    // built. Unchanged, beacon 5 wins with 6 against 4.
    both.stock();
    c.change(both);
    const auto outcome = both.acquire_both();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->published_beacon, c.expected);
  }
}

}  // namespace qel_game::follow_beacons::follow_beacons_test
