#pragma once

// The block a type-43 or type-35 actor keeps in its entity from its birth on:
// the spawn, allocation and id it was born under, which variant it is, and
// the emitter words its aim and shot drain read (its gun's method and sound,
// and the cadence its aim counts down).

#include <array>
#include <cstdint>

namespace qel_game::native_type43 {

struct Type43Runtime {
  std::array<std::uint64_t, 2> reserved_words{};
  std::uint32_t emitter_kind = 0;  // 10: type 43, 11: type 35
  std::uint32_t reserved_word = 0;
  std::uint32_t emitter_word = 0;  // 68: type 43, 0: type 35
  std::array<std::uint8_t, 16> shot_bytes{};
  std::int32_t cadence = 0;  // the gun's time to its next shot, µs
  std::uint64_t spawn_index = 0;
  std::uint64_t allocation = 0;  // the store's lease word above the id
  std::uint32_t entity_id = 0;
  std::uint32_t second_entity_id = 0;
  std::uint8_t variant = 0;  // 1: type 35; anything but 0 or 1 is inconsistent
  friend constexpr bool operator==(const Type43Runtime&, const Type43Runtime&) = default;
};

}  // namespace qel_game::native_type43
