#pragma once

// The bodies another peer owns in network play, mirrored as remote entities of
// the local store: built when a peer announces a body that does not exist
// here, through the same construction as a level spawn, then kept in step by
// each body sync that peer sends.
//
// Peer records are outside input: a sync never grows a body's model-variable
// list beyond what the model programs read, and an unknown or foreign body is
// left alone.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_formats/terrain.hpp"
#include "qel_game/population/construction.hpp"

namespace qel_game::entity {
class EntityManager;
class LevelFamilyServices;
}  // namespace qel_game::entity

namespace qel_game::entity::network_body {

// The most model-variable words a body sync may carry: the 384 bytes of model
// variables that a model program reads.
inline constexpr std::size_t MAX_MODEL_VARIABLES = 192;

// A peer's body sync record. `flags` become the body's low state bits; some of
// them, and some of `extras`, tell which fields the record carries.
struct BodySync {
  std::uint32_t handle = 0;  // the body's network handle
  std::uint16_t flags = 0;
  std::uint16_t extras = 0;
  std::uint32_t resend = 0;
  std::array<std::int16_t, 3> position{};  // raw x, y, z
  std::uint32_t entity_type = 0;           // carried by a full sync
  std::array<std::int16_t, 3> velocity{};  // raw per tick
  std::uint16_t heading = 0;               // angle word
  std::uint32_t pitch_roll = 0;            // the pitch angle word, then the roll
  // Two axes of the body's orientation, each three signed 13-bit components
  // in the low bits of their words.
  std::array<std::array<std::uint16_t, 3>, 2> basis{};
  std::uint32_t capability = 0;
  std::uint32_t owner = 0;
  std::array<std::uint16_t, 4> words{};
  std::uint16_t sequence = 0;
  std::uint32_t shield = 0;
  std::uint32_t payload = 0;
  std::vector<std::uint16_t> model_variables{};
  std::uint32_t parent = 0;  // the carrier's handle, with the attached flag

  friend bool operator==(const BodySync&, const BodySync&) = default;
};

// Which fields a sync carries.
namespace sync_flag {
inline constexpr std::uint16_t ANGLES = 1u << 2;
inline constexpr std::uint16_t BASIS = 1u << 3;
inline constexpr std::uint16_t VELOCITY = 1u << 4;
inline constexpr std::uint16_t POSITION = 1u << 5;
inline constexpr std::uint16_t MODEL_VARIABLES = 1u << 7;
inline constexpr std::uint16_t CAPABILITY = 1u << 8;
inline constexpr std::uint16_t SHIELD = 1u << 9;
inline constexpr std::uint16_t PAYLOAD = 1u << 10;
inline constexpr std::uint16_t ATTACHED = 1u << 12;
}  // namespace sync_flag
namespace sync_extra {
inline constexpr std::uint16_t WORDS = 1u << 0;
inline constexpr std::uint16_t OWNER = 1u << 1;
inline constexpr std::uint16_t SEQUENCE = 1u << 2;
}  // namespace sync_extra

// What a network body is built with.
struct NetworkConstructionContext {
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  WorldFxAccess world_fx;
  std::uint32_t tick = 0;  // the wave surface's time phase
  ConstructorModelQuery model_query;
  LevelFamilyServices* families = nullptr;  // null: the shipped services
};

// The body a peer announced: built like a level spawn and published, or a
// placeholder for a body this game cannot build (with the reason), or none
// for a type without metadata.
struct NetworkBodyAppend {
  enum class Kind : std::uint8_t { Published, AppendedUnported, NoBody };
  Kind kind = Kind::NoBody;
  std::uint32_t entity_id = 0;
  std::string reason;  // AppendedUnported only

  friend bool operator==(const NetworkBodyAppend&, const NetworkBodyAppend&) = default;
};

// The first network body's authored spawn index; later ones count upward.
inline constexpr std::uint64_t FIRST_NETWORK_SPAWN_INDEX = 0x7FFFFFFFFFFFFFFF;

NetworkBodyAppend append_network_body(EntityManager& manager, std::uint32_t entity_type,
                                      std::optional<RawPosition> position, NetworkConstructionContext& context);

// A sync's result: a code (0 still waiting for the carrier to take the body,
// 1 the carrier's attachment is in its special state, 2 otherwise) and a
// value: the carrier's raw z, or for code 0 its raw x in bits 0-15 and raw z
// in bits 16-31.
struct NetworkSyncResult {
  std::uint16_t code = 2;
  std::uint32_t value = 0;

  // The code in bits 0-15, the value in bits 32-63.
  std::uint64_t packed() const { return std::uint64_t{code} | std::uint64_t{value} << 32; }
  friend constexpr bool operator==(const NetworkSyncResult&, const NetworkSyncResult&) = default;
};

NetworkSyncResult apply_network_sync(EntityManager& manager, std::uint32_t entity_id, const BodySync& sync,
                                     std::uint32_t attach_flag, std::uint32_t carrier_id);

}  // namespace qel_game::entity::network_body
