#pragma once

// What the world effects hand to the rest of the game each frame: the pending
// world events, the sounds to play and the records network play sends to peers.

#include <array>
#include <cstdint>
#include <variant>

#include "qel_game/world_fx/raw_units.hpp"
#include "qel_game/world_fx/spawn.hpp"

namespace qel_game::world_fx {

// --- pending world events ----------------------------------------------------

// A cargo or person moved to the player craft, shown by a beam particle.
struct CargoTransferEvent {
  // Bits 0-31: the owner entity id; bits 32-47: x raw (unsigned); bits 48-63: y raw (signed).
  std::uint64_t packed = 0;
  std::uint16_t z_raw = 0;
  std::uint8_t tag = 0;
  friend constexpr bool operator==(const CargoTransferEvent&, const CargoTransferEvent&) = default;
};

struct MeteorImpactEvent {
  std::uint64_t owner = 0;            // low half: owner tag of every particle; high half: owner payload
  std::uint64_t direction_start = 0;  // direction table entry of the first scatter particle
  WorldPoint origin{};
  friend constexpr bool operator==(const MeteorImpactEvent&, const MeteorImpactEvent&) = default;
};

struct PositionalSoundEvent {
  std::uint64_t sound_id = 0;
  WorldPoint position{};
  std::uint32_t rate = 0x10000;  // 16.16
  friend constexpr bool operator==(const PositionalSoundEvent&, const PositionalSoundEvent&) = default;
};

using WorldEvent = std::variant<ParticleBurst, CargoTransferEvent, MeteorImpactEvent, PositionalSoundEvent>;

// --- sounds ------------------------------------------------------------------

// A positional sound to play this frame.
struct EmittedSound {
  std::uint64_t sound_id = 0;
  WorldPoint position{};
  std::uint32_t rate = 0x10000;  // 16.16, 0x10000 = normal pitch
  friend constexpr bool operator==(const EmittedSound&, const EmittedSound&) = default;
};

struct GlobalSound {
  std::uint64_t sound_id = 0;
  float volume = 1.0f;  // 0 to 1
  friend constexpr bool operator==(const GlobalSound&, const GlobalSound&) = default;
};

// --- network sends -----------------------------------------------------------

// Kinds 0 and 1: a particle born here. The kind is the owner tag (1: the
// payload is an entity id, which network play turns into the entity's network
// handle). The class's biases are taken off so the peer's birth can add them.
struct ParticleBirthSend {
  std::uint32_t owner_tag = 0;
  std::uint32_t owner_payload = 0;
  std::int16_t x = 0;
  std::int16_t y = 0;  // less the class's y bias
  std::int16_t z = 0;
  std::int16_t vx = 0;
  std::int16_t vy = 0;  // less the class's vertical velocity bias
  std::int16_t vz = 0;
  std::uint8_t particle_class = 0;
  std::uint8_t tag = 0;  // the particle's tag when it has one, else 0
  friend constexpr bool operator==(const ParticleBirthSend&, const ParticleBirthSend&) = default;
};

// Kind 2: a direction-table scatter.
struct ScatterSend {
  static constexpr std::uint32_t KIND = 2;
  std::uint16_t count = 0;
  std::uint16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t z = 0;
  std::uint16_t spread = 0;
  std::uint8_t even_class = 0;
  std::uint8_t odd_class = 0;
  friend constexpr bool operator==(const ScatterSend&, const ScatterSend&) = default;
};

// Kind 3: a positional sound.
struct SoundSend {
  static constexpr std::uint32_t KIND = 3;
  std::uint32_t rate = 0x10000;
  std::uint16_t sound_id = 0;
  std::uint16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t z = 0;
  friend constexpr bool operator==(const SoundSend&, const SoundSend&) = default;
};

// Kind 4: damage dealt to an entity.
struct DamageSend {
  static constexpr std::uint32_t KIND = 4;
  std::uint32_t target = 0;
  std::uint16_t amount = 0;
  std::uint16_t source = 0;  // 0 to 255
  friend constexpr bool operator==(const DamageSend&, const DamageSend&) = default;
};

// The main loop's impact-reaction record, carried unchanged.
struct ImpactReaction {
  std::uint64_t value = 0;
  std::uint32_t word = 0;
  friend constexpr bool operator==(const ImpactReaction&, const ImpactReaction&) = default;
};

// Kind 5: an impact on an entity.
struct ImpactSend {
  static constexpr std::uint32_t KIND = 5;
  std::uint32_t target = 0;
  ImpactReaction reaction;
  friend constexpr bool operator==(const ImpactSend&, const ImpactSend&) = default;
};

// Kind 7: a cargo drop; both ids become network handles.
struct CargoDropSend {
  static constexpr std::uint32_t KIND = 7;
  std::uint32_t first_id = 0;
  std::uint32_t second_id = 0;
  std::uint16_t x = 0;
  std::uint16_t z = 0;
  friend constexpr bool operator==(const CargoDropSend&, const CargoDropSend&) = default;
};

using NetworkSend = std::variant<ParticleBirthSend, ScatterSend, SoundSend, DamageSend, ImpactSend, CargoDropSend>;

constexpr std::uint32_t network_send_kind(const NetworkSend& send) {
  if (const auto* birth = std::get_if<ParticleBirthSend>(&send)) return birth->owner_tag;
  return std::visit(
      [](const auto& record) -> std::uint32_t {
        if constexpr (requires { record.KIND; }) {
          return record.KIND;
        } else {
          return 0;
        }
      },
      send);
}

}  // namespace qel_game::world_fx
