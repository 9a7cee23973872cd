#pragma once

// The world's sound, once per gameplay frame after drawing: the global sounds
// the frame asked for, the looping voices of entities and the one-shot
// positional sounds the frame emitted. Around it: silencing the world when play
// stops, gating the music on the session and the settings, and playing a
// single global sound outside the frame. Without a sound-effect player every
// step keeps its books (lists emptied, voices matched, random draws taken) and
// plays nothing. Main thread only.

#include <cstdint>
#include <span>

#include "qel_formats/anim_sound.hpp"
#include "qel_game/presentation/entity_positional_audio.hpp"
#include "qel_game/flow/game_state/orvan_card.hpp"
#include "qel_render/camera.hpp"
#include "qel_render/config.hpp"
#include "qel_render/music/control.hpp"
#include "qel_render/sound/effects_player.hpp"
#include "qel_render/sound/positional.hpp"

namespace qel_game {

namespace entity {
class EntityManager;
}
namespace world_fx {
struct WorldFx;
}
namespace player_fan_audio {
struct PlayerFanAudio;
}
namespace resource_cache {
class ResourceCache;
}

// The global sound tables, in the order their slots are numbered.
using GlobalSoundTables = std::span<const qel_formats::anim_sound::AnimSoundTable* const>;

// What the main loop hands the pass each frame.
struct WorldAudioFrame {
  GlobalSoundTables sound_tables;  // the resource cache's global sound tables
  entity::EntityManager& entities;
  qel_render::camera::Camera camera;  // its position, yaw, pitch and mirror flag
  std::uint32_t frame_micros = 0;
  bool paused = false;
  const entity_positional_audio::VoiceOwners& voice_owners = entity_positional_audio::store_voice_owners();
};

// The listener of the frame: right, up and forward as Q31 rows (right
// negated in a mirrored view) and the camera's raw position.
qel_render::sound::positional::PositionalListener world_audio_listener(const qel_render::camera::Camera& camera);

// The frame's sound. A paused frame only drops the queued positional sounds.
// A sound that does not resolve is reported on standard error and skipped.
void play_world_audio(const WorldAudioFrame& frame, world_fx::WorldFx& fx, qel_render::sound::EffectsPlayer* mixer,
                      entity_positional_audio::EntityPositionalAudio& voices);

// Silences the world when play stops: every entity voice and both craft fan
// voices lose their mixer voices, and the queued positional sounds are dropped.
void suspend_world_audio(world_fx::WorldFx& fx, qel_render::sound::EffectsPlayer* mixer,
                         entity_positional_audio::EntityPositionalAudio& voices, player_fan_audio::PlayerFanAudio& fan);

// Plays the music on when the session allows it and its level is not 0,
// else pauses it.
void apply_session_music_gate(float music_volume, bool music_allowed, qel_render::music::MusicControl& music);

// Which setting changed in the menus.
enum class LiveAudioSetting : std::uint32_t { SoundEffects = 0, Music = 1 };

// Applies a changed sound setting: the effects' master volume (0 with sound
// effects off), or the music gate. Other setting numbers do nothing here.
void apply_live_audio_setting(std::uint32_t setting, const qel_render::config::GameConfig& config,
                              qel_render::sound::EffectsPlayer* mixer, qel_render::music::MusicControl* music,
                              bool music_forbidden);

// Plays single global sounds outside the gameplay frame (menus, state
// changes), stepping the world random generator for each link of a sound's
// chain. The menu shell speaks through one.
class GlobalSoundRuntime final : public game_state::MenuSoundRuntime {
 public:
  // The tables must outlive the runtime.
  GlobalSoundRuntime(GlobalSoundTables tables, world_fx::WorldFx& fx, qel_render::sound::EffectsPlayer* mixer);
  GlobalSoundRuntime(const resource_cache::ResourceCache& cache, world_fx::WorldFx& fx,
                     qel_render::sound::EffectsPlayer* mixer);

  // A sound that does not resolve is reported on standard error, and nothing plays.
  void play_global_sound(std::uint64_t sound_id) override;
  qel_formats::world_random::WorldRandom& world_random() override;

 private:
  qel_formats::anim_sound::SoundPool pool_;
  world_fx::WorldFx& fx_;
  qel_render::sound::EffectsPlayer* mixer_;
};

}  // namespace qel_game
