#pragma once

// The per-actor sprite-sheet animation clock: four frames that loop or play
// once, seen from one of eight directions. Each controller lives in its
// actor's entity record.

#include <array>
#include <cstdint>
#include <optional>

namespace qel_game::actor_animation {

struct ActorAnimationController {
  // Present while another entity drives this animation; the actor then shows
  // its fixed pose.
  std::optional<std::uint32_t> linked_handle;
  // The actor type's animation descriptor as authored: byte 6 is the model
  // variable the frame number is written to, byte 7 the frames per direction.
  std::array<std::uint8_t, 8> descriptor{};
  std::int32_t countdown_millis = 0;  // time left in the current frame
  std::int32_t reload_millis = 0;     // time per frame
  std::uint16_t output = 0;           // the sprite-sheet frame to draw
  std::uint8_t special_mode = 0;      // one-shot: the four frames play once and stop on the last
  std::uint8_t forced_stop = 0;       // the actor holds its pose and stops moving
  std::uint8_t phase = 0;             // the frame counter, 0 to 3 in use
  std::uint8_t cached_direction = 0;  // the last view sector, 0 to 7

  std::uint8_t variable_binding() const { return descriptor[6]; }
  std::uint8_t frames_per_direction() const { return descriptor[7]; }

  // Advances the clock by `elapsed_micros` and picks the frame seen from
  // `heading_word`. `linked` shows the fixed pose. Returns true only when the
  // held pose was chosen (the caller then stops the actor for the frame).
  bool advance(std::uint32_t elapsed_micros, std::uint16_t heading_word, bool linked);

  friend bool operator==(const ActorAnimationController&, const ActorAnimationController&) = default;
};

// The view sector of an angle word: eight sectors of 0x2000, sector 6 centred on 0.
std::uint8_t direction_sector(std::uint16_t heading_word);

}  // namespace qel_game::actor_animation
