/*
 * Draws the triangles of one model body, then its edges, in immediate-mode GL.
 * GlRenderer::draw_model_body settles the depth state and which programs may be used, and hands a
 * context to BodyPass. The pass resolves fog and vertices into scratch storage shared with the
 * caller, draws each face that survives the admission, facing and sky-pin tests, and finally puts
 * back the fog and matrix state. Faces go through one of three paths: the model program, the
 * compatibility program or fixed function. The path is chosen once per body, and setup, face state
 * and edges must all follow it.
 */
#include "qel_render/gl_backend/model_faces.hpp"

#include <algorithm>
#include <cmath>

#include "qel_core/fatal.hpp"
#include "qel_render/gl_backend/gl_renderer.hpp"
#include "qel_render/gl_backend/model_lighting.hpp"

namespace qel_render::gl_backend {

namespace {

using model_near::ResolvedVertex;

// An index past the end of the list counts as not being of that kind, so a body may carry a short
// or empty list. The two helpers below treat their lists in the same way.
bool corner_is(const ModelBodySubmission& body, std::uint16_t vertex, std::uint16_t kind) {
  return vertex < body.vertex_kinds.size() && body.vertex_kinds[vertex] == kind;
}
bool overlay_corner(const ModelBodySubmission& body, std::uint16_t vertex) {
  return vertex < body.overlay_vertices.size() && body.overlay_vertices[vertex] != 0;
}
bool world_corner(const ModelBodySubmission& body, std::uint16_t vertex) {
  return vertex < body.vertex_slots.size() && body.vertex_slots[vertex].kind == SLOT_KIND_WORLD;
}

// The surface rule of a face's corners: on the surface by kind 13, or by the
// overlay flags when the body carries them.
struct SurfaceCorners {
  bool any = false;
  bool all = false;
};
SurfaceCorners surface_corners(const ModelBodySubmission& body, const std::array<std::uint16_t, 3>& corners) {
  // all starts true and is cleared by the first corner that is off the surface; any works the
  // other way round. One corner on the surface thus gives any without all.
  SurfaceCorners s{false, true};
  for (const std::uint16_t c : corners) {
    const bool on = body.use_overlay_vertices != 0 ? overlay_corner(body, c) : corner_is(body, c, VERTEX_KIND_SKY_PIN);
    s.any = s.any || on;
    s.all = s.all && on;
  }
  return s;
}

// The fixed-function fog end must lie beyond its start.
float fog_end(float near, float far) {
  // Linear fog divides by end − start, so equal values must not reach GL. The step is at least one
  // float increment at the size of near: for near = far = 10 it adds 10 × 2^−23, and the result is
  // the next float above 10. The floor of 1 keeps the step from vanishing when near is 0.
  if (far > near) return far;
  return near + std::max(std::fabs(near), 1.0f) * 0x1p-23f;
}

void set_fixed_fog(const GlApi& gl, float start, float end, const std::array<float, 3>& colour) {
  gl.Fogi(GL_FOG_MODE, GL_LINEAR);
  gl.Fogf(GL_FOG_START, start);
  gl.Fogf(GL_FOG_END, end);
  const GLfloat c[] = {colour[0], colour[1], colour[2], 1.0f};
  gl.Fogfv(GL_FOG_COLOR, c);
}

void enable_if(const GlApi& gl, GLenum cap, bool on) {
  if (on) {
    gl.Enable(cap);
  } else {
    gl.Disable(cap);
  }
}

// Lives for one call of draw_tris_gl. It keeps references to its arguments, so it must not outlast
// them.
class BodyPass {
 public:
  BodyPass(const GlApi& gl, const ModelBodySubmission& body, const ModelDrawContext& context, ModelDrawScratch& scratch)
      : gl_(gl), body_(body), context_(context), scratch_(scratch) {}

  void run() {
    // Leaves before any GL state is touched, so nothing needs cleaning up.
    if (body_.vertices.empty()) return;
    // Read before set_up_path changes the switch. The value decides whether scene fog applies to
    // the body and is what clean_up restores at the end.
    const bool fog_was_on = gl_.IsEnabled(GL_FOG) == GL_TRUE;
    fog_ = resolve_model_fog(body_.fog, context_.fog_near, context_.fog_far, context_.fog_color, fog_was_on,
                             body_.scale, body_.radius, body_.origin, context_.camera_position, context_.rows.back);
    // The model program wins when both are present; fixed function is left when the context offers
    // neither.
    path_ = context_.model_program != nullptr           ? ModelPath::ModelProgram
            : context_.compatibility_program != nullptr ? ModelPath::Compatibility
                                                        : ModelPath::FixedFunction;
    program_ = path_ == ModelPath::ModelProgram    ? context_.model_program
               : path_ == ModelPath::Compatibility ? context_.compatibility_program
                                                   : nullptr;
    // Facing is decided on the CPU by face_toward_camera, so winding order must not remove faces
    // as well.
    gl_.Disable(GL_CULL_FACE);
    gl_.Disable(GL_POLYGON_OFFSET_FILL);
    set_up_path();

    // The camera's modelview is kept for faces given in world units.
    gl_.GetFloatv(GL_MODELVIEW_MATRIX, camera_modelview_.data());
    // Stays pushed while the faces and edges are drawn; clean_up holds the matching pop. The
    // body's scale is not part of this matrix but is applied to each local vertex.
    gl_.PushMatrix();
    gl_.Translatef(body_.origin[0], body_.origin[1], body_.origin[2]);
    const std::array<float, 9>& m = body_.basis;
    // GL reads matrices by column while the basis is stored by row, so m[0], m[3], m[6] form the
    // first column. face_toward_camera reads the same nine values by row.
    const GLfloat basis[16] = {m[0], m[3], m[6], 0, m[1], m[4], m[7], 0, m[2], m[5], m[8], 0, 0, 0, 0, 1};
    gl_.MultMatrixf(basis);

    model_near::resolve_model_vertices_into(scratch_.vertices, scratch_.admission, body_, context_.camera_position,
                                            context_.rows);
    fade_ = fog_.fade_params(body_.fog);
    const auto& world = scratch_.vertices.world;
    // Starts at zero, which means no fade, so entries left from an earlier body cannot show
    // through. Vertices without a world position keep the zero.
    scratch_.fades.assign(world.size(), 0);
    if (fog_.active) {
      for (std::size_t i = 0; i < world.size(); ++i) {
        if (world[i].ok != 1) continue;
        scratch_.fades[i] = model_near::depth_fade_byte(
            fade_, model_near::raw_view_depth(world[i], context_.camera_position, context_.rows.back));
      }
    }

    // Scale is in hundredths: 100 draws the body at its own size and 250 at two and a half times
    // it.
    scale_ = body_.scale / 100.0f;
    for (std::size_t face = 0; face < body_.faces.size(); ++face) draw_face(face);

    if (path_ == ModelPath::ModelProgram) {
      // The last face may have left this at 1. It is cleared so that the edges do not inherit a
      // face's setting.
      set_uniform(gl_, *program_, Uniform::GouraudSolid, 0.0f);
    } else if (path_ == ModelPath::Compatibility) {
      // A face can switch fog off for itself, so the body's own setting is put back before the
      // edges are drawn.
      set_uniform(gl_, *program_, Uniform::FogEnabled, fog_.active ? 1.0f : 0.0f);
    } else {
      enable_if(gl_, GL_FOG, fog_.active);
    }
    // Without a usable logical size there are no intrinsics, and edges are then neither drawn nor
    // reported as blocked.
    if (context_.intrinsics) {
      collect_model_edges(scratch_.edges, body_, world, scratch_.vertices.admitted, *context_.intrinsics,
                          context_.camera_position, context_.rows);
      report_native_edge_boundaries::report(scratch_.edges.blocked, report_native_edge_boundaries::REPORTED, stderr);
      draw_model_edges(gl_, scratch_.edges, context_, path_, fade_);
    }
    clean_up(fog_was_on);
  }

 private:
  // Sets what holds for the whole body; set_face_path_state changes the rest for each face. Under
  // either program the fixed fog is off and the fog values go in as uniforms.
  void set_up_path() {
    if (path_ == ModelPath::FixedFunction) {
      if (fog_.active) {
        set_fixed_fog(gl_, fog_.near, fog_end(fog_.near, fog_.far), fog_.colour);
        gl_.Enable(GL_FOG);
      } else {
        gl_.Disable(GL_FOG);
      }
      return;
    }
    const ShaderProgram& p = *program_;
    gl_.Disable(GL_FOG);
    if (path_ == ModelPath::ModelProgram) {
      gl_.Disable(GL_ALPHA_TEST);
      gl_.UseProgram(p.name);
      set_uniform(gl_, p, Uniform::GouraudSolid, 0.0f);
      // Units 0 and 1 are the ones clean_up unbinds, so a further unit would need adding there
      // too.
      gl_.Uniform1i(p.location(Uniform::IndexTex), 0);
      gl_.Uniform1i(p.location(Uniform::PaletteTex), 1);
    } else {
      gl_.UseProgram(p.name);
      gl_.Uniform1i(p.location(Uniform::DiffuseTex), 0);
    }
    set_uniform(gl_, p, Uniform::FogEnabled, fog_.active ? 1.0f : 0.0f);
    set_uniform(gl_, p, Uniform::FogNear, fog_.near);
    set_uniform(gl_, p, Uniform::FogFar, fog_.far);
    gl_.Uniform3f(p.location(Uniform::FogColor), fog_.colour[0], fog_.colour[1], fog_.colour[2]);
    set_uniform(gl_, p, Uniform::UseExplicitFogCoord, 0.0f);
  }

  // Rejections come first and change no GL state, so an early return needs no undoing. Once
  // raising or the world matrix has been set, control must reach the end of the method, where both
  // are undone.
  void draw_face(std::size_t face) {
    const std::array<std::uint16_t, 3>& corners = body_.faces[face];
    const auto& local = scratch_.vertices.local;
    if (!face_admitted(body_, face, scratch_.vertices.admitted)) return;
    if (!face_toward_camera(body_, face, context_.camera_position)) return;
    const std::uint8_t policy = body_.vertex_policy;
    std::size_t sky_pins = 0;
    for (const std::uint16_t c : corners) sky_pins += corner_is(body_, c, VERTEX_KIND_SKY_PIN) ? 1 : 0;
    // Policy 0 refuses a face with even one sky pin, while policy 2 refuses it only when all three
    // corners are pinned. A policy 2 face with one or two pins is drawn, but without writing
    // depth.
    if (policy == 0 && sky_pins > 0) return;
    if (policy == 2 && sky_pins == 3) return;
    for (const std::uint16_t c : corners) {
      // Guards the indexing of local further down as well as the positions themselves.
      if (c >= local.size() || local[c].ok != 1) return;
    }

    const ModelMaterial& material =
        face < body_.face_materials.size() ? body_.face_materials[face] : DEFAULT_FACE_MATERIAL;
    // Null for an untextured face. face_kind is told whether there is an entry, and the texture
    // binding below depends on its answer.
    const IndexedModelTextures* entry =
        material.textured == MATERIAL_TEXTURED ? context_.texture_entry(material.texture_key) : nullptr;
    const std::array<std::uint8_t, 3> fades = {scratch_.fades[corners[0]], scratch_.fades[corners[1]],
                                               scratch_.fades[corners[2]]};
    const bool depth_write = policy != 2 || sky_pins == 0;
    const SurfaceCorners surface = surface_corners(body_, corners);
    const bool raised_all = (body_.raised_faces & 1) != 0;
    // Under policy 3 one corner on the surface is enough for the equal-depth test, but raising
    // takes all three.
    if (raised_all || (policy == 3 && surface.any)) gl_.DepthFunc(GL_LEQUAL);
    // Limited to the scene depth policy because the undo step turns GL_DEPTH_TEST back on, which
    // would break a body that draw_model_body is drawing with the test disabled.
    const bool raise = body_.depth_policy.is_scene() && (raised_all || (policy == 3 && surface.all));
    const bool overlay_always = context_.overlay_depth_policy == OverlayDepthPolicy::OverlayAlways;
    if (raise) {
      if (overlay_always) {
        gl_.Disable(GL_DEPTH_TEST);
      } else {
        gl_.Enable(GL_POLYGON_OFFSET_FILL);
        // Negative offsets pull the face towards the viewer, so it wins over a surface lying in
        // the same plane.
        gl_.PolygonOffset(-1.0f, -512.0f);
      }
    }

    const std::uint8_t mode = shade_mode(body_, face);
    const FaceLight light = face_light(body_, face, context_.rows);
    const FaceKind kind = face_kind(material, entry != nullptr, mode, light);
    const FaceShading shading =
        shade_face(material, kind, mode, light, fades, {path_ == ModelPath::ModelProgram, fog_.active, fog_.colour});

    apply_blend(gl_, material.blend);
    const float opacity = blend_opacity(material.blend);
    // Blended faces leave the depth buffer alone, so that what lies behind them can still be drawn
    // later.
    gl_.DepthMask(depth_write && material.blend == 0 ? GL_TRUE : GL_FALSE);
    const bool textured = material.textured == MATERIAL_TEXTURED;
    set_face_path_state(material, entry, kind, mode, opacity);

    // A triangle is drawn under a single matrix, so one world corner moves the whole face to world
    // coordinates, local corners included.
    const bool in_world =
        world_corner(body_, corners[0]) || world_corner(body_, corners[1]) || world_corner(body_, corners[2]);
    if (in_world) {
      for (const std::uint16_t c : corners) {
        // A missing world position stops the program here, since the face could otherwise be drawn
        // with a stray corner.
        if (scratch_.vertices.world[c].ok != 1) {
          qel_core::fatal_stop("an admitted world face has all corner endpoints");
        }
      }
      gl_.PushMatrix();
      // Replaces the body's placement with the bare camera matrix, because world positions already
      // include origin, basis and scale.
      gl_.LoadMatrixf(camera_modelview_.data());
    }
    const auto position = [&](std::uint16_t c) -> std::array<float, 3> {
      if (in_world) {
        const ResolvedVertex& v = scratch_.vertices.world[c];
        return {v.x, v.y, v.z};
      }
      const ResolvedVertex& v = local[c];
      if (v.ok != 1) qel_core::fatal_stop("an admitted local face has all corner endpoints");
      // The matrix on the stack holds only rotation and translation, so the scale has to be
      // applied here.
      return {v.x * scale_, v.y * scale_, v.z * scale_};
    };
    const FaceUvs* uvs = face < body_.face_uvs.size() ? &body_.face_uvs[face] : nullptr;
    const bool model_program = path_ == ModelPath::ModelProgram;

    // Shared by the normal pass and the emissive pass, which differ only in colour and alpha;
    // positions and texture coordinates therefore match exactly.
    const auto triangle = [&](const auto& colour_of, const auto& alpha_of) {
      gl_.Begin(GL_TRIANGLES);
      for (std::size_t i = 0; i < 3; ++i) {
        // A fade byte of 255 becomes 1.0 and 0 stays 0. This and the other attributes must precede
        // glVertex, which takes whatever values are current.
        gl_.FogCoordf(static_cast<float>(fades[i]) / 255.0f);
        const Rgb colour = colour_of(i);
        gl_.Color4f(colour[0], colour[1], colour[2], alpha_of(i));
        if (textured) {
          if (uvs != nullptr) {
            gl_.TexCoord2f((*uvs)[i][0], (*uvs)[i][1]);
          } else {
            gl_.TexCoord2f(0.0f, 0.0f);
          }
        }
        const auto p = position(corners[i]);
        gl_.Vertex3f(p[0], p[1], p[2]);
      }
      gl_.End();
    };
    // Under the model program alpha carries the shade, with 31 becoming 1.0, and opacity travels
    // as a uniform. On the other paths alpha is the opacity itself.
    triangle([&](std::size_t i) { return shading.colours[i]; },
             [&](std::size_t i) { return model_program ? shading.shades[i] / 31.0f : opacity; });
    gl_.DepthMask(GL_TRUE);
    gl_.Disable(GL_BLEND);

    const Rgb& emissive = material.emissive;
    // Untextured faces get no second pass, even when their material has an emissive colour.
    if (textured && (emissive[0] > 0.0f || emissive[1] > 0.0f || emissive[2] > 0.0f)) {
      // Light of its own, added over the texture.
      if (model_program) set_uniform(gl_, *program_, Uniform::BlendMode, 1.0f);
      gl_.Enable(GL_BLEND);
      gl_.BlendFunc(GL_ONE, GL_ONE);
      // The second pass lies at exactly the depth of the first, so equality has to pass the test;
      // depth is not written again.
      gl_.DepthFunc(GL_LEQUAL);
      gl_.DepthMask(GL_FALSE);
      triangle([&](std::size_t) { return emissive; },
               [&](std::size_t i) { return model_program ? shading.shades[i] / 31.0f : 1.0f; });
      gl_.DepthMask(GL_TRUE);
      gl_.DepthFunc(GL_LEQUAL);
      gl_.Disable(GL_BLEND);
    }

    if (in_world) gl_.PopMatrix();
    if (raise) {
      if (overlay_always) {
        gl_.Enable(GL_DEPTH_TEST);
      } else {
        gl_.Disable(GL_POLYGON_OFFSET_FILL);
      }
    }
  }

  // Rewrites the state that varies between faces each time, because faces of different kinds
  // follow one another with no reset in between.
  void set_face_path_state(const ModelMaterial& material, const IndexedModelTextures* entry, FaceKind kind,
                           std::uint8_t mode, float opacity) {
    if (path_ == ModelPath::ModelProgram) {
      const ShaderProgram& p = *program_;
      set_uniform(gl_, p, Uniform::Opacity, opacity);
      set_uniform(gl_, p, Uniform::GouraudSolid, kind == FaceKind::GouraudSolid ? 1.0f : 0.0f);
      // The two solid colours are read only for this kind, so they are uploaded only when the flag
      // above is 1.
      if (kind == FaceKind::GouraudSolid) {
        gl_.Uniform3f(p.location(Uniform::SolidTint), material.colour[0], material.colour[1], material.colour[2]);
        gl_.Uniform3f(p.location(Uniform::SolidEmissive), material.emissive[0], material.emissive[1],
                      material.emissive[2]);
      }
      set_uniform(gl_, p, Uniform::PaletteFog, kind == FaceKind::Indexed && fog_.active ? 1.0f : 0.0f);
      set_uniform(gl_, p, Uniform::BlendMode, static_cast<float>(material.blend));
      set_uniform(gl_, p, Uniform::UseExplicitFogCoord, kind == FaceKind::Indexed ? 1.0f : 0.0f);
      set_uniform(gl_, p, Uniform::Mode,
                  kind == FaceKind::Indexed         ? 1.0f
                  : kind == FaceKind::DirectTexture ? 2.0f
                                                    : 0.0f);
      // Reads entry directly, so an Indexed face must come with a non-null one; the binding below
      // needs the same.
      set_uniform(gl_, p, Uniform::MaskZero, kind == FaceKind::Indexed && entry->mask_zero ? 1.0f : 0.0f);
      gl_.Disable(GL_ALPHA_TEST);
      if (kind == FaceKind::Indexed) {
        bind_indexed_textures(gl_, *entry);
      } else if (kind == FaceKind::DirectTexture) {
        bind_unit0_texture(gl_, material.texture_key);
      }
      return;
    }
    const bool compatibility = path_ == ModelPath::Compatibility;
    if (material.textured == MATERIAL_TEXTURED) {
      if (compatibility) set_uniform(gl_, *program_, Uniform::TextureEnabled, 1.0f);
      // Unlit faces of shade row 0 or 28 draw the texture pre-expanded with that row.
      const std::uint32_t row = mode == SHADE_UNLIT ? material.shade_level : NO_PALETTE_ROW;
      bind_unit0_texture(gl_, palette_row_texture(entry, material.texture_key, row));
      gl_.Enable(GL_ALPHA_TEST);
      // Fragments with an alpha of 0.5 or less are dropped, which cuts out a texture's holes
      // without blending.
      gl_.AlphaFunc(GL_GREATER, 0.5f);
    } else {
      if (compatibility) set_uniform(gl_, *program_, Uniform::TextureEnabled, 0.0f);
      gl_.Disable(GL_ALPHA_TEST);
      gl_.Disable(GL_TEXTURE_2D);
    }
    // Solid Gouraud faces are drawn with the fog stage off; shade_face has already been given
    // their fades and the fog colour.
    const bool fogged = fog_.active && kind != FaceKind::GouraudSolid;
    if (compatibility) {
      set_uniform(gl_, *program_, Uniform::FogEnabled, fogged ? 1.0f : 0.0f);
    } else {
      enable_if(gl_, GL_FOG, fogged);
    }
  }

  // Leaves GL with the scene's fog values and switch, no program and no bound textures, whichever
  // path was used. It undoes the matrix push in run, so it must run exactly once for each push.
  void clean_up(bool fog_was_on) {
    gl_.Disable(GL_ALPHA_TEST);
    gl_.Disable(GL_TEXTURE_2D);
    gl_.Disable(GL_POLYGON_OFFSET_FILL);
    gl_.DepthFunc(GL_LEQUAL);
    if (program_ != nullptr) {
      gl_.UseProgram(0);
      // Unit 1 is cleared first so that unit 0 is the active one on leaving.
      gl_.ActiveTexture(GL_TEXTURE1);
      gl_.BindTexture(GL_TEXTURE_2D, 0);
      gl_.Disable(GL_TEXTURE_2D);
      gl_.ActiveTexture(GL_TEXTURE0);
      gl_.BindTexture(GL_TEXTURE_2D, 0);
    }
    set_fixed_fog(gl_, context_.fog_near, context_.fog_far, context_.fog_color);
    enable_if(gl_, GL_FOG, fog_was_on);
    gl_.PopMatrix();
  }

  const GlApi& gl_;
  const ModelBodySubmission& body_;
  const ModelDrawContext& context_;
  // Owned by the caller and overwritten by each body, so nothing in it may be kept between draws.
  ModelDrawScratch& scratch_;
  ModelFogState fog_;
  model_near::DepthFadeParams fade_;
  ModelPath path_ = ModelPath::FixedFunction;
  // Null on the fixed-function path; code that dereferences it checks path_ first.
  const ShaderProgram* program_ = nullptr;
  std::array<GLfloat, 16> camera_modelview_{};
  float scale_ = 1.0f;
};

}  // namespace

// Passes on both forms of the distances: the raw integers as submitted and the resolved floats.
// The centi flag marks integers counted in hundredths, as opposed to 256ths.
model_near::DepthFadeParams ModelFogState::fade_params(const ModelFog& fog) const {
  model_near::DepthFadeParams p;
  p.centi = fog.source == ModelFogSource::Centi;
  p.near_raw = fog.near_fixed;
  p.far_raw = fog.far_fixed;
  p.near = near;
  p.far = far;
  p.colour = colour;
  p.active = active;
  return p;
}

ModelFogState resolve_model_fog(const ModelFog& fog, float scene_near, float scene_far,
                                const std::array<float, 3>& scene_colour, bool scene_on, float scale,
                                std::uint16_t radius, const std::array<float, 3>& origin,
                                const camera::Vec3& camera_position, const camera::Vec3& back) {
  // Starts from the scene's distances with both switches off, so Off returns them unchanged with
  // fog inactive.
  ModelFogState s{scene_near, scene_far, scene_colour, false, false};
  switch (fog.source) {
    case ModelFogSource::Scene:
      s.on = scene_on;
      break;
    case ModelFogSource::Off:
      break;
    case ModelFogSource::Explicit:
      s = {fog.near, fog.far, fog.colour, true, false};
      break;
    // Distances are in 256ths: 512 means 2 units. The enabled flag alone decides here, and
    // returning early skips the distance test below.
    case ModelFogSource::Raw:
      s = {static_cast<float>(fog.near_fixed) / 256.0f, static_cast<float>(fog.far_fixed) / 256.0f, fog.colour,
           fog.enabled == 1, false};
      s.active = s.on;
      return s;
    // The same 512 means 5.12 units here, as the distances are in hundredths.
    case ModelFogSource::Centi:
      s = {static_cast<float>(fog.near_fixed) / 100.0f, static_cast<float>(fog.far_fixed) / 100.0f, fog.colour, true,
           false};
      break;
  }
  if (s.on) {
    // back points from the view towards the viewer, so a body 5 units ahead has along = −5.
    const float along = (origin[0] - camera_position[0]) * back[0] + (origin[1] - camera_position[1]) * back[1] +
                        (origin[2] - camera_position[2]) * back[2];
    // Tests the far side of the body's bounding sphere. With scale 100 and radius 10 at 5 units
    // ahead it reaches 10 + 5 = 15, so fog starting at 12 is active and fog starting at 20 is not.
    // The absolute value keeps a negative scale from shrinking the sphere.
    s.active = std::fabs(scale) * static_cast<float>(radius) / 100.0f - along >= s.near;
  }
  return s;
}

// When the face has a native polygon, that polygon's corners decide and the triangle's own are not
// consulted. One extra corner makes it a quad, so a triangle cut from it is refused when the
// fourth corner is not admitted, even if its own three are.
bool face_admitted(const ModelBodySubmission& body, std::size_t face, std::span<const std::uint8_t> admitted) {
  const auto ok = [&](std::uint16_t v) { return v < admitted.size() && admitted[v] == 1; };
  if (face < body.native_polygons.size()) {
    const NativePolygon& polygon = body.native_polygons[face];
    if (polygon.extra_corners >= 2) return false;
    const std::size_t count = polygon.extra_corners == 1 ? 4 : 3;
    for (std::size_t i = 0; i < count; ++i) {
      if (!ok(polygon.corners[i])) return false;
    }
    return true;
  }
  const auto& corners = body.faces[face];
  return ok(corners[0]) && ok(corners[1]) && ok(corners[2]);
}

bool face_toward_camera(const ModelBodySubmission& body, std::size_t face, const camera::Vec3& camera_position) {
  // A face without a plane cannot be judged and is kept.
  if (face >= body.face_planes.size() || body.face_planes[face].present != 1) return true;
  const FacePlane& plane = body.face_planes[face];
  const std::array<float, 9>& m = body.basis;
  // Worked in doubles because only the sign of a difference counts, and that can be tiny for a
  // face seen almost edge-on.
  const double s = static_cast<double>(body.scale) / 100.0;
  std::array<double, 3> n{};
  std::array<double, 3> p{};
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t k = 0; k < 3; ++k) {
      n[r] += static_cast<double>(m[r * 3 + k]) * plane.normal[k];
      p[r] += static_cast<double>(m[r * 3 + k]) * plane.point[k];
    }
  }
  double v = 0.0;
  for (std::size_t r = 0; r < 3; ++r) {
    v += n[r] * (static_cast<double>(body.origin[r]) + s * p[r] - static_cast<double>(camera_position[r]));
  }
  // Negative means the normal points back at the camera. With normal (0, 0, 1), a plane point at z
  // = −5 and the camera at the origin, v is −5 and the face is drawn. An edge-on face gives 0 and
  // is dropped.
  return v < 0.0;
}

void draw_tris_gl(const GlApi& gl, const ModelBodySubmission& body, const ModelDrawContext& context,
                  ModelDrawScratch& scratch) {
  BodyPass(gl, body, context, scratch).run();
}

// The context points into the renderer's own programs and textures, so it is built afresh for each
// body and must not be kept beyond the draw.
ModelDrawContext GlRenderer::model_draw_context() const {
  ModelDrawContext c;
  c.camera_position = camera.position;
  c.rows = camera.rows;
  c.model_program = model_program ? &*model_program : nullptr;
  c.compatibility_program = compatibility_program ? &*compatibility_program : nullptr;
  c.textures = &textures;
  c.fog_near = fog.near;
  c.fog_far = fog.far;
  c.fog_color = fog.color;
  c.overlay_depth_policy = overlay_depth_policy;
  // With an empty size the intrinsics stay unset, which also turns the edges off.
  if (logical_size.width > 0 && logical_size.height > 0) {
    const auto w = static_cast<float>(logical_size.width);
    const auto h = static_cast<float>(logical_size.height);
    edge_quads::ScreenIntrinsics in;
    in.effect_enabled = projection_effect ? 1 : 0;
    in.effect_phase = projection_effect.value_or(0);
    in.logical_size = {logical_size.width, logical_size.height};
    // A projection scale covers half the screen, hence the 0.5: a scale of 1.25 on a width of 320
    // gives a focal length of 200 pixels.
    in.focal_x = 0.5f * camera.projection_scales[0] * w;
    in.focal_y = 0.5f * camera.projection_scales[1] * h;
    in.center_x = 0.5f * w * (1.0f - camera.projection_offset[0]);
    // The sign differs from the line above because screen y grows downwards; with no offset both
    // centres are half the size.
    in.center_y = 0.5f * h * (1.0f + camera.projection_offset[1]);
    in.near = camera.near;
    in.far = camera.far;
    c.intrinsics = in;
  }
  return c;
}

void GlRenderer::draw_model_body(const ModelBodySubmission& body) {
  if (!frame_drawn()) return;
  const ModelDepthPolicy policy = body.depth_policy;
  std::optional<float> window_depth;
  if (policy.is_fixed()) {
    window_depth = fixed_window_depth(policy.fixed_distance, camera.near, camera.far);
    // A fixed distance that yields no window depth drops the whole body, before any state has been
    // changed.
    if (!window_depth) return;
  }
  std::optional<SavedDepthState> saved;
  if (!policy.is_scene()) {
    // Saved only when the depth state is about to change; a scene body runs under the state
    // already in force.
    saved = SavedDepthState::read(gl);
    if (policy.is_disabled()) {
      gl.Disable(GL_DEPTH_TEST);
    } else {
      gl.Enable(GL_DEPTH_TEST);
      gl.DepthFunc(GL_LEQUAL);
      // Both ends of the range are equal, so every fragment of the body gets the same depth
      // whatever its own distance.
      gl.DepthRange(*window_depth, *window_depth);
    }
  }

  ModelDrawContext context = model_draw_context();
  // The compatibility program serves the wobble, and explicit fog without the model program.
  const bool own_fog = body.fog.source == ModelFogSource::Explicit || body.fog.source == ModelFogSource::Raw ||
                       body.fog.source == ModelFogSource::Centi;
  // Matters only without a model program, which the pass would prefer anyway. A body with scene
  // fog or none, and no projection effect, then falls through to fixed function.
  if (!(projection_effect || (!model_program && own_fog))) context.compatibility_program = nullptr;
  draw_tris_gl(gl, body, context, model_scratch);

  // Comes after the edges too, as they are drawn inside the same pass and need the same depth
  // state.
  if (saved) saved->restore(gl);
}

}  // namespace qel_render::gl_backend
