/*
 * Keeps positional sound sources in step with the mixer's voices and moves constructor sounds
 * along with their entities. The three publish overloads form a chain: the entity one passes its
 * float position on, the float one converts to raw words, and the raw one alone decides and
 * writes.
 */
#include "qel_game/entity_positional_audio.hpp"

#include <utility>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/entity.hpp"
#include "qel_render/sound/manager.hpp"

namespace qel_game::entity_positional_audio {

void EntityPositionalAudio::suspend_physical_voices(std::vector<PositionalSoundSource>& sources,
                                                    qel_render::sound::SoundManager* manager) {
  for (auto& source : sources) {
    // The handle is taken out of the source before the stop, so it is dropped even when there is
    // no manager.
    const auto voice = std::exchange(source.voice, std::nullopt);
    if (voice && manager != nullptr) manager->stop_voice(*voice);
    source.voice_state = kNoPhysicalVoice;
  }
}

// Swapping with an empty temporary also releases the storage, which clear() would keep. No voice
// is stopped here.
void EntityPositionalAudio::reset_after_audio_stop() { std::vector<PositionalSoundSource>().swap(sources); }

bool constructor_sound_follows(const ConstructorSound& sound, std::uint32_t type) {
  // Values 1 and 3 pass this test; 0 and 2 do not.
  if (sound.constructor_sound == 2 || (sound.constructor_sound & 1) == 0) return false;
  if (sound.constructor_sound_kind == 11) return type == 15 || type == 44 || type == 87 || type == 108;
  return sound.constructor_sound_kind == 100 && type == 111;
}

void publish_constructor_sound_follow_position(ConstructorSound& sound, std::uint32_t entity_type,
                                               const std::array<std::uint16_t, 3>& raw_position) {
  if (!constructor_sound_follows(sound, entity_type)) return;
  sound.constructor_sound_flags = 0;
  sound.constructor_sound_position = raw_position;
  sound.constructor_sound_published = 1;
}

void publish_constructor_sound_follow_position(ConstructorSound& sound, std::uint32_t entity_type,
                                               const std::array<float, 3>& position) {
  using qel_formats::fixed_math::raw_from_world;
  using qel_formats::fixed_math::wrap_cast;
  // The cast keeps the low 16 bits, so raw positions repeat every 256 world units: 257.0 becomes
  // 65792 and is stored as 256.
  const std::array<std::uint16_t, 3> raw{wrap_cast<std::uint16_t>(raw_from_world(position[0])),
                                         wrap_cast<std::uint16_t>(raw_from_world(position[1])),
                                         wrap_cast<std::uint16_t>(raw_from_world(position[2]))};
  publish_constructor_sound_follow_position(sound, entity_type, raw);
}

void publish_constructor_sound_follow_position(entity::Entity& entity) {
  if (entity.constructor_sound) {
    publish_constructor_sound_follow_position(*entity.constructor_sound, entity.entity_type, entity.position);
  }
}

}  // namespace qel_game::entity_positional_audio
