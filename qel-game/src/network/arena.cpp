/*
 * Gathers what a network game needs around its start: names for the machine and player, the
 * message lines for scoring, a random arrival point and a session to join. Names and lines fall
 * back to defaults, while a missing terrain or session is reported to the caller. The pieces share
 * no state; the random generator and the transport are passed in.
 */
#include "qel_game/network/arena.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "qel_core/utf8.hpp"

namespace qel_game::network::arena {

namespace {

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  // Empty or non-UTF-8 values count as unset, so `first_set` moves on to its next name.
  if (value == nullptr || *value == '\0' || !qel_core::is_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string first_set(std::initializer_list<const char*> names, std::string_view fallback) {
  for (const char* name : names) {
    if (auto value = environment_text(name)) return std::move(*value);
  }
  return std::string(fallback);
}

std::string global_line(const resource_cache::ResourceCache& cache, std::uint64_t number) {
  return std::string(cache.global_string(number).value_or(""));
}

}  // namespace

std::pair<std::string, std::string> local_names() {
  return {first_set({"COMPUTERNAME", "HOSTNAME"}, "Session"), first_set({"USERNAME", "USER"}, "unknown")};
}

std::pair<std::string, std::string> profile_names(std::uint32_t slot) {
  return {fmt::format("Novice {}", slot), fmt::format("?{}? ", slot)};
}

// The kill, die and self-kill tables get a fallback line from the cache's global strings, which is
// empty if the cache has no such string. The names and host tables get an empty fallback.
scoring::LineTables line_tables_for(const resource_cache::ResourceCache& cache, const std::filesystem::path& folder) {
  using scoring::load_line_tables;
  return scoring::LineTables{
      .kill = load_line_tables(folder, "kill.txt", 10, global_line(cache, KILL_LINE_STRING)),
      .die = load_line_tables(folder, "Die.txt", 10, global_line(cache, DIE_LINE_STRING)),
      .self_kill = load_line_tables(folder, "selfkill.txt", 10, global_line(cache, SELF_KILL_LINE_STRING)),
      .names = load_line_tables(folder, "Names.txt", 2, ""),
      .host = load_line_tables(folder, "Host.txt", 10, ""),
  };
}

std::optional<ArrivalPoint> entry_arrival(std::span<const resource_cache::CacheLayer> layers,
                                          qel_formats::world_random::WorldRandom& random) {
  const auto with_terrain =
      std::find_if(layers.rbegin(), layers.rend(), [](const auto& layer) { return layer.level.terrain.has_value(); });
  if (with_terrain == layers.rend()) return std::nullopt;
  const qel_formats::terrain::TerrainGrid& grid = *with_terrain->level.terrain;
  // The order of the two draws matters: x takes the first and z the second, so swapping them
  // changes the arrival point for the same generator state.
  const auto x = static_cast<std::uint16_t>(random.next() >> 16);
  const auto z = static_cast<std::uint16_t>(random.next() >> 16);
  // The high byte of each coordinate selects the grid cell, and a height step is 32 raw units.
  const std::int16_t ground = static_cast<std::int16_t>(grid.height_step(static_cast<std::uint8_t>(x >> 8),
                                                                         static_cast<std::uint8_t>(z >> 8)) *
                                                        32);
  // Compared while still signed: ground at -128 under a sea at 256 gives 256, but as an unsigned
  // word -128 would be 65408 and win.
  const std::int16_t above = std::max(ground, grid.sea_level());
  const auto y = static_cast<std::uint16_t>(static_cast<std::uint16_t>(above) + ARRIVAL_LIFT);
  return ArrivalPoint{x, y, z, ARRIVAL_HEADING};
}

// Blocks the calling thread until a session turns up or the limit passes, and returns the first
// one found. A failure to create the search is returned at once, without waiting.
std::expected<transport::SessionInfo, transport::NetSessionError> find_session(transport::SearchTarget target,
                                                                               const transport::Transport& transport) {
  auto search = transport::SessionSearch::create(std::move(target), transport.network);
  if (!search) return std::unexpected(std::move(search.error()));
  const Instant started = transport.clock.now();
  while (transport.clock.now() - started < FIND_SESSION_LIMIT) {
    auto found = search->refresh(transport.clock.now());
    if (!found.empty()) return std::move(found.front());
    // The limit is checked again after each sleep, so a session that appears during the last one
    // is not picked up.
    transport.clock.sleep_for(FIND_SESSION_PERIOD);
  }
  return std::unexpected(transport::NetSessionError{transport::NetSessionError::JoinTimedOut{}});
}

}  // namespace qel_game::network::arena
