/*
 * Checks a type-53 actor from birth to aim against small in-memory worlds. The birth tests draw a
 * behaviour from the type's weighted rows, publish an actor and compare its tasks, axis and
 * health, or spoil one input and expect a named refusal. The tick test breaks the lease or id link
 * between a stored actor and its store. The aim tests start from AimingWorld, which is already in
 * pursuit, and read the outcome as text through text_of. Cases build a fresh world wherever they
 * change one, so no case sees another's damage.
 */
#include <gtest/gtest.h>

#include "qel_game/families/common/native_aim_and_fire_step.hpp"
#include "qel_game/families/common/native_ground_actor/search.hpp"
#include "qel_game/families/intro2_type53/aim.hpp"
#include "qel_game/families/intro2_type53/profile.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/chasing_walker.hpp"
#include "testkit/ground_family_world.hpp"

namespace qel_game::intro2_type53::type53_test {

namespace {

namespace bc = entity_behavior::behavior_class;
namespace gfc = ground_family_checks;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using testkit::drawing;

constexpr std::uint32_t ID = 3;
constexpr std::uint32_t TARGET = 31;

// A born type-53 actor in its pursuit graph, chasing and aiming at TARGET,
// which stands 1,024 raw units ahead (when asked for).
struct AimingWorld : testkit::GroundFamilyWorld {
  // The order matters: the birth writes into the local entity, the pursuit is then set up on it
  // and yields the target's place, and only after that is the entity moved into the store, since a
  // moved-from entity can no longer be read.
  explicit AimingWorld(bool with_target = true) {
    entity::Entity e = prepared(ID, TYPE53, 4);
    EXPECT_TRUE(publish_authored_type53(input(e), random));
    const auto ahead = testkit::pursue_ahead(e, TARGET, native_ground_actor::search::SEARCH_PURSUIT_FRAME_ADDRESS);
    store.append_live_entity(std::move(e));
    if (with_target) store.append_live_entity(testkit::chase_target_entity(TARGET, ahead));
  }
  entity::Entity& actor() { return *store.find_entity(ID); }
  // The aim task sits in the Tertiary slot. The slot lookup and the state are dereferenced
  // unchecked, so this may only be called while the actor is in the store and holds a task there.
  AimAndFireTaskState& aim() {
    return *actor()
                .actor_tasks.state_mut(*actor().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary))
                ->get_if<ActorTaskRuntimeFamily::AimAndFire>();
  }
  // Needs a world built with the target, because the lookup is dereferenced without a null test.
  entity::Entity& target() { return *store.find_entity(TARGET); }
};

// Folds the three outcomes into one string so that a case table can hold a single expectation:
// true is reselect, false is keep, and an error is its debug text.
std::string text_of(const std::expected<bool, native_ground_actor::NativeGroundActorBlock>& r) {
  return r ? (*r ? "reselect" : "keep") : std::string(native_ground_actor::debug_text(r.error()));
}

}  // namespace

TEST(Type53Birth, TheDrawPicksByWhoIsNear) {
  // The rows: always 1 (Follow Beacons), under attack 20 (never at a birth),
  // people 4 (Capture People), player 5 (Search And Attack Target).
  struct Case {
    const char* what;
    bool people, player;
    // The 16-bit random word handed to the draw, chosen to land just on either side of a row's
    // boundary.
    std::uint16_t draw;
    std::uint8_t chosen;
  };
  // d = draw × total >> 16: with both near the total is 10, and d 0 is the
  // beacons, 1-4 the capture, 5-9 the attack.
  constexpr Case CASES[] = {
      {"nobody near, lowest draw", false, false, 0x0000, bc::FOLLOW_BEACONS},
      {"nobody near, highest draw", false, false, 0xFFFF, bc::FOLLOW_BEACONS},
      {"both near, d 0", true, true, 0x1999, bc::FOLLOW_BEACONS},
      {"both near, d 1", true, true, 0x199A, bc::CAPTURE_PEOPLE},
      {"both near, d 4", true, true, 0x7FFF, bc::CAPTURE_PEOPLE},
      {"both near, d 5", true, true, 0x8000, bc::SEARCH_AND_ATTACK_TARGET},
      {"both near, d 9", true, true, 0xFFFF, bc::SEARCH_AND_ATTACK_TARGET},
      {"only the player, d 0", false, true, 0x2AAA, bc::FOLLOW_BEACONS},
      {"only the player, d 1", false, true, 0x2AAB, bc::SEARCH_AND_ATTACK_TARGET},
  };
  // With both near, 0x1999 is 6553, and 65530 >> 16 gives 0, while 0x199A gives 65540 >> 16, which
  // is 1. With only the player near the total is 1 + 5 = 6, so the same edge lies between 10922
  // (65532) and 10923 (65538). With nobody near the total is 1 and even 0xFFFF gives 0.
  for (const Case& c : CASES) {
    auto random = drawing(c.draw);
    // The evidence is filled in by hand, so the draw is tested without a world or a nearby search.
    ground_family_birth::BirthReceipt evidence;
    evidence.people_near = c.people;
    evidence.player_near = c.player;
    const auto chosen =
        ground_family_birth::draw_choice(single_type_ground::single_type_row(TYPE53).identity.choices, evidence, true, random);
    ASSERT_TRUE(chosen) << c.what;
    EXPECT_EQ(chosen->program->class_id, c.chosen) << c.what;
  }
}

// Nothing else is in the store at this birth, so both nearness flags must come back false and only
// the beacon row can be drawn.
TEST(Type53Birth, AloneItFollowsTheBeaconsWithItsWholeAxis) {
  testkit::GroundFamilyWorld w;
  entity::Entity e = w.prepared(ID, TYPE53, 4);
  const auto receipt = publish_authored_type53(w.input(e), w.random);
  ASSERT_TRUE(receipt) << gfc::debug_text(receipt.error());
  EXPECT_EQ(receipt->program->class_id, bc::FOLLOW_BEACONS);
  EXPECT_FALSE(receipt->people_near);
  EXPECT_FALSE(receipt->player_near);
  EXPECT_EQ(gfc::task_kind(e, ActorTaskSlot::Secondary), ActorTaskRuntimeFamily::FollowBeaconAcquisition);
  EXPECT_EQ(gfc::task_kind(e, ActorTaskSlot::Primary), ActorTaskRuntimeFamily::SharedRetarget);
  // This pointer and the chain pointer below look into the local entity, so they are used up
  // before it is moved into the store.
  const auto* axis = e.actor_common_axis.known_value();
  ASSERT_NE(axis, nullptr);
  EXPECT_EQ(axis->strict_axis_limit_raw, 3840);
  EXPECT_EQ(axis->raw_word_at_0x04, 3077);
  const auto* chain = e.sub_h_runtime.known_value();
  ASSERT_TRUE(chain != nullptr && chain->has_value());
  EXPECT_EQ((*chain)->nodes.size(), 6u);
  // An unknown health reads as 0 here, which fails the comparison instead of dereferencing null.
  EXPECT_EQ(e.health_state.known_value() ? *e.health_state.known_value() : 0u, 3000u);
  w.store.append_live_entity(std::move(e));
  // Both forms must accept the newborn: one takes the entity itself, the other finds it in the
  // store by id.
  EXPECT_TRUE(intro2_type53_allocation_authenticates(*w.store.find_entity(ID)));
  EXPECT_TRUE(type53_manager_allocation_authenticates(w.store, ID));
}

// The check every tick of a type-53 owner runs first (a failure drops the
// owner, unauthenticated): the lease its birth stored must still be the
// store's generation and its id, and its id copy the entity's. The tick
// checks the actor it has already found; that form answers the same.
TEST(Type53Tick, ABornActorWhoseStoredLeaseOrIdNoLongerHoldsIsNotAuthenticated) {
  struct Case {
    const char* what;
    // Runs after the birth and the append, so it breaks a link that held a moment before. Raising
    // the store's generation leaves the actor untouched; the other changes alter only the actor's
    // stored copies.
    void (*change)(testkit::GroundFamilyWorld&);
    bool authenticates;
  };
  const Case CASES[] = {
      {"as born", [](testkit::GroundFamilyWorld&) {}, true},
      {"another store generation", [](testkit::GroundFamilyWorld& w) { w.store.lease_high_word += 1; }, false},
      {"a stored lease of another id",
       [](testkit::GroundFamilyWorld& w) { w.store.find_entity(ID)->type53_runtime->allocation_handle += 1; }, false},
      {"a stored id of another actor",
       [](testkit::GroundFamilyWorld& w) { w.store.find_entity(ID)->type53_runtime->allocation_entity_id = ID + 1; },
       false},
  };
  for (const Case& c : CASES) {
    testkit::GroundFamilyWorld w;
    entity::Entity e = w.prepared(ID, TYPE53, 4);
    ASSERT_TRUE(publish_authored_type53(w.input(e), w.random)) << c.what;
    w.store.append_live_entity(std::move(e));
    c.change(w);
    EXPECT_EQ(type53_manager_allocation_authenticates(w.store, ID), c.authenticates) << c.what;
    // The form that takes an entity already found must agree with the lookup by id in every case,
    // failures included.
    EXPECT_EQ(Type53Profile::manager_authenticates(w.store, *w.store.find_entity(ID)), c.authenticates) << c.what;
  }
}

TEST(Type53Birth, RefusalsLeaveTheActorUnborn) {
  struct Case {
    const char* what;
    // Changes the prepared entity before its birth is tried.
    void (*spoil)(entity::Entity&);
    const char* expect;
  };
  const Case CASES[] = {
      {"an acquisition axis of 2560",
       [](entity::Entity& e) {
         // Keeps the second word at 3077, as an accepted birth has it, and lowers only the limit
         // from 3840 to 2560, so the limit alone causes the refusal.
         e.actor_common_axis = entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known(
             {2560, 3077});
       },
       "ComponentStorage"},
      {"a model of another type", [](entity::Entity& e) { e.model_slots[2] = 256; }, "Identity"},
      // Refused by the nearby search, after the birth began to write.
      {"an attachment the nearby search cannot read", [](entity::Entity& e) { e.attached_entity_handle = {}; },
       "NearbyEvidence"},
  };
  for (const Case& c : CASES) {
    testkit::GroundFamilyWorld w;
    entity::Entity e = w.prepared(ID, TYPE53, 4);
    // A live neighbour the nearby search reads.
    w.store.append_live_entity(w.prepared(ID + 1, TYPE53, 2));
    c.spoil(e);
    // Copied after the spoiling, so the comparisons below show only what the refused birth
    // changed. That counts most for the nearby search case, where writing had already begun.
    const entity::Entity unborn = e;
    const auto receipt = publish_authored_type53(w.input(e), w.random);
    ASSERT_FALSE(receipt) << c.what;
    EXPECT_EQ(gfc::debug_text(receipt.error()), c.expect) << c.what;
    // No runtime block may remain, since its presence would mark the actor as born.
    EXPECT_FALSE(e.type53_runtime) << c.what;
    EXPECT_EQ(e.sub_h_runtime, unborn.sub_h_runtime) << c.what;
    EXPECT_EQ(e.position_raw(), unborn.position_raw()) << c.what;
  }
}

TEST(Type53Metadata, OnlyTheFirstReleasesRecordIsType53s) {
  testkit::GroundFamilyWorld w;
  EXPECT_TRUE(authenticate_metadata(w.metadata(TYPE53)));
  auto reordered = w.metadata(TYPE53);
  ASSERT_TRUE(reordered.initializer);
  // Guards the swap below, which indexes rows 1 and 3.
  ASSERT_EQ(reordered.initializer->behavior_choices.size(), 4u);
  // The same four rows remain with the second and fourth exchanged, so a check that ignored order
  // would wrongly accept the record.
  std::swap(reordered.initializer->behavior_choices[1], reordered.initializer->behavior_choices[3]);
  EXPECT_FALSE(authenticate_metadata(reordered)) << "the rows in another order";
  EXPECT_FALSE(authenticate_metadata(w.metadata(122))) << "type 122's record";
}

TEST(Type53Aim, TheClockKeepsTheAimThroughFiveSecondsAndEndsItAfter) {
  struct Case {
    // The task's age in milliseconds before the frame; the limit is inclusive, so exactly 5000
    // still keeps the aim.
    std::uint32_t before_ms;
    bool reselects;
    std::uint32_t identity;
  };
  // A 20,000 µs frame adds 20 ms: 4980 ends at 5000 and keeps aiming; 4981
  // ends at 5001 and asks for a new behaviour.
  constexpr Case CASES[] = {{0, false, 0x4BE154}, {4980, false, 0x4BE154}, {4981, true, 0x4BE157}};
  // The clock must give the same answers whether or not the aim is held, as ageing does not depend
  // on looking at the target.
  for (const bool hold : {false, true}) {
    for (const Case& c : CASES) {
      AimingWorld w;
      w.aim().elapsed_ms = c.before_ms;
      const auto answer = aim::tick_aim_answer(w.store, ID, 20'000, hold);
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->identity, c.identity) << c.before_ms << " hold " << hold;
      EXPECT_EQ(answer->reselect, c.reselects) << c.before_ms << " hold " << hold;
      // Put back so that tick_aim starts from the same age as tick_aim_answer did, whatever the
      // first call left on the clock.
      w.aim().elapsed_ms = c.before_ms;
      const auto r = aim::tick_aim(w.store, ID, 20'000, hold);
      EXPECT_EQ(text_of(r), c.reselects ? "reselect" : "keep") << c.before_ms << " hold " << hold;
      // The age is stored even on the frame that asks for a new behaviour: 4981 becomes 5001.
      EXPECT_EQ(w.aim().elapsed_ms, c.before_ms + 20) << c.before_ms;
      // A flag left set would mean that the task's callback visit was still open after the tick.
      EXPECT_FALSE(w.actor().actor_tasks.wrappers().find(*w.actor().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary))
                       ->flags.in_callback)
          << "the visit is closed";
    }
  }
}

TEST(Type53Aim, WhatTheTargetSays) {
  struct Case {
    const char* what;
    // Alters one thing in a world that is already aiming; the first case changes nothing and
    // serves as the control.
    void (*change)(AimingWorld&);
    const char* expect;
  };
  const Case CASES[] = {
      {"a living target", [](AimingWorld&) {}, "keep"},
      {"a dying target", [](AimingWorld& w) { w.target().state_flags.value |= 0x4000; }, "reselect"},
      {"a target gone", [](AimingWorld& w) { w.target().live = 0; }, "reselect"},
      {"a target whose dying bit is unknown", [](AimingWorld& w) { w.target().state_flags.known_mask &= ~0x4000u; },
       "Runtime(\"Aim target dying bit\")"},
      {"a target with no state, partly known",
       [](AimingWorld& w) {
         // The dying bit is known to be clear, so that question is answered. The value is zero
         // while its other bits are unknown, so whether the target has any state cannot be
         // settled, and the tick reports an error rather than guessing.
         w.target().state_flags.value = 0;
         w.target().state_flags.known_mask = 0x4000;
       },
       "Runtime(\"Aim target state\")"},
      {"an aim cue on the task", [](AimingWorld& w) { w.aim().private_state.optional_sound_id_raw = 7; },
       "Runtime(\"Type53 authored Aim cue\")"},
  };
  for (const Case& c : CASES) {
    AimingWorld w;
    c.change(w);
    // The hold argument is false because a held aim skips the target, and these cases would then
    // go unnoticed.
    EXPECT_EQ(text_of(aim::tick_aim(w.store, ID, 20'000, false)), c.expect) << c.what;
  }
  // A dying target's aim is lost.
  AimingWorld dying;
  dying.target().state_flags.value |= 0x4000;
  const auto lost = aim::tick_aim_answer(dying.store, ID, 20'000, false);
  ASSERT_TRUE(lost);
  // A lost target has its own identity, distinct from the 0x4BE157 of a clock that ran out, though
  // both reselect. The extra parentheses keep the comma inside the braces from splitting the
  // macro's arguments.
  EXPECT_EQ(*lost, (aim::AimAnswer{0x4BE158, true}));
}

TEST(Type53Aim, ARecordWithAShotEmitterIsNoType53s) {
  AimingWorld w;
  // Gives the store's type-53 record a known emitter, although the aim requires that descriptor to
  // be absent.
  w.store.type_metadata[TYPE53].projectile_emitter =
      entity_collision_state::RetailOptional<entity_collision_state::ProjectileEmitterDescriptor>::known(
          entity_collision_state::ProjectileEmitterDescriptor{});
  EXPECT_EQ(text_of(aim::tick_aim(w.store, ID, 20'000, false)), "Runtime(\"Type53 absent Sub-E\")");
  // Out of view the target and the record are not looked at.
  EXPECT_EQ(text_of(aim::tick_aim(w.store, ID, 20'000, true)), "keep");
}

// The actor is properly born but was never put into pursuit, so its tasks are refused as Graph. Id
// 99 is not in the store, so it fails earlier, as Allocation.
TEST(Type53Aim, AnActorOutOfItsPursuitIsRefused) {
  testkit::GroundFamilyWorld w;
  entity::Entity e = w.prepared(ID, TYPE53, 4);
  ASSERT_TRUE(publish_authored_type53(w.input(e), w.random));
  w.store.append_live_entity(std::move(e));
  EXPECT_EQ(text_of(aim::tick_aim(w.store, ID, 20'000, false)), "Graph");
  EXPECT_EQ(text_of(aim::tick_aim(w.store, 99, 20'000, false)), "Allocation");
}

}  // namespace qel_game::intro2_type53::type53_test
