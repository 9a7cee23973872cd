// Primitive records of every fill slot on arbitrary bytes, drawn one after
// another into a small frame: corners anywhere in 16 bits, any clip, any
// attribute. Records may be short, name a material that is not bound or ask
// for a word image; those stop the program by design, and the harness takes the
// stop as the end of the input. Any other stop (the vertex pool or the chain
// tables running over, a fog index off the ramp) and anything the sanitizers
// see is a find. Records that draw without a stop are drawn again through a
// draw batch, as a queue flush draws them: a frame that differs is a find.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_render/software/batch.hpp"
#include "qel_render/software/raster.hpp"
#include "qel_render/software/store.hpp"

namespace {

using namespace qel_render::software;

MaterialStore make_materials() {
  MaterialStore store;
  std::vector<std::uint8_t> indexes(16 * 16);
  for (std::size_t i = 0; i < indexes.size(); ++i) indexes[i] = static_cast<std::uint8_t>(i % 7);
  auto palette = std::make_shared<const std::vector<std::uint16_t>>(96, std::uint16_t{0x1234});
  store.insert(OwnedMaterial::indexed(indexes, 16, 16, palette, MATERIAL_COLOUR_KEY));
  std::vector<std::uint8_t> rgba(8 * 8 * 4, 0x80);
  store.insert(OwnedMaterial::raw_from_rgba(rgba, 8, 8, MATERIAL_TRANSLUCENT));
  store.insert(OwnedMaterial::indexed(indexes, 16, 16, palette, MATERIAL_ADDITIVE | MATERIAL_SECOND_BANK));
  store.insert(OwnedMaterial::indexed(indexes, 16, 16, palette, 0));
  return store;
}

}  // namespace

// Input: records of [slot byte][length byte][length payload bytes].
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const MaterialStore materials = make_materials();
  constexpr std::uint32_t WIDTH = 48, HEIGHT = 32;
  std::vector<std::uint16_t> pixels(WIDTH * HEIGHT, 0);
  const FrameTarget target{pixels, WIDTH * 2, WIDTH, HEIGHT};
  SoftwareRaster raster;
  raster.clip = ClipRect{0, 0, WIDTH, HEIGHT};
  NoWordImages word_images;
  const std::span<const std::uint8_t> input(data, size);
  const auto each_record = [&](auto&& draw) {
    for (std::size_t at = 0; at + 2 <= input.size();) {
      const auto slot = static_cast<FillSlot>(input[at] % FILL_SLOT_COUNT);
      const std::size_t length = std::min<std::size_t>(input[at + 1], input.size() - at - 2);
      draw(slot, input.subspan(at + 2, length));
      at += 2 + length;
    }
  };
  try {
    each_record([&](FillSlot slot, std::span<const std::uint8_t> record) {
      raster.draw(slot, record, target, materials, word_images);
    });
  } catch (const qel_core::FatalStop& stop) {
    const std::string_view message = stop.what();
    const bool by_design = message.starts_with("material ") || message.find(" has no field at byte ") != message.npos ||
                           message.starts_with("word image ");
    if (!by_design) __builtin_trap();
    return 0;
  }

  std::vector<std::uint16_t> batched(WIDTH * HEIGHT, 0);
  const FrameTarget batched_target{batched, WIDTH * 2, WIDTH, HEIGHT};
  SoftwareRaster batched_raster;
  batched_raster.clip = ClipRect{0, 0, WIDTH, HEIGHT};
  DrawBatch batch;
  try {
    batch.begin();
    each_record([&](FillSlot slot, std::span<const std::uint8_t> record) {
      batch.draw(batched_raster, slot, record, batched_target, materials, word_images);
    });
    batch.finish(batched_raster);
  } catch (const qel_core::FatalStop&) {
    __builtin_trap();  // the same records drew without a stop one by one
  }
  if (batched != pixels) __builtin_trap();
  return 0;
}
