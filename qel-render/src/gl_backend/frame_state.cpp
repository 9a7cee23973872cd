/*
 * Computes frame values without issuing GL calls. Only FogState lasts between calls: its two
 * setters write the same live fog fields, so the later call wins, and its readers also require
 * scene_fog. The other functions depend on their arguments alone; the clip conversion takes a
 * logical size and viewport of the kind the layout function returns.
 */
#include "qel_render/gl_backend/frame_state.hpp"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "qel_formats/fixed_math.hpp"
#include "qel_render/projection.hpp"

namespace qel_render::gl_backend {

namespace fm = qel_formats::fixed_math;

Layout lay_out(PixelSize drawable, PixelSize authored, config::ImageScaling scaling) {
  // 64-bit values keep the products by 3 and 4 below from overflowing.
  const std::uint64_t w = drawable.width;
  const std::uint64_t h = drawable.height;
  // An authored size of zero counts as 1, so the logical size derived from it is never zero:
  // height 1 gives (4 + 1) / 3 = 1.
  const std::uint64_t aw = std::max<std::uint32_t>(authored.width, 1);
  const std::uint64_t ah = std::max<std::uint32_t>(authored.height, 1);
  // (4·ah + 1) ÷ 3: 640 for 480, 800 for 600, 1024 for 768, 1440 for 1080.
  const PixelSize four_three_logical{static_cast<std::uint32_t>((4 * ah + 1) / 3), static_cast<std::uint32_t>(ah)};
  switch (scaling) {
    case config::ImageScaling::FourThree: {
      std::uint64_t vw = w;
      // Assumes full width first; the lower bound of 1 matters for a width of 1, where 3 / 4
      // truncates to 0.
      std::uint64_t vh = std::max<std::uint64_t>(3 * w / 4, 1);
      // Compares the aspect ratios without division. For 1920x1080, 5760 > 4320, so the width
      // becomes 1440 and the left margin (1920 - 1440) / 2 = 240.
      if (3 * w > 4 * h) {
        vw = 4 * h / 3;
        vh = h;
      }
      return {{static_cast<std::uint32_t>((w - vw) / 2), static_cast<std::uint32_t>((h - vh) / 2),
               static_cast<std::uint32_t>(vw), static_cast<std::uint32_t>(vh)},
              four_three_logical};
    }
    case config::ImageScaling::Stretched:
      return {{0, 0, drawable.width, drawable.height},
              3 * aw == 4 * ah ? PixelSize{static_cast<std::uint32_t>(aw), static_cast<std::uint32_t>(ah)}
                               : four_three_logical};
    case config::ImageScaling::Native:
      break;
  }
  return {{0, 0, drawable.width, drawable.height}, drawable};
}

void FogState::set_fog(bool on, float near_distance, float far_distance, std::array<float, 3> fog_color) {
  // Only the flag is cleared; the other retained world-model values stay readable.
  world_model_fog.enabled = 0;
  enabled = on;
  color = fog_color;
  // Switching fog off leaves the old distances in place, while the colour is replaced either way.
  if (on) {
    near = near_distance;
    far = far_distance;
  }
}

void FogState::set_world_model_fog(const WorldModelFog& fog) {
  if (fog.on()) {
    enabled = true;
    color = fog.color;
    // Raw distances are in 1/256 units: 76928 becomes 300.5.
    near = static_cast<float>(fog.near_raw) * (1.0f / 256.0f);
    far = static_cast<float>(fog.far_raw) * (1.0f / 256.0f);
  } else {
    color = {0.0f, 0.0f, 0.0f};
    enabled = false;
  }
  // Stored unchanged even when it is off, so the caller's exact flag word survives.
  world_model_fog = fog;
}

WorldModelFog FogState::reported_world_model_fog() const {
  // After set_fog(true, ...) this returns the retained fog with its flag already cleared, so it
  // still reads as off.
  if (scene_fog && enabled) return world_model_fog;
  WorldModelFog off = world_model_fog;
  off.enabled = 0;
  return off;
}

std::optional<FogPlanes> FogState::planes() const {
  if (scene_fog && enabled) return FogPlanes{near, far};
  return std::nullopt;
}

ScissorBox sprite_clip_scissor(const ClipRect& clip, PixelSize logical_size, const Viewport& viewport) {
  const auto sat = [](std::uint32_t v) { return static_cast<std::int32_t>(std::min<std::uint32_t>(v, INT32_MAX)); };
  // Adding in 64 bits and clamping keeps a huge clip position plus size from wrapping negative.
  const auto sum = [](std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::int64_t{a} + b, std::numeric_limits<std::int32_t>::min(), INT32_MAX));
  };
  const std::int32_t lw = sat(logical_size.width);
  const std::int32_t lh = sat(logical_size.height);
  const std::int32_t left = std::clamp(clip.x, 0, lw);
  // Using left as the lower bound prevents a negative width: x = -50 with width 20 ends at -30,
  // which clamps to 0 and leaves an empty box.
  const std::int32_t right = std::clamp(sum(clip.x, clip.width), left, lw);
  const std::int32_t top = std::clamp(clip.y, 0, lh);
  const std::int32_t bottom = std::clamp(sum(clip.y, clip.height), top, lh);

  const double vw = viewport.width;
  const double vh = viewport.height;
  const auto px = [](double v) { return fm::saturating_f64_to_i32(v); };
  // An empty logical size gives scale 0 instead of a division by zero.
  const double sx = lw > 0 ? vw / lw : 0.0;
  const double sy = lh > 0 ? vh / lh : 0.0;
  // Rounding outwards covers partly touched pixels: at scale 2.25, the span 1 to 2 becomes 2.25 to
  // 4.5, then 2 to 5.
  const std::int32_t pixel_left = px(std::floor(left * sx));
  const std::int32_t pixel_right = px(std::ceil(right * sx));
  const std::int32_t pixel_top = px(std::floor(top * sy));
  const std::int32_t pixel_bottom = px(std::ceil(bottom * sy));
  // Clip y grows downwards but GL measures from the bottom, so the box starts at viewport height
  // minus the lower edge: 1080 - 5 = 1075.
  return {sum(sat(viewport.x), pixel_left), sum(sat(viewport.y), sat(viewport.height) - pixel_bottom),
          pixel_right - pixel_left, pixel_bottom - pixel_top};
}

std::optional<float> additive_sprite_z(float depth, float near, float far) {
  // The negated comparisons also reject NaN, which fails every ordered comparison.
  if (!(depth > 0.0f) || !(near > 0.0f) || !(near < far)) return std::nullopt;
  const float d = std::clamp(depth, near, far);
  return 2.0f * far * near / ((far - near) * d) - (far + near) / (far - near);
}

std::array<std::array<float, 2>, 64> underwater_offsets(std::uint32_t phase) {
  std::array<std::array<float, 2>, 64> offsets{};
  for (std::uint32_t i = 0; i < 64; ++i) {
    // A full turn is 65536, so 64 steps of 1024 close the circle and the phase repeats every 128.
    // Unsigned wrap of the product is harmless, because 65536 divides 2^32.
    const auto angle = static_cast<std::uint16_t>((phase * 512u + i * 1024u) & 0xFFFFu);
    offsets[i] = {static_cast<float>(projection::wobble_step(fm::cos16(angle))),
                  static_cast<float>(projection::wobble_step(fm::sin16(angle)))};
  }
  return offsets;
}

void flip_rows(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height < 2) return;
  const std::size_t stride = std::size_t{width} * 4;
  // Stopping at half the height avoids swapping rows back; an odd middle row stays put. The span
  // must hold width * height * 4 bytes.
  for (std::uint32_t i = 0; i < height / 2; ++i) {
    auto top = rgba.subspan(stride * i, stride);
    auto bottom = rgba.subspan(stride * (height - 1 - i), stride);
    std::swap_ranges(top.begin(), top.end(), bottom.begin());
  }
}

SpriteMaterial sprite_material(std::uint8_t kind, config::ImageScaling scaling) {
  switch (kind) {
    case 0:
      return {0.5f, std::nullopt, 1.0f, false};
    case 1:
      return {0.5f, std::array<std::uint32_t, 2>{GL_ONE, GL_ONE}, 1.0f, false};
    case 3:
      return {std::nullopt, std::array<std::uint32_t, 2>{GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}, 1.0f,
              scaling != config::ImageScaling::Native};
    default:
      // Kind 2, and any kind the first release did not know, is translucent.
      return {0.0f, std::array<std::uint32_t, 2>{GL_ONE, GL_ONE_MINUS_SRC_ALPHA}, 0.5f, false};
  }
}

}  // namespace qel_render::gl_backend
