/*
 * Builds a live world holding one exploding ring and checks how its tick shrinks it, finishes it,
 * refuses it and gives it up. RingWorld keeps the world, the ring's id and its scheduler owner
 * together; the tick does not update that owner but returns a successor, so a test that ticks
 * twice stores it in between. The refusal tables start from a fresh world per row, break one
 * condition and compare the world before and after the tick. The last test goes through the
 * family's entry instead, where a refusal also ends the ring.
 */
#include "qel_game/families/type60_exploding_ring/tick.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/type60_exploding_ring/family.hpp"
#include "qel_game/population/type60_exploding_ring_live.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "testkit/in_play_world.hpp"

namespace qel_game::type60_exploding_ring::tick_test {
namespace {

using entity::Entity;
using Kind = Type60RingTickOutcome::Kind;
using Block = Type60ExplodingRingProductionBlock;
using Reason = Type60ExplodingRingProductionDrop::Reason;
using P = entity::type60_exploding_ring_live::Type60ConstructionProvenance;
using actor_task_owner::ActorTaskSlot;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
namespace ring_live = entity::type60_exploding_ring_live;
namespace sched = specialized_actor_task_production;

// This is both the entity type and the row in the type table, which is why a table cut to 60 rows
// no longer has one for the ring.
constexpr std::uint32_t RING = 60;

// A world with one ring just as its construction left it, of the first
// release's ring type (health 1, mass 1, capability word 64).
struct RingWorld {
  testkit::InPlayWorld w{61, {{RING, testkit::exploding_ring_type()}},
                         testkit::terrain_grid(testkit::flat_terrain(2, -2000))};
  std::uint32_t id = 0;
  Type60ExplodingRingProductionOwner owner;

  // A constructor cannot use the fatal test assertions, since they return from the function, so a
  // failed build is thrown and fails the test that way.
  explicit RingWorld(P provenance = P::Class49ExplosionTail) {
    const auto built = ring_live::construct_type60_exploding_ring_with_allocator(
        w.manager, ring_live::pack_ring_position({0x4000, 0x0100, 0x5000}, provenance), &w.level(), w.world_fx);
    if (!built) throw std::runtime_error("the ring fixture was not built");
    id = built->allocation.entity_id;
    // The task sequence keeps its default, which agrees with a new task's 1: the first tick is
    // accepted and hands back 2.
    owner = {.actor = built->allocation.frame_token, .entity_id = id, .task_id = built->lease.task_id};
  }
  // Looked up again on each call and not checked for null. It still works after a finish, which
  // queues the ring but leaves it in the store.
  Entity& ring() { return *w.manager.find_entity(id); }
  Type60ExplodingRingTaskState& task() {
    // Follows the fixture's owner, so it may be called just while that task is published and still
    // an exploding ring task; after a finish the slots are empty.
    return *ring().actor_tasks.state_mut(owner.task_id)->get_if<ActorTaskRuntimeFamily::ExplodingRing>();
  }
  // Index 0 is this ring because the fixture builds no other. It needs the record to be present,
  // so it cannot be used after a finish.
  ring_live::Type60ExplodingRingRecord& record() {
    return static_cast<ring_live::Type60ExplodingRingRecord&>(w.world_fx.exploding_rings.at(0).record());
  }
  // Both copies of the frame word have to change together: a record that disagrees with the task
  // gets the ring dropped with PresentationStateMismatch.
  void set_variable(std::uint16_t v) {
    task().control_output_1_raw = v;
    record().frame_word = v;
  }
  // Leaves the fixture's owner as it was. A second call without storing the returned owner would
  // be a frame behind and be dropped.
  Type60RingTickOutcome tick(std::uint32_t elapsed) {
    return tick_type60_exploding_ring_production_owner(w.manager, owner, elapsed, w.world_fx);
  }
};

TEST(Type60RingShrink, StepsAreClampedAndWholeMultiplesOf4096Micros) {
  struct Case {
    std::uint16_t variable;
    std::uint32_t elapsed;
    std::uint16_t clamped;
    std::uint32_t step;
  };
  // Worked through for 20000 µs from 0xFFFF: 20000 >> 12 is 4, 4 * 53248 is 212992, and >> 7 gives
  // 1664. The last row pins the 32-bit wrap: the product is too large and keeps 0xFFFF3000, so the
  // step is 33554016 and not the far larger unwrapped result.
  const Case cases[] = {
      {0xFFFF, 4095, 0xD000, 0},      // a short frame does not shrink the ring
      {0xFFFF, 4096, 0xD000, 416},    // 0xD000 >> 7
      {0xFFFF, 20000, 0xD000, 1664},  // four whole 4096-µs units
      {100, 20000, 0x1000, 128},      // a small variable shrinks as 4096 does
      {0x1000, 8192, 0x1000, 64},
      {0xD001, 4096, 0xD000, 416},
      {0x4000, 125000, 0x4000, 3840},  // 30 units
      {0xFFFF, 0xFFFFFFFF, 0xD000, (0xFFFFFu * 0xD000u) >> 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.variable << " after " << c.elapsed);
    EXPECT_EQ(type60_ring_clamped_variable(c.variable), c.clamped);
    EXPECT_EQ(type60_ring_step(c.variable, c.elapsed), c.step);
  }
}

// A frame too short to shrink the ring still counts as a tick: the word stays 0xFFFF while the
// sequence goes from 1 to 2.
TEST(Type60RingTick, AdvancesTheTaskAndTheDrawnRingTogether) {
  RingWorld r;
  const Type60RingTickOutcome short_frame = r.tick(4095);
  ASSERT_EQ(short_frame.kind, Kind::Advanced) << debug_text(short_frame);
  EXPECT_EQ(short_frame.new_variable, 0xFFFF);
  EXPECT_EQ(short_frame.step, 0u);
  EXPECT_EQ(short_frame.owner.task_sequence, 2u);
  // Without this the next tick would come with sequence 1 against a task already at 2.
  r.owner = short_frame.owner;

  const Type60RingTickOutcome frame = r.tick(20000);
  ASSERT_EQ(frame.kind, Kind::Advanced) << debug_text(frame);
  EXPECT_EQ(frame.old_variable, 0xFFFF);
  EXPECT_EQ(frame.clamped_variable, 0xD000);
  // The limit of 0xD000 sizes the step but is not written back: the step comes off the full old
  // word, 65535 - 1664 = 63871. The 4095 µs of the short frame are not carried over either;
  // together with 20000 they would have made five units and a step of 2080.
  EXPECT_EQ(frame.new_variable, 0xFFFF - 1664);
  EXPECT_EQ(r.task().control_output_1_raw, 0xFFFF - 1664);
  EXPECT_EQ(r.task().next_callback_sequence, 3u);
  EXPECT_EQ(r.record().frame_word, 0xFFFF - 1664);
  EXPECT_EQ(frame.owner.task_sequence, 3u);
  EXPECT_EQ(r.ring().state_flags.value & 0x80u, 0x80u) << "the visit marks its bit 7";
  // A wrapper left marked as inside its callback would get the ring dropped as
  // TaskWrapperNotRunnable on the next frame.
  for (const auto& [task, wrapper] : r.ring().actor_tasks.wrappers()) {
    EXPECT_FALSE(wrapper.flags.in_callback);
  }

  // Ticked with the owner a frame behind, the ring is not the owner's any more.
  const Type60RingTickOutcome stale = tick_type60_exploding_ring_production_owner(
      r.w.manager, short_frame.owner, 20000, r.w.world_fx);
  EXPECT_EQ(stale.kind, Kind::Dropped);
  // The old owner still expects 2 while the two accepted ticks have moved the task on to 3.
  EXPECT_EQ(stale.drop, (Type60ExplodingRingProductionDrop{Reason::TaskSequenceMismatch, 2, 3}));
}

// A step equal to what is left is still an advance, 128 - 128 = 0. The finish comes a frame later,
// when a step of 128 is asked of a word of 0.
TEST(Type60RingTick, AnExactlySpentRingWaitsAFrameThenFinishesAndGoes) {
  RingWorld r;
  r.set_variable(128);  // one 20,000-µs frame's step of a variable below 4096
  const Type60RingTickOutcome spent = r.tick(20000);
  ASSERT_EQ(spent.kind, Kind::Advanced) << debug_text(spent);
  EXPECT_EQ(spent.new_variable, 0);
  r.owner = spent.owner;
  // At zero the ring is still in the world effects, because the record goes with the finish and
  // not with the last advance.
  ASSERT_EQ(r.w.world_fx.exploding_rings.size(), 1u);

  const Type60RingTickOutcome finished = r.tick(20000);
  ASSERT_EQ(finished.kind, Kind::Finished) << debug_text(finished);
  EXPECT_EQ(finished.old_variable, 0);
  EXPECT_EQ(finished.step, 128u);
  const Entity& e = r.ring();
  EXPECT_TRUE(r.w.world_fx.exploding_rings.empty()) << "a finish removes its record";
  // The ring's id is queued once, and the entity itself waits in the store for the sweep, so its
  // flags and context can still be read below.
  EXPECT_EQ(r.w.manager.actor_terminal_queue, std::vector<std::uint32_t>{r.id});
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    EXPECT_FALSE(e.actor_tasks.task_in_slot(slot));
  }
  // Three bits are looked at together: 0x20000 for callbacks and 0x40000 for motion must be clear,
  // and 0x100000 for the pending destroy must be set.
  EXPECT_EQ(e.state_flags.value & 0x160000u, 0x100000u) << "callbacks and motion off, destroy pending";
  // A clear value bit proves nothing while its mask bit is clear, so the three must be known as
  // well.
  EXPECT_EQ(e.state_flags.known_mask & 0x160000u, 0x160000u);
  const auto* context = e.behavior_context.known_value();
  // There are two levels to pass: a null pointer means the context is unresolved, and an empty
  // optional means it is known to be absent.
  ASSERT_TRUE(context != nullptr && *context);
  ASSERT_NE((*context)->descriptor.program(), nullptr);
  EXPECT_EQ((*context)->descriptor.program()->name, "Die Quietly");
}

// Each row changes a ring that would otherwise advance, so the expected kind and reason belong to
// that one change.
TEST(Type60RingTick, RefusesEachBrokenConditionWithoutChangingAnything) {
  struct Case {
    const char* what;
    std::function<void(RingWorld&)> change;
    Kind kind;
    Block block = Block::TypeMetadataUnavailable;
    Type60ExplodingRingProductionDrop drop{};
  };
  // Puts a second, default ring task in a side slot. The table uses it for Secondary and Tertiary,
  // which the drop reports as slots 1 and 2.
  const auto exploding = [](RingWorld& r, ActorTaskSlot slot) {
    r.ring().actor_tasks.replace_prepared_with_retirement(
        slot, entity::ActorTaskRuntime::make<ActorTaskRuntimeFamily::ExplodingRing>(Type60ExplodingRingTaskState{}));
  };
  // Blocked rows leave the drop at its default and dropped rows pass an empty block, as the loop
  // compares whichever fits the kind. The exhausted owner also disagrees with the task's sequence
  // 1 but expects a block, so exhaustion has to be tested before the two sequences are compared.
  const Case cases[] = {
      {"no entity", [](RingWorld& r) { r.owner.entity_id += 1; }, Kind::Dropped, {}, {Reason::EntityUnavailable}},
      {"another allocation", [](RingWorld& r) { r.owner.actor ^= 1ull << 32; }, Kind::Dropped, {}, {}},
      {"a spawned ring", [](RingWorld& r) { r.ring().creation_kind = 1; }, Kind::Dropped, {},
       {Reason::WrongEntityType}},
      {"another type", [](RingWorld& r) { r.ring().entity_type = 61; }, Kind::Dropped, {}, {Reason::WrongEntityType}},
      {"an unresolved provenance", [](RingWorld& r) { r.ring().type60_provenance = 3; }, Kind::Dropped, {},
       {Reason::UnsupportedConstructionProvenance}},
      {"too few types", [](RingWorld& r) { r.w.manager.type_metadata.resize(60); }, Kind::Blocked,
       Block::TypeMetadataUnavailable},
      {"another ring record", [](RingWorld& r) { r.w.manager.type_metadata[RING].model_slots[2] = 9; }, Kind::Blocked,
       Block::TypeMetadataMismatch},
      {"heavier", [](RingWorld& r) { r.ring().mass = 2; }, Kind::Dropped, {}, {Reason::UnexpectedMassOrCapabilities}},
      {"another capability word", [](RingWorld& r) { r.ring().capability_flags = 65; }, Kind::Dropped, {},
       {Reason::UnexpectedMassOrCapabilities}},
      {"another model", [](RingWorld& r) { r.ring().model_slots[3] = 132; }, Kind::Dropped, {},
       {Reason::LiveModelMismatch}},
      {"no active model", [](RingWorld& r) { r.ring().active_model.reset(); }, Kind::Dropped, {},
       {Reason::LiveModelMismatch}},
      {"a looping sound", [](RingWorld& r) { r.ring().looping_sound_attachment = 1; }, Kind::Dropped, {},
       {Reason::ConstructorStateMismatch}},
      {"a changed program", [](RingWorld& r) { r.ring().behavior_program_flag = 1; }, Kind::Dropped, {},
       {Reason::InitialBehaviorMismatch}},
      {"no context",
       [](RingWorld& r) {
         // Known to have no context, which is a contradiction and drops the owner.
         r.ring().behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
       },
       Kind::Dropped, {}, {Reason::CurrentBehaviorContextMismatch}},
      {"an unresolved context",
       [](RingWorld& r) {
         // Here the context is merely unresolved, so the ring may still be a proper one and the
         // tick blocks instead of dropping.
         r.ring().behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::unresolved();
       },
       Kind::Blocked, Block::CurrentBehaviorContextUnresolved},
      {"callback bit unknown", [](RingWorld& r) { r.ring().state_flags.known_mask &= ~0x20000u; }, Kind::Blocked,
       Block::SchedulerOwnerStateUnresolved},
      {"a peer's ring", [](RingWorld& r) { r.ring().state_flags.value |= 0x80000000u; }, Kind::Blocked,
       Block::RemoteSchedulerOwnerUnsupported},
      {"callbacks off", [](RingWorld& r) { r.ring().state_flags.value &= ~0x20000u; }, Kind::Blocked,
       Block::SchedulerCallbackDisabled},
      {"dying", [](RingWorld& r) { r.ring().state_flags.value |= 0x4000u; }, Kind::Dropped, {}, {Reason::AlreadyDying}},
      {"carried",
       [](RingWorld& r) {
         r.ring().attached_entity_handle = entity::RetailRuntimeValue<std::optional<std::uint32_t>>::known(5);
       },
       Kind::Dropped, {}, {Reason::UnexpectedRelation}},
      {"destroy bit unknown", [](RingWorld& r) { r.ring().state_flags.known_mask &= ~0x100000u; }, Kind::Blocked,
       Block::DeferredDestroyStateUnresolved},
      {"destroy bit set", [](RingWorld& r) { r.ring().state_flags.value |= 0x100000u; }, Kind::Dropped, {},
       {Reason::DeferredDestroyAlreadyPending}},
      {"already queued", [](RingWorld& r) { r.w.manager.queue_actor_deferred_destroy(r.id); }, Kind::Dropped, {},
       {Reason::DeferredDestroyAlreadyQueued}},
      {"another primary task", [](RingWorld& r) { r.owner.task_id += 7; }, Kind::Dropped, {},
       {Reason::PrimaryTaskMissingOrReplaced}},
      {"a secondary task", [&](RingWorld& r) { exploding(r, ActorTaskSlot::Secondary); }, Kind::Dropped, {},
       {Reason::AdditionalPublishedTask, 0, 1}},
      {"a tertiary task", [&](RingWorld& r) { exploding(r, ActorTaskSlot::Tertiary); }, Kind::Dropped, {},
       {Reason::AdditionalPublishedTask, 0, 2}},
      {"a task of another family",
       [](RingWorld& r) {
         *r.ring().actor_tasks.state_mut(r.owner.task_id) =
             entity::ActorTaskRuntime::make<ActorTaskRuntimeFamily::OrdinaryType9Wander>(OrdinaryType9WanderTaskState{});
       },
       Kind::Dropped, {}, {Reason::WrongTaskFamily, 0, static_cast<std::uint64_t>(ActorTaskRuntimeFamily::OrdinaryType9Wander)}},
      {"an exhausted owner", [](RingWorld& r) { r.owner.task_sequence = ~0ull; }, Kind::Blocked,
       Block::CallbackSequenceExhausted},
      {"an owner a frame ahead", [](RingWorld& r) { r.owner.task_sequence = 2; }, Kind::Dropped, {},
       {Reason::TaskSequenceMismatch, 2, 1}},
      {"inside its callback", [](RingWorld& r) { r.ring().actor_tasks.open_callback_window(r.owner.task_id); },
       Kind::Dropped, {}, {Reason::TaskWrapperNotRunnable}},
      {"its record removed", [](RingWorld& r) { r.w.world_fx.exploding_rings.clear(); }, Kind::Dropped, {},
       {Reason::PresentationStateMismatch}},
      {"its record moved", [](RingWorld& r) { r.record().x += 1.0f; }, Kind::Dropped, {},
       {Reason::PresentationStateMismatch}},
      {"its record a frame behind", [](RingWorld& r) { r.record().frame_word = 0x1234; }, Kind::Dropped, {},
       {Reason::PresentationStateMismatch}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RingWorld r;
    c.change(r);
    // Copied after the change and before the tick, so that a difference found below can come from
    // the tick alone.
    const std::vector<Entity> before(r.w.manager.entities().begin(), r.w.manager.entities().end());
    const std::size_t rings = r.w.world_fx.exploding_rings.size();
    const auto queued = r.w.manager.actor_terminal_queue;
    const Type60RingTickOutcome o = r.tick(20000);
    ASSERT_EQ(o.kind, c.kind) << debug_text(o);
    // The block field is compared for this kind alone; in other outcomes it merely holds its
    // default.
    if (c.kind == Kind::Blocked) {
      EXPECT_EQ(o.block, c.block) << debug_text(o);
    }
    // The two allocation tokens are known at run time and not in the table, so this row is checked
    // by hand: the reason, and the owner's altered token as the expected side.
    if (c.kind == Kind::Dropped && std::string_view(c.what) == "another allocation") {
      EXPECT_EQ(o.drop.reason, Reason::ActorLeaseMismatch);
      EXPECT_EQ(o.drop.expected, r.owner.actor);
    } else if (c.kind == Kind::Dropped) {
      EXPECT_EQ(o.drop, c.drop) << debug_text(o);
    }
    // Whole entities are compared, so a flag bit or task sequence touched by a refused tick would
    // show here.
    EXPECT_TRUE(std::ranges::equal(r.w.manager.entities(), before));
    EXPECT_EQ(r.w.world_fx.exploding_rings.size(), rings);
    EXPECT_EQ(r.w.manager.actor_terminal_queue, queued);
  }
}

// The tick drops a ring whose live model does not fit, so advancing here also shows that it
// accepts the model that goes with each of the three provenances.
TEST(Type60RingTick, EachProvenanceRunsItsOwnModel) {
  for (const P provenance : {P::Class49ExplosionTail, P::HardWaterModerate, P::HardWaterSevere}) {
    SCOPED_TRACE(ring_live::debug_name(provenance));
    RingWorld r(provenance);
    EXPECT_EQ(r.record().model, ring_live::ring_model(provenance));
    EXPECT_EQ(r.tick(20000).kind, Kind::Advanced);
  }
}

// The family's entry: a ring the scheduler gives up is ended with its owner,
// as a finished ring ends, instead of staying drawn for good.
struct FamilyWorld : RingWorld {
  // Points into the base's world, which is constructed before this member. A copied FamilyWorld
  // would still point at the world of the one it was copied from.
  sched::FamilyTickContext context{.frame_micros = 20000, .world_fx = &w.world_fx};
  // The successor comes back in the result and is not stored in the fixture's owner.
  sched::FamilyTickResult tick_entry() {
    return shipped_type60_exploding_ring_family().tick(
        w.manager, sched::SpecializedActorTaskOwner::make<sched::SpecializedActorTaskFamily::Type60ExplodingRing>(owner),
        context);
  }
};

// The entry has to tell three cases apart: an advance keeps the owner, a ring given up is ended
// along with it, and a ring of another allocation is left standing.
TEST(Type60RingFamily, KeepsAnAdvancedOwnerAndEndsAGivenUpRing) {
  {
    FamilyWorld r;
    sched::FamilyTickResult ticked = r.tick_entry();
    ASSERT_TRUE(ticked.successor);
    const auto* kept = ticked.successor->get_if<sched::SpecializedActorTaskFamily::Type60ExplodingRing>();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->task_sequence, 2u);
    // After an advance the successor has to stand at a completed frame, with no callback left
    // open.
    EXPECT_TRUE(shipped_type60_exploding_ring_family().completed_boundary(*ticked.successor, r.w.manager));
  }
  struct Case {
    const char* what;
    std::function<void(FamilyWorld&)> change;
    bool ended;
  };
  // The tick itself changes nothing in these cases; what is seen to change afterwards is the
  // entry's ending of the ring. The changed token is the one row not ended, since the live entity
  // under that id is then not this owner's ring.
  const Case cases[] = {
      {"blocked: callbacks off", [](FamilyWorld& r) { r.ring().state_flags.value &= ~0x20000u; }, true},
      {"dropped: moved record", [](FamilyWorld& r) { r.record().x += 1.0f; }, true},
      {"dropped: dying", [](FamilyWorld& r) { r.ring().state_flags.value |= 0x4000u; }, true},
      {"dropped: already queued", [](FamilyWorld& r) { r.w.manager.queue_actor_deferred_destroy(r.id); }, true},
      {"dropped: another allocation", [](FamilyWorld& r) { r.owner.actor ^= 1ull << 32; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FamilyWorld r;
    c.change(r);
    const sched::FamilyTickResult ticked = r.tick_entry();
    EXPECT_FALSE(ticked.successor);
    if (!c.ended) {
      EXPECT_EQ(r.w.world_fx.exploding_rings.size(), 1u) << "another allocation's ring is not ours to end";
      EXPECT_TRUE(r.w.manager.actor_terminal_queue.empty());
      continue;
    }
    EXPECT_TRUE(r.w.world_fx.exploding_rings.empty());
    // This also covers the ring that was queued before the tick: ending it must not add its id a
    // second time.
    EXPECT_EQ(r.w.manager.actor_terminal_queue, std::vector<std::uint32_t>{r.id}) << "queued once";
    EXPECT_EQ(r.ring().state_flags.known_mask & 0x100000u, 0x100000u);
  }

  // A ring gone from the store leaves no record behind.
  FamilyWorld gone;
  const std::uint32_t ids[] = {gone.id};
  gone.w.manager.remove_live_entity_ids(ids);
  // The owner still names the removed id, so there is no entity to mark or queue. The record goes
  // all the same, unlike with the changed token above, where a live ring still stands behind it.
  EXPECT_FALSE(gone.tick_entry().successor);
  EXPECT_TRUE(gone.w.world_fx.exploding_rings.empty());
}

}  // namespace
}  // namespace qel_game::type60_exploding_ring::tick_test
