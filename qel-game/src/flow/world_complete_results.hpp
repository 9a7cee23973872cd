#pragma once

// The results screen of a completed world: lines of the game's own texts,
// typed out one after the other, with the level time, three counts, a
// percentage and a rank title picked by the campaign score, then a "continue"
// prompt. Each text's header in angle brackets says when it appears and
// disappears, where it stands, how fast it types and which figure it shows.

#include <cstdint>
#include <optional>
#include <string>

#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/data/resource_cache.hpp"

namespace qel_game::world_complete_results {

using gameplay_notifications::GameplayNotificationLine;
using gameplay_notifications::GameplayNotificationPresentation;

// The phase in which the results show.
inline constexpr std::uint32_t RESULTS_PHASE = 4;
// Play goes on; the clock stands still.
inline constexpr std::uint32_t PLAYING_PHASE = 3;
// Results show only for levels that took longer than this (20 ms ticks).
inline constexpr std::int32_t SHORTEST_RESULTS_LEVEL_TIME = 501;

// The target of a campaign transition, as the world exit, the closing-scene
// leg and the campaign map carry it. A warp contact: A and B the route's
// arrival word, C the level left, D the route words (the level left, the
// destination world above), E the target level, F the arrival cell (x then
// z). A hive retry: A and B the retained entry position, C the retried level.
// A cheat skip: A the level left, B the logical world asked for.
struct ExitTarget {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t c = 0;
  std::uint64_t d = 0;
  std::uint32_t e = 0;
  std::uint64_t f = 0;

  std::uint64_t target_word() const { return std::uint64_t{b} << 32 | a; }
  friend constexpr bool operator==(const ExitTarget&, const ExitTarget&) = default;
};

struct WorldCompleteResultsRuntime {
  // 0 to 2: a campaign transition of that exit kind waits for the map, whose
  // target is `target`.
  std::uint32_t phase = PLAYING_PHASE;
  std::int32_t level_time = 0;  // 20 ms ticks
  std::int32_t count_1 = 0;
  std::int32_t count_2 = 0;
  std::int32_t count_3 = 0;
  std::int32_t percentage = 0;
  std::int32_t score = 0;  // the campaign score that picks the rank title
  bool flag_a = false;     // the optional line 190 and blinking content
  bool flag_b = false;     // the optional line 196 and content kind 12
  std::int32_t clock = 0;  // milliseconds since the phase began
  ExitTarget target;       // while the phase is 0, 1 or 2

  // The results lines of this frame. `last_click_tick` is kept by the caller
  // from frame to frame; `tick_count` is in 20 ms ticks.
  GameplayNotificationPresentation present(std::int32_t& last_click_tick, std::int32_t tick_count,
                                           const resource_cache::ResourceCache& overlays) const;

  // The "continue" prompt, shown in the phases 0 to 2.
  static std::optional<GameplayNotificationLine> continue_prompt_line(std::uint32_t phase,
                                                                      const resource_cache::ResourceCache& overlays);

  friend bool operator==(const WorldCompleteResultsRuntime&, const WorldCompleteResultsRuntime&) = default;
};

inline constexpr std::uint64_t FIRST_RANK_TEXT = 286;
inline constexpr std::uint64_t LAST_RANK_TEXT = 299;

// The rank title of a score, from the global texts 286 to 299: each holds a
// threshold (its first run of digits) and a title (what follows the first '>'
// after that run's first digit). The title is that of the last text whose
// threshold is at most the score, stopping at the first threshold above it or
// equal to it; "Error: No ranking" when there is none.
std::string rank_title(std::int32_t score, const resource_cache::ResourceCache* texts);

}  // namespace qel_game::world_complete_results
