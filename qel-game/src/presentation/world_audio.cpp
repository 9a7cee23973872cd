/*
 * Drains the sound requests a frame has queued in the effects state and turns them into mixer
 * calls. Global sounds go straight to the mixer, while entity voices and emitted one-shots go
 * through a pool built from the frame's tables and a listener built from its camera. Positional
 * one-shots and single global sounds share one resolving step, which draws from the world's random
 * generator. The mixer pointer may be null, and it is tested after queues are emptied and draws
 * are taken, so the world's state advances alike with or without sound. The suspend and settings
 * functions act outside that frame path.
 */
#include "qel_game/presentation/world_audio.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/core.h>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/presentation/player_fan_audio.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "qel_render/music/player.hpp"
#include "qel_render/sound/manager.hpp"

namespace qel_game {

namespace fm = qel_formats::fixed_math;
namespace epa = entity_positional_audio;
using qel_formats::anim_sound::SoundPool;
using qel_render::sound::EffectsPlayer;
using qel_render::sound::positional::PositionalListener;

namespace {

// Saturation matters at the top end: 1.0 would become 2147483648, one more than the type holds,
// and is kept at 0x7fffffff, while -1.0 fits exactly.
std::int32_t q31(float v) { return fm::saturating_cast<std::int32_t>(v * 2147483648.0f); }

// Pool numbers are 32-bit; a larger id names no slot, and still fails as one.
std::uint32_t pool_id(std::uint64_t sound_id) {
  // A plain cast would wrap: id 4294967301 would become 5 and play an unrelated slot. Clamped, it
  // becomes 4294967295 instead.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(sound_id, std::numeric_limits<std::uint32_t>::max()));
}

// A one-shot resolved sound at `start`, its chain applied: what it plays as,
// or nothing (with a line on standard error) when it does not resolve.
std::optional<qel_render::sound::ResolvedSoundPlayback> resolve_one_shot(const SoundPool& pool, std::uint64_t sound_id,
                                                                         epa::GainAndRate start, std::int32_t pan,
                                                                         world_fx::WorldFx& fx, const char* what) {
  // A failed lookup returns before the chain is applied, so it takes no random draw.
  auto resolved = pool.resolve(pool_id(sound_id));
  if (!resolved) {
    fmt::print(stderr, "{} {}: {}\n", what, sound_id, resolved.error().to_string());
    return std::nullopt;
  }
  // The aliases passed on the way to the sample adjust the starting gain and rate, and the draws
  // for this come from the world's own generator. Calling this more or less often therefore
  // changes later random results elsewhere in the world.
  const epa::GainAndRate sound = epa::apply_chain_modifiers(resolved->aliases, start, fx.random);
  return qel_render::sound::ResolvedSoundPlayback{.sample = resolved->sample_id,
                                                  .gain = fm::wrap_cast<std::int32_t>(sound.gain),
                                                  .rate = sound.rate,
                                                  .pan = pan,
                                                  .looping = false};
}

void play_global_sounds(world_fx::WorldFx& fx, EffectsPlayer* mixer) {
  // Taking the list empties it even when the mixer is null, so requests do not pile up or sound
  // late.
  for (const auto& request : fx.take_global_sounds()) {
    // NaN would pass through the clamp below unchanged, so it is refused here. Infinities are
    // dropped too and not clamped to 1, whereas a finite 1.5 plays at 1 and -2 plays at 0.
    if (mixer == nullptr || !std::isfinite(request.volume)) continue;
    mixer->play_one_shot_with_rate_range(request.sound_id, std::clamp(request.volume, 0.0f, 1.0f), 1.0f, 1.0f);
  }
}

void play_emitted_sounds(const SoundPool& pool, const PositionalListener& listener, world_fx::WorldFx& fx,
                         EffectsPlayer* mixer) {
  for (const auto& sound : fx.take_emitted_sounds()) {
    // Coordinates become raw words of 256 to the unit. The height is reread as signed, so -1.0,
    // stored as 0xff00, is -256 and not 65280.
    const entity::RawPosition at{world_fx::raw_word(sound.position[0]),
                                 fm::wrap_cast<std::int16_t>(world_fx::raw_word(sound.position[1])),
                                 world_fx::raw_word(sound.position[2])};
    // 0x10000 is full volume, which a sound at the listener's own position keeps.
    const auto mix = qel_render::sound::positional::positional_sound_mix(listener, at.packed(), 0x10000);
    // Out of reach: skipped before resolving, so the sound takes no random draw and even a bad id
    // goes unreported.
    if (!mix) continue;
    const auto playback =
        resolve_one_shot(pool, sound.sound_id, {fm::wrap_cast<std::uint32_t>(mix->volume), sound.rate}, mix->pan, fx,
                         "Positional sound");
    // The mixer is tested last, so a silent run has already taken the same draws and written the
    // same reports.
    if (playback && mixer != nullptr) mixer->play_resolved(*playback);
  }
}

}  // namespace

PositionalListener world_audio_listener(const qel_render::camera::Camera& camera) {
  const qel_render::camera::CameraRows rows = qel_render::camera::camera_rows(camera);
  PositionalListener listener;
  for (int k = 0; k < 3; ++k) {
    listener.basis[k] = q31(rows.right[k]);
    listener.basis[3 + k] = q31(rows.up[k]);
    // The camera gives a backward row, so it is negated to store forward. The basis holds right in
    // 0 to 2, up in 3 to 5 and forward in 6 to 8.
    listener.basis[6 + k] = q31(-rows.back[k]);
    listener.position[k] = world_fx::raw_word(camera.position[k]);
  }
  return listener;
}

void play_world_audio(const WorldAudioFrame& frame, world_fx::WorldFx& fx, EffectsPlayer* mixer,
                      epa::EntityPositionalAudio& voices) {
  // Runs ahead of the pause test, so global sounds are heard in a paused frame as well.
  play_global_sounds(fx, mixer);
  const SoundPool pool = SoundPool::from_tables(frame.sound_tables);
  const PositionalListener listener = world_audio_listener(frame.camera);
  // Also ahead of the pause test: follow positions keep up with entities moved while paused.
  epa::refresh_sound_follow_positions(frame.entities.entities());
  // Returning here leaves the entity voices as they are, with no mixer call and no random draw.
  if (frame.paused) {
    fx.garbage_collect_disposable_positional_sounds();
    return;
  }
  // Entity voices come before the emitted sounds, and both draw from the same generator. Swapping
  // them would hand each a different part of the random sequence.
  const auto unresolved = voices.play_voices({.entities = frame.entities,
                                              .listener = listener,
                                              .frame_micros = frame.frame_micros,
                                              .pool = pool,
                                              .random = fx.random,
                                              .mixer = mixer,
                                              .owners = frame.voice_owners});
  for (const auto& voice : unresolved) fmt::print(stderr, "Entity audio: {}\n", voice.error.to_string());
  play_emitted_sounds(pool, listener, fx, mixer);
}

void suspend_world_audio(world_fx::WorldFx& fx, EffectsPlayer* mixer, epa::EntityPositionalAudio& voices,
                         player_fan_audio::PlayerFanAudio& fan) {
  // The sources stay in the list without a mixer voice, so the next unpaused frame starts them
  // again.
  epa::EntityPositionalAudio::suspend_physical_voices(voices.sources, mixer);
  for (auto* handle : {&fan.voice_a, &fan.voice_b}) {
    // The handle is cleared even without a mixer, so no stale handle is left behind. The fan's
    // primed flags are not touched.
    const auto voice = std::exchange(*handle, std::nullopt);
    if (voice && mixer != nullptr) mixer->stop_voice(*voice);
  }
  fx.garbage_collect_disposable_positional_sounds();
}

void apply_session_music_gate(float music_volume, bool music_allowed, qel_render::music::MusicControl& music) {
  // The test is on the derived level, not the raw volume: 0.03 already gives level 0 and pauses,
  // while 0.04 resumes.
  if (music_allowed && qel_render::music::music_level(music_volume) != 0) {
    music.resume();
  } else {
    music.pause();
  }
}

void apply_live_audio_setting(std::uint32_t setting, const qel_render::config::GameConfig& config, EffectsPlayer* mixer,
                              qel_render::music::MusicControl* music, bool music_forbidden) {
  // The enum has a fixed underlying type, so casting an unknown number is well defined. It matches
  // no case and falls out of the switch.
  switch (static_cast<LiveAudioSetting>(setting)) {
    case LiveAudioSetting::Music:
      if (music != nullptr)
        apply_session_music_gate(config.music_volume, config.ambient_enabled && !music_forbidden, *music);
      break;
    case LiveAudioSetting::SoundEffects:
      if (mixer != nullptr)
        mixer->set_master_volume(qel_render::sound::clamp_unit(qel_render::sound::effects_volume(config)));
      break;
  }
}

// The pool is built once here. The effects state is held by reference and the mixer by plain
// pointer, so both must outlive the runtime.
GlobalSoundRuntime::GlobalSoundRuntime(GlobalSoundTables tables, world_fx::WorldFx& fx, EffectsPlayer* mixer)
    : pool_(SoundPool::from_tables(tables)), fx_(fx), mixer_(mixer) {}

GlobalSoundRuntime::GlobalSoundRuntime(const resource_cache::ResourceCache& cache, world_fx::WorldFx& fx,
                                       EffectsPlayer* mixer)
    : GlobalSoundRuntime(cache.global_sound_tables(), fx, mixer) {}

void GlobalSoundRuntime::play_global_sound(std::uint64_t sound_id) {
  // The empty start stands for full gain and normal rate, both 0x10000, and pan 0 is the centre.
  const auto playback = resolve_one_shot(pool_, sound_id, {}, 0, fx_, "Global sound");
  if (playback && mixer_ != nullptr) mixer_->play_resolved(*playback);
}

// Hands out the live generator, not a copy, so a caller's draws advance the world's sequence.
qel_formats::world_random::WorldRandom& GlobalSoundRuntime::world_random() { return fx_.random; }

}  // namespace qel_game
