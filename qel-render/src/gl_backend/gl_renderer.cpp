/*
 * Keeps the OpenGL state of a frame in step with the renderer's own record of viewport, fog,
 * camera and projection effect. Changes of size or scaling meet in apply_layout, which derives the
 * viewport and the logical size together. A frame starts at begin_scene, which resets what earlier
 * drawing left behind, and ends at present. frame_drawn() gates clearing, reading back and
 * swapping, while the state setters also run for unseen frames.
 */
#include "qel_render/gl_backend/gl_renderer.hpp"

#include <SDL.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "qel_core/fatal.hpp"
#include "qel_render/ui_mapping.hpp"
#include "qel_render/window/display.hpp"

namespace qel_render::gl_backend {

namespace {

// GL takes signed sizes: without the clamp 3,000,000,000 would turn negative, with it the value
// becomes 2,147,483,647.
GLint gl_int(std::uint32_t v) { return static_cast<GLint>(std::min<std::uint32_t>(v, INT_MAX)); }

}  // namespace

// Makes no GL call; the viewport reaches GL with the first method that sets it. The viewport is at
// least 1 × 1 from the start, while drawable_size and logical_size keep a zero they are given
// until a later layout.
GlRenderer::GlRenderer(GlResources resources, std::uint32_t width, std::uint32_t height)
    : gl(resources.gl),
      window(std::move(resources.window)),
      context(resources.context),
      model_program(resources.model_program),
      terrain_program(resources.terrain_program),
      water_program(resources.water_program),
      compatibility_program(resources.compatibility_program),
      drawable_size{width, height},
      authored_size{width, height},
      viewport{0, 0, std::max<std::uint32_t>(width, 1), std::max<std::uint32_t>(height, 1)},
      logical_size{width, height} {}

GlRenderer::~GlRenderer() {
  // Programs and the context go with the thread's current context; textures go
  // with the context itself.
  SDL_GL_MakeCurrent(window.get(), context);
  for (auto* program : {&model_program, &terrain_program, &water_program, &compatibility_program}) {
    if (*program) gl.DeleteProgram((*program)->name);
  }
  // The context was made current on this window, so it is deleted while the window still exists.
  SDL_GL_DeleteContext(context);
  window.reset();
}

std::string_view GlRenderer::backend_name() const { return "OpenGL 2.1"; }

// Must run after every change to drawable_size, authored_size or scaling, or the viewport goes
// stale. The programs' logical size is not sent here; configure_projection_effect does that, at
// the latest in the next begin_scene.
void GlRenderer::apply_layout() {
  const Layout layout = lay_out(drawable_size, authored_size, scaling);
  viewport = layout.viewport;
  logical_size = layout.logical_size;
  gl.Viewport(gl_int(viewport.x), gl_int(viewport.y), gl_int(viewport.width), gl_int(viewport.height));
}

// Copies the fog record into fixed-function fog, so the record must be updated before the call.
// Linear fog fades evenly between the planes: with near 10 and far 110, a fragment at distance 60
// is half fogged.
void GlRenderer::apply_gl_fog() {
  gl.Enable(GL_FOG);
  gl.Fogi(GL_FOG_MODE, GL_LINEAR);
  gl.Fogf(GL_FOG_START, fog.near);
  gl.Fogf(GL_FOG_END, fog.far);
  const GLfloat color[] = {fog.color[0], fog.color[1], fog.color[2], 1.0f};
  gl.Fogfv(GL_FOG_COLOR, color);
}

void GlRenderer::begin_scene(bool scene_fog_allowed) {
  fog.scene_fog = scene_fog_allowed;
  stored_authority = SceneProjectionAuthority{};
  gl.Viewport(gl_int(viewport.x), gl_int(viewport.y), gl_int(viewport.width), gl_int(viewport.height));
  // Switches off an effect left by the previous frame and sends the current logical size to the
  // programs. A caller that wants the effect sets it again after begin_scene.
  configure_projection_effect(std::nullopt);

  gl.UseProgram(0);
  // The texture enable and binding belong to the selected unit, so unit 1 is cleared separately.
  // It goes first so that unit 0 stays selected for the calls below.
  gl.ActiveTexture(GL_TEXTURE1);
  gl.BindTexture(GL_TEXTURE_2D, 0);
  gl.Disable(GL_TEXTURE_2D);
  gl.ActiveTexture(GL_TEXTURE0);
  for (GLenum cap : {GL_BLEND, GL_TEXTURE_2D, GL_ALPHA_TEST, GL_SCISSOR_TEST, GL_LIGHTING}) gl.Disable(cap);
  for (GLenum array : {GL_VERTEX_ARRAY, GL_COLOR_ARRAY, GL_NORMAL_ARRAY, GL_TEXTURE_COORD_ARRAY}) {
    gl.DisableClientState(array);
  }
  gl.BindTexture(GL_TEXTURE_2D, 0);
  gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  gl.Enable(GL_DEPTH_TEST);
  // glClear leaves the depth buffer alone while this mask is off, so clear() depends on it being
  // on.
  gl.DepthMask(GL_TRUE);
  gl.DepthFunc(GL_LEQUAL);
  gl.Enable(GL_CULL_FACE);
  gl.CullFace(GL_BACK);
  gl.FrontFace(GL_CCW);
  gl.Color4f(1.0f, 1.0f, 1.0f, 1.0f);

  // Fog that the scene forbids is switched off in GL only; its settings stay in the record for a
  // later scene.
  if (scene_fog_allowed && fog.enabled) {
    apply_gl_fog();
  } else {
    gl.Disable(GL_FOG);
  }
}

void GlRenderer::clear(float red, float green, float blue) {
  if (!frame_drawn()) return;
  gl.Viewport(gl_int(viewport.x), gl_int(viewport.y), gl_int(viewport.width), gl_int(viewport.height));
  // glClear ignores the viewport but obeys the scissor box, so the box must be off for the black
  // clear to reach the borders. With a 1440 × 1080 viewport in a 1920 × 1080 drawable, 480 columns
  // stay black and the second clear colours the rest.
  gl.Disable(GL_SCISSOR_TEST);
  if (viewport.width != drawable_size.width || viewport.height != drawable_size.height) {
    // Letterbox or pillarbox: the borders are black, the image area takes the colour.
    gl.ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl.Enable(GL_SCISSOR_TEST);
    gl.Scissor(gl_int(viewport.x), gl_int(viewport.y), gl_int(viewport.width), gl_int(viewport.height));
  }
  gl.ClearColor(red, green, blue, 1.0f);
  gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  gl.Disable(GL_SCISSOR_TEST);
}

void GlRenderer::present() {
  presented_.reset();
  if (frame_drawn()) {
    // The copy is taken before the swap because the back buffer's contents are undefined
    // afterwards.
    if (keep_presented_) presented_ = capture_frame(true);
    SDL_GL_SwapWindow(window.get());
    ++frames_shown;
  }
  gl.Viewport(gl_int(viewport.x), gl_int(viewport.y), gl_int(viewport.width), gl_int(viewport.height));
}

// Besides dropping the kept frame, turning this off while frames are unseen makes frame_drawn()
// false, so drawing stops.
void GlRenderer::keep_presented_frames(bool keep) {
  keep_presented_ = keep;
  if (!keep) presented_.reset();
}

void GlRenderer::set_frames_unseen(bool unseen) { unseen_ = unseen; }
bool GlRenderer::frames_unseen() const { return unseen_; }

std::optional<CapturedFrame> GlRenderer::capture_frame(bool from_back_buffer) {
  // A kept frame answers for the front buffer without a read from GL.
  if (!from_back_buffer && presented_) return presented_;
  const std::uint32_t w = viewport.width;
  const std::uint32_t h = viewport.height;
  const std::uint64_t pixels = std::uint64_t{w} * h;
  // Guards the byte count below against overflow. 1920 × 1080 gives 2,073,600 pixels and 8,294,400
  // bytes; where size_t has 32 bits the limit is 1,073,741,823 pixels.
  if (pixels > SIZE_MAX / 4) qel_core::fatal_stop("a captured frame must fit in memory");
  CapturedFrame frame{std::vector<std::uint8_t>(static_cast<std::size_t>(pixels) * 4, 0), w, h};
  // An unseen frame was never drawn: its picture is the empty one.
  if (!frame_drawn()) return frame;
  gl.ReadBuffer(from_back_buffer ? GL_BACK : GL_FRONT);
  // Rows must be packed without gaps to fit the vector: an alignment of 8 would pad rows of odd
  // width and write past its end.
  gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
  gl.ReadPixels(gl_int(viewport.x), gl_int(viewport.y), gl_int(w), gl_int(h), GL_RGBA, GL_UNSIGNED_BYTE,
                frame.rgba.data());
  gl.ReadBuffer(GL_BACK);
  // glReadPixels delivers the bottom row first.
  flip_rows(frame.rgba, w, h);
  return frame;
}

void GlRenderer::clear_depth() {
  if (!frame_drawn()) return;
  gl.Viewport(gl_int(viewport.x), gl_int(viewport.y), gl_int(viewport.width), gl_int(viewport.height));
  // A pass that left depth writes off would otherwise turn this clear into nothing. The mask stays
  // on afterwards.
  gl.DepthMask(GL_TRUE);
  gl.Clear(GL_DEPTH_BUFFER_BIT);
}

void GlRenderer::resize(std::uint32_t width, std::uint32_t height) {
  drawable_size = {std::max<std::uint32_t>(width, 1), std::max<std::uint32_t>(height, 1)};
  apply_layout();
}

// Keeps the derived values for the world passes and loads the matrices for fixed-function drawing.
// With fov_y at 90° and an aspect of 2, half_extent is 2, f is 1 and projection_scales is {0.5,
// 1}.
void GlRenderer::set_camera(const camera::Camera& c) {
  camera.half_extent = std::tan(c.fov_y * 0.5f) * c.aspect;
  camera.position = c.position;
  camera.horizontal_forward = camera::horizontal_forward(c);
  camera.pitch_depth_bias = camera::pitch_depth_bias(std::sin(c.pitch));
  const float f = 1.0f / std::tan(c.fov_y * 0.5f);
  camera.projection_scales = {f / c.aspect, f};
  camera.projection_offset = c.projection_offset;
  camera.near = c.near;
  camera.far = c.far;
  const camera::Mat4 projection = camera::projection_matrix(c);
  const camera::Mat4 view = c.view_matrix();
  camera.rows = camera::camera_rows(c);

  // A mirrored view reverses the winding on screen, so back-face culling would drop the wrong
  // side. begin_scene restores GL_CCW, so the camera is set after it.
  gl.FrontFace(c.mirror ? GL_CW : GL_CCW);
  gl.MatrixMode(GL_PROJECTION);
  gl.LoadMatrixf(projection.data());
  gl.MatrixMode(GL_MODELVIEW);
  gl.LoadMatrixf(view.data());
}

void GlRenderer::set_projection_effect(std::optional<std::uint32_t> phase) { configure_projection_effect(phase); }

// Uniforms go to the program in use, so each present program is bound in turn; none is bound on
// return. Without a phase the old offsets stay in the programs and only the enable value drops to
// 0.
void GlRenderer::configure_projection_effect(std::optional<std::uint32_t> phase) {
  projection_effect = phase;
  std::array<std::array<float, 2>, 64> offsets{};
  if (phase) offsets = underwater_offsets(*phase);
  const auto lw = static_cast<GLfloat>(std::max<std::uint32_t>(logical_size.width, 1));
  const auto lh = static_cast<GLfloat>(std::max<std::uint32_t>(logical_size.height, 1));
  for (const auto* program : {&model_program, &terrain_program, &water_program, &compatibility_program}) {
    if (!*program) continue;
    const ShaderProgram& p = **program;
    gl.UseProgram(p.name);
    gl.Uniform2f(p.location(Uniform::LogicalViewportSize), lw, lh);
    // Sends 64 pairs, 128 floats in one run, which relies on the inner arrays lying side by side.
    if (phase) gl.Uniform2fv(p.location(Uniform::UnderwaterProjectionOffsets), 64, offsets[0].data());
    gl.Uniform1f(p.location(Uniform::UnderwaterProjectionEnabled), phase ? 1.0f : 0.0f);
  }
  gl.UseProgram(0);
}

// Only stored here, and begin_scene resets it to the default, so it has to be set after that call.
void GlRenderer::set_scene_projection_authority(const SceneProjectionAuthority& authority) {
  stored_authority = authority;
}
SceneProjectionAuthority GlRenderer::scene_projection_authority() const { return stored_authority; }

// Takes effect in GL at once, even when begin_scene was told that the scene allows no fog.
void GlRenderer::set_fog(bool enabled, float near, float far, std::array<float, 3> color) {
  fog.set_fog(enabled, near, far, color);
  if (enabled) {
    apply_gl_fog();
  } else {
    gl.Disable(GL_FOG);
  }
}

void GlRenderer::set_world_model_fog(const WorldModelFog& value) {
  // The GL fog follows at once, whatever the scene allows.
  fog.set_world_model_fog(value);
  if (fog.enabled) {
    apply_gl_fog();
  } else {
    gl.Disable(GL_FOG);
  }
}

WorldModelFog GlRenderer::world_model_fog() const { return fog.reported_world_model_fog(); }
WorldModelFog GlRenderer::retained_world_model_fog() const { return fog.world_model_fog; }
std::optional<FogPlanes> GlRenderer::world_fog_planes() const { return fog.planes(); }

void GlRenderer::set_overlay_depth_policy(OverlayDepthPolicy policy) { overlay_depth_policy = policy; }

// Reports the logical size from the layout, which need not equal the viewport's size in pixels.
std::pair<std::uint32_t, std::uint32_t> GlRenderer::viewport_size() const {
  return {logical_size.width, logical_size.height};
}

UiSubmissionPolicy GlRenderer::ui_submission_policy() const { return stored_ui_policy; }
void GlRenderer::set_ui_submission_policy(UiSubmissionPolicy policy) { stored_ui_policy = policy; }

float GlRenderer::authored_pixel_scale() const {
  return ui_mapping::authored_pixel_scale(drawable_size.width, drawable_size.height, authored_size.height,
                                          stored_ui_policy, scaling);
}

std::expected<void, std::string> GlRenderer::set_display(const window::display::DisplayRequest& request) {
  auto outcome = window::display::apply_display(window.get(), request);
  // The window may have changed even when the request failed: lay out again.
  int w = 0;
  int h = 0;
  // Asks for pixels, not window units: on a high-density screen an 800 × 600 window may have a
  // 1600 × 1200 drawable. If w and h stay 0, the size becomes 1 × 1.
  SDL_GL_GetDrawableSize(window.get(), &w, &h);
  drawable_size = {static_cast<std::uint32_t>(std::max(w, 1)), static_cast<std::uint32_t>(std::max(h, 1))};
  apply_layout();
  return outcome;
}

std::optional<std::int32_t> GlRenderer::display_index() const {
  return window::display::display_index_of(window.get());
}

window::WindowPlacement GlRenderer::window_placement() const {
  return window::display::placement_of(window.get());
}

void GlRenderer::set_scaling_mode(config::ImageScaling mode, std::uint32_t authored_width,
                                  std::uint32_t authored_height) {
  scaling = mode;
  // Zero is raised to 1, as in resize, so the layout never gets an empty authored size from here.
  authored_size = {std::max<std::uint32_t>(authored_width, 1), std::max<std::uint32_t>(authored_height, 1)};
  apply_layout();
}

}  // namespace qel_render::gl_backend
