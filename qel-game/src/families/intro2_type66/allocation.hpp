#pragma once

// What a published working factory keeps inside its entity: the allocation
// record its publication writes once, which every operation of the family
// checks the entity against.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace qel_game::intro2_type66 {

inline constexpr std::size_t PARAMETER_BLOCK_BYTES = 88;
// Where the template flags byte stands in the parameter block.
inline constexpr std::size_t TEMPLATE_FLAGS_OFFSET = 24;

struct WorkingFactoryAllocation {
  std::array<std::optional<std::uint64_t>, 4> model_numbers{};  // per model slot; absent for 0
  std::uint64_t link_value = 0;                                 // the spawn record's
  std::uint64_t allocation_identity = 0;                        // (generation << 32) | id
  std::uint32_t allocation_entity_id = 0;
  std::array<std::uint8_t, PARAMETER_BLOCK_BYTES> parameter_block{};
  std::uint64_t owner_identity = 0;  // the committed entity id + 1
  std::uint32_t committed_entity_id = 0;
  std::array<std::uint16_t, 3> spawn_position{};  // raw x, y, z of the spawn record

  std::uint8_t template_flags() const { return parameter_block[TEMPLATE_FLAGS_OFFSET]; }
  friend constexpr bool operator==(const WorkingFactoryAllocation&, const WorkingFactoryAllocation&) = default;
};

}  // namespace qel_game::intro2_type66
