#pragma once

// The Main Base's standard death: checked damage calls it for a lethal hit
// (and the level abort for the base). The base does not disappear: it is
// restored to a health of 10,000,000 and its progressive death clock starts;
// the owner tick then plays the staged explosions and makes it terminal.

#include <cstdint>
#include <variant>

#include "qel_game/families/main_base_runtime/live.hpp"

namespace qel_game::main_base_runtime::death {

struct MainBaseDeathPublished {
  MainBaseOwner owner;
  std::uint32_t published_word = 1;
  std::uint16_t selection_word = 0;
  friend bool operator==(const MainBaseDeathPublished&, const MainBaseDeathPublished&) = default;
};
struct MainBaseDeathNotPublished {
  bool already_dying = false;  // false: the base is owned by a peer
  friend constexpr bool operator==(const MainBaseDeathNotPublished&, const MainBaseDeathNotPublished&) = default;
};
struct MainBaseDeathBlock {
  MainBaseError error;
  bool committed = false;  // the entity was changed before the failure
  friend bool operator==(const MainBaseDeathBlock&, const MainBaseDeathBlock&) = default;
};
using MainBaseDeathResult = std::variant<MainBaseDeathPublished, MainBaseDeathNotPublished, MainBaseDeathBlock>;

MainBaseDeathResult publish_main_base_standard_death(entity::EntityManager& manager, std::uint32_t entity_id,
                                                     qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::main_base_runtime::death
