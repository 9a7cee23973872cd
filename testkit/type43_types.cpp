/*
 * Builds the type records of types 43 and 35 in one function, choosing between two values wherever
 * the types differ, and adds a single 'E' component and a one-entry trailer.
 */
#include "testkit/type43_types.hpp"

#include <array>
#include <stdexcept>
#include <utility>

#include "qel_game/families/common/emitter_descriptor.hpp"
#include "testkit/byte_writer.hpp"

namespace testkit {

CollisionSpec type43_family_type(std::uint32_t type) {
  if (type != 43 && type != 35) throw std::invalid_argument("not type 43 or 35");
  const bool t43 = type == 43;
  CollisionSpec e;
  for (std::size_t slot = 0; slot < 4; ++slot) e.u16_at(12 + 2 * slot, t43 ? 1185 : 0);
  e.u16_at(4, t43 ? 1000 : 1).u32_at(8, t43 ? 8 : 2).u32_at(20, t43 ? 5000 : 100000);
  const std::array<std::uint32_t, 14> block =
      t43 ? std::array<std::uint32_t, 14>{0, 2000, 200, 0, 200, 0, 0, 0, 256, 256, 512, 128, 0, 0}
          : std::array<std::uint32_t, 14>{0, 10000, 200, 0, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The block covers offsets 24 to 79, so it stays clear of the value at 20 and those from 192 on.
  for (std::size_t i = 0; i < block.size(); ++i) e.u32_at(24 + 4 * i, block[i]);
  e.u32_at(192, t43 ? 0x2003B : 0x201A7).u32_at(200, t43 ? 2560 : 7680).u32_at(204, 1);
  e.u32_at(284, t43 ? 3 : 1).u32_at(292, t43 ? 1 : 7);
  using qel_game::emitter_descriptor::EmitterFields;
  const EmitterFields gun = t43 ? EmitterFields{10, 300'000, 1024, 0xFFFF, 1500, 7680, 68}
                                : EmitterFields{11, 600'000, 0xFFFF, 0xFFFF, 0, 7680, 0};
  ByteWriter emitter;
  // The descriptor turns the named fields into 32-bit words, which are written in order, so the
  // component's layout comes from EmitterFields and not from this function.
  for (const std::uint32_t word : gun.descriptor().words) emitter.u32(word);
  e.component('E', std::move(emitter).bytes());
  e.trailer = {{1, 1, 7}};
  return e;
}

}  // namespace testkit
