/*
 * Fills the packing masks and the ramp for one fog colour, work that `select` skips while the
 * colour stays the same.
 */
#include "qel_render/software/fog.hpp"

namespace qel_render::software {

void FogRamp::rebuild(ChannelPositions channels, std::uint32_t fog_colour) {
  colour = fog_colour;
  units = {channels.pack(256, 0, 0), channels.pack(0, 256, 0), channels.pack(0, 0, 256)};
  masks = {channels.pack(240, 0, 0), channels.pack(0, 240, 0), channels.pack(0, 0, 240)};
  channel_mask = masks[0] | masks[1] | masks[2];
  carry_mask = (units[0] | units[1] | units[2]) >> 4;
  const std::uint32_t r = channels.unpack_red(fog_colour);
  const std::uint32_t g = channels.unpack_green(fog_colour);
  const std::uint32_t b = channels.unpack_blue(fog_colour);
  for (std::uint32_t i = 1; i <= 16; ++i) {
    const std::uint32_t step = i - 1;
    // Red 0xF8 at i = 8 gives 248 * 7 / 15 = 115, cut to 0x70 so that only the top 4 bits remain.
    entries[i] = channels.pack((r * step / 15) & 0xF0, (g * step / 15) & 0xF0, (b * step / 15) & 0xF0);
  }
  entries[0] = entries[1];
  entries[17] = entries[16];
}

}  // namespace qel_render::software
