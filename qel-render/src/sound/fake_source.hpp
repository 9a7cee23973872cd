#pragma once

// An in-memory stand-in for the sound pool: samples and links added one by one,
// each link resolving through the slot it names. For tests and benchmarks.

#include <cstdint>
#include <span>
#include <vector>

#include "qel_render/sound/manager.hpp"

namespace qel_render::sound {

class FakeSoundSource : public SoundSource {
 public:
  // A sample slot with this PCM; returns its index.
  std::size_t sample(std::span<const std::int16_t> pcm) {
    const std::size_t offset = data_.size();
    for (auto s : pcm) {
      data_.push_back(static_cast<std::uint8_t>(s));
      data_.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
    }
    return add(record(1, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(pcm.size() * 2)),
               SoundResolution{{}, slots_.size(), 1.0, 1.0});
  }
  // A link to an already added slot, with 16.16 variation, rate and gain words.
  std::size_t link(std::size_t target, std::uint32_t variation, std::uint32_t rate, std::uint32_t gain) {
    std::optional<SoundResolution> r = slots_.at(target).resolution;
    if (r) {
      r->link_variations.insert(r->link_variations.begin(), variation);
      r->rate *= rate / 65536.0;
      r->gain *= gain / 65536.0;
    }
    return add(record(2, static_cast<std::uint32_t>(target), variation), r);
  }
  // A slot of any kind whose chain does not resolve, with raw offset and length.
  std::size_t raw(std::uint8_t kind, std::uint32_t offset, std::uint32_t length) {
    return add(record(kind, offset, length), std::nullopt);
  }

  std::size_t slot_count() const override { return slots_.size(); }
  SoundSlotView slot(std::size_t index) const override { return {slots_.at(index).record, data_}; }
  std::optional<SoundResolution> resolve(std::size_t index) const override {
    if (index >= slots_.size()) return std::nullopt;
    return slots_[index].resolution;
  }

 private:
  struct Slot {
    std::vector<std::uint8_t> record;
    std::optional<SoundResolution> resolution;
  };
  static std::vector<std::uint8_t> record(std::uint8_t kind, std::uint32_t a, std::uint32_t b) {
    std::vector<std::uint8_t> r(32, 0);
    for (int i = 0; i < 4; ++i) {
      r[0x0c + i] = static_cast<std::uint8_t>(a >> (8 * i));
      r[0x10 + i] = static_cast<std::uint8_t>(b >> (8 * i));
    }
    r[0x1c] = kind;
    return r;
  }
  std::size_t add(std::vector<std::uint8_t> rec, std::optional<SoundResolution> resolution) {
    slots_.push_back({std::move(rec), std::move(resolution)});
    return slots_.size() - 1;
  }

  std::vector<std::uint8_t> data_;
  std::vector<Slot> slots_;
};

}  // namespace qel_render::sound
