/*
 * Draws frames on the processor into an RGB565 back buffer and shows them through SDL. World draws
 * put records with a depth key into a queue, while model nodes may wait on a painter stack until
 * their children have come. flush() settles that stack, draws the queue and then frees the
 * textures that had to outlive it. Screen sprites and overlays change the buffer at once, so they
 * flush first and the picture keeps the order of the calls. draw_terrain() leaves behind the
 * inputs draw_water() needs, and present() picks one of two ways to the window.
 */
#include "qel_render/sw_backend.hpp"

#include <SDL.h>
#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "qel_core/fatal.hpp"
#include "qel_core/utf8.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_render/model_submission.hpp"
#include "qel_render/software/record_writer.hpp"
#include "qel_render/software/water.hpp"
#include "qel_render/sw_frame_dump.hpp"
#include "qel_render/window/display.hpp"

namespace qel_render::sw_backend {

namespace {

using qel_formats::fixed_math::saturating_cast;
using qel_formats::fixed_math::wrap_cast;
using software::MaterialView;

std::uint32_t channel_byte(float v) { return software::unit_channel_byte(v); }

// Keeps the top 5, 6 and 5 bits: 255, 128, 0 gives 0xFC00. Blue is shifted without a mask, so a
// value above 255 would spill into the green bits.
std::uint16_t pack_bytes(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return static_cast<std::uint16_t>(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3));
}

// Keeps the low 16 bits as a signed number, so 40000 becomes -25536. Callers that need an edge
// held in range must clamp before this.
std::int16_t low16(std::int64_t v) { return wrap_cast<std::int16_t>(v); }

// The Unicode white space a value may carry around it, as UTF-8.
bool starts_with_space(std::string_view s, std::size_t& length) {
  static constexpr std::string_view MULTIBYTE[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
                                                   "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
                                                   "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  if (s.empty()) return false;
  if (s[0] == ' ' || (s[0] >= '\t' && s[0] <= '\r')) {
    length = 1;
    return true;
  }
  for (std::string_view w : MULTIBYTE) {
    if (s.starts_with(w)) {
      length = w.size();
      return true;
    }
  }
  return false;
}
bool ends_with_space(std::string_view s, std::size_t& length) {
  // The longest space in the table takes three bytes, so suffixes of one to three bytes are
  // enough. found == n demands that the space fills the whole suffix: the last two bytes of " a"
  // begin with a space but are not one.
  for (std::size_t n = 1; n <= std::min<std::size_t>(3, s.size()); ++n) {
    std::size_t found = 0;
    if (starts_with_space(s.substr(s.size() - n), found) && found == n) {
      length = n;
      return true;
    }
  }
  return false;
}

std::string_view trim_unicode_space(std::string_view s) {
  for (std::size_t n = 0; starts_with_space(s, n);) s.remove_prefix(n);
  for (std::size_t n = 0; ends_with_space(s, n);) s.remove_suffix(n);
  return s;
}

}  // namespace

// Derives the back buffer's size from the logical height alone, at 4:3, and then the rectangle of
// the window it is shown in. Mode 2 fills the window. Every other mode keeps 4:3 and centres the
// picture: a 1920 x 1080 window shows 1440 x 1080 at x 240, y 0. Inputs of 0 count as 1, and the
// products are taken in 64 bits so that large sizes do not overflow.
RenderLayout lay_out(std::uint32_t window_width, std::uint32_t window_height, std::uint32_t logical_height,
                     std::uint8_t scaling_mode) {
  const std::uint64_t w = std::max<std::uint32_t>(window_width, 1);
  const std::uint64_t h = std::max<std::uint32_t>(window_height, 1);
  RenderLayout out;
  out.render_height = std::max<std::uint32_t>(logical_height, 1);
  // The nearest integer to 4h / 3: 480 gives 640, 200 gives 267.
  out.render_width = static_cast<std::uint32_t>((4 * std::uint64_t{out.render_height} + 1) / 3);
  if (scaling_mode == 2) {
    out.width = static_cast<std::uint32_t>(w);
    out.height = static_cast<std::uint32_t>(h);
    return out;
  }
  if (3 * w > 4 * h) {
    out.width = static_cast<std::uint32_t>(4 * h / 3);
    out.height = static_cast<std::uint32_t>(h);
  } else {
    out.width = static_cast<std::uint32_t>(w);
    // A window one pixel wide would give 3 / 4 = 0 rows, hence the minimum. The other branch needs
    // none, as a height of 1 already gives 4 / 3 = 1 column.
    out.height = static_cast<std::uint32_t>(std::max<std::uint64_t>(3 * w / 4, 1));
  }
  out.x = static_cast<std::int32_t>((w - out.width) / 2);
  out.y = static_cast<std::int32_t>((h - out.height) / 2);
  return out;
}

// Reads a hexadecimal number with optional space around it; anything malformed gives the default
// instead of an error. The 0x prefix is taken off before the plus sign, so "0x+1F" is 31 while
// "+0x1F" stops at the x and falls back.
std::uint32_t handler_stack_value(const char* text) {
  if (text == nullptr) return software::DEFAULT_HANDLER_STACK;
  std::string_view s(text);
  // Text that the lossy UTF-8 pass would change is refused before the trimming compares its bytes
  // with encoded spaces.
  if (qel_core::utf8_lossy(s) != s) return software::DEFAULT_HANDLER_STACK;
  s = trim_unicode_space(s);
  if (s.starts_with("0x") || s.starts_with("0X")) s.remove_prefix(2);
  if (s.starts_with("+")) s.remove_prefix(1);
  if (s.empty()) return software::DEFAULT_HANDLER_STACK;
  std::uint64_t value = 0;
  for (char c : s) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return software::DEFAULT_HANDLER_STACK;
    }
    value = value * 16 + static_cast<std::uint64_t>(digit);
    // Tested after each digit, so the value is within 32 bits before it is next multiplied by 16
    // and the 64-bit sum cannot overflow, however long the text. FFFFFFFF is the largest number
    // accepted.
    if (value > UINT32_MAX) return software::DEFAULT_HANDLER_STACK;
  }
  return static_cast<std::uint32_t>(value);
}

// Turns a position and size into left, top, right and bottom edges held inside the buffer. The far
// edges are added in 64 bits, so x + width cannot overflow. A rectangle wholly outside collapses
// to nothing: x 700 and width 50 in a buffer 640 wide give 640 for both edges. Edges are signed
// 16-bit numbers, which is why a larger buffer stops the program.
software::ClipRect sprite_clip(const ClipRect& rect, std::uint32_t width, std::uint32_t height) {
  if (width > 0x7FFF || height > 0x7FFF) qel_core::fatal_stop("the back buffer is too large for a sprite clip");
  const std::int64_t w = width, h = height;
  const auto clamp = [](std::int64_t v, std::int64_t hi) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, 0, hi));
  };
  return software::ClipRect{clamp(rect.x, w), clamp(rect.y, h), clamp(std::int64_t{rect.x} + rect.width, w),
                            clamp(std::int64_t{rect.y} + rect.height, h)};
}

std::uint16_t blend_flags(std::uint8_t blend) {
  switch (blend) {
    case 1:
      return software::MATERIAL_ADDITIVE;
    case 2:
      return software::MATERIAL_TRANSLUCENT;
    default:
      return 0;
  }
}

// Makes the canvas, the step whose failure is reported, before the object exists, so the
// constructor has no error to return. The window moves into the renderer only on success; after a
// failure it goes with the parameter.
std::expected<std::unique_ptr<SoftwareRenderer>, std::string> SoftwareRenderer::create(window::SdlWindow window,
                                                                                       std::uint32_t width,
                                                                                       std::uint32_t height) {
  // The streaming texture is scaled with nearest-neighbour sampling.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  SDL_Renderer* canvas = SDL_CreateRenderer(window.get(), -1, 0);
  if (canvas == nullptr) return std::unexpected("SDL error: " + std::string(SDL_GetError()));
  return std::unique_ptr<SoftwareRenderer>(new SoftwareRenderer(std::move(window), canvas, width, height));
}

// default_format_ is read through window_, because the parameter has already been moved from, so
// window_ has to be declared before it. The back buffer is at least 1 x 1, while the window and
// logical sizes are kept as given and raised later by lay_out().
SoftwareRenderer::SoftwareRenderer(window::SdlWindow window, SDL_Renderer* canvas, std::uint32_t width,
                                   std::uint32_t height)
    : window_(std::move(window)),
      canvas_(canvas),
      default_format_(SDL_GetWindowPixelFormat(window_.get())),
      width_(std::max<std::uint32_t>(width, 1)),
      height_(std::max<std::uint32_t>(height, 1)),
      window_width_(width),
      window_height_(height),
      logical_width_(width),
      logical_height_(height) {
  pixels_.assign(std::size_t{width_} * height_, 0);
  layout_ = RenderLayout{width_, height_, 0, 0, width_, height_};
  SDL_RendererInfo info{};
  // Remembers whether SDL itself draws on the processor, since present() may write to the window
  // surface only then. A failed query counts as no.
  software_canvas_ = SDL_GetRendererInfo(canvas_, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) != 0;
  raster_.handler_stack = handler_stack_value(std::getenv("QEL_SOFTWARE_HANDLER_ESP"));
  raster_.clip = whole_buffer();
  if (const char* folder = std::getenv("QEL_SOFTWARE_FRAME_DUMP")) dump_folder_ = std::filesystem::path(folder);
}

// Taken down from the inside out: the texture belongs to the canvas, and the canvas draws into the
// window.
SoftwareRenderer::~SoftwareRenderer() {
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  SDL_DestroyRenderer(canvas_);
  window_.reset();
}

// The second value is the length of a row in bytes, two for each pixel. The target is made afresh
// for each use, because assigning pixels_ may move its storage.
software::FrameTarget SoftwareRenderer::target() { return software::FrameTarget{pixels_, width_ * 2, width_, height_}; }

// Clip edges are signed 16-bit numbers, so for a larger buffer the clip ends at 32767 instead of
// wrapping to a negative edge.
software::ClipRect SoftwareRenderer::whole_buffer() const {
  return software::ClipRect{0, 0, static_cast<std::int16_t>(std::min<std::uint32_t>(width_, 0x7FFF)),
                            static_cast<std::int16_t>(std::min<std::uint32_t>(height_, 0x7FFF))};
}

std::string_view SoftwareRenderer::backend_name() const { return "Software"; }

// Prints the first error of a group and passes over later ones, so a queue that fills up in every
// frame does not flood the output. Models and sprites share one flag: whichever fails first
// silences the other.
void SoftwareRenderer::report_queue_error(software::QueueError error, QueueReport report) {
  bool& given = report == QueueReport::Ground  ? terrain_warning_given_
                : report == QueueReport::Water ? water_warning_given_
                                               : model_warning_given_;
  if (given) return;
  given = true;
  const std::string name(software::queue_error_name(error));
  switch (report) {
    case QueueReport::Models:
      std::fprintf(stderr, "software models: %s; later primitives this frame are dropped\n", name.c_str());
      break;
    case QueueReport::Sprites:
      std::fprintf(stderr, "software sprites: %s; later ones this frame are dropped\n", name.c_str());
      break;
    case QueueReport::Ground:
      std::fprintf(stderr, "software ground: %s; the rest of the ground is not queued\n", name.c_str());
      break;
    case QueueReport::Water:
      std::fprintf(stderr, "software water: %s; the rest of the water is not queued\n", name.c_str());
      break;
  }
}

void SoftwareRenderer::settle_painter() {
  if (auto settled = painter_.settle(queue_); !settled) report_queue_error(settled.error(), QueueReport::Models);
}

// Called before other world primitives are queued. What the stack still holds belongs to earlier
// models and has to reach the queue first; then the ordered run is closed so that what follows
// stays out of it.
void SoftwareRenderer::settle_models() {
  settle_painter();
  close_ordered_run();
}

// Brings the back buffer up to date with the draws made so far. The stack must reach the queue
// before the queue is drawn. A second call in a row finds the flag down and the list empty, so
// callers may flush freely.
void SoftwareRenderer::flush() {
  settle_models();
  if (queue_has_content_) {
    const software::FrameTarget frame = target();
    queue_.flush(software::DispatchContext{raster_, frame, store_, word_images_});
    queue_has_content_ = false;
  }
  // Queued records name their textures by handle, so these are freed only once the queue has been
  // drawn.
  for (TextureId handle : pending_destructions_) {
    store_.free(handle);
    derived_.forget(handle, store_);
  }
  pending_destructions_.clear();
}

// Flushes first, because what is queued was projected for the old size. Only a new render size
// replaces the buffer, which blanks it and drops the sprite clip measured against it. When just
// the window changes, the picture stays and only its rectangle moves: a logical height of 480
// renders at 640 x 480 in any window.
void SoftwareRenderer::update_render_viewport() {
  flush();
  layout_ = lay_out(window_width_, window_height_, logical_height_, scaling_mode_);
  if (layout_.render_width != width_ || layout_.render_height != height_) {
    width_ = layout_.render_width;
    height_ = layout_.render_height;
    pixels_.assign(std::size_t{width_} * height_, 0);
    sprite_clip_.reset();
    raster_.clip = whole_buffer();
  }
}

// Finishes the last scene under its own settings before they are reset. Without the reset of the
// water inputs, a scene with no ground could draw water from the scene before. The pixels, camera,
// fog and native viewport carry over.
void SoftwareRenderer::begin_scene(bool world) {
  flush();
  world_scene_ = world;
  water_inputs_.reset();
  authority_ = SceneProjectionAuthority{};
  projection_effect_kind_ = 0;
  sprite_clip_.reset();
  raster_.clip = whole_buffer();
}

void SoftwareRenderer::clear(float red, float green, float blue) {
  // Needed although the pixels are about to be overwritten: records left in the queue would
  // otherwise be drawn over the cleared frame by the next flush.
  flush();
  if (unseen_) return;
  std::fill(pixels_.begin(), pixels_.end(), pack_bytes(channel_byte(red), channel_byte(green), channel_byte(blue)));
}

// Needs dump_folder_ to be set, which present() checks. The counter moves on even when writing
// fails, so a lost frame leaves a gap and later files keep their numbers.
void SoftwareRenderer::write_frame_dump() {
  const std::filesystem::path path = *dump_folder_ / sw_frame_dump::file_name(dump_counter_);
  ++dump_counter_;
  const auto bmp = sw_frame_dump::encode_bmp(pixels_, width_ * 2, width_, height_);
  if (auto written = sw_frame_dump::write_file(path, bmp); !written) {
    std::fprintf(stderr, "software frame dump %s: %s\n", path.string().c_str(), written.error().c_str());
  }
}

// Keeps one streaming texture of the back buffer's size and replaces it when that size changes.
// After a failure texture_ is null, so the next call tries again whatever the recorded size says.
bool SoftwareRenderer::texture_ready() {
  if (texture_ != nullptr && texture_width_ == width_ && texture_height_ == height_) return true;
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  texture_ = SDL_CreateTexture(canvas_, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING,
                               static_cast<int>(std::min<std::uint32_t>(width_, INT_MAX)),
                               static_cast<int>(std::min<std::uint32_t>(height_, INT_MAX)));
  if (texture_ == nullptr) return false;  // shown again by the next present that succeeds
  texture_width_ = width_;
  texture_height_ = height_;
  return true;
}

void SoftwareRenderer::present_rgb565(const SDL_Rect& destination) {
  if (!texture_ready()) return;
  if (SDL_UpdateTexture(texture_, nullptr, pixels_.data(), static_cast<int>(width_ * 2)) != 0) return;
  // The whole canvas is cleared in every frame, because SDL does not promise to keep its contents
  // after a present. The clear also paints the black bars around the destination.
  if (SDL_SetRenderDrawColor(canvas_, 0, 0, 0, 255) != 0 || SDL_RenderClear(canvas_) != 0) {
    qel_core::fatal_stop(SDL_GetError());
  }
  SDL_RenderCopy(canvas_, texture_, nullptr, &destination);  // a failed copy leaves the bars
  SDL_RenderPresent(canvas_);
}

// Stretches the frame straight onto the window surface. Each false return comes before the first
// pixel is written, so present() can fall back to the SDL path with nothing half drawn.
bool SoftwareRenderer::present_to_window_surface(const SDL_Rect& destination) {
  // SDL's software renderer draws straight onto the window surface: what it
  // still has queued (a clear, say) lands there before the frame does.
  if (SDL_RenderFlush(canvas_) != 0) return false;
  SDL_Surface* surface = SDL_GetWindowSurface(window_.get());
  if (surface == nullptr || surface->pixels == nullptr) return false;
  const std::uint32_t format = surface->format->format;
  // The colours are worked out once for each change of format. An empty answer for a format that
  // is not supported is kept too, so the following frames are turned away without asking again.
  if (window_colours_format_ != format) {
    window_colours_ = sw_present::window_colours(format);
    window_colours_format_ = format;
  }
  if (!window_colours_) return false;
  // The pool is made by the first frame that needs it, so a run that never stretches this way
  // starts no threads for it.
  if (!show_pool_) show_pool_.emplace(sw_present::show_threads());
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return false;
  sw_present::show({pixels_, width_, height_}, *window_colours_,
                   {static_cast<std::byte*>(surface->pixels), static_cast<std::size_t>(surface->pitch),
                    static_cast<std::uint32_t>(surface->w), static_cast<std::uint32_t>(surface->h)},
                   {destination.x, destination.y, destination.w, destination.h}, &*show_pool_);
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  SDL_UpdateWindowSurface(window_.get());  // a failed update shows the next frame
  return true;
}

void SoftwareRenderer::present() {
  flush();
  if (dump_folder_) write_frame_dump();
  // Nobody sees a hidden window (a hidden run's): the frame stays in the back
  // buffer, where captures and frame dumps read it.
  if ((SDL_GetWindowFlags(window_.get()) & SDL_WINDOW_HIDDEN) != 0) return;
  // With this limit a position plus a size is at most 2 x (2^30 - 1) = 2147483646, which still
  // fits the int fields of an SDL_Rect.
  constexpr std::int64_t LIMIT = (std::int64_t{1} << 30) - 1;
  const SDL_Rect destination{
      static_cast<int>(std::clamp<std::int64_t>(layout_.x, -(LIMIT + 1), LIMIT)),
      static_cast<int>(std::clamp<std::int64_t>(layout_.y, -(LIMIT + 1), LIMIT)),
      static_cast<int>(std::clamp<std::int64_t>(layout_.width, 1, LIMIT)),
      static_cast<int>(std::clamp<std::int64_t>(layout_.height, 1, LIMIT)),
  };
  // SDL stretches an RGB565 texture onto a processor-drawn window of another
  // format one pixel at a time: such a frame is stretched here instead,
  // straight onto the window surface, in the colours SDL's stretch gives. A
  // frame shown at its own size (in the colours of SDL's plain conversion,
  // whose greens differ a little) or by a graphics card goes to SDL in RGB565.
  const bool stretched =
      static_cast<std::uint32_t>(destination.w) != width_ || static_cast<std::uint32_t>(destination.h) != height_;
  // The direct way is tried only for a stretched frame on SDL's software canvas; if it declines,
  // the same frame goes through the texture.
  if (software_canvas_ && stretched && present_to_window_surface(destination)) return;
  present_rgb565(destination);
}

// Flushes so that queued primitives are in the picture, then expands each pixel to four bytes with
// full alpha. The size is that of the back buffer, not of the window, and the flag passed in has
// no effect.
std::optional<CapturedFrame> SoftwareRenderer::capture_frame(bool) {
  flush();
  CapturedFrame frame;
  frame.width = width_;
  frame.height = height_;
  frame.rgba.reserve(pixels_.size() * 4);
  for (std::uint16_t p : pixels_) {
    const sw_frame_dump::Rgb8 c = sw_frame_dump::expand(p);
    frame.rgba.insert(frame.rgba.end(), {c.r, c.g, c.b, 255});
  }
  return frame;
}

void SoftwareRenderer::resize(std::uint32_t width, std::uint32_t height) {
  window_width_ = std::max<std::uint32_t>(width, 1);
  window_height_ = std::max<std::uint32_t>(height, 1);
  update_render_viewport();
}

// No flush is needed here: queued records hold finished corners, and a painter frame that still
// waits has its own copy of the scene it was prepared with.
void SoftwareRenderer::set_camera(const camera::Camera& camera) {
  camera_position_ = camera.position;
  lens_fov_y_ = camera.fov_y;
  lens_offset_ = camera.projection_offset;
  camera_present_ = true;
  const camera::CameraRows rows = camera::camera_rows(camera);
  view_rotation_ = {rows.right[0], rows.right[1], rows.right[2], rows.up[0],  rows.up[1],
                    rows.up[2],    rows.back[0],  rows.back[1],  rows.back[2]};
}

// The kind tells on from off, because the value cannot: a phase of 0 is an effect too.
void SoftwareRenderer::set_projection_effect(std::optional<std::uint32_t> phase) {
  projection_effect_kind_ = phase ? 1 : 0;
  projection_effect_value_ = phase.value_or(0);
}

void SoftwareRenderer::set_scene_projection_authority(const SceneProjectionAuthority& authority) {
  authority_ = authority;
}
SceneProjectionAuthority SoftwareRenderer::scene_projection_authority() const { return authority_; }

// The software backend's fog comes only from the world model fog.
void SoftwareRenderer::set_fog(bool, float, float, std::array<float, 3>) {}

void SoftwareRenderer::set_world_model_fog(const WorldModelFog& fog) { world_model_fog_ = fog; }

// Outside a world scene the fog is reported as off with its other values intact. The stored fog is
// not touched, so it is back at the next world scene.
WorldModelFog SoftwareRenderer::world_model_fog() const {
  if (world_scene_) return world_model_fog_;
  WorldModelFog off = world_model_fog_;
  off.enabled = 0;
  return off;
}

WorldModelFog SoftwareRenderer::retained_world_model_fog() const { return world_model_fog_; }

// Raw distances count 256 to the unit: a near_raw of 2560 gives a plane at 10.0.
std::optional<FogPlanes> SoftwareRenderer::world_fog_planes() const {
  if (!world_scene_ || !world_model_fog_.on()) return std::nullopt;
  return FogPlanes{static_cast<float>(world_model_fog_.near_raw) / 256.0f,
                   static_cast<float>(world_model_fog_.far_raw) / 256.0f};
}

void SoftwareRenderer::set_native_world_viewport(const NativeWorldViewport& viewport) { native_viewport_ = viewport; }

std::pair<std::uint32_t, std::uint32_t> SoftwareRenderer::viewport_size() const { return {width_, height_}; }
UiSubmissionPolicy SoftwareRenderer::ui_submission_policy() const { return ui_policy_; }
void SoftwareRenderer::set_ui_submission_policy(UiSubmissionPolicy policy) { ui_policy_ = policy; }
float SoftwareRenderer::authored_pixel_scale() const { return 1.0f; }

std::expected<void, std::string> SoftwareRenderer::set_display(const window::display::DisplayRequest& request) {
  auto outcome = window::display::apply_display(window_.get(), request);
  int w = 0, h = 0;
  // The size is read again whether or not the request succeeded, because the window may have
  // changed all the same. If it cannot be read, the old layout stays, and the outcome of the
  // request is returned either way.
  if (SDL_GetRendererOutputSize(canvas_, &w, &h) == 0) {
    window_width_ = static_cast<std::uint32_t>(std::max(w, 1));
    window_height_ = static_cast<std::uint32_t>(std::max(h, 1));
    update_render_viewport();
  }
  return outcome;
}

std::optional<std::int32_t> SoftwareRenderer::display_index() const {
  return window::display::display_index_of(window_.get());
}

window::WindowPlacement SoftwareRenderer::window_placement() const {
  return window::display::placement_of(window_.get());
}

// The flush draws what was queued under the old setting. While a dump folder is set, frames count
// as seen whatever the caller asks, so the dumps do not come out empty.
void SoftwareRenderer::set_frames_unseen(bool unseen) {
  flush();
  unseen_ = unseen && !dump_folder_;
}

// Only the authored height shapes the back buffer: 200 gives 267 x 200, whatever width comes with
// it.
void SoftwareRenderer::set_scaling_mode(config::ImageScaling scaling, std::uint32_t authored_width,
                                        std::uint32_t authored_height) {
  scaling_mode_ = static_cast<std::uint8_t>(scaling);
  logical_width_ = std::max<std::uint32_t>(authored_width, 1);
  logical_height_ = std::max<std::uint32_t>(authored_height, 1);
  update_render_viewport();
}

// ---- Textures, sprites and overlays ---------------------------------------------

OwnedMaterial SoftwareRenderer::image_material(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                               std::uint32_t height, std::uint16_t flags) {
  // The indexed form is tried first. An image that cannot take it yields nothing and is kept as
  // raw colours instead.
  if (auto indexed = OwnedMaterial::indexed_from_rgba(rgba, width, height, flags)) return std::move(*indexed);
  return OwnedMaterial::raw_from_rgba(rgba, width, height, flags);
}

std::optional<TextureId> SoftwareRenderer::create_texture(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                          std::uint32_t height) {
  return store_.insert(OwnedMaterial::raw_from_rgba(rgba, width, height, 0));
}

std::optional<TextureId> SoftwareRenderer::create_indexed_model_texture(
    const IndexedModelTextureDescription& description) {
  std::vector<std::uint16_t> palette;
  palette.reserve(description.palette.size() / 4);
  // Palette entries are four bytes long and the fourth is not read. A tail shorter than a whole
  // entry is skipped, so the loop never reads past the end.
  for (std::size_t at = 0; at + 4 <= description.palette.size(); at += 4) {
    palette.push_back(
        software::rgb565(description.palette[at], description.palette[at + 1], description.palette[at + 2]));
  }
  return store_.insert(OwnedMaterial::indexed(description.indices, description.width, description.height,
                                              std::make_shared<const std::vector<std::uint16_t>>(std::move(palette)),
                                              description.mask_zero ? software::MATERIAL_COLOUR_KEY : 0));
}

// Copies a sprite's texels into rows of a fixed length, whatever its own width. Columns beyond the
// widest row a material holds are left out, and texels missing from short data stay zero. The
// direct flag is set or cleared to match the texels present, so a wrong flag in the source cannot
// make indexes be read as colours.
std::optional<TextureId> SoftwareRenderer::create_native_sprite(std::shared_ptr<const NativeSpriteSource> source) {
  if (!source) return std::nullopt;
  const std::size_t width = source->width, height = source->height;
  std::vector<std::uint8_t> rows(height * software::MATERIAL_ROW_BYTES, 0);
  software::Palette palette;
  std::uint16_t flags = source->flags;
  if (const auto* indexed = std::get_if<NativeSpriteSource::Indexed>(&source->texels)) {
    const std::size_t n = std::min<std::size_t>(width, software::MAX_PALETTE_WIDTH);
    for (std::size_t r = 0; r < height; ++r) {
      const std::size_t from = r * width;
      if (from >= indexed->indexes.size()) break;
      const std::size_t count = std::min(n, indexed->indexes.size() - from);
      std::copy_n(indexed->indexes.begin() + static_cast<std::ptrdiff_t>(from), count,
                  rows.begin() + static_cast<std::ptrdiff_t>(r * software::MATERIAL_ROW_BYTES));
    }
    palette = indexed->palette;
    flags = static_cast<std::uint16_t>(flags & ~software::MATERIAL_DIRECT);
  } else {
    const auto& direct = std::get<NativeSpriteSource::Direct>(source->texels);
    const std::size_t n = std::min<std::size_t>(width, software::MAX_DIRECT_WIDTH);
    for (std::size_t r = 0; r < height; ++r) {
      for (std::size_t c = 0; c < n; ++c) {
        const std::size_t from = r * width + c;
        const std::uint16_t texel = from < direct.texels.size() ? direct.texels[from] : 0;
        // Two bytes for each texel, low byte first: 0xF81F is stored as 1F F8.
        rows[r * software::MATERIAL_ROW_BYTES + 2 * c] = static_cast<std::uint8_t>(texel);
        rows[r * software::MATERIAL_ROW_BYTES + 2 * c + 1] = static_cast<std::uint8_t>(texel >> 8);
      }
    }
    flags = static_cast<std::uint16_t>(flags | software::MATERIAL_DIRECT);
  }
  return store_.insert(
      OwnedMaterial::from_rows(std::move(rows), std::move(palette), flags, source->width, source->height));
}

// Flushes before freeing, as records still in the queue may name this texture.
void SoftwareRenderer::destroy_texture(TextureId texture) {
  flush();
  store_.free(texture);
  derived_.forget(texture, store_);
}

// Draws one record into the back buffer at once, on top of everything queued so far. A temporary
// material gets its handle only here, so the handle is written into the record now: at byte 0 for
// a sprite, at byte 16 for a quad. It can be freed right after the draw, because no queued record
// refers to it.
void SoftwareRenderer::draw_now(FillSlot slot, std::span<std::uint8_t> record, std::optional<OwnedMaterial> temporary) {
  flush();
  std::optional<TextureId> temporary_handle;
  if (temporary) {
    temporary_handle = store_.insert(std::move(*temporary));
    switch (slot) {
      case FillSlot::Sprite:
        software::RecordWriter(record).u32(0, *temporary_handle);
        break;
      case FillSlot::TexturedQuad:
        software::RecordWriter(record).u32(16, *temporary_handle);
        break;
      default:
        qel_core::fatal_stop("only sprites and textured quads are drawn at once");
    }
  }
  // The sprite clip holds for this one draw. The whole buffer is put back afterwards, or the next
  // flush would cut the world's primitives to the sprite's clip.
  raster_.clip = sprite_clip_.value_or(whole_buffer());
  raster_.draw(slot, record, target(), store_, word_images_);
  raster_.clip = whole_buffer();
  if (temporary_handle) store_.free(*temporary_handle);
}

// The record is four corners of two 16-bit values each, 16 bytes together, then the material
// handle. A handle of 0 passed with a temporary material is only a placeholder that draw_now()
// overwrites.
void SoftwareRenderer::draw_quad_now(const ScreenQuad& corners, std::uint32_t material,
                                     std::optional<OwnedMaterial> temporary) {
  std::array<std::uint8_t, 24> record{};
  software::RecordWriter writer(record);
  for (std::size_t i = 0; i < 4; ++i) writer.corner(i, low16(corners[i][0]), low16(corners[i][1]));
  writer.u32(16, material);
  draw_now(FillSlot::TexturedQuad, record, std::move(temporary));
}

void SoftwareRenderer::draw_sprite(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                   std::int32_t x, std::int32_t y) {
  draw_material_sprite(rgba, width, height, x, y, 0);
}

void SoftwareRenderer::draw_material_sprite(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                            std::uint32_t height, std::int32_t x, std::int32_t y, std::uint8_t blend) {
  if (unseen_) return;
  if (width == 0 || height == 0) return;
  const std::uint16_t flags = blend_flags(blend);
  if (blend == 1) {
    const auto right = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{x} + width, INT32_MAX));
    const auto bottom = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{y} + height, INT32_MAX));
    draw_quad_now({{{x, y}, {right, y}, {right, bottom}, {x, bottom}}}, 0, image_material(rgba, width, height, flags));
    return;
  }
  // A sprite record holds 16-bit positions: one that does not fit lies wholly
  // off the frame (materials are at most 1024 texels wide), so nothing shows.
  if (x < INT16_MIN || x > INT16_MAX || y < INT16_MIN || y > INT16_MAX) {
    // The queue is drawn here as draw_now() would have done, so leaving out the sprite does not
    // change when earlier draws reach the buffer.
    flush();
    return;
  }
  // Bytes 0 to 3 stay zero until draw_now() writes the handle of the temporary material there.
  std::array<std::uint8_t, 8> record{};
  software::RecordWriter writer(record);
  writer.i16(4, static_cast<std::int16_t>(x));
  writer.i16(6, static_cast<std::int16_t>(y));
  draw_now(FillSlot::Sprite, record, OwnedMaterial::raw_from_rgba(rgba, width, height, flags));
}

void SoftwareRenderer::draw_material_sprite_quad(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                 std::uint32_t height, const ScreenQuad& corners, std::uint8_t blend) {
  if (unseen_) return;
  if (width == 0 || height == 0) return;
  draw_quad_now(corners, 0, image_material(rgba, width, height, blend_flags(blend)));
}

void SoftwareRenderer::draw_native_sprite_quad(TextureId texture, const ScreenQuad& corners) {
  if (unseen_) return;
  draw_quad_now(corners, texture, std::nullopt);
}

// What is queued is drawn before the clip changes. The clip is measured against the present
// buffer, so begin_scene() and a new render size both drop it, and a caller has to set it again
// after them.
void SoftwareRenderer::set_sprite_clip(std::optional<ClipRect> clip) {
  flush();
  if (!clip) {
    sprite_clip_.reset();
    return;
  }
  sprite_clip_ = sw_backend::sprite_clip(*clip, width_, height_);
}

// Stretches an image over the whole back buffer by picking the nearest earlier texel, with no
// regard to the sprite clip or to alpha. From 200 rows to 480, row 479 reads 479 x 200 / 480 =
// 199. The minimum with the last row and column keeps the index inside the image.
void SoftwareRenderer::draw_fullscreen(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  if (unseen_) return;
  flush();
  if (rgba.empty() || width == 0 || height == 0 || pixels_.empty()) return;
  for (std::uint32_t by = 0; by < height_; ++by) {
    // Products in 32 bits, as the first release took them.
    const std::uint32_t sy = std::min(static_cast<std::uint32_t>(by * height) / height_, height - 1);
    for (std::uint32_t bx = 0; bx < width_; ++bx) {
      const std::uint32_t sx = std::min(static_cast<std::uint32_t>(bx * width) / width_, width - 1);
      const std::size_t at = (std::size_t{sy} * width + sx) * 4;
      // Only three bytes of a texel are read, so the last one may lack its alpha. Where the data
      // is too short, the pixel keeps its old colour.
      if (at + 3 > rgba.size()) continue;
      pixels_[std::size_t{by} * width_ + bx] = pack_bytes(rgba[at], rgba[at + 1], rgba[at + 2]);
    }
  }
}

// Mixes one colour into the entire buffer in whole bytes, rounding down: with a weight of 51,
// black over a white channel leaves 255 x 204 / 255 = 204. The weight is at most 255, so 255 - a
// cannot wrap below zero.
void SoftwareRenderer::draw_color_overlay(float red, float green, float blue, float alpha) {
  if (unseen_) return;
  flush();
  if (alpha < 0.001f || pixels_.empty()) return;
  const std::uint32_t a = saturating_cast<std::uint8_t>(std::min(alpha, 1.0f) * 255.0f);
  const std::uint32_t r = channel_byte(red), g = channel_byte(green), b = channel_byte(blue);
  for (std::uint16_t& p : pixels_) {
    const sw_frame_dump::Rgb8 c = sw_frame_dump::expand(p);
    p = pack_bytes((c.r * (255 - a) + r * a) / 255, (c.g * (255 - a) + g * a) / 255, (c.b * (255 - a) + b * a) / 255);
  }
}

// ---- World passes: ground and water, models, world sprites ------------------------

namespace terrain = software::terrain;

// Builds the scene that both the ground and the water are drawn from, which keeps them on the same
// camera, projection and fog. Callers must have checked that native_viewport_ is set. The scene
// points into grid and inputs, so it may not outlive either.
terrain::GroundScene SoftwareRenderer::ground_scene(const qel_formats::terrain::TerrainGrid& grid,
                                                    const WaterInputs& inputs) const {
  terrain::GroundScene scene;
  scene.grid = &grid;
  scene.light_words = inputs.light_words;
  for (std::size_t k = 0; k < 3; ++k) scene.camera[k] = low16(native_viewport_->camera_raw[k]);
  scene.column_offset = inputs.column_offset;
  scene.light = inputs.light ? &*inputs.light : nullptr;
  scene.water_level = grid.shade_sea_level();
  scene.water_depth_range = grid.shade_depth();
  scene.tiles.sprites = inputs.tiles;
  scene.row_width = inputs.row_width;
  scene.row_budget = inputs.row_budget;
  scene.fog_colour = software::model::fog_colour_word(world_model_fog_.color);
  terrain::GroundProjection& p = scene.projection;
  p.rotation = native_viewport_->rotation_q31;
  const NativeProjection native = native_projection(authority_);
  p.scale_x = native.focal_x;
  p.scale_y = native.focal_y;
  p.centre_x = native.centre_x;
  p.centre_y = native.centre_y;
  p.width = static_cast<std::int32_t>(std::min<std::uint32_t>(native.width, INT32_MAX));
  p.height = static_cast<std::int32_t>(std::min<std::uint32_t>(native.height, INT32_MAX));
  p.effect = projection_effect_kind_ == 1;
  p.phase = projection_effect_value_;
  const WorldModelFog& fog = world_model_fog_;
  // A near distance at or beyond the far one gives fog no range to grow over, so such a fog leaves
  // the projection's fog fields as they were.
  if (world_scene_ && fog.on() && fog.near_raw < fog.far_raw) {
    p.fog_near = fog.near_raw;
    p.fog_far = fog.far_raw;
    p.fog_step = terrain::fog_scale(fog.near_raw, fog.far_raw);
  }
  return scene;
}

// Queues the ground and keeps in water_inputs_ what draw_water() needs later. The old inputs are
// dropped before the checks and new ones made only after them, so a frame whose ground fails a
// check gets no water either, instead of water with stale inputs.
void SoftwareRenderer::draw_terrain(const qel_formats::terrain::TerrainGrid& grid, std::span<const std::uint8_t>,
                                    const TerrainFrames* frames, const TerrainLightWindow* light,
                                    std::uint32_t elapsed_us) {
  settle_models();
  // Comes before the test for unseen frames, so the ground's wobble keeps time while nothing is
  // drawn.
  infection_.advance(elapsed_us);
  water_inputs_.reset();
  if (unseen_) return;  // and so no water either
  queue_has_content_ = true;
  // The ground is drawn from the native terrain sprites, in the native world
  // viewport, under a native projection.
  if (frames == nullptr || !frames->native_sprites || frames->native_sprites->empty() || !native_viewport_ ||
      projects_with_camera(authority_) || grid.cells.size() != qel_formats::terrain::CELL_COUNT) {
    return;
  }
  // A tile whose material is gone would stop the flush: such frames draw nothing.
  const std::vector<std::uint64_t>& sprites = *frames->native_sprites;
  if (!std::all_of(sprites.begin(), sprites.end(),
                   [&](std::uint64_t s) { return store_.get(static_cast<std::uint32_t>(s)) != nullptr; })) {
    return;
  }
  WaterInputs& inputs = water_inputs_.emplace();
  // The light window is copied, because draw_water() reads it in a later call, when the caller's
  // pointer may no longer hold.
  if (light != nullptr) inputs.light = *light;
  // The light levels of the ground are the level's fog-gradient words: a palette row in each top byte.
  inputs.light_words = frames->fog_gradient;
  inputs.tiles = sprites;
  inputs.row_width = std::clamp<std::uint32_t>(frames->view_depth, 3, terrain::MAX_ROW_POINTS);
  inputs.row_budget = frames->view_width / 2;
  inputs.column_offset = terrain::column_start_offset(native_viewport_->rotation_q31[7]);

  terrain::GroundScene scene = ground_scene(grid, inputs);
  // These are set here and not in ground_scene(), so the scene built for the water goes without
  // them.
  scene.wobble = &infection_;
  scene.transitions = frames->combinations;
  scene.backdrop_colour = static_cast<std::uint16_t>(frames->native_key_colour);
  if (auto drawn = terrain::draw_ground(scene, queue_, store_); !drawn) {
    report_queue_error(drawn.error(), QueueReport::Ground);
  }
}

// Must follow a draw_terrain() of the same scene that got past its checks; without its inputs
// nothing is drawn. The inputs are not used up by this. The sea level has to be finite, since it
// is converted to a raw 16-bit height.
void SoftwareRenderer::draw_water(const qel_formats::terrain::TerrainGrid& grid, float sea_level, std::array<float, 3>,
                                  std::uint64_t wave_clock, const WaterFrames*) {
  settle_models();
  queue_has_content_ = true;
  if (!water_inputs_ || !native_viewport_ || projects_with_camera(authority_) ||
      grid.cells.size() != qel_formats::terrain::CELL_COUNT || !std::isfinite(sea_level)) {
    return;
  }
  const terrain::GroundScene scene = ground_scene(grid, *water_inputs_);
  const software::water::WaterInput input{low16(qel_formats::fixed_math::raw_from_world(sea_level)),
                                          static_cast<std::uint32_t>(wave_clock), true, terrain::WATER_TILE_BASE};
  if (auto drawn = software::water::draw_water(scene, input, queue_, store_); !drawn) {
    report_queue_error(drawn.error(), QueueReport::Water);
  }
}

// A flat body is prepared and put into the queue within this call. Any other body goes onto the
// painter stack with its program and is emitted in parts, so that children and billboards can come
// between its primitives. The first error is kept in result and reported once at the end; the
// later steps still run, so the stack stays in step with the calls.
void SoftwareRenderer::draw_model_body(const ModelBodySubmission& body) {
  if (unseen_) return;
  sw_model::BackendMaterials materials(store_, derived_);
  const auto scene = model_scene(body.admission_mode);
  software::QueueResult result;
  if (body.painter_placement == PAINTER_FLAT) {
    const bool prepared = scene && sw_model::prepare_model_body(body, *scene, materials, flat_node_, prepare_scratch_);
    // Earlier models leave the stack before the ordered run of this body is entered, so their
    // primitives do not end up in it.
    if (auto settled = painter_.settle(queue_); !settled) result = settled;
    enter_ordered_run(body.ordered_run_mode, body.ordered_run_key);
    if (prepared) {
      if (auto emitted = flat_node_.emit_all(queue_); !emitted && result) result = emitted;
    }
  } else {
    // The spare frame is filled while the parent is still on top of the stack. It becomes the top
    // only through push_spare(), after the parent has run up to the attach key.
    sw_painter::PainterStack::Frame& frame = painter_.spare();
    frame.has_node = scene && sw_model::prepare_model_body(body, *scene, materials, frame.node, prepare_scratch_);
    frame.program.assign(body.painter_program.begin(), body.painter_program.end());
    if (scene) frame.scene = *scene;
    frame.rotation = body.basis;
    frame.position = body.origin;
    frame.scale_factor = body.scale / 100.0f;
    close_ordered_run();
    // The lowest bit of the placement marks a child. With an empty stack there is no parent to
    // attach to, so the body is then treated as a root, and a root first settles whatever is on
    // the stack.
    if ((body.painter_placement & 1u) != 0 && !painter_.empty()) {
      // A child: its parent's primitives up to the child's attach point come first.
      if (painter_.top().awaiting_billboards) result = painter_.attach_billboards(queue_, false, billboards_scratch_);
      if (auto ran = painter_.run(queue_, sw_painter::RunMode::ThroughKey, body.attach_key); !ran && result) {
        result = ran;
      }
    } else if (auto settled = painter_.settle(queue_); !settled) {
      result = settled;
    }
    // Pushed even when the body could not be prepared, with has_node false, so that the matching
    // end_model_node() ends this frame and not its parent's.
    painter_.push_spare();
  }
  queue_has_content_ = true;
  if (!result) report_queue_error(result.error(), QueueReport::Models);
}

// Billboards go to the node on top of the stack if it waits for them; otherwise they stand alone,
// and the stack is settled before they are queued.
void SoftwareRenderer::draw_model_billboards(const ModelBillboardSubmission& submission) {
  if (unseen_) return;
  sw_model::BackendMaterials materials(store_, derived_);
  const auto scene = model_scene(submission.admission_mode);
  const bool prepared =
      scene && sw_model::prepare_billboards(submission, *scene, materials, billboards_scratch_, prepare_scratch_);
  software::QueueResult result;
  if (!painter_.empty() && painter_.top().awaiting_billboards) {
    // Called even when nothing was prepared, with prepared false, so the waiting node still gets
    // its answer.
    result = painter_.attach_billboards(queue_, prepared, billboards_scratch_);
  } else {
    result = painter_.settle(queue_);
    enter_ordered_run(submission.ordered_run_mode, submission.ordered_run_key);
    if (prepared) {
      if (auto emitted = billboards_scratch_.emit_all(queue_); !emitted && result) result = emitted;
    }
  }
  queue_has_content_ = true;
  if (!result) report_queue_error(result.error(), QueueReport::Models);
}

// Each body that went onto the painter stack needs this call. A flat body does not, as nothing of
// it stays there.
void SoftwareRenderer::end_model_node() {
  if (unseen_) return;
  const software::QueueResult ended = painter_.end_node(queue_);
  queue_has_content_ = true;
  if (!ended) report_queue_error(ended.error(), QueueReport::Models);
}

void SoftwareRenderer::draw_additive_sprite_at_depth(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                     std::uint32_t height, std::int32_t x, std::int32_t y, float depth,
                                                     float, float) {
  if (unseen_) return;
  if (width == 0 || height == 0) return;
  settle_models();
  // The factor sets the units of the key, which has to compare with the other keys of the scene: a
  // depth of 2.5 gives 640 in a world scene and 250 elsewhere.
  const std::int32_t key = saturating_cast<std::int32_t>(depth * (world_scene_ ? 256.0f : 100.0f));
  // The material lives until the flush that draws it.
  const TextureId material = store_.insert(image_material(rgba, width, height, software::MATERIAL_ADDITIVE));
  // Listed before the push, so the material is freed by the next flush even if the queue has no
  // room for the record.
  pending_destructions_.push_back(material);
  queue_has_content_ = true;
  auto payload = queue_.push(FillSlot::TexturedQuad, key, 24);
  if (!payload) {
    report_queue_error(payload.error(), QueueReport::Models);
    return;
  }
  const std::int64_t right = std::int64_t{x} + width, bottom = std::int64_t{y} + height;
  software::RecordWriter record(*payload);
  record.corner(0, low16(x), low16(y));
  record.corner(1, low16(right), low16(y));
  record.corner(2, low16(right), low16(bottom));
  record.corner(3, low16(x), low16(bottom));
  record.u32(16, material);
  record.u32(20, software::MATERIAL_TRANSLUCENT);
}

// A sprite takes the native path only if the scene has a projection authority, the native viewport
// is set and its kind is not floating. The first queue error ends the batch, so the sprites after
// it are dropped.
void SoftwareRenderer::draw_world_sprites(std::span<const WorldSprite> sprites) {
  if (unseen_) return;
  settle_models();
  const auto scene = model_scene(0);
  if (!scene || scene->native_tag == 2) return;
  queue_has_content_ = true;
  software::QueueResult result;
  for (const WorldSprite& sprite : sprites) {
    if (scene->authority && native_viewport_ && sprite.kind != WORLD_SPRITE_FLOATING) {
      draw_native_world_sprite(*scene, sprite, result);
    } else {
      draw_floating_world_sprite(*scene, sprite, result);
    }
    if (!result) {
      report_queue_error(result.error(), QueueReport::Sprites);
      return;
    }
  }
}

// Projects the sprite's centre in raw units, sizes an upright quad by its depth and queues it; an
// odd kind also gets a shadow. A sprite that cannot be seen returns with result untouched, so the
// batch goes on, and only a failed push sets an error.
void SoftwareRenderer::draw_native_world_sprite(const software::model::ModelScene& scene, const WorldSprite& sprite,
                                                software::QueueResult& result) {
  namespace fm = qel_formats::fixed_math;
  terrain::GroundProjection p = scene.projection;
  p.rotation = scene.rotation_q31;
  std::array<std::int32_t, 3> offset{};
  // The differences wrap in 16 bits, so a sprite just across the edge of the coordinate range
  // still counts as near the camera.
  for (std::size_t k = 0; k < 3; ++k) offset[k] = low16(std::int32_t{sprite.position_raw[k]} - scene.camera_raw[k]);
  const std::array<std::int32_t, 3> view = p.rotate(offset);
  const std::int32_t depth = view[2];
  // Turns away what is behind the camera or too close before anything is divided by the depth, and
  // what the fog would hide completely.
  if (depth < 64 || depth >= sprite.fog_far_raw) return;
  p.fog_near = sprite.fog_near_raw;
  p.fog_far = sprite.fog_far_raw;
  p.fog_step = terrain::fog_scale(sprite.fog_near_raw, sprite.fog_far_raw);
  const terrain::Projected centre = p.finish(view[0], view[1], depth);

  // Half sizes from the material's size at the sprite's scale, seen at its depth.
  const software::OwnedMaterial* shape = store_.get(sprite.texture);
  const std::int32_t w = shape != nullptr ? shape->width() : 1, h = shape != nullptr ? shape->height() : 1;
  const std::int32_t divisor = fm::wrap_mul(depth, std::int32_t{512});
  // With a scale of 256, a size of 64, a focal value of 65536 and a depth of 256, the half size is
  // 64 x 65536 / 131072 = 32. Twice the depth gives 16.
  const auto half = [&](std::int32_t size, std::int32_t focal) {
    if (divisor == 0) return std::int32_t{0};
    return fm::wrap_div(fm::wrap_mul(fm::floor_shr(fm::wrap_mul(sprite.scale, size), 8), focal), divisor);
  };
  std::int32_t hw = half(w, p.scale_x), hh = half(h, p.scale_y);
  if ((sprite.flags & WORLD_SPRITE_AT_LEAST_A_PIXEL) != 0) {
    hw = std::max(hw, 1);
    hh = std::max(hh, 1);
  }
  // Half sizes may be as large as 32 bits hold: sums are taken in 64 bits.
  const std::int64_t x = centre.x, y = centre.y, half_w = hw, half_h = hh;
  const std::int64_t vw = p.width, vh = p.height;
  constexpr std::uint8_t OUTSIDE =
      terrain::OUT_LEFT | terrain::OUT_RIGHT | terrain::OUT_ABOVE | terrain::OUT_BELOW | terrain::OUT_NEAR;
  // The unsigned comparisons test both sides at once, as a negative sum turns into a huge number.
  // With a width of 640 and a half width of 32, x -20 gives 12 < 704 and is kept, while x -40
  // gives -8 and fails. The other two tests hold x between -1600 and 960 in that case.
  if ((centre.outcode & OUTSIDE) != 0) {
    // A centre off the screen still draws a sprite that reaches onto it.
    const bool reaches = std::abs(x + (vw >> 1)) <= 2 * vw && std::abs(y + (vh >> 1)) <= 2 * vh &&
                         static_cast<std::uint32_t>(x + half_w) < static_cast<std::uint32_t>(vw + 2 * half_w) &&
                         static_cast<std::uint32_t>(y + half_h) < static_cast<std::uint32_t>(vh + 2 * half_h);
    if (!reaches) return;
  }
  const auto material =
      derived_.face_material(store_, sprite.texture, sw_model::material_flags(sprite.blend & 3u, sprite.shade_level));
  if (!material) return;
  // Mirroring swaps the screen edges and leaves the texels alone, so one material serves both
  // directions.
  std::int64_t left = x - half_w, right = x + half_w;
  if ((sprite.flags & WORLD_SPRITE_MIRRORED) != 0) std::swap(left, right);
  const bool centred = (sprite.flags & WORLD_SPRITE_CENTRED) != 0;
  // A sprite that is not centred stands on its projected point: y 200 with a half height of 30
  // covers 140 to 200, where a centred one covers 170 to 230.
  const std::int64_t top = centred ? y - half_h : y - 2 * half_h, bottom = centred ? y + half_h : y;
  const bool fogged = depth >= sprite.fog_near_raw;
  const std::uint32_t fog_colour = software::model::fog_colour_word(world_model_fog_.color);
  // A fogged record is 8 bytes longer, for the fog colour at byte 24 and the fog amount at byte
  // 28, so the slot and the length must change together.
  auto payload = queue_.push(fogged ? FillSlot::TexturedFogQuad : FillSlot::TexturedQuad,
                             fm::wrap_add(depth, std::int32_t{sprite.depth_bias}), fogged ? 32 : 24);
  if (!payload) {
    result = std::unexpected(payload.error());
    return;
  }
  software::RecordWriter record(*payload);
  record.corner(0, low16(left), low16(top));
  record.corner(1, low16(right), low16(top));
  record.corner(2, low16(right), low16(bottom));
  record.corner(3, low16(left), low16(bottom));
  record.u32(16, *material);
  if (fogged) {
    record.u32(24, fog_colour);
    // The multiplication copies the fog value into all four bytes: 0x40 becomes 0x40404040.
    record.u32(28, centre.fog * 0x01010101u);
  }
  if ((sprite.kind & 1u) == 0) return;

  // Its shadow: a sliver along the ground under it, as wide as the shadow's
  // size seen at the sprite's depth.
  std::int32_t s = fm::floor_shr(fm::wrap_div(fm::wrap_mul(fm::wrap_mul(std::int32_t{sprite.shadow_size}, p.scale_x),
                                                           std::int32_t{sprite.shadow_half_length}),
                                              depth),
                                 9);
  // A half width of 0 would put both ends on the same point, so even a distant shadow keeps some
  // width.
  if (s == 0) s = 1;
  // The ground height is taken relative to the camera and wrapped just like the sprite's own
  // offset. Both ends lie at this height, s to either side of the sprite along x.
  const std::int32_t ground = low16(std::int32_t{sprite.shadow_ground_raw} - scene.camera_raw[1]);
  std::array<std::array<std::int32_t, 2>, 2> ends{};
  for (std::size_t e = 0; e < 2; ++e) {
    const std::array<std::int32_t, 3> at = {low16(std::int64_t{offset[0]} + (e == 0 ? -s : s)), ground, offset[2]};
    const std::array<std::int32_t, 3> seen = p.rotate(at);
    // An end too near to project leaves the sprite without its shadow.
    if (seen[2] < 64) return;
    const terrain::Projected end = p.finish(seen[0], seen[1], seen[2]);
    ends[e] = {end.x, end.y};
  }
  const auto [x1, y1] = ends[0];
  const auto [x2, y2] = ends[1];
  // The second long side is the first one moved by a pixel each way, so that a level line still
  // has some area. Ends at (10, 50) and (30, 50) give a = -1 and b = 1, and the other side runs
  // from (29, 51) to (9, 51).
  const std::int32_t a = y1 < y2 ? 1 : -1, b = x1 < x2 ? 1 : -1;
  // The key is one unit deeper than the sprite's depth, without its bias, so a sprite with no bias
  // counts as nearer than its shadow.
  auto shadow = queue_.push(fogged ? FillSlot::FogQuad : FillSlot::FlatQuad, fm::wrap_add(depth, std::int32_t{1}),
                            fogged ? 32 : 24);
  if (!shadow) {
    result = std::unexpected(shadow.error());
    return;
  }
  software::RecordWriter quad(*shadow);
  quad.corner(0, low16(x1), low16(y1));
  quad.corner(1, low16(x2), low16(y2));
  quad.corner(2, low16(x2 + a), low16(y2 + b));
  quad.corner(3, low16(x1 + a), low16(y1 + b));
  quad.u32(16, sprite.shadow_colour);
  quad.u32(20, software::MATERIAL_TRANSLUCENT);
  if (fogged) {
    quad.u32(24, fog_colour);
    quad.u32(28, centre.fog * 0x01010101u);
  }
}

// Draws a sprite given by a floating-point position and a size in world units. Unlike the native
// path it is always centred, casts no shadow, and takes its depth key and fog amount from the
// caller.
void SoftwareRenderer::draw_floating_world_sprite(const software::model::ModelScene& scene, const WorldSprite& sprite,
                                                  software::QueueResult& result) {
  namespace fm = qel_formats::fixed_math;
  const auto finite = [](float v) { return std::isfinite(v); };
  // Values that are not finite, and sizes of zero or less, are dropped before they reach the
  // conversions to integers.
  if (!std::all_of(sprite.position.begin(), sprite.position.end(), finite) || !finite(sprite.width) ||
      !finite(sprite.height) || !(sprite.width > 0.0f) || !(sprite.height > 0.0f)) {
    return;
  }
  const std::array<std::int32_t, 3> view = scene.node_view_raw(sprite.position, sprite.position);
  const software::model::ScreenVertex centre = software::model::project_vertex(scene.projection, view);
  if ((centre.clip & software::model::CLIP_REJECTED) != 0) return;
  const float depth = static_cast<float>(view[2]);
  const auto half = [&](std::int32_t focal, float size) {
    // A focal value of 400, a size of 2 and a depth of 1024 give 400 x 2 x 128 / 1024 = 100 pixels
    // to either side. However far away, a sprite keeps a half size of at least 1.
    return std::max(fm::saturating_f32_to_i32(static_cast<float>(focal) * size * 128.0f / depth), 1);
  };
  const std::int64_t hw = half(scene.projection.scale_x, sprite.width);
  const std::int64_t hh = half(scene.projection.scale_y, sprite.height);
  const std::int64_t x = centre.x(), y = centre.y();
  // Corners beyond the 16-bit screen range are held at its edge.
  const auto clamp16 = [](std::int64_t v) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, INT16_MIN, INT16_MAX));
  };
  const std::array<std::array<std::int16_t, 2>, 4> corners = {{{clamp16(x - hw), clamp16(y - hh)},
                                                               {clamp16(x + hw), clamp16(y - hh)},
                                                               {clamp16(x + hw), clamp16(y + hh)},
                                                               {clamp16(x - hw), clamp16(y + hh)}}};
  std::uint8_t codes = 0;
  for (const auto& [cx, cy] : corners) codes |= software::model::screen_clip(cx, cy, scene.projection);
  if (!terrain::visible(codes)) return;
  const auto material =
      derived_.face_material(store_, sprite.texture, sw_model::material_flags(sprite.blend & 3u, sprite.shade_level));
  if (!material) return;
  const bool fogged = sprite.fogged == 1;
  auto payload =
      queue_.push(fogged ? FillSlot::TexturedFogQuad : FillSlot::TexturedQuad, sprite.depth_key, fogged ? 32 : 24);
  if (!payload) {
    result = std::unexpected(payload.error());
    return;
  }
  software::RecordWriter record(*payload);
  for (std::size_t c = 0; c < 4; ++c) record.corner(c, corners[c][0], corners[c][1]);
  record.u32(16, *material);
  if (fogged) {
    record.u32(24, software::model::fog_colour_word(world_model_fog_.color));
    record.u32(28, sprite.fog_amount * 0x01010101u);
  }
}

}  // namespace qel_render::sw_backend
