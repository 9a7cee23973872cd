#pragma once

// One running network game, hosted or joined: the session, the handle table,
// scoring and message tables, the two outgoing frame channels (slot records
// and game records), the player slots, the received game frames waiting to
// be read, the events for the game code, and the maps between local entities
// and network handles. The run owns at most one; it polls it and advances its
// timer every frame, and closes it when it leaves the game.

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <array>
#include <vector>

#include "qel_game/actors/entity_types.hpp"
#include "qel_game/network/events.hpp"
#include "qel_game/network/framing.hpp"
#include "qel_game/network/front_end.hpp"
#include "qel_game/network/handles.hpp"
#include "qel_game/network/protocol.hpp"
#include "qel_game/network/scoring.hpp"
#include "qel_game/network/slots.hpp"
#include "qel_game/network/transport/search.hpp"
#include "qel_game/network/transport/session.hpp"

namespace qel_game::entity {
class EntityManager;
}
namespace qel_game::entity::network_body {
struct NetworkConstructionContext;
}

namespace qel_game::network::game {

using transport::NetSession;
using transport::NetSessionError;
using transport::SessionInfo;
using transport::Transport;

// At most this many received game frames wait to be read; later ones are dropped.
inline constexpr std::size_t MAX_WAITING_FRAMES = 64;
inline constexpr std::uint32_t SLOT_TICK_US = 1000000;
// How long a join waits for the host's answer in all, and for each answer.
inline constexpr std::chrono::seconds JOIN_TIME_LIMIT{5};
inline constexpr std::chrono::milliseconds JOIN_ANSWER_WAIT{250};
// A message shorter than this is no frame.
inline constexpr std::size_t MIN_FRAME_BYTES = 4;

// A local entity that peers see as a network body.
struct LocalBody {
  std::uint32_t handle = 0;
  std::uint32_t resend_time = 0;  // µs to the next sync
  std::uint32_t syncs = 0;        // syncs sent
  std::uint32_t live_time = 0;    // µs; a peer's live list sets it
  bool extras_due = true;         // the next sync carries type, capability and payload
  friend bool operator==(const LocalBody&, const LocalBody&) = default;
};

// Per slot 1 to 8, what the receiving end keeps of the player in it.
struct SlotReceiveState {
  std::uint32_t accepted_peer = 0;      // the player whose frames are taken from the slot
  std::uint32_t off_level_sequence = 0; // of the last off-level frame taken from it
  bool name_wanted = false;
};

// What the receiving end is given in a level: the store the copies of peer
// bodies live in, how new copies are built, and the level this copy is in
// (the game channel's header word).
struct ReceiveContext {
  entity::EntityManager& entities;
  entity::network_body::NetworkConstructionContext& construction;
  std::uint16_t level_word = 0;
  bool in_level = true;
};

// The held-report texts of received records.
namespace held_text {
inline constexpr std::string_view SUB_H_FRAMES = "a peer's Sub-H frames (FUN_0041D0A0)";
inline constexpr std::string_view FAN_LOOPS = "a peer craft's fan loops (FUN_00420920)";
inline constexpr std::string_view CHANGE_WORD = "a peer's change word (FUN_00412DA0's +84 bits 8, 0x10 and 0x20)";
}  // namespace held_text

// A peer's player craft arrives here as this type.
inline constexpr std::uint32_t PLAYER_CRAFT_TYPE = entity::entity_type::PLAYER_CRAFT;
inline constexpr std::uint32_t PEER_CRAFT_TYPE = entity::entity_type::PEER_CRAFT;
inline constexpr std::uint32_t LIVE_LIST_TIME_US = 750000;
// A score word's killer, and the kills, deaths and points of a row, stop here.
inline constexpr std::uint8_t LAST_SLOT = 8;
inline constexpr std::uint16_t MAX_SCORE = 65535;
inline constexpr std::uint16_t MIN_SCORE_LIMIT = 50;
inline constexpr std::uint16_t MAX_SCORE_LIMIT = 5000;

// The score limit of a host table's first line: leading white space, an
// optional sign, then decimal digits, kept to 16 bits; 0 (none) or 50 to 5000.
std::uint16_t score_limit_of(std::string_view line);

class NetworkGame final : public front_end::NetworkGame {
 public:
  // Binds `port` on every interface and opens a session that this copy hosts.
  static std::expected<std::unique_ptr<NetworkGame>, NetSessionError> host(std::string_view session_name,
                                                                           std::string_view player_name,
                                                                           std::uint16_t port,
                                                                           scoring::LineTables tables,
                                                                           const Transport& transport);
  // Asks the session's host to take this player, for up to 5 s.
  static std::expected<std::unique_ptr<NetworkGame>, NetSessionError> join(const SessionInfo& session,
                                                                           std::string_view player_name,
                                                                           scoring::LineTables tables,
                                                                           const Transport& transport);
  // A network game over a session that is ready.
  static std::unique_ptr<NetworkGame> start(NetSession session, bool is_host, scoring::LineTables tables);

  NetworkGame(const NetworkGame&) = delete;
  NetworkGame& operator=(const NetworkGame&) = delete;
  ~NetworkGame() override = default;

  // The session's events, then its receive loop, keep-alive and time-out
  // rounds; again while they leave events. A lost session is not served.
  void poll(Instant now) override;
  // Once a second of summed frame time, the slot tick.
  void advance_timer(std::uint32_t elapsed_us) override;
  // Sends `Leave` to every peer; the game is dropped after it.
  void close() override;

  // Sends the game channel's frame and opens the next one.
  void begin_game_message();
  // Appends the record to the game channel; a full frame goes out first.
  void send(const protocol::GameRecord& record);
  void send(const framing::Record& record);
  void run_effects(std::vector<scoring::ScoringEffect> effects);
  std::optional<std::uint32_t> handle_of(std::uint32_t entity_id) const;
  // Drops the copy of a peer's body that entity `entity_id` shows.
  void forget_peer_body(entity::EntityManager& entities, std::uint32_t entity_id);

  // The front end's view.
  std::string label() const override { return session.name; }
  bool joined() const override { return !slot_table.is_host; }
  std::uint8_t profile() const override { return slot_table.local_slot; }
  // The level word of the host's newest frame sent outside this copy's level.
  std::uint16_t host_world() const override { return host_level; }
  void clear_host_world() override { host_level = 0; }
  // The menus' exchange: the names are recorded, then every waiting game
  // frame is read without a level. `names`: the player name, then the initials.
  void frontend_frame(std::span<const std::string> names) override;

  // The receiving end: one game-channel frame, checked, taken apart and
  // applied record by record. Without a context (in the menus) only the
  // host's level is taken from it.
  void read_message(std::span<const std::uint8_t> frame, ReceiveContext* context);
  // The local name once, and the receive state of every slot whose player
  // changed; with a store, the copies of a departed player's bodies go.
  void record_names(entity::EntityManager* entities, std::string_view player_name, std::string_view initials);
  bool is_host() const { return session.host_id == session.local_id; }
  // The host's score rules for slots 0 to 8 while no winner is set: a kill
  // of `victim` by `killer` (itself for a self-kill), and a hit; a player
  // that reaches the limit wins.
  void score_kill(std::uint8_t victim, std::uint8_t killer);
  void score_hit(std::uint8_t victim, std::uint8_t attacker);
  void winner_check(std::uint8_t slot);
  NetworkGame* played() override { return this; }

  NetSession session;
  handles::HandleTable handles;
  scoring::Scoring scoring;
  scoring::LineTables line_tables;
  framing::Outgoing slot_channel{framing::SLOT_CHANNEL};
  framing::Outgoing game_channel{framing::GAME_CHANNEL};
  std::deque<std::vector<std::uint8_t>> incoming;
  std::vector<events::NetworkEvent> events;
  slots::SlotTable slot_table;
  std::map<std::uint32_t, LocalBody> local_bodies;
  std::map<std::uint32_t, std::uint32_t> peer_bodies;  // local entity id -> the peer body's handle
  // Bodies owned here that a peer's craft carries: body id -> the local id
  // of the carrier's copy.
  std::map<std::uint32_t, std::uint32_t> peer_custody;
  // The frame and receive state of the networked world.
  std::optional<std::uint16_t> held_level;
  std::uint32_t live_list_time = 0;
  std::array<SlotReceiveState, slots::SLOT_COUNT> receive{};
  std::uint16_t host_level = 0;
  framing::GameHeader header;  // the game channel's next header; its sender is the local id
  std::uint32_t timer = SLOT_TICK_US;
  bool session_lost = false;
  bool became_host = false;

 private:
  NetworkGame(NetSession s, bool is_host, scoring::LineTables tables);
  void handle(transport::Received event);
  // The parts of the receiving end (received_messages.cpp).
  void apply_record(protocol::GameRecord& record, std::uint8_t slot, bool from_host, ReceiveContext& context);
  void body_sync(const protocol::BodySync& sync, std::uint8_t slot, ReceiveContext& context);
  void score_word(std::uint32_t word, std::uint8_t slot);
  void kill_report(std::uint8_t victim, std::uint8_t attacker);
  // Takes away the copies of bodies of the player who left `slot`.
  void drop_slot_copies(entity::EntityManager& entities, std::uint8_t slot);
  std::vector<protocol::GameRecord> received_records_;
};

// Removes the copy of a peer body that entity `entity_id` shows (nothing when
// it is no copy), after letting go of the copies it carries.
void remove_peer_copy(entity::EntityManager& entities, std::uint32_t entity_id);

// The entity ids sorted (stably, ascending) by the index field of their
// local-body handles; every id must be a local body.
std::vector<std::uint32_t> in_network_order(const NetworkGame& game, std::vector<std::uint32_t> ids);

}  // namespace qel_game::network::game
