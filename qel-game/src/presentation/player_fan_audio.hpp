#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "qel_render/sound/mixer.hpp"

namespace qel_render::sound {
class SoundManager;
}

namespace qel_game::player_fan_audio {

// Pool slots of the craft's two looping sounds.
inline constexpr std::size_t kFanSlotA = 47;
inline constexpr std::size_t kFanSlotB = 31;

// 16.16 values the main loop derives from the craft's state.
struct FanSoundParams {
  std::int32_t rate_a = 0;
  std::int32_t first_volume_a = 0;
  std::int32_t volume_a = 0;
  std::int32_t rate_b = 0;
  std::int32_t volume_b = 0;
};

using Vec3 = std::array<float, 3>;

// The player craft's two looping sounds, faded and panned by the craft's place
// relative to the camera.
struct PlayerFanAudio {
  std::optional<qel_render::sound::VoiceHandle> voice_a;
  bool primed_a = false;
  std::optional<qel_render::sound::VoiceHandle> voice_b;
  bool primed_b = false;

  void update(qel_render::sound::SoundManager& sound, const FanSoundParams& params, const Vec3& craft,
              const Vec3& camera, const Vec3& camera_right);
};

}  // namespace qel_game::player_fan_audio
