/*
 * Turns the particle pool into a projected list of copies, tests and converts each copy into a
 * sprite record for one renderer call, and separately draws two kinds of ring models. The prepare
 * step projects the list, possibly for one viewport and then again for the window; the draw step
 * reports which slots passed the size and screen tests; on_screen then settles which slots count
 * in the first viewport. Drawing and on_screen share fit_sprite, so both apply the same tests.
 * Positions repeat every 256 world units, so x and z are moved next to the camera before
 * projection or drawing.
 */
#include "qel_game/presentation/world_particles.hpp"

#include <fmt/format.h>

#include <bitset>
#include <cmath>
#include <cstdio>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/model_tree/tree_renderer.hpp"
#include "qel_game/presentation/gameplay_world.hpp"
#include "qel_game/world_fx/particle_descriptors.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "qel_render/gl_backend/world_surface.hpp"
#include "qel_render/projection.hpp"

namespace qel_game {

namespace {

namespace fm = qel_formats::fixed_math;
using qel_render::camera::Camera;

// The routine identity of the classes that show an attached model.
constexpr std::uint32_t DRAW_AS_MODEL = 0x442CB0;
// Screen-test bits of a copy's outcode: any of them and it must overlap the viewport.
constexpr std::uint8_t OFF_SCREEN = 0x6D;
constexpr std::uint8_t CLASS_14 = 14;
// Descriptor flag that makes fit_sprite raise both screen half-sizes to at least one pixel.
constexpr std::uint8_t STYLE_AT_LEAST_A_PIXEL = 0x08;
constexpr std::uint64_t HIVE_RING_MODEL = 243;
constexpr std::uint32_t HIVE_WRECK_TYPE = 67;
constexpr std::uint32_t MASTER_PALETTE_OVERLAY = 2;
constexpr std::size_t SPRITE_SHADOW_PALETTE_ENTRY = 32;

// Remembers which messages have already gone to stderr, so that a condition met every frame prints
// once. The bitset has one bit for each value an 8-bit particle class can take.
struct Notices {
  bool attached_model = false;
  std::bitset<256> jitter_classes;
};
Notices& notices() {
  static Notices n;
  return n;
}

// Overwrites each entry's screen point and the list's viewport size, and leaves the depth limit
// alone. Callers that still need the old points or size must save them first.
void reproject_entries(world_fx::ParticlePresentation& prepared, const Camera& camera, std::uint32_t width,
                       std::uint32_t height) {
  for (world_fx::PresentationEntry& e : prepared.entries) {
    // Without the wrap, a copy across the world's seam would project far away: with the camera at
    // x = 1, a copy at x = 255 is moved to -1, two units off instead of 254.
    const qel_render::camera::Vec3 at{wrap_near_camera(e.position[0], camera.position[0]), e.position[1],
                                      wrap_near_camera(e.position[2], camera.position[2])};
    e.screen = qel_render::projection::project_particle_center(camera, width, height, at);
  }
  prepared.width = static_cast<std::int32_t>(width);
  prepared.height = static_cast<std::int32_t>(height);
}

// Rebuilds a particle from the animation fields of an entry so that fit_sprite can ask it for its
// current frame; the remaining fields keep their defaults.
world_fx::WorldParticle particle_of(const world_fx::PresentationEntry& e) {
  world_fx::WorldParticle p;
  p.particle_class = e.particle_class;
  p.age = e.age;
  p.sprite = e.sprite;
  p.frame_size = e.frame_size;
  p.frame_scale = e.frame_scale;
  p.frame_rate = e.frame_rate;
  return p;
}

// What the size and screen tests give a copy.
struct SpriteFit {
  std::uint16_t sprite = 0;
  std::uint16_t frame_scale = 0;
  // Draw scale times frame scale, before the sprite's own dimensions are applied; width and height
  // below include them and are in world units.
  std::int32_t draw_size = 0;
  float width = 0.0f;
  float height = 0.0f;
};

// Steps 1 to 4 of a sprite: its frame, world size and screen half-size, and
// the depth and screen tests. None when the copy is not drawn.
std::optional<SpriteFit> fit_sprite(const world_fx::PresentationEntry& e, const resource_cache::ResourceCache& cache,
                                    model_color::ModelMaterialCache& materials, const Camera& camera,
                                    std::int32_t viewport_width, std::int32_t viewport_height,
                                    std::int32_t far_limit) {
  const auto frame = particle_of(e).current_frame();
  const auto dims = materials.sprite_dimensions(cache.layers(), frame.sprite);
  if (!dims) return std::nullopt;
  const std::int32_t scale = prepared_particle_draw_scale_raw(PreparedParticleScale::of(e));
  // Widened to 64 bits because the product, multiplied again by a sprite dimension, can pass 32
  // bits. With scale 256, frame scale 256 and a dimension of 64, it is 65536 * 64 >> 8 = 16384, or
  // 0.25 world units.
  const std::int64_t scaled = std::int64_t{scale} * frame.scale;
  const float w = static_cast<float>((scaled * dims->first) >> 8) / 65536.0f;
  const float h = static_cast<float>((scaled * dims->second) >> 8) / 65536.0f;
  const float tangent = std::tan(camera.fov_y / 2.0f);
  // Depth is held at 1 or more so that the divisions below never see zero or a negative depth.
  const float depth = static_cast<float>(std::max(e.screen.depth, 1));
  const float aspect = camera.aspect == 0.0f ? 1.0f : camera.aspect;
  // Half the sprite's width in pixels; 128 is half of the 256 raw depth units in a world unit. For
  // a 640-pixel viewport, tangent 0.5, aspect 4/3, width 1 and depth 1280, this gives 480 * 2 *
  // 128 / 1280 / 2 = 48. The conversion saturates, so a huge value close to the camera stays in
  // range.
  std::int32_t px = fm::saturating_f32_to_i32(static_cast<float>(viewport_width) / 2.0f / tangent / aspect * w *
                                              128.0f / depth);
  std::int32_t py =
      fm::saturating_f32_to_i32(static_cast<float>(viewport_height) / 2.0f / tangent * h * 128.0f / depth);
  const auto* row = particle_descriptors::find_class(e.particle_class);
  if (row != nullptr && (row->flags & STYLE_AT_LEAST_A_PIXEL) != 0) {
    px = std::max(px, 1);
    py = std::max(py, 1);
  }
  // The far test applies whatever the outcode says, and a depth equal to the limit is already too
  // far.
  if (e.screen.depth >= far_limit) return std::nullopt;
  // A centre outside the viewport does not rule a copy out, because its edge may still reach in.
  // Copies with none of these bits skip the overlap test.
  if ((e.screen.outcode & OFF_SCREEN) != 0) {
    // One unsigned comparison checks both ends, since a negative sum wraps to a huge number. With
    // side 640 and half 10, positions -10 to 649 pass, while -11 wraps and 650 gives 660, which is
    // not below 660.
    const auto inside = [](std::int32_t at, std::int32_t half, std::int32_t side) {
      const auto v = static_cast<std::uint32_t>(at) + static_cast<std::uint32_t>(half);
      return v < static_cast<std::uint32_t>(side) + 2u * static_cast<std::uint32_t>(half);
    };
    if (!inside(e.screen.x, px, viewport_width) || !inside(e.screen.y, py, viewport_height)) return std::nullopt;
  }
  return SpriteFit{frame.sprite, frame.scale, static_cast<std::int32_t>(scaled), w, h};
}

// The first colour word of entry 32 of system overlay 2's palette, as 5-6-5.
std::uint16_t sprite_shadow_colour(const resource_cache::ResourceCache& cache) {
  const resource_cache::CacheLayer* layer = cache.newest_with_id(MASTER_PALETTE_OVERLAY);
  if (layer == nullptr || !layer->level.color_palettes) return 0;
  const auto& palette = *layer->level.color_palettes;
  if (palette.size() <= SPRITE_SHADOW_PALETTE_ENTRY) return 0;
  const std::uint16_t c = palette[SPRITE_SHADOW_PALETTE_ENTRY].raw;
  // The low five bits stay and the ten above them move up by one, leaving the lowest green bit
  // zero and dropping bit 15: 0x7FFF becomes 0xFFDF.
  return static_cast<std::uint16_t>((c & 0x1F) | ((c & 0x7FE0) << 1));
}

// Keeps the low 16 bits as a signed word, so raw values from 0x8000 to 0xFFFF come out negative
// with the same bit pattern.
std::int16_t raw16(float v) { return static_cast<std::int16_t>(fm::raw_from_world(v)); }

}  // namespace

// Drops whole turns from the distance, brings it to a non-negative value, then moves the upper
// half down by a turn. For x = 250 and camera = 10 the distance 240 becomes -16, so the result is
// -6: results may lie outside 0 to 256.
float wrap_near_camera(float x, float camera) {
  float d = x - camera;
  d -= 256.0f * std::trunc(d / 256.0f);
  if (d < 0.0f) d += 256.0f;
  if (d >= 128.0f) d -= 256.0f;
  return d + camera;
}

void reset_world_draw_notices() { notices() = Notices{}; }

ParticlePresentation prepare_particle_presentation(qel_render::Renderer& renderer, const Camera& camera,
                                                   const std::optional<world_projection::WorldProjection>& projection,
                                                   world_fx::WorldFx& world_fx, const entity::EntityManager& entities,
                                                   std::int32_t far_limit) {
  // This scan only decides whether to print the message below; it changes nothing in the pool.
  bool owner_present = false;
  for (const auto& slot : world_fx.pool.particles) {
    if (!slot) continue;
    const auto* row = particle_descriptors::find_class(slot->particle_class);
    if (row == nullptr || row->draw != DRAW_AS_MODEL) continue;
    if (slot->owner.attachment_tag == 1 && entities.find_entity(slot->owner.attachment_owner_id) != nullptr)
      owner_present = true;
  }
  if (owner_present && !notices().attached_model) {
    notices().attached_model = true;
    std::fputs(
        "Particle draw0x00442CB0: the model an attached class 83/84/86 particle shows on a detailed owner is not "
        "presented yet; the particle keeps its retail life and damage.\n",
        stderr);
  }

  const auto [width, height] = renderer.viewport_size();
  ParticlePresentation out;
  // On this path first_projection and first_screens stay empty, which tells on_screen to accept
  // the drawn slots as they are.
  if (!projection || projection->matches_viewport(width, height)) {
    out.camera = camera;
    out.prepared = world_fx.prepare_presentation_with_stack_addresses(
        static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), far_limit, {}, camera);
    return out;
  }
  // The game's own camera in the authored viewport decides which copies show
  // (and so which particles the world sees on screen); only the drawing
  // follows the window.
  out.camera = camera;
  out.prepared = world_fx.prepare_presentation_with_stack_addresses(projection->values.width, projection->values.height,
                                                                    far_limit, {}, camera);
  out.first_projection = std::pair{projection->values.width, projection->values.height};
  out.first_screens.reserve(out.prepared.entries.size());
  // The points must be saved before reproject_entries overwrites them. They are matched to the
  // entries by index, so the two lists must keep the same order and length.
  for (const world_fx::PresentationEntry& e : out.prepared.entries) out.first_screens.push_back(e.screen);
  reproject_entries(out.prepared, camera, width, height);
  return out;
}

// Works on a copy, so the frozen list can be projected again on later redraws. The stored camera
// remains the one from preparation; the camera passed in affects only the new screen points.
ParticlePresentation reproject_particle_presentation(qel_render::Renderer& renderer, const Camera& camera,
                                                     const ParticlePresentation& frozen) {
  const auto [width, height] = renderer.viewport_size();
  ParticlePresentation out = frozen;
  // A list that was never re-projected still carries its first viewport in its width and height,
  // which must be read before reproject_entries replaces them.
  if (!out.first_projection) {
    out.first_projection = std::pair{frozen.prepared.width, frozen.prepared.height};
  }
  // Once the window has the size of the first viewport again, on_screen can take the drawn slots
  // directly.
  if (out.first_projection == std::pair{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)})
    out.first_projection.reset();
  reproject_entries(out.prepared, camera, width, height);
  return out;
}

// The values follow the struct's field order. The first zero is the jitter divisor, which makes
// prepared_particle_draw_scale_raw return the size word unchanged.
PreparedParticleScale PreparedParticleScale::of(const world_fx::PresentationEntry& entry) {
  // The prepared list carries no jitter divisor of its own yet: copies are
  // drawn at their recorded size.
  return PreparedParticleScale{entry.slot, entry.size_word, 0, entry.kind, 0, entry.draw, entry.particle_class};
}

std::int32_t prepared_particle_draw_scale_raw(const PreparedParticleScale& p) {
  const std::int32_t s = p.base;
  const std::int32_t j = p.jitter_divisor;
  if (j == 0) return s;
  // Each jittered kind adds 0 to 15 parts of s / j, multiplying before the truncating division.
  // Kind 2 takes the parts from the slot, kinds 1 and 3 from bits 5 to 8 of the jitter word. For
  // kind 2 with slot 3, s = 100 and j = 20, the parts are 13 and the result is 100 + 1300 / 20 =
  // 165.
  switch (p.kind) {
    case 2:
      return s + s * static_cast<std::int32_t>(((p.slot & 0xFFFF) + 10) & 15) / j;
    case 1:
    case 3:
      return s + (s * static_cast<std::int32_t>((p.jitter >> 5) & 15)) / j;
    case 0:
      if (!notices().jitter_classes.test(p.particle_class)) {
        notices().jitter_classes.set(p.particle_class);
        std::fputs(fmt::format("Particle class{} draw0x{:08X}: copied-record size jitter needs an owned retail stack "
                               "address; rendering the unadjusted source scale (divisor{}). Retail trail width "
                               "remains unresolved.\n",
                               p.particle_class, p.draw, j)
                       .c_str(),
                   stderr);
      }
      return s;
    default:
      return s;
  }
}

WorldFxDrawOutcome draw_world_fx(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                                 model_color::ModelMaterialCache& materials, const Camera& camera,
                                 const ParticlePresentation& presentation, std::int32_t fog_near,
                                 std::int32_t fog_far) {
  WorldFxDrawOutcome out;
  std::vector<qel_render::WorldSprite> sprites;
  sprites.reserve(presentation.prepared.entries.size());
  const auto [vw, vh] = renderer.viewport_size();
  const auto* terrain = newest_terrain(cache);
  // Looked up at the first sprite that needs a shadow, then reused for the rest of the call.
  std::optional<std::uint16_t> shadow_colour;
  for (const world_fx::PresentationEntry& e : presentation.prepared.entries) {
    const auto fit = fit_sprite(e, cache, materials, camera, static_cast<std::int32_t>(vw),
                                static_cast<std::int32_t>(vh), presentation.prepared.depth_limit);
    if (!fit) continue;
    // Recorded before the fog and texture checks, so a slot counts as drawn even when fog hides
    // its copy completely. on_screen likewise ignores fog.
    if (e.kind == world_fx::SPRITE_COPY_KIND) out.drawn_slots.push_back(e.slot);
    const std::int32_t depth = e.screen.depth;
    if (depth >= fog_far) continue;
    qel_render::WorldSprite s;
    // Fog rises from 0 at fog_near towards 255 at fog_far. With limits 2048 and 6144 the step is
    // 0x1000000 / 4096 = 4096, and depth 4096 gives 4096 * 2048 >> 16 = 128.
    if (depth >= fog_near) {
      s.fogged = 1;
      const std::int32_t band = fm::wrap_sub(fog_far, fog_near);
      const std::int64_t step = band == 0 ? 0 : 0x1000000 / band;
      s.fog_amount = static_cast<std::uint8_t>(std::clamp<std::int64_t>((step * (depth - fog_near)) >> 16, 0, 255));
    }
    // Counted after the fog cut but before the texture lookup, so a copy whose texture cannot be
    // obtained is still included.
    if (e.particle_class == CLASS_14) out.class14_sprites = fm::wrap_add(out.class14_sprites, 1u);
    const auto texture = materials.sprite_texture(cache.layers(), renderer, fit->sprite);
    if (!texture) continue;
    const std::uint8_t flags = materials.sprite_render_flags(cache.layers(), fit->sprite).value_or(0);
    float opacity = 1.0f;
    // Bit 0x10 takes precedence when both bits are set; only the second blend mode halves the
    // opacity.
    if ((flags & 0x10) != 0) {
      s.blend = 1;
    } else if ((flags & 0x08) != 0) {
      s.blend = 2;
      opacity = 0.5f;
    }
    const auto* row = particle_descriptors::find_class(e.particle_class);
    // The kind is 0 for a class with a descriptor but no shadow, 1 for one with a shadow, and 2
    // for a class without a descriptor.
    s.kind = 0;
    if (row == nullptr) {
      s.kind = 2;
    } else if (const auto light = static_cast<std::uint8_t>(row->word_a >> 8); light != 0) {
      // Bits 8 to 15 of word_a serve as both the switch and the size of the shadow. The ground
      // height is filled in only when there is a terrain layer.
      s.kind = 1;
      if (!shadow_colour) shadow_colour = sprite_shadow_colour(cache);
      s.shadow_colour = *shadow_colour;
      s.shadow_size = light;
      if (terrain != nullptr)
        s.shadow_ground_raw = qel_render::gl_backend::retail_terrain_height_raw(
            terrain->cells, static_cast<std::uint32_t>(fm::raw_from_world(e.position[0])),
            static_cast<std::uint32_t>(fm::raw_from_world(e.position[2])));
    }
    // fmod keeps the sign of its input, so a turn is added and the remainder taken again: -3
    // becomes 253.
    const float wx = std::fmod(std::fmod(e.position[0], 256.0f) + 256.0f, 256.0f);
    const float wz = std::fmod(std::fmod(e.position[2], 256.0f) + 256.0f, 256.0f);
    s.scale = fit->draw_size;
    s.fog_near_raw = fog_near;
    s.fog_far_raw = fog_far;
    s.position_raw = {raw16(wx), raw16(e.position[1]), raw16(wz)};
    s.shadow_half_length = static_cast<std::int16_t>(fit->frame_scale);
    s.depth_bias = row != nullptr ? row->word_12 : 0;
    s.flags = row != nullptr ? row->flags : 0;
    s.texture = *texture;
    // Unlike position_raw, which is folded into the world's own range, this position is the image
    // nearest the camera and may lie outside that range.
    s.position = {wrap_near_camera(e.position[0], camera.position[0]), e.position[1],
                  wrap_near_camera(e.position[2], camera.position[2])};
    s.width = fit->width;
    s.height = fit->height;
    s.colour = {1.0f, 1.0f, 1.0f, opacity};
    s.depth_key = fm::wrap_add(depth, static_cast<std::int32_t>(s.depth_bias));
    sprites.push_back(s);
  }
  renderer.draw_world_sprites(sprites);
  return out;
}

std::vector<std::uint64_t> ParticlePresentation::on_screen(const ParticlePresentation& presentation,
                                                           const resource_cache::ResourceCache& cache,
                                                           model_color::ModelMaterialCache& materials,
                                                           std::span<const std::uint64_t> drawn) {
  if (!presentation.first_projection) return {drawn.begin(), drawn.end()};
  // Test again in the projection the list was first prepared for.
  const auto [w, h] = *presentation.first_projection;
  // The screen points are replaced in this copy, so the presentation keeps those made for the
  // window.
  world_fx::ParticlePresentation first = presentation.prepared;
  // The saved points are used when there is one for each entry. A list prepared directly for its
  // viewport and re-projected later has none, so it is projected again with the stored camera.
  if (presentation.first_screens.size() == first.entries.size()) {
    for (std::size_t i = 0; i < first.entries.size(); ++i) first.entries[i].screen = presentation.first_screens[i];
  } else {
    // Negative sizes are raised to zero, as the cast to unsigned would turn them into enormous
    // viewports.
    reproject_entries(first, presentation.camera, static_cast<std::uint32_t>(std::max(w, 0)),
                      static_cast<std::uint32_t>(std::max(h, 0)));
  }
  std::vector<std::uint64_t> out;
  for (const world_fx::PresentationEntry& e : first.entries) {
    // The same kind filter as for drawn_slots in draw_world_fx, so both results name the same sort
    // of copy.
    if (e.kind != world_fx::SPRITE_COPY_KIND) continue;
    if (fit_sprite(e, cache, materials, presentation.camera, w, h, presentation.prepared.depth_limit))
      out.push_back(e.slot);
  }
  return out;
}

std::vector<HiveWreckRing> hive_wreck_rings(std::int32_t timer) {
  std::vector<HiveWreckRing> out;
  for (std::uint32_t k = 0; k < 10; ++k) {
    // Each ring runs 600 ms ahead of the one before it, so with a negative timer the highest
    // indices start first. At timer -5000000, ring 9 has t = 400000 and shows, while ring 8 has
    // -200000 and is skipped.
    const std::int64_t t = std::int64_t{timer} + 600000 * std::int64_t{k};
    if (t < 1) continue;
    // Milliseconds into a 6000 ms cycle, over which the ten rings are evenly spread.
    const auto o = static_cast<std::uint32_t>((static_cast<std::uint32_t>(t) / 1000u) % 6000u);
    HiveWreckRing r;
    r.index = k;
    // The ring sinks along a curve for the first half and in a straight line afterwards. The
    // halves meet closely: 3200 at o = 0, 2202 at 2999, 2200 at 3000 and 701 at 5999.
    if (o <= 2999) {
      const std::int32_t third = static_cast<std::int32_t>(o / 3);
      r.height = 200 + 3000 - third * third / 1000;
      // The fade word climbs from 0 at o = 0 through 32768 at 1500. Holding the fall at 64 or more
      // ends the climb at 0xFFBF, the value the second half keeps, so there is no jump.
      const std::int32_t fall = static_cast<std::int32_t>((3000 - o) * 65535u / 3000u);
      r.fade = static_cast<std::uint16_t>(0xFFFF - std::max(fall, 64));
    } else {
      r.height = 200 + 3500 - static_cast<std::int32_t>(o / 2);
      r.fade = 0xFFBF;
    }
    // Even rings turn the other way: the negated square, shifted arithmetically.
    const std::int32_t square = static_cast<std::int32_t>(o * o);
    // The turn grows with the square of the time, so the ring spins ever faster within a cycle.
    // Cutting to 16 bits loses only whole turns, as 65536 is one turn. At o = 1600 an odd ring
    // gets 10000 and an even one 55536.
    r.spin = static_cast<std::uint16_t>(k % 2 == 1 ? fm::floor_shr(square, 8) : fm::floor_shr(-square, 8));
    out.push_back(r);
  }
  return out;
}

void draw_hive_wreck_rings(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                           model_color::ModelMaterialCache& materials, const Camera& camera,
                           const HiveWreckRingState& rings, std::uint32_t tick,
                           const native_model_frame::NativeWorldViewport* viewport,
                           const world_projection::ViewFrustum& frustum) {
  if (rings.active == 0 || rings.stopped) return;
  const auto* terrain = newest_terrain(cache);
  if (terrain == nullptr || cache.global_model(HIVE_RING_MODEL) == nullptr) return;
  // Read once, since all rings of the wreck stand over the same ground point.
  const std::int16_t base = qel_render::gl_backend::retail_terrain_height_raw(terrain->cells, rings.x, rings.z);
  const float x = wrap_near_camera(static_cast<float>(rings.x) / 256.0f, camera.position[0]);
  const float z = wrap_near_camera(static_cast<float>(rings.z) / 256.0f, camera.position[2]);
  for (const HiveWreckRing& r : hive_wreck_rings(rings.timer)) {
    const std::int32_t y_raw = base + r.height;
    if (viewport != nullptr) {
      // Packs x, y and z from the low bits up, 16 bits apart. The cast of y to 16 bits keeps the
      // sign extension of a negative height out of the z bits. With no viewport given, the view
      // test is skipped and all rings are drawn.
      const std::uint64_t packed = std::uint64_t{rings.x} | (std::uint64_t{static_cast<std::uint16_t>(y_raw)} << 16) |
                                   (std::uint64_t{rings.z} << 32);
      if (!world_model_root_in_view(cache, HIVE_RING_MODEL, viewport->actor_origin_view(packed), frustum)) continue;
    }
    const float angle = static_cast<float>(r.spin) * 6.28318530718f / 65536.0f;
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const model_tree::Mat3f rotation{c, 0.0f, -s, 0.0f, 1.0f, 0.0f, s, 0.0f, c};
    auto tree = model_tree::ModelTreeRenderer::new_world(renderer, cache, materials, std::nullopt, tick);
    model_tree::PhaseValues phases{};
    // Phase 0 carries the low 16 bits of the tick and phase 1 the ring's fade word.
    phases[0] = static_cast<std::uint16_t>(tick);
    phases[1] = r.fade;
    tree.draw_linked_with_transform(HIVE_RING_MODEL, rotation, {x, static_cast<float>(y_raw) / 256.0f, z}, 0, phases,
                                    nullptr);
  }
}

void draw_hive_wreck_rings(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                           model_color::ModelMaterialCache& materials, const Camera& camera,
                           const entity::Entity& wreck, std::uint32_t tick,
                           const native_model_frame::NativeWorldViewport* viewport,
                           const world_projection::ViewFrustum& frustum) {
  const auto& state = wreck.state_flags;
  // The detail bit counts only if the known mask also has it; a value bit not marked as known is
  // treated as unset.
  const bool detailed =
      (state.value & entity::state_bit::VIEW_DETAIL) != 0 && (state.known_mask & entity::state_bit::VIEW_DETAIL) != 0;
  // The ring state is optional, so its presence must be checked before it is dereferenced below.
  if (wreck.entity_type != HIVE_WRECK_TYPE || !detailed || !wreck.hive_wreck_rings) return;
  draw_hive_wreck_rings(renderer, cache, materials, camera, *wreck.hive_wreck_rings, tick, viewport, frustum);
}

void draw_exploding_rings(qel_render::Renderer& renderer, const resource_cache::ResourceCache& cache,
                          model_color::ModelMaterialCache& materials, const Camera& camera,
                          const qel_render::TerrainLightWindow& light, std::span<const ExplodingRingDraw> rings,
                          std::uint32_t tick) {
  // A quarter turn about the vertical axis, with the single-precision cosine of π/2.
  constexpr model_tree::Mat3f QUARTER_TURN{-4.371139e-8f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, -1.0f, 0.0f, -4.371139e-8f};
  for (const ExplodingRingDraw& ring : rings) {
    if (cache.global_model(ring.model) == nullptr) continue;
    const model_tree::Vec3f at{wrap_near_camera(ring.position[0], camera.position[0]), ring.position[1],
                               wrap_near_camera(ring.position[2], camera.position[2])};
    auto tree = model_tree::ModelTreeRenderer::new_world(renderer, cache, materials, std::nullopt, tick);
    // The light cell comes from the ring's own position rather than the one moved near the camera.
    // The cast to a byte folds cell numbers into 0 to 255.
    tree.light_level = light.at_cell(static_cast<std::uint8_t>(fm::raw_from_world(ring.position[0]) >> 8),
                                     static_cast<std::uint8_t>(fm::raw_from_world(ring.position[2]) >> 8));
    model_tree::PhaseValues phases{};
    // Phase 1 carries the ring's frame here, and phase 0 stays at zero, unlike for the hive wreck
    // rings.
    phases[1] = ring.frame;
    tree.draw_linked_with_transform(ring.model, QUARTER_TURN, at, 0, phases, nullptr);
  }
}

}  // namespace qel_game
