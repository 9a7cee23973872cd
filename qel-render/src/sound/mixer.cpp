#include "qel_render/sound/mixer.hpp"

#include <algorithm>
#include <cmath>

#include "qel_formats/fixed_math.hpp"

namespace qel_render::sound {

using qel_formats::fixed_math::saturating_f32_to_i32;

float clamp_rate(float rate) { return std::clamp(rate, kMinRate, kMaxRate); }
float clamp_unit(float volume) { return std::clamp(volume, 0.0f, 1.0f); }
float clamp_pan(float pan) { return std::clamp(pan, -1.0f, 1.0f); }

SoundMixer::SoundMixer(std::vector<SoundSample> samples, int channels, float master_volume)
    : samples_(std::move(samples)), channels_(std::max(channels, 1)), master_volume_(clamp_unit(master_volume)) {}

namespace {

// Adds one contribution: truncated toward zero, then the sum clamped, so a
// later voice can pull back what an earlier one pushed past the limit.
inline void add(std::int16_t& slot, float v) {
  const std::int64_t sum = std::int64_t{slot} + saturating_f32_to_i32(v);
  slot = static_cast<std::int16_t>(std::clamp<std::int64_t>(sum, -32768, 32767));
}

}  // namespace

void SoundMixer::mix(std::span<std::int16_t> out) {
  std::fill(out.begin(), out.end(), std::int16_t{0});
  const std::size_t channels = static_cast<std::size_t>(channels_);
  const std::size_t frames = out.size() / channels;
  for (auto& voice : voices_) {
    if (!voice.active) continue;
    if (voice.sample >= samples_.size() || samples_[voice.sample].empty()) {
      voice.active = false;
      continue;
    }
    const SoundSample& sample = samples_[voice.sample];
    const std::size_t length = sample.size();
    const float length_f = static_cast<float>(length);
    // The far channel is attenuated by |pan| x 100 dB.
    const float far = std::pow(10.0f, -5.0f * std::fabs(voice.pan));
    const float left = voice.pan >= 0.0f ? far : 1.0f;
    const float right = voice.pan >= 0.0f ? 1.0f : far;
    float position = voice.position;
    std::int16_t* frame = out.data();
    for (std::size_t f = 0; f < frames; ++f, frame += channels) {
      if (position >= length_f) {
        if (!voice.looping) {
          voice.active = false;
          break;
        }
        position = std::fmod(position, length_f);
        if (position < 0.0f) position += length_f;
      }
      std::size_t i = position > 0.0f ? static_cast<std::size_t>(position) : 0;
      i = std::min(i, length - 1);
      const std::int32_t s0 = sample[i];
      const std::int32_t s1 = i + 1 < length ? sample[i + 1] : voice.looping ? sample[0] : s0;
      const float v = (static_cast<float>(s1 - s0) * (position - static_cast<float>(i)) + static_cast<float>(s0)) *
                      voice.volume * master_volume_;
      if (channels == 1) {
        add(frame[0], v);
      } else {
        add(frame[0], left * v);
        add(frame[1], right * v);
        for (std::size_t c = 2; c < channels; ++c) add(frame[c], v);
      }
      position += voice.rate;
    }
    voice.position = position;
  }
}

std::optional<VoiceHandle> SoundMixer::play_with_pan(std::uint64_t slot, bool looping, float rate, float volume,
                                                     float pan) {
  if (slot >= samples_.size() || samples_[slot].empty()) return std::nullopt;
  auto chosen = std::find_if(voices_.begin(), voices_.end(), [](const SoundVoice& v) { return !v.active; });
  if (chosen == voices_.end()) {
    chosen = std::find_if(voices_.begin(), voices_.end(), [](const SoundVoice& v) { return !v.looping; });
  }
  if (chosen == voices_.end()) return std::nullopt;
  SoundVoice& v = *chosen;
  v.sample = slot;
  ++v.generation;  // unsigned: wraps
  v.position = 0.0f;
  v.rate = clamp_rate(rate);
  v.volume = clamp_unit(volume);
  v.pan = clamp_pan(pan);
  v.active = true;
  v.looping = looping;
  return VoiceHandle{static_cast<std::size_t>(chosen - voices_.begin()), v.generation};
}

void SoundMixer::stop_voice(VoiceHandle handle) {
  if (handle.index < kVoiceCount && voices_[handle.index].generation == handle.generation) {
    voices_[handle.index].active = false;
  }
}

void SoundMixer::stop_all() {
  for (auto& v : voices_) v.active = false;
}

void SoundMixer::set_master_volume(float volume) { master_volume_ = clamp_unit(volume); }

}  // namespace qel_render::sound
