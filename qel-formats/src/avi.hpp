#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace qel_formats::avi {

// Why a film cannot be played.
struct AviError {
  enum class Kind {
    NotRiff,           // "Not a RIFF file"
    NotAvi,            // "Not an AVI file"
    NoVideoStream,     // "No video stream found"
    UnsupportedCodec,  // "Unsupported codec: " + the code's four characters
    PictureTooLarge,   // a picture size beyond kMaxDimension
  };
  Kind kind;
  std::string codec{};  // UnsupportedCodec only
  std::uint64_t width = 0;
  std::uint64_t height = 0;

  std::string to_string() const;
  friend bool operator==(const AviError&, const AviError&) = default;
};

// The largest picture side we accept. The size comes from the file, and the
// frame buffer is allocated from it at once.
inline constexpr std::uint32_t kMaxDimension = 4096;

// The four bytes as text, or "????" when they are not valid UTF-8.
std::string tag_str(std::span<const std::uint8_t, 4> bytes);

// An intro film read from memory: its Microsoft Video 1 frames (16-bit form)
// decoded on request into one RGBA picture, row 0 at the top, and its raw PCM.
class AviPlayer {
 public:
  static std::expected<AviPlayer, AviError> open(std::span<const std::uint8_t> file);

  // Shows frame `n` and returns the picture. Moving forward applies the frames
  // in between; moving backward starts again from frame 0. An index past the
  // last frame leaves the picture as it is.
  std::span<const std::uint8_t> decode_frame(std::size_t n);
  std::span<const std::uint8_t> picture() const { return picture_; }

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  float fps() const { return fps_; }
  std::uint32_t frame_count() const { return frame_count_; }
  std::uint32_t sample_rate() const { return sample_rate_; }
  std::uint16_t channels() const { return channels_; }
  std::uint16_t bits() const { return bits_; }
  // The audio stream's format tag; 1 (PCM) unless the file says otherwise.
  std::uint16_t audio_format() const { return audio_format_; }
  const std::vector<std::vector<std::uint8_t>>& frames() const { return frames_; }
  const std::vector<std::uint8_t>& audio() const { return audio_; }
  std::optional<std::size_t> last_decoded() const { return last_decoded_; }

 private:
  AviPlayer() = default;
  void apply(std::span<const std::uint8_t> frame);

  std::optional<std::size_t> last_decoded_;
  std::vector<std::vector<std::uint8_t>> frames_;
  std::vector<std::uint8_t> audio_;
  std::vector<std::uint8_t> picture_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  float fps_ = 15.0f;
  std::uint32_t frame_count_ = 0;
  std::uint32_t sample_rate_ = 22050;
  std::uint16_t channels_ = 1;
  std::uint16_t bits_ = 8;
  std::uint16_t audio_format_ = 1;
};

}  // namespace qel_formats::avi

template <>
struct fmt::formatter<qel_formats::avi::AviError> : fmt::formatter<std::string> {
  template <class Ctx>
  auto format(const qel_formats::avi::AviError& e, Ctx& ctx) const {
    return fmt::formatter<std::string>::format(e.to_string(), ctx);
  }
};
