/*
 * Packs animation-frame records into a section of fixed size, rejecting a list that is too long.
 */
#include "testkit/anim_frames_writer.hpp"

#include <stdexcept>

#include "testkit/byte_writer.hpp"

namespace testkit {

SectionBytes anim_frames_section(const std::vector<AnimFrameSpec>& records) {
  if (records.size() > 256) throw std::invalid_argument("more than 256 animation-frame records");
  ByteWriter w;
  for (const auto& r : records) w.u16(r.frames[0]).u16(r.frames[1]).u16(r.frames[2]).u16(r.frames[3]).u32(r.value);
  // Three records leave 253 * 12 = 3036 zero bytes; the check above keeps this subtraction from
  // wrapping.
  w.zeros((256 - records.size()) * 12);
  return SectionBytes{0, std::move(w).bytes()};
}

}  // namespace testkit
