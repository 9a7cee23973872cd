#pragma once

// The host character's card: every menu is presented by Orvan on a card that
// slides in and out, zooms and tilts while he speaks and makes an idle gesture
// now and then. The same card covers the screen while a level loads and slides
// open when loading is done.

#include <array>
#include <cstdint>

#include "qel_formats/world_random.hpp"

namespace qel_game::game_state {

enum class OrvanCardState : std::uint8_t { Idle = 0, Talking = 1, Opening = 2, Leaving = 3, Opened = 4 };

enum class OrvanCardCommand : std::uint8_t { Show = 1, StartOpening = 2, Present = 3, Talk = 4, Leave = 5 };

// What the menu scene draws the card from, copied at the start of every step.
struct OrvanCardOutput {
  std::int32_t gesture_size = 72;  // 192 − 4 × the gesture period
  std::uint16_t slide = 0;
  std::uint16_t slide_rest = 1310;  // (0xffff − slide) / 50
  std::uint16_t talk_clock = 0;
  std::uint16_t gesture_clock = 0;
  std::uint16_t variant = 1;
  std::uint8_t card_visible = 1;

  friend bool operator==(const OrvanCardOutput&, const OrvanCardOutput&) = default;
};

// What the card's step needs of the front end's global sound runtime: the
// sound Orvan speaks with, and the world random generator its idle gesture
// draws from.
class MenuSoundRuntime {
 public:
  virtual ~MenuSoundRuntime() = default;
  virtual void play_global_sound(std::uint64_t number) = 0;
  virtual qel_formats::world_random::WorldRandom& world_random() = 0;
};

// What the menu shell keeps of Orvan's morph while it hands over to play,
// which the hand-off overlay draws over the world.
struct OrvanHandoff {
  std::uint8_t shown = 0;  // 1 while the morph is shown
  std::int32_t strength = 0;
  std::array<std::uint16_t, 5> morph{};
  std::int16_t height = 0;
  std::int16_t distance = 0;

  friend bool operator==(const OrvanHandoff&, const OrvanHandoff&) = default;
};

inline constexpr std::uint64_t ORVAN_SPEAKS_SOUND = 87;
inline constexpr std::int16_t CARD_REST_ZOOM = 2560;
inline constexpr std::int16_t CARD_TALK_ZOOM = 5120;

struct OrvanCard {
  OrvanCardOutput card_output;
  std::uint32_t card_slide = 0;      // 0 to 0xffff
  std::uint32_t talk_clock = 0;      // 0 silent, else 1 up to 0xffff
  std::uint32_t card_fade = 0xffff;  // counts down while the card leaves
  std::uint32_t gesture_clock = 0;   // 0 no gesture, else 1 up to 0xffff
  std::uint32_t gesture_period = 30;
  std::uint8_t card_command_pending = 0;
  OrvanCardCommand card_command = OrvanCardCommand{0};
  std::int16_t card_tilt = 0;
  std::int16_t card_zoom = CARD_REST_ZOOM;
  std::uint16_t card_variant = 1;
  std::uint8_t blink_enabled = 1;  // idle gestures allowed
  OrvanCardState card_state = OrvanCardState::Idle;

  // Leaves `command` for the next step.
  void post(OrvanCardCommand command) {
    card_command_pending = 1;
    card_command = command;
  }

  // One step of `dt_us` microseconds. Without a sound runtime (a card that was
  // only sent StartOpening), reaching a sound or a random draw is a fatal stop.
  void step(std::uint32_t dt_us, MenuSoundRuntime* sound);

  friend bool operator==(const OrvanCard&, const OrvanCard&) = default;
};

}  // namespace qel_game::game_state
