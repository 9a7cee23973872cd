/*
 * Supplies the small pieces that model drawing needs around its GL calls: texture lookup and
 * binding, blend selection, a fixed window depth, and saving and restoring the depth state. The
 * helpers hold no state of their own, so what they set stays in the GL context until something
 * changes it.
 */
#include "qel_render/gl_backend/model_paths.hpp"

#include <algorithm>
#include <cmath>

#include "qel_render/gl_backend/gl_renderer.hpp"

namespace qel_render::gl_backend {

// A null result covers both an absent map and an unknown key. The pointer refers into the map, so
// it must not outlive the entry.
const IndexedModelTextures* ModelDrawContext::texture_entry(std::uint32_t key) const {
  if (textures == nullptr) return nullptr;
  const auto it = textures->find(key);
  return it != textures->end() ? &it->second : nullptr;
}

std::array<float, 9> camera_basis(const camera::CameraRows& rows) {
  return {rows.right[0], rows.right[1], rows.right[2], rows.up[0],  rows.up[1],
          rows.up[2],    rows.back[0],  rows.back[1],  rows.back[2]};
}

void set_uniform(const GlApi& gl, const ShaderProgram& program, Uniform uniform, float value) {
  // glUniform1f writes to the program currently in use, so `program` must be bound before this
  // call.
  gl.Uniform1f(program.location(uniform), value);
}

void apply_blend(const GlApi& gl, std::uint8_t blend) {
  if (blend == 1) {
    gl.Enable(GL_BLEND);
    gl.BlendFunc(GL_ONE, GL_ONE);
  } else if (blend == 2) {
    gl.Enable(GL_BLEND);
    // Expects colours already multiplied by alpha, since the source factor is one.
    gl.BlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  } else {
    gl.Disable(GL_BLEND);
  }
}

void bind_indexed_textures(const GlApi& gl, const IndexedModelTextures& entry) {
  gl.ActiveTexture(GL_TEXTURE0);
  gl.Enable(GL_TEXTURE_2D);
  gl.BindTexture(GL_TEXTURE_2D, entry.index_texture);
  gl.ActiveTexture(GL_TEXTURE1);
  gl.Enable(GL_TEXTURE_2D);
  gl.BindTexture(GL_TEXTURE_2D, entry.palette_texture);
  // Leaves unit 0 active, so that later texture calls do not land on the palette's unit.
  gl.ActiveTexture(GL_TEXTURE0);
}

void bind_unit0_texture(const GlApi& gl, GLuint texture) {
  gl.ActiveTexture(GL_TEXTURE0);
  gl.Enable(GL_TEXTURE_2D);
  gl.BindTexture(GL_TEXTURE_2D, texture);
}

GLuint palette_row_texture(const IndexedModelTextures* entry, std::uint32_t key, std::uint32_t row) {
  if (entry != nullptr) {
    if (row == 0 && entry->plane_row0) return *entry->plane_row0;
    if (row == 28 && entry->plane_row28) return *entry->plane_row28;
  }
  // Without a matching plane texture, the key itself serves as the GL texture name.
  return key;
}

std::optional<float> fixed_window_depth(std::int32_t distance_centi, float near, float far) {
  // Written as negated comparisons; a near plane of zero or a range with no extent is refused
  // before the divisions below.
  if (!std::isfinite(near) || !std::isfinite(far) || !(near > 0.0f) || !(near < far)) return std::nullopt;
  const float d = static_cast<float>(distance_centi) / 100.0f;
  if (d <= near) return 0.0f;
  if (d >= far) return 1.0f;
  // Perspective depth mapped from -1..1 to 0..1. Near 1, far 3 and a distance of 200 give (2 - 1.5
  // + 1) × 0.5 = 0.75.
  const float e = ((far + near) / (far - near) - 2.0f * far * near / (d * (far - near)) + 1.0f) * 0.5f;
  return std::clamp(e, 0.0f, 1.0f);
}

// Must run before the depth state is changed, as restore puts back exactly what was captured here.
SavedDepthState SavedDepthState::read(const GlApi& gl) {
  SavedDepthState s;
  s.test = gl.IsEnabled(GL_DEPTH_TEST);
  gl.GetBooleanv(GL_DEPTH_WRITEMASK, &s.mask);
  gl.GetIntegerv(GL_DEPTH_FUNC, &s.function);
  gl.GetDoublev(GL_DEPTH_RANGE, s.range.data());
  return s;
}

void SavedDepthState::restore(const GlApi& gl) const {
  gl.DepthRange(range[0], range[1]);
  gl.DepthFunc(static_cast<GLenum>(function));
  gl.DepthMask(mask);
  if (test == GL_TRUE) {
    gl.Enable(GL_DEPTH_TEST);
  } else {
    gl.Disable(GL_DEPTH_TEST);
  }
}

}  // namespace qel_render::gl_backend
