/*
 * Checks the two steps by which a Main Base entity is destroyed: a preflight that reads a store
 * and names an entry kind, and a commit that takes that kind and writes the removal. The tests
 * build small one-entity stores with store_with() and compare the returned entries, the state word
 * and the terminal queue. They also pin down that refused kinds write nothing, that a vanished
 * entity stops the commit, and that changes in a fork stay out of its source.
 */
#include "qel_game/actors/main_base_deferred_destroy.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"

namespace qel_game::entity::main_base_deferred_destroy_test {

using namespace deferred_destroy_entry;
using Q = MainBaseDeferredDestroyQueue;

constexpr std::uint32_t kId = 12;
constexpr std::uint32_t kMarked = state_bit::DESTRUCTION_PENDING;
// As a known mask this makes every state bit known; clearing kMarked from it leaves just the mark
// unknown.
constexpr std::uint32_t kKnown = 0xFFFFFFFFu;

// One bit per list, so a case can put the entity in several lists at once with `|`.
enum Lists : std::uint8_t { None = 0, PowerUp = 1, Conversion = 2, Scientist = 4, Terminal = 8 };

// Each requested list gets kId once. The entity keeps its default state word, because the
// preflight is handed value and known mask as arguments.
EntityManager store_with(std::uint8_t lists) {
  EntityManager store;
  Entity e;
  e.id = kId;
  store.append_live_entity(e);
  if (lists & PowerUp) store.power_up_destroy_queue.push_back(kId);
  if (lists & Conversion) store.main_base_conversion_queue.push_back(kId);
  if (lists & Scientist) store.factory_scientist_queue.push_back(kId);
  if (lists & Terminal) store.actor_terminal_queue.push_back(kId);
  return store;
}

// Expands the same mask store_with() takes into the expected mismatch record. The initialiser is
// positional, so the order of the tests must follow the order of the record's fields.
MainBaseDeferredDestroyQueueFacts facts(bool pending, std::uint8_t lists) {
  return {pending, (lists & PowerUp) != 0, (lists & Conversion) != 0, (lists & Scientist) != 0,
          (lists & Terminal) != 0};
}

TEST(MainBaseDeferredDestroy, PreflightNamesEachEntryKind) {
  struct Case {
    const char* name;
    std::uint32_t value, known;
    std::uint8_t lists;
    MainBaseDeferredDestroyEntry expected;
  };
  // An unknown mark outranks queue membership. With a known mark, set plus exactly one work queue
  // is AlternateCleanup, and clear plus no list is OrdinaryDeath. Other combinations report the
  // mark and the four memberships as they were found.
  const Case cases[] = {
      {"bit 20 unknown, even when queued", 0, kKnown & ~kMarked, PowerUp, UnresolvedState{}},
      {"unmarked, in no list", 0, kKnown, None, OrdinaryDeath{}},
      {"marked, power-up queue", kMarked, kKnown, PowerUp, AlternateCleanup{Q::Type61DeferredQueue}},
      {"marked, conversion queue", kMarked, kKnown, Conversion, AlternateCleanup{Q::MainBaseConversion}},
      {"marked, scientist queue", kMarked, kKnown, Scientist, AlternateCleanup{Q::FactoryScientist}},
      {"marked, queued twice", kMarked, kKnown, PowerUp | Scientist,
       StateQueueMismatch{facts(true, PowerUp | Scientist)}},
      {"marked, queued and terminal", kMarked, kKnown, Conversion | Terminal,
       StateQueueMismatch{facts(true, Conversion | Terminal)}},
      {"marked, in no queue", kMarked, kKnown, None, StateQueueMismatch{facts(true, None)}},
      {"unmarked, already terminal", 0, kKnown, Terminal, StateQueueMismatch{facts(false, Terminal)}},
      {"unmarked, in a queue", 0, kKnown, Conversion, StateQueueMismatch{facts(false, Conversion)}},
  };
  for (const Case& c : cases) {
    const EntityManager store = store_with(c.lists);
    EXPECT_EQ(preflight_main_base_deferred_destroy_entry(store, kId, c.value, c.known), c.expected) << c.name;
  }
}

TEST(MainBaseDeferredDestroy, CommitMarksAndQueuesOnlyReadyKinds) {
  // The store is in no queue, yet the AlternateCleanup entry commits too: the commit goes by the
  // entry it is handed.
  for (const MainBaseDeferredDestroyEntry& entry :
       {MainBaseDeferredDestroyEntry{OrdinaryDeath{}}, MainBaseDeferredDestroyEntry{AlternateCleanup{Q::MainBaseConversion}}}) {
    EntityManager store = store_with(None);
    store.find_entity(kId)->state_flags = {0x60000u | 0x1u, 0x60001u};  // bits 17 and 18 set, bit 20 unknown
    EXPECT_EQ(commit_main_base_deferred_destroy(store, kId, entry), entry);
    // From value 0x60001 bits 17 and 18 are cleared and bit 20 is set, giving 0x100001. The known
    // mask gains bit 20, 0x60001 to 0x160001, and bit 0 is untouched.
    EXPECT_EQ(store.find_entity(kId)->state_flags, (RetailStateWord{0x100001u, 0x160001u}));
    EXPECT_EQ(store.actor_terminal_queue, std::vector<std::uint32_t>{kId});
  }
  for (const MainBaseDeferredDestroyEntry& entry :
       {MainBaseDeferredDestroyEntry{UnresolvedState{}}, MainBaseDeferredDestroyEntry{StateQueueMismatch{}}}) {
    EntityManager store = store_with(None);
    // The fork serves as a snapshot to compare the state word with after the refused commit.
    const EntityManager before = store.fork_for_main_base_abort_transaction();
    EXPECT_EQ(commit_main_base_deferred_destroy(store, kId, entry), entry);
    EXPECT_EQ(store.find_entity(kId)->state_flags, before.find_entity(kId)->state_flags);
    EXPECT_TRUE(store.actor_terminal_queue.empty());
  }
}

TEST(MainBaseDeferredDestroy, PreflightedMainBaseDeathActorRemainsLinked) {
  EntityManager store = store_with(None);
  // Taken while the entity still exists, so the entry is a ready kind and the commit gets as far
  // as needing the entity.
  const MainBaseDeferredDestroyEntry entry = preflight_main_base_deferred_destroy_entry(store, kId, 0, kKnown);
  store.remove_live_entity_ids(std::vector<std::uint32_t>{kId});
  try {
    commit_main_base_deferred_destroy(store, kId, entry);
    // Reached only if the commit returns normally, which would otherwise let the test pass
    // unnoticed.
    ADD_FAILURE() << "no stop";
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_STREQ(stop.what(), "preflighted Main Base death actor remains linked");
  }
}

TEST(MainBaseDeferredDestroy, ForkChangedAndDroppedLeavesTheSourceAsItWas) {
  EntityManager store = store_with(Conversion);
  // A non-zero high word makes the lease comparison below notice a fork that does not carry it
  // over.
  store.lease_high_word = 77;
  const std::uint64_t lease = store.actor_lease(kId);
  {
    EntityManager fork = store.fork_for_main_base_abort_transaction();
    EXPECT_EQ(fork.actor_lease(kId), lease);
    commit_main_base_deferred_destroy(fork, kId, OrdinaryDeath{});
    fork.main_base_conversion_queue.clear();
    fork.find_entity(kId)->entity_type = 9;
  }
  // The fork was marked, queued, emptied of its conversion entry and retyped; each of those four
  // changes is looked for here in the source.
  EXPECT_EQ(store.find_entity(kId)->state_flags, Entity{}.state_flags);
  EXPECT_EQ(store.find_entity(kId)->entity_type, 0u);
  EXPECT_EQ(store.main_base_conversion_queue, std::vector<std::uint32_t>{kId});
  EXPECT_TRUE(store.actor_terminal_queue.empty());
}

}  // namespace qel_game::entity::main_base_deferred_destroy_test
