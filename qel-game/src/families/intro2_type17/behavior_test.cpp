/*
 * Drives type-17 actors through their beacon, capture and carry steps in a small world and
 * compares what each step leaves on the actor. The cases build their own world or entity, so task
 * ids, generator state and beacons do not carry over from one case to the next. Order matters in
 * the setups: a beacon must be in the store before the scan runs, and a following task exists only
 * after a scan that found a winner. The scan is reached in two ways, through `secondary` and
 * through the follow family's owner tick, and both must give the same hand-over. The last tests
 * call the follow checks, the publication and the pose commit directly.
 */
#include "qel_game/families/intro2_type17/behavior.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/common/native_ground_actor/frame_steps.hpp"
#include "qel_game/families/intro2_type17/intro2_type17.hpp"
#include "qel_game/families/intro2_type17/live.hpp"
#include "qel_game/families/intro2_type17/native.hpp"
#include "qel_game/families/intro2_type17/type17_follow_beacons_live.hpp"
#include "qel_game/families/intro2_type17/type17_follow_beacons_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/empty_model_cache.hpp"
#include "testkit/type17_world.hpp"

namespace qel_game::intro2_type17::behavior_test {
namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
namespace ecs = entity_collision_state;

constexpr std::uint32_t ID = 3;
constexpr std::uint32_t BEACON = 40;
// Positions have 256 raw units to the unit. A beacon 2560 raw units away stands at 100 + 10 = 110,
// and one at 2559 stands at 109.99609375; a float holds both exactly, so rounding cannot blur the
// test of the range.
constexpr float ACTOR_X = 100.0f;

// An empty slot gives `nullopt`, so one comparison can check either for a family or for no task.
std::optional<ActorTaskRuntimeFamily> family_in(const entity::Entity& e, ActorTaskSlot slot) {
  const auto* state = e.actor_task_state(slot);
  return state == nullptr ? std::nullopt : std::optional(state->family());
}

// A born type-17 actor (Follow Beacons, acquiring: nobody is near) at
// (100, 100), in view so that its prefix is due every frame.
struct Type17Behaving : testkit::Type17World {
  world_fx::WorldFx effects;
  resource_cache::ResourceCache cache = testkit::empty_model_cache(INTRO2_TYPE17_MODEL);
  Type17Behaving() {
    // `EXPECT_TRUE` rather than an assertion, because GoogleTest's fatal assertions return from
    // the function and so cannot be used in a constructor.
    EXPECT_TRUE(born17(ID, 12, ACTOR_X, 100.0f));
    // Only the value is changed; the known mask stays as the birth left it.
    actor().state_flags.value |= 1u << 25;
  }
  // Looked up by id at every call, so the fixture holds no pointer into the store while entities
  // are added to it.
  entity::Entity& actor() { return *store.find_entity(ID); }
  // A beacon `dx_raw` raw units along x from the actor, scoring `score`.
  entity::Entity& beacon(std::int32_t dx_raw, std::optional<std::int32_t> score) {
    // A negative `dx_raw` puts the beacon on the other side: -2559 gives x = 90.00390625.
    entity::Entity e = prepared(BEACON, 12, std::nullopt, ACTOR_X + static_cast<float>(dx_raw) / 256.0f, 100.0f);
    // The same 0x100 that the scan leaves in the actor's axis word.
    e.capability_flags |= 0x100;
    e.beacon_score = score;
    // Every state bit is known and only bit 0 is set, so no check on the beacon can stop at an
    // unknown bit.
    e.state_flags = {0x1, 0xFFFFFFFFu};
    // A known `nullopt` says that nothing is attached, which is not the same as a handle that is
    // unresolved.
    e.attached_entity_handle = ecs::RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
    store.append_live_entity(std::move(e));
    return *store.find_entity(BEACON);
  }
  Type17Result secondary() { return behavior::secondary(store, ID, 300, effects); }
  // Empty both when there is no Primary task and when that task is of another family, so it tells
  // following from acquiring.
  std::optional<std::uint32_t> followed() {
    const ActorTaskRuntime* primary = actor().actor_task_state(ActorTaskSlot::Primary);
    const auto* following = primary != nullptr ? primary->get_if<ActorTaskRuntimeFamily::FollowBeaconsFollowing>() : nullptr;
    if (following == nullptr) return std::nullopt;
    return following->private_state.tracked_entity_handle;
  }
  // The frame holds pointers to the fixture's members, so it must not outlive the fixture. Its
  // 20000 microseconds are the 20 ms the clock tests count, and its tick is the 300 that
  // `secondary` uses too.
  Type17Frame frame(native_ground_actor::live::NativeGroundFrameSteps* steps = nullptr) {
    return {.resources = &cache, .world = &effects, .terrain = &terrain, .frame_micros = 20000, .tick = 300, .steps = steps};
  }
};

TEST(Type17BeaconScan, ABeaconStrictlyWithinRangeTakesTheActorOverAtAThirdAboveItsSpeed) {
  // The range test is strict, so 2560 loses and 2559 wins. The case at -2559 shows that the side
  // does not matter, and the one at 100 that being near is not enough when the score is 0.
  const struct {
    const char* what;
    std::int32_t dx_raw;
    std::int32_t score;
    bool followed;
  } cases[] = {
      {"at the range", 2560, 5, false},
      {"one unit closer", 2559, 5, true},
      {"one unit closer on the other side", -2559, 5, true},
      {"in range but scoring nothing", 100, 0, false},
  };
  for (const auto& c : cases) {
    Type17Behaving w;
    w.beacon(c.dx_raw, c.score);
    const Type17Result scanned = w.secondary();
    ASSERT_TRUE(scanned) << c.what << ": " << debug_text(scanned.error());
    EXPECT_EQ(w.followed(), c.followed ? std::optional(BEACON) : std::nullopt) << c.what;
    // Checked for winners and losers alike, since the scan narrows the axis whatever it finds.
    const auto* axis = w.actor().actor_common_axis.known_value();
    ASSERT_NE(axis, nullptr);
    EXPECT_EQ(axis->raw_word_at_0x04, 0x100u) << c.what << ": the scan narrows the actor's axis to beacons";
    if (c.followed) {
      EXPECT_EQ(family_in(w.actor(), ActorTaskSlot::Secondary), std::nullopt) << c.what;
      // A third above the base of 250 is 333.33, and the fraction is dropped.
      EXPECT_EQ((*w.actor().propulsion_runtime.known_value())->target_speed_raw,
                ecs::RetailRuntimeValue<std::int32_t>::known(333))
          << c.what;
      const auto& context = **w.actor().behavior_context.known_value();
      // The beacon is named in two places, the task's private state and the behaviour context, and
      // the two must agree for the following checks to accept the actor.
      EXPECT_EQ(context.target_handle_at_0x08, ecs::RetailRuntimeValue<std::optional<std::uint32_t>>::known(BEACON));
    } else {
      // A scan without a winner leaves both acquiring tasks in their slots, so the next frame can
      // scan again.
      EXPECT_EQ(family_in(w.actor(), ActorTaskSlot::Secondary), ActorTaskRuntimeFamily::FollowBeaconAcquisition) << c.what;
      EXPECT_EQ(family_in(w.actor(), ActorTaskSlot::Primary), ActorTaskRuntimeFamily::SharedRetarget) << c.what;
    }
  }
}

TEST(Type17BeaconScan, AnUnreadableBeaconIsTheFollowStepsBlockAndTheScanEnds) {
  Type17Behaving w;
  // No score at all is not the same as a score of 0: the 0 merely loses, while this one blocks the
  // step.
  w.beacon(100, std::nullopt);
  const Type17Result scanned = w.secondary();
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error(), Intro2Type17Block{type17_block::Follow{}});
  EXPECT_EQ(w.followed(), std::nullopt);
  // The failure leaves the task in its slot but must still take off its in-callback mark, or the
  // task would go on looking as if it were running.
  const auto task = w.actor().actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
  ASSERT_TRUE(task);
  EXPECT_FALSE(w.actor().actor_tasks.wrappers().find(*task)->flags.in_callback);
}

TEST(Type17Secondary, APairNoBehaviourServesIsGraphAndChangesNothing) {
  // Each task family here is served with some other class, so it is the pair that is refused and
  // not the task or the class alone.
  const struct {
    const char* what;
    std::uint32_t program_class;
    ActorTaskRuntime task;
  } cases[] = {
      {"target acquisition while following beacons", 33, ActorTaskRuntime::make<ActorTaskRuntimeFamily::TargetAcquisition>()},
      {"a beacon acquisition while running away", 10,
       ActorTaskRuntime::make<ActorTaskRuntimeFamily::FollowBeaconAcquisition>()},
      {"a carry acquisition while following beacons", 33,
       ActorTaskRuntime::make<ActorTaskRuntimeFamily::CaptureBeaconAcquisition>()},
  };
  for (const auto& c : cases) {
    Type17Behaving w;
    auto context = entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(
        *entity_behavior::behavior_program(c.program_class));
    ASSERT_TRUE(context);
    w.actor().behavior_context = ecs::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(*context);
    // Only the Secondary slot is replaced; the Primary task remains the one from birth.
    w.actor().actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Secondary, c.task);
    // Taken after the setup and just before the step, so comparing the whole entity shows any
    // write by the step itself. The generator state beside it shows any draw.
    const entity::Entity before = w.actor();
    const std::uint32_t random = w.effects.random.state;
    const Type17Result stepped = w.secondary();
    ASSERT_FALSE(stepped) << c.what;
    EXPECT_EQ(stepped.error(), Intro2Type17Block{type17_block::Graph{}}) << c.what;
    EXPECT_EQ(w.actor(), before) << c.what;
    EXPECT_EQ(w.effects.random.state, random) << c.what;
  }
}

TEST(Type17Secondary, ACaptorWithNobodyToCatchKeepsSearching) {
  Type17Behaving w;
  const entity_behavior::BehaviorProgram& capture = *entity_behavior::behavior_program(9);
  auto context = entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(capture);
  ASSERT_TRUE(context);
  // Published through the real path, so that context and both tasks fit class 9; changing the
  // context alone would leave a pair that ends in `Graph`.
  ASSERT_TRUE(native::publish_acquiring(w.actor(), w.metadata(testkit::Type17World::TYPE17), capture, *context, w.effects.random));
  const Type17Result searched = w.secondary();
  // Finding nobody is a success and not a block, and both tasks stay for the next search.
  ASSERT_TRUE(searched) << debug_text(searched.error());
  EXPECT_EQ(family_in(w.actor(), ActorTaskSlot::Secondary), ActorTaskRuntimeFamily::TargetAcquisition);
  EXPECT_EQ(family_in(w.actor(), ActorTaskSlot::Primary), ActorTaskRuntimeFamily::SharedRetarget);
}

TEST(Type17Following, TheFollowerAsksForAReselectionOnceItsTimeIsOut) {
  // The frame's 20 ms are added before the test: 1000 becomes 1020 and goes on, 8990 becomes 9010
  // and is past 9000.
  const struct {
    const char* what;
    std::uint32_t clock_ms;  // before the frame's 20 ms
    bool still_following;
  } cases[] = {
      {"well within its time", 1000, true},
      {"past 9000 ms", 8990, false},
  };
  for (const auto& c : cases) {
    Type17Behaving w;
    // 2000 raw units lie within the range of 2560, so the scan that follows is sure to hand the
    // actor over.
    w.beacon(2000, 5);
    ASSERT_TRUE(w.secondary());
    ASSERT_EQ(w.followed(), BEACON);
    const auto task = *w.actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    // The clock is set directly in the task's state, which spares the test some 450 frames of 20
    // ms.
    w.actor().actor_tasks.state_mut(task)->get_if<ActorTaskRuntimeFamily::FollowBeaconsFollowing>()->lifetime.elapsed_ms =
        c.clock_ms;
    // The frame's primary step, on the actor's record as the frame hands it.
    Intro2Type17Record record = *w.actor().intro2_type17;
    // The record above is a copy, so what the step writes to it does not reach the actor in this
    // test.
    const mover::Intro2Type17TickContext context{.metadata = w.metadata(testkit::Type17World::TYPE17),
                                                 .terrain = w.terrain,
                                                 .elapsed_micros = 20000,
                                                 .sub_d_step_scale = 20000,
                                                 .mover_mode = false};
    const auto stepped = live::tick_following(w.store, ID, record, context, w.effects);
    ASSERT_TRUE(stepped) << c.what << ": " << debug_text(stepped.error());
    // The value returned is a request for a reselection. The step does not carry it out, which is
    // why the following task is still in its slot below.
    EXPECT_EQ(*stepped, !c.still_following) << c.what << ": the behaviour is chosen again when the time is out";
    EXPECT_EQ(w.followed(), BEACON) << c.what << ": the task stays until the reselection";
    const auto* following = w.actor().actor_task_state(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::FollowBeaconsFollowing>();
    EXPECT_EQ(following->lifetime.elapsed_ms, c.clock_ms + 20) << c.what << ": its clock counts the frame";
  }
}

// The follow-beacons family's frames: an acquiring owner scans and, on a
// winner, hands its actor over to a following owner of that beacon, which
// walks the actor toward it; an owner that no longer fits, or whose actor
// is gone, is dropped.
struct Type17FollowFamily : Type17Behaving {
  // The owner is the pair of task ids the actor has now, together with its id. Both slots are
  // dereferenced unchecked, so the actor must still be acquiring when this is called.
  Type17FollowBeaconsAcquiringOwner acquiring() {
    return {*actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary),
            *actor().actor_tasks.task_in_slot(ActorTaskSlot::Secondary), ID};
  }
  // Each call stands for one scheduler frame of 20 ms; the owner for the next frame comes back as
  // `successor`.
  type17_follow_beacons_production::Type17FollowBeaconsTick tick(const Type17FollowBeaconsOwner& owner) {
    return type17_follow_beacons_production::tick_type17_follow_beacons_scheduler_owner(
        owner, store, {.fx = effects, .terrain = &terrain, .elapsed_micros = 20000});
  }
};

TEST(Type17FollowFamily, AnAcquiringOwnerHandsItsActorOverOnlyToABeaconStrictlyInRange) {
  using Kind = type17_follow_beacons_production::Type17FollowBeaconsTickOutcome::Kind;
  const struct {
    const char* what;
    std::int32_t dx_raw;
    std::int32_t score;
    bool handed_off;
  } cases[] = {
      {"at the range", 2560, 5, false},
      {"one unit closer", 2559, 5, true},
      {"in range but scoring nothing", 100, 0, false},
  };
  for (const auto& c : cases) {
    Type17FollowFamily w;
    w.beacon(c.dx_raw, c.score);
    const Type17FollowBeaconsAcquiringOwner owner = w.acquiring();
    const auto ticked = w.tick({owner, ID});
    // The kind is `Acquiring` even in the frame that hands the actor over, because it names what
    // the owner was when the frame began. `handed_off` and the form of the successor tell the
    // change.
    EXPECT_EQ(ticked.outcome.kind, Kind::Acquiring) << c.what;
    EXPECT_EQ(ticked.outcome.handed_off, c.handed_off) << c.what;
    ASSERT_TRUE(ticked.successor) << c.what << ": the owner goes on";
    const auto* axis = w.actor().actor_common_axis.known_value();
    ASSERT_NE(axis, nullptr);
    EXPECT_EQ(axis->raw_word_at_0x04, 0x100u) << c.what << ": the scan narrows the actor's axis to beacons";
    if (!c.handed_off) {
      // Without a winner the same owner goes on with the same two task ids, so the scan published
      // no new tasks.
      EXPECT_EQ(ticked.successor->form, (std::variant<Type17FollowBeaconsAcquiringOwner, Type17FollowBeaconsFollowingOwner>(owner)))
          << c.what;
      continue;
    }
    const auto* following = std::get_if<Type17FollowBeaconsFollowingOwner>(&ticked.successor->form);
    ASSERT_NE(following, nullptr) << c.what;
    EXPECT_EQ(following->target_handle, BEACON);
    // The hand-over replaces the Primary task, so the new owner must carry the id that is now in
    // the slot and not the one it started with.
    EXPECT_EQ(following->primary_task_id, *w.actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary));
    EXPECT_EQ(w.followed(), BEACON);
    EXPECT_EQ(family_in(w.actor(), ActorTaskSlot::Secondary), std::nullopt);
    EXPECT_EQ((*w.actor().propulsion_runtime.known_value())->target_speed_raw,
              ecs::RetailRuntimeValue<std::int32_t>::known(333))
        << "a third above the base of 250";
    // The successor has to pass the following checks as it stands, or the next frame would drop
    // it.
    EXPECT_TRUE(type17_follow_beacons_live::validate_following_owner(*following, w.actor(),
                                                                     w.metadata(testkit::Type17World::TYPE17)))
        << "the following owner fits the actor it made";
  }
}

TEST(Type17FollowFamily, TwoEqualBeaconsGoToTheLaterOnBitSixteenOfTheTieDraw) {
  for (const std::uint32_t later : {0u, 1u}) {
    Type17FollowFamily w;
    w.beacon(100, 5);
    // 200 raw units away against 100 for the first beacon, with the same score of 5: the nearer
    // one gets no advantage and the draw decides.
    entity::Entity second = w.prepared(BEACON + 1, 12, std::nullopt, ACTOR_X + 200.0f / 256.0f, 100.0f);
    second.capability_flags |= 0x100;
    second.beacon_score = 5;
    second.state_flags = {0x1, 0xFFFFFFFFu};
    second.attached_entity_handle = ecs::RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
    w.store.append_live_entity(std::move(second));
    // A generator state whose next step has bit 16 as `later` wants it.
    qel_formats::world_random::WorldRandom probe;
    // `step` is a copy that is advanced once, so `probe` keeps the state just before the wanted
    // draw. This works as long as the tie draw is the first draw of the tick; another draw placed
    // before it would need a new search here.
    for (probe.state = 0;; ++probe.state) {
      qel_formats::world_random::WorldRandom step = probe;
      if (((step.next() >> 16) & 1u) == later) break;
    }
    w.effects.random = probe;
    const auto ticked = w.tick({w.acquiring(), ID});
    ASSERT_TRUE(ticked.outcome.handed_off);
    // Bit 16 set picks the beacon that was added to the store later, 41; bit 16 clear keeps 40.
    EXPECT_EQ(ticked.outcome.target_id, later != 0 ? BEACON + 1 : BEACON);
  }
}

TEST(Type17FollowFamily, AFollowingOwnerRunsItsFollowingTaskEveryFrame) {
  using Kind = type17_follow_beacons_production::Type17FollowBeaconsTickOutcome::Kind;
  // 50 frames of 20 ms make 1000 ms, well below the 9000 ms at which the follow counts as long.
  constexpr int FRAMES = 50;
  Type17FollowFamily w;
  w.beacon(2000, 5);
  auto owner = w.tick({w.acquiring(), ID}).successor;
  ASSERT_TRUE(owner);
  // The id is kept from the hand-over and used again after the loop, so the test also shows that
  // no frame replaced the task.
  const auto task = std::get<Type17FollowBeaconsFollowingOwner>(owner->form).primary_task_id;
  for (int frame = 0; frame < FRAMES; ++frame) {
    const auto ticked = w.tick(*owner);
    ASSERT_EQ(ticked.outcome.kind, Kind::Following) << type17_follow_beacons_production::debug_text(ticked.outcome);
    ASSERT_EQ(ticked.outcome.detail, "Continue") << "frame " << frame;
    EXPECT_EQ(ticked.outcome.target_id, BEACON);
    ASSERT_TRUE(ticked.successor);
    // Each frame must be given the owner the last one returned, as the owner is passed along by
    // value.
    owner = ticked.successor;
  }
  // The task's clock counts each frame's 20 ms; the actor keeps its steering.
  const auto* following = w.actor().actor_tasks.state_mut(task)->get_if<ActorTaskRuntimeFamily::FollowBeaconsFollowing>();
  ASSERT_NE(following, nullptr);
  EXPECT_EQ(following->lifetime.elapsed_ms, 20u * FRAMES);
  ASSERT_TRUE(w.actor().intro2_type17);
  // The steering record must still be held at the end; a frame that took it out and did not put it
  // back would show here.
  EXPECT_EQ(w.actor().intro2_type17->sub_d.custody_word, Intro2Type17SubDState::HELD);
}

TEST(Type17FollowFamily, AFollowingPastNineThousandMillisecondsIsALongFollow) {
  using Kind = type17_follow_beacons_production::Type17FollowBeaconsTickOutcome::Kind;
  const struct {
    std::uint32_t clock_ms;  // before the frame's 20 ms
    // The limit is strict: 8980 + 20 = 9000 is not yet long, 8981 + 20 = 9001 is.
    bool long_follow;
  } cases[] = {{1000, false}, {8980, false}, {8981, true}};
  for (const auto& c : cases) {
    Type17FollowFamily w;
    w.beacon(2000, 5);
    const auto owner = w.tick({w.acquiring(), ID}).successor;
    ASSERT_TRUE(owner);
    const auto task = std::get<Type17FollowBeaconsFollowingOwner>(owner->form).primary_task_id;
    w.actor().actor_tasks.state_mut(task)->get_if<ActorTaskRuntimeFamily::FollowBeaconsFollowing>()->lifetime.elapsed_ms =
        c.clock_ms;
    const auto ticked = w.tick(*owner);
    // A long follow is still a `Following` outcome; only the flag and the detail text change.
    ASSERT_EQ(ticked.outcome.kind, Kind::Following) << c.clock_ms;
    EXPECT_EQ(ticked.outcome.long_follow, c.long_follow) << c.clock_ms << " ms: "
                                                         << type17_follow_beacons_production::debug_text(ticked.outcome);
    EXPECT_EQ(ticked.outcome.detail, c.long_follow ? "Tagged" : "Continue") << c.clock_ms;
  }
}

TEST(Type17FollowFamily, AnOwnerThatNoLongerFitsOrWhoseActorIsGoneIsDropped) {
  using Kind = type17_follow_beacons_production::Type17FollowBeaconsTickOutcome::Kind;
  {
    Type17FollowFamily w;
    Type17FollowBeaconsAcquiringOwner owner = w.acquiring();
    // An id that is not in the slot stands for an owner whose task has been replaced in the
    // meantime. The actor exists, so the checks run and give a reason.
    owner.secondary_task_id += 100;
    const auto ticked = w.tick({owner, ID});
    EXPECT_EQ(ticked.outcome.kind, Kind::Dropped);
    EXPECT_TRUE(ticked.outcome.reason);
    EXPECT_EQ(ticked.outcome.detail, "TaskLeaseChanged");
    EXPECT_FALSE(ticked.successor);
  }
  {
    Type17FollowFamily w;
    Type17FollowBeaconsAcquiringOwner owner = w.acquiring();
    owner.entity_id = 99;
    const auto ticked = w.tick({owner, 99});
    EXPECT_EQ(ticked.outcome.kind, Kind::Dropped);
    // With no actor there is nothing to check, so the drop carries no reason. That tells it apart
    // from an owner that failed its checks.
    EXPECT_FALSE(ticked.outcome.reason) << "no actor 99 in the store";
  }
  {
    Type17FollowFamily w;
    w.beacon(2000, 5);
    const auto owner = w.tick({w.acquiring(), ID}).successor;
    ASSERT_TRUE(owner);
    auto following = std::get<Type17FollowBeaconsFollowingOwner>(owner->form);
    // The task id still fits, but the actor's context names beacon 40 and the owner now says 41,
    // so the drop comes from the context.
    following.target_handle = BEACON + 1;
    const auto ticked = w.tick({following, ID});
    EXPECT_EQ(ticked.outcome.kind, Kind::Dropped);
    EXPECT_EQ(ticked.outcome.detail, "UnexpectedBehaviorContext");
  }
}

// Carry steps that report what they were asked and answer as told.
struct CarrySteps final : native_ground_actor::live::NativeGroundFrameSteps {
  bool carrying = true;
  // False means the carry goes on, true that it has ended, and an unexpected value that it failed.
  native_ground_actor::live::CarryStepResult carried = false;
  // The default is a success without a dying owner.
  native_ground_actor::live::CaptureRootResult root = std::optional<Intro2CommonDyingOwner>{};
  int carry_calls = 0;
  int root_calls = 0;
  std::optional<std::uint32_t> wave_clock;
  bool carrying_variant(const entity::Entity&) override { return carrying; }
  native_ground_actor::live::CarryStepResult carry_step(entity::EntityManager&, std::uint32_t,
                                                        const native_ground_actor::live::CarryStepInput& input,
                                                        world_fx::WorldFx&) override {
    ++carry_calls;
    // Kept so that the test can compare the clock the frame passed on with the frame's own tick.
    wave_clock = input.wave_clock;
    return carried;
  }
  native_ground_actor::live::CaptureRootResult capture_root(entity::EntityManager&, std::uint32_t, bool force,
                                                            const native_ground_actor::CaptureRootContext&) override {
    ++root_calls;
    // A carry that ends by itself within a frame must ask for the root without force.
    EXPECT_FALSE(force);
    return root;
  }
};

TEST(Type17Carrying, TheCarryTakesThePrimaryStepAndItsEndRunsTheCaptureRoot) {
  using native_ground_actor::CaptureBlock;
  using native_ground_actor::CaptureTaskBlock;
  // The root is expected to run in just the two cases where the carry says it has ended. A failed
  // carry returns its own block first, and a failure of the root comes back as `Capture` instead
  // of `CaptureTask`.
  const struct {
    const char* what;
    native_ground_actor::live::CarryStepResult carried;
    native_ground_actor::live::CaptureRootResult root;
    int root_calls;
    std::optional<Intro2Type17Block> block;
  } cases[] = {
      {"carrying on", false, std::optional<Intro2CommonDyingOwner>{}, 0, std::nullopt},
      {"the carry ends", true, std::optional<Intro2CommonDyingOwner>{}, 1, std::nullopt},
      {"the carry fails", std::unexpected(CaptureTaskBlock{"carry", {}}), std::optional<Intro2CommonDyingOwner>{}, 0,
       Intro2Type17Block{type17_block::CaptureTask{{CaptureTaskBlock{"carry", {}}}}}},
      {"the root fails", true, std::unexpected(CaptureBlock{"root", true}), 1,
       Intro2Type17Block{type17_block::Capture{CaptureBlock{"root", true}}}},
  };
  for (const auto& c : cases) {
    Type17Behaving w;
    CarrySteps steps;
    steps.carried = c.carried;
    steps.root = c.root;
    // Its wander's time is out: the primary step would reselect.
    const auto primary = *w.actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    w.actor().actor_tasks.state_mut(primary)->get_if<ActorTaskRuntimeFamily::SharedRetarget>()->elapsed_ms = 100000;
    const auto before = w.actor().behavior_context;
    // Copied by value, because a pointer into the actor would show the changed task and the
    // comparison below would prove nothing.
    const auto primary_before = *w.actor().actor_task_state(ActorTaskSlot::Primary);
    bool prefix = false;
    Type17DyingSlot dying;
    const auto ran = run_frame(w.store, ID, w.frame(&steps), prefix, dying);
    EXPECT_EQ(steps.carry_calls, 1) << c.what;
    // The carry walks on the frame's clock, which the sea's waves follow.
    EXPECT_EQ(steps.wave_clock, w.frame().tick) << c.what;
    EXPECT_EQ(steps.root_calls, c.root_calls) << c.what;
    if (c.block) {
      ASSERT_FALSE(ran) << c.what;
      EXPECT_EQ(ran.error(), *c.block) << c.what;
    } else if (!ran) {
      // The frame went on past the carry (this small world has no level for
      // its world step).
      EXPECT_FALSE(std::holds_alternative<type17_block::CaptureTask>(ran.error().value) ||
                   std::holds_alternative<type17_block::Capture>(ran.error().value))
          << c.what << ": " << debug_text(ran.error());
    }
    EXPECT_EQ(w.actor().behavior_context, before) << c.what << ": a carry never reselects";
    EXPECT_EQ(*w.actor().actor_task_state(ActorTaskSlot::Primary), primary_before) << c.what << ": nor walks";
  }
}

// The follow checks on a born, acquiring actor: it passes as born; each
// broken fact is named by the first check that meets it.
TEST(Type17FollowChecks, TheBornAcquiringActorPassesAndEachBrokenFactIsNamed) {
  namespace tfl = type17_follow_beacons_live;
  using K = tfl::Type17FollowValidationError::Kind;
  using Axis = ecs::RetailRuntimeValue<ecs::CommonAxisDescriptor>;
  const struct {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing. A case changes the
    // actor, the type record or the owner, and leaves the other two as they were.
    void (*change)(entity::Entity&, entity::EntityTypeRuntimeMetadata&, Type17FollowBeaconsAcquiringOwner&);
    std::optional<tfl::Type17FollowValidationError> refused;
  } cases[] = {
      {"as born", [](auto&, auto&, auto&) {}, std::nullopt},
      {"after its first scan narrowed the axis to beacons",
       [](entity::Entity& e, auto&, auto&) {
         // The range stays 2560 and the mask becomes 0x100, as a scan without a winner leaves it.
         // It must pass, or an acquiring actor would be refused from its second frame on.
         e.actor_common_axis = Axis::known({2560, 0x100});
       },
       std::nullopt},
      {"another actor's owner", [](auto&, auto&, Type17FollowBeaconsAcquiringOwner& o) { o.entity_id = 9; },
       tfl::Type17FollowValidationError{.kind = K::OwnerRuntimeMismatch, .planned = 9, .actual = ID}},
      {"not live", [](entity::Entity& e, auto&, auto&) { e.live = 0; },
       tfl::Type17FollowValidationError{.kind = K::EntityInactive}},
      {"a drive of another base",
       [](auto&, entity::EntityTypeRuntimeMetadata& m, auto&) {
         (**m.propulsion.known_value()).target_speed_base_raw = 251;
       },
       tfl::Type17FollowValidationError{.kind = K::UnexpectedSubATargetSpeedBase, .actual = 251}},
      {"no drive",
       [](entity::Entity& e, auto&, auto&) {
         // Known to be absent, which gives the `Absent` kind; an unresolved value, as in the axis
         // case below, has an `Unresolved` kind of its own.
         e.propulsion_runtime = ecs::RetailOptional<entity::SubAPropulsionRuntime>::known(std::nullopt);
       },
       tfl::Type17FollowValidationError{.kind = K::SubARuntimeAbsent}},
      {"a limb chain one node short",
       [](entity::Entity& e, auto&, auto&) { (**e.sub_h_runtime.known_value()).nodes.pop_back(); },
       tfl::Type17FollowValidationError{.kind = K::UnexpectedSubHRuntimeRecordCount, .actual = 7}},
      {"its axis retained", [](entity::Entity& e, auto&, auto&) { e.actor_common_axis = Axis::unresolved(); },
       tfl::Type17FollowValidationError{.kind = K::ActorCommonAxisDescriptorUnresolved}},
      {"its axis after the player",
       [](entity::Entity& e, auto&, auto&) {
         // The range is the right one and only the mask differs, and the error carries the whole
         // descriptor it found.
         e.actor_common_axis = Axis::known({2560, 1});
       },
       tfl::Type17FollowValidationError{.kind = K::UnexpectedActorCommonAxisDescriptor,
                                        .axis = ecs::CommonAxisDescriptor{2560, 1}}},
      {"no behaviour context",
       [](entity::Entity& e, auto&, auto&) {
         e.behavior_context = ecs::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
       },
       tfl::Type17FollowValidationError{.kind = K::BehaviorContextAbsent}},
      {"the following style while acquiring",
       [](entity::Entity& e, auto&, auto&) { (**e.behavior_context.known_value()).style_table_index_raw_at_0x10 = 1; },
       tfl::Type17FollowValidationError{.kind = K::UnexpectedBehaviorContext}},
      {"a wander the owner did not see",
       [](auto&, auto&, Type17FollowBeaconsAcquiringOwner& o) { o.primary_task_id += 100; },
       tfl::Type17FollowValidationError{.kind = K::TaskLeaseChanged}},
  };
  for (const auto& c : cases) {
    Type17Behaving w;
    // A copy for the case to change, so the world's own record keeps its base of 250.
    entity::EntityTypeRuntimeMetadata metadata = w.metadata(testkit::Type17World::TYPE17);
    Type17FollowBeaconsAcquiringOwner owner{*w.actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary),
                                            *w.actor().actor_tasks.task_in_slot(ActorTaskSlot::Secondary), ID};
    c.change(w.actor(), metadata, owner);
    const tfl::FollowCheck checked = tfl::validate_acquiring_owner(owner, w.actor(), metadata);
    // The whole error is compared, so `planned`, `actual` and the axis must be right as well as
    // the kind.
    EXPECT_EQ(checked ? std::nullopt : std::optional(checked.error()), c.refused) << c.what;
  }
}

// Once handed over, the follower's owner names the beacon it follows.
TEST(Type17FollowChecks, TheFollowingOwnerNamesItsBeaconAndItsTask) {
  namespace tfl = type17_follow_beacons_live;
  using K = tfl::Type17FollowValidationError::Kind;
  Type17Behaving w;
  w.beacon(2000, 5);
  ASSERT_TRUE(w.secondary());
  ASSERT_EQ(w.followed(), BEACON);
  const auto task = *w.actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  const auto& metadata = w.metadata(testkit::Type17World::TYPE17);
  EXPECT_TRUE(tfl::validate_following_owner({task, ID, BEACON}, w.actor(), metadata));
  // The context is checked against the beacon the owner names, and the task id against the Primary
  // slot, so each wrong value gives its own kind.
  EXPECT_EQ(tfl::validate_following_owner({task, ID, BEACON + 1}, w.actor(), metadata).error().kind,
            K::UnexpectedBehaviorContext);
  EXPECT_EQ(tfl::validate_following_owner({task + 1, ID, BEACON}, w.actor(), metadata).error().kind,
            K::TaskLeaseChanged);
  // The acquiring checks no longer hold for it.
  EXPECT_EQ(tfl::validate_acquiring_owner({task, task, ID}, w.actor(), metadata).error().kind,
            K::UnexpectedBehaviorContext);
}

TEST(Type17FollowPublication, TheAcquiringGraphIsPublishedWithASpeedDrawnBeforeEachTask) {
  namespace tfl = type17_follow_beacons_live;
  Type17Behaving w;
  const auto old_primary = *w.actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  // A copy, because the publication gets this same actor to write to and must not read its input
  // from what it is changing.
  const entity_behavior::BehaviorContextRuntime context = **w.actor().behavior_context.known_value();
  // Bit 3 is set in the value but marked unknown, a state that the publication has to clear up.
  w.actor().state_flags.known_mask &= ~0x8u;
  w.actor().state_flags.value |= 0x8u;
  // A fixed start makes both draws and the final state exact numbers.
  w.effects.random.state = 0;
  const auto published = tfl::publish_type17_follow_beacons_acquiring(
      w.actor(), context, w.metadata(testkit::Type17World::TYPE17), w.effects.random);
  ASSERT_TRUE(published);
  // Two draws from state 0: speeds 250 and 252; the second stands.
  EXPECT_EQ(published->draws[0], (tfl::Type17FollowGenericConstructorEvidence{250, 38}));
  // The second number is the upper half of the generator after the draw: 0x1E278E7A >> 16 = 0x1E27
  // = 7719. It matches the final state below, so nothing was drawn after this.
  EXPECT_EQ(published->draws[1], (tfl::Type17FollowGenericConstructorEvidence{252, 7719}));
  EXPECT_EQ(w.effects.random.state, 0x1E278E7Au);
  // Both draws write the same drive, so the later 252 replaces the first 250.
  EXPECT_EQ((*w.actor().propulsion_runtime.known_value())->target_speed_raw,
            ecs::RetailRuntimeValue<std::int32_t>::known(252));
  EXPECT_EQ(published->owner.entity_id, ID);
  EXPECT_EQ(w.actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary), published->owner.primary_task_id);
  EXPECT_EQ(w.actor().actor_tasks.task_in_slot(ActorTaskSlot::Secondary), published->owner.secondary_task_id);
  // A new id shows that the Primary task was replaced and not kept, although its family is the
  // same as before.
  EXPECT_NE(published->owner.primary_task_id, old_primary);
  EXPECT_EQ(family_in(w.actor(), ActorTaskSlot::Secondary), ActorTaskRuntimeFamily::FollowBeaconAcquisition);
  EXPECT_EQ(family_in(w.actor(), ActorTaskSlot::Primary), ActorTaskRuntimeFamily::SharedRetarget);
  EXPECT_EQ(w.actor().state_flags.value & 0x8u, 0u) << "a state bit that is not known is dropped";
  // The new owner is one its checks accept.
  EXPECT_TRUE(tfl::validate_acquiring_owner(published->owner, w.actor(), w.metadata(testkit::Type17World::TYPE17)));
}

TEST(Type17FollowPublication, AnotherBehaviourIsRefusedAndNothingChanges) {
  namespace tfl = type17_follow_beacons_live;
  Type17Behaving w;
  // A valid context of class 9, so the refusal is about the behaviour and not about a broken
  // context.
  const auto capture =
      entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*entity_behavior::behavior_program(9));
  ASSERT_TRUE(capture);
  const entity::Entity before = w.actor();
  const std::uint32_t random_before = w.effects.random.state;
  const auto published = tfl::publish_type17_follow_beacons_acquiring(
      w.actor(), *capture, w.metadata(testkit::Type17World::TYPE17), w.effects.random);
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().kind, tfl::Type17FollowValidationError::Kind::UnexpectedBehaviorContext);
  EXPECT_EQ(w.actor(), before);
  // The refusal must come before the first of the two draws, or later random choices in the world
  // would shift.
  EXPECT_EQ(w.effects.random.state, random_before);
}

// The following frame's pose: 29 raw units of gravity in a 20 ms frame, the
// frame capped at 125 ms, damping v × (t × 3 / (m × 8)) >> 15 rounding down,
// a mass of 0 taken as 1. The entity's motion bits are unknown here, so the
// master motion leaves the committed pose alone.
TEST(Type17FollowPose, GravityAndDampingOverTheCappedFrame) {
  namespace tfl = type17_follow_beacons_live;
  // Gravity comes first, then damping. With mass 100 the factor is 20000 × 3 / 800 = 75: 1000
  // loses 75000 >> 15 = 2 and becomes 998, while -1000 gives -75000 >> 15 = -3, as the shift
  // rounds down, and becomes -997. The -29 of gravity is damped by -1 to -28. With mass 0 taken as
  // 1 the factor is 7500, and -29 is damped by -7 to -22.
  const struct {
    const char* what;
    std::uint32_t elapsed;
    // At 65535 the factor is 60000 / 524280, which is 0 in whole numbers, so those cases show
    // gravity without damping.
    std::uint16_t mass;
    hover::RawVelocity before;
    // In the wrapping case -32768 - 29 = -32797, and adding 65536 gives 32739.
    hover::RawVelocity after;
  } cases[] = {
      {"a 20 ms frame pulls 29 down", 20000, 65535, {0, 0, 0}, {0, -29, 0}},
      {"a long frame counts 125 ms", 200000, 65535, {0, 0, 0}, {0, -183, 0}},
      {"mass 100 damps by 75 / 32768", 20000, 100, {1000, 0, -1000}, {998, -28, -997}},
      {"mass 0 is taken as 1", 20000, 0, {0, 0, 0}, {0, -22, 0}},
      {"gravity wraps in 16 bits", 20000, 65535, {0, -32768, 0}, {0, 32739, 0}},
  };
  for (const auto& c : cases) {
    entity::Entity e;
    e.entity_type = 17;
    e.mass = c.mass;
    e.state_flags = {0, 0};
    // Two angle words packed into one value, 0x0200 in the lower half and 0x0300 in the upper; the
    // body basis below takes them in that order after the heading.
    e.attitude = 0x0200u | (0x0300u << 16);
    // Starts at 1 so that the commit's reset to 0 can be seen.
    e.physical_body_matrix = 1;
    // x and z are read as unsigned and y as signed: 0x8000 / 256 = 128 and not -128, -256 / 256 =
    // -1, and 0x4000 / 256 = 64.
    const entity::RawPosition at{0x8000, static_cast<std::int16_t>(-256), 0x4000};
    entity::SubAPropulsionRuntime drive;
    drive.target_speed_raw = ecs::RetailRuntimeValue<std::int32_t>::known(333);
    tfl::commit_type17_follow_pose(e, at.packed(), c.before, 0x4000, drive, c.elapsed);
    EXPECT_EQ(entity::raw_velocity(e), c.after) << c.what;
    // The velocity is also kept as floats in whole units, and both forms must tell the same speed.
    EXPECT_FLOAT_EQ(e.velocity[1], static_cast<float>(c.after[1]) / 256.0f) << c.what;
    EXPECT_EQ(e.position, (std::array<float, 3>{128.0f, -1.0f, 64.0f})) << c.what;
    EXPECT_EQ(e.heading, native_ground_actor::world::stored_heading(0x4000)) << c.what;
    EXPECT_EQ(e.body_basis, hover::HoverBasis::from_angle_words(0x4000, 0x0200, 0x0300)) << c.what;
    EXPECT_EQ(e.physical_body_matrix, 0) << c.what;
    // The drive passed in is stored on the entity as it is, here with its target speed of 333.
    EXPECT_EQ(e.propulsion_runtime, ecs::RetailOptional<entity::SubAPropulsionRuntime>::known(drive)) << c.what;
  }
}

}  // namespace
}  // namespace qel_game::intro2_type17::behavior_test
