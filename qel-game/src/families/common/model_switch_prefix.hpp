#pragma once

// The model switch an infecting or a curing particle makes on whatever it
// hits: the infected-model bit set or cleared, and the sound the entity's
// type plays for it where the entity stands. The craft's hit rules and the
// actors' (the Main Base's among them) run this one prefix.

#include <cstdint>
#include <optional>

#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::model_switch_prefix {

// The sound a model switch plays where the entity stands.
struct ModelSwitchCue {
  std::uint8_t tag = 0;  // 0 no sound, 1 `sound_id`
  std::uint16_t sound_id = 0;
  std::uint64_t position_raw = 0;
  friend constexpr bool operator==(const ModelSwitchCue&, const ModelSwitchCue&) = default;
};

// The prefix's modes.
inline constexpr std::uint8_t INFECTING_MODE = 1;
inline constexpr std::uint8_t CURING_MODE = 2;

// Sets the infected-model bit. None: no such entity.
std::optional<ModelSwitchCue> apply_fun_00411250_infected_model_bit(entity::EntityManager& store,
                                                                    std::uint32_t entity_id);
// Clears it, when the entity's type has a resolved cure cue; none otherwise
// (and nothing changes).
std::optional<ModelSwitchCue> apply_fun_00411320_cured_model_bit(entity::EntityManager& store,
                                                                 std::uint32_t entity_id);
// `mode` 0 does nothing, 1 infects, 2 cures.
std::optional<ModelSwitchCue> apply_model_switch_particle_hit_prefix(entity::EntityManager& store,
                                                                     std::uint32_t entity_id, std::uint8_t mode);

}  // namespace qel_game::model_switch_prefix
