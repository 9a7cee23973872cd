#pragma once

// The craft collects the power-ups its collision model touches: every live
// power-up in store order is tried against the craft's collision program,
// and each one touched hands over its payload. A body for the hold is
// checked here (whether the hold takes it); everything else goes through
// the payload dispatch. The collected power-ups are queued for destruction;
// refused ones stay where they are.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "qel_game/families/player_craft/power_up_contact.hpp"

namespace qel_game::entity {
class EntityManager;
}
namespace qel_game::resource_cache {
class ResourceCache;
}

namespace qel_game::power_up_contact {

// Why the pass could not run this frame; nothing was applied.
struct PlayerPowerUpContactError {
  enum class Kind : std::uint8_t {
    PlayerMissing,
    PlayerWrongType,                     // entity type
    PlayerActiveModelMissing,
    PlayerModelMissing,                  // model id
    PlayerAttachmentRuntimeUnavailable,
    PowerUpPayloadMissing,               // entity id
    PowerUpActiveModelMissing,           // entity id
    PowerUpModelMissing,                 // entity id, model id
    CollisionProgram,                    // the walk's error
  };
  Kind kind = Kind::PlayerMissing;
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  std::string source;
  friend bool operator==(const PlayerPowerUpContactError&, const PlayerPowerUpContactError&) = default;
};
std::string describe(const PlayerPowerUpContactError& error);

// The bodies a power-up may put into the hold.
bool hold_body_type(std::uint32_t entity_type);
inline constexpr std::size_t HOLD_BODY_LIMIT = 15;
inline constexpr std::uint32_t SINGLE_HOLD_BODY_TYPE = 64;  // the hold takes one at a time

struct PowerUpContactFrame {
  entity::EntityManager& store;
  const resource_cache::ResourceCache& cache;
  std::uint16_t animation_time = 0;
  // The craft's pitch and roll angle words, which with its heading orient it.
  std::uint16_t pitch_word = 0;
  std::uint16_t roll_word = 0;
};

// The frame's outcomes in store order, written over `outcomes`: a caller
// that keeps the list from frame to frame reuses its room, so a frame
// allocates nothing once the list has grown. The records change only when
// the whole pass succeeds; the collected power-ups (every outcome but a
// refusal) are then queued for destruction. A stopped pass leaves the list
// empty.
std::expected<void, PlayerPowerUpContactError> resolve_player_power_up_contacts(
    const PowerUpContactFrame& frame, const PowerUpRecords& records, std::vector<PowerUpOutcome>& outcomes);

// The ids of the power-ups an outcome list collected: every outcome but a refusal.
bool collected(const PowerUpOutcome& outcome);

}  // namespace qel_game::power_up_contact
