/*
 * Works out the value and known mask of a state word after a release. The table turns policy bits
 * into state bits; each mapped bit becomes known and is cleared, unless it belongs to the group
 * that is set.
 */
#include "qel_game/actors/entity_relation_release.hpp"

namespace qel_game::entity_relation_release {

entity_collision_state::RetailStateWord relation_release_state_word_after(std::uint32_t value, std::uint32_t known_mask,
                                                                          std::uint32_t release_policy) {
  struct Mapping {
    unsigned policy_bit;
    std::uint32_t state_bits;
  };
  constexpr Mapping kMappings[] = {{0, 0x10000},  {7, 0x8000},   {8, 0x800},     {9, 0x20000},
                                   {12, 0x40000}, {15, 0x80000}, {17, 0x8000000}};
  constexpr std::uint32_t kSetByPolicy = 0x80000 | 0x8000000;  // from policy bits 15 and 17
  constexpr std::uint32_t kRelationBits = 0x20001800;

  std::uint32_t mapped = 0;
  for (auto [bit, state_bits] : kMappings) {
    if ((release_policy >> bit) & 1u) mapped |= state_bits;
  }
  const std::uint32_t set = mapped & kSetByPolicy;
  const std::uint32_t new_mask = known_mask | kRelationBits | mapped;
  // Masking with the old known bits plus the relation bits drops value bits that were not known.
  const std::uint32_t released = ((value & ~kRelationBits) | 0x800) & (known_mask | kRelationBits);
  // Clearing follows the forced 0x800, so policy 0x100 turns value 0 into 0, not 0x800.
  return {((released & ~mapped) | set) & new_mask, new_mask};
}

}  // namespace qel_game::entity_relation_release
