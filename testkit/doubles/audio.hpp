#pragma once

// Doubles of the sound-effect player and the music player: a mixer of 24
// channels that keeps each channel's generation and the first release's units
// it was given, and notes every call in an event log; a music player that
// notes resume and pause. Header only: the test kit does not link the render
// component.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "qel_render/music/control.hpp"
#include "qel_render/sound/effects_player.hpp"

namespace testkit {

class FakeMixer final : public qel_render::sound::EffectsPlayer {
 public:
  struct Channel {
    std::uint64_t sample = 0;
    std::uint32_t generation = 0;
    std::int32_t gain = 0;
    std::uint32_t rate = 0;
    std::int32_t pan = 0;
    bool active = false;
    bool looping = false;
  };
  static constexpr std::size_t kChannels = 24;

  std::array<Channel, kChannels> channels{};
  float master_volume = 1.0f;
  // One line per call: "play 0/1 sample 3 gain 0x10000 rate 0x10000 pan 0 loop",
  // "update 0/1 ...", "stop 0/1", "one-shot 7 volume 0.5 rate 1..1", "master 0.5".
  // A refused call ends its line with " refused".
  std::vector<std::string> log;
  bool logging = true;  // off: nothing is noted (benchmarks)

  std::optional<qel_render::sound::VoiceHandle> play_resolved(
      const qel_render::sound::ResolvedSoundPlayback& p) override {
    if (p.pan < -10000 || p.pan > 10000) {
      note("play", std::nullopt, p, false);
      return std::nullopt;
    }
    // As the mixer does: the first free channel, else the first one-shot.
    std::size_t k = first([](const Channel& c) { return !c.active; });
    if (k == kChannels) k = first([](const Channel& c) { return !c.looping; });
    if (k == kChannels) {
      note("play", std::nullopt, p, false);
      return std::nullopt;
    }
    Channel& c = channels[k];
    c = {p.sample, c.generation + 1, p.gain, p.rate, p.pan, true, p.looping};
    const qel_render::sound::VoiceHandle handle{k, c.generation};
    note("play", handle, p, true);
    return handle;
  }

  std::optional<qel_render::sound::VoiceHandle> play_one_shot_with_rate_range(std::size_t slot, float volume,
                                                                              float rate_min, float rate_max) override {
    if (logging) log.push_back(fmt::format("one-shot {} volume {} rate {}..{}", slot, volume, rate_min, rate_max));
    return std::nullopt;
  }

  bool update_resolved_loop(qel_render::sound::VoiceHandle h,
                            const qel_render::sound::ResolvedSoundPlayback& p) override {
    const bool runs = h.index < kChannels && channels[h.index].active && channels[h.index].generation == h.generation &&
                      channels[h.index].looping && channels[h.index].sample == p.sample;
    note("update", h, p, runs);
    if (!runs) return false;
    Channel& c = channels[h.index];
    c.gain = p.gain;
    c.rate = p.rate;
    c.pan = p.pan;
    return true;
  }

  void stop_voice(qel_render::sound::VoiceHandle h) override {
    const bool current = h.index < kChannels && channels[h.index].generation == h.generation;
    if (logging) log.push_back(fmt::format("stop {}/{}{}", h.index, h.generation, current ? "" : " refused"));
    if (current) channels[h.index].active = false;
  }

  void set_master_volume(float volume) override {
    master_volume = volume;
    if (logging) log.push_back(fmt::format("master {}", volume));
  }

  // The log so far, emptied.
  std::vector<std::string> take_log() { return std::exchange(log, {}); }
  std::size_t active_count() const {
    std::size_t n = 0;
    for (const Channel& c : channels) n += c.active ? 1 : 0;
    return n;
  }

 private:
  template <class Pred>
  std::size_t first(Pred pred) const {
    for (std::size_t k = 0; k < kChannels; ++k) {
      if (pred(channels[k])) return k;
    }
    return kChannels;
  }
  void note(const char* call, std::optional<qel_render::sound::VoiceHandle> h,
            const qel_render::sound::ResolvedSoundPlayback& p, bool done) {
    if (!logging) return;
    log.push_back(fmt::format("{}{} sample {} gain {:#x} rate {:#x} pan {}{}{}", call,
                              h ? fmt::format(" {}/{}", h->index, h->generation) : "", p.sample, p.gain, p.rate,
                              p.pan, p.looping ? " loop" : "", done ? "" : " refused"));
  }
};

class FakeMusic final : public qel_render::music::MusicControl {
 public:
  bool playing = false;
  std::vector<std::string> log;  // "resume", "pause"

  void resume() override {
    playing = true;
    log.push_back("resume");
  }
  void pause() override {
    playing = false;
    log.push_back("pause");
  }
};

}  // namespace testkit
