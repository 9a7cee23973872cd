#include "qel_render/sound/mixer.hpp"

#include <algorithm>
#include <cmath>

#include "qel_formats/fixed_math.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qel_render::sound {

// NaN takes the low end, so a voice never carries it into the mix.
float clamp_rate(float rate) { return rate > kMinRate ? std::min(rate, kMaxRate) : kMinRate; }
float clamp_unit(float volume) { return volume > 0.0f ? std::min(volume, 1.0f) : 0.0f; }
float clamp_pan(float pan) { return pan > -1.0f ? std::min(pan, 1.0f) : -1.0f; }

SoundMixer::SoundMixer(std::vector<SoundSample> samples, int channels, float master_volume)
    : samples_(std::move(samples)), channels_(std::max(channels, 1)), master_volume_(clamp_unit(master_volume)) {
  segments_.resize(samples_.size());
  for (std::size_t k = 0; k < samples_.size(); ++k) {
    const SoundSample& s = samples_[k];
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
      segments_[k].push_back(static_cast<float>(s[i]));
      segments_[k].push_back(static_cast<float>(s[i + 1] - s[i]));  // exact: below 2^24
    }
  }
}

namespace {

using qel_formats::fixed_math::clamped_trunc;

// Voices are mixed four at a time, one to a lane, in runs of this many frames
// through a buffer on the stack.
constexpr std::size_t kLanes = 4;
constexpr std::size_t kRun = 256;

// Adds one contribution: truncated toward zero, then the sum clamped, so a
// later voice can pull back what an earlier one pushed past the limit. Any
// contribution beyond +-65536 gives the same clamped sum as its saturated
// value would, so that is where it is cut.
inline std::int16_t add(std::int16_t to, float v) {
  const std::int32_t sum = to + clamped_trunc<std::int32_t>(v, -65536.0f, 65536.0f);
  return static_cast<std::int16_t>(sum < -32768 ? -32768 : sum > 32767 ? 32767 : sum);
}

// What a lane without a voice plays: one segment of silence that it never
// leaves (rate 0).
constexpr float kSilentSegment[2] = {0.0f, 0.0f};
constexpr std::int16_t kSilentData[2] = {0, 0};

// Up to four voices mixed side by side. A lane is silent when it has no voice
// or its one-shot has ended: adding its zeros changes no output value.
struct VoiceGroup {
  std::size_t count = 0;  // lanes that started with a voice
  SoundVoice* voice[kLanes] = {};
  const float* segments[kLanes] = {kSilentSegment, kSilentSegment, kSilentSegment, kSilentSegment};
  const std::int16_t* data[kLanes] = {kSilentData, kSilentData, kSilentData, kSilentData};
  std::size_t last[kLanes] = {1, 1, 1, 1};
  float length[kLanes] = {2.0f, 2.0f, 2.0f, 2.0f};
  std::int32_t after_last[kLanes] = {};
  bool looping[kLanes] = {};
  float left[kLanes] = {};
  float right[kLanes] = {};
  // What the side-by-side step reads.
  alignas(16) float position[kLanes] = {};
  alignas(16) float rate[kLanes] = {};
  alignas(16) float volume[kLanes] = {};
  alignas(16) float last_f[kLanes] = {1.0f, 1.0f, 1.0f, 1.0f};

  void silence(std::size_t k) {
    voice[k]->position = position[k];
    voice[k]->active = false;
    segments[k] = kSilentSegment;
    data[k] = kSilentData;
    last[k] = 1;
    length[k] = 2.0f;
    after_last[k] = 0;
    position[k] = rate[k] = volume[k] = 0.0f;
    last_f[k] = 1.0f;
  }

  // One frame of lane k by the whole rule: the end or the wrap of the sample
  // first, then the value between two sample values, the last one leaning
  // toward the first (a loop) or itself.
  float step(std::size_t k, float master) {
    float& p = position[k];
    if (p >= length[k]) {
      if (!looping[k]) {
        silence(k);
        return 0.0f;
      }
      p = std::fmod(p, length[k]);
      if (p < 0.0f) p += length[k];
    }
    // Positions are never negative.
    std::size_t i = static_cast<std::size_t>(static_cast<std::int64_t>(p));
    if (i > last[k]) i = last[k];
    const std::int32_t s0 = data[k][i];
    const std::int32_t s1 = i < last[k] ? data[k][i + 1] : after_last[k];
    const float v =
        (static_cast<float>(s1 - s0) * (p - static_cast<float>(i)) + static_cast<float>(s0)) * volume[k] * master;
    p += rate[k];
    return v;
  }

  // The values of `frames` frames of every lane, frame after frame
  // (values[f][k]).
  void next_values(float (*values)[kLanes], std::size_t frames, float master) {
    std::size_t f = 0;
#if defined(__SSE2__)
    // While every lane is inside its sample with a next value to lean toward
    // (no end, no wrap), the four lanes step side by side with the same
    // arithmetic as step(). Below last_f a position is below 2^31.
    const __m128 m = _mm_set1_ps(master);
    __m128 p = _mm_load_ps(position);
    __m128 r = _mm_load_ps(rate);
    __m128 vol = _mm_load_ps(volume);
    __m128 inside = _mm_load_ps(last_f);
    const float *segments0 = segments[0], *segments1 = segments[1], *segments2 = segments[2], *segments3 = segments[3];
    while (f < frames) {
      if (_mm_movemask_ps(_mm_cmplt_ps(p, inside)) != 0xF) {
        _mm_store_ps(position, p);
        for (std::size_t k = 0; k < kLanes; ++k) values[f][k] = step(k, master);
        // A lane whose one-shot ended is silent now.
        p = _mm_load_ps(position);
        r = _mm_load_ps(rate);
        vol = _mm_load_ps(volume);
        inside = _mm_load_ps(last_f);
        segments0 = segments[0], segments1 = segments[1], segments2 = segments[2], segments3 = segments[3];
        ++f;
        continue;
      }
      const __m128i index = _mm_cvttps_epi32(p);
      const __m128 fraction = _mm_sub_ps(p, _mm_cvtepi32_ps(index));
      // Each lane's pair (value, step) at twice its index.
      const __m128i at = _mm_add_epi32(index, index);
      auto pair = [](const float* lane_segments, __m128i lane) {
        const auto offset = static_cast<std::uint32_t>(_mm_cvtsi128_si32(lane));
        return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lane_segments + offset)));
      };
      const __m128 pairs01 = _mm_movelh_ps(pair(segments0, at), pair(segments1, _mm_shuffle_epi32(at, 1)));
      const __m128 pairs23 =
          _mm_movelh_ps(pair(segments2, _mm_shuffle_epi32(at, 2)), pair(segments3, _mm_shuffle_epi32(at, 3)));
      const __m128 from = _mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(2, 0, 2, 0));
      const __m128 towards = _mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(3, 1, 3, 1));
      const __m128 v = _mm_mul_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(towards, fraction), from), vol), m);
      _mm_store_ps(values[f], v);
      p = _mm_add_ps(p, r);
      ++f;
    }
    _mm_store_ps(position, p);
#endif
    for (; f < frames; ++f) {
      for (std::size_t k = 0; k < kLanes; ++k) values[f][k] = step(k, master);
    }
  }
};

#if defined(__SSE2__)
// add()'s conversion, four at a time: clamped to +-65536, NaN to 0, truncated.
inline __m128i clamped_trunc4(__m128 v) {
  __m128 c = _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-65536.0f)), _mm_set1_ps(65536.0f));
  c = _mm_and_ps(c, _mm_cmpord_ps(v, v));
  return _mm_cvttps_epi32(c);
}

// add() on four stereo frames: `v` holds one voice's four values, `gains` its
// left and right gain twice over. The saturating pack is the clamp of the sums.
inline void add_stereo4(std::int16_t* at, __m128 v, __m128 gains) {
  const __m128i first = clamped_trunc4(_mm_mul_ps(_mm_unpacklo_ps(v, v), gains));
  const __m128i second = clamped_trunc4(_mm_mul_ps(_mm_unpackhi_ps(v, v), gains));
  auto* frames = reinterpret_cast<__m128i*>(at);
  const __m128i before = _mm_loadu_si128(frames);
  const __m128i before_first = _mm_srai_epi32(_mm_unpacklo_epi16(before, before), 16);
  const __m128i before_second = _mm_srai_epi32(_mm_unpackhi_epi16(before, before), 16);
  _mm_storeu_si128(frames, _mm_packs_epi32(_mm_add_epi32(before_first, first), _mm_add_epi32(before_second, second)));
}
#endif

// Adds the group's lanes to interleaved stereo frames, lane after lane for
// every frame, each value through its lane's channel gains.
void add_stereo(std::int16_t* at, const VoiceGroup& g, const float (*values)[kLanes], std::size_t frames) {
  std::size_t f = 0;
#if defined(__SSE2__)
  __m128 gains[kLanes];
  for (std::size_t k = 0; k < g.count; ++k) gains[k] = _mm_setr_ps(g.left[k], g.right[k], g.left[k], g.right[k]);
  for (; f + 4 <= frames; f += 4) {
    // Four frames of four lanes, turned into four lanes of four frames.
    __m128 lane0 = _mm_load_ps(values[f]);
    __m128 lane1 = _mm_load_ps(values[f + 1]);
    __m128 lane2 = _mm_load_ps(values[f + 2]);
    __m128 lane3 = _mm_load_ps(values[f + 3]);
    _MM_TRANSPOSE4_PS(lane0, lane1, lane2, lane3);
    const __m128 lanes[kLanes] = {lane0, lane1, lane2, lane3};
    for (std::size_t k = 0; k < g.count; ++k) add_stereo4(at + 2 * f, lanes[k], gains[k]);
  }
#endif
  for (; f < frames; ++f) {
    for (std::size_t k = 0; k < g.count; ++k) {
      at[2 * f] = add(at[2 * f], g.left[k] * values[f][k]);
      at[2 * f + 1] = add(at[2 * f + 1], g.right[k] * values[f][k]);
    }
  }
}

// Mono takes the plain value; channels past the second get it unpanned.
void add_frames(std::int16_t* at, std::size_t channels, const VoiceGroup& g, const float (*values)[kLanes],
                std::size_t frames) {
  for (std::size_t f = 0; f < frames; ++f) {
    std::int16_t* frame = at + f * channels;
    for (std::size_t k = 0; k < g.count; ++k) {
      const float v = values[f][k];
      if (channels == 1) {
        frame[0] = add(frame[0], v);
        continue;
      }
      frame[0] = add(frame[0], g.left[k] * v);
      frame[1] = add(frame[1], g.right[k] * v);
      for (std::size_t c = 2; c < channels; ++c) frame[c] = add(frame[c], v);
    }
  }
}

}  // namespace

void SoundMixer::mix(std::span<std::int16_t> out) {
  std::fill(out.begin(), out.end(), std::int16_t{0});
  const std::size_t channels = static_cast<std::size_t>(channels_);
  const std::size_t frames = out.size() / channels;
  // Every output value takes the voices in index order, so each group holds the
  // next four active voices and the groups are mixed one after the other.
  std::size_t next = 0;
  while (next < kVoiceCount) {
    VoiceGroup g;
    for (; next < kVoiceCount && g.count < kLanes; ++next) {
      SoundVoice& voice = voices_[next];
      if (!voice.active) continue;
      if (voice.sample >= samples_.size() || samples_[voice.sample].empty()) {
        voice.active = false;
        continue;
      }
      const SoundSample& sample = samples_[voice.sample];
      const std::size_t k = g.count++;
      g.voice[k] = &voice;
      g.segments[k] = segments_[voice.sample].data();
      g.data[k] = sample.data();
      g.last[k] = sample.size() - 1;
      g.last_f[k] = static_cast<float>(g.last[k]);
      g.length[k] = static_cast<float>(sample.size());
      g.after_last[k] = voice.looping ? sample.front() : sample.back();
      g.looping[k] = voice.looping;
      g.position[k] = voice.position;
      g.rate[k] = voice.rate;
      g.volume[k] = voice.volume;
      // The far channel is attenuated by |pan| x 100 dB.
      const float far = std::pow(10.0f, -5.0f * std::fabs(voice.pan));
      g.left[k] = voice.pan >= 0.0f ? far : 1.0f;
      g.right[k] = voice.pan >= 0.0f ? 1.0f : far;
    }
    if (g.count == 0) break;
    alignas(16) float values[kRun][kLanes];
    for (std::size_t done = 0; done < frames;) {
      const std::size_t run = std::min(kRun, frames - done);
      g.next_values(values, run, master_volume_);
      std::int16_t* at = out.data() + done * channels;
      if (channels == 2) {
        add_stereo(at, g, values, run);
      } else {
        add_frames(at, channels, g, values, run);
      }
      done += run;
    }
    for (std::size_t k = 0; k < g.count; ++k) {
      if (g.voice[k]->active) g.voice[k]->position = g.position[k];
    }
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
