/*
 * Drives the contact of a static object with a type-17 actor that follows beacons, first alone
 * through the test world's `resolve`, then inside a scheduler frame of the following owner. The
 * first test compares the actor before and after an applied contact, the second pins the answer of
 * each guard, and the third follows health, task state and owners through a tick. Every case
 * builds its own world, so a spoiled actor or a used random draw cannot reach the next case.
 */
#include "qel_game/families/intro2_type17/type17_static_contact_live.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>

#include "testkit/type17_follow_contact_world.hpp"

namespace qel_game::type17_static_contact_live {
namespace {

using testkit::Type17FollowContactWorld;
using Kind = Type17FollowStaticContactOutcome::Kind;
using TickKind = type17_follow_beacons_production::Type17FollowBeaconsTickOutcome::Kind;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
constexpr std::uint32_t FOLLOWER = Type17FollowContactWorld::FOLLOWER;

// The health must be a known value, since the pointer is read without a test.
std::uint32_t health_of(Type17FollowContactWorld& w) { return *w.follower().health_state.known_value(); }

TEST(Type17FollowStaticContact, TheObjectTurnsTheFollowingAwayAndTheImpactReachesBoth) {
  Type17FollowContactWorld w;
  const std::uint64_t velocity_before = w.follower().velocity_raw();
  // Taken as a copy, because `resolve` changes the actor's task state and the old private state is
  // needed for the comparison below.
  const auto before = *w.follower().actor_task_state(ActorTaskSlot::Primary)
                           ->get_if<ActorTaskRuntimeFamily::FollowBeaconsFollowing>();
  const Type17FollowStaticContactOutcome outcome = w.resolve();
  ASSERT_EQ(outcome.kind, Kind::Applied) << debug_text(outcome);
  // Stops the test here if the detail is absent; the lines below read through it.
  ASSERT_TRUE(outcome.applied);
  EXPECT_NE(w.follower().velocity_raw(), velocity_before) << "pushed back";
  // Fetched again after the contact: null would mean that the primary slot now holds another task
  // family.
  const auto* after = w.follower().actor_task_state(ActorTaskSlot::Primary)
                          ->get_if<ActorTaskRuntimeFamily::FollowBeaconsFollowing>();
  ASSERT_NE(after, nullptr) << "still following";
  EXPECT_NE(after->private_state, before.private_state) << "turned away from the object";
  // A positive impact keeps the damage equality below from passing as zero against zero.
  ASSERT_GT(outcome.applied->impact_raw, 0);
  EXPECT_TRUE(outcome.applied->static_damage.has_value()) << "the object takes the impact";
  ASSERT_TRUE(outcome.damage);
  EXPECT_EQ(outcome.damage->filtered_damage, outcome.applied->impact_raw);
  // The actor starts with 5000, so a health damage of 120 would have to leave 4880.
  EXPECT_EQ(health_of(w), 5000u - static_cast<std::uint32_t>(outcome.damage->health_damage));
  EXPECT_EQ(outcome.death(), nullptr);
}

TEST(Type17FollowStaticContact, WhatEachGuardAnswersBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    bool object;
    // A plain function pointer, so the lambdas in the table can capture nothing and work only on
    // the world they are given.
    void (*spoil)(Type17FollowContactWorld&);
    std::string expected;
  };
  // Each row departs from a working contact in one respect. In the last one, 56 is the type's
  // default flag word 57 with bit 0 cleared, which is enough to be refused.
  const Case cases[] = {
      {"no object on the cell", false, [](Type17FollowContactWorld&) {}, "Miss"},
      {"a later world", true, [](Type17FollowContactWorld& w) { w.store.fresh_level_one_construction = false; },
       R"(NotFirstWorldFollower("world flag"))"},
      {"the follower gone", true, [](Type17FollowContactWorld& w) { const std::uint32_t gone[] = {FOLLOWER}; w.store.remove_live_entity_ids(gone); },
       "TargetMissing"},
      {"bit 12 set", true, [](Type17FollowContactWorld& w) { w.follower().state_flags.value |= 0x1000; }, "Ineligible"},
      {"a peer's follower", true, [](Type17FollowContactWorld& w) { w.follower().state_flags.value |= 1u << 31; },
       "Ineligible"},
      {"the scan gate unknown", true,
       [](Type17FollowContactWorld& w) { w.follower().subject_scan_gate = entity::RetailRuntimeValue<std::uint32_t>::unresolved(); },
       R"(Runtime("static scan eligibility"))"},
      {"another static policy", true,
       [](Type17FollowContactWorld& w) { w.follower().effective_flags = entity::RetailRuntimeValue<std::uint32_t>::known(56); },
       R"(Runtime("static callback policy"))"},
  };
  for (const Case& c : cases) {
    Type17FollowContactWorld w(c.object);
    c.spoil(w);
    // Looked up after the spoiling, because one case removes the actor; for that case the pointer
    // is null and the velocity check is skipped.
    const entity::Entity* e = w.store.find_entity(FOLLOWER);
    const std::uint64_t velocity = e != nullptr ? e->velocity_raw() : 0;
    // An unchanged generator state shows that the guard answered before a random number was drawn.
    const std::uint32_t draws = w.fx.random.state;
    const Type17FollowStaticContactOutcome outcome = w.resolve();
    EXPECT_EQ(debug_text(outcome), c.expected) << c.what;
    EXPECT_EQ(w.fx.random.state, draws) << c.what;
    if (e != nullptr) {
      EXPECT_EQ(w.follower().velocity_raw(), velocity) << c.what;
    }
  }
}

// The following owner's frame runs the contact after its walk: a lethal
// one ends the owner and hands the follower to its dying owner; a refused
// one keeps the owner and says so.
TEST(Type17FollowStaticContact, TheFollowingFrameHandsALethalContactToTheDyingAndKeepsARefusedOne) {
  {
    Type17FollowContactWorld w;
    // With one point of health left, any health damage from the contact is lethal.
    w.health(1);
    const auto ticked = w.tick();
    // The tick still reports Following although the actor died in it; the death shows only in the
    // missing successor and the dying owner.
    ASSERT_EQ(ticked.outcome.kind, TickKind::Following) << type17_follow_beacons_production::debug_text(ticked.outcome);
    EXPECT_FALSE(ticked.successor) << "the following owner ends with the follower's death";
    ASSERT_TRUE(ticked.dying);
    EXPECT_EQ(ticked.dying->entity_id, FOLLOWER);
    EXPECT_EQ(health_of(w), 0u);
    EXPECT_NE(w.follower().state_flags.value & 0x4000u, 0u) << "dying";
    const auto* primary = w.follower().actor_task_state(ActorTaskSlot::Primary);
    ASSERT_NE(primary, nullptr);
    // The primary slot has changed family as well, so the actor's own task state agrees with the
    // owner handed over.
    EXPECT_NE(primary->get_if<ActorTaskRuntimeFamily::CommonDying>(), nullptr);
  }
  {
    Type17FollowContactWorld w;
    w.health(1);
    // A death the attachment refuses: nothing of the damage is written.
    w.follower().checked_hit.sound_attachment_state = 1;
    const auto ticked = w.tick();
    ASSERT_EQ(ticked.outcome.kind, TickKind::Blocked);
    // The whole text is compared, which also pins the stage of the refusal: the damage got as far
    // as Death.
    EXPECT_EQ(type17_follow_beacons_production::debug_text(ticked.outcome),
              "Blocked { entity_id: 5, static contact: CollisionDamage(RuntimeMismatch(\"death attachment\") in Death) }");
    ASSERT_TRUE(ticked.successor) << "the owner is kept";
    // The kept owner equals the one that entered the tick, so a refused contact does not advance
    // it.
    EXPECT_EQ(std::get<Type17FollowBeaconsFollowingOwner>(ticked.successor->form), w.owner);
    EXPECT_FALSE(ticked.dying);
    EXPECT_EQ(health_of(w), 1u);
  }
  {
    // Without the level's objects no contact runs.
    Type17FollowContactWorld w;
    // One point of health would expose a contact that ran after all, as the first block shows.
    w.health(1);
    // Calls the scheduler's tick directly, with effects, terrain and 20000 microseconds (20 ms)
    // but no level objects among the inputs.
    const auto ticked = type17_follow_beacons_production::tick_type17_follow_beacons_scheduler_owner(
        {w.owner, FOLLOWER}, w.store, {.fx = w.fx, .terrain = w.terrain(), .elapsed_micros = 20000});
    EXPECT_EQ(ticked.outcome.kind, TickKind::Following);
    EXPECT_TRUE(ticked.successor);
    EXPECT_EQ(health_of(w), 1u);
  }
}

}  // namespace
}  // namespace qel_game::type17_static_contact_live
