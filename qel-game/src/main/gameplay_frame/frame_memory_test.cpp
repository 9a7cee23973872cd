#include "qel_game/main/gameplay_frame/frame_memory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel_game::gameplay_frame::frame_memory_test {
namespace {

entity::EntityManager store_with_lease(std::uint32_t lease, bool player) {
  entity::EntityManager store;
  store.lease_high_word = lease;
  if (player) {
    store.append_live_entity(entity::Entity::unresolved_port_entity(9, 0, 46, 46));
    store.player_id = 9;
  }
  return store;
}

TEST(GameplayFrameMemory, ANewStoreIsANewLevel) {
  GameplayFrameMemory memory;
  std::vector<std::string> lines;
  memory.policy = ReportPolicy([&](std::string_view l) { lines.emplace_back(l); }, false);

  const auto first = store_with_lease(1, true);
  EXPECT_TRUE(enter_level(memory, first, 13));
  EXPECT_TRUE(memory.step.presence.chase_camera);
  EXPECT_TRUE(memory.step.presence.player_present);
  EXPECT_EQ(memory.step.level, 13u);
  memory.policy.latched(LatchClass::PowerUpContact, "once");
  memory.policy.once_per_entity(4, "stopped");

  // The same store frame after frame changes nothing.
  EXPECT_FALSE(enter_level(memory, first, 13));
  EXPECT_TRUE(memory.policy.latch_set(LatchClass::PowerUpContact));

  const auto second = store_with_lease(2, false);
  EXPECT_TRUE(enter_level(memory, second, 14));
  EXPECT_FALSE(memory.policy.latch_set(LatchClass::PowerUpContact));
  EXPECT_TRUE(memory.policy.once_per_entity(4, "stopped again"));
  EXPECT_FALSE(memory.step.presence.chase_camera);
  EXPECT_FALSE(memory.step.presence.player_present);

  // Cheats last from world to world, but not into the front end.
  memory.passes.input.cheat_flags = 0x45;
  EXPECT_TRUE(enter_level(memory, first, 15));
  EXPECT_EQ(memory.passes.input.cheat_flags, 0x45u);

  // Back at the front end, even the same store starts afresh, with no cheat,
  // no code digit typed and no key held.
  memory.passes.input.held_keys.insert(32);
  memory.passes.input.cheat_entry.type_digit(3);
  ASSERT_FALSE(memory.passes.input.cheat_entry.digits().empty());
  returned_to_front_end(memory);
  EXPECT_EQ(memory.passes.input.cheat_flags, 0u);
  EXPECT_EQ(memory.passes.input.cheat_entry, cheats::CheatCodeEntry{});
  EXPECT_TRUE(memory.passes.input.held_keys.empty());
  EXPECT_TRUE(enter_level(memory, first, 15));
}

}  // namespace
}  // namespace qel_game::gameplay_frame::frame_memory_test
