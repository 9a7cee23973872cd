#pragma once

// What a published Main Base keeps inside its entity: the record fixed at
// publication, which every Main Base operation checks the entity against,
// and the base-factory progression component that holds the progressive
// death clock.

#include <array>
#include <cstdint>
#include <optional>

namespace qel_game::main_base_runtime {

inline constexpr std::size_t PARAMETER_BLOCK_BYTES = 88;

struct MainBaseRuntime {
  std::array<std::optional<std::uint16_t>, 4> model_slots{};  // the entity's, copied at publication
  std::uint64_t allocation_identity = 0;                      // (allocation generation << 32) | id
  std::uint32_t entity_id = 0;
  std::uint64_t spawn_link = 0;  // the spawn record's link value
  std::array<std::uint8_t, PARAMETER_BLOCK_BYTES> parameter_block{};
  friend constexpr bool operator==(const MainBaseRuntime&, const MainBaseRuntime&) = default;
};

// The progressive death of a base or factory as its entity carries it.
struct BaseFactoryProgression {
  std::uint16_t selector = 0;          // 0 or 1; 2 or more: unusable
  std::int32_t clock_micros = 0;       // 0 not dying, -1 spent
  std::uint8_t flag_byte = 0;          // the progressive death flags (0x20: the short form)
  std::optional<std::uint32_t> extra;  // absent while nothing has been attached
  std::uint64_t scale_word = 0x10000;  // 48 bits
  std::uint16_t stage_word = 0;        // cleared when the death is spent
  friend constexpr bool operator==(const BaseFactoryProgression&, const BaseFactoryProgression&) = default;
};

}  // namespace qel_game::main_base_runtime
