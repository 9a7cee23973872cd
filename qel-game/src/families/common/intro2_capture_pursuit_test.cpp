/*
 * Checks the two stages of a capture: a searching captor handing itself over to a chase, and that
 * chase being ticked. CaptureWorld builds a captor in mid-search and a person close by; `acquire`
 * runs the search and, on a hit, the handoff, while `handoff` calls publish_handoff directly.
 * PursuitWorld begins from a published handoff and drives tick_primary with a mover that counts
 * its calls. The refusal tests start from a world that would succeed, spoil one thing in it, and
 * check which outcome comes back and what was left alone.
 */
#include "qel_game/families/common/intro2_capture_pursuit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_capture_pursuit::intro2_capture_pursuit_test {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity_collision_state::RetailOptional;
using entity_collision_state::RetailRuntimeValue;
using HKind = CaptureHandoffOutcome::Kind;
using AKind = CaptureAcquireOutcome::Kind;

constexpr std::uint32_t CAPTOR = 3;
constexpr std::uint32_t PERSON = 6;
constexpr std::uint32_t PERSON_TYPE = 9;
constexpr std::uint32_t PEOPLE_CAPABILITY = 0x4;
constexpr Intro2CaptureProfile TYPE16{Intro2CaptureProfile::Kind::Type16};

// The target is wrapped as known even when it is left out, so the default means "known to have no
// target" and not "target unknown". Both lookups are dereferenced at once, so `variant` must have
// an audited style.
RetailOptional<entity_behavior::BehaviorContextRuntime> capture_context(std::uint8_t variant,
                                                                        std::optional<std::uint32_t> target = {}) {
  const auto* program = entity_behavior::audited_behavior_program(CAPTURE_PEOPLE_CLASS);
  return RetailOptional<entity_behavior::BehaviorContextRuntime>::known(*entity_behavior::BehaviorContextRuntime::named_audited(
      *program, variant, {}, RetailRuntimeValue<std::optional<std::uint32_t>>::known(target), {},
      *entity_behavior::audited_behavior_style(CAPTURE_PEOPLE_CLASS, variant)));
}

// A type-16 captor searching (its Target Acquisition task in the Secondary
// slot beside its wander) and a person within reach.
struct CaptureWorld {
  entity::EntityManager manager;
  world_fx::WorldFx world;
  CaptorAllocationChecks checks;

  explicit CaptureWorld(std::int16_t base_speed = 300) {
    entity::Entity captor;
    captor.id = CAPTOR;
    captor.entity_type = 16;
    intro2_type16::Intro2Type16Runtime own;
    own.entity_id = CAPTOR;
    captor.intro2_type16 = own;
    captor.model_slots = {257, 257, 257, 257};
    captor.position = {10.0f, 1.0f, 10.0f};
    // The second word says which bits of the first are known. All are known here; a test that
    // needs an undecidable entity narrows it, as {0x1, 0x1} does.
    captor.state_flags = {0x1, 0xFFFFFFFFu};
    captor.behavior_context = capture_context(0);
    captor.propulsion_runtime = RetailOptional<entity::SubAPropulsionRuntime>::known(entity::SubAPropulsionRuntime{});
    auto chain = *sub_h_external_frame::SubHRuntimeState::create(1);
    // The chain starts disabled so that the acquire test can see the handoff enable it.
    chain.enabled = false;
    captor.sub_h_runtime = RetailOptional<sub_h_external_frame::SubHRuntimeState>::known(chain);
    captor.actor_tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::SharedRetarget>());
    // The search must sit in the Secondary slot: the same state placed in Primary makes `acquire`
    // answer NotApplicable. Its first two values reappear in the captor's acquisition_prefix after
    // a hit.
    captor.actor_tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Secondary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::TargetAcquisition>(
                                      TargetAcquisitionTaskState{0x1000, PEOPLE_CAPABILITY, 0}));
    manager.append_live_entity(captor);
    entity::Entity person;
    person.id = PERSON;
    person.entity_type = PERSON_TYPE;
    person.capability_flags = PEOPLE_CAPABILITY;
    // Two units from the captor along x, which is within the search's reach; at x = 100 the same
    // person is no longer found.
    person.position = {12.0f, 1.0f, 10.0f};
    person.state_flags = {0x1, 0xFFFFFFFFu};
    manager.append_live_entity(person);
    // Seventeen entries make index 16, the captor's type, the last valid one and also cover
    // PERSON_TYPE. Shrinking the table to 10 therefore drops the captor's entry and keeps the
    // person's.
    manager.type_metadata.resize(17);
    auto& m = manager.type_metadata[16];
    entity_collision_state::CommonMoverComponentTopology t;
    t.sub_a = t.sub_d = t.sub_h = true;
    m.topology = RetailRuntimeValue<entity_collision_state::CommonMoverComponentTopology>::known(t);
    // The descriptor holds the speed as an unsigned word, so a base of -3 is stored as 65533. The
    // speed test expects -4 from it, which holds only if the word is read back as signed.
    m.propulsion = RetailOptional<entity_collision_state::SubAPropulsionDescriptor>::known(
        entity_collision_state::SubAPropulsionDescriptor{0, 0, static_cast<std::uint16_t>(base_speed)});
    manager.type_metadata[PERSON_TYPE].capture_warning_sound_id = RetailOptional<std::uint16_t>::known(44);
    world.random.state = 0x1357;
  }
  // Both accessors look the entity up afresh on each call, so they stay usable after the store has
  // grown. They dereference the result, so the entity must still exist.
  entity::Entity& captor() { return *manager.find_entity(CAPTOR); }
  entity::Entity& person() { return *manager.find_entity(PERSON); }
  // The 0x77 passed here and in `handoff` is the value that later shows up as the second word of
  // the person's capture_marks.
  CaptureAcquireOutcome acquire() { return intro2_capture_pursuit::acquire(manager, CAPTOR, 0x77, world, TYPE16, checks); }
  CaptureHandoffOutcome handoff() {
    return publish_handoff(manager, CAPTOR, PERSON, 0x77, world, TYPE16, checks);
  }
};

// Follows one successful search through everything it publishes: the outcome, the captor's task
// slots, its behaviour context and chain, and the marks on the person.
TEST(CapturePursuit, AcquireFindsThePersonAndReturnsThePublishedHandoff) {
  CaptureWorld w;
  const CaptureAcquireOutcome outcome = w.acquire();
  ASSERT_EQ(outcome.kind, AKind::Handoff);
  EXPECT_EQ(outcome.handoff, CaptureHandoffOutcome::of(HKind::Published));
  entity::Entity& captor = w.captor();
  EXPECT_EQ(captor.captor.acquisition_prefix, (std::array<std::uint32_t, 3>{0, 0x1000, PEOPLE_CAPABILITY}));
  EXPECT_EQ(captor.actor_tasks.task_in_slot(ActorTaskSlot::Secondary), std::nullopt);
  // The single wrapper left is the pursuit, which has taken the Primary slot from the
  // SharedRetarget task that was there.
  EXPECT_EQ(captor.actor_tasks.wrappers().size(), 1u);  // the visited search is reclaimed
  const auto* pursuit = captor.actor_tasks.state_in_slot(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::CapturePeoplePursuit>();
  ASSERT_NE(pursuit, nullptr);
  EXPECT_EQ(pursuit->lifetime, SharedTargetRouteLifetime::fixed(5000));
  EXPECT_EQ(pursuit->private_state.tracked_entity_handle, PERSON);
  // These are the captor's own coordinates 10, 1, 10 times 256. The person's x of 12 would read
  // 3072, so the new pursuit does not yet hold the person's position.
  EXPECT_EQ(pursuit->private_state.target_position_raw, (wander_near_location::RawPositionWords{2560, 256, 2560}));
  EXPECT_EQ((**captor.behavior_context.known_value()).target_handle_at_0x08,
            (RetailRuntimeValue<std::optional<std::uint32_t>>::known(PERSON)));
  // It pursues in the style its pursuit runs in.
  EXPECT_EQ((**captor.behavior_context.known_value()).active_style.audited()->frame_address, CAPTURE_PURSUIT_STYLE);
  EXPECT_EQ(captor.captor.pursuit_flag_word, 1u);
  EXPECT_TRUE((**captor.sub_h_runtime.known_value()).enabled);
  EXPECT_EQ(w.person().capture_marks, (std::array<std::uint32_t, 2>{0, 0x77}));
  // The one event belongs to the warning; a dying person, who gets no warning, leaves the list
  // empty.
  EXPECT_EQ(w.world.events.size(), 1u);
}

// The person is still in reach and the search state is the usual one, so only the slot differs.
// The answer is NotApplicable and not NoTransition: the search is not even tried.
TEST(CapturePursuit, ASearchInThePrimarySlotIsNotTheCaptorsSearch) {
  CaptureWorld w;
  w.captor().actor_tasks = {};
  w.captor().actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::TargetAcquisition>(
                                  TargetAcquisitionTaskState{0x1000, PEOPLE_CAPABILITY, 0}));
  EXPECT_EQ(w.acquire(), CaptureAcquireOutcome::of(AKind::NotApplicable));
}

TEST(CapturePursuit, AcquireWithNothingInRangeOrAnUnknownCandidate) {
  {
    CaptureWorld w;
    w.person().position.set(0, 100.0f);
    EXPECT_EQ(w.acquire(), CaptureAcquireOutcome::of(AKind::NoTransition));
    // A miss must leave the search in its slot, or the captor could not try again on a later call.
    EXPECT_NE(w.captor().actor_tasks.state_in_slot(ActorTaskSlot::Secondary), nullptr);
  }
  {
    CaptureWorld w;
    // With only bit 0x1 known, the search cannot tell whether this person qualifies. It reports a
    // block instead of treating the person as absent.
    w.person().state_flags = {0x1, 0x1};
    const auto outcome = w.acquire();
    EXPECT_EQ(outcome.kind, AKind::AcquisitionBlocked);
    EXPECT_EQ(outcome.error->code(), 0u);
  }
  {
    CaptureWorld w;
    // The type-16 runtime carries its own copy of the entity id. When that copy disagrees with the
    // captor's id, the captor counts as missing although the entity exists.
    w.captor().intro2_type16->entity_id = 99;
    EXPECT_EQ(w.acquire(), CaptureAcquireOutcome::of(AKind::NoCaptor));
  }
}

// `acquired_target` takes only results that select a target. An `accepted` result would mean the
// callback had already done the handoff, so it ends in a FatalStop whose full text is pinned here.
TEST(CapturePursuit, ASearchThatHandsOffItselfIsAFatalStop) {
  const search_attack::SearchAttackTarget target{PERSON, 1};
  EXPECT_THAT([&] { detail::acquired_target(search_attack::TargetAcquisitionCallbackResult::accepted(target, 1)); },
              testing::ThrowsMessage<qel_core::FatalStop>(testing::StrEq(
                  "internal error: entered unreachable code: selection-only evaluator cannot invoke a handoff")));
}

// The added third loses its fraction: 300 gives 400, -3 gives -4, and 2 stays 2 because 2.67 is
// cut down.
TEST(CapturePursuit, PursuitSpeedIsAThirdAboveTheBase) {
  for (const auto& [base, pursuit] : {std::pair{300, 400}, std::pair{-3, -4}, std::pair{2, 2}}) {
    CaptureWorld w(static_cast<std::int16_t>(base));
    ASSERT_EQ(w.handoff(), CaptureHandoffOutcome::of(HKind::Published));
    EXPECT_EQ((**w.captor().propulsion_runtime.known_value()).target_speed_raw,
              RetailRuntimeValue<std::int32_t>::known(pursuit))
        << base;
  }
}

TEST(CapturePursuit, AHandoffStepsTheGeneratorOnce) {
  CaptureWorld w;
  // A copy of the generator is stepped once and the states compared, so a handoff that draws no
  // number, or draws two, fails. An extra draw would shift every later random result in the world.
  qel_formats::world_random::WorldRandom expected{w.world.random.state};
  expected.next();
  ASSERT_EQ(w.handoff(), CaptureHandoffOutcome::of(HKind::Published));
  EXPECT_EQ(w.world.random.state, expected.state);
}

TEST(CapturePursuit, RefusedHandoffsChangeNothing) {
  struct Case {
    const char* name;
    void (*spoil)(CaptureWorld&);
    CaptureHandoffOutcome outcome;
  };
  // Each case breaks one precondition and names the outcome it must give. Type 200 lies beyond the
  // 17 metadata entries, and an empty RetailOptional stands for a value that is not known.
  const Case cases[] = {
      {"target gone", [](CaptureWorld& w) { w.manager.remove_live_entity_ids(std::array{PERSON}); },
       {HKind::Blocked, CAPTURE_BLOCK_TARGET_ALLOCATION}},
      {"state bits", [](CaptureWorld& w) { w.person().state_flags = {0x1, 0x1}; }, {HKind::Blocked, CAPTURE_BLOCK_STATE_BITS}},
      {"warning sound", [](CaptureWorld& w) { w.manager.type_metadata[PERSON_TYPE].capture_warning_sound_id = {}; },
       {HKind::Blocked, CAPTURE_BLOCK_WARNING_SOUND}},
      {"person without metadata", [](CaptureWorld& w) { w.person().entity_type = 200; },
       {HKind::Blocked, CAPTURE_BLOCK_TARGET_METADATA}},
      {"drive unresolved", [](CaptureWorld& w) { w.captor().propulsion_runtime = {}; }, {HKind::Blocked, CAPTURE_BLOCK_SUB_A}},
      {"chain unresolved", [](CaptureWorld& w) { w.captor().sub_h_runtime = {}; }, {HKind::Blocked, CAPTURE_BLOCK_SUB_H}},
      {"captor without metadata", [](CaptureWorld& w) { w.manager.type_metadata.resize(10); },
       CaptureHandoffOutcome::of(HKind::NoCaptorMetadata)},
      {"not capturing", [](CaptureWorld& w) { w.captor().behavior_program_flag = 1; },
       CaptureHandoffOutcome::of(HKind::NotApplicable)},
  };
  for (const Case& c : cases) {
    CaptureWorld w;
    c.spoil(w);
    // The snapshot is taken after `spoil`, so the comparison covers only what the handoff itself
    // does. Taken earlier, it would also report the spoiling as a change.
    const entity::Entity before = w.captor();
    const std::uint32_t random_before = w.world.random.state;
    EXPECT_EQ(w.handoff(), c.outcome) << c.name;
    EXPECT_EQ(w.captor(), before) << c.name;
    EXPECT_EQ(w.world.random.state, random_before) << c.name;
    // In the "target gone" case there is no person left to look at, so the marks are checked only
    // when the lookup finds one.
    if (const entity::Entity* person = w.manager.find_entity(PERSON)) {
      EXPECT_EQ(person->capture_marks, (std::array<std::uint32_t, 2>{})) << c.name;
    }
    EXPECT_TRUE(w.world.events.empty()) << c.name;
  }
}

TEST(CapturePursuit, ADyingPersonIsMarkedWithoutAWarning) {
  CaptureWorld w;
  // Bit 0x4000 is the only difference from the person that CaptureWorld builds. A person without
  // it would be refused with CAPTURE_BLOCK_WARNING_SOUND once the sound id is cleared below.
  w.person().state_flags = {0x4001, 0xFFFFFFFFu};
  w.manager.type_metadata[PERSON_TYPE].capture_warning_sound_id = {};  // not even read
  EXPECT_EQ(w.handoff(), CaptureHandoffOutcome::of(HKind::Published));
  EXPECT_TRUE(w.world.events.empty());
}

TEST(CapturePursuit, ATypeThatCannotPursueTakesTheFallback) {
  CaptureWorld w;
  // One more component in the captor's topology is enough for the pursuit's constructor to refuse.
  // Unlike the refusals in the table above, this one is not expected to leave the captor's tasks
  // as they were, though the person stays unmarked.
  w.manager.type_metadata[16].topology.known_value()->sub_g = true;
  EXPECT_EQ(w.handoff(), (CaptureHandoffOutcome{HKind::Blocked, CAPTURE_BLOCK_CONSTRUCTOR}));
  EXPECT_FALSE(w.captor().actor_tasks_nonempty_for_initial_publication());
  EXPECT_EQ(w.person().capture_marks, (std::array<std::uint32_t, 2>{}));
}

// Pursuit.

struct RouteError {
  int code = 0;
};

struct PursuitWorld : CaptureWorld {
  // Counts calls of the mover. Zero after a tick shows that a gate stopped the pursuit before any
  // movement was asked for.
  int mover_frames = 0;
  PursuitWorld() {
    // The base constructor has finished by now, so the handoff runs on a complete world. EXPECT is
    // used because googletest's ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_EQ(handoff(), CaptureHandoffOutcome::of(HKind::Published));
    captor().behavior_context = capture_context(1, PERSON);  // the pursuing style, 0x4C8038
  }
  // `moved` is what the mover reports back. The two RouteErrors carry different codes so that the
  // two failures handed to tick_primary can be told apart.
  auto tick(std::uint32_t elapsed, bool moved = true) {
    return tick_primary(
        manager, CAPTOR, elapsed, 0, false,
        [&](wander_near_location::WanderNearPrivateState&) {
          ++mover_frames;
          return std::expected<bool, RouteError>(moved);
        },
        RouteError{1}, RouteError{2});
  }
};

TEST(CapturePursuit, ThePursuitRoutesTowardThePerson) {
  PursuitWorld w;
  w.captor().actor_common_axis =
      RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known({0x1000, 0});
  // The result needs a name because `tick` below refers into it. A tick of 20000 leaves the 5000
  // ms lifetime running, so elapsed time counts in finer units; 5000000 microseconds is exactly
  // that lifetime.
  const auto first = w.tick(20000);
  const auto& tick = std::get<CapturePursuitTick>(first);
  EXPECT_EQ(tick.reason, shared_target_route::SHARED_TARGET_ROUTE_NO_TRANSITION);
  EXPECT_EQ(w.mover_frames, 1);
  const auto expired = std::get<CapturePursuitTick>(w.tick(5000000));
  EXPECT_EQ(expired.reason, shared_target_route::SHARED_TARGET_ROUTE_LIFETIME_EXPIRED);
  EXPECT_EQ(expired.lifetime_status, ActorTaskLifetimeStatus::OwnerTransitionDue);
}

TEST(CapturePursuit, TheRouteSeesTheFirstLiveEntityWithThePersonsId) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> lives;  // of the entities with the person's id, in store order
    std::optional<float> seen_x;      // the x of the entity the route sees
  };
  // Only the value 1 counts as live: in {0, 2, 1, 1} the entity marked 2 is passed over and the
  // one at index 2 is seen, at x = 12 + 2 * 2 = 16.
  const Case cases[] = {
      {"the only one, live", {1}, 12.0f},
      {"the first not live, a later one live", {0, 2, 1, 1}, 16.0f},
      {"none live", {0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    CaptureWorld w;
    w.person().live = c.lives[0];
    for (std::size_t k = 1; k < c.lives.size(); ++k) {
      entity::Entity copy = w.person();
      copy.live = c.lives[k];
      copy.position.set(0, 12.0f + 2.0f * static_cast<float>(k));
      w.manager.append_live_entity(std::move(copy));
    }
    const auto seen = detail::pursuit_target(w.manager, PERSON);
    ASSERT_EQ(seen.present, c.seen_x.has_value()) << c.name;
    if (!c.seen_x) continue;
    // The copies differ from the person only in x and `live`, so any of them gives the right y and
    // z. Setting x then yields the full raw position expected.
    entity::Entity at = w.person();
    at.position.set(0, *c.seen_x);
    EXPECT_EQ(seen.position_raw, at.position_raw()) << c.name;
  }
  CaptureWorld w;
  EXPECT_FALSE(detail::pursuit_target(w.manager, 77).present);
}

TEST(CapturePursuit, GatesOfThePursuit) {
  struct Case {
    const char* name;
    void (*spoil)(PursuitWorld&);
  };
  const Case cases[] = {
      {"no active style (0x4C74F8)",
       [](PursuitWorld& w) {
         // The context is copied out, changed and put back whole, so that nothing but the active
         // style differs from a pursuit that would tick.
         auto context = **w.captor().behavior_context.known_value();
         context.active_style.style = entity_behavior::InitializerFailureFallback{};
         w.captor().behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(context);
       }},
      {"searching style", [](PursuitWorld& w) { w.captor().behavior_context = capture_context(0, PERSON); }},
      {"lifetime other than 5000 ms",
       [](PursuitWorld& w) {
         // The tracked person is set as in a real pursuit, which leaves the lifetime, one
         // millisecond short, as the only reason for the gate to close.
         SharedTargetRouteTaskState task;
         task.private_state.tracked_entity_handle = PERSON;
         task.lifetime = SharedTargetRouteLifetime::fixed(4999);
         w.captor().actor_tasks.replace_prepared_with_retirement(
             ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::CapturePeoplePursuit>(task));
       }},
      {"another target", [](PursuitWorld& w) { w.captor().behavior_context = capture_context(1, 77); }},
      {"a secondary task",
       [](PursuitWorld& w) {
         // The pursuit in the Primary slot is left intact; a task beside it is enough to keep it
         // from ticking.
         w.captor().actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Secondary,
                                                                 ActorTaskRuntime::make<ActorTaskRuntimeFamily::AimAndFire>());
       }},
  };
  for (const Case& c : cases) {
    PursuitWorld w;
    c.spoil(w);
    EXPECT_TRUE(std::holds_alternative<CapturePursuitNotTicked>(w.tick(20000))) << c.name;
    EXPECT_EQ(w.mover_frames, 0) << c.name;
  }
}

}  // namespace qel_game::intro2_capture_pursuit::intro2_capture_pursuit_test
