#pragma once

// The launcher's animated banner: frames of one picture built into the
// program, an 8-bit indexed atlas that holds every frame in a grid, and a
// small manifest of the grid's geometry and timing. Only the current frame is
// kept as 32-bit pixels; it is expanded through the palette when the frame
// number changes.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel_game::launcher::header_animation {

struct AnimationManifest {
  std::uint32_t frame_width = 0;
  std::uint32_t frame_height = 0;
  std::uint32_t frame_count = 0;
  std::uint32_t columns = 0;
  std::uint64_t frame_micros = 0;  // microseconds per frame
  friend bool operator==(const AnimationManifest&, const AnimationManifest&) = default;
};

// A pixel as the drawing call takes it: blue, green, red and 255 in its bytes
// from the lowest address up (on this little-endian machine, 0xFFRRGGBB).
constexpr std::uint32_t opaque_pixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return std::uint32_t{blue} | std::uint32_t{green} << 8 | std::uint32_t{red} << 16 | 0xFF000000u;
}

struct HeaderAnimation {
  std::vector<std::uint8_t> atlas;     // one palette index per pixel, `stride` bytes a row
  std::vector<std::uint32_t> pixels;   // the current frame, top row first
  std::int32_t width = 0;              // the frame's size for the drawing call
  std::int32_t height = 0;
  AnimationManifest manifest;
  std::array<std::uint32_t, 256> palette{};  // entries beyond the atlas's colours are opaque black
  std::uint64_t stride = 0;
  std::uint64_t cycle_micros = 0;
  std::uint64_t elapsed_micros = 0;  // always below the cycle
  std::uint64_t selected = 0;        // the frame in `pixels`

  // The banner built into the program, frame 0 expanded.
  static std::expected<HeaderAnimation, std::string> decode();
  // The same from a given manifest and atlas.
  static std::expected<HeaderAnimation, std::string> decode_from(std::string_view manifest_json,
                                                                 std::span<const std::uint8_t> atlas_png);

  // Fills `pixels` with frame `selected`.
  void expand_selected_frame();

  // Moves the animation on by `step_micros` of real time; true when that
  // brought another frame (which is then expanded).
  bool advance(std::uint64_t step_micros);
};

// The manifest as built in: 111 bytes of pretty JSON.
std::string_view embedded_manifest();
// The atlas as built in: a PNG file.
std::span<const std::uint8_t> embedded_atlas();

// The manifest's JSON form, with "Cannot read launcher animation manifest: "
// left to the caller.
std::expected<AnimationManifest, std::string> parse_manifest(std::string_view text);

}  // namespace qel_game::launcher::header_animation
