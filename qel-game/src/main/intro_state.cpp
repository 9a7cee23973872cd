/*
 * Handles one frame of the intro: it reads the window events and pad actions first, then either
 * shows the film frame that is due or drops the film and its sound. The playback record carries
 * the state between calls; its start is empty until a frame was presented, and without a film the
 * outcome is FilmOver unless a quit came in.
 */
#include "qel_game/main/intro_state.hpp"

#include "qel_core/overloaded.hpp"
#include "qel_render/renderer.hpp"

namespace qel_game {

IntroOutcome run_intro_frame(IntroPlayback& playback, const FrameInput& input, SessionTape& tape,
                             const MonotonicClock& clock, qel_render::Renderer& renderer) {
  using Input = WindowInput;
  bool skip = false;
  for (const WindowInput& event : input.events) {
    // Quit wins over a skip noted earlier in the same list and leaves the playback as it is.
    if (std::holds_alternative<Input::Quit>(event.value)) return IntroOutcome::Quit;
    if (const auto* resized = std::get_if<Input::Resized>(&event.value)) {
      renderer.resize(static_cast<std::uint32_t>(resized->width), static_cast<std::uint32_t>(resized->height));
    } else if (const auto* key = std::get_if<Input::KeyDown>(&event.value)) {
      const auto code = static_cast<std::uint32_t>(key->key);
      skip = skip || (code != KEY_LEFT_SHIFT && code != KEY_RIGHT_SHIFT);
    } else if (std::holds_alternative<Input::MouseDown>(event.value)) {
      skip = true;
    }
  }
  for (const PadAction& action : input.pad_actions) skip = skip || action.kind == PAD_ACTION_SKIP;

  if (playback.intro) {
    auto& film = playback.intro->film;
    const Instant now = clock.now();
    const std::uint64_t index = tape.intro_frame(playback.film_start, now, film.fps());
    if (!skip && index < film.frame_count()) {
      const auto pixels = film.decode_frame(static_cast<std::size_t>(index));
      renderer.clear(0.0f, 0.0f, 0.0f);
      renderer.draw_fullscreen(pixels, film.width(), film.height());
      renderer.present();
      // Only the first shown frame starts the sound and stores the start, using the time read
      // before decoding.
      if (!playback.film_start) {
        if (playback.intro->sound) playback.intro->sound->play(film.audio());
        playback.film_start = now;
      }
      return IntroOutcome::Showing;
    }
  }

  if (playback.intro && playback.intro->sound) playback.intro->sound->stop();
  playback.intro.reset();
  playback.film_start.reset();
  return IntroOutcome::FilmOver;
}

}  // namespace qel_game
