#pragma once

// What a network game starts with: the names this machine offers (the
// session's and the player's), the names a slot has before its own arrive,
// the message tables from the data folder, where a joining player arrives in
// the arena, and a whole search for a session to join at start.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "qel_formats/world_random.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/network/scoring.hpp"
#include "qel_game/network/transport/search.hpp"

namespace qel_game::network::arena {

// A search at start gives up after this long, asking again this often.
inline constexpr std::chrono::seconds FIND_SESSION_LIMIT{15};
inline constexpr std::chrono::milliseconds FIND_SESSION_PERIOD{50};
// The global strings that kills and deaths are told with when the data
// folder has no table of its own.
inline constexpr std::uint64_t DIE_LINE_STRING = 300;
inline constexpr std::uint64_t KILL_LINE_STRING = 301;
inline constexpr std::uint64_t SELF_KILL_LINE_STRING = 302;

// The session name (COMPUTERNAME, else HOSTNAME, else "Session") and the
// player name (USERNAME, else USER, else "unknown"); a variable counts when
// it is set, valid UTF-8 and not empty.
std::pair<std::string, std::string> local_names();

// A slot's names before its own arrive: "Novice n" and "?n? ".
std::pair<std::string, std::string> profile_names(std::uint32_t slot);

// The five message tables of `folder`, with the game's own lines where a
// kill, death or self-kill table is missing.
scoring::LineTables line_tables_for(const resource_cache::ResourceCache& cache, const std::filesystem::path& folder);

// Where a joining player arrives: x, z (8.8, the high byte the cell), y raw
// and the heading angle word.
struct ArrivalPoint {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t z = 0;
  std::uint16_t heading = 0;
  friend bool operator==(const ArrivalPoint&, const ArrivalPoint&) = default;
};
inline constexpr std::uint16_t ARRIVAL_HEADING = 0x4000;
inline constexpr std::uint16_t ARRIVAL_LIFT = 0x600;

// A random cell of the newest terrain, above ground and sea; two draws of the
// world generator. None without a terrain.
std::optional<ArrivalPoint> entry_arrival(std::span<const resource_cache::CacheLayer> layers,
                                          qel_formats::world_random::WorldRandom& random);

// Searches `target` until a session with room answers (the first such), or
// for 15 s.
std::expected<transport::SessionInfo, transport::NetSessionError> find_session(transport::SearchTarget target,
                                                                               const transport::Transport& transport);

}  // namespace qel_game::network::arena
