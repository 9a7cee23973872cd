#pragma once

// The loading card: a black screen with the host character's hand-off and a
// blinking "Loading" line. A level load is one long pass on the main thread,
// so the frame loop does not draw the card: the load calls back at fixed
// points (each stage's end, and while a worker is busy each time the card's
// timer comes due). The timer is no thread: the main thread sleeps until its
// due instant when it makes a callback. With a fixed time step there is no
// timer, so no callbacks and no card entries on the session tape.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qel_game/main/frame_clock.hpp"
#include "qel_game/diagnostics/run_hooks.hpp"
#include "qel_render/renderer.hpp"

namespace qel_game::menu_text {
struct MenuFonts;
}
namespace qel_game::menu_billboard {
struct MenuResources;
}
namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::game_state {
class MenuShell;
}

namespace qel_game::loading {

inline constexpr std::uint32_t ARMED_PERIOD_MS = 50;
// A callback's frame time always lies in this range, whatever the real gap.
inline constexpr std::uint32_t MIN_CALLBACK_US = 7800;
inline constexpr std::uint32_t MAX_CALLBACK_US = MAX_CARD_DELTA_US;
// A callback whose update and drawing took this long lengthens the period by an eighth.
inline constexpr std::uint64_t SLOW_CALLBACK_US = 43750;
// A period shortens again only above this many milliseconds.
inline constexpr std::uint32_t SHORTENING_PERIOD_MS = 50000;
// The frame time of a card drawn without a timer.
inline constexpr std::uint32_t UNTIMED_CALLBACK_US = 7800;
// The text table's entry for the loading line, and its fallback.
inline constexpr std::size_t LOADING_TEXT_ENTRY = 34;
inline constexpr std::string_view LOADING_TEXT = "Loading";
// The loading line shows for 20 ticks (400 ms), then hides for 20.
inline constexpr std::uint64_t BLINK_TICKS = 20;
inline constexpr std::array<std::uint8_t, 3> LOADING_COLOUR{60, 200, 60};

class LoadingCardTimer {
 public:
  // last = now, due = now + 50 ms, period 50 ms.
  static LoadingCardTimer arm(MonotonicClock& clock);

  // Sleeps until the timer is due and returns the microseconds since the last
  // callback (7,800 to 125,000). A replay's recorded value is returned at once.
  std::uint32_t wait_for_callback(SessionTape& tape);
  // The next due instant: the period grows by an eighth after a slow callback
  // and shrinks by an eighth only while it is above 50,000 ms.
  void rearm();

  Instant due() const { return due_; }
  Instant last() const { return last_; }
  std::uint32_t period_ms() const { return period_ms_; }
  MonotonicClock& clock() const { return *clock_; }

 private:
  explicit LoadingCardTimer(MonotonicClock& clock) : clock_(&clock) {}

  MonotonicClock* clock_;
  Instant last_{};
  Instant due_{};
  std::uint32_t period_ms_ = ARMED_PERIOD_MS;
};

// One card as `render_loading_card` draws it.
struct LoadingCardFrame {
  std::span<const std::string_view> texts;  // the menu texts; an entry may be empty
  const menu_text::MenuFonts* fonts = nullptr;
  const resource_cache::ResourceCache* cache = nullptr;
  std::uint64_t tick = 0;
  const game_state::MenuShell* shell = nullptr;  // whose host character is handed off
  // The front end's card passes both; a load passes neither.
  const menu_billboard::MenuResources* branding = nullptr;
  const qel_render::CapturedFrame* background = nullptr;
};

// Draws the host character's hand-off over the card for a shell.
using HandoffOverlay = std::function<void(qel_render::Renderer&, const game_state::MenuShell&)>;

// Draws and presents one card.
void render_loading_card(qel_render::Renderer& renderer, const LoadingCardFrame& frame,
                         const HandoffOverlay& overlay = {});

// What a card callback advances and draws: the load's card shell and the card.
class CardFace {
 public:
  virtual ~CardFace() = default;
  // Advances the card shell's host character by `frame_us` (with sounds) and
  // draws the card at `tick`.
  virtual void show(std::uint32_t frame_us, std::uint64_t tick) = 0;
};

// The card of one load: its timer (none with a fixed step) and the loading
// clock that its callbacks advance.
class LoadingCard {
 public:
  LoadingCard(std::optional<LoadingCardTimer> timer, SessionTape& tape, CardFace& face, std::uint64_t loading_clock_us)
      : timer_(std::move(timer)), tape_(tape), face_(face), loading_clock_us_(loading_clock_us) {}

  bool timed() const { return timer_.has_value(); }
  const std::optional<LoadingCardTimer>& timer() const { return timer_; }
  SessionTape& tape() { return tape_; }
  std::uint64_t loading_clock_us() const { return loading_clock_us_; }
  std::uint64_t tick() const { return loading_clock_us_ / TICK_US; }

  // The end of a stage: a callback when the timer is due, after the world
  // `level` and the stage's `words` (e.g. "'s terrain upload").
  void stage_redraw(std::uint32_t level, std::string_view words);
  // A worker's deadline passed before its result: a callback, always.
  void worker_callback();
  // The card of the frame that ends a completed load: its frame time from
  // the timer, none without one.
  std::optional<std::uint32_t> wait_for_final_callback();
  // Advances the loading clock by the last card's frame time (at most 125,000 µs).
  void advance_final(std::uint32_t frame_us);

 private:
  void callback();

  std::optional<LoadingCardTimer> timer_;
  SessionTape& tape_;
  CardFace& face_;
  std::uint64_t loading_clock_us_ = 0;
};

}  // namespace qel_game::loading
