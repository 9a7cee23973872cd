/*
 * Checks that forking a scheduler copies its fields and that the copy and the original then change
 * independently. Both tests start from `every_shape`, which builds an equal scheduler on each
 * call, so a second call serves as the untouched state to compare with. The first test passes a
 * table of stub families that record which owners they forked; the second relies on the default
 * table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::specialized_actor_task_production::abort_fork_test {
namespace {

using enum SpecializedActorTaskFamily;
using testkit::stub_owner;

// A scheduler with an owner of every shape: bare owners of families with and
// without an entry, a delivered person and a parked owner, and every other field set.
SpecializedActorTaskScheduler every_shape() {
  // A field added to the scheduler needs a value here that differs from its default, or a fork
  // that forgets it would still compare equal.
  SpecializedActorTaskScheduler s;
  s.owners = {
      stub_owner(Intro2Type16, 1, 11),
      SpecializedActorTaskOwner::delivered_type9_contact(stub_owner(OrdinaryType9Wander, 2, 12), 12, 2),
      SpecializedActorTaskOwner::native_contact_prefix(stub_owner(NativeType38Family, 3, 13), 13, 3),
      stub_owner(MainBase, 4),
      stub_owner(Intro2Type16, 5, 15),
  };
  s.pending_progression_events = {{7, 8}};
  s.reported_hive_diagnostics = {"hive 1 diagnostic"};
  s.released_possession = possession::live::Released{};
  s.possession = possession::live::Possession{.possessed_entity_id = 4, .walk_stopped = true};
  s.weapon_pass_stop = 1;
  return s;
}

TEST(SchedulerFork, CopiesEveryFieldThroughTheFamiliesForks) {
  testkit::StubFamilies families;
  // These references are read after later `add` calls, so the stub table has to keep its entries
  // in place.
  const testkit::StubFamily& type16 = families.add(Intro2Type16);
  const testkit::StubFamily& wander = families.add(OrdinaryType9Wander);
  const testkit::StubFamily& type38 = families.add(NativeType38Family);
  const SpecializedActorTaskScheduler live = every_shape();

  const SpecializedActorTaskScheduler fork = live.fork_for_main_base_abort_transaction(families.table);

  EXPECT_EQ(fork.owners, live.owners);
  EXPECT_EQ(fork.pending_progression_events, live.pending_progression_events);
  EXPECT_EQ(fork.reported_hive_diagnostics, live.reported_hive_diagnostics);
  EXPECT_EQ(fork.released_possession, live.released_possession);
  EXPECT_EQ(fork.possession, live.possession);
  EXPECT_EQ(fork.weapon_pass_stop, 1);
  // Each family with an entry forked its own owners, the wrapped ones too;
  // the Main Base's owner was copied as it stands.
  EXPECT_EQ(type16.forked, (std::vector<std::uint32_t>{1, 5}));
  EXPECT_EQ(wander.forked, std::vector<std::uint32_t>{2});
  EXPECT_EQ(type38.forked, std::vector<std::uint32_t>{3});
  // The fork sets this field by hand after rebuilding the wrapper around the forked owner.
  EXPECT_EQ(fork.owners[2].contact_prefix()->family, NativeType38Family);
}

TEST(SchedulerFork, TheForkAndTheLiveSchedulerGoTheirOwnWays) {
  SpecializedActorTaskScheduler live = every_shape();
  SpecializedActorTaskScheduler fork = live.fork_for_main_base_abort_transaction();
  const SpecializedActorTaskScheduler then = every_shape();

  // The wrappers' held owners are copies of their own.
  EXPECT_NE(&*fork.owners[1].delivered_contact()->held, &*live.owners[1].delivered_contact()->held);
  EXPECT_NE(&*fork.owners[2].contact_prefix()->held, &*live.owners[2].contact_prefix()->held);

  *fork.owners[1].delivered_contact()->held = stub_owner(OrdinaryType9Wander, 2, 99);
  *fork.owners[2].contact_prefix()->held = stub_owner(NativeType38Family, 3, 99);
  fork.owners.erase(fork.owners.begin());
  fork.reported_hive_diagnostics.push_back("hive 2 diagnostic");
  EXPECT_EQ(live.owners, then.owners);
  EXPECT_EQ(live.reported_hive_diagnostics, then.reported_hive_diagnostics);

  // A fork of the fork records its state before the live side changes, which turns the check the
  // other way round.
  const SpecializedActorTaskScheduler fork_then = fork.fork_for_main_base_abort_transaction();
  // Edits a held owner in place before the reset: if the two schedulers shared it, the fork would
  // show 50 as well.
  live.owners[2].contact_prefix()->held->get_if<NativeType38Family>()->frame_token = 50;
  live.clear_after_manager_reset();
  EXPECT_EQ(fork.owners, fork_then.owners);
  EXPECT_EQ(fork.possession, fork_then.possession);
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::abort_fork_test
