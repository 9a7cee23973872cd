/*
 * Drives a child owner of each split family through the two custodies, the scheduler's and the
 * radial cursor's, and reads the owner lists afterwards. The custodies are built over lists the
 * test holds, so a registration shows up there at once. A refused child must leave the lists as
 * they were and return the exact text that names the refusing custody. The last two tests skip the
 * custodies and hand a death's terminal straight to the scheduler.
 */
#include "qel_game/scheduler/native_ground.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel_game/scheduler/radial_custody.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::specialized_actor_task_production::native_ground_test {
namespace {

using enum SpecializedActorTaskFamily;
using testkit::owner_list;
using testkit::stub_owner;

constexpr std::uint32_t CHILD = 7;

template <SpecializedActorTaskFamily F>
OwnerRecord<F> child_state() {
  // The record is returned by value, copied before the temporary owner dies. The stub has to be of
  // family F, since the pointer is dereferenced unchecked.
  return *stub_owner(F, CHILD, 70).template get_if<F>();
}

// Each split registration with a child state naming CHILD, through a custody.
using Register = native_ground::SplitChildRegistration (*)(native_ground::NativeGroundTaskCustody&);
// Lambdas without captures convert to the plain function pointer, so each test can loop over the
// three calls.
const Register REGISTRATIONS[] = {
    [](native_ground::NativeGroundTaskCustody& c) {
      return c.register_split_type56_child(child_state<NativeType56>());
    },
    [](native_ground::NativeGroundTaskCustody& c) {
      return c.register_split_type31_family_child(child_state<NativeType31Family>());
    },
    [](native_ground::NativeGroundTaskCustody& c) {
      return c.register_split_rolling_boulder_child(child_state<RollingBoulder>());
    },
};
// Runs parallel to REGISTRATIONS: index i names the family that call i must append, so a new entry
// belongs in both.
const SpecializedActorTaskFamily REGISTERED[] = {NativeType56, NativeType31Family, RollingBoulder};

TEST(SplitChildren, TheSchedulerAppendsAChildThatHasNoOwnerYet) {
  for (std::size_t i = 0; i < std::size(REGISTRATIONS); ++i) {
    SpecializedActorTaskScheduler s;
    s.owners = {stub_owner(Intro2Type26, 3)};
    SchedulerTaskCustody custody(s);
    EXPECT_TRUE(REGISTRATIONS[i](custody)) << i;
    ASSERT_EQ(s.owners.size(), 2u) << i;
    EXPECT_EQ(s.owners[1].bare_family(), REGISTERED[i]) << i;
    EXPECT_EQ(s.owners[1].entity_id(), CHILD) << i;
  }
}

TEST(SplitChildren, AChildWithAnyOwnerIsRefusedAndNothingChanges) {
  // One owner of another family and two wrapped in a contact: the refusal must go by entity id,
  // whatever family or wrapper holds it.
  const SpecializedActorTaskOwner existing[] = {
      stub_owner(Intro2Type26, CHILD),
      SpecializedActorTaskOwner::native_contact_prefix(stub_owner(NativeType28, CHILD, 70), 70, CHILD),
      SpecializedActorTaskOwner::delivered_type9_contact(stub_owner(OrdinaryType9Wander, CHILD, 70), 70, CHILD),
  };
  for (const auto& owner : existing) {
    for (const Register registration : REGISTRATIONS) {
      SpecializedActorTaskScheduler s;
      s.owners = {stub_owner(Intro2Type26, 3), owner};
      const auto before = s.owners;
      SchedulerTaskCustody custody(s);
      EXPECT_EQ(registration(custody), std::unexpected(std::string_view("split child already owns a task")))
          << debug_text(owner);
      EXPECT_EQ(s.owners, before);
    }
  }
}

TEST(SplitChildren, TheCursorRefusesAChildOwnedInEitherListAndElseAddsItToTheCurrentOne) {
  for (const Register registration : REGISTRATIONS) {
    std::vector<SpecializedActorTaskOwner> current = {stub_owner(Intro2Type26, 3)};
    // The child's owner stands in the next list alone, so a check of the current list by itself
    // would let the child in.
    std::vector<SpecializedActorTaskOwner> next = {stub_owner(Intro2Type26, CHILD)};
    Intro2RadialCursorCustody cursor(current, next, {});
    EXPECT_EQ(registration(cursor), std::unexpected(std::string_view("split child already owns a cursor task")));
    EXPECT_EQ(current.size(), 1u);
    EXPECT_EQ(next.size(), 1u);

    // With next emptied, no list names the child. The first call then succeeds, and the repeat
    // below is refused because of the owner that call added.
    next.clear();
    EXPECT_TRUE(registration(cursor));
    ASSERT_EQ(current.size(), 2u);
    EXPECT_EQ(current[1].entity_id(), CHILD);
    EXPECT_EQ(registration(cursor), std::unexpected(std::string_view("split child already owns a cursor task")));
  }
}

TEST(NativeGroundTerminal, APlainEndRemovesEveryOwnerOfTheActor) {
  SpecializedActorTaskScheduler s;
  // The actor has two owners on either side of a stranger's, so removal may not stop at the first
  // match.
  s.owners = {stub_owner(NativeType28, CHILD), stub_owner(Intro2Type26, 3), stub_owner(Intro2CommonDying, CHILD)};
  s.register_native_ground_terminal(native_ground::PlainEnd{CHILD});
  EXPECT_EQ(owner_list(s.owners), "Intro2Type26 { entity_id: 3, frame_token: 0 }");
  // Entity 9 has no owner: a plain end for it changes nothing.
  s.register_native_ground_terminal(native_ground::PlainEnd{9});
  EXPECT_EQ(owner_list(s.owners), "Intro2Type26 { entity_id: 3, frame_token: 0 }");
}

TEST(NativeGroundTerminal, ADyingOwnerReplacesTheActorsOwnersUnlessTheActorIsParked) {
  SpecializedActorTaskScheduler s;
  s.owners = {stub_owner(NativeType28, CHILD), stub_owner(Intro2Type26, 3)};
  s.register_native_ground_terminal(Intro2CommonDyingOwner{70, CHILD});
  EXPECT_EQ(owner_list(s.owners),
            "Intro2Type26 { entity_id: 3, frame_token: 0 }; Intro2CommonDying { entity_id: 7, frame_token: 70 }");

  // Here the actor's owner is parked in a contact prefix, and the dying owner must neither replace
  // it nor be added beside it.
  s.owners = {SpecializedActorTaskOwner::native_contact_prefix(stub_owner(NativeType28, CHILD, 70), 70, CHILD)};
  const auto parked = s.owners;
  s.register_native_ground_terminal(Intro2CommonDyingOwner{70, CHILD});
  EXPECT_EQ(s.owners, parked);
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::native_ground_test
