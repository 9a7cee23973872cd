/*
 * Feeds the local player's recorded hits into scoring and sends the recurring score, terrain and
 * name records. Both functions share game.scoring and split by role: the host changes the score
 * table directly and sends it out, while another peer reports hits and its own kill word. Hits
 * must be recorded in the entity manager before score_player_hits takes them.
 */
#include "qel_game/network_play/frame_scoring.hpp"

#include <utility>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/network/game.hpp"
#include "qel_game/network/terrain.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::network_play {

namespace {

namespace record = network::protocol::record;
namespace effect = network::scoring::effect;
using network::game::LAST_SLOT;
using network::game::PLAYER_CRAFT_TYPE;

std::uint16_t line_draw(world_fx::WorldFx& effects) { return static_cast<std::uint16_t>(effects.random.next() >> 16); }

std::string_view random_line(const network::scoring::LineTable& table, std::uint16_t value) {
  if (table.empty()) return {};
  // The empty table is handled above, as the remainder would divide by zero.
  return table[value % table.size()];
}

std::uint32_t local_score_word(const network::scoring::Scoring& s) {
  // Killer in the high half, deaths in the low: killer 2 with 5 deaths gives 0x00020005.
  return std::uint32_t{s.killer} << 16 | s.death_count;
}

}  // namespace

bool score_player_hits(network::game::NetworkGame& game, entity::EntityManager& entities, world_fx::WorldFx& effects) {
  if (!entities.network_player_hits) return false;
  std::vector<entity::NetworkPlayerHit> hits = std::exchange(*entities.network_player_hits, {});
  network::scoring::Scoring& s = game.scoring;
  const std::uint8_t local = game.slot_table.local_slot;
  const bool host = game.is_host();
  bool killed = false;
  for (const entity::NetworkPlayerHit& hit : hits) {
    // Bit 0 says that a slot is given in bits 8 to 15: 0x0301 means slot 3. Otherwise the hit
    // counts as the local player's own.
    const auto attacker = (hit.attacker_word & 1) != 0 ? static_cast<std::uint8_t>(hit.attacker_word >> 8) : local;
    std::vector<network::scoring::ScoringEffect> produced;
    if (hit.kind == 1) {
      killed = true;
      // Drawn even when a winner is set and no line follows, so a kill advances the random
      // sequence either way.
      const std::uint16_t value = line_draw(effects);
      if (s.winner == 0) {
        const std::uint8_t candidate = hit.attacker_type == PLAYER_CRAFT_TYPE ? attacker : 0;
        ++s.death_count;  // the score word's half: the host tells repeats by it, so it wraps
        // A death not caused by a player craft goes to the last attacker while credit time
        // remains, else to slot 0, which picks a line from the `die` table.
        const std::uint8_t killer = candidate == 0 && s.credit_time != 0 ? s.last_attacker : candidate;
        s.killer = killer;
        const network::scoring::LineTable& table = killer == local ? game.line_tables.self_kill
                                                   : killer != 0   ? game.line_tables.kill
                                                                   : game.line_tables.die;
        std::string text = s.format(random_line(table, value), local, killer);
        s.add_line(text);
        if (!host) {
          produced.emplace_back(effect::KillWord{local_score_word(s)});
        } else if (local <= LAST_SLOT && killer <= LAST_SLOT) {
          game.score_kill(local, killer);
        }
        produced.emplace_back(effect::Line{std::move(text)});
      }
    } else if (hit.attacker_type == PLAYER_CRAFT_TYPE) {
      s.last_attacker = attacker;
      s.credit_time = CREDIT_TIME_US;
      if (!host) {
        produced.emplace_back(effect::HitReport{local, attacker});
      } else if (s.winner == 0 && local <= LAST_SLOT && attacker <= LAST_SLOT) {
        game.score_hit(local, attacker);
      }
    }
    game.run_effects(std::move(produced));
  }
  return killed;
}

void send_periodic_records(network::game::NetworkGame& game, world_fx::WorldFx& effects,
                           resource_cache::ResourceCache& cache, std::uint32_t run_clock) {
  network::scoring::Scoring& s = game.scoring;
  if (!game.is_host()) {
    game.send(record::ScoreWord{local_score_word(s)});
  } else {
    const std::uint16_t value = line_draw(effects);
    const network::scoring::LineTable& host_lines = game.line_tables.host;
    const std::uint32_t step = run_clock / WINNER_LINE_TICKS;
    if (s.winner != 0 && host_lines.size() >= 2 && step != s.winner_line_step) {
      s.winner_line_step = step;
      // Entry 0 is left out: with 4 lines and value 7 the index is 7 % 3 + 1 = 2. This is why at
      // least 2 lines are required.
      std::string text = s.format(host_lines[value % (host_lines.size() - 1) + 1], s.winner, s.winner);
      s.add_line(text);
      game.send(record::Line{std::move(text)});
    }
    if (const qel_formats::terrain::TerrainGrid* terrain = cache.level_terrain()) {
      network::terrain::SharedCursor::use([&](network::terrain::Cursor& cursor) {
        game.send(network::terrain::TerrainRuns(*terrain, cursor));
        return 0;
      });
    }
    record::Scores scores{std::uint32_t{s.winner} << 16 | s.limit, {}};
    for (std::size_t t = 0; t < LAST_SLOT; ++t) {
      // Slot 0 has no row in the record, so slot 2 fills entries 3 to 5.
      for (std::size_t c = 0; c < 3; ++c) scores.table[3 * t + c] = s.table[t + 1][c];
    }
    game.send(scores);
  }
  for (std::uint8_t t = 1; t <= LAST_SLOT; ++t) {
    auto& wanted = game.receive[t - 1u].name_wanted;
    if (!wanted) continue;
    // Cleared even if the name has become known meanwhile, so one want leads to at most one
    // request.
    wanted = false;
    if (!s.known[t]) game.send(record::NameRequest{t});
  }
}

}  // namespace qel_game::network_play
