/*
 * Exercises one actor's task owner through its public calls: tasks are published into three slots,
 * visited, replaced or cleared, and the results are read back through slot lookups, the wrapper
 * map and the visit flags. Each task carries a small number, so a test can tell which task a slot
 * holds and whether a visit's write reached it. An exact visit is opened by one call and closed by
 * another, and a task retired in between keeps its wrapper until the close; a visit in place opens
 * and closes within a single call. The later tests cover the slots stamp, the room for wrappers,
 * the retirement observer, the fixed-size visit list and the task clock.
 */
#include "qel_game/actors/actor_task_owner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/actor_task_dispatcher.hpp"

namespace qel_game::actor_task_owner::actor_task_owner_test {
namespace {

using actor_animation::ActorAnimationController;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_dispatcher::ActorTasks;
using actor_task_dispatcher::ResetAnimationOnCueRetirement;
using qel_core::FatalStop;
using testing::StrEq;
using testing::ThrowsMessage;
using enum ActorTaskSlot;

// A task whose state is a recognisable number.
ActorTaskRuntime beamer(std::uint16_t n) { return ActorTaskRuntime::make<ActorTaskRuntimeFamily::RemoteBeamer>(n); }
// Dereferences both the state pointer and the result of get_if, so pass it only the state of an
// occupied slot whose task was made by beamer.
std::uint16_t number(const ActorTaskRuntime* s) { return *s->get_if<ActorTaskRuntimeFamily::RemoteBeamer>(); }

// Keeps the order in which the wrapper map iterates and does not sort, so comparing the result
// with a literal list checks the map's order as well as its contents.
std::vector<ActorTaskId> wrapper_ids(const ActorTasks& owner) {
  std::vector<ActorTaskId> ids;
  for (const auto& [id, wrapper] : owner.wrappers()) ids.push_back(id);
  return ids;
}

// One counter serves all three slots of an owner: Secondary gets 1 and Primary gets 2. Clearing
// Primary does not give 2 back, so the next publication there is 3, and replacing Secondary's task
// takes 4.
TEST(ActorTaskOwner, IdentitiesCountFromOneAndAreNeverReused) {
  ActorTasks owner;
  EXPECT_EQ(owner.replace_prepared_with_retirement(Secondary, beamer(1)), 1u);
  EXPECT_EQ(owner.replace_prepared_with_retirement(Primary, beamer(2)), 2u);
  owner.clear_slot_with_retirement(Primary);
  EXPECT_EQ(owner.replace_prepared_with_retirement(Primary, beamer(3)), 3u);
  EXPECT_EQ(owner.replace_prepared_with_retirement(Secondary, beamer(4)), 4u);
  // Each owner has its own sequence.
  ActorTasks other;
  EXPECT_EQ(other.replace_prepared_with_retirement(Tertiary, beamer(5)), 1u);
}

// No task is in its callback in this test, so a replaced or cleared wrapper leaves the map within
// the retiring call itself. A wrapper whose callback is still open is kept longer, which
// TaskRetiredInItsCallbackIsReclaimedAtTheFinish covers.
TEST(ActorTaskOwner, PublishingRetiresTheSlotsPreviousTaskAtOnce) {
  ActorTasks owner;
  const ActorTaskId first = owner.replace_prepared_with_retirement(Primary, beamer(1));
  owner.replace_prepared_with_retirement(Tertiary, beamer(2));
  EXPECT_EQ(wrapper_ids(owner), (std::vector<ActorTaskId>{1, 2}));

  const ActorTaskId second = owner.replace_prepared_with_retirement(Primary, beamer(3));
  EXPECT_EQ(wrapper_ids(owner), (std::vector<ActorTaskId>{2, 3}));  // ascending, the old one gone
  EXPECT_EQ(number(owner.state_in_slot(Primary)), 3);
  EXPECT_EQ(owner.task_in_slot(Primary), second);
  // Primary is occupied, but by identity 3 while first is 1. Naming the right slot is not enough;
  // the identity has to match too.
  EXPECT_FALSE(owner.begin_exact_visit_with(Primary, first, [](ActorTaskRuntime&) {}));

  owner.clear_slot_with_retirement(Primary);
  owner.clear_slot_with_retirement(Primary);  // clearing an empty slot only leaves it empty
  EXPECT_EQ(owner.state_in_slot(Primary), nullptr);
  EXPECT_EQ(owner.task_in_slot(Primary), std::nullopt);
  EXPECT_EQ(wrapper_ids(owner), (std::vector<ActorTaskId>{2}));
}

TEST(ActorTaskOwner, ExactVisitRunsOnlyOnTheNamedLiveTask) {
  ActorTasks owner;
  const ActorTaskId id = owner.replace_prepared_with_retirement(Secondary, beamer(7));
  // Returns a value, so a visit hands back an optional: the number when the function ran, nullopt
  // when the visit was refused.
  auto read = [](ActorTaskRuntime& s) { return number(&s); };

  EXPECT_EQ(owner.begin_exact_visit_with(Primary, id, read), std::nullopt);        // other slot
  EXPECT_EQ(owner.begin_exact_visit_with(Secondary, id + 1, read), std::nullopt);  // other identity
  EXPECT_EQ(owner.exact_callback_state_mut(id, Secondary), nullptr);               // not in its callback
  EXPECT_FALSE(owner.finish_exact_visit(id));                                      // nothing to finish
  // The refused visits above must not leave the flag set, or the real visit below would be turned
  // away as already running.
  EXPECT_FALSE(owner.wrappers().find(id)->flags.in_callback);

  // The function has returned when this call returns, but the task stays in its callback until
  // finish_exact_visit. In that interval its state is reached through exact_callback_state_mut
  // with the same identity and slot.
  EXPECT_EQ(owner.begin_exact_visit_with(Secondary, id, read), 7);
  EXPECT_EQ(owner.begin_exact_visit_with(Secondary, id, read), std::nullopt);  // already in its callback
  ActorTaskRuntime* state = owner.exact_callback_state_mut(id, Secondary);
  ASSERT_NE(state, nullptr);
  *state = beamer(8);
  EXPECT_EQ(owner.exact_callback_state_mut(id, Primary), nullptr);
  // True means the task was still alive when its callback ended. The 8 written through the pointer
  // stays in the slot afterwards.
  EXPECT_TRUE(owner.finish_exact_visit(id));
  EXPECT_EQ(owner.exact_callback_state_mut(id, Secondary), nullptr);
  EXPECT_EQ(number(owner.state_in_slot(Secondary)), 8);

  // A visit returning nothing reports whether it ran.
  EXPECT_TRUE(owner.begin_exact_visit_with(Secondary, id, [](ActorTaskRuntime& s) { s = beamer(9); }));
  EXPECT_TRUE(owner.finish_exact_visit(id));
  EXPECT_EQ(number(owner.state_in_slot(Secondary)), 9);
}

// Replacing and clearing must treat a task with an open callback alike: its state goes at once,
// its wrapper only at the finish. The two runs differ just in whether a new task then occupies the
// slot.
TEST(ActorTaskOwner, TaskRetiredInItsCallbackIsReclaimedAtTheFinish) {
  enum class Retire { Replace, Clear };
  for (Retire how : {Retire::Replace, Retire::Clear}) {
    ActorTasks owner;
    const ActorTaskId old_id = owner.replace_prepared_with_retirement(Primary, beamer(1));
    // The empty function returns at once, but the callback stays open, so the retirement below
    // falls between the begin and the finish.
    ASSERT_TRUE(owner.begin_exact_visit_with(Primary, old_id, [](ActorTaskRuntime&) {}));

    // Stays empty in the Clear run; the checks further down use it to tell the two runs apart.
    std::optional<ActorTaskId> new_id;
    if (how == Retire::Replace) {
      new_id = owner.replace_prepared_with_retirement(Primary, beamer(2));
    } else {
      owner.clear_slot_with_retirement(Primary);
    }
    // The old wrapper waits, stateless and dead, for its callback to end.
    const auto* old_wrapper = owner.wrappers().find(old_id);
    ASSERT_NE(old_wrapper, nullptr);
    EXPECT_FALSE(old_wrapper->state);
    EXPECT_EQ(old_wrapper->flags, (ActorTaskWrapperFlags{.alive = false, .in_callback = true}));
    // Being in its callback does not suffice: the wrapper is dead and has no state left to hand
    // out.
    EXPECT_EQ(owner.exact_callback_state_mut(old_id, Primary), nullptr);
    if (new_id) {
      EXPECT_EQ(number(owner.state_in_slot(Primary)), 2);
    } else {
      EXPECT_EQ(owner.state_in_slot(Primary), nullptr);
    }

    // False reports that the task did not survive its callback, yet this call does the work of
    // removing the wrapper. The second finish is false for another reason: the identity is no
    // longer in the map.
    EXPECT_FALSE(owner.finish_exact_visit(old_id));
    EXPECT_EQ(owner.wrappers().find(old_id), nullptr);
    EXPECT_FALSE(owner.finish_exact_visit(old_id));

    // The stale identity never reaches the new task.
    EXPECT_FALSE(owner.begin_exact_visit_with(Primary, old_id, [](ActorTaskRuntime&) { ADD_FAILURE(); }));
    EXPECT_EQ(owner.exact_callback_state_mut(old_id, Primary), nullptr);
    if (new_id) {
      // The replacement took over the slot but not the old task's open callback, so it can be
      // visited and finished as usual.
      EXPECT_TRUE(owner.begin_exact_visit_with(Primary, *new_id, [](ActorTaskRuntime&) {}));
      EXPECT_TRUE(owner.finish_exact_visit(*new_id));
      EXPECT_EQ(wrapper_ids(owner), (std::vector<ActorTaskId>{*new_id}));
    } else {
      EXPECT_TRUE(owner.wrappers().empty());
    }
  }
}

TEST(ActorTaskOwner, AVisitThatReachesItsOwnerCannotLoseItsState) {
  // The visit function is handed its state; even if it publishes into its own
  // slot through another path, its state stays intact until it returns.
  ActorTasks owner;
  // This task gets identity 1. The ten publications inside the visit take 2 to 11 and the
  // replacement for Primary takes 12, so the wrapper map changes many times while the function
  // still holds its reference.
  const ActorTaskId id = owner.replace_prepared_with_retirement(Primary, beamer(1));
  ActorTaskId replacement = 0;
  auto result = owner.begin_exact_visit_with(Primary, id, [&](ActorTaskRuntime& s) {
    for (std::uint16_t n = 10; n < 20; ++n) owner.replace_prepared_with_retirement(Tertiary, beamer(n));
    replacement = owner.replace_prepared_with_retirement(Primary, beamer(2));
    // Read after Primary already holds the replacement. The result must still be 1, the visited
    // task's own number, and not 2.
    return number(&s);
  });
  EXPECT_EQ(result, 1);
  // The visited task was replaced during its own visit, so the finish reclaims its wrapper and
  // reports that it did not survive.
  EXPECT_FALSE(owner.finish_exact_visit(id));
  EXPECT_EQ(number(owner.state_in_slot(Primary)), 2);
  EXPECT_EQ(owner.task_in_slot(Primary), replacement);
  // Each pass of the loop retired the task before it, so only the last number, 19, is left in
  // Tertiary.
  EXPECT_EQ(number(owner.state_in_slot(Tertiary)), 19);
}

TEST(ActorTaskOwner, InPlaceVisitWorksOnTheStateWhereItLiesAndFinishes) {
  ActorTasks owner;
  const ActorTaskId id = owner.replace_prepared_with_retirement(Secondary, beamer(7));
  // Kept to show that the state is never moved: the visit must pass this same address, and the
  // slot must still give it afterwards.
  const ActorTaskRuntime* stored = owner.state_in_slot(Secondary);
  // Returns an int so that a refused visit yields nullopt, which tells a refusal apart from a
  // visit that ran and returned 0.
  auto never = [](ActorTaskRuntime&) {
    ADD_FAILURE();
    return 0;
  };
  EXPECT_EQ(owner.visit_exact_in_place_with(Primary, id, never), std::nullopt);        // other slot
  EXPECT_EQ(owner.visit_exact_in_place_with(Secondary, id + 1, never), std::nullopt);  // other identity

  const auto read = owner.visit_exact_in_place_with(Secondary, id, [&](ActorTaskRuntime& s) {
    // The owner's lookups see the very state being visited, in its callback.
    EXPECT_EQ(&s, stored);
    EXPECT_EQ(owner.state_in_slot(Secondary), &s);
    EXPECT_EQ(owner.exact_callback_state_mut(id, Secondary), &s);
    EXPECT_TRUE(owner.wrappers().find(id)->flags.in_callback);
    // Neither kind of visit enters a task already in its callback.
    EXPECT_EQ(owner.visit_exact_in_place_with(Secondary, id, never), std::nullopt);
    EXPECT_FALSE(owner.begin_exact_visit_with(Secondary, id, [](ActorTaskRuntime&) { ADD_FAILURE(); }));
    // Read before the state is overwritten, because the reference would give 8 after the
    // assignment. The visit therefore returns 7 while the slot ends up with 8.
    const std::uint16_t was = number(&s);
    s = beamer(8);
    return was;
  });
  EXPECT_EQ(read, 7);
  EXPECT_EQ(owner.state_in_slot(Secondary), stored);
  EXPECT_EQ(number(stored), 8);
  // Unlike begin_exact_visit_with, this visit has closed its callback by the time it returns, so
  // no finish call follows it.
  EXPECT_EQ(owner.wrappers().find(id)->flags, (ActorTaskWrapperFlags{.alive = true, .in_callback = false}));
  EXPECT_FALSE(owner.finish_exact_visit(id));  // finished already
  EXPECT_EQ(owner.exact_callback_state_mut(id, Secondary), nullptr);

  // A visit returning nothing reports whether it ran; a task in an exact
  // visit's callback is not visited in place.
  EXPECT_TRUE(owner.visit_exact_in_place_with(Secondary, id, [](ActorTaskRuntime& s) { s = beamer(9); }));
  EXPECT_EQ(number(owner.state_in_slot(Secondary)), 9);
  // Leaves the callback open on purpose, so that the in-place visit on the next line meets a task
  // that is already in its callback.
  ASSERT_TRUE(owner.begin_exact_visit_with(Secondary, id, [](ActorTaskRuntime&) {}));
  EXPECT_FALSE(owner.visit_exact_in_place_with(Secondary, id, [](ActorTaskRuntime&) { ADD_FAILURE(); }));
  EXPECT_TRUE(owner.finish_exact_visit(id));
  EXPECT_EQ(number(owner.state_in_slot(Secondary)), 9);
}

// The function works directly on the stored state, so while it runs any change to the owner's
// slots is a fatal stop, even one aimed at a different slot. An exact visit differs here: it lets
// its function publish into the owner.
TEST(ActorTaskOwner, AnInPlaceVisitThatChangesItsOwnersSlotsStops) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table capture nothing and receive the owner
    // as an argument.
    void (*change)(ActorTasks&);
  };
  const Case cases[] = {
      {"publishes into its own slot", [](ActorTasks& o) { o.replace_prepared_with_retirement(Primary, beamer(2)); }},
      {"publishes into another slot", [](ActorTasks& o) { o.replace_prepared_with_retirement(Tertiary, beamer(2)); }},
      {"clears its own slot", [](ActorTasks& o) { o.clear_slot_with_retirement(Primary); }},
      {"clears another slot", [](ActorTasks& o) { o.clear_slot_with_retirement(Secondary); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActorTasks owner;
    const ActorTaskId id = owner.replace_prepared_with_retirement(Primary, beamer(1));
    // Fills Secondary so that the case clearing another slot has a live task it could have
    // retired.
    const ActorTaskId other = owner.replace_prepared_with_retirement(Secondary, beamer(5));
    // The stop is raised inside the visited function and passes out through the visit, which has
    // to close the callback on the way; the flag check below depends on that.
    EXPECT_THAT([&] { owner.visit_exact_in_place_with(Primary, id, [&](ActorTaskRuntime&) { c.change(owner); }); },
                ThrowsMessage<FatalStop>(StrEq("a task visited in place cannot change its owner's slots")));
    // Nothing changed, and the owner is out of the visit.
    EXPECT_EQ(owner.task_in_slot(Primary), id);
    EXPECT_EQ(owner.task_in_slot(Secondary), other);
    EXPECT_EQ(owner.task_in_slot(Tertiary), std::nullopt);
    EXPECT_EQ(number(owner.state_in_slot(Primary)), 1);
    EXPECT_EQ(wrapper_ids(owner), (std::vector<ActorTaskId>{id, other}));
    EXPECT_FALSE(owner.wrappers().find(id)->flags.in_callback);
    // The same change outside the visit must go through without a stop. This shows that the
    // refusal ended with the visit.
    c.change(owner);
  }
}

TEST(ActorTaskOwner, ACopiedOwnerTurnsItsTasksOverInTheRoomItWasCopiedWith) {
  // Copied as a store copies its actors when it grows: the copy's wrappers
  // stay where they are while it publishes into its other slots and replaces
  // them again, as they do in the owner it was copied from.
  ActorTasks original;
  original.replace_prepared_with_retirement(Primary, beamer(1));
  for (const ActorTasks& copy_from : {original, ActorTasks(original)}) {
    // Built empty and then assigned, so the room has to come with copy assignment as well as with
    // copy construction.
    ActorTasks copy;
    copy = copy_from;
    // Points into the copy's own wrappers. If a later publication moved them, Primary's state
    // would lie at another address and the comparison below would fail.
    const ActorTaskRuntime* primary = copy.state_in_slot(Primary);
    copy.replace_prepared_with_retirement(Secondary, beamer(2));
    copy.replace_prepared_with_retirement(Tertiary, beamer(3));
    copy.replace_prepared_with_retirement(Tertiary, beamer(4));
    EXPECT_EQ(copy.state_in_slot(Primary), primary);
    EXPECT_EQ(number(copy.state_in_slot(Tertiary)), 4);
    EXPECT_EQ(copy.wrappers(), ActorTasks(copy).wrappers());
  }
  // An empty owner copies empty.
  const ActorTasks empty;
  EXPECT_TRUE(ActorTasks(empty).wrappers().empty());
}

// Room taken ahead of the first publication is the room it publishes into:
// the first wrapper lands where the room was taken and the owner turns its
// tasks over in it. A copy of an owner with nothing published takes none.
TEST(ActorTaskOwner, TheSlotsStampChangesWithEverySlotWriteAndOnlyThen) {
  // A reader that kept the stamp must see each write of a slot; a visit, a
  // task's own state or a read leaves the slots and the stamp as they were.
  struct Case {
    // Each case runs on an owner whose Primary slot is occupied and whose other two slots are
    // empty. The flag changes says whether the stamp must differ afterwards.
    const char* what;
    void (*act)(ActorTasks&, ActorTaskId primary);
    bool changes;
  };
  // Clearing an empty slot counts as a write: it retires nothing, yet the stamp has to change.
  const Case CASES[] = {
      {"a task published into an empty slot",
       [](ActorTasks& o, ActorTaskId) { o.replace_prepared_with_retirement(Tertiary, beamer(3)); }, true},
      {"a task replacing the slot's task",
       [](ActorTasks& o, ActorTaskId) { o.replace_prepared_with_retirement(Primary, beamer(4)); }, true},
      {"a slot cleared", [](ActorTasks& o, ActorTaskId) { o.clear_slot_with_retirement(Primary); }, true},
      {"an empty slot cleared", [](ActorTasks& o, ActorTaskId) { o.clear_slot_with_retirement(Secondary); }, true},
      {"the owner assigned over", [](ActorTasks& o, ActorTaskId) { o = ActorTasks{}; }, true},
      {"an exact visit", [](ActorTasks& o, ActorTaskId id) {
         ASSERT_TRUE(o.begin_exact_visit_with(Primary, id, [](ActorTaskRuntime& s) { s = beamer(9); }));
         // The finish is part of the case, so the comparison covers the opening and the closing of
         // the callback.
         o.finish_exact_visit(id);
       }, false},
      {"a visit in place", [](ActorTasks& o, ActorTaskId id) {
         ASSERT_TRUE(o.visit_exact_in_place_with(Primary, id, [](ActorTaskRuntime& s) { s = beamer(8); }));
       }, false},
      {"the state written", [](ActorTasks& o, ActorTaskId id) { *o.state_mut(id) = beamer(7); }, false},
      {"reads", [](ActorTasks& o, ActorTaskId) {
         EXPECT_TRUE(o.task_in_slot(Primary));
         EXPECT_NE(o.state_in_slot(Primary), nullptr);
       }, false},
  };
  for (const Case& c : CASES) {
    ActorTasks owner;
    const ActorTaskId primary = owner.replace_prepared_with_retirement(Primary, beamer(1));
    // Taken after the first publication, so only the case's own action can account for a
    // difference.
    const std::uint64_t kept = owner.slots_stamp();
    c.act(owner, primary);
    // Compares only for a difference. A reader may rely on the stamp being equal or not, not on
    // its direction or step.
    EXPECT_EQ(owner.slots_stamp() != kept, c.changes) << c.what;
  }
  // A copy is another owner: it shows a stamp of its own.
  ActorTasks owner;
  owner.replace_prepared_with_retirement(Primary, beamer(1));
  const ActorTasks copy = owner;
  EXPECT_NE(copy.slots_stamp(), owner.slots_stamp());
  // Equality of owners leaves the stamp out: these two are equal although the line above shows
  // that their stamps differ.
  EXPECT_EQ(copy, owner);
}

// An owner starts without room for wrappers. Once make_room has run, three occupied slots and a
// replacement must fit without the storage growing or moving.
TEST(ActorTaskOwner, RoomTakenAheadServesTheFirstPublications) {
  ActorTasks owner;
  EXPECT_FALSE(owner.has_room());
  owner.make_room();
  ASSERT_TRUE(owner.has_room());
  EXPECT_TRUE(owner.wrappers().empty());
  EXPECT_EQ(owner.wrappers().capacity(), ActorTaskWrapperMap<ActorTaskRuntime>::ROOM);
  owner.make_room();  // taken once
  EXPECT_EQ(owner.wrappers().capacity(), ActorTaskWrapperMap<ActorTaskRuntime>::ROOM);
  EXPECT_FALSE(ActorTasks(owner).has_room());

  owner.replace_prepared_with_retirement(Primary, beamer(1));
  // The address of the map's first entry, not a copy of it. Identity 1 stays live and lowest
  // throughout, so the first entry must remain at this address.
  const auto* first = &*owner.wrappers().begin();
  owner.replace_prepared_with_retirement(Secondary, beamer(2));
  owner.replace_prepared_with_retirement(Tertiary, beamer(3));
  owner.replace_prepared_with_retirement(Tertiary, beamer(4));
  // Four publications have been made and three tasks are live. An unchanged address and capacity
  // show that the storage was not reallocated.
  EXPECT_EQ(&*owner.wrappers().begin(), first);
  EXPECT_EQ(owner.wrappers().capacity(), ActorTaskWrapperMap<ActorTaskRuntime>::ROOM);
  EXPECT_EQ(number(owner.state_in_slot(Tertiary)), 4);
}

// A reset needs both a retiring cue and an observer passed to the call. Each row is tried by
// clearing the slot and by replacing its task, since both retire the task.
TEST(ActorTaskOwner, RetirementObserverResetsTheAnimationOnlyForACue) {
  struct Case {
    ActorTaskRuntimeFamily retired;
    bool with_observer;
    bool reset;
  };
  constexpr Case kCases[] = {
      {ActorTaskRuntimeFamily::AttractAttentionCue, true, true},
      {ActorTaskRuntimeFamily::AttractAttentionCandidate, true, false},
      {ActorTaskRuntimeFamily::AttractAttentionCue, false, false},
  };
  for (auto [family, with_observer, reset] : kCases) {
    for (bool clear : {false, true}) {
      ActorAnimationController animation;
      // Every field is given a nonzero value so that a reset shows, and so does a field cleared by
      // mistake.
      animation.linked_handle = 77;
      animation.forced_stop = 1;
      animation.phase = 2;
      animation.output = 5;
      const ActorAnimationController before = animation;

      ActorTasks owner;
      owner.replace_prepared_with_retirement(
          Primary, family == ActorTaskRuntimeFamily::AttractAttentionCue
                       ? ActorTaskRuntime::make<ActorTaskRuntimeFamily::AttractAttentionCue>()
                       : ActorTaskRuntime::make<ActorTaskRuntimeFamily::AttractAttentionCandidate>());
      if (clear) {
        with_observer ? owner.clear_slot_with_retirement(Primary, ResetAnimationOnCueRetirement{animation})
                      : owner.clear_slot_with_retirement(Primary);
      } else {
        with_observer
            ? (void)owner.replace_prepared_with_retirement(Primary, beamer(1), ResetAnimationOnCueRetirement{animation})
            : (void)owner.replace_prepared_with_retirement(Primary, beamer(1));
      }
      // Starts from the full earlier state, so output must still be 5 after a reset: only the
      // handle, the forced stop and the phase are cleared.
      ActorAnimationController expected = before;
      if (reset) {
        expected.linked_handle.reset();
        expected.forced_stop = 0;
        expected.phase = 0;
      }
      EXPECT_EQ(animation, expected) << static_cast<int>(family) << with_observer << clear;
    }
  }
}

// The slots hold identities 1, 2 and 3 at first. Primary's visit publishes 4 into Secondary, so
// Secondary is visited as 4 and not 2; that visit clears Tertiary, so 3 is not visited at all. A
// list of tasks gathered up front would give a different result.
TEST(ActorTaskOwner, FreshVisitReadsEachSlotAfterThePreviousVisit) {
  ActorTasks owner;
  const ActorTaskId p = owner.replace_prepared_with_retirement(Primary, beamer(1));
  const ActorTaskId s = owner.replace_prepared_with_retirement(Secondary, beamer(2));
  owner.replace_prepared_with_retirement(Tertiary, beamer(3));

  std::vector<ActorTaskVisit> visits;
  ActorTaskId republished = 0;
  owner.visit_slots_fresh([&](ActorTaskVisit visit) {
    visits.push_back(visit);
    // During a fresh visit the task is in its callback and its state is in reach by identity and
    // slot, although the function receives only those two and no state.
    ASSERT_NE(owner.exact_callback_state_mut(visit.task_id, visit.slot), nullptr);
    if (visit.slot == Primary) {
      republished = owner.replace_prepared_with_retirement(Secondary, beamer(20));
      owner.clear_slot_with_retirement(Primary);  // retires the task being visited
    }
    // Runs before Tertiary's turn comes, so the walk finds that slot empty and passes over it.
    if (visit.slot == Secondary) owner.clear_slot_with_retirement(Tertiary);
  });
  EXPECT_EQ(visits, (std::vector<ActorTaskVisit>{{Primary, p}, {Secondary, republished}}));
  EXPECT_NE(republished, s);
  // Primary's task was reclaimed when its visit ended; the rest is alive.
  EXPECT_EQ(wrapper_ids(owner), (std::vector<ActorTaskId>{republished}));
  EXPECT_FALSE(owner.wrappers().find(republished)->flags.in_callback);
}

TEST(ActorTaskOwner, BrokenConditionsAreFatalStops) {
  // The constructor argument is the first identity to hand out. The owner can therefore publish
  // once, with the maximum less one, and stops instead of handing out the maximum itself.
  ActorTasks nearly_full(std::numeric_limits<ActorTaskId>::max() - 1);
  EXPECT_EQ(nearly_full.replace_prepared_with_retirement(Primary, beamer(1)),
            std::numeric_limits<ActorTaskId>::max() - 1);
  EXPECT_THAT([&] { nearly_full.replace_prepared_with_retirement(Primary, beamer(2)); },
              ThrowsMessage<FatalStop>(StrEq("actor task identity space exhausted")));
  // The stop comes before the old task is retired, so a failed publication leaves the slot as it
  // was.
  EXPECT_EQ(number(nearly_full.state_in_slot(Primary)), 1);

  // A fresh visit inside an exact visit finds the visited task without its state.
  ActorTasks owner;
  const ActorTaskId id = owner.replace_prepared_with_retirement(Primary, beamer(1));
  EXPECT_THAT(
      [&] {
        // An exact visit takes the state out of its wrapper while the function runs. The nested
        // walk thus meets a wrapper that is alive but empty, and stops.
        owner.begin_exact_visit_with(Primary, id, [&](ActorTaskRuntime&) { owner.visit_slots_fresh([](auto) {}); });
      },
      ThrowsMessage<FatalStop>(StrEq("a live task wrapper must own inner state")));
}

// The visit list of a person's record: in place, in slot order, compared by
// the visits it holds (not by what a shorter list left behind in its room),
// and a fourth visit is refused.
TEST(ActorTaskVisits, HoldsOneVisitASlotComparesWhatItHoldsAndRefusesAFourth) {
  static_assert(std::is_trivially_copyable_v<ActorTaskVisits>, "copied without the heap");
  ActorTaskVisits visits{{Primary, 4}, {Tertiary, 9}};
  ASSERT_EQ(visits.size(), 2u);
  EXPECT_EQ(visits[1], (ActorTaskVisit{Tertiary, 9}));
  EXPECT_EQ(std::vector<ActorTaskVisit>(visits.begin(), visits.end()),
            (std::vector<ActorTaskVisit>{{Primary, 4}, {Tertiary, 9}}));

  // The same first visit, a longer list's leftovers behind it.
  ActorTaskVisits shrunk{{Primary, 4}, {Secondary, 7}, {Tertiary, 9}};
  shrunk.clear();
  shrunk.push_back({Primary, 4});
  const ActorTaskVisits one{{Primary, 4}};
  EXPECT_EQ(shrunk, one);
  EXPECT_NE(shrunk, visits);
  // Same length and same slots, but the last identity differs, so a comparison of sizes or slots
  // alone would not be enough.
  EXPECT_NE(visits, (ActorTaskVisits{{Primary, 4}, {Tertiary, 10}}));
  EXPECT_TRUE(ActorTaskVisits{}.empty());

  // Iterating a list that is not const gives references into it, so visits can be edited in place:
  // 4 becomes 104 and 9 becomes 109.
  for (ActorTaskVisit& visit : visits) visit.task_id += 100;
  EXPECT_EQ(visits, (ActorTaskVisits{{Primary, 104}, {Tertiary, 109}}));

  ActorTaskVisits full{{Primary, 1}, {Secondary, 2}, {Tertiary, 3}};
  EXPECT_THAT([&] { full.push_back({Tertiary, 4}); },
              ThrowsMessage<FatalStop>(StrEq("an actor's task visits name each of its three slots at most once")));
  EXPECT_EQ(full, (ActorTaskVisits{{Primary, 1}, {Secondary, 2}, {Tertiary, 3}})) << "the list is left as it was";
}

TEST(ActorTaskOwner, TaskClockCountsWholeMilliseconds) {
  struct Case {
    std::uint32_t before;
    std::uint32_t elapsed_micros;
    std::uint32_t after;
  };
  // Microseconds are divided by 1000 and rounded down: 999 adds nothing, 1999 adds 1, and 125000
  // adds 125 to 5000. The clock wraps at 32 bits, so 0xFFFFFFFF plus 2 ms gives 1.
  constexpr Case kCases[] = {{0, 999, 0}, {0, 1999, 1}, {5000, 125000, 5125}, {0xFFFFFFFFu, 2000, 1}};
  for (auto [before, elapsed, after] : kCases) {
    std::uint32_t clock = before;
    // Advances the clock through its reference, so the loop uses a copy and keeps before for the
    // failure message.
    advance_task_clock(clock, elapsed);
    EXPECT_EQ(clock, after) << before << " + " << elapsed;
  }
}

}  // namespace
}  // namespace qel_game::actor_task_owner::actor_task_owner_test
