#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel_formats/anim_sound.hpp"
#include "qel_render/config.hpp"
#include "qel_render/sound/effects_player.hpp"
#include "qel_render/sound/mixer.hpp"

namespace qel_render::sound {

// The global sound tables, in the order their slots are numbered.
using SoundTables = std::span<const qel_formats::anim_sound::AnimSoundTable* const>;

// How a slot is played by the operations that go through the pool.
struct PlaySpec {
  std::vector<float> jitter;  // rate variation per link with a non-zero variation word
  std::uint64_t sample = 0;
  float rate = 1.0f;
  float volume = 1.0f;
};

struct LoopingSoundParams {
  float rate = 1.0f;    // times the sound's own rate
  float volume = 1.0f;  // 0..1, times the sound's own volume
  float pan = 0.0f;     // -1..1
};

enum class SoundOutput {
  Device,  // the default SDL playback device
  Pulled,  // no device: the owner calls mix() (tests, offline mixing)
};

// The sound-effect player: the global sound tables as playable samples, and an
// SDL device whose callback runs the 24-voice mixer.
class SoundManager final : public EffectsPlayer {
 public:
  // Numbers the tables' slots in one pool, converts every slot, resolves every
  // chain, opens and starts the device. Errors are SDL's text.
  static std::expected<std::unique_ptr<SoundManager>, std::string> from_tables(
      SoundTables tables, float effects_volume, SoundOutput output = SoundOutput::Device);
  SoundManager(const SoundManager&) = delete;
  SoundManager& operator=(const SoundManager&) = delete;
  ~SoundManager() override;

  std::optional<VoiceHandle> play_resolved(const ResolvedSoundPlayback& playback) override;
  std::optional<VoiceHandle> play_one_shot_with_rate_range(std::size_t slot, float volume, float rate_min,
                                                           float rate_max) override;
  bool update_resolved_loop(VoiceHandle handle, const ResolvedSoundPlayback& playback) override;
  std::optional<VoiceHandle> play_looping(std::size_t slot, const LoopingSoundParams& params);
  // True when the voice still played that loop and took the new parameters;
  // otherwise the caller starts a new one.
  bool update_looping(std::size_t slot, VoiceHandle handle, const LoopingSoundParams& params);
  void stop_all();
  void stop_voice(VoiceHandle handle) override;
  void set_master_volume(float volume) override;

  std::size_t sample_count() const { return play_specs_.size(); }
  const std::vector<std::optional<PlaySpec>>& play_specs() const { return play_specs_; }
  std::uint32_t random_state() const { return random_state_; }

  // With SoundOutput::Pulled: the callback's work, mixing the next period.
  void mix(std::span<std::int16_t> out);
  // A copy of the voices, taken under the device lock.
  std::array<SoundVoice, kVoiceCount> voices();

 private:
  SoundManager() = default;
  std::uint32_t next_random();
  const PlaySpec* play_spec(std::size_t slot) const;
  // The voice `handle` names while it still loops `sample`; under the device lock.
  SoundVoice* running_loop(VoiceHandle handle, std::uint64_t sample);

  struct DeviceHolder;
  std::vector<std::optional<PlaySpec>> play_specs_;
  std::unique_ptr<SoundMixer> mixer_;
  std::unique_ptr<DeviceHolder> device_;
  std::uint32_t random_state_ = 0;
};

// The effects volume the settings ask for: sfx_volume, or 0 with sound
// effects switched off (the device still runs, mixing silence).
float effects_volume(const config::GameConfig& settings);

// The sample of every pool slot: sample slots whose data lies inside their table.
std::vector<SoundSample> convert_samples(const qel_formats::anim_sound::SoundPool& pool);

// How every pool slot plays; absent where its chain does not resolve.
std::vector<std::optional<PlaySpec>> play_specs_of(const qel_formats::anim_sound::SoundPool& pool);

}  // namespace qel_render::sound
