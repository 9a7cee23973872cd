/*
 * Turns a sound pool into PCM samples and per-slot play specs, then plays them through one mixer
 * that an audio device may pull from. from_tables does all the setup, and the device starts
 * running only once the mixer is ready. The play and update calls first work out rate, volume and
 * pan, then take the device lock before touching the mixer, since the device callback uses the
 * same voices. Slot-based calls go through play_specs_, while resolved playbacks name their sample
 * directly.
 */
#include "qel_render/sound/manager.hpp"

#include <algorithm>
#include <cmath>

#include "qel_formats/bytes.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_render/audio_device.hpp"

namespace qel_render::sound {

namespace {

// Must not be zero, because next_random turns zero into zero forever. Every manager starts from
// this value, so its sequence of draws repeats.
constexpr std::uint32_t kRandomSeed = 0x2f6e2b1;

// `userdata` is the mixer given when the device was opened. The byte count is halved to count
// 16-bit values over all channels, not frames.
void mixer_callback(void* userdata, std::uint8_t* stream, int bytes) {
  static_cast<SoundMixer*>(userdata)->mix(
      std::span(reinterpret_cast<std::int16_t*>(stream), static_cast<std::size_t>(bytes) / 2));
}

// Maps 0 to -1 and 0x80000000 to 0. The largest inputs round up to 2^32 as floats, so exactly 1
// can also come out.
float unit_draw(std::uint32_t s) { return static_cast<float>(s) * 0x1p-32f * 2.0f - 1.0f; }

bool finite_positive(float v) { return std::isfinite(v) && v > 0.0f; }

}  // namespace

struct SoundManager::DeviceHolder {
  audio_device::Device device;
};

float effects_volume(const config::GameConfig& settings) { return settings.sound_enabled ? settings.sfx_volume : 0.0f; }

// The result has one entry for each pool slot, so a pool index is also a sample index. Slots that
// are not samples, or whose data runs past their table, stay empty rather than shifting the later
// ones.
std::vector<SoundSample> convert_samples(const qel_formats::anim_sound::SoundPool& pool) {
  namespace bytes = qel_formats::bytes;
  std::vector<SoundSample> samples(pool.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto& entry = pool.entries()[i];
    const auto& slot = *entry.slot;
    if (slot.tag != qel_formats::anim_sound::Sample) continue;
    const std::span<const std::uint8_t> data = entry.table->data;
    // Widened to 64 bits so that a large offset plus a large length cannot wrap and slip under the
    // size check.
    const std::uint64_t offset = slot.a;
    const std::uint64_t length = slot.b;
    if (offset + length > data.size()) continue;
    SoundSample& s = samples[i];
    s.resize(static_cast<std::size_t>(length / 2));  // an odd last byte is dropped
    for (std::size_t k = 0; k < s.size(); ++k) s[k] = bytes::load_i16(data, static_cast<std::size_t>(offset) + 2 * k);
  }
  return samples;
}

std::vector<std::optional<PlaySpec>> play_specs_of(const qel_formats::anim_sound::SoundPool& pool) {
  std::vector<std::optional<PlaySpec>> play_specs(pool.size());
  for (std::size_t i = 0; i < play_specs.size(); ++i) {
    auto resolved = pool.resolve(static_cast<std::uint32_t>(i));
    if (!resolved) continue;
    PlaySpec play_spec;
    for (const auto& alias : resolved->aliases) {
      // A spread of 0x8000 becomes 0.5, later a rate factor between 0.5 and 1.5. Zero spreads are
      // left out, so they use up no random draw when the sound plays.
      if (alias.rate_spread != 0) play_spec.jitter.push_back(static_cast<float>(alias.rate_spread) / 65536.0f);
    }
    play_spec.sample = resolved->sample_id;
    // A long chain of large factors can pass float's range: it becomes infinity,
    // which the voice clamps take to their top.
    play_spec.rate = qel_formats::fixed_math::narrow_to_f32(resolved->rate);
    play_spec.volume = qel_formats::fixed_math::narrow_to_f32(resolved->gain);
    play_specs[i] = std::move(play_spec);
  }
  return play_specs;
}

std::expected<std::unique_ptr<SoundManager>, std::string> SoundManager::from_tables(SoundTables tables,
                                                                                    float effects_volume,
                                                                                    SoundOutput output) {
  const auto pool = qel_formats::anim_sound::SoundPool::from_tables(tables);
  std::unique_ptr<SoundManager> m(new SoundManager());
  m->play_specs_ = play_specs_of(pool);
  m->mixer_ = std::make_unique<SoundMixer>(convert_samples(pool), 2, effects_volume);
  // An empty device is put in place first, so the calls that lock device_->device have an object
  // to lock even without output.
  m->device_ = std::make_unique<DeviceHolder>(DeviceHolder{audio_device::Device::none()});
  // The callback gets a raw pointer to the mixer, so the mixer must exist before the device is
  // opened. It lives on the heap and stays put when the manager's pointer is returned.
  if (output == SoundOutput::Device) {
    auto device = audio_device::Device::open({.frequency = kEffectsRate,
                                              .format = audio_device::SampleFormat::S16,
                                              .channels = 2,
                                              .frames = 1024,
                                              .callback = mixer_callback,
                                              .userdata = m->mixer_.get()});
    if (!device) return std::unexpected(device.error());
    // Still paused: the callback does not run yet.
    m->mixer_->set_channels(device->channels());
    m->device_->device = std::move(*device);
  }
  m->device_->device.pause(false);
  m->random_state_ = kRandomSeed;
  return m;
}

// Closes the device before any member is destroyed, since the callback still points at the mixer.
// device_ is null if construction ended before it was set.
SoundManager::~SoundManager() {
  if (device_) device_->device.close();
}

// A xorshift step: a nonzero state never reaches zero, and the new state is also the result.
std::uint32_t SoundManager::next_random() {
  std::uint32_t x = random_state_;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  random_state_ = x;
  return x;
}

// Null for an index past the end and for a slot that did not resolve. The pointer refers into
// play_specs_, so it lasts only while that vector is unchanged.
const PlaySpec* SoundManager::play_spec(std::size_t slot) const {
  if (slot >= play_specs_.size() || !play_specs_[slot]) return nullptr;
  return &*play_specs_[slot];
}

namespace {

// A resolved sound's units as the mixer's voice takes them: the rate in Hz of
// 22050 Hz material (never below 100 Hz; the product wraps in 32 bits as the
// first release's did), the gain and pan as fractions. The voice clamps them.
struct VoiceParams {
  float rate;
  float volume;
  float pan;
};

VoiceParams voice_params(const ResolvedSoundPlayback& p) {
  // A rate of 0x10000 gives 22050 Hz and so 1.0. At 0x30000 the product passes 32 bits and wraps,
  // leaving 614 Hz instead of 66150.
  const std::uint32_t hz =
      std::max<std::uint32_t>(qel_formats::fixed_math::wrap_mul<std::uint32_t>(p.rate, kEffectsRate) >> 16, 100);
  return {static_cast<float>(hz) / static_cast<float>(kEffectsRate), static_cast<float>(p.gain) / 65536.0f,
          static_cast<float>(p.pan) / 10000.0f};
}

}  // namespace

std::optional<VoiceHandle> SoundManager::play_resolved(const ResolvedSoundPlayback& p) {
  // A pan out of range is refused here, whereas update_resolved_loop clamps it.
  if (p.pan < -10000 || p.pan > 10000) return std::nullopt;
  const VoiceParams v = voice_params(p);
  audio_device::DeviceLock lock(device_->device);
  return mixer_->play_with_pan(p.sample, p.looping, v.rate, v.volume, v.pan);
}

bool SoundManager::update_resolved_loop(VoiceHandle handle, const ResolvedSoundPlayback& p) {
  const VoiceParams params = voice_params(p);
  audio_device::DeviceLock lock(device_->device);
  // The lock is held from this lookup through the writes, so the voice cannot change hands in
  // between. Writing the fields in place keeps the loop's position.
  SoundVoice* v = running_loop(handle, p.sample);
  if (v == nullptr) return false;
  v->rate = clamp_rate(params.rate);
  v->volume = clamp_unit(params.volume);
  v->pan = clamp_pan(params.pan);
  return true;
}

// The caller must hold the device lock, for the lookup and for as long as it uses the pointer. The
// generation tells a reused voice from the one the handle was given for.
SoundVoice* SoundManager::running_loop(VoiceHandle handle, std::uint64_t sample) {
  if (handle.index >= kVoiceCount) return nullptr;
  SoundVoice& v = mixer_->voices()[handle.index];
  if (!v.active || v.generation != handle.generation || !v.looping || v.sample != sample) return nullptr;
  return &v;
}

std::optional<VoiceHandle> SoundManager::play_one_shot_with_rate_range(std::size_t slot, float volume, float rate_min,
                                                                       float rate_max) {
  const PlaySpec* s = play_spec(slot);
  if (s == nullptr || !finite_positive(rate_min) || !finite_positive(rate_max)) return std::nullopt;
  const float lo = std::min(rate_min, rate_max);
  const float hi = std::max(rate_min, rate_max);
  float rate = 0.0f;
  // Equal ends use no random draw, so a fixed rate leaves the generator's sequence where it was.
  if (lo == hi) {
    rate = s->rate * lo;
  } else {
    const float u = unit_draw(next_random());
    // Moves the draw from -1..1 to 0..1: for a range of 0.8 to 1.2, a draw of 0 gives t = 0.5 and
    // a factor of 1.0.
    const float t = std::clamp((u + 1.0f) * 0.5f, 0.0f, 1.0f);
    rate = s->rate * (lo + (hi - lo) * t);
  }
  // Each alias with a spread adds its own draw, and the factors multiply: a jitter of 0.5 with a
  // draw of -1 halves the rate.
  for (float j : s->jitter) rate *= unit_draw(next_random()) * j + 1.0f;
  audio_device::DeviceLock lock(device_->device);
  return mixer_->play_with_pan(s->sample, false, rate, volume * s->volume, 0.0f);
}

namespace {

// Volume and pan need only be finite, because the callers clamp them; a rate must also be above
// zero.
bool valid(const LoopingSoundParams& p) {
  return finite_positive(p.rate) && std::isfinite(p.volume) && std::isfinite(p.pan);
}

}  // namespace

std::optional<VoiceHandle> SoundManager::play_looping(std::size_t slot, const LoopingSoundParams& params) {
  const PlaySpec* s = play_spec(slot);
  if (s == nullptr || !valid(params)) return std::nullopt;
  // The caller's volume is clamped before the slot's gain is applied, so a request of 3 counts as
  // 1. Jitter is not applied to loops, which lets update_looping work out the same rate again from
  // the same params.
  const float volume = s->volume * clamp_unit(params.volume);
  audio_device::DeviceLock lock(device_->device);
  return mixer_->play_with_pan(s->sample, true, s->rate * params.rate, volume, clamp_pan(params.pan));
}

bool SoundManager::update_looping(std::size_t slot, VoiceHandle handle, const LoopingSoundParams& params) {
  const PlaySpec* s = play_spec(slot);
  if (s == nullptr || !valid(params)) return false;
  audio_device::DeviceLock lock(device_->device);
  // Matching is by sample, not slot, so another slot that resolves to the same sample can also
  // retune this loop.
  SoundVoice* v = running_loop(handle, s->sample);
  if (v == nullptr) return false;
  v->rate = clamp_rate(s->rate * params.rate);
  v->volume = clamp_unit(s->volume * clamp_unit(params.volume));
  v->pan = clamp_pan(params.pan);
  return true;
}

void SoundManager::stop_all() {
  audio_device::DeviceLock lock(device_->device);
  mixer_->stop_all();
}

void SoundManager::stop_voice(VoiceHandle handle) {
  audio_device::DeviceLock lock(device_->device);
  mixer_->stop_voice(handle);
}

void SoundManager::set_master_volume(float volume) {
  audio_device::DeviceLock lock(device_->device);
  mixer_->set_master_volume(volume);
}

// Runs the same mixing step as the device callback, on the caller's thread and on the same voices.
void SoundManager::mix(std::span<std::int16_t> out) {
  audio_device::DeviceLock lock(device_->device);
  mixer_->mix(out);
}

// The voices are copied under the lock, so the snapshot is consistent and does not follow later
// changes.
std::array<SoundVoice, kVoiceCount> SoundManager::voices() {
  audio_device::DeviceLock lock(device_->device);
  std::array<SoundVoice, kVoiceCount> copy;
  std::copy(mixer_->voices().begin(), mixer_->voices().end(), copy.begin());
  return copy;
}

}  // namespace qel_render::sound
