// The networked world advance: the order of its phases as the peers see it,
// the local bodies' syncs, and the copies of peer bodies between syncs.
#include "qel_game/network_play/world_advance.hpp"

#include <gtest/gtest.h>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/network/game.hpp"
#include "qel_game/network_play/body_sync.hpp"
#include "qel_game/network_play/peer_bodies.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/network_world.hpp"

namespace qel_game::network_play::world_advance_test {
namespace {

namespace net = testkit::net;
namespace record = network::protocol::record;
namespace handles = network::handles;
using network::protocol::GameRecord;
using testkit::network_world::frame_from;
using testkit::network_world::LevelWorld;
using testkit::network_world::network_game;
using testkit::network_world::RecordingPeer;

// The records' kind bytes, in order.
std::vector<std::uint8_t> kinds(const std::vector<GameRecord>& records) {
  std::vector<std::uint8_t> out;
  for (const GameRecord& r : records) out.push_back(r.kind());
  return out;
}

constexpr std::uint8_t BODY = 7;
constexpr std::uint8_t REMOVED = 8;
constexpr std::uint8_t LIVE_LIST = 12;
constexpr std::uint8_t SCORES = 18;
constexpr std::uint8_t SOUND = 22;

// One test's network game with a recording peer and a level world. The entities get their list of
// player hits here, which a test fills to kill the local player.
struct Net {
  explicit Net(std::uint8_t local = 1, std::uint8_t host = 1) {
    game = network_game(local, host);
    peer.attach(*game);
    world.entities.set_network_player_hits();
  }
  // Each frame takes the level word as it stands at the call, so a test changes level by writing
  // `level` between two advances.
  NetworkWorldFrame frame(std::uint32_t elapsed) { return parts.frame(world.entities, elapsed, level); }
  std::uint32_t advance(std::uint32_t elapsed = 20000) {
    auto f = frame(elapsed);
    return advance_network_world(*game, f);
  }
  // One inner list per frame the peer recorded, in sending order, so a test can check both the
  // split into frames and the records in each.
  std::vector<std::vector<GameRecord>> sent() const {
    std::vector<std::vector<GameRecord>> out;
    for (const auto& f : peer.frames()) out.push_back(network::protocol::read_records(f));
    return out;
  }
  // Takes the id from the manager's own counter, so later births don't reuse it. The position is
  // set before the append, and tests look the entity up again by the id returned.
  std::uint32_t add_entity(std::uint32_t type, float x = 10.0f) {
    const std::uint32_t id = world.entities.next_entity_id++;
    entity::Entity e = entity::Entity::unresolved_port_entity(id, 5, type, type);
    e.position = {x, 1.0f, 20.0f};
    world.entities.append_live_entity(e);
    return id;
  }

  RecordingPeer peer;  // outlives the game's socket on its bus
  std::unique_ptr<network::game::NetworkGame> game;
  LevelWorld world;
  testkit::network_world::FrameParts parts;
  std::uint16_t level = testkit::network_world::LEVEL_WORD;
};

TEST(WorldAdvance, ThePhasesInTheOrderThePeersHearThem) {
  Net n;
  const std::uint32_t body = n.add_entity(12);
  n.advance(20000);  // the first header, and the body's first sync
  EXPECT_TRUE(n.game->local_bodies.contains(body));
  // Drops the first advance's frame, so that `sent()` below holds only what the second advance
  // sends.
  n.peer.bus.sent.clear();

  n.parts.fx.network_sends->push_back(world_fx::SoundSend{0x10000, 7, 0x0100, 0x0200, 0x0300});
  const std::uint32_t gone = handles::make_handle(2, 9, 1);
  // The removal list names the entity by its local id, 555. The peers know the body by its handle,
  // which has to be found through `peer_bodies`.
  n.game->peer_bodies[555] = gone;
  n.parts.removed = {555};
  n.game->incoming.push_back(frame_from(2).record(4, net::u32_record(1)).bytes());
  // Also long enough for the body's resend countdown to run out, which puts its sync in this
  // frame.
  const std::uint32_t result = n.advance(80001);  // 100,001 µs in all: the periodic phase
  EXPECT_EQ(result, 0u);
  const auto sent = n.sent();
  ASSERT_EQ(sent.size(), 1u);
  // The drain, the removals, the periodic live list and scores, then the due sync.
  EXPECT_EQ(kinds(sent[0]), (std::vector<std::uint8_t>{SOUND, REMOVED, LIVE_LIST, SCORES, BODY}));
  EXPECT_EQ(std::get<record::Removed>(sent[0][1].value).handle, gone);
  EXPECT_TRUE(n.parts.removed.empty());
  // The received frame was read; its event went with the list.
  EXPECT_TRUE(n.game->incoming.empty());
  EXPECT_TRUE(n.game->events.empty());
  // The send list must still be there after the drain: it is emptied, not taken away.
  EXPECT_TRUE(n.parts.fx.network_sends && n.parts.fx.network_sends->empty());
}

TEST(WorldAdvance, ThePeriodicPhaseRunsPast100000Microseconds) {
  // The limit itself does not count: 100,000 µs only adds up, and 100,001 µs sends the list. The
  // timer then restarts at 0, without carrying the 1 µs over.
  for (const auto& [elapsed, periodic] : {std::pair{100000u, false}, std::pair{100001u, true}}) {
    Net n;
    n.advance(elapsed);
    const auto sent = n.sent();
    // With no entity in the world the shorter case may send nothing at all, so the first frame is
    // looked at only when there is one.
    const bool listed = !sent.empty() && std::ranges::count(kinds(sent[0]), LIVE_LIST) == 1;
    EXPECT_EQ(listed, periodic) << elapsed;
    EXPECT_EQ(n.game->live_list_time, periodic ? 0u : elapsed);
  }
}

TEST(WorldAdvance, ALevelChangeSendsTheOldFrameFirst) {
  Net n;
  n.add_entity(12);
  n.advance();
  n.game->send(record::Cell{5});  // left open under the old level
  // Read while the cell record is still waiting under the old level, to measure what the change
  // adds to the counter.
  const std::uint32_t sequence = n.game->header.sequence;
  n.level = 18;
  n.advance();
  const auto frames = n.peer.frames();
  ASSERT_EQ(frames.size(), 2u);
  // Byte 12 of the frame still carries the old level word. Had the header changed before the
  // flush, the peers would read this cell as one of level 18.
  EXPECT_EQ(frames[1][12], 17);
  EXPECT_EQ(network::protocol::read_records(frames[1]), (std::vector<GameRecord>{record::Cell{5}}));
  EXPECT_EQ(n.game->header.word, 18);
  EXPECT_EQ(n.game->header.sequence, sequence + 2);
}

TEST(WorldAdvance, WithoutASlotNoBodyIsRegistered) {
  Net n;
  // Local slot 0 stands for no slot. The entity would otherwise be registered and synced on its
  // first advance, as in the tests above.
  n.game->slot_table.local_slot = 0;
  n.add_entity(12);
  n.advance();
  EXPECT_TRUE(n.game->local_bodies.empty());
}

TEST(WorldAdvance, TheResultWord) {
  Net joined(2, 1);
  std::vector<std::uint16_t> scores = {3, 1 << 1};  // limit 3, winner slot 2
  // Fills the remaining 24 of the 26 words with zeros.
  scores.resize(26);
  joined.game->incoming.push_back(frame_from(1).record(SCORES, net::words_record(scores)).bytes());
  EXPECT_EQ(joined.advance(), WINNER_FLASH);

  Net lost;
  lost.game->session_lost = true;
  EXPECT_EQ(lost.advance(), SESSION_ENDED);

  // A kill of the local player raises byte 1; the winner it makes flashes
  // before the events are cleared, so it is not applied.
  Net killed;
  killed.game->scoring.limit = 50;
  // Slot 3 stands at 45 against a limit of 50 and is the last attacker, so the credit for this
  // kill has to carry it to the limit for the winner checked below.
  killed.game->scoring.table[3][2] = 45;
  killed.game->scoring.credit_time = 1;
  killed.game->scoring.last_attacker = 3;
  killed.world.entities.network_player_hits->push_back({61, 0, 1});
  EXPECT_EQ(killed.advance(), LOCAL_PLAYER_KILLED);
  EXPECT_EQ(killed.game->scoring.winner, 3);
}

TEST(BodySync, PeriodsAndExtras) {
  Net n;
  const std::uint32_t resting = n.add_entity(12);
  const std::uint32_t fast = n.add_entity(12);
  const std::uint32_t unknown = n.add_entity(12);
  // The helper takes the mask before the value, while the braces fill the flags with the value
  // first. A bit outside the mask is unknown, which is not the same as clear.
  const auto state = [&](std::uint32_t id, std::uint32_t mask, std::uint32_t value, std::uint32_t capability) {
    entity::Entity& e = *n.world.entities.find_entity(id);
    e.state_flags = {value, mask};
    e.capability_flags = capability;
  };
  // The same two bits are known for both bodies: `resting` has bit 27 set and `fast` has bit 7.
  // `unknown` has neither known and gets the middle period.
  state(resting, 0x8000080, 0x8000000, 0);
  state(fast, 0x8000080, 0x80, 1);
  state(unknown, 0, 0, 0);
  // The first advance registers and syncs each body at once. The new countdown is not yet reduced
  // by this frame's 20,000 µs, so `fast` shows its full 35,000.
  n.advance();
  const auto& bodies = n.game->local_bodies;
  // The slower periods have a spread on top: 1,000,000 plus up to 65,535 µs here, and 70,000 plus
  // up to 4,095 µs for `unknown`. The tests therefore check a range.
  EXPECT_GE(bodies.at(resting).resend_time, 1000000u);
  EXPECT_LT(bodies.at(resting).resend_time, 1065536u);
  EXPECT_EQ(bodies.at(fast).resend_time, 35000u);
  EXPECT_GE(bodies.at(unknown).resend_time, 70000u);
  EXPECT_LT(bodies.at(unknown).resend_time, 74096u);
  for (const auto id : {resting, fast, unknown}) {
    EXPECT_EQ(bodies.at(id).syncs, 1u);
    EXPECT_FALSE(bodies.at(id).extras_due);
  }
  // A countdown equal to the frame's time waits for the next frame.
  n.game->local_bodies.at(fast).resend_time = 20000;
  n.advance(20000);
  EXPECT_EQ(bodies.at(fast).resend_time, 0u);
  EXPECT_EQ(bodies.at(fast).syncs, 1u);
  n.advance(20000);
  EXPECT_EQ(bodies.at(fast).syncs, 2u);
}

TEST(BodySync, WhatASyncCarries) {
  Net n;
  const std::uint32_t craft = n.add_entity(network::game::PLAYER_CRAFT_TYPE, 300.0f);
  n.world.entities.player_id = craft;
  const std::uint32_t carrier = 4000;  // carries the cargo, but has no handle
  const std::uint32_t cargo = n.add_entity(9);
  // An attachment can be told to the peers only through the carrier's handle. As id 4000 has none,
  // the cargo's sync must go out with ATTACHED clear.
  n.world.entities.find_entity(cargo)->carrier_id = carrier;
  auto f = n.frame(20000);
  f.shield = 77;
  // Each value tries one conversion: `first` is far beyond a signed 16-bit word, `third` is wider
  // than 16 bits, and the two floats must keep their whole bit patterns.
  f.craft = {.first = 1e9f, .second = 1.0f, .third = 0x12345, .fourth = -2.0f};
  advance_network_world(*n.game, f);
  const auto sent = n.sent();
  ASSERT_EQ(sent.size(), 1u);
  // Keyed by handle, because the order of the two bodies in the frame is not part of what is
  // tested.
  std::map<std::uint32_t, entity::network_body::BodySync> syncs;
  for (const GameRecord& r : sent[0]) {
    if (const auto* b = std::get_if<record::Body>(&r.value)) syncs[b->sync.handle] = b->sync;
  }
  const auto& c = syncs.at(n.game->local_bodies.at(craft).handle);
  EXPECT_EQ(c.entity_type, network::game::PEER_CRAFT_TYPE);
  // Positions count in 1/256 and keep the low 16 bits: 76,800 - 65,536 = 11,264.
  EXPECT_EQ(static_cast<std::uint16_t>(c.position[0]), 11264);  // 300.0 is raw 76,800
  // `first` is clamped to 32767 and `third` keeps its low word, 0x2345. The floats go low word
  // first: 1.0 is 0x3F800000, sent as 0x0000, 0x3F80, and -2.0 is 0xC0000000, sent as 0x0000,
  // 0xC000.
  EXPECT_EQ(c.model_variables,
            (std::vector<std::uint16_t>{32767, 0x0000, 0x3F80, 0x2345, 0x0000, 0xC000, 0}));
  EXPECT_EQ(c.shield, 77u);
  const auto& p = syncs.at(n.game->local_bodies.at(cargo).handle);
  EXPECT_EQ(p.flags & entity::network_body::sync_flag::ATTACHED, 0);
  EXPECT_TRUE(p.model_variables.empty());
  EXPECT_EQ(p.entity_type, 9u);
}

TEST(PeerBodies, CopiesBetweenSyncs) {
  struct Case {
    const char* name;
    std::uint32_t timeout, elapsed;
    std::array<std::int16_t, 3> velocity;
    std::int16_t raw_x;
    bool expires;
    // Not checked when the body expires.
    float x_after;
  };
  // Unlike a local body's resend countdown, one equal to the frame's time has run out here. Raw
  // 0x1000 would be 16.0, so a float still at 5.0 shows that a body without velocity isn't rebuilt
  // from its raw position. In the last case 0xC000 is -16,384 as a signed word, and -16,384 / 256
  // = -64.0; the velocity of 1 is too small to move it a whole raw unit in 20,000 µs.
  constexpr Case cases[] = {
      {"a countdown equal to the frame's time expires", 20000, 20000, {}, 0x1000, true, 0.0f},
      {"no velocity: the float position stays", 900000, 20000, {}, 0x1000, false, 5.0f},
      {"a long frame moves as far as 125,000 µs", 900000, 200000, {256, 0, 0}, 0, false, 30.0f / 256.0f},
      {"raw x 0xC000 is -64.0", 900000, 20000, {1, 0, 0}, static_cast<std::int16_t>(0xC000), false, -64.0f},
  };
  for (const Case& c : cases) {
    Net n;
    const std::uint32_t id = n.add_entity(51, 5.0f);
    entity::Entity& e = *n.world.entities.find_entity(id);
    e.network_body = entity::NetworkBody{};
    e.network_body->timeout_micros = c.timeout;
    e.network_body->velocity_raw = c.velocity;
    e.network_body->position_raw = {c.raw_x, 0, 0};
    const std::uint32_t h = handles::make_handle(2, 3, 1);
    ASSERT_TRUE(n.game->handles.register_handle(h, id));
    // A peer body is entered twice, in the handle table and in `peer_bodies` under its entity id.
    n.game->peer_bodies[id] = h;
    advance_peer_bodies(*n.game, n.world.entities, c.elapsed);
    // Looked up afresh, since the advance may have removed the entity that `e` refers to.
    const entity::Entity* after = n.world.entities.find_entity(id);
    EXPECT_EQ(after == nullptr, c.expires) << c.name;
    if (after != nullptr) {
      EXPECT_FLOAT_EQ(after->position[0], c.x_after) << c.name;
    }
  }
}

TEST(PeerBodies, AnExpiringCarrierLetsGoOfItsCargoAndTheLiveListNamesTheLiving) {
  Net n;
  const std::uint32_t carrier = n.add_entity(51);
  const std::uint32_t cargo = n.add_entity(9);
  for (const auto& [id, index] : {std::pair{carrier, 3u}, std::pair{cargo, 4u}}) {
    entity::Entity& e = *n.world.entities.find_entity(id);
    e.network_body = entity::NetworkBody{};
    // The live bit is both known and set, which marks the body as living for the live list.
    e.state_flags = {LIVE_STATE_BIT, LIVE_STATE_BIT};
    const std::uint32_t h = handles::make_handle(2, index, 1);
    ASSERT_TRUE(n.game->handles.register_handle(h, id));
    n.game->peer_bodies[id] = h;
  }
  n.world.entities.find_entity(cargo)->carrier_id = carrier;
  // Runs out in the 20,000 µs frame below, while the cargo keeps its default timeout and lives
  // through it.
  n.world.entities.find_entity(carrier)->network_body->timeout_micros = 1;
  // Sent before the advance, so the carrier is still alive and both handles are listed.
  send_live_list(*n.game, n.world.entities);
  EXPECT_EQ(testkit::network_world::sent_records(*n.game),
            (std::vector<GameRecord>{record::LiveList{{handles::make_handle(2, 3, 1), handles::make_handle(2, 4, 1)}}}));
  advance_peer_bodies(*n.game, n.world.entities, 20000);
  EXPECT_EQ(n.world.entities.find_entity(carrier), nullptr);
  ASSERT_NE(n.world.entities.find_entity(cargo), nullptr);
  EXPECT_EQ(n.world.entities.find_entity(cargo)->carrier_id, std::nullopt);
  // The carrier's entry went with its entity; the one left is the cargo's.
  EXPECT_EQ(n.game->peer_bodies.size(), 1u);
}

}  // namespace
}  // namespace qel_game::network_play::world_advance_test
