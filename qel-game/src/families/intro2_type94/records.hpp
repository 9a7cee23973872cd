#pragma once

// What a born type-94 actor carries of its own (see the type-16 records).

#include <cstdint>
#include <optional>

#include "qel_game/families/intro2_type16/records.hpp"

namespace qel_game::intro2_type94 {

using Intro2Type94Error = intro2_type16::Intro2Type16Error;

struct Intro2Type94Runtime {
  std::optional<std::uint64_t> spawn_seed;  // a hive-born actor may have none
  std::uint32_t emitter_word = 20;
  std::uint16_t emitter_kind = 69;
  std::int32_t fire_cadence = 0;  // µs: the gun's next shot, as its aim counts it
  std::optional<ActorLease> lease;
  intro2_type16::MoverBlock mover_block{};
  intro2_type16::WalkerSteering steering{};
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const Intro2Type94Runtime&, const Intro2Type94Runtime&) = default;
};

}  // namespace qel_game::intro2_type94
