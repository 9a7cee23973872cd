/*
 * Turns the payload of section 9 into fixed-size records and classifies the four frames of each,
 * or returns an error if the payload is short.
 */
#include "qel_formats/anim_frames.hpp"

#include <fmt/format.h>

#include "qel_formats/bytes.hpp"

namespace qel_formats::anim_frames {

qel_core::QelResult<std::vector<AnimFrameRecord>> parse_anim_frames(std::span<const std::uint8_t> payload) {
  constexpr std::size_t need = RECORD_COUNT * RECORD_SIZE;
  if (payload.size() < need) {
    return std::unexpected(
        qel_core::QelError::section(9, fmt::format("section 9 too small: {} bytes, need {}", payload.size(), need)));
  }
  std::vector<AnimFrameRecord> records(RECORD_COUNT);
  for (std::size_t i = 0; i < RECORD_COUNT; ++i) {
    const std::uint8_t* p = payload.data() + i * RECORD_SIZE;
    AnimFrameRecord& r = records[i];
    r.frames = {bytes::load_u16(p), bytes::load_u16(p + 2), bytes::load_u16(p + 4), bytes::load_u16(p + 6)};
    r.value = bytes::load_u32(p + 8);
    const auto& f = r.frames;
    // Four equal frames also pass the alternating test below, so this one must come first: {3, 3,
    // 3, 3} is 0, {3, 4, 3, 4} is 1, {3, 3, 3, 4} is 2.
    if (f[0] == f[1] && f[1] == f[2] && f[2] == f[3]) {
      r.pattern = 0;
    } else if (f[0] == f[2] && f[1] == f[3]) {
      r.pattern = 1;
    } else {
      r.pattern = 2;
    }
  }
  return records;
}

}  // namespace qel_formats::anim_frames
