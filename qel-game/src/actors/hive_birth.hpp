#pragma once

// Throwing a body out of a hive: the hive holds it in one of its two
// ejection slots for half a second, during which it cannot be damaged, and
// places it in front of the mouth with a small random push.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "qel_game/actors/entity_emitters.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_formats::terrain {
struct TerrainGrid;
}
namespace qel_formats::world_random {
struct WorldRandom;
}

namespace qel_game::hive_birth {

inline constexpr std::int32_t EJECTION_MICROS = 500000;

// What an ejection works with: the store, the level's terrain (none without
// a level), the world random generator and the extent of a global model
// (none when the model is missing).
struct HiveEjectionHost {
  entity::EntityManager& store;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  qel_formats::world_random::WorldRandom& random;
  std::function<std::optional<std::int16_t>(std::uint32_t)> model_extent;
};

struct HiveEjection {
  enum class Kind : std::uint8_t {
    AlreadyHeld = 0,  // a slot or a release note already holds the body
    SlotsFull = 1,    // both slots hold living bodies
    Ejected = 2,
  };
  Kind kind = Kind::Ejected;
  std::uint32_t slot = 0;  // Ejected
  friend constexpr bool operator==(const HiveEjection&, const HiveEjection&) = default;
};

struct HiveEjectionBlock {
  enum class Kind : std::uint8_t {
    ZeroModelExtentRow,
    ChildState,        // a body a slot holds is no longer alive (`id`: its id)
    SourceAllocation,  // no hive of type 67 has the id
    ChildAllocation,   // the body is missing
    SourceSubN,        // the mouth's state word is above 1 (or not known)
    SourceAnchor,      // the mouth's state word is odd
    SourceModel,       // the hive's state does not select its active model
    ModelExtent,       // the host has no extent for the model (`id`: the model)
    Terrain,           // no level terrain of 65,536 cells
  };
  Kind kind = Kind::ZeroModelExtentRow;
  std::uint32_t id = 0;
  friend constexpr bool operator==(const HiveEjectionBlock&, const HiveEjectionBlock&) = default;
};
// `ZeroModelExtentRow`, `Host(ChildState { child_handle: 7 })`, `Host(Terrain)`, ...
std::string debug_text(const HiveEjectionBlock& block);

// Ejects `body_id` from the hive `hive_id` through `runtime`'s slots (the
// release notes count as held slots). Every check runs before anything
// changes; then the slot is claimed, three draws of the generator place the
// body and its protection bit 15 is cleared.
std::expected<HiveEjection, HiveEjectionBlock> eject(entity_emitters::HiveBirthRuntime& runtime, std::uint32_t hive_id,
                                                     std::uint32_t body_id, HiveEjectionHost& host);

}  // namespace qel_game::hive_birth
