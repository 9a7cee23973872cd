/*
 * Keeps two looping voices in step with the player craft. Each update wraps the craft's offset
 * from the camera, uses its length to choose between stopping and fading, and projects it on the
 * right vector for the pan. The handles last between updates, so a running loop is adjusted rather
 * than restarted.
 */
#include "qel_game/presentation/player_fan_audio.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "qel_render/sound/manager.hpp"

namespace qel_game::player_fan_audio {

namespace {

using qel_render::sound::LoopingSoundParams;
using qel_render::sound::SoundManager;
using qel_render::sound::VoiceHandle;

// The offset on one axis of a world that wraps every 256 units, in [-128, 128).
float wrapped(float craft, float camera) {
  float t = craft - camera + 128.0f;
  // The remainder keeps its sign, hence the correction below. Craft 1 and camera 255 give -126,
  // then 130, and the result is 2.
  t = t - std::trunc(t / 256.0f) * 256.0f;
  if (t < 0.0f) t += 256.0f;
  return t - 128.0f;
}

void keep_looping(SoundManager& sound, std::optional<VoiceHandle>& voice, std::size_t slot,
                  const LoopingSoundParams& params) {
  // A handle whose voice has ended is refused here, and the loop starts afresh.
  if (voice && sound.update_looping(slot, *voice, params)) return;
  voice = sound.play_looping(slot, params);
}

}  // namespace

void PlayerFanAudio::update(SoundManager& sound, const FanSoundParams& params, const Vec3& craft, const Vec3& camera,
                            const Vec3& right) {
  const Vec3 d{wrapped(craft[0], camera[0]), wrapped(craft[1], camera[1]), wrapped(craft[2], camera[2])};
  const float dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (!(dist < 32.0f)) {  // also when not finite
    for (auto* voice : {&voice_a, &voice_b}) {
      if (auto handle = std::exchange(*voice, std::nullopt)) sound.stop_voice(*handle);
    }
  } else {
    const float right_length = std::sqrt(right[0] * right[0] + right[1] * right[1] + right[2] * right[2]);
    float pan = 0.0f;
    if (right_length > 1.1920929e-7f) {
      pan = (d[0] * right[0] + d[1] * right[1] + d[2] * right[2]) / right_length * 0.0625f;
    }
    pan = std::clamp(pan, -1.0f, 1.0f);
    const float fade = dist <= 1.0f ? 1.0f : (32.0f - dist) * 0.03125f;
    // The first volume applies to the first update alone, even one out of range, since both paths
    // reach the flags below.
    const float volume_a = static_cast<float>(primed_a ? params.volume_a : params.first_volume_a) / 65536.0f * fade;
    keep_looping(sound, voice_a, kFanSlotA,
                 {.rate = static_cast<float>(params.rate_a) / 65536.0f, .volume = volume_a, .pan = pan});
    keep_looping(sound, voice_b, kFanSlotB,
                 {.rate = static_cast<float>(params.rate_b) / 65536.0f,
                  .volume = static_cast<float>(params.volume_b) / 65536.0f * fade,
                  .pan = pan});
  }
  primed_a = true;
  primed_b = true;
}

}  // namespace qel_game::player_fan_audio
