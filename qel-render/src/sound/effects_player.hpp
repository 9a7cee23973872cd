#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "qel_render/sound/mixer.hpp"

namespace qel_render::sound {

// A sound the game resolved itself, in the first release's units.
struct ResolvedSoundPlayback {
  std::uint64_t sample = 0;
  std::int32_t gain = 0x10000;   // 16.16
  std::uint32_t rate = 0x10000;  // 16.16, 0x10000 = 22050 Hz
  std::int32_t pan = 0;          // hundredths of a dB on the far channel, -10000 (left) .. 10000 (right)
  bool looping = false;
};

// What the world's sounds ask of the sound-effect player: starting, retuning
// and stopping voices of its 24-voice mixer, and its master volume. Each call
// takes the device lock once. SoundManager is the player; tests put a recording
// double in its place.
class EffectsPlayer {
 public:
  virtual ~EffectsPlayer() = default;

  // Nothing plays (and no handle comes back) for a pan outside -10000..10000.
  virtual std::optional<VoiceHandle> play_resolved(const ResolvedSoundPlayback& playback) = 0;
  // Pool slot `slot` once, at a rate drawn between the two from the player's
  // own generator.
  virtual std::optional<VoiceHandle> play_one_shot_with_rate_range(std::size_t slot, float volume, float rate_min,
                                                                   float rate_max) = 0;
  // Gives a running loop the gain, rate and pan of `playback` without
  // restarting it. False, and nothing changed, unless `handle` still names an
  // active looping voice playing `playback.sample`.
  virtual bool update_resolved_loop(VoiceHandle handle, const ResolvedSoundPlayback& playback) = 0;
  // Does nothing once the voice has been started again for another sound.
  virtual void stop_voice(VoiceHandle handle) = 0;
  virtual void set_master_volume(float volume) = 0;
};

}  // namespace qel_render::sound
