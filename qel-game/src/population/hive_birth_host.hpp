#pragma once

// What a hive's birth rows ask of the level during the scheduler's frame pass:
// one child of a row's type at the hive's position. The host holds the store
// and the world effects for the pass and keeps the children it bore, in birth
// order, for the hive component to take back at the end of the pass.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/population/construction.hpp"
#include "qel_game/population/hive_child.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::entity {
class EntityManager;
}

namespace qel_game::entity::hive_birth_host {

using hive_child::HiveChildRequest;
using hive_child::HiveNativeBirth;
using hive_child::HiveNativeBirthBlock;

// A birth's answer that the hive row goes on from: the child's id, or a late
// refusal after which the row is given up.
struct HiveChildOutcome {
  enum class Kind : std::uint8_t { Constructed, Refused };
  Kind kind = Kind::Constructed;
  std::uint32_t child_id = 0;   // Constructed
  HiveNativeBirthBlock refusal;  // Refused

  friend bool operator==(const HiveChildOutcome&, const HiveChildOutcome&) = default;
};
// `Constructed(4)`, `Refused(FishOwner(...))`.
std::string debug_text(const HiveChildOutcome& outcome);

// A birth that did not start: an early refusal (the row is kept and tried
// again), or a level without a sea-surface switch to place children by.
struct HiveChildHostError {
  enum class Kind : std::uint8_t { Native, SurfaceUnavailable };
  Kind kind = Kind::SurfaceUnavailable;
  HiveNativeBirthBlock refusal;  // Native

  friend bool operator==(const HiveChildHostError&, const HiveChildHostError&) = default;
};
// `Native(UnsupportedType(1))`, `SurfaceUnavailable`.
std::string debug_text(const HiveChildHostError& error);

struct HiveBirthManagerHost {
  std::vector<HiveNativeBirth> births;
  WorldConstructionContext construction;
  std::uint32_t tick = 0;
  // The level's sea-surface switch, when its level entry holds one.
  std::optional<bool> wave_flag;
  EntityManager& manager;
  world_fx::WorldFx& world_fx;

  // Bears one child. Without a sea-surface switch nothing happens at all.
  std::expected<HiveChildOutcome, HiveChildHostError> construct_hive_child(const HiveChildRequest& request);
};

}  // namespace qel_game::entity::hive_birth_host
