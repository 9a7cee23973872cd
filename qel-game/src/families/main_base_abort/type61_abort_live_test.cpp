/*
 * These tests check how a type-60 ring dies in the base abort, first by calling the death function
 * directly and then through the sweep's dispatch. Each test builds a world around one fresh ring
 * and keeps the receipt of its construction, from which the handle, entity id and task id of the
 * scheduler owner are taken. A test then alters the ring, its effect record or its owner, runs the
 * death, and compares the returned record or refusal with the entity, the ring effects and the
 * terminal queue. The dispatch tests add a scheduler, so that the owner is taken out of it instead
 * of being passed in.
 */
#include "qel_game/families/main_base_abort/type61_abort_live.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/main_base_abort/main_base_abort_production.hpp"
#include "qel_game/scheduler/main_base_abort.hpp"
#include "qel_game/population/type60_exploding_ring_live.hpp"
#include "testkit/in_play_world.hpp"

namespace qel_game::type61_abort_live::type61_abort_live_test {
namespace {

using entity::Entity;
using K = Type60RingDeathRefusalKind;
using P = entity::type60_exploding_ring_live::Type60ConstructionProvenance;
using actor_task_owner::ActorTaskSlot;
namespace ring_live = entity::type60_exploding_ring_live;

constexpr std::uint32_t RING = 60;

// A world with one fresh ring of `provenance`, its route, remote, dying and
// destroy bits marked and clear as the sweep finds them in play.
struct RingWorld {
  testkit::InPlayWorld w{61, {{RING, testkit::exploding_ring_type()}},
                         testkit::terrain_grid(testkit::flat_terrain(2, -2000))};
  std::uint32_t id = 0;
  std::uint64_t handle = 0;
  ring_live::Type60ExplodingRingReceipt receipt;

  // Throws instead of asserting, because gtest's fatal assertions return from the enclosing
  // function and cannot be used in a constructor.
  explicit RingWorld(P provenance = P::Class49ExplosionTail) {
    const auto built = ring_live::construct_type60_exploding_ring_with_allocator(
        w.manager, ring_live::pack_ring_position({0x4000, 0x0100, 0x5000}, provenance), &w.level(), w.world_fx);
    if (!built) throw std::runtime_error("the ring fixture was not built");
    receipt = *built;
    id = built->allocation.entity_id;
    handle = built->allocation.frame_token;
    auto& s = ring().state_flags;
    // A bit can be trusted only when it is set in known_mask, so each bit is made known first and
    // then cleared in the value. The refusal cases below undo one half of this: dropping the known
    // bit gives an unresolved refusal, while setting the value gives a state the death must act
    // on.
    s.known_mask |= 0x10001000u | 0x80000000u | 0x4000u | 0x100000u;
    s.value &= ~(0x10001000u | 0x80000000u | 0x4000u | 0x100000u);
  }
  // Looks the ring up anew on each call and dereferences the result unchecked, so it may be used
  // only while the entity is still in the manager. The death merely queues the removal, which is
  // why the tests can still read the ring afterwards.
  Entity& ring() { return *w.manager.find_entity(id); }
  // Sequence 1 agrees with a freshly built task; the case that moves the task's next callback
  // sequence to 2 is refused with this same lease.
  Type60ExplodingRingProductionOwner lease() const {
    return {.actor = handle, .entity_id = id, .task_id = receipt.lease.task_id, .task_sequence = 1};
  }
  // Calls the death directly without a scheduler, so the caller decides whether an owner is
  // present.
  auto die(const std::optional<Type60ExplodingRingProductionOwner>& lease) {
    return apply_main_base_abort_type60_ring_death(w.manager, handle, id, lease, w.world_fx);
  }
};

TEST(MainBaseAbortType60RingDeath, SilencesAFreshRingAndQueuesItsRemoval) {
  // A ring of the default provenance may die with or without its owner, and both ways must give
  // the same record. The hard-water provenance in the refusal table does need one.
  for (const bool with_lease : {false, true}) {
    SCOPED_TRACE(with_lease ? "with its scheduler owner" : "without an owner");
    RingWorld r;
    EXPECT_EQ(r.ring().health_state, entity::RetailRuntimeValue<std::uint32_t>::known(1)) << "born with its type's health";
    const auto died = r.die(with_lease ? std::optional(r.lease()) : std::nullopt);
    ASSERT_TRUE(died) << debug_text(died.error());
    // The whole record is compared at once. The word 0xFFFF goes with a ring still attached to its
    // task; the detached test further down zeroes the effect's frame_word and gets 0 here instead.
    EXPECT_EQ(died->record, (Type60RingDeathRecord{.kind = 2,
                                                   .entity_id = r.id,
                                                   .detached = false,
                                                   .ring_word = 0xFFFF,
                                                   .handle = r.handle,
                                                   .task_id = r.receipt.lease.task_id}));
    const Entity& e = r.ring();
    EXPECT_EQ(e.health_state, entity::RetailRuntimeValue<std::uint32_t>::known(0));
    // The mask 0x164000 covers the dying bit 0x4000 and the three removal bits 0x160000. The
    // result 0x104000 means dying and 0x100000 are set while 0x40000 and 0x20000 are clear, and
    // the next check requires all four to be known.
    EXPECT_EQ(e.state_flags.value & 0x164000u, 0x104000u);
    EXPECT_EQ(e.state_flags.known_mask & 0x164000u, 0x164000u);
    for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
      EXPECT_FALSE(e.actor_tasks.task_in_slot(slot));
    }
    const auto* context = e.behavior_context.known_value();
    // Two levels have to hold: the pointer is null when the context is unresolved, and the
    // optional behind it is empty when the actor is known to have none.
    ASSERT_TRUE(context != nullptr && *context);
    ASSERT_NE((*context)->descriptor.program(), nullptr);
    EXPECT_EQ((*context)->descriptor.program()->name, "Die Quietly");
    EXPECT_TRUE(r.w.world_fx.exploding_rings.empty());
    EXPECT_EQ(r.w.manager.actor_terminal_queue, std::vector<std::uint32_t>{r.id});
    // The ring is the only actor in this world, so the sweep has nothing to go on to.
    EXPECT_EQ(died->successor.kind, main_base_type54_abort::AbortSuccessorKind::NoSuccessor);

    // Dispatched again, the ring is already dying and nothing changes.
    const auto again = r.die(std::nullopt);
    ASSERT_TRUE(again);
    // Kind 1 is the answer for a ring that is already dying, as against kind 2 for a death carried
    // out. The queue length shows that the removal was not entered twice.
    EXPECT_EQ(again->record.kind, 1);
    EXPECT_EQ(r.w.manager.actor_terminal_queue.size(), 1u);
  }
}

TEST(MainBaseAbortType60RingDeath, ARingOfThePeerOrAlreadyDyingEndsUntouched) {
  RingWorld r;
  // The fixture already marked this bit as known, so setting the value alone is enough to make the
  // ring a remote one. The death then ends with kind 0, a success and not a refusal.
  r.ring().state_flags.value |= 0x80000000u;
  const auto died = r.die(std::nullopt);
  ASSERT_TRUE(died);
  EXPECT_EQ(died->record.kind, 0);
  EXPECT_EQ(r.w.world_fx.exploding_rings.size(), 1u);
  EXPECT_TRUE(r.w.manager.actor_terminal_queue.empty());
}

TEST(MainBaseAbortType60RingDeath, RefusesEachBrokenConditionWithoutChangingAnything) {
  // One broken condition: the change is applied to a fresh world, and the two defaulted fields
  // choose the owner passed in and the provenance the ring is built with.
  struct Case {
    const char* what;
    std::function<void(RingWorld&)> change;
    K kind;
    bool with_lease = false;
    P provenance = P::Class49ExplosionTail;
  };
  // Each row breaks one condition, so the refusal kind shows which check caught it. Resizing the
  // metadata to 60 leaves indexes 0 to 59, which puts type 60 just out of range. Rows with an
  // empty change get their fault from the provenance or from the owner altered in the loop.
  const Case cases[] = {
      {"a route bit set", [](RingWorld& r) { r.ring().state_flags.value |= 0x1000u; }, K::NotOrdinaryRoute},
      {"a spawned ring", [](RingWorld& r) { r.ring().creation_kind = 1; }, K::UnsupportedEntityType},
      {"an unresolved provenance", [](RingWorld& r) { r.ring().type60_provenance = 3; },
       K::ConstructionProvenanceMismatch},
      {"remote bit unknown", [](RingWorld& r) { r.ring().state_flags.known_mask &= ~0x80000000u; },
       K::RemoteOwnershipUnresolved},
      {"dying bit unknown", [](RingWorld& r) { r.ring().state_flags.known_mask &= ~0x4000u; }, K::DyingStateUnresolved},
      {"too few types", [](RingWorld& r) { r.w.manager.type_metadata.resize(60); }, K::TypeMetadataUnavailable},
      {"another ring record", [](RingWorld& r) { r.w.manager.type_metadata[RING].model_slots[2] = 9; },
       K::TypeMetadataMismatch},
      {"another model", [](RingWorld& r) { r.ring().model_slots[3] = 132; }, K::LiveModelMismatch},
      {"hurt", [](RingWorld& r) { r.ring().health_state = entity::RetailRuntimeValue<std::uint32_t>::known(2); },
       K::ConstructorStateMismatch},
      {"an unresolved context",
       [](RingWorld& r) {
         r.ring().behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::unresolved();
       },
       K::CurrentBehaviorContextMismatch},
      {"its ring moved away",
       [](RingWorld& r) {
         auto& record = static_cast<ring_live::Type60ExplodingRingRecord&>(r.w.world_fx.exploding_rings[0].record());
         record.x += 1.0f;
       },
       K::PresentationStateMismatch},
      {"a second task",
       [](RingWorld& r) {
         // The primary slot keeps the ring's own task, so a task in the secondary slot breaks the
         // state the initializer leaves behind.
         r.ring().actor_tasks.replace_prepared_with_retirement(
             ActorTaskSlot::Secondary,
             entity::ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::ExplodingRing>(
                 Type60ExplodingRingTaskState{}));
       },
       K::InitializerTaskStateMismatch},
      {"a hard-water ring without its owner", [](RingWorld&) {}, K::SchedulerOwnerMissing, false,
       P::HardWaterModerate},
      {"an owner of another task", [](RingWorld&) {}, K::SchedulerOwnerTaskLeaseMismatch, true},
      {"an owner a frame behind",
       [](RingWorld& r) {
         // The task now expects callback 2 while the lease still says 1.
         auto* state = r.ring().actor_tasks.state_mut(r.receipt.lease.task_id);
         state->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::ExplodingRing>()->next_callback_sequence = 2;
       },
       K::SchedulerOwnerSequenceMismatch, true},
      {"destroy bit unknown", [](RingWorld& r) { r.ring().state_flags.known_mask &= ~0x100000u; },
       K::DeferredDestroyStateUnresolved},
      {"destroy bit set", [](RingWorld& r) { r.ring().state_flags.value |= 0x100000u; },
       K::DeferredDestroyAlreadyPending},
      {"already queued", [](RingWorld& r) { r.w.manager.queue_actor_deferred_destroy(r.id); },
       K::DeferredDestroyAlreadyQueued},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RingWorld r(c.provenance);
    c.change(r);
    std::optional<Type60ExplodingRingProductionOwner> lease;
    if (c.with_lease) lease = r.lease();
    // Dereferences the lease, so a row of this kind has to set with_lease.
    if (c.kind == K::SchedulerOwnerTaskLeaseMismatch) lease->task_id += 1;
    // The copies are taken after the change and before the death, so the comparison shows only
    // what the refused call did.
    const std::vector<Entity> before(r.w.manager.entities().begin(), r.w.manager.entities().end());
    const std::size_t rings = r.w.world_fx.exploding_rings.size();
    const auto queued = r.w.manager.actor_terminal_queue;
    const auto died = r.die(lease);
    ASSERT_FALSE(died);
    EXPECT_EQ(died.error().kind, c.kind) << debug_text(died.error());
    EXPECT_TRUE(std::ranges::equal(r.w.manager.entities(), before));
    EXPECT_EQ(r.w.world_fx.exploding_rings.size(), rings);
    EXPECT_EQ(r.w.manager.actor_terminal_queue, queued);
  }
}

TEST(MainBaseAbortType60RingDeath, ARingThatRanDetachedFromItsTaskDiesDetached) {
  RingWorld r;
  Entity& e = r.ring();
  // Clearing the slot alone is not enough: the context must also be known to be absent, since an
  // unresolved one is refused, and the effect's frame word is set to 0 to be found again in the
  // record.
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary);
  e.behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
  static_cast<ring_live::Type60ExplodingRingRecord&>(r.w.world_fx.exploding_rings[0].record()).frame_word = 0;
  // A ring without a task cannot have a scheduler owner, so passing one is refused. The same ring
  // then dies without it, which also shows that the refusal left it fit to die.
  const auto unexpected = r.die(r.lease());
  ASSERT_FALSE(unexpected);
  EXPECT_EQ(unexpected.error().kind, K::SchedulerOwnerUnexpected);
  const auto died = r.die(std::nullopt);
  ASSERT_TRUE(died) << debug_text(died.error());
  EXPECT_TRUE(died->record.detached);
  EXPECT_EQ(died->record.ring_word, 0);
  EXPECT_FALSE(died->record.task_id);
}

// The sweep's dispatch of the fixture's ring with `scheduler`.
main_base_abort_production::MainBaseAbortDispatch dispatch_ring(
    RingWorld& r, specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler) {
  using namespace main_base_abort_production;
  // The sweep's state is built new for each call, so one dispatch cannot influence the next.
  std::optional<MainBaseAbortActorLease> origin;
  GeometrySnapshot snapshot;
  MainBaseAbortRadialCustody custody;
  MainBaseAbortCounters counters;
  MainBaseAbortActorObservation actor;
  actor.lease = {r.handle, r.id};
  actor.entity_type = RING;
  return dispatch_ordinary_actor({.actor = actor,
                                  .terminal_origin = origin,
                                  .store = r.w.manager,
                                  .snapshot = snapshot,
                                  .custody = custody,
                                  .fx = r.w.world_fx,
                                  .scheduler = scheduler,
                                  .counters = counters});
}

// The sweep's dispatch of a ring: the ring's owner comes out of the
// scheduler for the death, and goes back only while a successor's kind
// leads the outcome (0 or 1); the last ring's owner stays out.
TEST(MainBaseAbortType60RingDeath, TheDispatchTakesTheRingsOwnerForItsDeath) {
  using namespace main_base_abort_production;
  for (const bool followed : {false, true}) {
    SCOPED_TRACE(followed ? "a ring follows" : "the last ring");
    RingWorld r;
    if (followed) {
      ASSERT_TRUE(ring_live::construct_type60_exploding_ring_with_allocator(
          r.w.manager, ring_live::pack_ring_position({0x4400, 0x0100, 0x5000}, P::Class49ExplosionTail), &r.w.level(),
          r.w.world_fx));
      auto& next = r.w.manager.entities().back();
      // The second ring did not go through the fixture's constructor, so its route bits are marked
      // known here.
      r.w.manager.find_entity(next.id)->state_flags.known_mask |= 0x10001000u;
    }
    sched::SpecializedActorTaskScheduler scheduler;
    ASSERT_TRUE(scheduler.register_type60_exploding_ring(r.receipt.lease));
    const MainBaseAbortDispatch d = dispatch_ring(r, scheduler);
    const Ok* ok = std::get_if<Ok>(&d);
    ASSERT_NE(ok, nullptr) << std::get<DispatchFailure>(d).debug();
    EXPECT_EQ(ok->action_code, 33);
    // The removal is deferred: the ring is queued but still in the manager when the dispatch
    // returns.
    EXPECT_TRUE(ok->still_present);
    EXPECT_EQ(r.w.manager.actor_terminal_queue, std::vector<std::uint32_t>{r.id});
    EXPECT_EQ(scheduler.find_owner(r.id) != nullptr, followed);

    // A ring the scheduler holds under another lease is not the abort's to take.
    RingWorld other;
    sched::SpecializedActorTaskScheduler stale;
    auto lease = other.receipt.lease;
    // Adding 2^32 changes only the upper half of the token, so a comparison of the low 32 bits
    // alone would still accept this lease.
    lease.actor.frame_token += std::uint64_t{1} << 32;
    ASSERT_TRUE(stale.register_type60_exploding_ring(lease));
    const MainBaseAbortDispatch refused = dispatch_ring(other, stale);
    const DispatchFailure* failure = std::get_if<DispatchFailure>(&refused);
    ASSERT_TRUE(failure != nullptr && failure->block);
    EXPECT_EQ(failure->block->reason, MainBaseAbortActorCallbackBlock::Type60Custody);
    // The dispatch was blocked before the death, so the ring's effect is still in the world.
    EXPECT_EQ(other.w.world_fx.exploding_rings.size(), 1u);
  }
}

}  // namespace
}  // namespace qel_game::type61_abort_live::type61_abort_live_test
