#pragma once

// The player craft's surface contacts as the frame movement hands them on:
// one dispatch for the terrain and, when the craft's whole body has just come
// down into the water, one for the water. What the contacts do with the craft
// is theirs; the frame movement relies only on the tags they answer with.

#include <array>
#include <cstdint>

namespace qel_game::entity {
class EntityManager;
}

namespace qel_game::player_surface_contact {

// A tagged result: the tag and 156 bytes of payload that belong to it.
struct PlayerSurfaceContactResult {
  // The water phase answers Handled when it took the entry in hand and
  // LeftToFallback when the frame movement plans the response itself. The
  // terrain phase never answers either.
  static constexpr std::uint32_t LEFT_TO_FALLBACK = 10;
  static constexpr std::uint32_t HANDLED = 11;

  std::uint32_t tag = LEFT_TO_FALLBACK;
  std::array<std::uint8_t, 156> payload{};
  friend constexpr bool operator==(const PlayerSurfaceContactResult&, const PlayerSurfaceContactResult&) = default;
};

enum class ContactPhase : std::uint8_t { Terrain = 0, Water = 1 };

// Where the craft met the water: raw x, y, z and the surface height.
using WaterEntryPoint = std::array<std::uint16_t, 4>;

class PlayerSurfaceContactFrame {
 public:
  virtual ~PlayerSurfaceContactFrame() = default;
  // `entry` is read in the water phase only.
  virtual PlayerSurfaceContactResult dispatch(entity::EntityManager& manager, ContactPhase phase,
                                              const WaterEntryPoint& entry) = 0;
};

}  // namespace qel_game::player_surface_contact
