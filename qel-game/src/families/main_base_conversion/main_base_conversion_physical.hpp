#pragma once

// The Main Base as an immovable body: the physical plan of a contact between
// the Main Base and a body that touches it. The shared pair response pushes
// the other body back; the Main Base never moves, and the contact takes no
// directional damage from either side.

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "qel_game/families/common/active_pair.hpp"

namespace qel_game::main_base_conversion_physical {

using active_pair::ActivePairBody;
using active_pair::ActivePairContact;
using active_pair::ActivePairError;

struct MainBasePhysicalBodyError {
  enum class Kind : std::uint8_t {
    WrongMainBaseType,
    WrongSourceType,
    SameEntity,
    MissingActiveModel,
    ActivePair,
    UnexpectedFixedness,
    DirectionalDamageRequired,
  };
  Kind kind = Kind::WrongMainBaseType;
  std::uint32_t entity_type = 0;  // WrongSourceType
  std::uint32_t entity_id = 0;    // SameEntity, MissingActiveModel, UnexpectedFixedness
  std::uint64_t active_slot = 0;  // MissingActiveModel
  std::uint64_t global_id = 0;    // MissingActiveModel
  ActivePairError pair{};         // ActivePair
  bool expected_fixed = false;    // UnexpectedFixedness
  bool actual_fixed = false;
  std::uint32_t capped_pair_damage_raw = 0;  // DirectionalDamageRequired
  friend bool operator==(const MainBasePhysicalBodyError&, const MainBasePhysicalBodyError&) = default;
};
// `UnexpectedFixedness { entity_id: 8, expected_fixed: false, actual_fixed: true }`.
std::string debug_text(const MainBasePhysicalBodyError& error);

struct MainBasePhysicalBodyPlan {
  ActivePairBody main_base{};
  ActivePairBody other{};
  std::array<std::int16_t, 3> other_velocity_after_raw{};
  std::uint32_t capped_pair_damage_raw = 0;
  friend bool operator==(const MainBasePhysicalBodyPlan&, const MainBasePhysicalBodyPlan&) = default;
};

// The planned bodies of a contact the pair classifier found between the Main
// Base and `other`; pure.
std::expected<MainBasePhysicalBodyPlan, MainBasePhysicalBodyError> plan_main_base_type9_physical_bodies(
    const ActivePairBody& main_base, const ActivePairBody& other, const ActivePairContact& contact);

// A planned raw position as world units: x and z brought into [0, 256), y as it is.
std::array<float, 3> planned_world_position(const std::array<std::int16_t, 3>& position_raw);

}  // namespace qel_game::main_base_conversion_physical
