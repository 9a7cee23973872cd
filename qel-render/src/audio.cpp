/*
 * Plays film sound by queueing PCM bytes on an audio device. Creation checks the format and opens
 * the device, and the sample format is kept because play needs it to cut the bytes. Each play
 * replaces what was still queued.
 */
#include "qel_render/audio.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qel_render::audio {

using audio_device::SampleFormat;

std::expected<AudioPlayer, std::string> AudioPlayer::create(std::int32_t sample_rate, std::uint8_t channels,
                                                            std::uint16_t bits, std::uint16_t format_tag) {
  // Checked before the device is opened, so bad film data yields a message naming the values.
  if (sample_rate <= 0 || channels == 0) {
    return std::unexpected(fmt::format("Invalid film audio: {} Hz, {} channels", sample_rate, channels));
  }
  if (format_tag != kPcmFormat) {
    return std::unexpected(fmt::format("Unsupported film audio: format {} (expected PCM)", format_tag));
  }
  if (bits != 8 && bits != 16) {
    return std::unexpected(fmt::format("Unsupported film audio: {}-bit samples (expected 8- or 16-bit PCM)", bits));
  }
  const SampleFormat format = bits == 16 ? SampleFormat::S16 : SampleFormat::U8;
  auto device =
      audio_device::Device::open({.frequency = sample_rate, .format = format, .channels = channels, .frames = 4096});
  if (!device) return std::unexpected(device.error());
  return AudioPlayer(std::move(*device), format);
}

std::vector<std::span<const std::uint8_t>> queue_pieces(SampleFormat format, std::span<const std::uint8_t> pcm) {
  // Drops an odd last byte, which is half a 16-bit sample.
  if (format == SampleFormat::S16) pcm = pcm.first(pcm.size() / 2 * 2);
  constexpr std::size_t kPiece = 65536;  // 32768 16-bit samples
  std::vector<std::span<const std::uint8_t>> pieces;
  // 100000 bytes give pieces of 65536 and 34464; empty input gives none. The pieces are views, so
  // the caller's bytes must outlive them.
  for (std::size_t at = 0; at < pcm.size(); at += kPiece)
    pieces.push_back(pcm.subspan(at, std::min(kPiece, pcm.size() - at)));
  return pieces;
}

void AudioPlayer::play(std::span<const std::uint8_t> pcm) {
  device_.clear_queued();
  // A piece SDL refuses is dropped; the rest still plays.
  for (auto piece : queue_pieces(format_, pcm)) (void)device_.queue(piece);
  device_.pause(false);
}

void AudioPlayer::stop() {
  device_.pause(true);
  device_.clear_queued();
}

}  // namespace qel_render::audio
