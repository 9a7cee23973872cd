#include "qel_render/sound/mixer.hpp"

#include <algorithm>
#include <cmath>

#include "qel_formats/fixed_math.hpp"

namespace qel_render::sound {

// NaN takes the low end, so a voice never carries it into the mix.
float clamp_rate(float rate) { return rate > kMinRate ? std::min(rate, kMaxRate) : kMinRate; }
float clamp_unit(float volume) { return volume > 0.0f ? std::min(volume, 1.0f) : 0.0f; }
float clamp_pan(float pan) { return pan > -1.0f ? std::min(pan, 1.0f) : -1.0f; }

SoundMixer::SoundMixer(std::vector<SoundSample> samples, int channels, float master_volume)
    : samples_(std::move(samples)), channels_(std::max(channels, 1)), master_volume_(clamp_unit(master_volume)) {}

namespace {

using qel_formats::fixed_math::clamped_trunc;

// Voices are mixed in runs of this many frames through a buffer on the stack.
constexpr std::size_t kRun = 256;

// Adds one contribution: truncated toward zero, then the sum clamped, so a
// later voice can pull back what an earlier one pushed past the limit. Any
// contribution beyond +-65536 gives the same clamped sum as its saturated
// value would, so that is where it is cut.
inline std::int16_t add(std::int16_t to, float v) {
  const std::int32_t sum = to + clamped_trunc<std::int32_t>(v, -65536.0f, 65536.0f);
  return static_cast<std::int16_t>(sum < -32768 ? -32768 : sum > 32767 ? 32767 : sum);
}

}  // namespace

void SoundMixer::mix(std::span<std::int16_t> out) {
  std::fill(out.begin(), out.end(), std::int16_t{0});
  const std::size_t channels = static_cast<std::size_t>(channels_);
  const std::size_t frames = out.size() / channels;
  // The voice's value of each frame of a run, before the channel gains.
  float values[kRun];
  for (auto& voice : voices_) {
    if (!voice.active) continue;
    if (voice.sample >= samples_.size() || samples_[voice.sample].empty()) {
      voice.active = false;
      continue;
    }
    const SoundSample& sample = samples_[voice.sample];
    const std::int16_t* data = sample.data();
    const std::size_t last = sample.size() - 1;
    const float last_f = static_cast<float>(last);
    const float length_f = static_cast<float>(sample.size());
    // The far channel is attenuated by |pan| x 100 dB.
    const float far = std::pow(10.0f, -5.0f * std::fabs(voice.pan));
    const float left = voice.pan >= 0.0f ? far : 1.0f;
    const float right = voice.pan >= 0.0f ? 1.0f : far;
    const std::int32_t after_last = voice.looping ? data[0] : data[last];
    // Locals, so that stores into the run buffer cannot be taken to change them.
    const bool looping = voice.looping;
    const float rate = voice.rate;
    const float volume = voice.volume;
    const float master = master_volume_;
    float position = voice.position;
    auto value = [&](std::size_t i, std::int32_t s0, std::int32_t s1) {
      return (static_cast<float>(s1 - s0) * (position - static_cast<float>(i)) + static_cast<float>(s0)) * volume *
             master;
    };
    for (std::size_t done = 0; done < frames && voice.active;) {
      const std::size_t run = std::min(kRun, frames - done);
      std::size_t n = 0;
      while (n < run) {
        // Inside the sample with a next value to lean toward: no end, no wrap.
        // Positions are never negative, and below `last` the index is too.
        while (n < run && position < last_f) {
          const auto i = static_cast<std::size_t>(static_cast<std::int64_t>(position));
          values[n++] = value(i, data[i], data[i + 1]);
          position += rate;
        }
        if (n == run) break;
        if (position >= length_f) {
          if (!looping) {
            voice.active = false;
            break;
          }
          position = std::fmod(position, length_f);
          if (position < 0.0f) position += length_f;
          continue;
        }
        // On the last value: it leans toward the first (a loop) or itself.
        std::size_t i = static_cast<std::size_t>(static_cast<std::int64_t>(position));
        if (i > last) i = last;
        values[n++] = value(i, data[i], i < last ? data[i + 1] : after_last);
        position += rate;
      }
      std::int16_t* at = out.data() + done * channels;
      if (channels == 2) {
        for (std::size_t f = 0; f < n; ++f) {
          at[2 * f] = add(at[2 * f], left * values[f]);
          at[2 * f + 1] = add(at[2 * f + 1], right * values[f]);
        }
      } else if (channels == 1) {
        for (std::size_t f = 0; f < n; ++f) at[f] = add(at[f], values[f]);
      } else {
        for (std::size_t f = 0; f < n; ++f) {
          std::int16_t* frame = at + f * channels;
          frame[0] = add(frame[0], left * values[f]);
          frame[1] = add(frame[1], right * values[f]);
          for (std::size_t c = 2; c < channels; ++c) frame[c] = add(frame[c], values[f]);
        }
      }
      done += n;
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
