/*
 * Draws the menu and intro pictures and the animated backdrop model from cached resources; where a
 * resource is missing, the drawing is skipped or a built-in fallback is used. A full-frame sprite
 * is first prepared as a command, which also moves the caller's step on, and is drawn from that
 * command later. The billboard animation keeps its step, elapsed time, scale and zoom from one
 * frame to the next. The backdrop turns time, strength and morph values into twelve words that
 * drive the model's program. The handoff overlay takes the same path after opening its own scene
 * and setting the camera, which the plain backdrop leaves to its caller.
 */
#include "qel_game/presentation/menu_billboard.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "qel_formats/fixed_math.hpp"
#include "qel_formats/levels.hpp"
#include "qel_game/presentation/menu_text.hpp"
#include "qel_game/model_tree/tree_renderer.hpp"
#include "qel_game/presentation/terrain_render/terrain_render.hpp"
#include "qel_render/native.hpp"
#include "qel_render/ui_mapping.hpp"

namespace qel_game::menu_billboard {

namespace fm = qel_formats::fixed_math;
using qel_formats::sprites::SpriteAtlas;

namespace {

constexpr std::uint16_t FLAG_ADDITIVE = 0x10;
constexpr std::uint16_t FLAG_TRANSLUCENT = 0x08;
// Inclusive: the decoding loop compares with <=, so record 14 itself is still read.
constexpr std::size_t LAST_ICON_RECORD = 14;

// Nearest integer, halves away from zero, saturating.
std::int32_t nearest(float v) { return fm::saturating_f32_to_i32(std::round(v)); }

// Rounds towards negative infinity where C++ division truncates towards zero: -1 / 2 gives
// quotient 0 with a remainder and opposite signs, so the result is -1. The fixed-point helpers
// rely on this so that negative values step down evenly through zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Angles count 65536 to a full turn. The mask wraps sums that leave that range, including negative
// ones, so callers can add phase offsets freely.
std::int64_t sine(std::int64_t angle) { return fm::sin16(static_cast<std::uint16_t>(angle & 0xFFFF)); }
// A quarter turn ahead of the sine.
std::int64_t cosine(std::int64_t angle) { return sine(angle + 16384); }
// A Q15 value applied to an integer.
std::int64_t mul(std::int64_t s, std::int64_t x) { return floor_div(s * 65537 * x, std::int64_t{1} << 31); }
// k·x³ with x in Q15, floored after each multiplication and not once at the end, so the small
// losses add up: k = 28672 and x = 32767 go 28671, 28670, 28669. With x = 0 the result is 0.
std::int64_t cube(std::int64_t k, std::int64_t x) {
  return floor_div(floor_div(floor_div(x * k, 32768) * x, 32768) * x, 32768);
}
// Low 16 bits of a product with the time, which wraps in 32 bits.
std::int64_t time_angle(std::int32_t time, std::uint32_t factor) {
  // The multiplication is done unsigned because signed overflow would be undefined. A factor of
  // 500 makes one full turn about every 131 time units.
  return (static_cast<std::uint32_t>(time) * factor) & 0xFFFF;
}

}  // namespace

// The additive bit is tested first, so a sprite with both bits set (0x18) gets mode 1 and not 2.
std::uint8_t sprite_blend_mode(std::uint16_t flags) {
  if ((flags & FLAG_ADDITIVE) != 0) return 1;
  if ((flags & FLAG_TRANSLUCENT) != 0) return 2;
  return 0;
}

// Gathers what drawing needs into one self-contained command, so the cache is not consulted again
// at draw time. It yields nothing if the sprite is not found, either decoding fails, or the
// viewport or the picture has a zero side.
std::optional<FullFrameSpriteCommand> full_frame_sprite_command_for_frame(const qel_render::Renderer& renderer,
                                                                          const resource_cache::ResourceCache& cache,
                                                                          std::uint16_t sprite_id, std::uint8_t step,
                                                                          bool verbose) {
  const auto found = terrain_render::find_sprite(cache.layers(), sprite_id);
  if (!found) {
    if (verbose) {
      fmt::print("Full-frame sprite sequence: global sprite {} is unavailable; retaining table index {}\n", sprite_id,
                 step);
    }
    return std::nullopt;
  }
  const auto& entry = *found->entry;
  // Both forms are decoded because the draw step tries the palette indices first and falls back to
  // the RGBA pixels if the renderer makes no native texture.
  auto rgba = menu_text::decode_front_end_sprite(*found->atlas, entry);
  auto indices = SpriteAtlas::decode_indices(*found->atlas, entry);
  if (!rgba || !indices) return std::nullopt;

  // Held by shared pointer, so the native sprite source can refer to the same palette without
  // copying it.
  auto palette = std::make_shared<std::vector<std::uint16_t>>();
  const auto& data = found->atlas->entry_data;
  const std::size_t words = data.size() / 2;
  // The palette offset is in bytes and the loop counts 16-bit words, hence the halving. It stops
  // at the end of the atlas data or at the entry limit, whichever comes first, so the palette can
  // come out shorter than the limit, or empty.
  for (std::size_t i = entry.palette_offset / 2; i < words && palette->size() < FULL_FRAME_PALETTE_ENTRIES; ++i) {
    // Words are stored low byte first, and are assembled bytewise so the host's byte order does
    // not matter.
    const auto word = static_cast<std::uint16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    palette->push_back(rgb565_from_rgb555(word));
  }

  const auto [vw, vh] = renderer.viewport_size();
  if (vw == 0 || vh == 0 || rgba->width == 0 || rgba->height == 0) return std::nullopt;
  FullFrameSpriteCommand command;
  command.rgba = std::move(rgba->rgba);
  command.indices = std::move(indices->indices);
  command.palette = std::move(palette);
  command.width = rgba->width;
  command.height = rgba->height;
  command.transparent_key = static_cast<std::uint16_t>(entry.extra_value & 0xFFFF);
  command.blend_mode = sprite_blend_mode(entry.flags);
  command.flags = static_cast<std::uint8_t>(entry.flags & 0xFF);
  command.sprite_id = sprite_id;
  command.step = step;
  command.viewport_width = vw;
  command.viewport_height = vh;
  return command;
}

// The step counts from 1, and 0 means no sequence is running, hence the table index of step - 1.
// The command carries the step it was made for, not the next one.
std::optional<FullFrameSpriteCommand> prepare_full_frame_sprite_command(const qel_render::Renderer& renderer,
                                                                        const resource_cache::ResourceCache& cache,
                                                                        std::uint8_t& step, bool verbose) {
  if (step == 0 || step > FULL_FRAME_SPRITES.size()) return std::nullopt;
  auto command = full_frame_sprite_command_for_frame(renderer, cache, FULL_FRAME_SPRITES[step - 1], step, verbose);
  // The step moves only when a command was made, so an unavailable sprite is tried again on the
  // next call. After the last entry it returns to 0, which ends the sequence.
  if (command) step = step == FULL_FRAME_SPRITES.size() ? 0 : static_cast<std::uint8_t>(step + 1);
  return command;
}

// Stretches the picture over the viewport size stored in the command, not the renderer's current
// one, so a resize between preparing and drawing is not picked up here.
void draw_prepared_full_frame_sprite_command(qel_render::Renderer& renderer, const FullFrameSpriteCommand& command) {
  // Clamped before the cast, since a larger unsigned value would turn negative as a screen
  // coordinate.
  const auto w = static_cast<std::int32_t>(std::min<std::uint32_t>(command.viewport_width, INT32_MAX));
  const auto h = static_cast<std::int32_t>(std::min<std::uint32_t>(command.viewport_height, INT32_MAX));
  const qel_render::ScreenQuad quad{{{0, 0}, {w, 0}, {w, h}, {0, h}}};
  auto source = std::make_shared<qel_render::NativeSpriteSource>();
  source->texels = qel_render::NativeSpriteSource::Indexed{command.indices, command.palette};
  source->width = static_cast<std::uint16_t>(command.width);
  source->height = static_cast<std::uint16_t>(command.height);
  source->flags = command.flags;
  // The texture lives for this one draw only: it is created, drawn and destroyed on each call.
  if (const auto texture = renderer.create_native_sprite(std::move(source))) {
    renderer.draw_native_sprite_quad(*texture, quad);
    renderer.destroy_texture(*texture);
    return;
  }
  // Without a native texture the blend mode derived from the flags is passed explicitly; the
  // native path hands over the raw flags instead.
  renderer.draw_material_sprite_quad(command.rgba, command.width, command.height, quad, command.blend_mode);
}

// Moves at most one step per call and returns true only when the sequence wraps. The step must
// already be a valid table index, because it is used unchecked; both prepare methods clamp it
// first.
bool BillboardAnim::advance(std::uint32_t elapsed_micros) {
  accumulated_micros += elapsed_micros;
  // A step ends only once its duration is exceeded, not when it is just reached. With a duration
  // of 100, 90 already gathered and 30 new, the step moves on and 20 carries over; after a long
  // frame the surplus is worked off over later calls.
  if (accumulated_micros <= BILLBOARD_STEPS[step].duration_micros) return false;
  accumulated_micros -= BILLBOARD_STEPS[step].duration_micros;
  if (step + 1u < BILLBOARD_STEPS.size()) {
    ++step;
    return false;
  }
  // On a wrap the surplus time is dropped, so each new round starts from zero.
  step = 0;
  accumulated_micros = 0;
  return true;
}

// The sprite is read before the clock advances, so the frame returned is the one that was current
// on entry, even when this call moves on to the next step or wraps.
CinematicBillboardFrame BillboardAnim::prepare_cinematic_frame(std::uint32_t elapsed_micros) {
  CinematicBillboardFrame frame{BILLBOARD_STEPS[std::min<std::size_t>(step, 8)].cinematic_sprite, false};
  step = std::min<std::uint8_t>(step, 8);
  frame.wrapped = advance(elapsed_micros);
  return frame;
}

// Moves scale and zoom by elapsed time in whole units. A frame of 16000 microseconds adds 80 to
// both when growing; otherwise it takes 16 off the scale and still adds 80 to the zoom. The
// divisions drop their remainders, so a frame under 200 microseconds changes nothing except
// through the limits.
void BillboardAnim::zoom_frontend(std::uint32_t elapsed_micros, bool grow) {
  const auto dt = static_cast<std::int32_t>(std::min<std::uint32_t>(elapsed_micros, INT32_MAX));
  if (grow) {
    scale = std::min(fm::wrap_add(scale, dt / 200), 6400);
    zoom = std::min(fm::wrap_add(zoom, dt / 200), 5376);
  } else {
    scale = std::max(fm::wrap_add(scale, -(dt / 1000)), 4096);
    // The zoom rises in this branch too, but under a lower limit: a value above 3072 left over
    // from growing drops to 3072 at once, while the scale eases down.
    zoom = std::min(fm::wrap_add(zoom, dt / 200), 3072);
  }
}

// The order matters: zoom and scale move first and are recorded, the sprite is taken from the step
// before the clock advances, and the zoom is then adjusted by the step after it. The two zoom
// values can therefore differ within one frame.
FrontendBillboardFrame BillboardAnim::prepare_frontend_render_frame(std::uint32_t elapsed_micros, bool grow,
                                                                    bool hold) {
  zoom_frontend(elapsed_micros, grow);
  FrontendBillboardFrame frame;
  frame.zoom_before = static_cast<float>(zoom);
  frame.scale = static_cast<float>(scale);
  step = std::min<std::uint8_t>(step, 8);
  frame.sprite_id = BILLBOARD_STEPS[step].front_end_sprite;
  frame.wrapped = advance(elapsed_micros);
  // Applies on each frame that ends in step 0, not just on entering it. Without hold the zoom is
  // put back to 1280 every time, so a 16000 microsecond frame reports 1360 before and 1280 after.
  // With hold it is only capped and may stay lower.
  if (step == 0) zoom = hold ? std::min(zoom, 3840) : 1280;
  if (step == 4) zoom = hold ? std::min(zoom, 4608) : 2048;
  frame.zoom_after = static_cast<float>(zoom);
  return frame;
}

// Returns at the first missing or unusable value, leaving the layout not present. The other fields
// are filled only after every check has passed, so callers must test that flag before reading
// them.
MenuBillboardLayout MenuBillboardLayout::from_cache(const resource_cache::ResourceCache& cache) {
  MenuBillboardLayout layout;
  const auto frame = terrain_render::find_sprite(cache.layers(), BILLBOARD_FRAME_SPRITE);
  const resource_cache::CacheLayer* system2 = cache.newest_with_id(2);
  if (!frame || !system2) return layout;
  const auto& level = system2->level;
  if (!level.fixup_data || level.fixup_data->entries.size() < 4) return layout;
  if (!level.fixup_code || level.fixup_code->entries.size() < 2) return layout;
  // The entries are read as signed, so a value with the top bit set counts as negative and is
  // rejected by the check below.
  const auto value = [&](std::size_t i) { return static_cast<std::int32_t>(level.fixup_data->entries[i]); };
  if (value(1) <= 0 || value(2) <= 0 || value(3) <= 0) return layout;
  const auto size = menu_text::decode_front_end_sprite(*frame->atlas, *frame->entry);
  if (!size || size->width == 0 || size->height == 0) return layout;
  layout.present = true;
  layout.height_value = value(1);
  layout.logical_width = value(2);
  layout.logical_height = value(3);
  // Width in the low half, height in the high half: 64 by 32 becomes 0x00200040. The intro
  // billboard shifts the height back out.
  layout.frame_size = static_cast<std::uint32_t>(size->width) | (static_cast<std::uint32_t>(size->height) << 16);
  layout.baseline = static_cast<std::uint16_t>(level.fixup_code->entries[1] >> 16);
  return layout;
}

// Places the sprite at the left edge of the logical interface, then maps it to screen pixels. Its
// height is a quarter of the layout's height value and its width keeps the picture's proportions:
// a height value of 480 and a 200 by 100 sprite give 240 by 120.
void draw_intro_billboard(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                          std::uint16_t sprite_id) {
  const auto layout = MenuBillboardLayout::from_cache(cache);
  if (!layout.present) return;
  const auto found = terrain_render::find_sprite(cache.layers(), sprite_id);
  if (!found) return;
  const auto sprite = menu_text::decode_front_end_sprite(*found->atlas, *found->entry);
  if (!sprite || sprite->height == 0) return;

  const auto [vw, vh] = renderer.viewport_size();
  const auto mapping = qel_render::ui_mapping::UiMapping::create(
      vw, vh, static_cast<std::uint32_t>(layout.logical_width), static_cast<std::uint32_t>(layout.logical_height),
      renderer.ui_submission_policy());
  const std::int32_t hd = layout.height_value / 4;
  const std::int64_t wd = std::int64_t{sprite->width} * hd / sprite->height;
  // The top edge comes from the height of the layout's frame sprite, not of the sprite being
  // drawn. Interfaces taller than 480 lift it by a tenth: height 600 with a frame 100 high gives
  // 500, then 440.
  std::int32_t top = layout.logical_height - static_cast<std::int32_t>(layout.frame_size >> 16);
  if (layout.logical_height > 480) top -= layout.logical_height / 10;
  if (hd <= 0 || wd <= 0) return;
  // Compared as 16-bit values, so a bottom edge that overflows that range cancels the draw: top
  // 32700 plus 120 wraps to -32716.
  if (static_cast<std::int16_t>(top + hd) <= static_cast<std::int16_t>(top)) return;

  // The size is rounded on its own and the far edges are added from it, so rounding of the corner
  // position cannot change the size by a pixel.
  const std::int32_t width = nearest(static_cast<float>(wd) * mapping.scale);
  const std::int32_t height = nearest(static_cast<float>(hd) * mapping.scale);
  if (width == 0 || height == 0) return;
  const std::int32_t left = fm::wrap_add(nearest(0.0f * mapping.scale), mapping.offset_x);
  const std::int32_t y = fm::wrap_add(nearest(static_cast<float>(top) * mapping.scale), mapping.offset_y);
  const std::int32_t right = fm::wrap_add(left, width);
  const std::int32_t bottom = fm::wrap_add(y, height);
  const qel_render::ScreenQuad quad{{{left, y}, {right, y}, {right, bottom}, {left, bottom}}};
  renderer.draw_material_sprite_quad(sprite->rgba, sprite->width, sprite->height, quad, 1);
}

// Builds each word from a slow wave in time plus terms that depend on the morph values. Morph
// entries 0 and 4 pass straight through, entry 1 sets the size of one wave, entry 2 drives most of
// the shape, and entry 3 switches on a further term scaled by the strength.
std::array<std::uint32_t, 12> menu_backdrop_words(std::int32_t time, std::int32_t strength,
                                                  const std::array<std::uint16_t, 5>& morph) {
  const std::int64_t m1 = morph[1];
  const std::int64_t m2 = morph[2];
  const std::int64_t m3 = morph[3];
  const std::int64_t p = strength;
  const std::int64_t u = m2 / 2;
  const std::int64_t v = m2 + u;
  // As morph entry 2 grows, r shrinks and the three cubes fade with it. At 65535, u is 32767 and r
  // is 0, so all three are 0 and the words built on them keep only their wave and constant.
  const std::int64_t r = 32767 - u;
  const std::int64_t q7 = cube(28672, r);
  const std::int64_t q6 = cube(24576, r);
  const std::int64_t q5 = cube(20480, r);
  const std::int64_t b = q5 - mul(cosine(v), q5) - floor_div(2 * u * (q5 - mul(-32767, q5)), 65536);
  const std::int64_t h = b / 2;
  std::int64_t a = 0;
  if (m3 != 0) {
    const std::int64_t j = m3 / 2;
    // Strength acts as a percentage: 100 leaves the cube as it is and 50 halves it.
    const std::int64_t l = cube(28672, 32767 - j) * p / 100;
    a = (l - floor_div(2 * j * (l - mul(-27238, l)), 65536) -
         mul(sine(std::max<std::int64_t>(m3 + j, 12288) + 4096), l)) /
        4;
  }
  const auto t500 = time_angle(time, 500);
  // In the words using q5, q6 and q7 the waves share one rate and differ in phase. The maximum
  // inside a sine holds its angle at 16384, a quarter turn, until v passes the threshold: 6144,
  // 12288 or 18432, reached when morph entry 2 is 4096, 8192 or 12288. The motions so start one
  // after another. The sine over the minimum makes a single pulse, highest at 16384 and back near
  // zero from 32767 on.
  const std::array<std::int64_t, 12> words{
      0,
      morph[0],
      morph[4],
      b + mul(sine(t500), 2048) - 4096,
      q6 + mul(sine(t500 + 47104), 3072) - mul(sine(std::max<std::int64_t>(v, 6144) + 10240), q6) -
          floor_div(u * (q6 - mul(-31353, q6)), 32768) - 2048,
      q7 + mul(sine(t500 + 34816), 3072) - mul(sine(std::max<std::int64_t>(v, 12288) + 4096), q7) -
          floor_div(u * (q7 - mul(-27238, q7)), 32768) - 6144,
      mul(cosine(time_angle(time, 250)), m1) + a,
      a + 2048,
      mul(sine(time_angle(time, 650)), 2048) - h,
      mul(sine(std::min<std::int64_t>(m2, 32767)), 4096),
      mul(sine(time_angle(time, 450)), 1024) - h - 2048,
      q7 + mul(sine(t500 + 22528), 4096) - mul(sine(std::max<std::int64_t>(v, 18432) - 2048), q7) -
          floor_div(u * (q7 - mul(-20778, q7)), 32768) - 4096,
  };
  std::array<std::uint32_t, 12> out{};
  // Negative words keep their low 16 bits in two's complement: -4096 becomes 61440.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint32_t>(words[i] & 0xFFFF);
  return out;
}

// Only the aspect depends on the viewport. A height of zero counts as 1 to avoid dividing by zero.
qel_render::camera::Camera front_end_camera(std::uint32_t viewport_width, std::uint32_t viewport_height) {
  qel_render::camera::Camera camera;
  camera.fov_y = FRONT_END_FOV_Y;
  camera.near = FRONT_END_NEAR;
  camera.far = FRONT_END_FAR;
  camera.aspect = static_cast<float>(viewport_width) / static_cast<float>(std::max<std::uint32_t>(viewport_height, 1));
  return camera;
}

namespace {

// A half turn about the vertical axis: the backdrop faces the camera.
constexpr model_tree::Mat3f BACKDROP_ROTATION{1.0f, 0.0f, -8.742278e-8f, 0.0f, 1.0f, 0.0f, -8.742278e-8f, 0.0f, -1.0f};
constexpr std::uint8_t BACKDROP_CHILD_BUDGET = 8;
constexpr std::array<std::int32_t, 3> BACKDROP_LIGHT{-100, 50, -50};

}  // namespace

// Draws only when the shown value is exactly 1 and the model is in the cache. The eye sits at the
// origin looking along negative z, so the scene's camera has to agree with that, as the front-end
// camera's untouched defaults are used with it.
void draw_menu_backdrop(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                        model_color::ModelMaterialCache& materials, const MenuBackdropParams& params) {
  if (params.shown != 1 || cache.global_model(BACKDROP_MODEL) == nullptr) return;
  model_tree::ModelTreeRenderer tree(renderer, cache, materials);
  tree.far_planes = renderer.world_fog_planes();
  tree.world_model_fog = renderer.world_model_fog();
  tree.projection_authority = renderer.scene_projection_authority();
  tree.view_mode = 2;
  tree.eye = {0.0f, 0.0f, 0.0f};
  tree.forward = {0.0f, 0.0f, -1.0f};
  tree.translucent_scene = params.lit == 0;
  tree.aspect = renderer.viewport_size();
  tree.light = BACKDROP_LIGHT;
  const auto& fog = params.fog;
  tree.depth_policy = {fog.kind, fog.far_raw, true, false, fog.near_raw, fog.far_raw, fog.colour};
  // The model program reads the words as its first twelve 32-bit variables.
  model_tree::PhaseValues variables{};
  const auto words = menu_backdrop_words(params.time, params.strength, params.morph);
  // Each variable takes two 16-bit slots, so word i goes to slot 2i and the slot after it stays
  // zero. The program therefore receives the words without sign extension.
  for (std::size_t i = 0; i < words.size(); ++i) variables[2 * i] = static_cast<std::uint16_t>(words[i]);
  // Height and distance are in hundredths of a world unit, and the distance runs away from the
  // eye: 1500 puts the model at z = -15.
  const model_tree::Vec3f position{0.0f, params.height / 100.0f, -params.distance / 100.0f};
  tree.draw_linked_with_transform(BACKDROP_MODEL, BACKDROP_ROTATION, position, BACKDROP_CHILD_BUDGET, variables,
                                  nullptr);
}

// Searches the layers from the back of the list, so the last one with a level description decides
// the colour. Black is returned when no layer has one or its palette entry is not found. Channels
// are scaled from 0–255 to 0–1.
std::array<float, 3> handoff_fog_colour(const resource_cache::ResourceCache& cache) {
  const auto& layers = cache.layers();
  const auto described = std::find_if(layers.rbegin(), layers.rend(), [](const resource_cache::CacheLayer& l) {
    return l.level.level_desc.has_value();
  });
  if (described == layers.rend()) return {0.0f, 0.0f, 0.0f};
  const auto index = qel_formats::levels::draw_settings(*described->level.level_desc).sky_colour_index;
  const auto found = cache.global_palette_entry_with_source(index);
  if (!found || found->entry == nullptr) return {0.0f, 0.0f, 0.0f};
  return {found->entry->red / 255.0f, found->entry->green / 255.0f, found->entry->blue / 255.0f};
}

// Draws the backdrop over what is already on screen, in a scene of its own.
void draw_orvan_handoff_overlay(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                                model_color::ModelMaterialCache& materials, const OrvanHandoff& handoff,
                                std::int32_t time) {
  if (handoff.shown != 1 || !renderer.supports_models()) return;
  renderer.begin_scene(false);
  // Depth left by earlier drawing would otherwise hide parts of the backdrop.
  renderer.clear_depth();
  const auto [w, h] = renderer.viewport_size();
  renderer.set_camera(front_end_camera(w, h));
  MenuBackdropParams params;
  params.fog = HANDOFF_FOG;
  params.fog.colour = handoff_fog_colour(cache);
  params.time = time;
  // The distance is held at a minimum, so the model cannot come closer to the eye than that.
  params.distance = static_cast<float>(std::max(handoff.distance, HANDOFF_MIN_DISTANCE));
  params.height = static_cast<float>(std::int32_t{handoff.height} + HANDOFF_HEIGHT_LIFT);
  params.strength = handoff.strength;
  params.morph = handoff.morph;
  params.shown = handoff.shown;
  params.lit = 1;
  draw_menu_backdrop(renderer, cache, materials, params);
}

// Reads records from the first one asked for up to the last icon record or the end of the atlas.
// Records that fail to decode are skipped without a placeholder, so a position in the result need
// not match a record number: starting at 12 with 13 unreadable, record 14 lands at index 1.
std::vector<DecodedIcon> MenuResources::decode_range(const SpriteAtlas& atlas, std::size_t first) {
  std::vector<DecodedIcon> icons;
  for (std::size_t i = first; i <= LAST_ICON_RECORD && i < atlas.entries.size(); ++i) {
    auto decoded = menu_text::decode_front_end_sprite(atlas, atlas.entries[i]);
    if (!decoded) continue;
    const auto origin = static_cast<std::uint32_t>(decoded->extra_value);
    icons.push_back({std::move(decoded->rgba),
                     {decoded->width, decoded->height, static_cast<std::uint16_t>(origin & 0xFFFF),
                      static_cast<std::uint16_t>(origin >> 16)}});
  }
  return icons;
}

namespace {

void draw_branding_picture(qel_render::Renderer& renderer, std::span<const std::uint8_t> rgba, std::uint32_t width,
                           std::uint32_t height, std::int32_t out_width, std::int32_t out_height, std::int32_t x,
                           std::int32_t y) {
  if (out_width <= 0 || out_height <= 0) return;
  const auto w = static_cast<std::uint32_t>(out_width);
  const auto h = static_cast<std::uint32_t>(out_height);
  // At its own size the picture is drawn directly, which saves resampling it on the processor.
  if (w == width && h == height) {
    renderer.draw_sprite(rgba, width, height, x, y);
    return;
  }
  const auto scaled = menu_text::scale_rgba(rgba, width, height, w, h);
  renderer.draw_sprite(scaled, w, h, x, y);
}

}  // namespace

void draw_menu_branding(qel_render::Renderer& renderer, std::span<const std::string_view> strings,
                        const MenuResources& resources, std::uint32_t viewport_width, std::uint32_t viewport_height) {
  // The lower limit keeps a zero or negative scale from making the pictures vanish.
  const float e = std::max(renderer.authored_pixel_scale(), 0.01f);
  const auto wv = static_cast<std::int32_t>(std::min<std::uint32_t>(viewport_width, INT32_MAX));
  const auto hv = static_cast<std::int32_t>(std::min<std::uint32_t>(viewport_height, INT32_MAX));
  const float side = e * resources.branding_scale;
  if (resources.left) {
    const auto& p = *resources.left;
    const std::int32_t w = std::max(1, nearest(static_cast<float>(p.width) * side));
    const std::int32_t h = nearest(static_cast<float>(p.height) * side);
    draw_branding_picture(renderer, p.rgba, p.width, p.height, w, h, 0, fm::wrap_add(hv, -h));
  }
  // Declared out here because the centre span may point into its pixels, which must live until the
  // picture is drawn below.
  menu_text::RasterText credit;
  const BrandingPicture* centre = resources.centre ? &*resources.centre : nullptr;
  std::span<const std::uint8_t> centre_rgba;
  std::uint32_t cw = 0;
  std::uint32_t ch = 0;
  if (centre) {
    centre_rgba = centre->rgba;
    cw = centre->width;
    ch = centre->height;
  } else {
    // The text line stands in only when there is no centre picture, and a string table too short
    // to hold the entry falls back to the built-in line.
    const std::string_view text = strings.size() > CREDIT_STRING ? strings[CREDIT_STRING] : BUILT_IN_CREDIT_LINE;
    credit = menu_text::rasterize_text_colored(text, {200, 200, 220});
    centre_rgba = credit.rgba;
    cw = credit.width;
    ch = credit.height;
  }
  {
    const std::int32_t w = nearest(static_cast<float>(cw) * e);
    const std::int32_t h = nearest(static_cast<float>(ch) * e);
    // A picture wider than the viewport gets a negative position and overhangs both sides equally:
    // 800 wide in 640 starts at -80.
    draw_branding_picture(renderer, centre_rgba, cw, ch, w, h, fm::wrap_add(wv, -w) / 2, fm::wrap_add(hv, -h));
  }
  if (resources.right) {
    const auto& p = *resources.right;
    const std::int32_t w = std::max(1, nearest(static_cast<float>(p.width) * side));
    const std::int32_t h = nearest(static_cast<float>(p.height) * side);
    draw_branding_picture(renderer, p.rgba, p.width, p.height, w, h, fm::wrap_add(wv, -w), fm::wrap_add(hv, -h));
  }
}

}  // namespace qel_game::menu_billboard
