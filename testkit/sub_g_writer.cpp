/*
 * Packs the spec's fields into one byte vector; the order of the writer calls is the layout.
 */
#include "testkit/sub_g_writer.hpp"

#include "testkit/byte_writer.hpp"

namespace testkit {

std::vector<std::uint8_t> SubGSpec::bytes() const {
  ByteWriter w;
  w.i32(latched_lift).i32(lift_gain).zeros(6).u16(cue_sound);
  w.i32(lower_drive_bound).i32(upper_drive_bound).i32(glide_rate_limit).i32(pitch_cap).i32(velocity_limit);
  for (std::size_t k = 0; k < 4; ++k) w.u8(oscillators[k].enabled ? 1 : 0);
  w.u8(oscillators[4].enabled ? 1 : 0).u8(0).u8(decay ? 1 : 0).u8(without_waves ? 1 : 0);
  // The fields above fill 44 bytes; five records of 2 + 2 + 4 + 4 = 12 bring it to 104.
  for (const SubGOscillatorSpec& o : oscillators) w.u16(o.offset).u16(o.amplitude).zeros(4).u32(o.mode);
  return std::move(w).bytes();
}

}  // namespace testkit
