#pragma once

// Terrain ripples: rings that run outward from a point over a fixed time,
// lifting the ground under them as a moving bump. Actor deaths append them to
// the world effects' ripple requests; the ripple pass advances them once per
// gameplay frame. Static objects on ground that sinks back behind the ring
// are hit; at its end a ripple may deal radial damage and dig a crater.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "qel_game/hits/radial_damage.hpp"

namespace qel_game::entity {
struct Entity;
}
namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::static_damage {
class StaticDamageScheduler;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::terrain_ripple {

struct TerrainRipple {
  // The radial damage dealt at the end: the words of a RadialDamageTemplate
  // in its field order.
  std::array<std::uint32_t, 8> radial_template{};
  std::uint32_t flags = 0;          // bit 1: end flag; bit 2: radial damage at the end; bit 3: crater at the end
  std::int32_t radius = 0;          // final ring radius, raw
  std::int32_t amplitude = 0;       // peak bump height in height-byte steps
  std::int32_t duration = 0;        // lifetime in µs, at least 1024
  std::uint32_t crater_radius = 0;  // raw
  std::int32_t crater_depth = 0;
  std::int32_t elapsed = 0;    // µs since the start
  std::int32_t bump = 0;       // bump height applied in the previous frame
  std::int32_t ring_sq = 0;    // squared ring radius of the previous frame
  std::uint64_t position = 0;  // packed raw x, y, z

  friend constexpr bool operator==(const TerrainRipple&, const TerrainRipple&) = default;
};

namespace ripple_flag {
inline constexpr std::uint32_t END_FLAG = 0x2;
inline constexpr std::uint32_t RADIAL = 0x4;
inline constexpr std::uint32_t CRATER = 0x8;
}  // namespace ripple_flag

// The radial damage a ripple's end deals, as its template words give it.
radial_damage::RadialDamageTemplate ripple_radial_template(const std::array<std::uint32_t, 8>& words);

// A ripple that stopped with an error; the game goes on without it.
struct RippleFailure {
  std::string text;
  bool terrain_changed = false;  // the terrain had already been changed

  // "Terrain ripple stopped at <text> (terrain changed: <true|false>)\n"
  std::string message() const;
  friend bool operator==(const RippleFailure&, const RippleFailure&) = default;
};

// What a ripple's radial damage reaches.
struct RadialDamageWorld {
  resource_cache::ResourceCache& cache;
  std::span<entity::Entity> entities;
  static_damage::StaticDamageScheduler& scheduler;
  world_fx::WorldFx& fx;
};

// The radial explosion of the playing world (static objects and live
// actors), with the caller's player and callback data.
class PlayingWorldRadial {
 public:
  virtual ~PlayingWorldRadial() = default;
  virtual void apply_playing_world_radial(const RadialDamageWorld& world, std::uint64_t position,
                                          const radial_damage::RadialDamageTemplate& radial) = 0;
};

// Advances every requested ripple by `frame_micros` (at most 125000): the
// bump moves on, objects where the ground sinks are hit, and a ripple whose
// time is up ends (setting `end_flag` to 1, dealing radial damage or digging
// its crater as its flags ask). Ripples that stop with an error first take
// their bump off the terrain; they are dropped and reported.
std::vector<RippleFailure> advance_terrain_ripples(std::uint32_t frame_micros, resource_cache::ResourceCache& cache,
                                                   std::span<entity::Entity> entities, world_fx::WorldFx& fx,
                                                   static_damage::StaticDamageScheduler& scheduler,
                                                   std::uint8_t& end_flag, PlayingWorldRadial& radial);

}  // namespace qel_game::terrain_ripple
