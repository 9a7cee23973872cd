/*
 * Turns the live particles into the list of sprite copies to draw, and retires some that cannot be
 * drawn or have left the screen. It first copies the particles off lists 1 to 6, then picks a
 * single sprite, a trail or no copy by the draw word of each particle's class. Each copy is
 * projected at its image nearest the camera and listed if it is on the screen or close to it.
 * Working from the snapshot matters, because freeing a particle relinks its slot while the loop is
 * still running.
 */
#include "qel_game/world_fx/presentation.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/world_fx/particle_descriptors.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::world_fx {

namespace {

namespace fm = qel_formats::fixed_math;

// Routine identities of the classes' drawing.
constexpr std::uint32_t DRAW_FORWARD_TRAIL = 0x43D300;
// Particles with this draw word get no entry here; the pass just clears their visibility flag.
constexpr std::uint32_t DRAW_AS_MODEL = 0x442CB0;
constexpr std::uint32_t DRAW_FADING_TRAIL = 0x442240;
// The copy counts bound the loops and size the reserve, so both follow a change here.
constexpr std::size_t FORWARD_TRAIL_COPIES = 10;
constexpr std::size_t FADING_TRAIL_COPIES = 7;
// The probe particle class, which stays live without frames.
constexpr std::uint8_t PROBE_CLASS = 19;
// Outcode bits: any of these means not plainly on the screen; the last means never drawn.
constexpr std::uint8_t OFF_SCREEN = 0x6D;
// This bit is also part of OFF_SCREEN, so a copy that has it fails both ways of being accepted.
constexpr std::uint8_t TOO_NEAR = 0x40;

using Raw = std::array<std::int32_t, 3>;

// Holds the particle by value, so its data stays usable after the slot is released. Changes to the
// live particle have to go through the slot number.
struct SnapshotEntry {
  SlotIndex slot = 0;
  WorldParticle particle;
};

// 25 raw units along the velocity (a sixteenth of that upwards), or 25 along x
// for a particle at rest.
Raw trail_step(const std::array<float, 3>& velocity) {
  Raw v{};
  for (std::size_t k = 0; k < 3; ++k) v[k] = raw_velocity_word(velocity[k]);
  std::int32_t sum = 0;
  for (std::int32_t c : v) sum = fm::wrap_add(sum, c * c);
  const auto length = static_cast<std::int32_t>(fm::retail_integer_sqrt(sum));
  // Squares past 2^31 wrap negative and give no length, as at rest.
  if (length == 0) return {25, 0, 0};
  // A component as long as the whole velocity becomes 4096. Times 25, shifted by 12, that is 25
  // raw units; times 400, shifted by 16, it is 25 as well. With v = (3, 4, 0) and a length of 5
  // the units are 2457 and 3276, and the step is (14, 19, 0), as the shifts round down.
  const auto unit = [&](std::int32_t c) { return fm::wrap_div(c * 4096, length); };
  return {fm::floor_shr(unit(v[0]) * 25, 12), fm::floor_shr(unit(v[1]) * 400, 16), fm::floor_shr(unit(v[2]) * 25, 12)};
}

Raw raw_position(const std::array<float, 3>& p) {
  return {fm::raw_from_world(p[0]), fm::raw_from_world(p[1]), fm::raw_from_world(p[2])};
}

// A world unit is 256 raw units, so 25728 raw is 100.5. Trail copies come back through here and
// therefore lie on a grid of 1/256.
std::array<float, 3> world_position(const Raw& raw) {
  return {static_cast<float>(raw[0]) / 256.0f, static_cast<float>(raw[1]) / 256.0f,
          static_cast<float>(raw[2]) / 256.0f};
}

// The image of coordinate `c` in the 256-unit wrap nearest to `camera`.
float nearest_image(float c, float camera) {
  // The difference is brought into [−128, 128) and added to the camera again. For c = 250 and
  // camera = 5 it is 245, then −11, and the result is −6. A result outside the map is intended, as
  // it keeps the point next to the camera across the seam.
  float d = c - camera;
  // Positions and cameras lie within the map, so the remainder is mostly at
  // hand: within one turn of the map either way it is d itself.
  if (d <= -256.0f || d >= 256.0f) d = std::fmod(d, 256.0f);
  if (d < 0.0f) d += 256.0f;
  if (d >= 128.0f) d -= 256.0f;
  return camera + d;
}

PresentationEntry entry_of(const SnapshotEntry& s, const qel_render::projection::ParticleScreenPoint& screen,
                           const std::array<float, 3>& position, std::uint16_t size_word, std::uint32_t kind,
                           std::uint32_t trail_address, std::uint32_t draw) {
  const WorldParticle& p = s.particle;
  // The initialisers must keep the order in which PresentationEntry declares its fields. The
  // values are those of the snapshot, so state_b is the one from before this pass cleared it.
  // Position belongs to the copy, while previous_position and velocity are the particle's and
  // equal in all its copies.
  return PresentationEntry{.slot = s.slot,
                           .screen = screen,
                           .owner = p.owner,
                           .flags_word = p.flags_word,
                           .cached_ground = p.cached_ground,
                           .position = position,
                           .previous_position = p.previous_position,
                           .velocity = p.velocity,
                           .age = p.age,
                           .spawn_bytes = p.spawn_bytes,
                           .sprite = p.sprite,
                           .spawn_word = p.spawn_word,
                           .spawn_half = p.spawn_half,
                           .life = p.life,
                           .radius_raw = p.radius_raw,
                           .frame_size = p.frame_size,
                           .frame_scale = p.frame_scale,
                           .size_word = size_word,
                           .water_ready = p.water_ready,
                           .remote = p.remote,
                           .state_a = p.state_a,
                           .state_b = p.state_b,
                           .particle_class = p.particle_class,
                           .previous_water_state = p.previous_water_state,
                           .water_state = p.water_state,
                           .frame_rate = p.frame_rate,
                           .class_byte = p.class_byte,
                           .kind = kind,
                           .trail_address = trail_address,
                           .draw = draw};
}

// How many copies the snapshot's particles make at the most.
std::size_t copies_at_most(const std::vector<SnapshotEntry>& snapshot) {
  // An upper bound for reserving, which ignores missing frames and dropped copies. One forward
  // trail, one fading trail and two other particles give 10 + 7 + 2 = 19.
  std::size_t n = 0;
  for (const SnapshotEntry& s : snapshot) {
    const particle_descriptors::ParticleClass* row = particle_descriptors::find_class(s.particle.particle_class);
    if (row == nullptr) continue;
    n += row->draw == DRAW_FORWARD_TRAIL ? FORWARD_TRAIL_COPIES
                                         : (row->draw == DRAW_FADING_TRAIL ? FADING_TRAIL_COPIES : 1);
  }
  return n;
}

}  // namespace

ParticlePresentation WorldFx::prepare_presentation_with_stack_addresses(std::int32_t width, std::int32_t height,
                                                                        std::int32_t depth_limit,
                                                                        const TrailTable& trail,
                                                                        const qel_render::camera::Camera& camera) {
  // The live particles as they are now, list 1 to 6, each from its head.
  std::vector<SnapshotEntry> snapshot;
  snapshot.reserve(static_cast<std::size_t>(pool.live_count));
  for (std::uint8_t list = 1; list < LIST_COUNT; ++list) {
    for (auto at = pool.list_ends[list].head; at; at = pool.slot_links[*at].next) {
      // A link is a byte and could hold up to 255, so it is checked before it indexes the slot
      // arrays.
      if (*at >= POOL_SIZE) qel_core::fatal_stop(fmt::format("particle slot index {} outside 0..199", *at));
      const auto& particle = pool.particles[*at];
      if (!particle) qel_core::fatal_stop("active particle list contains a live slot");
      snapshot.push_back(SnapshotEntry{*at, *particle});
    }
  }

  ParticlePresentation out{{}, width, height, depth_limit};
  out.entries.reserve(copies_at_most(snapshot));
  // Negative sizes become 0 before the cast, since −1 would turn into 4294967295.
  const qel_render::projection::ParticleProjector projector(camera, static_cast<std::uint32_t>(std::max(width, 0)),
                                                            static_cast<std::uint32_t>(std::max(height, 0)));
  // Appends a copy at `position` when it shows; false when it was dropped.
  const auto place = [&](const SnapshotEntry& s, const std::array<float, 3>& position, std::uint16_t size_word,
                         std::uint32_t kind, std::uint32_t trail_address, std::uint32_t draw) {
    // Only x and z wrap around the map; height is passed as it is.
    const auto screen = projector.project(
        {nearest_image(position[0], camera.position[0]), position[1], nearest_image(position[2], camera.position[2])});
    // Two ways in: a copy plainly on the screen is listed whatever its depth, others need a depth
    // under the limit and a place near the screen. For a width of 320, x + 160 must lie within
    // ±640, so x runs from −800 to 480. The 64-bit sums keep large coordinates from overflowing.
    const bool plainly_on_screen = (screen.outcode & OFF_SCREEN) == 0;
    const bool near_enough = (screen.outcode & TOO_NEAR) == 0 && screen.depth < depth_limit &&
                             std::abs(std::int64_t{screen.x} + width / 2) <= 2 * std::int64_t{width} &&
                             std::abs(std::int64_t{screen.y} + height / 2) <= 2 * std::int64_t{height};
    if (!plainly_on_screen && !near_enough) return false;
    out.entries.push_back(entry_of(s, screen, position, size_word, kind, trail_address, draw));
    return true;
  };

  for (const SnapshotEntry& s : snapshot) {
    if (auto& live = pool.particles[s.slot]) live->state_b = 0;
    const std::uint8_t particle_class = s.particle.particle_class;
    const particle_descriptors::ParticleClass* row = particle_descriptors::find_class(particle_class);
    // Without a class row there is no way to draw the particle, so its release is requested.
    if (row == nullptr) {
      pool.free(s.slot);
      continue;
    }
    const bool has_frames = row->frames != 0;
    const bool networked = row->networked();
    switch (row->draw) {
      case DRAW_FORWARD_TRAIL: {
        if (!has_frames) break;
        const Raw step = trail_step(s.particle.velocity);
        Raw at = raw_position(s.particle.position);
        // The result of place is ignored, so a forward trail that is wholly off the screen does
        // not retire its particle here. The first copy lies at the particle itself: from 25728
        // with a step of −25 the next ones are at 25703 and 25678.
        for (std::size_t j = 0; j < FORWARD_TRAIL_COPIES; ++j) {
          place(s, world_position(at), s.particle.class_word, trail.forward_kind, trail.forward_address, row->draw);
          for (std::size_t k = 0; k < 3; ++k) at[k] = fm::wrap_add(at[k], step[k]);
        }
        break;
      }
      case DRAW_AS_MODEL:
        break;
      case DRAW_FADING_TRAIL: {
        if (!has_frames) {
          // Marks the particle to be retired at the next step instead of releasing its slot now.
          if (auto& live = pool.particles[s.slot]) live->state_a = 1;
          break;
        }
        const Raw step = trail_step(s.particle.velocity);
        Raw at = raw_position(s.particle.position);
        auto size = static_cast<std::int16_t>(row->word_a);
        for (std::size_t j = 0; j < FADING_TRAIL_COPIES; ++j) {
          if (j > 0) {
            // The last copy is set three steps behind the one before it. With 25 raw units a step
            // the copies lie 0, 25, 50, 75, 100, 125 and 200 units back.
            const std::int32_t back = j == FADING_TRAIL_COPIES - 1 ? 3 : 1;
            for (std::size_t k = 0; k < 3; ++k) at[k] = fm::wrap_add(at[k], -back * step[k]);
            // Halving at odd copies gives sizes in pairs after the first: 512, 256, 256, 128, 128,
            // 64, 64.
            if (j % 2 == 1) size = static_cast<std::int16_t>(size >> 1);
          }
          const bool first = j == 0;
          const bool shown =
              place(s, world_position(at), static_cast<std::uint16_t>(size),
                    first ? SPRITE_COPY_KIND : trail.fading_kind, first ? 0 : trail.fading_address, row->draw);
          // The leading copy alone decides whether the particle is retired. The loop goes on, so
          // later copies that show are still listed in this frame.
          if (first && !shown && !networked) {
            if (auto& live = pool.particles[s.slot]) live->state_a = 1;
          }
        }
        break;
      }
      default:
        if (!has_frames) {
          if (particle_class != PROBE_CLASS) pool.free(s.slot);
          break;
        }
        // place comes first in the condition, so networked particles are listed too when they
        // show. Off the screen they keep their slot, while other particles are freed.
        if (!place(s, s.particle.position, s.particle.class_word, SPRITE_COPY_KIND, 0, row->draw) && !networked) {
          pool.free(s.slot);
        }
    }
  }
  return out;
}

}  // namespace qel_game::world_fx
