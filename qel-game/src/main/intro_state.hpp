#pragma once

// The Intro state: the intro film, frame by frame in step with real time, with
// its sound; any key but shift, a mouse button or the pad's skip action skips it.

#include <optional>

#include "qel_game/main/frame_input.hpp"
#include "qel_game/main/intro_media.hpp"
#include "qel_game/diagnostics/run_hooks.hpp"

namespace qel_render {
class Renderer;
}

namespace qel_game {

// The film while it plays. The start is set at the first shown frame, so the
// time spent in set-up does not count.
struct IntroPlayback {
  std::optional<IntroFilm> intro;  // absent once the film is over
  std::optional<Instant> film_start;
};

enum class IntroOutcome : std::uint8_t {
  Showing,   // a film frame was shown
  Quit,      // a quit request: the loop ends
  FilmOver,  // the film ended or was skipped; its player and sound are gone
};

// The pad action kind that skips.
inline constexpr std::uint8_t PAD_ACTION_SKIP = 2;

IntroOutcome run_intro_frame(IntroPlayback& playback, const FrameInput& input, SessionTape& tape,
                             const MonotonicClock& clock, qel_render::Renderer& renderer);

}  // namespace qel_game
