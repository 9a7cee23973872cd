// The receiving end of the game channel: which frames count, and what each
// record does to the world, the scores and the names.
#include <gtest/gtest.h>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/network/game.hpp"
#include "testkit/network_world.hpp"

namespace qel_game::network::game::received_messages_test {
namespace {

namespace net = testkit::net;
namespace ev = events::event;
namespace record = protocol::record;
using Bytes = std::vector<std::uint8_t>;
using testkit::network_world::frame_from;
using testkit::network_world::id_of;
using testkit::network_world::LevelWorld;
using testkit::network_world::network_game;
using testkit::network_world::sent_records;

// Numbers given to the frame writer with each record. The payload builder used next to a number
// has to fit it, since the receiver picks the record's layout by that number.
constexpr std::uint8_t TERRAIN = 3;
constexpr std::uint8_t CELL = 4;
constexpr std::uint8_t STATIC_DESTROYED = 6;
constexpr std::uint8_t BODY = 7;
constexpr std::uint8_t REMOVED = 8;
constexpr std::uint8_t DAMAGE = 9;
constexpr std::uint8_t ATTACH = 13;
constexpr std::uint8_t DROPPED = 15;
constexpr std::uint8_t SCORE_WORD = 16;
constexpr std::uint8_t KILL_REPORT = 17;
constexpr std::uint8_t SCORES = 18;
constexpr std::uint8_t NAME_REQUEST = 19;
constexpr std::uint8_t NAME = 20;
constexpr std::uint8_t LINE = 21;

// The flag that tells a full sync from a partial one: only a record with an entity type gives the
// receiver enough to build a copy.
constexpr std::uint16_t FULL = protocol::body_flag::ENTITY_TYPE;
constexpr std::uint16_t POSITION = entity::network_body::sync_flag::POSITION;

// Slot 1 hosts; this copy plays in slot `local` (1: the host).
struct Receiver {
  // The default makes the receiver the host, which keeps the score. Tests of records that count
  // only from the host pass 2, so that slot 1 is a peer whose frames can be read.
  explicit Receiver(std::uint8_t local = 1) : game(network_game(local, 1)) {}
  void read(const Bytes& frame) {
    // The context is taken anew for each frame, so whatever one read leaves for the next is held
    // in `game` and `world`.
    auto context = world.receive();
    game->read_message(frame, &context);
  }
  std::unique_ptr<NetworkGame> game;
  LevelWorld world;
};

// A frame whose one record (a static destroyed) makes an event from any player.
Bytes marked_frame(std::uint8_t slot) {
  return frame_from(slot).record(STATIC_DESTROYED, net::u32_record(0x1234)).bytes();
}

// The limit is the low half of `limit_winner` and goes first, the winner's slot is the high half:
// 2u << 16 | 80 becomes the words 80 and 2. The 24 table words follow, three to a slot, starting
// with slot 1.
Bytes scores_record(std::uint32_t limit_winner, std::array<std::uint16_t, 24> table) {
  std::vector<std::uint16_t> words = {static_cast<std::uint16_t>(limit_winner),
                                      static_cast<std::uint16_t>(limit_winner >> 16)};
  words.insert(words.end(), table.begin(), table.end());
  return net::words_record(words);
}

net::BodyBytes partial_sync(std::uint32_t handle) {
  net::BodyBytes body;
  body.handle = handle;
  body.resend = 1;
  return body;
}

// Positions travel as 1/256 units: an x of 0x5080 arrives as 80.5, and 0x6000 as 96.
net::BodyBytes position_sync(std::uint32_t handle, std::int16_t x) {
  net::BodyBytes body = partial_sync(handle);
  body.flags = POSITION;
  body.position = std::array<std::int16_t, 3>{x, 0x0100, 0x4080};
  return body;
}

net::BodyBytes full_sync(std::uint32_t handle, std::uint32_t type) {
  net::BodyBytes body = position_sync(handle, 0x5080);
  // Added to the flags and not assigned, so the position stays marked as present beside the type.
  body.flags |= FULL;
  body.entity_type = type;
  return body;
}

TEST(ReceivedMessages, FrameAcceptance) {
  struct Case {
    const char* name;
    Bytes frame;
    bool applied;
  };
  // The header's slot is byte 14, so a frame cut to 15 bytes still has its slot and must be
  // refused for its length. The two frames after it keep their full length and their sender's id,
  // and change the slot alone.
  Bytes short_frame = marked_frame(2);
  short_frame.resize(15);
  Bytes slot_zero = marked_frame(2);
  slot_zero[14] = 0;
  Bytes slot_nine = marked_frame(2);
  slot_nine[14] = 9;
  const Case cases[] = {
      {"a frame of 15 bytes", short_frame, false},
      {"header slot 0", slot_zero, false},
      {"header slot 9", slot_nine, false},
      {"a sender other than the slot's player",
       net::FrameWriter::game_channel(2, id_of(3), 1, 17, 2, 0).record(STATIC_DESTROYED, net::u32_record(1)).bytes(),
       false},
      {"another level", frame_from(2, 1, 18).record(STATIC_DESTROYED, net::u32_record(1)).bytes(), false},
      {"the slot's player in this level", marked_frame(2), true},
  };
  for (const Case& c : cases) {
    // A fresh receiver for each case: the frames mostly share a sequence number, and an accepted
    // one must not affect the next.
    Receiver r;
    r.read(c.frame);
    EXPECT_EQ(r.game->events.size(), c.applied ? 1u : 0u) << c.name;
    // `receive` is indexed by slot - 1, so entry 1 is slot 2. This flag rises with any accepted
    // frame from a slot not yet named, which shows that a refused frame was dropped whole and not
    // merely left without an event.
    EXPECT_EQ(r.game->receive[1].name_wanted, c.applied) << c.name;
  }
}

TEST(ReceivedMessages, ANewOccupantIsHeardOnlyAfterTheNamesAreRecorded) {
  Receiver r;
  // Only the slot table learns of the new player here. The frame carries the matching id 777 and
  // is still refused until record_names has run.
  r.game->slot_table.slot(2) = 777;
  const Bytes frame =
      net::FrameWriter::game_channel(2, 777, 1, 17, 2, 0).record(STATIC_DESTROYED, net::u32_record(1)).bytes();
  r.read(frame);
  EXPECT_TRUE(r.game->events.empty());
  r.game->record_names(&r.world.entities, "local pilot", "LP");
  // The same bytes, with the same sequence number, are accepted now, so the refused read did not
  // use that number up.
  r.read(frame);
  EXPECT_EQ(r.game->events.size(), 1u);
}

TEST(ReceivedMessages, OffLevelFramesOfTheHostSetItsLevel) {
  // Slot 2 is local and slot 1 hosts. The null context stands for having no world to apply records
  // to: the header's level word is still taken, but the CELL records leave no events.
  auto joiner = network_game(2, 1);
  const auto host_frame = [](std::uint32_t sequence, std::uint16_t word) {
    return frame_from(1, sequence, word, 1).record(CELL, net::u32_record(1)).bytes();
  };
  joiner->read_message(host_frame(7, 17), nullptr);
  EXPECT_EQ(joiner->host_world(), 17);
  // Sequence 7 again and then 6 are not newer than the last one heard, so levels 20 and 21 are
  // ignored. Sequence 8 is newer and moves the host to 22.
  joiner->read_message(host_frame(7, 20), nullptr);
  joiner->read_message(host_frame(6, 21), nullptr);
  EXPECT_EQ(joiner->host_world(), 17);
  joiner->read_message(host_frame(8, 22), nullptr);
  EXPECT_EQ(joiner->host_world(), 22);
  EXPECT_TRUE(joiner->events.empty());
  // Another player's frame claiming the host's slot in its header is no host's.
  joiner->read_message(frame_from(3, 50, 29, 3).record(CELL, net::u32_record(1)).bytes(), nullptr);
  // Sequence 50 is newer than 8, so the frame is turned down for its sender and not for its age.
  EXPECT_EQ(joiner->host_world(), 22);
}

TEST(ReceivedMessages, BodySyncsOfUnknownHandles) {
  // The arguments are the owner's slot, the entry in its pool and the use of that entry.
  const std::uint32_t of_slot_2 = handles::make_handle(2, 5, 1);
  struct Case {
    const char* name;
    std::uint8_t from;
    net::BodyBytes body;
    std::vector<protocol::GameRecord> answer;
    std::size_t copies;
  };
  // A resend is asked for only when the sender owns the handle and the type is missing. The local
  // slot's own handle is never asked for from a peer, and a type without metadata gets no request,
  // as a second full sync would bring the same type.
  const Case cases[] = {
      {"a partial sync asks for the full one", 2, partial_sync(of_slot_2), {record::Resend{of_slot_2}}, 0},
      {"a partial sync of the local slot's handle", 2, partial_sync(handles::make_handle(1, 5, 1)), {}, 0},
      {"a sync of another player's handle", 3, full_sync(of_slot_2, 12), {}, 0},
      {"a full sync of a type without metadata", 2, full_sync(of_slot_2, 130), {}, 0},
      {"a full sync", 2, full_sync(of_slot_2, 12), {}, 1},
  };
  for (const Case& c : cases) {
    Receiver r;
    // The world may already hold entities, so copies are counted as a difference.
    const std::size_t before = r.world.entities.entities().size();
    r.read(frame_from(c.from).record(BODY, net::body_record(c.body)).bytes());
    EXPECT_EQ(sent_records(*r.game), c.answer) << c.name;
    EXPECT_EQ(r.world.entities.entities().size() - before, c.copies) << c.name;
    EXPECT_EQ(r.game->peer_bodies.size(), c.copies) << c.name;
  }
}

TEST(ReceivedMessages, APeerCraftIsCopiedAsType51AndFollowsItsOwnersSyncs) {
  Receiver r;
  const std::uint32_t h = handles::make_handle(2, 5, 1);
  r.read(frame_from(2).record(BODY, net::body_record(full_sync(h, PLAYER_CRAFT_TYPE))).bytes());
  ASSERT_EQ(r.game->peer_bodies.size(), 1u);
  // `peer_bodies` goes from local entity id to the owner's handle, and `handles` goes the other
  // way. Both have to agree, since syncs arrive by handle while the world is searched by id.
  const std::uint32_t copy = r.game->peer_bodies.begin()->first;
  EXPECT_EQ(r.world.entities.find_entity(copy)->entity_type, PEER_CRAFT_TYPE);
  EXPECT_EQ(r.game->handles.look_up(h), copy);

  // The handle stays the same and only the sending slot varies, so a refused move can only be due
  // to who sent it.
  const auto move_to = [&](std::uint8_t from, std::int16_t x) {
    r.read(frame_from(from).record(BODY, net::body_record(position_sync(h, x))).bytes());
  };
  move_to(3, 0x6000);  // not its owner: nothing moves
  EXPECT_FLOAT_EQ(r.world.entities.find_entity(copy)->position[0], 0x5080 / 256.0f);
  move_to(2, 0x6000);
  EXPECT_FLOAT_EQ(r.world.entities.find_entity(copy)->position[0], 0x6000 / 256.0f);

  // Only its owner removes it.
  r.read(frame_from(3).record(REMOVED, net::u32_record(h)).bytes());
  EXPECT_NE(r.world.entities.find_entity(copy), nullptr);
  r.read(frame_from(2).record(REMOVED, net::u32_record(h)).bytes());
  EXPECT_EQ(r.world.entities.find_entity(copy), nullptr);
  EXPECT_TRUE(r.game->peer_bodies.empty());
}

// A peer that reuses an entry of its pool names a new body: the copy of the
// body its older use named leaves the world with it, and every copy left
// stays known by its handle.
TEST(ReceivedMessages, AReusedEntryRetiresTheCopyOfItsOlderUse) {
  Receiver r;
  const std::uint32_t first = handles::make_handle(2, 5, 1);
  // Entry 5 again with its use raised from 1 to 2: a different handle for the same place in the
  // pool.
  const std::uint32_t second = handles::make_handle(2, 5, 2);
  r.read(frame_from(2).record(BODY, net::body_record(full_sync(first, 12))).bytes());
  ASSERT_EQ(r.game->peer_bodies.size(), 1u);
  const std::uint32_t old_copy = r.game->peer_bodies.begin()->first;
  r.read(frame_from(2).record(BODY, net::body_record(full_sync(second, 12))).bytes());
  // Still one entry, because the second sync both adds its copy and drops the older one. Without
  // that, the old copy would stay in the world with no handle leading to it.
  ASSERT_EQ(r.game->peer_bodies.size(), 1u);
  const auto& [copy, handle] = *r.game->peer_bodies.begin();
  EXPECT_NE(copy, old_copy);
  EXPECT_EQ(handle, second);
  EXPECT_EQ(r.game->handles.look_up(second), copy);
  EXPECT_EQ(r.world.entities.find_entity(old_copy), nullptr);
  EXPECT_NE(r.world.entities.find_entity(copy), nullptr);
}

TEST(ReceivedMessages, DamageCountsOnlyFromTheAttackersOwnSlot) {
  Receiver r;
  // Read before the append, so the id is still free when the entity takes it.
  const std::uint32_t body = r.world.entities.next_entity_id;
  r.world.entities.append_live_entity(entity::Entity::unresolved_port_entity(body, 5, 12, 12));
  const auto handle = r.game->handles.take(1, body);
  ASSERT_TRUE(handle);
  // The body belongs to the local slot, and it needs both its handle and this entry: the record
  // names the handle, while the expected event names the local entity id.
  r.game->local_bodies[body] = LocalBody{.handle = *handle};
  const auto damage = [&](std::uint8_t from, std::uint16_t kind_slot) {
    const std::array<std::uint16_t, 2> words = {250, kind_slot};
    r.read(frame_from(from).record(DAMAGE, net::handle_words_record(*handle, words)).bytes());
  };
  damage(3, 0x0234);  // slot 3 claims slot 2's attack
  EXPECT_TRUE(r.game->events.empty());
  // The high byte of 0x0234 is the attacker's slot, 2, which must be the sender's. The low byte
  // 0x34 comes out as 0x2E in the event, so it is converted on the way and not copied.
  damage(2, 0x0234);
  EXPECT_EQ(r.game->events, (std::vector<events::NetworkEvent>{ev::PeerDamage{2, 250, 0x2E, body}}));
}

TEST(ReceivedMessages, ScoreWordsOnTheHost) {
  struct Case {
    const char* name;
    std::uint16_t victim_points, killer_points;
    std::uint32_t word;  // from slot 2
    std::uint16_t victim_after, killer_after;
  };
  // The sender is the victim and the high half names the killer: 3u << 16 | 1 from slot 2 means
  // that slot 3 killed slot 2. A killer behind its victim gains 30 (40 to 70), one ahead gains 20
  // (50 to 70), and the victim's points stay. A self-kill takes points but stops at 0. 65530 + 20
  // would wrap in 16 bits, so it stops at 65,535.
  const Case cases[] = {
      {"a kill by the trailing player", 50, 40, 3u << 16 | 1, 50, 70},
      {"a kill by the leading player", 40, 50, 3u << 16 | 1, 40, 70},
      {"a self-kill at 15 points", 15, 0, 2u << 16 | 1, 0, 0},
      {"a repeat of the last word's low half", 50, 40, 3u << 16 | 0x1234, 50, 40},
      {"a killer beyond slot 8", 50, 40, 9u << 16 | 1, 50, 40},
      {"points stop at 65,535", 0, 65530, 3u << 16 | 1, 0, 65535},
  };
  for (const Case& c : cases) {
    Receiver r;
    // The last word heard from slot 2. Only its low half, 0x1234, decides whether a word is a
    // repeat, so a word with another killer but the same low half changes nothing.
    r.game->scoring.score_words[2] = 0x00041234;
    r.game->scoring.table[2][2] = c.victim_points;
    r.game->scoring.table[3][2] = c.killer_points;
    r.read(frame_from(2).record(SCORE_WORD, net::u32_record(c.word)).bytes());
    EXPECT_EQ(r.game->scoring.table[2][2], c.victim_after) << c.name;
    EXPECT_EQ(r.game->scoring.table[3][2], c.killer_after) << c.name;
  }
}

TEST(ReceivedMessages, TheWorldKillsButNeverWins) {
  Receiver r;
  r.game->scoring.limit = 50;
  r.game->scoring.table[0][2] = 45;
  // Killer slot 0 is the world. Its row scores like a player's, 45 + 20 = 65, and passes the limit
  // of 50, yet `winner` stays 0, the value that means nobody has won.
  r.read(frame_from(2).record(SCORE_WORD, net::u32_record(0u << 16 | 1)).bytes());
  EXPECT_EQ(r.game->scoring.table[0], (scoring::ScoreRow{1, 0, 65}));
  EXPECT_EQ(r.game->scoring.winner, 0);
  EXPECT_TRUE(r.game->events.empty());
  // A player at the limit wins and flashes.
  r.game->scoring.table[3][2] = 45;
  // The low half is 2 this time; with 1 again the word would be dropped as a repeat. Slot 3 goes
  // from 45 to 65 and wins.
  r.read(frame_from(2).record(SCORE_WORD, net::u32_record(3u << 16 | 2)).bytes());
  EXPECT_EQ(r.game->scoring.winner, 3);
  EXPECT_EQ(r.game->events, (std::vector<events::NetworkEvent>{ev::WinnerFlash{}}));
}

TEST(ReceivedMessages, KillReportsOnTheHost) {
  struct Case {
    const char* name;
    std::uint8_t from, victim, attacker;
    std::uint16_t victim_points, attacker_points;
    std::uint16_t victim_after, attacker_after;
  };
  // The attacker gains the kill's worth in full. The victim pays it only when it has more than
  // that: 3 - 2 leaves 1, while 2 against a worth of 2 and 1 against a worth of 1 stay as they
  // are. The report must come from the victim itself, so slot 3 cannot report a hit on slot 2.
  const Case cases[] = {
      {"worth 1: a victim at 1 keeps it", 2, 2, 3, 1, 5, 1, 6},
      {"worth 2: a victim at 3 falls to 1", 2, 2, 3, 3, 0, 1, 2},
      {"worth 2: a victim at 2 keeps it", 2, 2, 3, 2, 0, 2, 2},
      {"a report of another player's hit", 3, 2, 3, 3, 0, 3, 0},
  };
  for (const Case& c : cases) {
    Receiver r;
    r.game->scoring.table[c.victim][2] = c.victim_points;
    r.game->scoring.table[c.attacker][2] = c.attacker_points;
    r.read(frame_from(c.from).record(KILL_REPORT, net::kill_report_record(c.victim, c.attacker)).bytes());
    EXPECT_EQ(r.game->scoring.table[c.victim][2], c.victim_after) << c.name;
    EXPECT_EQ(r.game->scoring.table[c.attacker][2], c.attacker_after) << c.name;
  }
}

TEST(ReceivedMessages, OnlyTheHostChangesTheTerrain) {
  const Bytes runs = net::terrain_runs_record(0, 1, 2, {{3, 1}});
  struct Case {
    const char* name;
    std::uint8_t from;
    std::size_t events;
  };
  for (const Case& c : {Case{"the host", 1, 2}, Case{"another player", 3, 0}}) {
    // The receiver is slot 2, not the host. Both records travel in one frame and each makes one
    // event, hence 2 from the host and 0 from slot 3.
    Receiver r(2);
    r.read(frame_from(c.from).record(TERRAIN, runs).record(CELL, net::u32_record(0x1234)).bytes());
    EXPECT_EQ(r.game->events.size(), c.events) << c.name;
    for (const auto& e : r.game->events) {
      if (const auto* cell = std::get_if<ev::PeerCell>(&e)) {
        EXPECT_TRUE(cell->from_host);
      }
      if (const auto* t = std::get_if<ev::PeerTerrainRuns>(&e)) {
        EXPECT_TRUE(t->from_host);
      }
    }
  }
}

TEST(ReceivedMessages, APlayerPicksUpAndSetsDownOnlyWithItsOwnCraft) {
  Receiver r(1);
  const std::uint32_t body = r.world.entities.next_entity_id;
  r.world.entities.append_live_entity(entity::Entity::unresolved_port_entity(body, 9, 12, 12));
  const auto handle = r.game->handles.take(1, body);
  ASSERT_TRUE(handle);
  r.game->local_bodies[body] = LocalBody{.handle = *handle};
  // A handle carries its owner's slot from bit 26 up, so these two differ only in whose craft they
  // name.
  const std::uint32_t slot3_craft = 3u << 26 | 1;
  const std::uint32_t slot2_craft = 2u << 26 | 1;
  const auto attach = [&](std::uint32_t carrier) {
    return net::u32s_record(std::array<std::uint32_t, 3>{carrier, *handle, 1});
  };
  const auto dropped = [&](std::uint32_t carrier) {
    // The last word packs the place: x in the low half, 0x1200, and z in the high half, 0x3400.
    return net::u32s_record(std::array<std::uint32_t, 3>{carrier, *handle, 0x34001200});
  };
  // Slot 3 speaks for slot 2's craft: nothing.
  r.read(frame_from(3).record(ATTACH, attach(slot2_craft)).record(DROPPED, dropped(slot2_craft)).bytes());
  EXPECT_TRUE(r.game->events.empty());
  // The body belongs to slot 1, yet slot 3 may carry it: what has to match the sender is the
  // carrier's slot. The events keep the order of the records.
  r.read(frame_from(3).record(ATTACH, attach(slot3_craft)).record(DROPPED, dropped(slot3_craft)).bytes());
  ASSERT_EQ(r.game->events.size(), 2u);
  EXPECT_EQ(std::get<ev::PeerAttach>(r.game->events[0]).entity_id, body);
  const auto& release = std::get<ev::PeerRelease>(r.game->events[1]);
  EXPECT_EQ(release.entity_id, body);
  EXPECT_EQ(release.x, 0x1200);
  EXPECT_EQ(release.z, 0x3400);
}

TEST(ReceivedMessages, ScoresComeOnlyFromTheHost) {
  std::array<std::uint16_t, 24> table{};
  // The wire table has no row for slot 0, so slot s starts at 3 * (s - 1) and its points are the
  // third word: index 5 for slot 2.
  table[3 * 1 + 2] = 90;  // slot 2's points
  struct Case {
    const char* name;
    std::uint8_t from;
    std::uint32_t limit_winner;
    std::uint8_t winner_before;
    std::uint16_t points, limit;
    std::size_t flashes;
  };
  // 2u << 16 | 80 is winner 2 with a limit of 80. The flash comes only when the winner changes,
  // though a repeated winner still brings the points and the limit. Winner 9 voids the whole
  // record, so points and limit stay 0.
  const Case cases[] = {
      {"the host's table", 1, 2u << 16 | 80, 0, 90, 80, 1},
      {"the same winner again", 1, 2u << 16 | 80, 2, 90, 80, 0},
      {"another player's table", 3, 2u << 16 | 80, 0, 0, 0, 0},
      {"a winner beyond slot 8", 1, 9u << 16 | 80, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Receiver r(2);
    r.game->scoring.winner = c.winner_before;
    r.read(frame_from(c.from).record(SCORES, scores_record(c.limit_winner, table)).bytes());
    EXPECT_EQ(r.game->scoring.table[2][2], c.points) << c.name;
    EXPECT_EQ(r.game->scoring.limit, c.limit) << c.name;
    EXPECT_EQ(r.game->events.size(), c.flashes) << c.name;
  }
}

TEST(ReceivedMessages, NamesAndLines) {
  Receiver r;
  r.read(frame_from(2).record(NAME, net::name_record("AB", "Sixteen letters!")).bytes());
  EXPECT_EQ(r.game->scoring.names[2], "Sixteen letters!");
  EXPECT_EQ(r.game->scoring.initials[2], "AB");
  EXPECT_TRUE(r.game->scoring.known[2]);

  r.read(frame_from(2).record(LINE, net::line_record(std::string(200, 'a'))).bytes());
  // The second line below lands in entry 1, because entry 0 still has time left.
  EXPECT_EQ(r.game->scoring.lines[0].text, std::string(79, 'a'));
  // A character cut at byte 79 becomes one replacement character.
  r.read(frame_from(2).record(LINE, net::line_record(std::string(78, 'b') + "\xC3\xA9")).bytes());
  EXPECT_EQ(r.game->scoring.lines[1].text, std::string(78, 'b') + "\xEF\xBF\xBD");

  // A request for the local slot's name is answered with it.
  r.read(frame_from(2).record(NAME_REQUEST, net::u32_record(1)).bytes());
  // The word is the slot whose name is wanted. Slot 3 is not the local one, so this request goes
  // unanswered and exactly one record is sent.
  r.read(frame_from(2).record(NAME_REQUEST, net::u32_record(3)).bytes());
  const auto sent = sent_records(*r.game);
  ASSERT_EQ(sent.size(), 1u);
  const auto* name = std::get_if<record::Name>(&sent[0].value);
  ASSERT_NE(name, nullptr);
  // Read as a C string, so the name's bytes must end in a zero within the field.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name->name.data())), "local pilot");
}

}  // namespace
}  // namespace qel_game::network::game::received_messages_test
