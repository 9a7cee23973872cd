#pragma once

// The profiles of a ground family with several slots (the type-38 family's
// seven, the type-31 family's four), as far as the infection steps meet them,
// until the families' own profiles land: the family's allocation routine
// accepts an actor whose type is the one its own slot byte names; the
// profile's check then also needs the slot byte to be the profile's own.
// The slot byte of each actor is what the test puts in the state. Header only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

#include "testkit/ground_profile_kit.hpp"

namespace testkit::doubles {

struct SlottedFamilyState {
  std::map<std::uint32_t, std::uint8_t> slot_bytes;  // by entity id; none: no profile record

  static SlottedFamilyState& current() {
    static SlottedFamilyState state;
    return state;
  }
};

template <std::size_t N>
struct FamilyTypes {
  std::array<std::uint32_t, N> by_slot;
};

inline constexpr FamilyTypes<7> TYPE38_FAMILY_TYPES{{38, 129, 119, 32, 2, 107, 121}};
inline constexpr FamilyTypes<4> TYPE31_FAMILY_TYPES{{31, 105, 73, 109}};

template <std::uint8_t SLOT, const auto& FAMILY>
struct SlottedGroundProfile
    : KitGroundProfile<FAMILY.by_slot[SLOT], ground_kit::nga::GroundCustodyKind::NoCustody, 0x39> {
  using Kit = KitGroundProfile<FAMILY.by_slot[SLOT], ground_kit::nga::GroundCustodyKind::NoCustody, 0x39>;

  // The family routine reads the actor's own slot byte; the profile adds its slot.
  static bool family_allocation_authenticates(const qel_game::entity::Entity& e) {
    const auto& bytes = SlottedFamilyState::current().slot_bytes;
    const auto found = bytes.find(e.id);
    if (found == bytes.end() || found->second >= FAMILY.by_slot.size()) return false;
    return e.entity_type == FAMILY.by_slot[found->second] &&
           GroundProfileKitState::current().refused_ids.count(e.id) == 0;
  }
  static bool allocation_authenticates(const qel_game::entity::Entity& e) {
    return family_allocation_authenticates(e) && SlottedFamilyState::current().slot_bytes.at(e.id) == SLOT;
  }
  static bool manager_authenticates(const qel_game::entity::EntityManager& m, std::uint32_t id) {
    const qel_game::entity::Entity* e = m.find_entity(id);
    return e != nullptr && allocation_authenticates(*e);
  }
};

using Type38ProfileDouble = SlottedGroundProfile<0, TYPE38_FAMILY_TYPES>;
using Type129ProfileDouble = SlottedGroundProfile<1, TYPE38_FAMILY_TYPES>;
using Type109ProfileDouble = SlottedGroundProfile<3, TYPE31_FAMILY_TYPES>;

}  // namespace testkit::doubles
