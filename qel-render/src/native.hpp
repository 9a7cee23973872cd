#pragma once

// Values in the first release's native formats that only the software backend
// draws: sprites handed over as they are stored, and the world viewport of
// native world drawing.

#include <array>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

namespace qel_render {

// A sprite for `Renderer::create_native_sprite`.
struct NativeSpriteSource {
  // 8-bit palette indexes, rows of `width` bytes, with the RGB565 palette they
  // index (shared between the sprites of one atlas).
  struct Indexed {
    std::vector<std::uint8_t> indexes;
    std::shared_ptr<const std::vector<std::uint16_t>> palette;
  };
  // RGB565 texels, rows of `width`.
  struct Direct {
    std::vector<std::uint16_t> texels;
  };
  std::variant<Indexed, Direct> texels;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  // Material flags: 0x01 colour key (index or texel 0 transparent), 0x04 second
  // palette bank, 0x08 translucent, 0x10 additive. Whether the texels are 16-bit
  // follows from `texels`.
  std::uint16_t flags = 0;
};

// The viewport of native world drawing: the raw camera position (1/256 world
// units) and the view rotation in Q31.
struct NativeWorldViewport {
  std::uint32_t tag = 0;
  std::array<std::int32_t, 3> camera_raw{};
  std::array<std::int32_t, 9> rotation_q31{};
  friend bool operator==(const NativeWorldViewport&, const NativeWorldViewport&) = default;
};

}  // namespace qel_render
