/*
 * Hands out a PNG compiled into the program and turns RGBA PNG bytes into tightly packed pixel
 * rows through libpng's simplified API, giving an empty result on refusal.
 */
#include "qel_render/window/icon.hpp"

#include <png.h>

namespace qel_render::window::icon {

namespace {

constexpr std::uint8_t ICON_PNG[] = {
#include "icon_png.inc"
};

}  // namespace

std::span<const std::uint8_t> embedded_png() { return ICON_PNG; }

std::optional<RgbaImage> decode_rgba_png(std::span<const std::uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) return std::nullopt;
  // An icon larger than this is not an icon.
  constexpr png_uint_32 MAX_SIDE = 4096;
  // Tested while only the header has been read, so the buffer below never exceeds 4096 * 4096 * 4
  // bytes, 64 MiB.
  if (image.format != PNG_FORMAT_RGBA || image.width > MAX_SIDE || image.height > MAX_SIDE) {
    png_image_free(&image);
    return std::nullopt;
  }
  RgbaImage result{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (png_image_finish_read(&image, nullptr, result.pixels.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  return result;
}

}  // namespace qel_render::window::icon
