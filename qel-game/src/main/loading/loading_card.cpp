/*
 * Draws the loading card and decides when a load, which holds the main thread, stops to draw it. A
 * callback is one fixed cycle: wait for the due instant, add the frame time to the loading clock,
 * show the card at that clock's tick, then set the next due instant from what the drawing cost.
 * The end of a stage enters the cycle only when a card is due, while a worker's wait enters it
 * directly and sleeps off what is left. The timing answers pass through the session tape, so a
 * replay follows the recorded cards instead of the clock.
 */
#include "qel_game/main/loading/loading_card.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

#include "qel_core/verbose.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/presentation/gameplay_text_submission.hpp"
#include "qel_game/presentation/menu_billboard.hpp"
#include "qel_game/presentation/menu_text.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_render/ui_mapping.hpp"

namespace qel_game::loading {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Whole microseconds from `from` to `to`, 0 when `to` is earlier.
std::uint64_t micros_between(Instant from, Instant to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(duration_cast<microseconds>(to - from).count());
}

// Caps instead of wrapping: 4,294,967,296 becomes 4,294,967,295, so a very long gap can't come out
// as a short one.
std::uint32_t saturate_u32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// The layout point the loading line is centred on, in the fonts' layout units.
std::array<float, 2> loading_line_anchor(const menu_text::MenuFonts& fonts,
                                         const resource_cache::ResourceCache* cache) {
  constexpr std::size_t POINT = 12;
  if (fonts.layout_points.size() > POINT) return fonts.layout_points[POINT];
  if (cache != nullptr) {
    // The cache's coordinates are taken as signed 16-bit numbers, so a stored 65520 means -16.
    if (const auto p = cache->system_layout_point(POINT)) {
      return {static_cast<float>(static_cast<std::int16_t>(p->first)),
              static_cast<float>(static_cast<std::int16_t>(p->second))};
    }
  }
  return {fonts.logical_width * 0.5f, fonts.logical_height * 11.0f / 12.0f};
}

// A negative size becomes 0, where a plain cast to unsigned would make it huge.
std::uint32_t layout_size(float value) {
  return static_cast<std::uint32_t>(std::max(0, qel_formats::fixed_math::saturating_f32_to_i32(value)));
}

}  // namespace

// The first frame time counts from the arming, so a first callback that is on time gets 50,000 µs.
LoadingCardTimer LoadingCardTimer::arm(MonotonicClock& clock) {
  LoadingCardTimer timer(clock);
  timer.last_ = clock.now();
  timer.due_ = timer.last_ + milliseconds(ARMED_PERIOD_MS);
  return timer;
}

std::uint32_t LoadingCardTimer::wait_for_callback(SessionTape& tape) {
  const Instant start = clock_->now();
  // A replay skips the sleep and the clamp, but last_ still moves, because rearm measures the cost
  // of the drawing from it.
  if (const auto recorded = tape.replayed_card_delta()) {
    last_ = start;
    return tape.card_delta(*recorded);
  }
  // A sleep may end early.
  for (Instant now = start; now < due_; now = clock_->now()) clock_->sleep_for(due_ - now);
  const Instant now = clock_->now();
  const std::uint32_t live = std::clamp(saturate_u32(micros_between(last_, now)), MIN_CALLBACK_US, MAX_CALLBACK_US);
  last_ = now;
  return tape.card_delta(live);
}

void LoadingCardTimer::rearm() {
  const Instant now = clock_->now();
  // last_ is the instant the wait ended, so this gap is the time spent on updating and drawing,
  // without the sleep. Call it after the card is shown, or each callback would look quick.
  if (micros_between(last_, now) >= SLOW_CALLBACK_US) {
    // Multiplied in 64 bits before dividing, so a large period can't overflow; the result rounds
    // down, as in 50 to 56 to 63.
    period_ms_ = saturate_u32(std::uint64_t{period_ms_} * 9 / 8);
  } else if (period_ms_ > SHORTENING_PERIOD_MS) {
    period_ms_ = saturate_u32(std::uint64_t{period_ms_} * 7 / 8);
  }
  // Counted from now and not from the old due instant, so a late callback isn't followed by a
  // burst of catch-up cards.
  due_ = now + milliseconds(period_ms_);
}

void render_loading_card(qel_render::Renderer& renderer, const LoadingCardFrame& frame, const HandoffOverlay& overlay) {
  renderer.begin_scene(false);
  renderer.clear(0.0f, 0.0f, 0.0f);
  if (frame.branding != nullptr && frame.background != nullptr) {
    renderer.draw_fullscreen(frame.background->rgba, frame.background->width, frame.background->height);
    // The picture is only a backdrop: with the depth cleared, nothing it left there can hide the
    // hand-off drawn next.
    renderer.clear_depth();
  }
  if (frame.shell != nullptr && overlay) overlay(renderer, *frame.shell);
  const auto [w, h] = renderer.viewport_size();
  if (frame.branding != nullptr) menu_billboard::draw_menu_branding(renderer, frame.texts, *frame.branding, w, h);

  // Ticks 0 to 19 give 0 and show the line, 20 to 39 give 1 and hide it, 40 shows it again.
  if ((frame.tick / BLINK_TICKS) % 2 == 0) {
    std::string_view text = LOADING_TEXT;
    if (frame.texts.size() > LOADING_TEXT_ENTRY && !frame.texts[LOADING_TEXT_ENTRY].empty()) {
      text = frame.texts[LOADING_TEXT_ENTRY];
    }
    if (frame.fonts == nullptr) {
      const auto raster = menu_text::rasterize_text_colored(text, LOADING_COLOUR);
      // Signed arithmetic lets a text wider than the screen start at a negative x instead of
      // wrapping. The bottom edge of the text sits at 11/12 of the height, which is 440 on a
      // 480-line screen.
      const auto x = (static_cast<std::int64_t>(w) - raster.width) / 2;
      const auto y = static_cast<std::int64_t>(h) * 11 / 12 - raster.height;
      renderer.draw_sprite(raster.rgba, raster.width, raster.height, static_cast<std::int32_t>(x),
                           static_cast<std::int32_t>(y));
    } else {
      const auto anchor = loading_line_anchor(*frame.fonts, frame.cache);
      const auto mapping = qel_render::ui_mapping::UiMapping::create(w, h, layout_size(frame.fonts->logical_width),
                                                                     layout_size(frame.fonts->logical_height),
                                                                     renderer.ui_submission_policy());
      menu_text::draw_menu_text_toned(renderer, frame.fonts->second, text, anchor[0], anchor[1], true,
                                      gameplay_text_submission::ALL_CHARACTERS, mapping, false);
    }
  }
  renderer.present();
}

void LoadingCard::callback() {
  // The clock advances before the card is shown, so the card's tick already includes this frame
  // time. The rearm comes last because it judges how long the showing took.
  const std::uint32_t frame_us = timer_->wait_for_callback(tape_);
  loading_clock_us_ += std::min(frame_us, MAX_CALLBACK_US);
  face_.show(frame_us, tick());
  timer_->rearm();
  if (qel_core::verbose()) {
    fmt::print(stderr, "Loading card: callback {} us, Orvan closed, next in {} ms\n", frame_us, timer_->period_ms());
  }
}

void LoadingCard::stage_redraw(std::uint32_t level, std::string_view words) {
  if (!timer_) return;
  const Instant now = timer_->clock().now();
  const bool live_due = now >= timer_->due();
  // Asked before card_due, which may use up the recorded answer.
  const bool replayed = tape_.replayed_card_due().has_value();
  // The tape is told the live answer even when no card is due, so a "not due" is recorded too and
  // a replay stays in step.
  if (!tape_.card_due(live_due)) return;
  if (!replayed && now >= timer_->due() + milliseconds(1)) {
    fmt::print(stderr, "Loading card: a callback ran {} us late, after world {}{}\n",
               micros_between(timer_->due(), now), level, words);
  }
  callback();
}

// Makes no due check of its own: the wait inside the callback sleeps until the due instant.
void LoadingCard::worker_callback() {
  if (timer_) callback();
}

// Neither advances the loading clock nor rearms the timer; the clock moves only when the frame
// time is handed to advance_final.
std::optional<std::uint32_t> LoadingCard::wait_for_final_callback() {
  if (!timer_) return std::nullopt;
  return timer_->wait_for_callback(tape_);
}

void LoadingCard::advance_final(std::uint32_t frame_us) { loading_clock_us_ += std::min(frame_us, MAX_CALLBACK_US); }

}  // namespace qel_game::loading
