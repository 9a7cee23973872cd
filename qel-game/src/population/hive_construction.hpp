#pragma once

// An authored hive's mouth and component as its spawn builds them: the mouth
// opens on top of the hive, its model's height above where it stands, and is
// open; the component grows, has its ambient cue and takes the hive type's
// health as its strength. Nothing is wrecked yet: the hive's death arms the wreck.

#include <cstdint>
#include <optional>

#include "qel_game/actors/entity.hpp"

namespace qel_game::entity::hive_construction {

inline constexpr std::uint32_t HIVE_TYPE = 67;

// `model_height_raw`: the hive's model's extent word; none: the mouth opens
// where the hive stands. `type_health`: none gives no strength.
HiveRecord authored_hive_record(const Entity& hive, std::optional<std::int16_t> model_height_raw,
                                std::optional<std::uint32_t> type_health);

}  // namespace qel_game::entity::hive_construction
