#pragma once

// RGB565 channel packing and the fog ramp of the software rasteriser.

#include <array>
#include <cstdint>

namespace qel_render::software {

// Where the three channels sit in an RGB565 word, as the rasteriser keeps them:
// a channel held in the top 5 bits of a byte (mask 0xF8) is packed with red
// shifted left by red + 1, green left by green + 1 and blue right by blue - 1.
struct ChannelPositions {
  std::uint8_t red = 7;
  std::uint8_t green = 2;
  std::uint8_t blue = 4;

  constexpr std::uint32_t pack(std::uint32_t r, std::uint32_t g, std::uint32_t b) const {
    return (r << (red + 1)) | (g << (green + 1)) | (b >> (blue - 1));
  }
  constexpr std::uint32_t unpack_red(std::uint32_t word) const { return (word >> (red + 1)) & 0xF8; }
  constexpr std::uint32_t unpack_green(std::uint32_t word) const { return (word >> (green + 1)) & 0xF8; }
  constexpr std::uint32_t unpack_blue(std::uint32_t word) const { return (word << (blue - 1)) & 0xF8; }
};

// Clears each channel's top bit after a one-bit shift: (p >> 1) & HALF_MASK halves a pixel.
inline constexpr std::uint32_t HALF_MASK = 0x7BEF;

// The fog colours added to fogged texels, in 16 steps of 4 bits per channel,
// with the masks that keep channel sums from carrying into their neighbours.
struct FogRamp {
  // Entry i (1..16) is the fog colour scaled by (i - 1) / 15; entry 0 repeats
  // entry 1 and entry 17 repeats entry 16, for dithered indexes one step out.
  std::array<std::uint32_t, 18> entries{};
  std::uint32_t colour = 0;
  std::array<std::uint32_t, 3> units{};  // 256 at each channel's packed position
  std::array<std::uint32_t, 3> masks{};  // 240 at each channel's packed position
  std::uint32_t channel_mask = 0;        // the top 4 bits of every channel
  std::uint32_t carry_mask = 0;          // the bit above each channel's field, shifted down by 4

  explicit FogRamp(ChannelPositions channels = {}) { rebuild(channels, 0); }

  // Rebuilds the ramp when `fog_colour` differs from the colour it holds.
  void select(ChannelPositions channels, std::uint32_t fog_colour) {
    if (fog_colour != colour) rebuild(channels, fog_colour);
  }

  // Each channel's 4-bit field filled where the sum carried out of it, the rest cleared.
  std::uint32_t saturate(std::uint32_t s) const { return (s & channel_mask) | (((s >> 4) & carry_mask) * 15); }
  // As `saturate`, keeping the bits outside the 4-bit fields.
  std::uint32_t saturate_open(std::uint32_t s) const { return s | (((s >> 4) & carry_mask) * 15); }

 private:
  void rebuild(ChannelPositions channels, std::uint32_t fog_colour);
};

}  // namespace qel_render::software
