#pragma once

// An in-memory stand-in for the sound pool: one table whose slots are added one
// by one, each alias resolving through the slot it names. For tests and
// benchmarks.

#include <cstdint>
#include <span>
#include <vector>

#include "qel_render/sound/manager.hpp"

namespace qel_render::sound {

class FakeSoundSource : public SoundSource {
 public:
  using SoundSlot = qel_formats::anim_sound::SoundSlot;

  // A sample slot with this PCM; returns its index.
  std::size_t sample(std::span<const std::int16_t> pcm) {
    const std::size_t offset = data_.size();
    for (auto s : pcm) {
      data_.push_back(static_cast<std::uint8_t>(s));
      data_.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
    }
    return add(1, qel_formats::anim_sound::Sample, static_cast<std::uint32_t>(offset),
               static_cast<std::uint32_t>(pcm.size() * 2), 0x10000, 0x10000,
               SoundResolution{{}, slots_.size(), 1.0, 1.0});
  }
  // An alias of an already added slot, with 16.16 variation, rate and gain words.
  std::size_t alias(std::size_t target, std::uint32_t variation, std::uint32_t rate, std::uint32_t gain) {
    std::optional<SoundResolution> r = resolutions_.at(target);
    if (r) {
      r->link_variations.insert(r->link_variations.begin(), variation);
      r->rate *= rate / 65536.0;
      r->gain *= gain / 65536.0;
    }
    return add(5, qel_formats::anim_sound::Alias, static_cast<std::uint32_t>(target), variation, rate, gain, r);
  }
  // A slot that does not resolve, with any tag and raw offset and length.
  std::size_t raw(std::uint8_t tag, std::uint32_t a, std::uint32_t b) {
    return add(tag, tag, a, b, 0, 0, std::nullopt);
  }

  std::size_t slot_count() const override { return slots_.size(); }
  const SoundSlot& slot(std::size_t index) const override { return slots_.at(index); }
  std::span<const std::uint8_t> table_data(std::size_t) const override { return data_; }
  std::optional<SoundResolution> resolve(std::size_t index) const override {
    if (index >= resolutions_.size()) return std::nullopt;
    return resolutions_[index];
  }

 private:
  std::size_t add(std::uint32_t kind, std::uint8_t tag, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                  std::uint32_t d, std::optional<SoundResolution> resolution) {
    slots_.push_back(SoundSlot{slots_.size(), kind, a, b, c, d, tag});
    resolutions_.push_back(std::move(resolution));
    return slots_.size() - 1;
  }

  std::vector<std::uint8_t> data_;
  std::vector<SoundSlot> slots_;
  std::vector<std::optional<SoundResolution>> resolutions_;
};

}  // namespace qel_render::sound
