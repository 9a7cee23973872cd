/*
 * Gives a run its live answers: time from steady_clock, the film frame worked out from elapsed
 * time, and set-up lines flushed one by one into an open recording.
 */
#include "qel_game/diagnostics/run_hooks.hpp"

#include <limits>
#include <thread>

namespace qel_game {

Instant SteadyClock::now() const {
  return std::chrono::duration_cast<Instant>(std::chrono::steady_clock::now().time_since_epoch());
}

void SteadyClock::sleep_for(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

std::uint64_t live_intro_frame(std::optional<Instant> film_start, Instant now, float fps) {
  if (!film_start) return 0;
  const double elapsed = std::chrono::duration<double>(now - *film_start).count();
  // At 30 fps, 0.51 s gives 15.3, so frame 15. An fps of 0 makes the divisor infinite and the
  // frame 0.
  const double frame = elapsed / (1.0 / static_cast<double>(fps));
  if (!(frame > 0.0)) return 0;  // NaN and negative values too
  // The limit is 2^64; casting it or more would be undefined.
  if (frame >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(frame);
}

std::uint64_t PlainTape::intro_frame(std::optional<Instant> film_start, Instant now, float fps) {
  return live_intro_frame(film_start, now, fps);
}

std::expected<void, std::string> PlainTape::line(std::string_view text) {
  if (!recording_) return {};
  if (auto written = recording_->line(text); !written) return written;
  return recording_->flush();
}

}  // namespace qel_game
