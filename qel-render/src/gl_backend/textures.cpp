/*
 * Makes and frees the renderer's OpenGL textures. Plain images, palettes and indexed model images
 * all reach GL through one upload routine. An indexed model becomes a group of textures: the main
 * image's name is the handle given out, and the map `textures` files its companions under that
 * name. Destroying a handle looks there first, so the companions go with it.
 */
#include <algorithm>
#include <array>
#include <vector>

#include "qel_render/gl_backend/gl_renderer.hpp"

namespace qel_render::gl_backend {

namespace {

// 32 rows of 16 RGBA colours, 2048 bytes.
constexpr std::size_t PALETTE_BYTES = 16 * 32 * 4;

}  // namespace

// Leaves the new texture bound to GL_TEXTURE_2D. Only level 0 is filled, so `filter` must not be a
// mipmap filter, or the texture would be incomplete.
GLuint GlRenderer::upload_texture(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, GLint filter,
                                  bool clamp_to_edge) {
  GLuint name = 0;
  gl.GenTextures(1, &name);
  gl.BindTexture(GL_TEXTURE_2D, name);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  if (clamp_to_edge) {
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  // Sizes are bounded by the pixel data the caller holds.
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
                GL_UNSIGNED_BYTE, rgba);
  return name;
}

std::optional<TextureId> GlRenderer::create_texture(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                    std::uint32_t height) {
  if (!is_whole_image(rgba, width, height)) return std::nullopt;
  return upload_texture(rgba.data(), width, height, GL_NEAREST, true);
}

GLuint GlRenderer::upload_persistent_texture(std::span<const std::uint8_t> palette) {
  // A shorter palette is padded with transparent black rather than read past.
  std::array<std::uint8_t, PALETTE_BYTES> bytes{};
  std::copy_n(palette.begin(), std::min(palette.size(), bytes.size()), bytes.begin());
  return upload_texture(bytes.data(), 16, 32, GL_NEAREST, true);
}

std::optional<TextureId> GlRenderer::create_indexed_model_texture(const IndexedModelTextureDescription& d) {
  // Widened before multiplying: 65536 by 65536 would wrap to 0 in 32 bits and pass the size check
  // below.
  const std::uint64_t pixels = std::uint64_t{d.width} * d.height;
  // Every refusal comes before the first upload, so a refused image leaves no texture behind.
  if (d.indices.size() < pixels || d.palette.size() < PALETTE_BYTES || !is_whole_image(d.rgba, d.width, d.height)) {
    return std::nullopt;
  }
  const auto count = static_cast<std::size_t>(pixels);
  const auto indices = d.indices.first(count);

  // Without the model program, faces are drawn from images pre-expanded with
  // the palette rows the fixed-function path uses.
  std::vector<std::uint8_t> row0;
  std::vector<std::uint8_t> row28;
  if (!model_program) {
    // An index above 15 would read into a later palette row, and 255 in row 28 past the required
    // 2048 bytes: (448 + 255) * 4 = 2812.
    if (std::any_of(indices.begin(), indices.end(), [](std::uint8_t i) { return i > 15; })) return std::nullopt;
    const auto expand = [&](std::size_t row) {
      std::vector<std::uint8_t> plane(count * 4, 0);
      for (std::size_t p = 0; p < count; ++p) {
        const std::uint8_t index = indices[p];
        // The skipped pixel stays transparent black from the plane's zero fill.
        if (index == 0 && d.mask_zero) continue;
        std::copy_n(d.palette.begin() + static_cast<std::ptrdiff_t>((row * 16 + index) * 4), 4, plane.begin() + p * 4);
      }
      return plane;
    };
    row0 = expand(0);
    row28 = expand(28);
  }

  const GLuint main = upload_texture(d.rgba.data(), d.width, d.height, GL_NEAREST, true);
  IndexedModelTextures entry;
  entry.mask_zero = d.mask_zero;
  if (!model_program) {
    entry.plane_row0 = upload_texture(row0.data(), d.width, d.height, GL_NEAREST, true);
    entry.plane_row28 = upload_texture(row28.data(), d.width, d.height, GL_NEAREST, true);
  }
  std::vector<std::uint8_t> index_image(count * 4);
  for (std::size_t p = 0; p < count; ++p) {
    // The index travels in the red channel; nearest filtering keeps neighbouring indices from
    // blending.
    index_image[p * 4] = indices[p];
    index_image[p * 4 + 1] = 0;
    index_image[p * 4 + 2] = 0;
    index_image[p * 4 + 3] = 255;
  }
  entry.index_texture = upload_texture(index_image.data(), d.width, d.height, GL_NEAREST, true);
  entry.palette_texture = upload_persistent_texture(d.palette);
  textures[main] = entry;
  return main;
}

void GlRenderer::destroy_texture(TextureId texture) {
  if (auto it = textures.find(texture); it != textures.end()) {
    // Copied because erasing the entry invalidates the iterator.
    const IndexedModelTextures entry = it->second;
    textures.erase(it);
    gl.DeleteTextures(1, &entry.index_texture);
    gl.DeleteTextures(1, &entry.palette_texture);
    // Set only when the model program was absent at creation.
    for (const auto& plane : {entry.plane_row0, entry.plane_row28}) {
      if (plane) gl.DeleteTextures(1, &*plane);
    }
  }
  gl.DeleteTextures(1, &texture);
}

}  // namespace qel_render::gl_backend
