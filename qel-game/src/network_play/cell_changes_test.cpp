// Terrain changes as records: facts from the host, requests from the others.
#include "qel_game/network_play/cell_changes.hpp"

#include <gtest/gtest.h>

#include "qel_game/network/game.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "testkit/network_world.hpp"

namespace qel_game::network_play::cell_changes_test {
namespace {

namespace record = network::protocol::record;
using network::protocol::GameRecord;
using resource_cache::NetworkCellChange;
using testkit::network_world::network_game;
using testkit::network_world::sent_records;

// Pins the bit layout. The host's word ignores list and value and carries flags and attribute:
// 0x1C and 0x05 over cell 0x3412 give 0x051C3412. A request drops the flags, and keeps the
// attribute for list 2 alone of the lists tried.
TEST(CellChanges, RecordWords) {
  struct Case {
    NetworkCellChange change;
    bool host;
    std::uint32_t word;
  };
  const Case cases[] = {
      {{1, {0x12, 0x34}, 0, 0x1C, 0x05}, true, 0x051C3412},
      {{0, {0x12, 0x34}, 0, 0x1C, 0x05}, false, 0x00013412},
      {{0, {0x12, 0x34}, 1, 0x1C, 0x05}, false, 0x00003412},
      {{1, {0x12, 0x34}, 0, 0x1C, 0x05}, false, 0x00033412},
      {{1, {0x12, 0x34}, 1, 0x1C, 0x05}, false, 0x00023412},
      {{2, {0x12, 0x34}, 1, 0x1C, 0x05}, false, 0x05043412},
  };
  // The list and the host flag are printed on failure, since the loop shares one line for the
  // whole table.
  for (const Case& c : cases) EXPECT_EQ(cell_record_word(c.change, c.host), c.word) << int{c.change.list} << c.host;
}

// Runs as a client, so the journal entry has to come out as a CellRequest.
TEST(CellChanges, TheJournalAndTheProgramStartsAreTakenAndSent) {
  resource_cache::ResourceCache cache{{}};
  static_damage::StaticDamageScheduler burns;
  auto client = network_game(2, 1);
  // Switched off: nothing is sent and the journal stays off.
  send_cell_changes(*client, cache, burns);
  EXPECT_FALSE(cache.network_cell_journal);
  EXPECT_TRUE(sent_records(*client).empty());

  // Flag list with value 0 is operation 3, so cell {3, 4} becomes 0x00030403.
  cache.set_network_cell_journal(std::vector<NetworkCellChange>{{1, {3, 4}, 0, 0, 0}});
  burns.set_network_starts();
  burns.note_network_start(0x0506);
  send_cell_changes(*client, cache, burns);
  // The order matters too: program starts precede journal entries.
  EXPECT_EQ(sent_records(*client),
            (std::vector<GameRecord>{record::StaticDestroyed{0x0506}, record::CellRequest{0x00030403}}));
  // Present but empty is the point here; an absent journal would mean that recording had been
  // switched off.
  ASSERT_TRUE(cache.network_cell_journal);
  EXPECT_TRUE(cache.network_cell_journal->empty());
  ASSERT_TRUE(burns.network_starts());
  EXPECT_TRUE(burns.network_starts()->empty());
}

}  // namespace
}  // namespace qel_game::network_play::cell_changes_test
