#pragma once

// Power-ups that put new actors into the world at the player's craft: a
// collected megablast births one megablast actor, a deployed one three at
// right angles to one another; a body power-up bears its body into the hold.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "qel_game/families/player_craft/power_up_contact.hpp"

namespace qel_game::megablast {

inline constexpr std::uint32_t MEGABLAST_TYPE = 65;
inline constexpr std::uint16_t PICKUP_SOUND = 5;
inline constexpr std::uint16_t DEPLOY_SOUND = 79;
inline constexpr std::uint64_t MEGABLAST_MESSAGE = 201;

// The craft's heading, pitch and roll as 16-bit angle words.
struct EmitterAngles {
  std::uint16_t heading = 0;
  std::uint16_t pitch = 0;
  std::uint16_t roll = 0;
  // Packed as the birth takes them: heading in bits 0-15, pitch 16-31, roll 32-47.
  constexpr std::uint64_t packed() const {
    return std::uint64_t{heading} | std::uint64_t{pitch} << 16 | std::uint64_t{roll} << 32;
  }
  friend constexpr bool operator==(const EmitterAngles&, const EmitterAngles&) = default;
};

// The world the megablasts are born into, at the craft.
class MegablastWorld {
 public:
  virtual ~MegablastWorld() = default;
  virtual EmitterAngles angles() const = 0;
  virtual std::uint64_t craft_position_raw() const = 0;
  virtual bool craft_present() const = 0;
  // Births one megablast (deploy: from the player's command, else from a
  // pickup); its id, or the failure's text.
  virtual std::expected<std::uint32_t, std::string> birth(std::uint64_t packed_angles, bool deploy) = 0;
  // The world random generator's next state.
  virtual std::uint32_t next_random() = 0;
  virtual void sound(std::uint16_t sound, std::uint32_t rate, bool networked) = 0;
  virtual void message(std::uint64_t message) = 0;
};

// One megablast at the craft for a collected one. `world` none: there is no
// player or no terrain.
void megablast_pickup(MegablastWorld* world);

// Spends one of `count` and births three megablasts: the craft's angles,
// then pitched up a quarter turn, then rolled a quarter turn too, stopping
// at the first failure (the megablast is spent all the same). The ids born.
std::vector<std::uint32_t> megablast_deploy(MegablastWorld* world, std::uint8_t& count, bool network_play);

// The hold's births of a frame's body power-ups.
class HoldBirths {
 public:
  virtual ~HoldBirths() = default;
  // Whether the current level is known, which every birth needs.
  virtual bool level_present() const = 0;
  // Bears a body of `entity_type` into the hold at the player; the failure's text.
  virtual std::expected<void, std::string> bear(std::uint32_t entity_type) = 0;
};

// Bears the bodies of the frame's outcomes: added bodies, and those the full
// hold refused (born all the same); a type the hold cannot take is held with
// a line. Gives the ids of the power-ups whose refused body was born: they
// go with the collected ones, so that a refused power-up does not bear a
// body every frame it is touched. A power-up whose body is held stays and is
// touched again next frame: its line is said when the touch begins, not again
// while it lasts; `held_said` carries the ids of the power-ups held in the
// frame before to the next.
std::vector<std::uint32_t> power_up_hold_births(std::span<const power_up_contact::PowerUpOutcome> outcomes,
                                                HoldBirths& hold, std::set<std::uint32_t>& held_said);

}  // namespace qel_game::megablast
