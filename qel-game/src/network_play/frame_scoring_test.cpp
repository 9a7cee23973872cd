// The local player's hits and kills of a frame, on the host and on a client,
// and the periodic records.
#include "qel_game/network_play/frame_scoring.hpp"

#include <gtest/gtest.h>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/network/game.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/network_world.hpp"

namespace qel_game::network_play::frame_scoring_test {
namespace {

namespace record = network::protocol::record;
using network::protocol::GameRecord;
using testkit::network_world::LevelWorld;
using testkit::network_world::network_game;
using testkit::network_world::sent_records;

// The hits in these tests name either this craft type or WORLD; only the first can earn a player
// credit for a hit.
constexpr std::uint32_t CRAFT = network::game::PLAYER_CRAFT_TYPE;
constexpr std::uint32_t WORLD = 12;  // a ground creature

// The slot goes into the high byte of the second field with 1 below it, so slot 3 gives 0x0301. In
// these tests kind 1 makes a hit a kill and kind 0 does not.
entity::NetworkPlayerHit hit_by(std::uint8_t slot, std::uint32_t type, std::uint8_t kind) {
  return {type, static_cast<std::uint16_t>(slot << 8 | 1), kind};
}

struct Scorer {
  // score() assigns through network_player_hits, so the constructor has to set it up first.
  explicit Scorer(std::uint8_t local = 1) : game(network_game(local, 1)) { world.entities.set_network_player_hits(); }
  bool score(std::vector<entity::NetworkPlayerHit> hits) {
    *world.entities.network_player_hits = std::move(hits);
    return score_player_hits(*game, world.entities, fx);
  }
  std::unique_ptr<network::game::NetworkGame> game;
  LevelWorld world;
  world_fx::WorldFx fx;
};

TEST(FrameScoring, KillsOnTheHost) {
  struct Case {
    const char* name;
    std::vector<entity::NetworkPlayerHit> hits;
    std::uint8_t killer;
    network::scoring::ScoreRow killer_row;
    std::uint16_t local_points_before;
  };
  // A row holds kills first and points last. In the first case slot 3's own hit brings 1 point and
  // the world's kill 20 more, 21 in all. With no player hit before it, the same kill goes to slot
  // 0's row. The self-kill raises the second count and takes 15 points down to 0.
  const Case cases[] = {
      {"a world kill soon after a player's hit", {hit_by(3, CRAFT, 0), hit_by(0, WORLD, 1)}, 3, {1, 0, 21}, 0},
      {"a world kill after the credit ran out", {hit_by(0, WORLD, 1)}, 0, {1, 0, 20}, 0},
      {"a self-kill at 15 points", {hit_by(1, CRAFT, 1)}, 1, {0, 1, 0}, 15},
  };
  for (const Case& c : cases) {
    Scorer s;
    s.game->scoring.table[1][2] = c.local_points_before;
    EXPECT_TRUE(s.score(c.hits)) << c.name;
    EXPECT_EQ(s.game->scoring.killer, c.killer) << c.name;
    EXPECT_EQ(s.game->scoring.table[c.killer], c.killer_row) << c.name;
    EXPECT_EQ(s.game->scoring.death_count, 1) << c.name;
    // The kill's line goes to the board and to the peers.
    const auto sent = sent_records(*s.game);
    ASSERT_FALSE(sent.empty()) << c.name;
    EXPECT_TRUE(std::holds_alternative<record::Line>(sent.back().value)) << c.name;
  }
}

TEST(FrameScoring, AClientReportsWhatTheHostDecides) {
  Scorer s(2);
  s.game->scoring.winner = 3;  // a winner stops the kills, not the reports of hits
  // The two hits give one KillReport and no death, yet the result is still true, since one of them
  // was a kill.
  EXPECT_TRUE(s.score({hit_by(3, CRAFT, 0), hit_by(3, CRAFT, 1)}));
  EXPECT_EQ(sent_records(*s.game), (std::vector<GameRecord>{record::KillReport{2, 3}}));
  EXPECT_EQ(s.game->scoring.death_count, 0);

  s.game->scoring.winner = 0;
  EXPECT_FALSE(s.score({hit_by(4, WORLD, 0)}));  // only a player craft's hit counts
  // Empty because sent_records() yields only what went out since its last call; the KillReport was
  // taken above.
  EXPECT_TRUE(sent_records(*s.game).empty());
  EXPECT_TRUE(s.score({hit_by(3, CRAFT, 1)}));
  const auto sent = sent_records(*s.game);
  ASSERT_EQ(sent.size(), 2u);
  // The killer sits above the low 16 bits and the death count in them: slot 3 with one death is 3
  // << 16 | 1, or 196609.
  EXPECT_EQ(sent[0], GameRecord(record::ScoreWord{3u << 16 | 1}));
}

TEST(FrameScoring, WithoutALimitNoOneWins) {
  Scorer s;
  s.game->scoring.table[3][2] = 65000;
  s.score({hit_by(3, CRAFT, 1)});
  EXPECT_EQ(s.game->scoring.winner, 0);
  // Limit 0 turns winning off, however many points a row has. With 50 set, the next kill scored
  // names slot 3.
  s.game->scoring.limit = 50;
  s.score({hit_by(3, CRAFT, 1)});
  EXPECT_EQ(s.game->scoring.winner, 3);
}

TEST(FrameScoring, PeriodicRecords) {
  resource_cache::ResourceCache cache{{}};
  world_fx::WorldFx fx;
  // The host: scores, and a winner line from the host table's later lines.
  auto host = network_game(1, 1, {1, 2}, {.kill = {}, .die = {}, .self_kill = {}, .names = {}, .host = {"100", "@1 wins!"}});
  host->scoring.winner = 2;
  host->scoring.names[2] = "Ann";
  host->scoring.known[2] = true;
  host->receive[1].name_wanted = true;  // known: no request
  // receive[] counts from 0 and slots from 1, so receive[1] is slot 2, already known, and
  // receive[2] is slot 3, which gets the request.
  host->receive[2].name_wanted = true;
  // 450 / WINNER_LINE_TICKS is 3, and so is 460 / 150 in the later call, which puts both in one
  // winner line period.
  send_periodic_records(*host, fx, cache, 450);
  auto sent = sent_records(*host);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], GameRecord(record::Line{"Ann wins!"}));
  EXPECT_EQ(std::get<record::Scores>(sent[1].value).limit_winner, 2u << 16 | 100);
  EXPECT_EQ(sent[2], GameRecord(record::NameRequest{3}));
  EXPECT_FALSE(host->receive[1].name_wanted);
  EXPECT_FALSE(host->receive[2].name_wanted);
  // In the same three seconds no second line.
  send_periodic_records(*host, fx, cache, 460);
  // The winner line is not due again and the name flags were cleared, so one of the three records
  // is left.
  EXPECT_EQ(sent_records(*host).size(), 1u);

  // A client sends its score word.
  auto client = network_game(2, 1, {1, 2});
  client->scoring.killer = 1;
  client->scoring.death_count = 4;
  send_periodic_records(*client, fx, cache, 450);
  EXPECT_EQ(sent_records(*client), (std::vector<GameRecord>{record::ScoreWord{1u << 16 | 4}}));
}

}  // namespace
}  // namespace qel_game::network_play::frame_scoring_test
