/*
 * Runs the network game's part of each gameplay frame and applies the events that come out of it.
 * Local happenings and cell changes are handed over first, then hits are scored, the message
 * header is brought up to date, local bodies are synced and the pending frame is sent. Only then
 * are the queued messages read; the events they leave in the game's list are applied near the end,
 * in order. The step's result is a word of bits gathered from scoring and from the events. The
 * header must be settled before the local bodies are synced.
 */
#include "qel_game/network_play/world_advance.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <optional>

#include "qel_core/overloaded.hpp"
#include "qel_core/verbose.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/network/arena.hpp"
#include "qel_game/network/game.hpp"
#include "qel_game/network_play/body_sync.hpp"
#include "qel_game/network_play/cell_changes.hpp"
#include "qel_game/network_play/cargo_custody.hpp"
#include "qel_game/network_play/frame_scoring.hpp"
#include "qel_game/network_play/held_reports.hpp"
#include "qel_game/network_play/outgoing_events.hpp"
#include "qel_game/network_play/peer_bodies.hpp"
#include "qel_game/network_play/received_effects.hpp"
#include "qel_game/network_play/received_terrain.hpp"
#include "qel_game/population/network_body.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::network_play {

namespace {

using network::game::NetworkGame;
namespace ev = network::events::event;

// What the verbose report compares the frame's board and scores with.
struct ScoreCopy {
  // Held by value, since the scoring goes on changing while the copy waits for the report.
  std::array<network::scoring::BoardLine, network::scoring::BOARD_LINES> lines;
  std::array<network::scoring::ScoreRow, network::scoring::NAMED_SLOTS> table{};
  std::uint16_t limit = 0;
  std::uint8_t winner = 0;
};

// The values are matched to ScoreCopy's fields by position, so the order here must follow the
// declaration.
ScoreCopy copy_scores(const network::scoring::Scoring& s) { return {s.lines, s.table, s.limit, s.winner}; }

void send_pending_frame(NetworkGame& game) {
  // An empty channel gives no frame, and then nothing is sent.
  if (auto frame = game.game_channel.take()) game.session.send_all(*frame);
}

// A new header whenever the slot or the level changed: the frame of the old
// header goes first, so that no record travels under the wrong level.
void keep_header(NetworkGame& game, std::uint16_t level_word) {
  if (!game.slot_table.slot_changed && game.held_level == level_word) return;
  // Cleared here so that one slot change starts one new header and not another each frame.
  game.slot_table.slot_changed = false;
  send_pending_frame(game);
  game.held_level = level_word;
  ++game.header.sequence;
  game.header.word = level_word;
  game.header.slot = game.slot_table.local_slot;
  // A copy that is not the host writes 0 here, whatever its own slot.
  game.header.host_slot = game.is_host() ? game.slot_table.local_slot : 0;
  // Comes last, when all the header's fields hold their new values.
  game.begin_game_message();
}

void report_scores(const NetworkGame& game, const ScoreCopy& before) {
  const network::scoring::Scoring& s = game.scoring;
  for (std::size_t i = 0; i < s.lines.size(); ++i) {
    const auto& line = s.lines[i];
    // A line whose time has run out is not reported, even if it differs from the copy.
    if (line.time_left != 0 && line != before.lines[i]) fmt::print(stderr, "Network: line \"{}\"\n", line.text);
  }
  if (s.table == before.table && s.limit == before.limit && s.winner == before.winner) return;
  std::string players;
  for (std::size_t t = 1; t <= network::game::LAST_SLOT; ++t) {
    const auto& row = s.table[t];
    // A slot is left out when its name is unknown and this value is zero; either one alone is
    // enough to list it.
    if (row[2] == 0 && !s.known[t]) continue;
    if (!players.empty()) players += ", ";
    players += fmt::format("{} {}/{}/{}", s.names[t], row[2], row[0], row[1]);
  }
  fmt::print(stderr, "Network: scores {} (limit {}, winner {})\n", players, s.limit, s.winner);
}

std::uint32_t apply_event(NetworkGame& game, NetworkWorldFrame& frame, const network::events::NetworkEvent& event) {
  std::uint32_t result = 0;
  std::visit(qel_core::Overloaded{
                 [&](const ev::PeerSound& e) { apply_peer_sound(frame, e); },
                 [&](const ev::PeerParticle& e) { apply_peer_particle(game, frame, e); },
                 [&](const ev::PeerBurst& e) { apply_peer_burst(frame, e); },
                 [&](const ev::PeerDamage& e) { apply_peer_damage(frame, e); },
                 [&](const ev::PeerImpact& e) { apply_peer_impact(frame, e); },
                 [&](const ev::PeerTerrainRuns& e) { apply_peer_terrain_runs(frame, e); },
                 [&](const ev::PeerCell& e) { apply_peer_cell(frame, e); },
                 [&](const ev::PeerCellRequest& e) { apply_peer_cell_request(frame, e); },
                 [&](const ev::PeerStaticDestroyed& e) { (void)apply_peer_static_destroyed(frame, e); },
                 [&](const ev::PeerAttach& e) {
                   // An attachment that could not be applied is noted with the game instead of
                   // being dropped.
                   if (!apply_peer_attach(frame, e)) note_peer_custody(game, frame.entities, e);
                 },
                 [&](const ev::PeerRelease& e) { (void)apply_peer_release(frame, e); },
                 [&](const ev::UnknownRecord& e) { report_held(fmt::format("record kind {}", e.kind)); },
                 [&](const ev::UnknownRestState&) { report_held("the rest period of a body with unknown state bits"); },
                 [&](const ev::UnresolvedAttachmentCopy&) {
                   report_held("a peer's body named by an unresolved attachment list");
                 },
                 [&](const ev::PeerCopyFailed& e) {
                   report_held(fmt::format("a peer's Type{} copy ({})", e.entity_type, e.text));
                 },
                 [&](const ev::HeldText& e) { report_held(e.text); },
                 [&](const ev::WinnerFlash&) {
                   if (qel_core::verbose()) fmt::print(stderr, "Network: the winner flash (FUN_00456750)\n");
                   result = WINNER_FLASH;
                 },
                 [&](const ev::SessionEnded&) { result = SESSION_ENDED; },
                 [&](const ev::PowerUpRemoved& e) { apply_power_up_removed(frame, e); },
             },
             event);
  return result;
}

}  // namespace

std::uint32_t apply_events(NetworkGame& game, NetworkWorldFrame& frame) {
  std::uint32_t result = 0;
  // The list is taken whole: applying an event may add none, and its room
  // serves the next frame.
  std::vector<network::events::NetworkEvent> events = std::exchange(game.events, {});
  // The bits are joined, so a winner flash and a session end in one list both reach the caller, as
  // 0x10001.
  for (const network::events::NetworkEvent& event : events) result |= apply_event(game, frame, event);
  // Waits until the whole list is applied, since a later event may still attach or release a body.
  set_down_orphaned_cargo(game, frame);
  events.clear();
  // Clearing keeps the vector's room. The assignment replaces whatever the game's list holds by
  // then, so an event added while the list was being applied would be lost.
  game.events = std::move(events);
  return result;
}

std::uint32_t advance_network_world(NetworkGame& game, NetworkWorldFrame& frame) {
  const bool verbose = qel_core::verbose();
  entity::EntityManager& entities = frame.entities;
  // 1 to 5
  send_local_events(game, frame.effects.take_network_sends());
  send_peer_cargo_attachments(game, entities);
  send_removed(game, frame.removed_ids);
  send_cell_changes(game, frame.cache, frame.burns);
  report_held_drops(entities.held_power_up_drops);
  // 6, 7
  std::optional<ScoreCopy> before;
  // Taken before the hits are scored, so the report covers both those and what the received
  // messages change.
  if (verbose) before = copy_scores(game.scoring);
  std::uint32_t result = score_player_hits(game, entities, frame.effects) ? LOCAL_PLAYER_KILLED : 0;
  // 8
  const CraftSyncValues craft = craft_sync_values(frame.craft, frame.shield);
  const resource_cache::ResourceCache& cache = frame.cache;
  entity::network_body::NetworkConstructionContext construction{
      .terrain = frame.cache.level_terrain(),
      .world_fx = {frame.effects.random, frame.effects.constructor_counter, &frame.effects},
      .tick = frame.run_clock,
      .model_query = [&cache](std::uint32_t number) -> std::optional<std::int16_t> {
        // An unknown model number gives an empty result, not a height of 0.
        const auto* model = cache.global_model(number);
        if (model == nullptr) return std::nullopt;
        return model->height_offset();
      },
      .families = nullptr,
  };
  const auto level_word = static_cast<std::uint16_t>(frame.level);
  // Built once and used for all the messages below; entities and construction must outlive the
  // reading loop.
  network::game::ReceiveContext receive{entities, construction, level_word, true};
  // 9, 10
  game.events.clear();
  // After a change of slot or level, the frame still open goes out under the old header, and what
  // is added from here on belongs to the new one.
  keep_header(game, level_word);
  // 11, 12
  const std::uint8_t local = game.slot_table.local_slot;
  // Slot 0 counts as having no local player: no bodies are registered or synced and the profile is
  // not consulted.
  if (local != 0) register_local_bodies(game, entities);
  // The profile's texts count only until the local name is known.
  if (local != 0 && !game.scoring.known[local]) {
    const auto [name, initials] = network::arena::profile_names(local);
    game.record_names(&entities, name, initials);
  } else {
    game.record_names(&entities, {}, {});
  }
  // 13
  network::scoring::Scoring& s = game.scoring;
  // Stops at zero, since the unsigned subtraction would otherwise wrap to a huge time.
  s.credit_time = s.credit_time > frame.elapsed ? s.credit_time - frame.elapsed : 0;
  game.live_list_time += frame.elapsed;
  // The phase must be exceeded, and the surplus is dropped at the reset. With frames of 16,000 µs,
  // six make 96,000 and the seventh, at 112,000, sends the lists and starts again from 0.
  if (game.live_list_time > PERIODIC_PHASE_US) {
    game.live_list_time = 0;
    send_live_list(game, entities);
    send_periodic_records(game, frame.effects, frame.cache, frame.run_clock);
  }
  // 14, 15
  if (local != 0) sync_local_bodies(game, entities, frame.effects, craft, frame.elapsed);
  send_pending_frame(game);
  // 16
  while (!game.incoming.empty()) {
    // The message is moved out and its place removed before it is read, so the loop moves on
    // whatever the reading does with it.
    const std::vector<std::uint8_t> message = std::move(game.incoming.front());
    game.incoming.pop_front();
    game.read_message(message, &receive);
  }
  // 17, 18
  advance_peer_bodies(game, entities, frame.elapsed);
  // Added behind the received events, so those are still applied before the session's end is
  // noted.
  if (game.became_host || game.session_lost) game.events.emplace_back(ev::SessionEnded{});
  // 19 to 21
  if (before) report_scores(game, *before);
  result |= apply_events(game, frame);
  // A second pass, after the one at the start of the step, picks up cell changes made while the
  // events were applied, such as those a client asked for.
  send_cell_changes(game, frame.cache, frame.burns);
  return result;
}

}  // namespace qel_game::network_play
