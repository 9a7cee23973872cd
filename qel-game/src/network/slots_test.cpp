/*
 * Drives the slot exchange without a network: ticks go through a Ticker that collects the frames
 * sent, and incoming frames are built by hand and given to read_slot_frame. Tests set the
 * SlotTable's fields directly to start from the state they need, such as a full table or a player
 * that already holds a slot. The sender's id and the from_host flag are plain arguments, so a test
 * can pair any frame with any sender. Frames sent are compared byte for byte with ones the packet
 * writer makes, or by size.
 */
#include "qel_game/network/slots.hpp"

#include <gtest/gtest.h>

#include "testkit/network_packet_writer.hpp"

namespace qel_game::network::slots::slots_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testkit::net::FrameWriter;

constexpr std::uint32_t HOST = 0x100;
constexpr std::uint32_t PEER = 0x200;

// One player's table and channel, kept from tick to tick, with the frames sent in order. Each
// frame is copied, because a span does not own the bytes it shows.
struct Ticker {
  SlotTable table;
  framing::Outgoing channel{framing::SLOT_CHANNEL};
  std::vector<Bytes> sent;

  void tick(int times = 1) {
    for (int i = 0; i < times; ++i) slot_tick(table, channel, [&](std::span<const std::uint8_t> f) {
        sent.emplace_back(f.begin(), f.end());
      });
  }
};

Ticker host() {
  Ticker t;
  t.table.local_id = HOST;
  t.table.is_host = true;
  return t;
}

TEST(Slots, AHostAloneTakesSlotOneAndSendsItsTableEveryTwelfthTick) {
  Ticker t = host();
  // The flag starts out true, so it is cleared here to show that the tick itself sets it.
  t.table.slot_changed = false;
  t.tick();
  EXPECT_EQ(t.table.local_slot, 1);
  EXPECT_TRUE(t.table.slot_changed);
  EXPECT_TRUE(t.sent.empty());
  // With the first tick this makes eleven silent ones. The host taking its own slot does not count
  // in slot_changes, so it brings no early send.
  t.tick(10);
  EXPECT_TRUE(t.sent.empty());
  t.tick();
  ASSERT_EQ(t.sent.size(), 1u);
  EXPECT_EQ(t.sent[0], FrameWriter::slot_channel(1)
                           .record(0, testkit::net::slot_table(HOST, {HOST, 0, 0, 0, 0, 0, 0, 0}))
                           .bytes());
  // The send set quiet_ticks back to 0, so another eleven ticks pass before the next table.
  t.tick(11);
  EXPECT_EQ(t.sent.size(), 1u);
  t.tick();
  EXPECT_EQ(t.sent.size(), 2u);
}

TEST(Slots, AHostGivesTheFirstFreeSlotToThePlayerWhoAsksAndSendsAtTheNextTick) {
  Ticker t = host();
  // Slots 1 and 2 are taken, so the first free one is 3.
  t.table.slots = {HOST, 0x300, 0, 0, 0, 0, 0, 0};
  t.table.local_slot = 1;
  const Bytes request = FrameWriter::slot_channel(0).record(0, testkit::net::slot_request(PEER)).bytes();
  read_slot_frame(t.table, request, PEER, false);
  EXPECT_EQ(t.table.slot(3), PEER);
  EXPECT_EQ(t.table.slot_changes, 1u);
  // Asked again: slot 3 holds it already.
  read_slot_frame(t.table, request, PEER, false);
  EXPECT_EQ(t.table.slot_changes, 1u);
  t.tick();
  ASSERT_EQ(t.sent.size(), 1u);
  // The record takes 40 bytes, its count word, the host's id and eight slots; the rest is framing.
  EXPECT_EQ(t.sent[0].size(), 4u + 4 + 40);
  EXPECT_EQ(t.table.slot_changes, 0u);
}

TEST(Slots, AHostIgnoresRequestsForOthersAndWithoutRoom) {
  Ticker t = host();
  // A request naming another player than its sender, or id 0.
  read_slot_frame(t.table, FrameWriter::slot_channel(0).record(0, testkit::net::slot_request(PEER)).bytes(), 0x999,
                  false);
  // Here the id does match the sender, but slot_holding(0) finds the free slot 1, so the request
  // counts as already served.
  read_slot_frame(t.table, FrameWriter::slot_channel(0).record(0, testkit::net::slot_request(0)).bytes(), 0, false);
  EXPECT_EQ(t.table.slots, (std::array<std::uint32_t, 8>{}));
  // With no slot at 0 there is none to give, and slot_changes stays 0, so no table is sent early.
  t.table.slots = {1, 2, 3, 4, 5, 6, 7, 8};
  read_slot_frame(t.table, FrameWriter::slot_channel(0).record(0, testkit::net::slot_request(PEER)).bytes(), PEER,
                  false);
  EXPECT_EQ(t.table.slots, (std::array<std::uint32_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(t.table.slot_changes, 0u);
}

TEST(Slots, APlayerAsksEverySecondUntilTheHostsTableNamesIt) {
  Ticker t;
  t.table.local_id = PEER;
  // local_slot is still 0, so both ticks send a request, each in a frame opened for slot 0.
  t.tick();
  t.tick();
  const Bytes ask = FrameWriter::slot_channel(0).record(0, testkit::net::slot_request(PEER)).bytes();
  EXPECT_EQ(t.sent, (std::vector<Bytes>{ask, ask}));

  const auto table_frame = [](std::array<std::uint32_t, 8> slots) {
    return FrameWriter::slot_channel(1).record(0, testkit::net::slot_table(HOST, slots)).bytes();
  };
  // A table from a player that is not the host counts for nothing.
  read_slot_frame(t.table, table_frame({HOST, 0, PEER, 0, 0, 0, 0, 0}), 0x300, false);
  EXPECT_EQ(t.table.local_slot, 0);
  read_slot_frame(t.table, table_frame({HOST, 0, PEER, 0, 0, 0, 0, 0}), HOST, true);
  EXPECT_EQ(t.table.local_slot, 3);
  EXPECT_EQ(t.table.slot(1), HOST);
  t.sent.clear();
  // Holding slot 3 with no change pending, the player has nothing to ask.
  t.tick();
  EXPECT_TRUE(t.sent.empty());
  // Moved to slot 5 by the host: first no slot, then slot 5 from the next table.
  t.table.slot_changed = false;
  read_slot_frame(t.table, table_frame({HOST, 0, 0, 0, PEER, 0, 0, 0}), HOST, true);
  EXPECT_EQ(t.table.local_slot, 0);
  EXPECT_TRUE(t.table.slot_changed);
  // The same table a second time: local_slot is now 0, so slot 5 is taken at once.
  read_slot_frame(t.table, table_frame({HOST, 0, 0, 0, PEER, 0, 0, 0}), HOST, true);
  EXPECT_EQ(t.table.local_slot, 5);
}

TEST(Slots, ShortTablesAndOtherKindsAreReadAsFarAsTheyGo) {
  SlotTable table;
  table.local_id = PEER;
  // A word count of 4 sets slots 1 to 3 only.
  testkit::ByteWriter four;
  // The count covers the host's id and three slots. The 9s that remain from slot 4 on show that
  // slots the record does not reach keep their values.
  four.u32(4).u32(HOST).u32(11).u32(12).u32(13);
  table.slots = {9, 9, 9, 9, 9, 9, 9, 9};
  read_slot_frame(table, FrameWriter::slot_channel(1).record(0, std::move(four).bytes()).bytes(), HOST, true);
  EXPECT_EQ(table.slots, (std::array<std::uint32_t, 8>{11, 12, 13, 9, 9, 9, 9, 9}));
  // A second record of kind 3 ends the reading after the first.
  Ticker t = host();
  read_slot_frame(t.table,
                  FrameWriter::slot_channel(0)
                      .record(0, testkit::net::slot_request(PEER))
                      .record(3, testkit::net::slot_request(0x300))
                      .bytes(),
                  PEER, false);
  // The host has not ticked yet and holds no slot itself, so the asking player gets slot 1.
  EXPECT_EQ(t.table.slot(1), PEER);
  EXPECT_EQ(t.table.slot_holding(0x300), 0);
}

TEST(Slots, TheOneWhoBecomesHostActsAsHostWithTheTableAsLastReceived) {
  Ticker t;
  t.table.local_id = PEER;
  t.table.slots = {HOST, PEER, 0, 0, 0, 0, 0, 0};
  t.table.local_slot = 2;
  // This frees slot 1. The new host already has a local_slot, so its tick skips the search and
  // does not move to the free slot before its own.
  clear_departed(t.table, HOST);
  t.table.is_host = true;
  t.tick();
  EXPECT_EQ(t.table.local_slot, 2);  // its own slot stays
  EXPECT_EQ(t.table.slots, (std::array<std::uint32_t, 8>{0, PEER, 0, 0, 0, 0, 0, 0}));
}

TEST(Slots, RecordsPackTheSendersSnapshot) {
  SlotTable table;
  table.local_id = PEER;
  std::array<std::uint8_t, 40> out{};
  // A request needs 8 bytes and the host's table 40; one byte less fails and reports the full
  // length.
  EXPECT_EQ(SlotRecord(table).pack(std::span(out).first(7)), (std::pair<bool, std::size_t>{false, 8}));
  table.is_host = true;
  EXPECT_EQ(SlotRecord(table).pack(std::span(out).first(39)), (std::pair<bool, std::size_t>{false, 40}));
  EXPECT_EQ(SlotRecord(table).pack(out), (std::pair<bool, std::size_t>{true, 40}));
  EXPECT_EQ(SlotRecord(table).kind(), 0);
  EXPECT_EQ(SlotRecord(table).size_word(), 8u);
}

}  // namespace
}  // namespace qel_game::network::slots::slots_test
