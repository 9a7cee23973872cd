#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "testkit/ovl_writer.hpp"

namespace testkit {

struct AnimFrameSpec {
  std::array<std::uint16_t, 4> frames{};
  std::uint32_t value = 0;
};

// Section 9: 256 records of 12 bytes; records not given are zero.
SectionBytes anim_frames_section(const std::vector<AnimFrameSpec>& records);

}  // namespace testkit
