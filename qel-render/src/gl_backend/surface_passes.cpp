// The terrain and water passes: the meshes come from `surface_mesh` and are
// drawn from client-side arrays, with the palette programs when the world
// effects have prepared tile frames and plain vertex colours otherwise.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "qel_render/gl_backend/gl_renderer.hpp"

namespace qel_render::gl_backend {

namespace {

// Draws the ground, the infection patches lying on it and the translucent sea. Both passes first
// have a mesh builder fill vectors inside the shared `terrain` member, then point the GL arrays
// straight into those vectors and draw triangles. A pass picks the palette program, the
// compatibility program or the fixed pipeline, and unbinds its program before it returns. GL state
// is shared between the passes, so each one switches off the arrays, texturing and blending it
// used and turns fog back on only if it found it on.
constexpr GLsizei TERRAIN_STRIDE = static_cast<GLsizei>(TERRAIN_VERTEX_FLOATS * sizeof(float));
constexpr GLsizei OVERLAY_STRIDE = static_cast<GLsizei>(OVERLAY_VERTEX_FLOATS * sizeof(float));
constexpr GLsizei WATER_STRIDE = static_cast<GLsizei>(WATER_VERTEX_FLOATS * sizeof(float));

// GL takes a signed 32-bit count, and a plain cast of a larger number could turn negative and make
// the draw fail. Clamping turns 3,000,000,000 into 2,147,483,647.
GLsizei vertex_count(std::uint64_t count) {
  return static_cast<GLsizei>(std::min<std::uint64_t>(count, static_cast<std::uint64_t>(INT32_MAX)));
}

}  // namespace

// Only x and z of the position go in here; the water pass hands over the full position separately.
SurfaceViewInputs GlRenderer::surface_view() const {
  return {{camera.position[0], camera.position[2]},
          camera.horizontal_forward,
          camera.pitch_depth_bias,
          camera.half_extent,
          fog.enabled,
          fog.far};
}

// An empty `fog_enabled` follows `fog.enabled`, while a value overrides it. Uniform calls write to
// the program in use, so `program` must already be bound.
void GlRenderer::set_fog_uniforms(const ShaderProgram& program, std::optional<float> fog_enabled) {
  gl.Uniform1f(program.location(Uniform::FogEnabled), fog_enabled.value_or(fog.enabled ? 1.0f : 0.0f));
  gl.Uniform1f(program.location(Uniform::FogNear), fog.near);
  gl.Uniform1f(program.location(Uniform::FogFar), fog.far);
  gl.Uniform3f(program.location(Uniform::FogColor), fog.color[0], fog.color[1], fog.color[2]);
}

// Dereferences `compatibility_program` unchecked, so callers test it first. The program stays
// bound until the caller unbinds it.
void GlRenderer::use_compatibility_program(float texture_enabled, float fog_enabled) {
  const ShaderProgram& p = *compatibility_program;
  gl.UseProgram(p.name);
  gl.Uniform1i(p.location(Uniform::DiffuseTex), 0);
  gl.Uniform1f(p.location(Uniform::TextureEnabled), texture_enabled);
  set_fog_uniforms(p, fog_enabled);
  gl.Uniform1f(p.location(Uniform::UseExplicitFogCoord), 0.0f);
}

// Expects texture unit 0 to be active on entry, because the index texture is bound before the
// switch to unit 1. Unit 0 is active again at the end, so the callers' later texture calls land
// there. Pair it with `end_palette_program`.
void GlRenderer::use_palette_program(const ShaderProgram& program, GLuint index_texture, GLuint palette_texture) {
  gl.UseProgram(program.name);
  gl.Uniform1i(program.location(Uniform::IndexTex), 0);
  gl.Uniform1i(program.location(Uniform::PaletteTex), 1);
  set_fog_uniforms(program);
  gl.BindTexture(GL_TEXTURE_2D, index_texture);
  gl.ActiveTexture(GL_TEXTURE1);
  gl.Enable(GL_TEXTURE_2D);
  gl.BindTexture(GL_TEXTURE_2D, palette_texture);
  gl.ActiveTexture(GL_TEXTURE0);
}

// Texturing on unit 1 has to go off as well, or later fixed-pipeline draws would still take that
// unit into account. The index texture stays bound on unit 0.
void GlRenderer::end_palette_program() {
  gl.UseProgram(0);
  gl.ActiveTexture(GL_TEXTURE1);
  gl.BindTexture(GL_TEXTURE_2D, 0);
  gl.Disable(GL_TEXTURE_2D);
  gl.ActiveTexture(GL_TEXTURE0);
}

void GlRenderer::invalidate_terrain_cache() { terrain.invalidate(); }

void GlRenderer::draw_terrain(const qel_formats::terrain::TerrainGrid& grid, std::span<const std::uint8_t> color_table,
                              const TerrainFrames* frames, const TerrainLightWindow* light, std::uint32_t elapsed_us) {
  if (!frame_drawn()) {
    // The infection's wobble runs on whether or not anyone sees it.
    terrain.infection.advance(elapsed_us);
    return;
  }
  // Tile frames without a terrain program are still drawn textured, from `rgba_texture`.
  const bool palette = frames != nullptr && terrain_program.has_value();
  prepare_terrain_mesh(terrain, {&grid, color_table, frames, palette}, light, elapsed_us, surface_view());
  if (terrain.terrain_vertex_count == 0) return;

  // Read before anything below disables fog, since both the ground and the patches may need to
  // restore it.
  const bool fog_was_on = gl.IsEnabled(GL_FOG) == GL_TRUE;
  const bool compatibility = projection_effect && compatibility_program && !palette;
  const auto restore_fog = [&] {
    if (fog_was_on) gl.Enable(GL_FOG);
  };
  gl.EnableClientState(GL_VERTEX_ARRAY);
  gl.EnableClientState(GL_COLOR_ARRAY);
  if (frames != nullptr) {
    gl.Enable(GL_TEXTURE_2D);
    if (palette) {
      use_palette_program(*terrain_program, frames->index_texture, frames->palette_texture);
    } else {
      if (compatibility) {
        // With the program bound, fog comes from its uniforms, so the fixed-pipeline fog is
        // switched off until the program is released.
        gl.Disable(GL_FOG);
        use_compatibility_program(1.0f, fog.enabled ? 1.0f : 0.0f);
      }
      gl.BindTexture(GL_TEXTURE_2D, frames->rgba_texture);
    }
    gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
  } else if (compatibility) {
    gl.Disable(GL_FOG);
    use_compatibility_program(0.0f, fog.enabled ? 1.0f : 0.0f);
  }

  // The arrays point into the vector itself and GL reads them at the draw call, so the vector must
  // not be resized in between. Each vertex holds position at 0, colour at 3 and texture
  // coordinates at 6.
  const float* vertices = terrain.terrain_vertices.data();
  gl.VertexPointer(3, GL_FLOAT, TERRAIN_STRIDE, vertices);
  gl.ColorPointer(3, GL_FLOAT, TERRAIN_STRIDE, vertices + 3);
  if (frames != nullptr) gl.TexCoordPointer(2, GL_FLOAT, TERRAIN_STRIDE, vertices + 6);
  // Receding the terrain lets faces laid onto the ground win the depth test.
  const bool recede = overlay_depth_policy == OverlayDepthPolicy::TerrainRecede;
  if (recede) {
    gl.Enable(GL_POLYGON_OFFSET_FILL);
    gl.PolygonOffset(1.0f, 512.0f);
  }
  gl.DrawArrays(GL_TRIANGLES, 0, vertex_count(terrain.terrain_vertex_count));
  if (recede) {
    gl.PolygonOffset(0.0f, 0.0f);
    gl.Disable(GL_POLYGON_OFFSET_FILL);
  }
  // The ground's program must be released before the patches, which choose their own.
  if (palette) {
    end_palette_program();
  } else if (compatibility) {
    gl.UseProgram(0);
    restore_fog();
  }

  // The infection patches, alpha-tested over the ground they lie on.
  if (frames != nullptr && terrain.overlay_vertex_count > 0) {
    // With the colour array off, the constant white set below applies to every vertex and leaves
    // the texture's colours unchanged. It has to be set explicitly, as drawing with a colour array
    // leaves the current colour undefined.
    gl.DisableClientState(GL_COLOR_ARRAY);
    gl.Enable(GL_TEXTURE_2D);
    gl.BindTexture(GL_TEXTURE_2D, frames->overlay_texture);
    gl.Enable(GL_ALPHA_TEST);
    gl.AlphaFunc(GL_GREATER, 0.5f);
    gl.DepthFunc(GL_LEQUAL);
    gl.Enable(GL_POLYGON_OFFSET_FILL);
    // A negative offset pulls the patches towards the viewer, so they win against ground at the
    // same depth.
    gl.PolygonOffset(-1.0f, -1.0f);
    // The patches are tested against the depth buffer but leave the ground's depth in it.
    gl.DepthMask(GL_FALSE);
    gl.Color4f(1.0f, 1.0f, 1.0f, 1.0f);
    // Unlike `compatibility`, this ignores `palette`: the overlay is an ordinary colour texture,
    // so a projection effect uses the compatibility program here even when the palette program
    // drew the ground.
    const bool overlay_compatibility = projection_effect && compatibility_program;
    if (overlay_compatibility) {
      gl.Disable(GL_FOG);
      use_compatibility_program(1.0f, fog.enabled ? 1.0f : 0.0f);
    }
    const float* overlay = terrain.overlay_vertices.data();
    gl.VertexPointer(3, GL_FLOAT, OVERLAY_STRIDE, overlay);
    gl.TexCoordPointer(2, GL_FLOAT, OVERLAY_STRIDE, overlay + 3);
    gl.DrawArrays(GL_TRIANGLES, 0, vertex_count(terrain.overlay_vertex_count));
    // Left off, the mask would also stop later depth clears from working.
    gl.DepthMask(GL_TRUE);
    gl.PolygonOffset(0.0f, 0.0f);
    gl.Disable(GL_POLYGON_OFFSET_FILL);
    if (overlay_compatibility) {
      gl.UseProgram(0);
      restore_fog();
    }
    gl.DepthFunc(GL_LEQUAL);
    gl.Disable(GL_ALPHA_TEST);
  }

  gl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
  gl.Disable(GL_TEXTURE_2D);
  gl.DisableClientState(GL_COLOR_ARRAY);
  gl.DisableClientState(GL_VERTEX_ARRAY);
}

void GlRenderer::draw_water(const qel_formats::terrain::TerrainGrid& grid, float sea_level, std::array<float, 3> color,
                            std::uint64_t wave_clock, const WaterFrames* frames) {
  if (!frame_drawn()) return;
  const bool palette = frames != nullptr && water_program.has_value();
  WaterMeshInputs inputs;
  inputs.terrain = &grid;
  inputs.sea_level = sea_level;
  inputs.color = color;
  // Keeps the low 32 bits, so the clock wraps: 4,294,967,301 becomes 5.
  inputs.wave_clock = static_cast<std::uint32_t>(wave_clock);
  inputs.frames = frames;
  inputs.water_program = palette;
  inputs.camera_position = camera.position;
  inputs.back = camera.rows.back;
  inputs.fog_enabled = fog.enabled;
  inputs.fog_near = fog.near;
  inputs.fog_far = fog.far;
  inputs.fog_color = fog.color;
  build_water_mesh(terrain, inputs, surface_view());
  // Returning here is harmless to GL state, as nothing has been changed yet.
  if (terrain.water_vertices.empty()) return;

  const bool fog_was_on = gl.IsEnabled(GL_FOG) == GL_TRUE;
  gl.Disable(GL_FOG);
  gl.Enable(GL_BLEND);
  // Lets the surface be drawn whichever way its triangles face.
  gl.Disable(GL_CULL_FACE);
  gl.EnableClientState(GL_VERTEX_ARRAY);
  gl.EnableClientState(GL_COLOR_ARRAY);
  const float* vertices = terrain.water_vertices.data();
  gl.VertexPointer(3, GL_FLOAT, WATER_STRIDE, vertices);
  gl.ColorPointer(4, GL_FLOAT, WATER_STRIDE, vertices + 3);
  // The water vector's size counts floats, so it is divided down to vertices first.
  const GLsizei count = vertex_count(terrain.water_vertices.size() / WATER_VERTEX_FLOATS);

  // The fog is in the vertex colours already.
  const bool compatibility = projection_effect && compatibility_program && !palette;
  // The explicit 0.0f overrides `fog.enabled`; otherwise the program would fog the sea a second
  // time.
  if (compatibility) use_compatibility_program(frames != nullptr ? 1.0f : 0.0f, 0.0f);
  if (frames != nullptr) {
    // Treats the source colour as already multiplied by its alpha: 0.3 at alpha 0.6 over 0.5 gives
    // 0.3 + 0.5 × 0.4 = 0.5.
    gl.BlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl.Enable(GL_TEXTURE_2D);
    if (palette) {
      use_palette_program(*water_program, frames->index_texture, frames->palette_texture);
    } else {
      gl.BindTexture(GL_TEXTURE_2D, frames->rgba_texture);
    }
    gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
    gl.TexCoordPointer(2, GL_FLOAT, WATER_STRIDE, vertices + 7);
    gl.DrawArrays(GL_TRIANGLES, 0, count);
    gl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
    if (palette) {
      end_palette_program();
    } else if (compatibility) {
      gl.UseProgram(0);
    }
    gl.Disable(GL_TEXTURE_2D);
  } else {
    // Here blending does the multiplying by alpha. At alpha 0.55, 0.45 of the background shows
    // through.
    gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.DrawArrays(GL_TRIANGLES, 0, count);
    if (compatibility) gl.UseProgram(0);
  }

  gl.DisableClientState(GL_COLOR_ARRAY);
  gl.DisableClientState(GL_VERTEX_ARRAY);
  // Culling and blending are set outright, not restored from saved values, so the pass relies on
  // culling being on and blending off between passes.
  gl.Enable(GL_CULL_FACE);
  gl.Disable(GL_BLEND);
  if (fog_was_on) gl.Enable(GL_FOG);
}

}  // namespace qel_render::gl_backend
