/*
 * Runs the host card as a small state machine. A step copies the state into card_output, applies
 * the posted command, advances the speech and gesture clocks, moves the card according to its
 * state and finally draws for an idle gesture. Because the copy comes first, what is drawn trails
 * the state by one step, except for fields that a command or the end of opening writes directly.
 * Clocks and slides advance by integer divisions of dt, so a step drops its remainder.
 */
#include "qel_game/flow/game_state/orvan_card.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_game::game_state {

namespace {

namespace fm = qel_formats::fixed_math;

constexpr std::uint32_t kClockEnd = 0x10000;
// Speech is loud (the card does not zoom) for its first stretch.
constexpr std::uint32_t kQuietFrom = 24577;

MenuSoundRuntime& sound_of(MenuSoundRuntime* sound) {
  if (sound == nullptr)
    qel_core::fatal_stop("internal error: entered unreachable code: command 2 primes Opening without a sound");
  return *sound;
}

qel_formats::world_random::WorldRandom& random_of(MenuSoundRuntime* sound) {
  if (sound == nullptr)
    qel_core::fatal_stop("internal error: entered unreachable code: command 2 primes Opening without a random draw");
  return sound->world_random();
}

// dt × factor as the first release's 32-bit product.
std::int64_t scaled_dt(std::uint32_t dt, std::uint32_t factor) {
  // The product wraps to 32 bits before it is widened; with a factor of 4096 it stays positive up
  // to a dt of 524287.
  return fm::wrap_cast<std::int32_t>(fm::wrap_mul(dt, factor));
}

std::int16_t low16(std::int64_t v) { return fm::wrap_cast<std::int16_t>(v); }

void settle_tilt_and_zoom(OrvanCard& c, std::uint32_t dt) {
  const std::int64_t dt4096 = scaled_dt(dt, 4096);
  const std::int64_t dt2048 = scaled_dt(dt, 2048);
  // Negative tilt returns at a fixed rate, positive tilt faster the larger it is, and both stop at
  // 0. With dt 16667, -100 becomes -78 and 100 becomes 81.
  if (c.card_tilt < 0) {
    const std::int64_t t = c.card_tilt + fm::floor_shr(dt4096 * 700, 31);
    c.card_tilt = t < 0 ? low16(t) : 0;
  } else if (c.card_tilt > 0) {
    const std::int64_t t = c.card_tilt - fm::floor_shr((2 * std::int64_t{c.card_tilt} + 400) * dt4096, 31);
    c.card_tilt = t > 0 ? low16(t) : 0;
  }
  if (c.card_zoom < CARD_REST_ZOOM) {
    const std::int64_t z = c.card_zoom + fm::floor_shr(dt2048 * 2500, 31);
    c.card_zoom = low16(std::min<std::int64_t>(z, CARD_REST_ZOOM));
  } else if (c.card_zoom > CARD_REST_ZOOM) {
    // The pull is measured from 560 rather than from the rest zoom, so it does not fade out near
    // rest and the clamp ends it. With dt 16667, 5120 drops by 144 to 4976.
    const std::int64_t z = c.card_zoom - fm::floor_shr((std::int64_t{c.card_zoom} - 560) * dt4096, 31);
    c.card_zoom = low16(std::max<std::int64_t>(z, CARD_REST_ZOOM));
  }
}

std::uint32_t count_down(std::uint32_t value, std::uint32_t by) { return value > by ? value - by : 0; }

}  // namespace

void OrvanCard::step(std::uint32_t dt, MenuSoundRuntime* sound) {
  card_output.gesture_size = fm::wrap_sub(192, fm::wrap_mul(4, fm::wrap_cast<std::int32_t>(gesture_period)));
  card_output.slide = static_cast<std::uint16_t>(card_slide);
  card_output.slide_rest = static_cast<std::uint16_t>((0xffffu - card_slide) / 50);
  card_output.talk_clock = static_cast<std::uint16_t>(talk_clock);
  card_output.gesture_clock = static_cast<std::uint16_t>(gesture_clock);
  card_output.variant = card_variant;

  if (card_command_pending != 0) {
    card_command_pending = 0;
    switch (card_command) {
      case OrvanCardCommand::Show:
        // Interrupted speech keeps its zoom and tilt, which Idle then settles gradually; otherwise
        // the card snaps to rest.
        if (card_state == OrvanCardState::Talking) {
          talk_clock = 1;
          sound_of(sound).play_global_sound(ORVAN_SPEAKS_SOUND);
        } else {
          card_zoom = CARD_REST_ZOOM;
          card_fade = 0xffff;
          card_output.card_visible = 1;
        }
        card_state = OrvanCardState::Idle;
        break;
      case OrvanCardCommand::StartOpening:
        card_state = OrvanCardState::Opening;
        card_slide = 0;
        break;
      case OrvanCardCommand::Present:
        card_state = OrvanCardState::Idle;
        card_slide = 0xffff;
        card_fade = 0xffff;
        card_output.card_visible = 1;
        // The copy above has already run, so without this write the card would be drawn at its old
        // slide for one step.
        card_output.slide = 0xffff;
        break;
      case OrvanCardCommand::Talk:
        card_state = OrvanCardState::Talking;
        talk_clock = 1;
        sound_of(sound).play_global_sound(ORVAN_SPEAKS_SOUND);
        break;
      case OrvanCardCommand::Leave:
        card_state = OrvanCardState::Leaving;
        break;
    }
  }

  if (talk_clock != 0) {
    talk_clock += dt / 32;
    if (talk_clock >= kClockEnd) talk_clock = 0;
  }
  // Silence counts as quiet, so a Talking card keeps zooming in after its speech has ended.
  const bool quiet = talk_clock == 0 || talk_clock >= kQuietFrom;

  if (gesture_clock != 0) {
    gesture_clock += dt / std::max(gesture_period, 1u);
    if (gesture_clock >= kClockEnd) gesture_clock = 0;
  }
  const bool gesture_idle = gesture_clock == 0;

  switch (card_state) {
    case OrvanCardState::Idle:
    case OrvanCardState::Leaving:
      card_slide = count_down(card_slide, dt / 16);
      if (card_state == OrvanCardState::Leaving) card_fade = count_down(card_fade, dt / 8);
      settle_tilt_and_zoom(*this, dt);
      break;
    case OrvanCardState::Talking:
      if (quiet && card_zoom < CARD_TALK_ZOOM) {
        // Aiming at 5620, beyond the limit of 5120, keeps the speed up until the clamp. With dt
        // 16667 at zoom 2560, x is 389, cut to 388 as a multiple of 4: zoom gains 129 and tilt 64.
        const std::int64_t x = fm::floor_shr((5620 - std::int64_t{card_zoom}) * scaled_dt(dt, 4096), 29) & ~3LL;
        card_zoom = low16(std::min<std::int64_t>(card_zoom + x / 3, CARD_TALK_ZOOM));
        card_tilt = low16(card_tilt + x / 6);
      }
      break;
    case OrvanCardState::Opening:
      card_slide += dt / 16;
      if (card_slide >= kClockEnd) {
        card_slide = 0;
        card_state = OrvanCardState::Opened;
        card_output.card_visible = 0;
      }
      break;
    case OrvanCardState::Opened:
      break;
  }

  // Opening and Opened draw nothing, which lets a loading card step with a null sound.
  if (blink_enabled != 0 && (card_state == OrvanCardState::Idle || card_state == OrvanCardState::Talking ||
                             card_state == OrvanCardState::Leaving)) {
    // One draw on every such step, whether or not a gesture starts.
    auto& random = random_of(sound);
    const std::uint32_t r = random.next();
    if (gesture_idle && (r & 0x1f0000u) == 0) {
      gesture_clock = 1;
      // The top five bits with 32 added give a period of 32 to 63; a longer period makes a slower
      // gesture.
      gesture_period = (random.next() >> 27) | 0x20;
    }
  }
}

}  // namespace qel_game::game_state
