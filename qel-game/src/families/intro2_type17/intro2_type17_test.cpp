/*
 * Drives type-17 owners through adoption, parking and ticking in a small test world. The tick
 * tests adopt an owner, alter the actor, the store or the owner itself, then check the outcome
 * together with the owner handed back. What remains tells the outcomes apart: a drop leaves no
 * owner, while a block after the scheduler prefix leaves a parked one. Tests that need a frame to
 * advance clear the tasks bit first, since a full frame here reaches the world step and blocks
 * there for want of a loaded level.
 */
#include "qel_game/families/intro2_type17/intro2_type17.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/families/intro2_type17/native.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/type17_world.hpp"

namespace qel_game::intro2_type17 {
namespace {

using Kind = Type17TickOutcome::Kind;
constexpr std::uint32_t ID = 3;
// State bit 17 (1 << 17 = 0x20000). With it cleared the frame commits only the motion and runs no
// task.
constexpr std::uint32_t TASKS_BIT = 0x20000;

// Each test, and each case of a table, builds its own instance, so a change to the store, the
// actor or its type's row never leaks into the next case.
struct Ticking : testkit::Type17World {
  world_fx::WorldFx effects;
  Ticking() {
    EXPECT_TRUE(born17(ID, 12));
    actor().state_flags.value |= 1u << 25;  // in view: its prefix is due every frame
  }
  entity::Entity& actor() { return *store.find_entity(ID); }
  // The frame points into this fixture, so it must not outlive it. 20000 microseconds is a step of
  // 20 ms.
  Type17Frame frame() { return {.world = &effects, .terrain = &terrain, .frame_micros = 20000, .tick = 300}; }
  // Adopts the actor as it stands now. A refusal is recorded as a test failure and an empty owner
  // is returned, so the calling test carries on instead of dereferencing an error.
  Intro2Type17Owner owner() {
    auto adopted = adopt(store, ID);
    EXPECT_TRUE(adopted) << (adopted ? "" : debug_text(adopted.error()));
    return adopted.value_or(Intro2Type17Owner{});
  }
  // The actor running the behaviour class `c` in style `variant`.
  void behaving(std::uint32_t c, std::uint32_t variant) {
    // The program pointer is dereferenced unchecked, so `c` must be a class that has a behaviour
    // program. The style is written afterwards because the fresh selection makes its own choice.
    auto context = entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*entity_behavior::behavior_program(c));
    ASSERT_TRUE(context);
    context->style_table_index_raw_at_0x10 = variant;
    actor().behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(*context);
  }
};

// An empty result string stands for a successful adoption. Class 10 shows that the style matters
// as well as the class: styles 0 and 1 are taken, style 2 is refused with the actor's id, type and
// spawn index in the block.
TEST(Type17Adoption, TakesTheThreeBehavioursButNotTheSecondRunAwayForm) {
  const struct {
    std::uint32_t c, variant;
    std::string result;
  } cases[] = {
      {33, 0, ""}, {9, 0, ""}, {10, 0, ""}, {10, 1, ""}, {10, 2, "UnsupportedRunAway2 { entity_id: 3, entity_type: 17, spawn_index: 12 }"},
      {7, 0, "Graph"},
  };
  for (const auto& c : cases) {
    Ticking w;
    w.behaving(c.c, c.variant);
    const auto adopted = adopt(w.store, ID);
    EXPECT_EQ(adopted ? std::string() : debug_text(adopted.error()), c.result) << c.c << "/" << c.variant;
  }
  Ticking w;
  // No actor was born under id 99, so the lookup itself ends in `Allocation`, before a behaviour
  // could matter.
  EXPECT_EQ(debug_text(adopt(w.store, 99).error()), "Allocation");
}

TEST(Type17Allocation, TheLeaseIsReadFromTheReceiptTheCheckPassed) {
  Ticking w;
  EXPECT_EQ(authenticated_receipt(w.actor()).lease, w.store.actor_lease(ID));
  // The check has to pass before the receipt is read: `authenticated_receipt` reports no error
  // value, it throws a fatal stop when there is no receipt.
  EXPECT_TRUE(type17_manager_allocation_authenticates(w.store, ID));
  // An actor that kept no receipt fails the check; reading its receipt anyway is a broken condition.
  w.actor().intro2_type17->allocation.reset();
  EXPECT_FALSE(type17_manager_allocation_authenticates(w.store, ID));
  try {
    (void)authenticated_receipt(w.actor());
    // Reached only if the read returned normally, which would mean that the precondition is no
    // longer enforced.
    ADD_FAILURE() << "no stop";
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_STREQ(stop.what(), "authenticated receipt");
  }
}

TEST(Type17Tick, AParkedOwnerWaitsAndRunsNoFrame) {
  Ticking w;
  const auto parked = adopt_blocked_prefix(w.store, ID);
  ASSERT_TRUE(parked);
  EXPECT_TRUE(parked->blocked_prefix);
  // A copy by value, so that the comparisons below see anything the tick writes to the live actor.
  const entity::Entity before = w.actor();
  const Type17Tick ticked = tick_intro2_type17(w.store, *parked, w.frame());
  EXPECT_EQ(ticked.outcome.kind, Kind::Pending);
  // The parked owner comes back unchanged, so a later tick waits again rather than running the
  // frame a second time.
  EXPECT_EQ(ticked.owner, parked);
  EXPECT_EQ(w.actor().scheduler_clock, before.scheduler_clock);
  EXPECT_EQ(w.actor().position, before.position);
}

// Each case makes the owner stale in one way only. The first alters the owner: adding 1 << 32 to
// the token changes its high word and leaves the low 32 bits as they were. The others alter the
// actor after it was adopted.
TEST(Type17Tick, AnOwnerThatNoLongerDescribesItsActorIsDropped) {
  const struct {
    const char* what;
    void (*change)(Ticking&, Intro2Type17Owner&);
  } cases[] = {
      {"adopted under another process counter", [](Ticking&, Intro2Type17Owner& o) { o.frame_token += 1ull << 32; }},
      {"another behaviour", [](Ticking& w, Intro2Type17Owner&) { w.behaving(10, 0); }},
      {"the actor gone", [](Ticking& w, Intro2Type17Owner&) { w.store.find_entity(ID)->live = 0; }},
      // Each writer of the context or the slots must leave the owner stale:
      // while the actor's view stamp is the owner's, only the lease is compared.
      {"its context written in place",
       [](Ticking& w, Intro2Type17Owner&) { (*w.actor().behavior_context.known_value())->style_table_index_raw_at_0x10 += 1; }},
      {"a task published", [](Ticking& w, Intro2Type17Owner&) {
         w.actor().actor_tasks.replace_prepared_with_retirement(
             actor_task_owner::ActorTaskSlot::Tertiary,
             actor_task_dispatcher::ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::RemoteBeamer>(1));
       }},
  };
  for (const auto& c : cases) {
    Ticking w;
    // Adoption must come before the change. Adopting afterwards would describe the changed actor
    // and the tick would find nothing stale.
    Intro2Type17Owner owner = w.owner();
    c.change(w, owner);
    const Type17Tick ticked = tick_intro2_type17(w.store, owner, w.frame());
    EXPECT_EQ(ticked.outcome.kind, Kind::Dropped) << c.what;
    EXPECT_FALSE(ticked.owner) << c.what;
  }
}

TEST(Type17Tick, AnActorBornUnderAnotherLeaseBlocksWithoutRunning) {
  Ticking w;
  const Intro2Type17Owner owner = w.owner();
  // The store moves to another lease while the actor keeps the receipt of its birth, so the two
  // disagree. The result is `Blocked` rather than `Dropped`, but the owner is lost all the same.
  w.store.lease_high_word += 1;
  const entity::Entity before = w.actor();
  const Type17Tick ticked = tick_intro2_type17(w.store, owner, w.frame());
  ASSERT_EQ(ticked.outcome.kind, Kind::Blocked);
  EXPECT_EQ(debug_text(*ticked.outcome.reason), "Allocation");
  EXPECT_FALSE(ticked.outcome.prefix_committed);
  EXPECT_FALSE(ticked.owner);
  EXPECT_EQ(w.actor().scheduler_clock, before.scheduler_clock);
}

TEST(Type17Tick, AFrameThatRanButCannotBeAdoptedAgainDropsItsActorAndKeepsItsWrites) {
  Ticking w;
  // Outside the family's behaviours its owner still matches it, so its
  // frame runs: without its tasks bit, only the motion.
  Intro2Type17Owner owner = w.owner();
  // Class 7 is one that adoption refuses with `Graph`, so the adoption that follows the frame must
  // fail.
  w.behaving(7, 0);
  // Copies the actor's new context into the owner. Without this the owner would be stale and
  // dropped before its frame ran, and the motion checked below would never happen.
  owner.behavior_context = *(*w.actor().behavior_context.known_value());
  w.actor().state_flags.value &= ~TASKS_BIT;
  // A velocity along the third axis makes the frame's write visible as a change of `position[2]`.
  w.actor().velocity = {0.0f, 0.0f, 4.0f};
  const float z = w.actor().position[2];
  const Type17Tick ticked = tick_intro2_type17(w.store, owner, w.frame());
  EXPECT_EQ(ticked.outcome.kind, Kind::Dropped);
  EXPECT_EQ(ticked.outcome.entity_id, ID);
  EXPECT_FALSE(ticked.owner);
  EXPECT_NE(w.actor().position[2], z) << "the frame's motion stays";
}

TEST(Type17Tick, AMotionOnlyFrameAdvancesWithoutItsTasks) {
  Ticking w;
  w.actor().state_flags.value &= ~TASKS_BIT;
  const Type17Tick ticked = tick_intro2_type17(w.store, w.owner(), w.frame());
  EXPECT_EQ(ticked.outcome.kind, Kind::Advanced);
  EXPECT_EQ(ticked.outcome.entity_id, ID);
  EXPECT_FALSE(ticked.outcome.callback_enabled);
  EXPECT_FALSE(ticked.outcome.reason);
  // The flag speaks only of blocked frames, so it stays false here even though the frame ran to
  // its end.
  EXPECT_FALSE(ticked.outcome.prefix_committed);
  ASSERT_TRUE(ticked.owner);
  EXPECT_FALSE(ticked.owner->blocked_prefix);
  // The successor is the owner a fresh adoption gives, every word of it.
  const auto fresh = adopt(w.store, ID);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*ticked.owner, *fresh);
}

TEST(Type17Tick, ABlockAfterThePrefixParksTheOwner) {
  Ticking w;
  // The world step finds no level loaded: the frame blocks after its prefix
  // and its walk.
  const Type17Tick ticked = tick_intro2_type17(w.store, w.owner(), w.frame());
  ASSERT_EQ(ticked.outcome.kind, Kind::Blocked);
  EXPECT_TRUE(ticked.outcome.prefix_committed);
  ASSERT_TRUE(ticked.owner);
  EXPECT_TRUE(ticked.owner->blocked_prefix);
  // A second tick proves that the returned owner really is parked: the actor's frame is not tried
  // again.
  EXPECT_EQ(tick_intro2_type17(w.store, *ticked.owner, w.frame()).outcome.kind, Kind::Pending);
}

TEST(Type17Tick, ABlockBeforeThePrefixKeepsTheOwnerRunning) {
  Ticking w;
  const Intro2Type17Owner owner = w.owner();
  // Marks state bit 27 as unknown without touching its value. The frame refuses to read an unknown
  // bit, and it does so before the prefix is written back.
  w.actor().state_flags.known_mask &= ~0x8000000u;
  const Type17Tick ticked = tick_intro2_type17(w.store, owner, w.frame());
  ASSERT_EQ(ticked.outcome.kind, Kind::Blocked);
  EXPECT_EQ(debug_text(*ticked.outcome.reason), "Runtime(\"state bits\")");
  EXPECT_FALSE(ticked.outcome.prefix_committed);
  // Nothing was committed, so the same owner may try the frame again on the next tick, unlike a
  // block after the prefix.
  EXPECT_EQ(ticked.owner, owner);
}

// The frame checks its type's row once and keeps the answer only while the
// row stays as it was: a write between two ticks, through the row or through
// the whole table, is seen by the next tick, and so is the row put back.
TEST(Type17Tick, AChangeToTheTypesRowIsSeenByTheNextTick) {
  struct Case {
    const char* what;
    void (*spoil)(entity::TypeMetadataTable&);
  };
  const Case CASES[] = {
      {"a value of the row", [](entity::TypeMetadataTable& rows) { rows[17].mass += 1; }},
      {"a value written through the rows as a vector",
       [](entity::TypeMetadataTable& rows) {
         // Takes the table as a plain vector reference, so the write goes through no member of the
         // table's own.
         std::vector<entity::EntityTypeRuntimeMetadata>& v = rows;
         v[17].initial_health.reset();
       }},
      {"the rows replaced",
       [](entity::TypeMetadataTable& rows) { rows = std::vector<entity::EntityTypeRuntimeMetadata>(rows.size()); }},
      {"a row of the rows walked in place",
       [](entity::TypeMetadataTable& rows) {
         for (entity::EntityTypeRuntimeMetadata& row : rows) row.capability_flags ^= 1;
       }},
  };
  for (const Case& c : CASES) {
    Ticking w;
    w.actor().state_flags.value &= ~TASKS_BIT;  // motion-only frames: nothing but the checks and the motion
    // A full copy of the table, taken before the first tick, from which the row is later put back.
    const entity::TypeMetadataTable kept = w.store.type_metadata;
    // This tick has to advance first: it passes the row's check, so an answer exists that the
    // later write must invalidate.
    Type17Tick ticked = tick_intro2_type17(w.store, w.owner(), w.frame());
    ASSERT_EQ(ticked.outcome.kind, Kind::Advanced) << c.what;
    c.spoil(w.store.type_metadata);
    // Continues from the successor owner. A remembered answer used without regard to the write
    // would let this tick advance.
    ticked = tick_intro2_type17(w.store, *ticked.owner, w.frame());
    ASSERT_EQ(ticked.outcome.kind, Kind::Blocked) << c.what;
    EXPECT_NE(debug_text(*ticked.outcome.reason).find("Metadata"), std::string::npos) << c.what;
    ASSERT_TRUE(ticked.owner) << c.what;
    w.store.type_metadata = kept;
    // The refusal must not be remembered either: with the row restored, the owner kept by the
    // blocked tick advances again.
    EXPECT_EQ(tick_intro2_type17(w.store, *ticked.owner, w.frame()).outcome.kind, Kind::Advanced) << c.what;
  }
}

}  // namespace
}  // namespace qel_game::intro2_type17
