// The sea-level hosts' abort death: a class-0 host becomes a dying sea-level
// changer with its delta and a burst, refusing before any change; the
// successor the sweep goes on with; and the die-when-moved body that reaches
// the death when moved.
#include "qel_game/families/main_base_abort/main_base_type54_abort.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "qel_game/families/class0_actor/live.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/class0_world.hpp"

namespace qel_game::main_base_type54_abort {
namespace {

using entity::Class0SeaDeltaSource;
using entity::Entity;
using K = Type54AbortRefusalKind;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

// The low eight bits are a fraction: 0x300 is 3 * 256, and the derived delta below subtracts the
// whole part, 3.
constexpr std::int32_t SEA_WORD = 0x300;  // the sea at raw height 3
constexpr std::int32_t EXTENT = 40;

// A level whose hosts are all type 54 and placed at the same packed position, so the tests differ
// only in the sea-delta source and in what they spoil afterwards.
struct HostWorld : testkit::Class0World {
  std::uint32_t host(Class0SeaDeltaSource source = {Class0SeaDeltaSource::Kind::DeriveFromActorModelAndSea, 0}) {
    const std::uint32_t id = add(54, {0x4080, 0, 0x4080});
    EXPECT_NE(id, 0u);
    // The expectation above does not stop the helper, so the entity is touched only for a real id.
    // The source is set after the add and is therefore the one the death reads.
    if (id != 0) entity(id).sea_delta_source = source;
    return id;
  }
  // The lease is read at the moment of the call, so it matches unless the id is unknown. The
  // extent is passed in as a number, which lets the death run with a null cache; the meteor word
  // stays 0 because these hosts are type 54, not 85.
  auto die(std::uint32_t id) {
    return apply_main_base_abort_type54_death_with_allocator(store(), store().actor_lease(id), id, SEA_WORD, EXTENT,
                                                             world.world_fx, nullptr, 0);
  }
};

TEST(MainBaseType54AbortDeath, AHostBecomesADyingSeaLevelChanger) {
  struct Case {
    Class0SeaDeltaSource source;
    // The field doubles as a marker: -1 selects the derived formula, so an explicit source of -1
    // cannot be told apart in this table.
    std::int32_t words;  // the delta before its shift; -1: from where it stands
  };
  for (const Case c : {Case{{Class0SeaDeltaSource::Kind::DeriveFromActorModelAndSea, 0}, -1},
                       Case{{Class0SeaDeltaSource::Kind::ExplicitPreShiftWords, -7}, -7}}) {
    HostWorld w;
    const std::uint32_t id = w.host(c.source);
    // The height is read back from the entity before the death rather than taken from the
    // placement, since the derived delta depends on where the host really stands.
    const std::int32_t y = entity::RawPosition::from_packed(w.entity(id).position_raw()).y;
    const std::size_t particles = w.world.world_fx.pool.live_count;
    const auto died = w.die(id);
    ASSERT_TRUE(died.has_value()) << static_cast<int>(died.error().kind);
    // Derived words are height minus extent minus whole sea height: at y = 0 that would be 0 - 40
    // - 3 = -43, a delta of -11008. The explicit case gives -7 * 256 = -1792 whatever the height.
    const std::int32_t words = c.words == -1 ? y - EXTENT - 3 : c.words;
    EXPECT_EQ(died->record.kind, 2);
    EXPECT_EQ(died->record.sea_delta, words * 256);
    EXPECT_EQ(died->record.handle, w.store().actor_lease(id));
    const Entity& e = w.entity(id);
    EXPECT_EQ(e.state_flags.value & 0x4800u, 0x4000u) << "dying; 0x800 cleared";
    EXPECT_EQ(e.state_flags.known_mask & 0x4800u, 0x4800u);
    EXPECT_EQ(e.health_state, entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0));
    const auto* sea = e.actor_task_state(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::ChangeSeaLevel>();
    ASSERT_NE(sea, nullptr);
    EXPECT_EQ(sea->transition.remaining, words * 256);
    // A fresh task waits at sequence 1, which is also where an owner state starts; the two must
    // agree for the first tick to go through.
    EXPECT_EQ(sea->next_tick_sequence, 1u);
    EXPECT_EQ(*e.actor_tasks.task_in_slot(ActorTaskSlot::Primary), died->record.task_id);
    EXPECT_GT(w.world.world_fx.pool.live_count + w.world.world_fx.events.size(), particles) << "its burst";
    // A second death finds it dying and leaves it so.
    const auto again = w.die(id);
    ASSERT_TRUE(again.has_value());
    // The fields left out are zero: a repeated death reports only id and type, with no delta,
    // handle or task, so a caller must look at the kind before using them.
    EXPECT_EQ(again->record, (Type54DeathRecord{1, id, 54}));
  }
}

TEST(MainBaseType54AbortDeath, EachRefusalChangesNothing) {
  struct Case {
    const char* name;
    // Runs on a healthy host just before its death, so each case departs from the accepted state
    // in one respect and the refusal can be put down to it.
    void (*spoil)(HostWorld&, std::uint32_t);
    K refusal;
  };
  const Case cases[] = {
      {"a peer's actor outside the route", [](HostWorld& w, std::uint32_t id) { w.entity(id).capability_flags |= 0x10; },
       K::NotOrdinaryRoute},
      {"an attached actor", [](HostWorld& w, std::uint32_t id) { w.entity(id).state_flags.value |= 0x1000; },
       K::NotOrdinaryRoute},
      {"another host type", [](HostWorld& w, std::uint32_t id) {
         // The entity and its class-0 runtime change together. They still agree with each other,
         // so the refusal concerns the type itself and not a disagreement between the two.
         w.entity(id).entity_type = 36;
         w.store().class0_runtimes.at(id).entity_type = 36;
       }, K::UnsupportedEntityType},
      {"a changed model", [](HostWorld& w, std::uint32_t id) { w.entity(id).model_slots[0] = 1; },
       K::NativeConstructorReceiptMismatch},
      {"its owner unknown", [](HostWorld& w, std::uint32_t id) { w.entity(id).state_flags.known_mask &= ~0x80000000u; },
       K::RemoteOwnershipUnresolved},
      {"its frame held open",
       [](HostWorld& w, std::uint32_t id) { entity::class0_actor::set_native_class0_pending_prefix(w.store(), id, true); },
       K::PendingNativePrefix},
      {"no sea delta", [](HostWorld& w, std::uint32_t id) { w.entity(id).sea_delta_source = {}; },
       K::SeaDeltaSourceUnsupported},
      {"no active model", [](HostWorld& w, std::uint32_t id) { w.entity(id).active_model.reset(); }, K::ActiveModelMismatch},
      {"queued to go", [](HostWorld& w, std::uint32_t id) { w.store().queue_actor_deferred_destroy(id); },
       K::DeferredDestroyAlreadyQueued},
      {"marked to go", [](HostWorld& w, std::uint32_t id) { w.entity(id).state_flags.value |= 0x100000; },
       K::DeferredDestroyAlreadyPending},
  };
  for (const Case& c : cases) {
    HostWorld w;
    const std::uint32_t id = w.host();
    c.spoil(w, id);
    // A copy, not a reference, taken after the spoiling: it is the baseline the refused death must
    // leave alone. The host is the last entity added, hence the back of the store.
    const Entity before = w.store().entities().back();
    const auto died = w.die(id);
    ASSERT_FALSE(died.has_value()) << c.name;
    EXPECT_EQ(died.error().kind, c.refusal) << c.name;
    if (const Entity* e = w.store().find_entity(id)) {
      EXPECT_EQ(e->state_flags, before.state_flags) << c.name;
      EXPECT_EQ(e->actor_tasks.task_in_slot(ActorTaskSlot::Primary), before.actor_tasks.task_in_slot(ActorTaskSlot::Primary))
          << c.name;
    }
  }
  HostWorld w;
  const std::uint32_t id = w.host();
  // No entity has id 4242, and this refusal carries no value, so the default 0 is expected.
  EXPECT_EQ(w.die(4242), std::unexpected(Type54AbortRefusal{K::EntityMissing}));
  // A lease is the allocation generation in the high half and the id in the low half. Adding 1 <<
  // 32 names the same id in another generation, and the refusal hands back the lease it was given,
  // not the live one.
  EXPECT_EQ(apply_main_base_abort_type54_death_with_allocator(w.store(), w.store().actor_lease(id) + (1ULL << 32), id,
                                                              SEA_WORD, EXTENT, w.world.world_fx, nullptr, 0),
            std::unexpected(Type54AbortRefusal{K::ActorLeaseMismatch, w.store().actor_lease(id) + (1ULL << 32)}));
}

TEST(MainBaseType54AbortDeath, TheSweepGoesOnWithTheNextActor) {
  HostWorld w;
  const std::uint32_t first = w.host();
  const std::uint32_t last = w.host();
  const AbortSuccessor next = main_base_abort_successor_after_callback(w.store(), first);
  EXPECT_EQ(next.kind, AbortSuccessorKind::SuccessorCandidate);
  EXPECT_EQ(next.entity_id, last);
  EXPECT_EQ(next.entity_type, 54u);
  EXPECT_EQ(next.handle, w.store().actor_lease(last));
  EXPECT_EQ(main_base_abort_successor_after_callback(w.store(), last).kind, AbortSuccessorKind::NoSuccessor);
  EXPECT_EQ(main_base_abort_successor_after_callback(w.store(), 4242).kind, AbortSuccessorKind::ActorMissing);
  // Only the known mask changes, not the value: an actor with this bit unknown is still found as
  // the successor but no longer counts as a candidate.
  w.entity(last).state_flags.known_mask &= ~0x10000000u;
  EXPECT_EQ(main_base_abort_successor_after_callback(w.store(), first).kind, AbortSuccessorKind::SuccessorNotCandidate);
  // The record must pass through unchanged, even one for a host that was already dying.
  const Type54DeathRecord record{1, first, 54};
  EXPECT_EQ(finish_main_base_abort_type54_death(w.store(), first, record).record, record);
}

TEST(Class0DieWhenMoved, TheDeathNeedsItsModelAndCountsOnlyAFreshChanger) {
  // The test level's cache holds the system models only: the bodies show one.
  constexpr std::uint16_t SHOWN_MODEL = 5;
  HostWorld w;
  const std::uint32_t id = w.host();
  w.entity(id).active_model = SHOWN_MODEL;
  const std::uint64_t lease = w.store().actor_lease(id);
  namespace live = entity::class0_actor::live;
  using entity::class0_actor::Class0ActorError;
  // The missing terrain is reported as an error and the host stays usable: the next call works on
  // the same host with the same lease and gets as far as the model.
  EXPECT_EQ(live::die_when_moved_death(w.store(), lease, id, &w.world.cache, nullptr, w.world.world_fx),
            std::unexpected(Class0ActorError::runtime("terrain")));
  w.entity(id).active_model.reset();
  EXPECT_EQ(live::die_when_moved_death(w.store(), lease, id, &w.world.cache, &w.terrain(), w.world.world_fx),
            std::unexpected(Class0ActorError::runtime("Die When Moved model extent")));
  HostWorld fresh;
  const std::uint32_t body = fresh.host();
  fresh.entity(body).active_model = SHOWN_MODEL;
  // The direct death refuses a host whose frame is held open with PendingNativePrefix. This path
  // is entered from inside such a frame, so it must succeed and leave the mark set.
  entity::class0_actor::set_native_class0_pending_prefix(fresh.store(), body, true);
  const auto died = live::die_when_moved_death(fresh.store(), fresh.store().actor_lease(body), body, &fresh.world.cache,
                                               &fresh.terrain(), fresh.world.world_fx);
  ASSERT_TRUE(died.has_value()) << entity::class0_actor::debug_text(died.error());
  EXPECT_EQ(died->kind, 2);
  EXPECT_TRUE(entity::class0_actor::native_class0_has_pending_prefix(fresh.store(), body)) << "the frame stays open";
  // The direct death answers a dying host with a kind 1 record; here the same situation is an
  // error, because only a changer made by this very call counts.
  EXPECT_EQ(live::die_when_moved_death(fresh.store(), fresh.store().actor_lease(body), body, &fresh.world.cache,
                                       &fresh.terrain(), fresh.world.world_fx),
            std::unexpected(Class0ActorError::runtime("Die When Moved class38 task")));
}

// --- the sea-level owner --------------------------------------------------------

using SeaTick = MainBaseType54SeaLevelTick;
using SeaBlock = MainBaseType54SeaLevelTickBlockKind;

// A host that died into a sea-level changer, its delta set to `remaining`,
// and the owner its death registers.
struct SeaLevelWorld : HostWorld {
  std::uint32_t id = 0;
  MainBaseType54SeaLevelOwnerState owner{};
  // The order matters: the host must die to have a task, and the owner must hold that task's id
  // before set_task can visit it. The delta the death worked out is then replaced by the wanted
  // one.
  explicit SeaLevelWorld(std::int32_t remaining) {
    id = host();
    const auto died = die(id);
    EXPECT_TRUE(died.has_value());
    owner = {store().actor_lease(id), id, died->record.task_id, 1};
    set_task([&](MainBaseType54SeaLevelTaskState& sea) { sea.transition.remaining = remaining; });
  }
  // Edits the live task through an exact visit and closes the visit again, so a later tick can
  // open its own. The owner must still name the right task id, and that task must be a Change Sea
  // Level one, since the result of get_if is dereferenced unchecked.
  template <class Change>
  void set_task(Change&& change) {
    Entity& e = entity(id);
    (void)e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, owner.task_id, [&](auto& task) {
      change(*task.template get_if<ActorTaskRuntimeFamily::ChangeSeaLevel>());
    });
    (void)e.actor_tasks.finish_exact_visit(owner.task_id);
  }
  SeaTick tick(std::int32_t& sea, std::uint32_t micros = 20'000) {
    return tick_main_base_type54_sea_level_owner(store(), owner, sea, micros);
  }
};

// At 20 ms a frame a falling sea moves 244 units and a rising one 122. The last frame takes
// everything left: -1000 is four steps of -244 and then -24, while 1000 is seven of 122 (854) and
// then 146, so a final step can exceed the usual one.
TEST(MainBaseType54SeaLevelOwner, TheSeaMovesABoundedStepEachFrameUntilTheDeltaIsSpent) {
  struct Case {
    std::int32_t remaining;
    std::vector<std::int32_t> steps;  // what each frame adds to the sea level; the last completes
  };
  for (const Case& c : {Case{-1000, {-244, -244, -244, -244, -24}},
                        Case{1000, {122, 122, 122, 122, 122, 122, 122, 146}}}) {
    SeaLevelWorld w(c.remaining);
    // The state read from the store must equal the one built by hand from the death's record;
    // otherwise the family would hold the changer to something else than these tests do.
    EXPECT_EQ(sea_level_owner_state(w.store(), w.id), w.owner) << "the state the family holds the changer to";
    std::int32_t sea = 0x300;
    for (std::size_t frame = 0; frame < c.steps.size(); ++frame) {
      const std::int32_t before = sea;
      const SeaTick tick = w.tick(sea);
      EXPECT_EQ(sea - before, c.steps[frame]) << c.remaining << " frame " << frame;
      EXPECT_EQ(tick.elapsed_ms, 20 * (frame + 1));
      const bool last = frame + 1 == c.steps.size();
      EXPECT_EQ(tick.kind, last ? SeaTick::Kind::Completed : SeaTick::Kind::Advanced) << frame;
      if (!last) {
        // The sequence starts at 1 and grows by one per advanced tick, so frame 0 leaves 2. The
        // owner must take it over or its next tick is blocked as a mismatch.
        EXPECT_EQ(w.owner.next_tick_sequence, frame + 2);
        // What is left is the delta minus the movement so far: after the first falling frame,
        // -1000 - (-244) = -756.
        EXPECT_EQ(tick.remaining, c.remaining - (sea - 0x300));
      }
    }
    // Spent: marked for destruction, queued, its settled bits cleared.
    const Entity& e = w.entity(w.id);
    // The mask covers three bits: 0x100000 must be set and 0x40000 and 0x20000 cleared, and the
    // next check wants all three known.
    EXPECT_EQ(e.state_flags.value & 0x160000u, 0x100000u);
    EXPECT_EQ(e.state_flags.known_mask & 0x160000u, 0x160000u);
    // No bit may be set in the value while the mask calls it unknown.
    EXPECT_EQ(e.state_flags.value & ~e.state_flags.known_mask, 0u);
    EXPECT_EQ(w.store().actor_terminal_queue, std::vector<std::uint32_t>{w.id});
    std::int32_t again = sea;
    // The actor is now both marked and queued, and the mark is reported, so it is tested before
    // the queue.
    EXPECT_EQ(w.tick(again).block.kind, SeaBlock::DeferredDestroyAlreadyPending);
  }
}

TEST(MainBaseType54SeaLevelOwner, AFrameTooShortForAStepMovesNothingYetAdvancesTheSequence) {
  SeaLevelWorld w(-1000);
  std::int32_t sea = 0x300;
  const SeaTick tick = w.tick(sea, 81);
  EXPECT_EQ(tick.kind, SeaTick::Kind::Advanced);
  EXPECT_EQ(sea, 0x300);
  EXPECT_EQ(tick.remaining, -1000);
  EXPECT_EQ(w.owner.next_tick_sequence, 2u);
  // This tick gets through only because the owner took sequence 2 from the empty one before it.
  // One unit per 82 µs agrees with 244 units in 20,000 µs.
  EXPECT_EQ(w.tick(sea, 82).remaining, -999) << "82 µs: one unit";
}

TEST(MainBaseType54SeaLevelOwner, EachBlockLeavesTheSeaAndSaysWhetherTheOwnerStays) {
  struct Case {
    const char* name;
    std::function<void(SeaLevelWorld&)> arrange;
    SeaBlock kind;
    bool kept;
  };
  // The first three cases falsify the owner's own copy, the others the live task, the actor or the
  // queue. Only the unknown destroy bit keeps the owner.
  const Case cases[] = {
      {"gone", [](SeaLevelWorld& w) { w.owner.entity_id = 4242; }, SeaBlock::EntityMissing, false},
      {"another lease", [](SeaLevelWorld& w) { w.owner.frame_token ^= 1ULL << 40; }, SeaBlock::ActorLeaseMismatch, false},
      {"another task", [](SeaLevelWorld& w) { ++w.owner.task_id; }, SeaBlock::PrimaryTaskMissingOrReplaced, false},
      {"stepped elsewhere", [](SeaLevelWorld& w) { w.set_task([](auto& sea) { ++sea.next_tick_sequence; }); },
       SeaBlock::ReceiptSequenceMismatch, false},
      {"no destroy bit", [](SeaLevelWorld& w) { w.entity(w.id).state_flags.known_mask &= ~0x100000u; },
       SeaBlock::DeferredDestroyStateUnresolved, true},
      {"destroy pending", [](SeaLevelWorld& w) { w.entity(w.id).state_flags.value |= 0x100000u; },
       SeaBlock::DeferredDestroyAlreadyPending, false},
      {"queued", [](SeaLevelWorld& w) { w.store().queue_actor_deferred_destroy(w.id); },
       SeaBlock::DeferredDestroyAlreadyQueued, false},
  };
  for (const Case& c : cases) {
    SeaLevelWorld w(-1000);
    c.arrange(w);
    // Taken after the arranging, so an owner falsified by the case is itself the baseline: a
    // blocked tick must neither repair nor advance it.
    const MainBaseType54SeaLevelOwnerState before = w.owner;
    std::int32_t sea = 0x300;
    const SeaTick tick = w.tick(sea);
    EXPECT_EQ(tick.kind, SeaTick::Kind::Blocked) << c.name;
    EXPECT_EQ(tick.block.kind, c.kind) << c.name;
    EXPECT_EQ(tick.block.keeps_owner(), c.kept) << c.name;
    EXPECT_EQ(sea, 0x300) << c.name;
    EXPECT_EQ(w.owner, before) << c.name;
  }
  SeaLevelWorld w(-1000);
  // The owner still stands at 1, which fixes the direction of the text: expected is the owner's
  // sequence, actual the task's.
  w.set_task([](auto& sea) { sea.next_tick_sequence = 4; });
  std::int32_t sea = 0;
  EXPECT_EQ(debug_text(w.tick(sea).block), "ReceiptSequenceMismatch { expected: 1, actual: 4 }");
}

TEST(MainBaseType54SeaLevelOwner, TwoChangersAddToOneSeaInTurn) {
  SeaLevelWorld w(-1000);
  const std::uint32_t second = w.host();
  const auto died = w.die(second);
  ASSERT_TRUE(died.has_value());
  // Each changer has its own owner and sequence, both starting at 1; the sea level is all they
  // share.
  MainBaseType54SeaLevelOwnerState other{w.store().actor_lease(second), second, died->record.task_id, 1};
  std::int32_t sea = 0x300;
  (void)w.tick(sea);
  const SeaTick tick = tick_main_base_type54_sea_level_owner(w.store(), other, sea, 20'000);
  EXPECT_EQ(tick.kind, SeaTick::Kind::Advanced);
  // The second changer starts from the level the first has left: 768 - 244 = 524, then 280 if it
  // also falls or 646 if it rises. Its derived delta is a multiple of 256, so a falling one is not
  // used up by a single step of 244.
  EXPECT_EQ(sea, 0x300 - 244 + (died->record.sea_delta < 0 ? -244 : 122));
}

}  // namespace
}  // namespace qel_game::main_base_type54_abort
