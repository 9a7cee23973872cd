#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "qel_render/audio_device.hpp"

namespace qel_render::audio {

inline constexpr std::uint16_t kPcmFormat = 1;

// The film sound: a block of raw PCM handed whole to a queued SDL device, which
// plays it out at its own pace. Independent of the effects and the music.
class AudioPlayer {
 public:
  // 16-bit signed or 8-bit unsigned PCM at `sample_rate` Hz. Any other sample
  // width or coding is refused rather than played as noise. Errors are texts
  // (SDL's when the device cannot be opened).
  static std::expected<AudioPlayer, std::string> create(std::int32_t sample_rate, std::uint8_t channels,
                                                        std::uint16_t bits, std::uint16_t format_tag = kPcmFormat);

  // Replaces whatever is still queued with `pcm` (interleaved, in the creation
  // format) and starts the device.
  void play(std::span<const std::uint8_t> pcm);
  // Pauses the device and drops what is still queued.
  void stop();

  audio_device::SampleFormat format() const { return format_; }
  std::uint32_t queued_bytes() const { return device_.queued_bytes(); }

 private:
  AudioPlayer(audio_device::Device device, audio_device::SampleFormat format)
      : device_(std::move(device)), format_(format) {}
  audio_device::Device device_;
  audio_device::SampleFormat format_;
};

// How `play` hands a block to SDL: 16-bit audio as whole samples (an odd last
// byte dropped) in pieces of at most 32768 samples, 8-bit audio in pieces of at
// most 65536 bytes.
std::vector<std::span<const std::uint8_t>> queue_pieces(audio_device::SampleFormat format,
                                                        std::span<const std::uint8_t> pcm);

}  // namespace qel_render::audio
