#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qel_render::sound {

// Every effect sample is mono 22050 Hz material.
inline constexpr int kEffectsRate = 22050;
inline constexpr std::size_t kVoiceCount = 24;
// Position steps per output frame: 100 Hz to 100 kHz worth of 22050 Hz material.
inline constexpr float kMinRate = 0.0045351474f;
inline constexpr float kMaxRate = 4.5351474f;

// One mono sample of signed 16-bit PCM; empty for slots without sample data.
using SoundSample = std::vector<std::int16_t>;

struct SoundVoice {
  std::uint64_t sample = 0;
  std::uint32_t generation = 0;  // bumped at every start; older handles go stale
  float position = 0.0f;         // in sample frames
  float rate = 1.0f;
  float volume = 1.0f;
  float pan = 0.0f;  // -1 full left .. +1 full right
  bool active = false;
  bool looping = false;
};

// A started voice: valid until that voice is started again.
struct VoiceHandle {
  std::size_t index = 0;
  std::uint32_t generation = 0;
  friend bool operator==(const VoiceHandle&, const VoiceHandle&) = default;
};

// The software mixer of 24 voices that runs inside the effects device's
// callback. Reached from other threads only under the device lock. mix()
// allocates nothing.
class SoundMixer {
 public:
  SoundMixer(std::vector<SoundSample> samples, int channels, float master_volume);

  // Fills `out` (signed 16-bit, channels interleaved) with every active voice.
  void mix(std::span<std::int16_t> out);

  // The only way a voice starts: the lowest inactive voice, else the lowest
  // one-shot (cut off); nothing when all 24 loop or the sample is empty.
  std::optional<VoiceHandle> play_with_pan(std::uint64_t slot, bool looping, float rate, float volume, float pan);

  void stop_voice(VoiceHandle handle);
  void stop_all();
  void set_master_volume(float volume);
  // The device's channel count (at least 1).
  void set_channels(int channels) { channels_ = channels < 1 ? 1 : channels; }

  std::span<const SoundVoice, kVoiceCount> voices() const { return voices_; }
  std::span<SoundVoice, kVoiceCount> voices() { return voices_; }
  std::size_t sample_count() const { return samples_.size(); }
  int channels() const { return channels_; }
  float master_volume() const { return master_volume_; }

 private:
  std::vector<SoundSample> samples_;
  // For each sample, the way from each value to the next in the form the mix
  // reads: pairs of the value and the step to the next, as floats.
  std::vector<std::vector<float>> segments_;
  std::array<SoundVoice, kVoiceCount> voices_{};
  int channels_;
  float master_volume_;
};

// Clamps used when a voice's parameters are set.
float clamp_rate(float rate);
float clamp_unit(float volume);
float clamp_pan(float pan);

}  // namespace qel_render::sound
