#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qel_render::music {

// One open soundtrack track, positioned at its first audio sample: an Ogg
// Vorbis stream or a RIFF WAVE file, both 44100 Hz stereo (WAVE 16-bit PCM).
class StreamDecoder {
 public:
  enum class Kind { Ogg, Wav };

  StreamDecoder(StreamDecoder&&) noexcept;
  StreamDecoder& operator=(StreamDecoder&&) noexcept;
  ~StreamDecoder();

  Kind kind() const;

  // Replaces `chunk` with the next decoded samples (interleaved stereo): at most
  // 16384 bytes of a WAVE file, or one Ogg Vorbis packet. An empty chunk is the
  // end of the stream. Errors are the reader's text, without the path.
  std::expected<void, std::string> read(std::vector<std::int16_t>& chunk);

  struct Impl;

 private:
  friend std::expected<StreamDecoder, std::string> open_decoder(const std::filesystem::path& path);
  explicit StreamDecoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Opens a track file, recognising its kind by its first four bytes and checking
// that its format is the CD's. Errors are complete messages naming the path.
std::expected<StreamDecoder, std::string> open_decoder(const std::filesystem::path& path);

}  // namespace qel_render::music
