#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "qel_render/sound/mixer.hpp"

namespace qel_render::sound {
class SoundManager;
}

namespace qel_game::entity {
struct Entity;
}

namespace qel_game::entity_positional_audio {

// voice_state of a source that holds no mixer voice.
inline constexpr std::uint8_t kNoPhysicalVoice = 2;

// One sound the world audio pass tracks. The pass owns the other fields.
struct PositionalSoundSource {
  std::optional<qel_render::sound::VoiceHandle> voice;
  std::uint8_t voice_state = 0;
};

struct EntityPositionalAudio {
  std::vector<PositionalSoundSource> sources;

  // Stops every source's voice (when there is a manager) and marks the sources
  // voiceless. The sources themselves stay.
  static void suspend_physical_voices(std::vector<PositionalSoundSource>& sources,
                                      qel_render::sound::SoundManager* manager);
  // Forgets every source; called right after SoundManager::stop_all.
  void reset_after_audio_stop();
};

// An entity's constructor sound, as the entity record carries it.
struct ConstructorSound {
  std::uint16_t constructor_sound = 2;  // 2: none; bit 0 set: attached
  std::uint16_t constructor_sound_kind = 0;
  std::uint16_t constructor_sound_flags = 0;
  std::array<std::uint16_t, 3> constructor_sound_position{};  // raw x, y, z
  std::uint8_t constructor_sound_published = 0;
  friend constexpr bool operator==(const ConstructorSound&, const ConstructorSound&) = default;
};

// Whether the sound follows its entity: attached, and kind 11 on types 15, 44,
// 87 and 108 or kind 100 on type 111.
bool constructor_sound_follows(const ConstructorSound& sound, std::uint32_t entity_type);

// Moves a following constructor sound to the entity's raw position (low 16
// bits of each coordinate) and marks it published; anything else is left alone.
void publish_constructor_sound_follow_position(ConstructorSound& sound, std::uint32_t entity_type,
                                               const std::array<std::uint16_t, 3>& raw_position);
// The same from world coordinates (x 256, rounded half away from zero).
void publish_constructor_sound_follow_position(ConstructorSound& sound, std::uint32_t entity_type,
                                               const std::array<float, 3>& position);
// The entity's constructor sound, if it has one, follows the entity's position.
void publish_constructor_sound_follow_position(entity::Entity& entity);

}  // namespace qel_game::entity_positional_audio
