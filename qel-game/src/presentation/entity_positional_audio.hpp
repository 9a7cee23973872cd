#pragma once

// The looping voices that follow entities through the world: power-ups hum,
// some flyers and class-0 actors drone, a working factory runs its production
// loops. Each frame the voice pass collects the sources from the entity store,
// matches them with last frame's voices, places each relative to the listener,
// keeps one mixer voice per audible source and retunes it in place, and stops
// the voices of sources that went out of earshot or away. Main thread only.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qel_formats/anim_sound.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_render/sound/effects_player.hpp"
#include "qel_render/sound/mixer.hpp"
#include "qel_render/sound/positional.hpp"

namespace qel_game::entity {
struct Entity;
class EntityManager;
}  // namespace qel_game::entity

namespace qel_game::entity_positional_audio {

using qel_formats::world_random::WorldRandom;
using qel_render::sound::EffectsPlayer;

// voice_state values: a voice is resolved only in kResolvedLoop.
inline constexpr std::uint8_t kUnresolved = 0;
inline constexpr std::uint8_t kResolvedLoop = 1;
// Unresolved, and holding no mixer voice since it was silenced or suspended.
inline constexpr std::uint8_t kNoPhysicalVoice = 2;

// Where a voice comes from.
enum class VoiceKind : std::uint8_t {
  PowerUp = 0,      // type 61 with sound 44
  Class0 = 1,       // type 111 with sound 100
  Follow = 2,       // types 15, 44, 87 and 108 with sound 11; its rate wobbles
  FactoryLoop = 3,  // a working factory's production loop A (sub-kind 0) or B (1)
};

// Who owns a voice beyond its entity: a class-0 actor's lease and id, or the
// owner named by a factory's production sound.
struct VoiceOwner {
  std::uint64_t lease = 0;
  std::uint32_t id = 0;
  std::uint64_t word = 0;
  friend constexpr bool operator==(const VoiceOwner&, const VoiceOwner&) = default;
};

// One sound source of a frame, or what a voice last played.
struct VoiceSource {
  VoiceKind kind = VoiceKind::PowerUp;
  std::uint8_t sub_kind = 0;
  std::uint16_t sound_id = 0;
  VoiceOwner owner{};
  std::uint32_t entity_id = 0;
  std::uint32_t gain = 0x10000;  // 16.16
  std::uint32_t rate = 0x10000;  // 16.16
  std::uint64_t position = 0;    // packed raw
  friend constexpr bool operator==(const VoiceSource&, const VoiceSource&) = default;
};

// The random drift of a voice's rate: straight segments between targets drawn
// inside [lower, upper], each lasting base_period to base_period + spread µs.
struct VoiceWobble {
  bool enabled = false;
  std::uint32_t upper = 73728;  // 1.125
  std::uint32_t lower = 57344;  // 0.875
  std::uint32_t amplitude = 8192;
  std::uint32_t spread = 40000;
  std::uint32_t base_period = 30000;
  std::uint32_t base_rate = 0x10000;
  std::int32_t delta = 0;
  std::uint32_t period = 0;  // µs of the current segment
  std::uint32_t timer = 0;   // µs into it
  friend constexpr bool operator==(const VoiceWobble&, const VoiceWobble&) = default;
};

// One voice, kept from frame to frame.
struct PositionalSoundSource {
  std::optional<qel_render::sound::VoiceHandle> voice{};
  std::uint8_t voice_state = kUnresolved;
  VoiceSource identity{};
  std::uint64_t sample = 0;  // while resolved
  VoiceWobble wobble{};
  std::int32_t last_pan = 0;
  // The sound id whose failure to resolve was reported for this voice, so that
  // it is reported once, not every frame.
  std::optional<std::uint16_t> reported_unresolvable{};
  friend constexpr bool operator==(const PositionalSoundSource&, const PositionalSoundSource&) = default;
};

// A working factory's production sound as its family keeps it.
struct FactoryLoopSound {
  bool playing = false;
  std::uint16_t sound_id = 0;
  std::uint32_t gain = 0x10000;
  std::uint32_t rate = 0x10000;
};
struct FactoryProductionSound {
  std::uint64_t owner_lease = 0;
  std::uint32_t owner_id = 0;
  std::uint64_t owner_word = 0;
  std::uint64_t position = 0;  // packed raw
  std::array<FactoryLoopSound, 2> loops{};
};

// What the voice pass asks of the families that own class-0 actors and working
// factories.
class VoiceOwners {
 public:
  virtual ~VoiceOwners() = default;
  // The id is in the store's class-0 runtime map and names a live class-0
  // actor whose runtime matches it.
  virtual bool native_class0_allocation_authenticates(const entity::EntityManager& store, std::uint32_t id) const = 0;
  // The entity is a live working factory whose runtime identity still matches.
  virtual bool intro2_type66_allocation_authenticates(const entity::EntityManager& store,
                                                      const entity::Entity& factory) const = 0;
  virtual std::optional<FactoryProductionSound> production_sound(const entity::Entity& factory) const = 0;
};

// The answers the store itself can give: a class-0 actor is one in the
// class-0 runtime map that is live; no factory keeps a production sound.
const VoiceOwners& store_voice_owners();

// A voice whose sound did not resolve this frame, reported for the first time.
struct UnresolvedVoice {
  std::uint32_t entity_id = 0;
  std::uint16_t sound_id = 0;
  qel_formats::anim_sound::SoundResolutionError error;
};

// What one voice pass works with.
struct VoicePassFrame {
  const entity::EntityManager& entities;
  const qel_render::sound::positional::PositionalListener& listener;
  std::uint32_t frame_micros = 0;
  const qel_formats::anim_sound::SoundPool& pool;
  WorldRandom& random;
  EffectsPlayer* mixer = nullptr;  // none: every bookkeeping step, no sound
  const VoiceOwners& owners = store_voice_owners();
};

struct EntityPositionalAudio {
  std::vector<PositionalSoundSource> sources;

  // One frame of the voice pass: replaces `sources` by this frame's voices.
  // A voice whose sound does not resolve stays unresolved and silent while the
  // other sources play on; it comes back the first time it fails for its
  // sound id.
  std::vector<UnresolvedVoice> play_voices(const VoicePassFrame& frame);

  // Stops every source's voice (when there is a mixer) and marks the sources
  // unresolved and voiceless. The sources themselves stay.
  static void suspend_physical_voices(std::vector<PositionalSoundSource>& sources, EffectsPlayer* mixer);
  // Forgets every source; called right after SoundManager::stop_all.
  void reset_after_audio_stop();

 private:
  // Kept between frames so that a frame allocates nothing once the lists are warm.
  std::vector<VoiceSource> frame_sources_;
  std::vector<PositionalSoundSource> next_;
  std::vector<bool> matched_;
};

// This frame's sources, in store order (replacing the contents of `out`).
void collect_voice_sources(const entity::EntityManager& store, const VoiceOwners& owners,
                           std::vector<VoiceSource>& out);

// The next rate of a wobbling voice after `frame_micros`; starting a segment
// takes two draws.
std::uint32_t advance_wobble(VoiceWobble& wobble, std::uint32_t frame_micros, WorldRandom& random);

// A resolved sound's gain and rate after the links of its chain, one draw per
// link.
struct GainAndRate {
  std::uint32_t gain = 0x10000;
  std::uint32_t rate = 0x10000;
  friend constexpr bool operator==(const GainAndRate&, const GainAndRate&) = default;
};
GainAndRate apply_chain_modifiers(std::span<const qel_formats::anim_sound::ResolvedAlias> links, GainAndRate start,
                                  WorldRandom& random);

// An entity's constructor sound, as the entity record carries it.
struct ConstructorSound {
  std::uint16_t constructor_sound = 2;  // 2: none; bit 0 set: attached
  std::uint16_t constructor_sound_kind = 0;
  std::uint16_t constructor_sound_flags = 0;                  // bit 0: the sound does not follow for now
  std::array<std::uint16_t, 3> constructor_sound_position{};  // raw x, y, z
  std::uint8_t constructor_sound_published = 0;

  // The sound id while the sound is attached.
  std::optional<std::uint16_t> sound_word() const {
    if (constructor_sound == 2 || (constructor_sound & 1) == 0) return std::nullopt;
    return constructor_sound_kind;
  }
  bool follow_suppressed() const { return (constructor_sound_flags & 1) != 0; }
  // The follow position packed as a raw position.
  std::uint64_t follow_position() const {
    return std::uint64_t{constructor_sound_position[0]} | std::uint64_t{constructor_sound_position[1]} << 16 |
           std::uint64_t{constructor_sound_position[2]} << 32;
  }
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

// Once a frame, before the voices: every following sound not published this
// frame moves to its entity's position, then no sound counts as published.
void refresh_sound_follow_positions(std::span<entity::Entity> entities);

}  // namespace qel_game::entity_positional_audio
