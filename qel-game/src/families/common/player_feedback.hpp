#pragma once

// The main loop's record of the player's pending feedback cues. The hit
// handlers hand it through unchanged; checked damage writes the player-kill
// cue into its second slot once, and the main loop consumes the cues.

#include <array>
#include <cstdint>

namespace qel_game::player_feedback {

struct PlayerFeedbackCue {
  std::uint64_t id = 0;
  std::uint64_t parameter = 0;
  std::uint32_t value = 0;
  std::uint8_t state = 0;  // 1: armed
  friend constexpr bool operator==(const PlayerFeedbackCue&, const PlayerFeedbackCue&) = default;
};

inline constexpr std::uint32_t PLAYER_KILL_CUE_GIVEN = 0x10;
inline constexpr std::uint64_t PLAYER_KILL_CUE_ID = 229;

struct PlayerFeedbackRecord {
  std::array<PlayerFeedbackCue, 2> cues{};
  std::uint32_t one_shot_flags = 0;  // cues already given (0x10: the player kill)
  friend constexpr bool operator==(const PlayerFeedbackRecord&, const PlayerFeedbackRecord&) = default;
};

}  // namespace qel_game::player_feedback
