/*
 * Checks what publishing a behaviour class does to actors of types 18, 28, 40, 56 and 122, and how
 * a capture pursuit is ticked once it runs. The publication tests build an actor with
 * `born_actor`, run one class program over it with `publish`, then read back its task slots, axis
 * word, behaviour context and the generator's state. Birth and publication are handed the same
 * generator in the test world, so the order of the two calls matters. The pursuit tests instead
 * move a prepared actor and its target into the world's store, because the tick looks the actor up
 * there by id.
 */
#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/single_type_ground.hpp"
#include "qel_game/families/native_type12/profile.hpp"
#include "qel_game/families/native_type40/profile.hpp"
#include "qel_game/families/native_type56/behavior.hpp"
#include "qel_game/families/native_type56/construction.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/ground_family_world.hpp"

namespace qel_game::single_type_ground::single_type_publication_test {

namespace {

namespace bc = entity_behavior::behavior_class;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity_collision_state::RetailOptional;
using entity_collision_state::RetailRuntimeValue;
// The store id of the actor under test. `born_actor` prepares it under this id, and the pursuit
// tests look it up again with it.
constexpr std::uint32_t ACTOR = 3;
// The id of the pursued entity. The behaviour context and the pursuit's tracked handle must both
// name it, and it must differ from `ACTOR` since both live in one store.
constexpr std::uint32_t PERSON = 6;

// A born actor of `type` (a split child for 56), on its own in the world.
entity::Entity born_actor(testkit::GroundFamilyWorld& w, std::uint32_t type) {
  // Type 56 is prepared without the value the other types get, because it is born through its own
  // construction path below rather than through `publish_single_type`.
  entity::Entity e = w.prepared(ACTOR, type, type == 56 ? std::nullopt : std::optional<std::uint64_t>(4));
  if (type == 56) {
    // The split that builds a type-56 child gives it its limb chain.
    e.sub_h_runtime = RetailOptional<sub_h_external_frame::SubHRuntimeState>::known(
        *sub_h_external_frame::SubHRuntimeState::create(14));
    // The block's lease, id and type copy all describe the same entity `e` was prepared as; change
    // `ACTOR` or the type in one place and the others must follow.
    native_type56::Type56Runtime block;
    block.allocation_handle = w.store.actor_lease(ACTOR);
    block.allocation_entity_id = ACTOR;
    block.entity_type_copy = 56;
    EXPECT_TRUE(native_type56::construction::publish_birth(e, w.metadata(56), {}, block, w.random));
  } else {
    EXPECT_TRUE(publish_single_type(type, true, w.input(e), w.random));
  }
  // Returned by value and not appended to the store, so the publication tests change only their
  // own copy. A test that ticks the actor has to append it first.
  return e;
}

// Builds a fresh context for the class on each call and keeps none between calls. Calling it twice
// on one entity therefore shows how the second publication treats the tasks the first one left.
// `class_id` must have a program, since the lookup is dereferenced unchecked.
bool publish(testkit::GroundFamilyWorld& w, entity::Entity& e, std::uint8_t class_id) {
  const entity_behavior::BehaviorProgram& program = *entity_behavior::behavior_program(class_id);
  const auto context = entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(program);
  return publish_acquiring_of(e.entity_type, e, w.metadata(e.entity_type), program, *context, w.random);
}

// An empty optional is what the tables below expect of a slot that holds no task.
std::optional<ActorTaskRuntimeFamily> kind_in(const entity::Entity& e, ActorTaskSlot slot) {
  return gfc::task_kind(e, slot);
}

// Needs a known axis: the descriptor is dereferenced unchecked, so this can't be used once a test
// has made the axis unresolved.
std::uint16_t axis_word(const entity::Entity& e) { return e.actor_common_axis.known_value()->raw_word_at_0x04; }

// How many steps of the generator lie between two of its states.
int draws_between(qel_formats::world_random::WorldRandom from, const qel_formats::world_random::WorldRandom& to) {
  // `from` is a copy, so stepping it leaves the caller's generator alone. After two draws the
  // states differ at n = 0 and n = 1 and match at n = 2, which returns 2. Up to seven draws can be
  // told apart.
  for (int n = 0; n < 8; ++n) {
    if (from.state == to.state) return n;
    from.next();
  }
  // No expected count is negative, so a generator that moved further than the search reaches fails
  // the comparison instead of passing for a small count.
  return -1;
}

}  // namespace

TEST(SingleTypePublication, WhatEachClassPublishes) {
  struct Case {
    const char* what;
    std::uint32_t type;
    std::uint8_t class_id;
    bool published;
    // 77 here means that the publication left the word alone, since the test writes 77 beforehand.
    // Other values are what the class wrote: 3077 for type 122 is 0xC05, that is 0xC00 plus 5.
    std::uint16_t axis_word;  // after the publication
    std::optional<ActorTaskRuntimeFamily> primary, secondary;
    int draws;
  };
  using F = ActorTaskRuntimeFamily;
  const Case CASES[] = {
      {"type 40, Search And Attack Target", 40, bc::SEARCH_AND_ATTACK_TARGET, true, 3, F::SharedRetarget,
       F::TargetAcquisition, 2},
      {"type 40, Capture People", 40, bc::CAPTURE_PEOPLE, true, 3, F::SharedRetarget, F::TargetAcquisition, 2},
      {"type 122, Follow Beacons keeps the axis word", 122, bc::FOLLOW_BEACONS, true, 77, F::SharedRetarget,
       F::FollowBeaconAcquisition, 2},
      {"type 122, Capture People", 122, bc::CAPTURE_PEOPLE, true, 3077, F::SharedRetarget, F::TargetAcquisition, 2},
      {"type 28, Run Away", 28, bc::RUN_AWAY, true, 5, F::SharedRetarget, F::TargetAcquisition, 2},
      {"type 18, Capture People", 18, bc::CAPTURE_PEOPLE, true, 37, F::SharedRetarget, F::TargetAcquisition, 2},
      {"type 56, Run Away", 56, bc::RUN_AWAY, true, 1, F::SharedRetarget, F::TargetAcquisition, 2},
      {"type 56, Defecate Morbex", 56, bc::DEFECATE_MORBEX, true, 77, F::DefecateMorbexWander, std::nullopt, 2},
  };
  // Each row gets its own world and actor, so no task, axis word or generator state carries over
  // from the row before.
  for (const Case& c : CASES) {
    testkit::GroundFamilyWorld w;
    entity::Entity e = born_actor(w, c.type);
    // A word no publication writes, to see which of them keep it.
    ASSERT_TRUE(write_axis_filter(e, 77));
    // Taken after the birth, which is handed the same generator, so that only the publication's
    // draws are counted.
    const auto before = w.random;
    EXPECT_EQ(publish(w, e, c.class_id), c.published) << c.what;
    EXPECT_EQ(axis_word(e), c.axis_word) << c.what;
    EXPECT_EQ(kind_in(e, ActorTaskSlot::Primary), c.primary) << c.what;
    EXPECT_EQ(kind_in(e, ActorTaskSlot::Secondary), c.secondary) << c.what;
    EXPECT_EQ(draws_between(before, w.random), c.draws) << c.what;
  }
}

TEST(SingleTypePublication, TheAcquiringPairsFilterOverrideAndTimes) {
  struct Case {
    std::uint32_t type;
    std::uint8_t class_id;
    std::uint32_t override_raw;
  };
  // For type 40 the override separates the two classes although both leave axis word 3 in the
  // table above: 0 when it searches and attacks, 0xC00 when it captures people.
  constexpr Case CASES[] = {{40, bc::SEARCH_AND_ATTACK_TARGET, 0}, {40, bc::CAPTURE_PEOPLE, 0xC00},
                            {122, bc::CAPTURE_PEOPLE, 0xC00}, {56, bc::RUN_AWAY, 0}};
  for (const Case& c : CASES) {
    testkit::GroundFamilyWorld w;
    entity::Entity e = born_actor(w, c.type);
    ASSERT_TRUE(publish(w, e, c.class_id)) << c.type;
    const auto* acquisition =
        e.actor_task_state(ActorTaskSlot::Secondary)->get_if<ActorTaskRuntimeFamily::TargetAcquisition>();
    ASSERT_NE(acquisition, nullptr) << c.type;
    EXPECT_EQ(acquisition->constructor_filter_override_raw, c.override_raw) << c.type;
    // The radius is compared with the type's own metadata rather than a literal, so the row holds
    // for whatever range the initializer carries.
    EXPECT_EQ(acquisition->radius, w.metadata(c.type).initializer->raw_dword_at_0xc8) << c.type;
    const auto* retarget = e.actor_task_state(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::SharedRetarget>();
    ASSERT_NE(retarget, nullptr) << c.type;
    EXPECT_EQ(retarget->lifetime_ms, 500u) << c.type;
    EXPECT_EQ(kind_in(e, ActorTaskSlot::Tertiary), std::nullopt) << c.type;
  }
}

TEST(SingleTypePublication, TypeOneTwentyTwoFollowsTheBeaconsOverItsWholeAxis) {
  testkit::GroundFamilyWorld w;
  entity::Entity e = born_actor(w, 122);
  ASSERT_TRUE(publish(w, e, bc::FOLLOW_BEACONS));
  const auto* following =
      e.actor_task_state(ActorTaskSlot::Secondary)->get_if<ActorTaskRuntimeFamily::FollowBeaconAcquisition>();
  ASSERT_NE(following, nullptr);
  EXPECT_EQ(following->route_range, 4608u);
  // The filter travels in the task: the first table shows this same class leaving the actor's axis
  // word at 77, while the task itself carries 3077.
  EXPECT_EQ(following->filter_raw, 3077u);
  const auto* retarget = e.actor_task_state(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::SharedRetarget>();
  ASSERT_NE(retarget, nullptr);
  EXPECT_EQ(retarget->lifetime_ms, 500u);
}

TEST(SingleTypePublication, DeclinesAndFallBacks) {
  struct Case {
    const char* what;
    std::uint32_t type;
    std::uint8_t class_id;
    // `publish` returns false in both cases, so the return value can't tell them apart. What does
    // is the behaviour context: a plain decline leaves it equal to the one from birth, the
    // fallback replaces it.
    bool falls_back;  // the actor takes the initializer-failure fallback
  };
  const Case CASES[] = {
      {"type 28 has no Search And Attack Target", 28, bc::SEARCH_AND_ATTACK_TARGET, false},
      {"type 18 has no Run Away", 18, bc::RUN_AWAY, false},
      {"type 18 has no Guard Location", 18, bc::GUARD_LOCATION, false},
      {"type 56 knows no Capture People", 56, bc::CAPTURE_PEOPLE, true},
  };
  for (const Case& c : CASES) {
    testkit::GroundFamilyWorld w;
    entity::Entity e = born_actor(w, c.type);
    // A full copy, taken before the call, so that the whole entity can be compared afterwards and
    // not just its context.
    const entity::Entity before = e;
    EXPECT_FALSE(publish(w, e, c.class_id)) << c.what;
    const auto* context = e.behavior_context.known_value();
    ASSERT_TRUE(context != nullptr && context->has_value()) << c.what;
    const bool changed = !(**context == **before.behavior_context.known_value());
    EXPECT_EQ(changed, c.falls_back) << c.what;
    // Whole-entity equality is asked only of plain declines, as the fallback changes at least the
    // context.
    if (!c.falls_back) {
      EXPECT_TRUE(e == before) << c.what << ": a declined class changes nothing";
    }
  }
}

TEST(SingleTypePublication, TypeFiftySixDefecatesAtWalkingSpeedOne) {
  testkit::GroundFamilyWorld w;
  entity::Entity e = born_actor(w, 56);
  // Its acquisition from an earlier behaviour goes.
  ASSERT_TRUE(publish(w, e, bc::RUN_AWAY));
  // Published over the Run Away tasks on purpose: that class fills Secondary with a target
  // acquisition, so the empty Secondary checked below shows that this publication removed it.
  ASSERT_TRUE(publish(w, e, bc::DEFECATE_MORBEX));
  const auto* drive = e.propulsion_runtime.known_value();
  ASSERT_TRUE(drive != nullptr && drive->has_value());
  EXPECT_EQ((*drive)->target_speed_raw, RetailRuntimeValue<std::int32_t>::known(1));
  EXPECT_EQ((*drive)->direction_multiplier, 1.0f);
  EXPECT_EQ(kind_in(e, ActorTaskSlot::Secondary), std::nullopt);
  EXPECT_EQ(kind_in(e, ActorTaskSlot::Tertiary), ActorTaskRuntimeFamily::DefecateMorbexTerrain);
}

TEST(SingleTypePublication, AnAcquiringTypeWithoutItsAxisStopsTheProgram) {
  for (const std::uint32_t type : {40u, 122u}) {
    testkit::GroundFamilyWorld w;
    entity::Entity e = born_actor(w, type);
    // Taken away only after the birth, so the stop that is caught comes from the publication.
    e.actor_common_axis = RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::unresolved();
    try {
      publish(w, e, bc::CAPTURE_PEOPLE);
      // Reached only if `publish` returns. It records a failure without leaving the test, so the
      // other type is still tried.
      ADD_FAILURE() << type << ": no stop";
    } catch (const qel_core::FatalStop& stop) {
      EXPECT_EQ(std::string(stop.what()), "internal error: entered unreachable code: authenticated common axis storage")
          << type;
    }
  }
  // Type 56 declines instead, touching no slot.
  testkit::GroundFamilyWorld w;
  entity::Entity e = born_actor(w, 56);
  e.actor_common_axis = RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::unresolved();
  // Read before the call, so the comparison covers whatever task the birth left in the slot, or
  // none.
  const auto primary = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  EXPECT_FALSE(publish(w, e, bc::SEARCH_AND_ATTACK_TARGET));
  EXPECT_EQ(e.actor_tasks.task_in_slot(ActorTaskSlot::Primary), primary);
}

// --- the capture pursuit ---------------------------------------------------------------

TEST(SingleTypeCapture, WhichResultsKeepThePursuit) {
  struct Case {
    std::uint32_t reason;
    bool expired;
    bool reselect;
  };
  // The first reason keeps the pursuit until its time has expired, the second keeps it even then,
  // and the last two ask for reselection with time still left.
  constexpr Case CASES[] = {{0x4BE0B7, false, false}, {0x4BE0B7, true, true}, {0x4BE0B6, false, false},
                            {0x4BE0B6, true, false},  {0x4BE0B8, false, true}, {0x4BE0C8, false, true}};
  for (const Case& c : CASES) {
    EXPECT_EQ(ground_capture_hooks::pursuit_asks_reselection(c.reason, c.expired), c.reselect)
        << std::hex << c.reason << " expired " << c.expired;
  }
}

namespace {

// A type-40 actor pursuing a person in "Capture People" variant 1 (or 2),
// its pursuit already `elapsed_ms` old.
struct PursuitWorld {
  testkit::GroundFamilyWorld w;
  world_fx::WorldFx fx;

  // Builds the actor completely before moving it into the store; from then on changes must go
  // through `find_entity`, as the local object has been moved from.
  explicit PursuitWorld(std::uint32_t elapsed_ms, std::uint8_t variant = 1, std::uint32_t type = 40) {
    entity::Entity actor = born_actor(w, type);
    const auto* program = entity_behavior::audited_behavior_program(bc::CAPTURE_PEOPLE);
    actor.behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
        *entity_behavior::BehaviorContextRuntime::named_audited(
            *program, variant, {}, RetailRuntimeValue<std::optional<std::uint32_t>>::known(PERSON), {},
            *entity_behavior::audited_behavior_style(bc::CAPTURE_PEOPLE, variant)));
    // The pursuit has to stand alone: a task left in another slot makes the tick report a graph
    // block, as the "task beside the pursuit" case shows.
    actor.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
    actor.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
    SharedTargetRouteTaskState pursuit;
    pursuit.private_state.tracked_entity_handle = PERSON;
    // Variant 1 runs against a fixed 5000 ms, while variant 2 has no limit, so its clock alone
    // can't end it.
    pursuit.lifetime = variant == 1 ? SharedTargetRouteLifetime::fixed(5000) : SharedTargetRouteLifetime::unlimited();
    pursuit.elapsed_ms = elapsed_ms;
    actor.actor_tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::CapturePeoplePursuit>(pursuit));
    w.store.append_live_entity(std::move(actor));
    entity::Entity person = entity::Entity::unresolved_port_entity(PERSON, 5, 9, 9);
    person.live = 1;
    person.position = {110.0f, 0.0f, 100.0f};
    person.state_flags = {0x1, 0xFFFFFFFFu};
    w.store.append_live_entity(std::move(person));
  }
  // Valid only while the pursuit is in Primary, since neither lookup is checked for null.
  std::uint32_t elapsed() {
    return w.store.find_entity(ACTOR)
        ->actor_task_state(ActorTaskSlot::Primary)
        ->get_if<ActorTaskRuntimeFamily::CapturePeoplePursuit>()
        ->elapsed_ms;
  }
  // The hooks are a template parameter so that the same prepared world can be ticked as another
  // type. The metadata passed in stays that of type 40 either way.
  template <class Profile = native_type40::Type40Profile>
  native_ground_actor::live::ProfileStepResult tick(std::uint32_t step_micros) {
    const native_ground_actor::NativeGroundStepInput input{.wave_clock = 5,
                                                           .metadata = w.metadata(40),
                                                           .terrain = w.terrain,
                                                           .step_micros = step_micros,
                                                           .elapsed_micros = step_micros};
    return Profile::tick_capture_primary(w.store, ACTOR, input, fx);
  }
};

}  // namespace

TEST(SingleTypeCapture, ThePursuitClockCountsWholeMillisecondsUpToItsLimit) {
  {
    // 10 ms old plus 999 µs must still read 10, because the clock adds whole milliseconds only.
    PursuitWorld p(10);
    p.tick(999);
    EXPECT_EQ(p.elapsed(), 10u) << "999 µs is no millisecond";
  }
  // One millisecond either side of the limit: 4999 + 1 gives 5000, which still counts as within
  // it, and 5000 + 1 gives 5001, which is past it. The limit itself is therefore inclusive.
  PursuitWorld at_limit(4999);
  const auto within = at_limit.tick(1000);
  EXPECT_EQ(at_limit.elapsed(), 5000u);
  ASSERT_TRUE(within) << native_ground_actor::debug_text(within.error());
  PursuitWorld past(5000);
  const auto beyond = past.tick(1000);
  EXPECT_EQ(past.elapsed(), 5001u);
  ASSERT_TRUE(beyond) << native_ground_actor::debug_text(beyond.error());
  // The person is within reach and the actor walks: the route goes on, so
  // the pursuit stays until its 5000 ms are past.
  EXPECT_FALSE(*within);
  EXPECT_TRUE(*beyond);
}

TEST(SingleTypeCapture, GraphsThatAreNoCapturePursuit) {
  struct Case {
    const char* what;
    void (*spoil)(PursuitWorld&);
  };
  const Case CASES[] = {
      {"a task beside the pursuit",
       [](PursuitWorld& p) {
         // The pursuit itself stays intact in Primary; the extra task in Tertiary is enough for
         // the graph to be refused.
         p.w.store.find_entity(ACTOR)->actor_tasks.replace_prepared_with_retirement(
             ActorTaskSlot::Tertiary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::AimAndFire>());
       }},
      {"no pursuit in the Primary slot",
       [](PursuitWorld& p) { p.w.store.find_entity(ACTOR)->actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary); }},
  };
  for (const Case& c : CASES) {
    PursuitWorld p(0);
    c.spoil(p);
    // A refused graph comes back as an error, distinct from a successful tick that answers true to
    // ask for reselection.
    const auto ticked = p.tick(20000);
    ASSERT_FALSE(ticked) << c.what;
    EXPECT_EQ(native_ground_actor::debug_text(ticked.error()),
              native_ground_actor::debug_text(native_ground_actor::NativeGroundActorBlock::graph()))
        << c.what;
  }
  // Types 12 and 40 are no native captors: the unlimited variant-2 pursuit is not theirs.
  using Type12Hooks = ground_capture_hooks::CapturePursuitHooks<native_type12::Type12Profile,
                                                                intro2_capture_pursuit::Intro2CaptureProfile::Kind::Type12, false>;
  // With no time limit and a clock at 0, expiry can't be the reason for the refusals below; the
  // variant is.
  PursuitWorld second_variant(0, 2);
  const auto as_type40 = second_variant.tick(20000);
  ASSERT_FALSE(as_type40);
  EXPECT_EQ(native_ground_actor::debug_text(as_type40.error()),
            native_ground_actor::debug_text(native_ground_actor::NativeGroundActorBlock::graph()));
  const auto as_type12 = second_variant.tick<Type12Hooks>(20000);
  ASSERT_FALSE(as_type12);
  EXPECT_EQ(native_ground_actor::debug_text(as_type12.error()),
            native_ground_actor::debug_text(native_ground_actor::NativeGroundActorBlock::graph()));
}

}  // namespace qel_game::single_type_ground::single_type_publication_test
