/*
 * Drives the takeover of a body by the player's craft through hand-built worlds and checks both
 * ways it can end. Each world joins an entity store, a scheduler of actor task owners and effects
 * with a random generator, and the takeover works on all three, so the checks look at each of them
 * afterwards. A success yields a Possession and a refusal a TakeoverHeld that must leave the world
 * unchanged. The last tests call the smaller helpers directly: clearing a body's tasks from inside
 * a running task, the smoke draw and the stop report.
 */
#include "qel_game/families/player_craft/possession/takeover.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/intro2_type17/intro2_type17.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/type17_world.hpp"

namespace qel_game::possession::takeover_test {
namespace {

namespace sat = specialized_actor_task_production;
using actor_task_owner::ActorTaskSlot;
using Kind = TakeoverHeld::Kind;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;

constexpr std::uint32_t PLAYER = 9;
constexpr std::uint32_t BODY = 12;
constexpr std::uint32_t OTHER = 13;

// The id goes in twice, to the acquiring owner and to the owner around it, so both name the same
// body. The scheduler checks read it back through entity_id().
sat::SpecializedActorTaskOwner follower_of(std::uint32_t id) {
  return sat::SpecializedActorTaskOwner::make<sat::SpecializedActorTaskFamily::Type17FollowBeacons>(
      Type17FollowBeaconsOwner{Type17FollowBeaconsAcquiringOwner{1, 2, id}, id});
}

// Both lookups are dereferenced unchecked, so the class must have a program and the selection must
// succeed. Two calls must give equal contexts: the first test compares a fresh one with the
// context the takeover saved.
entity_behavior::BehaviorContextRuntime follow_beacons() {
  return *entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(
      *entity_behavior::behavior_program(entity_behavior::behavior_class::FOLLOW_BEACONS));
}

// Makes the hold known and non-empty. The cargo id need not exist in the store; the tests use 20,
// which no entity here has.
void carry(entity::Entity& body, std::uint32_t cargo) {
  body.sub_j_runtime = entity::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(
      sub_j_attachment::SubJAttachmentRuntime{.ids = {cargo}, .capacity = 2});
}

// A player craft, a beacon-following type-17 body with two tasks and a
// second follower, each with its scheduler owner.
struct World {
  entity::EntityManager store;
  sat::SpecializedActorTaskScheduler scheduler;
  world_fx::WorldFx fx;

  World() {
    store.append_live_entity(entity::Entity::unresolved_port_entity(PLAYER, 0, 46, 46));
    store.player_id = PLAYER;
    // Both followers are built alike, so a difference between them after a takeover comes from the
    // takeover alone.
    for (const std::uint32_t id : {BODY, OTHER}) {
      auto body = entity::Entity::unresolved_port_entity(id, 5, 17, 17);
      body.behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(follow_beacons());
      // A known nullopt is a hold known to be empty. A default RetailOptional is an unknown hold,
      // which the refusal table expects to be held as Carrying.
      body.sub_j_runtime = entity::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(std::nullopt);
      // Both slots are filled, so a takeover that cleared just one of them would be caught.
      body.actor_tasks.replace_prepared_with_retirement(
          ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::CaptureBeaconAcquisition>());
      body.actor_tasks.replace_prepared_with_retirement(
          ActorTaskSlot::Secondary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::CaptureBeaconAcquisition>());
      store.append_live_entity(body);
    }
    // The body's owner stands between two others, so its removal is tested in the middle of the
    // list. The refusal table also relies on this order when it erases the owner at index 1.
    scheduler.owners.push_back(follower_of(OTHER));
    scheduler.owners.push_back(follower_of(BODY));
    scheduler.owners.push_back(follower_of(OTHER));
    // A fixed start state lets the tests tell how often the generator was drawn by comparing
    // states.
    fx.random.state = 1;
  }
  entity::Entity& body() { return *store.find_entity(BODY); }
  auto take_over(std::uint32_t target = BODY) {
    return take_over_possession_target(store, scheduler, fx, PLAYER, target);
  }
};

TEST(PossessionTakeOver, StripsTheBodyOfItsOwnerAndTasksAndGivesItPlayerControl) {
  World w;
  const auto saved = follow_beacons();
  const auto outcome = w.take_over();
  // The message after << is evaluated only when the assertion fails, so std::get<TakeoverHeld>
  // does not throw on the successful path.
  ASSERT_TRUE(std::holds_alternative<Possession>(outcome)) << debug_text(std::get<TakeoverHeld>(outcome));
  const Possession& taken = std::get<Possession>(outcome);
  EXPECT_EQ(taken, (Possession{.saved_behavior = saved,
                               .possessed_entity_id = BODY,
                               .controller = PLAYER,
                               .time_left_ms = 60'000,
                               .allocation_checked = false,
                               .walk_stopped = false}));
  // Only the body's owner left; the others keep their order.
  ASSERT_EQ(w.scheduler.owners.size(), 2u);
  EXPECT_EQ(w.scheduler.owners[0].entity_id(), OTHER);
  EXPECT_EQ(w.scheduler.owners[1].entity_id(), OTHER);
  // Two draws of the world's generator.
  qel_formats::world_random::WorldRandom expected{1};
  // Starting from the same state 1 and stepping twice gives the state the world must have reached.
  // One draw more or less would shift every later random result.
  expected.next();
  expected.next();
  EXPECT_EQ(w.fx.random.state, expected.state);
  // The body runs Player Control, whose reselections take the craft's list, and has no tasks.
  const auto* context = w.body().behavior_context.known_value();
  // Two layers are checked in order: a null pointer means the context is not known, and an empty
  // optional means it is known to be absent. Only then may the context be dereferenced.
  ASSERT_TRUE(context != nullptr && context->has_value());
  ASSERT_NE((*context)->descriptor.program(), nullptr);
  EXPECT_EQ((*context)->descriptor.program()->name, "Player Control");
  EXPECT_EQ((*context)->choice_list_source,
            entity_behavior::RetailRuntimeValue<entity_behavior::BehaviorChoiceListSource>::known(
                entity_behavior::BehaviorChoiceListSource::record(46)));
  for (const auto slot : actor_task_owner::ACTOR_TASK_SLOTS) EXPECT_FALSE(w.body().actor_tasks.task_in_slot(slot));
  // Empty slots alone are not enough, because a wrapper can outlast its task's place in the slot,
  // as the callback test below shows.
  EXPECT_TRUE(w.body().actor_tasks.wrappers().empty());
  // The other follower is untouched.
  EXPECT_TRUE(w.store.find_entity(OTHER)->actor_tasks.task_in_slot(ActorTaskSlot::Primary));
}

TEST(PossessionTakeOver, TheOpeningWorldsOwnBodyIsRecordedAsChecked) {
  World w;
  // The lease is read from the store itself, so it matches the body's current allocation.
  w.body().intro2_type17_allocation = ActorLease{w.store.actor_lease(BODY), BODY};
  const auto taken = w.take_over();
  ASSERT_TRUE(std::holds_alternative<Possession>(taken));
  EXPECT_TRUE(std::get<Possession>(taken).allocation_checked);
  World stale;
  // Adding 1 << 32 changes only the upper half of the lease, so a comparison of the low 32 bits
  // would wrongly match. The stale lease does not refuse the takeover: std::get would throw if it
  // did.
  stale.body().intro2_type17_allocation = ActorLease{stale.store.actor_lease(BODY) + (1ull << 32), BODY};
  EXPECT_FALSE(std::get<Possession>(stale.take_over()).allocation_checked);
}

TEST(PossessionTakeOver, RefusalsLeaveTheWorldAsItWas) {
  // Each case changes a fresh world and names the target and the exact refusal expected. The
  // change is a plain function pointer, so its lambda cannot capture anything.
  struct Case {
    const char* name;
    void (*change)(World&);
    std::uint32_t target;
    TakeoverHeld held;
  };
  // Custody covers three different lacks: the body, its behaviour and its scheduler owner. Type
  // also carries the offending entity type, here 9.
  const Case cases[] = {
      {"no such body", [](World&) {}, 99, {Kind::Custody}},
      {"a person", [](World& w) { w.body().entity_type = 9; }, BODY, {Kind::Type, 9}},
      {"a body that carries a person it did not capture", [](World& w) { carry(w.body(), 20); }, BODY,
       {Kind::Carrying}},
      {"a body whose hold is not known",
       [](World& w) { w.body().sub_j_runtime = entity::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>{}; },
       BODY, {Kind::Carrying}},
      {"no behaviour",
       [](World& w) { w.body().behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>{}; },
       BODY, {Kind::Custody}},
      {"no scheduler owner", [](World& w) { w.scheduler.owners.erase(w.scheduler.owners.begin() + 1); }, BODY,
       {Kind::Custody}},
  };
  for (const Case& c : cases) {
    World w;
    c.change(w);
    // The copy is taken after the case's own change and before the takeover, so only what the
    // takeover does can show up as a difference.
    const entity::EntityManager store = w.store;
    const std::size_t owners = w.scheduler.owners.size();
    const auto outcome = w.take_over(c.target);
    ASSERT_TRUE(std::holds_alternative<TakeoverHeld>(outcome)) << c.name;
    EXPECT_EQ(std::get<TakeoverHeld>(outcome), c.held) << c.name;
    // The sizes are compared first because std::equal takes its length from the first range alone
    // and would read past the end of a shorter second one.
    EXPECT_TRUE(w.store.entities().size() == store.entities().size() &&
                std::equal(store.entities().begin(), store.entities().end(), w.store.entities().begin()))
        << c.name;
    EXPECT_EQ(w.scheduler.owners.size(), owners) << c.name;
    // The state is still the starting 1, so a refusal leaves no draw behind.
    EXPECT_EQ(w.fx.random.state, 1u) << c.name;
  }
  EXPECT_EQ(debug_text({Kind::Type, 9}), "Type(9)");
  EXPECT_EQ(takeover_held_line(12, {Kind::Custody}),
            "Possession Ray takeover held: FUN_004480E0 runs Player Control on the target's own body, which the port "
            "runs only on a Type17 with an empty hold or a native captor's captured body "
            "(docs/re/PLAYER_CRAFT.md#mind-control) (body 12: Custody)\n");
}

// Type-17 actors born by their own construction and adopted by their family,
// as a level holds them: the ray takes one from its family's owner.
struct BornType17World : testkit::Type17World {
  static constexpr std::uint32_t FIRST = 3;
  static constexpr std::uint32_t SECOND = 4;
  sat::SpecializedActorTaskScheduler scheduler;
  world_fx::WorldFx fx;

  BornType17World() {
    // EXPECT is used because gtest's ASSERT macros return from the function, which does not
    // compile in a constructor.
    EXPECT_TRUE(born17(FIRST, 12, 100.0f));
    EXPECT_TRUE(born17(SECOND, 13, 140.0f));
    store.append_live_entity(entity::Entity::unresolved_port_entity(PLAYER, 0, 46, 46));
    store.player_id = PLAYER;
  }
  // Call it after the actor's birth, since adoption looks the id up in the store. A failed ASSERT
  // leaves only this function: the caller runs on with one owner fewer.
  void own(std::uint32_t id, bool parked = false) {
    auto owner = parked ? intro2_type17::adopt_blocked_prefix(store, id) : intro2_type17::adopt(store, id);
    ASSERT_TRUE(owner) << intro2_type17::debug_text(owner.error());
    scheduler.owners.push_back(sat::SpecializedActorTaskOwner::make<sat::SpecializedActorTaskFamily::Intro2Type17>(*owner));
  }
  entity::Entity& actor(std::uint32_t id) { return *store.find_entity(id); }
};

TEST(PossessionTakeOver, TakesABornType17ActorFromItsFamilysOwner) {
  // Each round builds its own world, because a takeover uses up the second actor's owner. Only
  // that actor is parked; the first is adopted the ordinary way in both rounds.
  for (const bool parked : {false, true}) {
    BornType17World w;
    w.own(BornType17World::FIRST);
    w.own(BornType17World::SECOND, parked);
    const auto* before = w.actor(BornType17World::SECOND).behavior_context.known_value();
    ASSERT_TRUE(before != nullptr && before->has_value());
    // Copied by value before the takeover, since the pointer leads to the body's own context,
    // which the takeover replaces with Player Control.
    const entity_behavior::BehaviorContextRuntime saved = **before;
    // Shows that there is a task to remove; without it the empty slots checked later would prove
    // nothing.
    ASSERT_TRUE(w.actor(BornType17World::SECOND).actor_tasks.task_in_slot(ActorTaskSlot::Primary));
    const entity::Entity first = w.actor(BornType17World::FIRST);

    const auto outcome = take_over_possession_target(w.store, w.scheduler, w.fx, PLAYER, BornType17World::SECOND);
    ASSERT_TRUE(std::holds_alternative<Possession>(outcome)) << debug_text(std::get<TakeoverHeld>(outcome));
    const Possession& taken = std::get<Possession>(outcome);
    EXPECT_EQ(taken.possessed_entity_id, BornType17World::SECOND);
    EXPECT_EQ(taken.saved_behavior, saved);
    EXPECT_TRUE(taken.allocation_checked) << "an authored birth keeps its lease";
    // Its owner, parked or not, is gone; its neighbour keeps its own.
    ASSERT_EQ(w.scheduler.owners.size(), 1u);
    // The id tells which owner is left, which the count of one cannot.
    EXPECT_EQ(w.scheduler.owners[0].entity_id(), BornType17World::FIRST);
    entity::Entity& body = w.actor(BornType17World::SECOND);
    for (const auto slot : actor_task_owner::ACTOR_TASK_SLOTS) EXPECT_FALSE(body.actor_tasks.task_in_slot(slot));
    const auto* context = body.behavior_context.known_value();
    ASSERT_TRUE(context != nullptr && context->has_value());
    ASSERT_NE((*context)->descriptor.program(), nullptr);
    EXPECT_EQ((*context)->descriptor.program()->name, "Player Control");
    EXPECT_EQ(w.actor(BornType17World::FIRST), first);
  }
}

// A captor whose hold is its own captured body may still be taken over.
class CapturedChild final : public CaptorHold {
 public:
  // Answers 20 for whichever body is asked about, matching the cargo the test below puts in the
  // hold.
  std::optional<std::uint32_t> held_child(const entity::EntityManager&, std::uint32_t) const override { return 20; }
  std::optional<std::string> release_child(entity::EntityManager&, world_fx::WorldFx&, std::uint32_t, std::uint32_t,
                                           std::uint32_t) override {
    return std::nullopt;
  }
};

// The hold is the same as in the refused case of a carried person, cargo 20. Only the captor
// passed in differs, so it alone turns the refusal into a takeover.
TEST(PossessionTakeOver, ACaptorHoldingItsCapturedBodyIsTakenOver) {
  World w;
  carry(w.body(), 20);
  CapturedChild captor;
  EXPECT_TRUE(std::holds_alternative<Possession>(
      take_over_possession_target(w.store, w.scheduler, w.fx, PLAYER, BODY, captor)));
}

TEST(PossessBodyTasks, ATaskInItsCallbackKeepsItsDeadWrapperUntilTheCallbackEnds) {
  World w;
  const auto primary = *w.body().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  const auto context = *possessed_behavior_context(follow_beacons());
  // The takeover of the tasks happens while the primary task's own callback is running. Its
  // wrapper must still be found then, marked not alive, because the visit in progress has yet to
  // finish with it.
  w.body().actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, primary, [&](ActorTaskRuntime&) {
    possess_body_tasks(w.store, BODY, context);
    const auto* wrapper = w.body().actor_tasks.wrappers().find(primary);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_FALSE(wrapper->flags.alive);
  });
  // Finishing the visit gives a false result for the dead task and drops its wrapper, which leaves
  // the list empty.
  EXPECT_FALSE(w.body().actor_tasks.finish_exact_visit(primary));
  EXPECT_TRUE(w.body().actor_tasks.wrappers().empty());
}

TEST(PassivePlayerSmokes, BelowTwentyThousandOneFrameInTwo) {
  qel_formats::world_random::WorldRandom random{5};
  // The limit is exclusive: at exactly 20'000 there is no smoke and no draw, so the state stays 5.
  EXPECT_FALSE(passive_player_smokes(20'000, random));
  EXPECT_EQ(random.state, 5u);
  // Each draw smokes when bits 16 and up of the new state are even.
  for (int i = 0; i < 8; ++i) {
    // The copy draws ahead to predict the answer. A value of 0x20000 shifts down to 2, which is
    // even and smokes; 0x30000 gives 3 and does not. Equal states afterwards show that the call
    // drew exactly once.
    qel_formats::world_random::WorldRandom copy = random;
    const bool even = ((copy.next() >> 16) & 1u) == 0;
    EXPECT_EQ(passive_player_smokes(19'999, random), even) << i;
    EXPECT_EQ(random.state, copy.state) << i;
  }
}

TEST(PossessionStop, SaysItOnceARun) {
  // Both calls share this set, and the text is expected once for the two of them.
  std::set<std::string> reported;
  testing::internal::CaptureStderr();
  possession_stop(reported);
  possession_stop(reported);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Possession: a possessed body's pair walk stopped (its FUN_00447D70 pickup of a person, FUN_00443B50, is "
            "held); the rest of its walk this frame is skipped\n");
}

}  // namespace
}  // namespace qel_game::possession::takeover_test
