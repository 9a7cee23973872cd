/*
 * Checks the test for passing over an entity on single entities, then checks the position list as
 * an EntityManager maintains it. The store test is one running sequence of appends, a removal,
 * rewrites and a fork, so each expected list depends on the steps before it.
 */
#include "qel_game/actors/beacon_walk_index.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::entity::beacon_walk_index_test {

using AttachmentHandle = RetailRuntimeValue<std::optional<std::uint32_t>>;

// Only the state word needs setting here, since a default Entity already has its attachment and
// age resolved, as the first case below relies on.
Entity settled(std::uint32_t id) {
  Entity e;
  e.id = id;
  e.state_flags = {0x1, 0xFFFFFFFFu};
  return e;
}

TEST(BeaconWalkIndex, PassesOverOnlyWhatCanNeitherStopNorWinAWalk) {
  struct Case {
    const char* name;
    void (*shape)(Entity&);
    bool passed_over;
  };
  // Each shape changes one thing on a settled entity, so a failing case points at one condition.
  const Case cases[] = {
      {"every word known", [](Entity&) {}, true},
      {"dying, every word known", [](Entity& e) { e.state_flags.value = 0x4000; }, true},
      {"attached, with its age", [](Entity& e) { e.attached_entity_handle = AttachmentHandle::known(7u); }, true},
      {"a beacon", [](Entity& e) { e.capability_flags = 0x120; }, false},
      {"one state bit unknown", [](Entity& e) { e.state_flags.known_mask = 0xFFFFFFFEu; }, false},
      {"attachment unresolved", [](Entity& e) { e.attached_entity_handle = {}; }, false},
      {"attachment age unresolved", [](Entity& e) { e.attachment_age_micros = {}; }, false},
  };
  for (const Case& c : cases) {
    Entity e = settled(3);
    c.shape(e);
    EXPECT_EQ(beacon_walk_may_pass_over(e), c.passed_over) << c.name;
  }
}

TEST(BeaconWalkIndex, TheStoreKeepsItsListInStepWithAppendsRemovalsAndRewrites) {
  EntityManager store;
  for (std::uint32_t id = 1; id <= 6; ++id) {
    Entity e = settled(id);
    // Ids start at 1 and positions at 0, so the beacons 2, 4 and 6 stand at positions 1, 3 and 5.
    if (id % 2 == 0) e.capability_flags = BEACON_CAPABILITY;
    store.append_live_entity(e);
  }
  Entity fresh;  // a new entity's state word is only partly known
  fresh.id = 7;
  store.append_live_entity(fresh);
  EXPECT_EQ(std::vector(store.beacon_walk_positions().begin(), store.beacon_walk_positions().end()),
            (std::vector<std::uint32_t>{1, 3, 5, 6}));

  const std::uint32_t gone[] = {2, 3};
  // Later entities move down: beacons 4 and 6 now stand at 1 and 3, and entity 7 at 4.
  store.remove_live_entity_ids(gone);  // 1 4 5 6 7 stay
  EXPECT_EQ(std::vector(store.beacon_walk_positions().begin(), store.beacon_walk_positions().end()),
            (std::vector<std::uint32_t>{1, 3, 4}));

  // The direct write does not reach the list; the note below adds position 2, between entries
  // already there.
  store.find_entity(5)->capability_flags = BEACON_CAPABILITY;
  store.note_capability_written(5);
  store.note_capability_written(5);  // once only
  store.note_capability_written(1);  // still passed over
  // No entity has this id, and the list must stay as it was.
  store.note_capability_written(99);
  EXPECT_EQ(std::vector(store.beacon_walk_positions().begin(), store.beacon_walk_positions().end()),
            (std::vector<std::uint32_t>{1, 2, 3, 4}));

  const EntityManager fork = store.fork_for_main_base_abort_transaction();
  EXPECT_EQ(std::vector(fork.beacon_walk_positions().begin(), fork.beacon_walk_positions().end()),
            (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

}  // namespace qel_game::entity::beacon_walk_index_test
