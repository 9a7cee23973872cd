#pragma once

// The children a type-31 actor leaves when it splits on death: types 105, 73
// and 109 of its family, each built during play, born by the family and
// handed back as its scheduler owner.

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_game/population/family_services.hpp"
#include "qel_game/scheduler/owners/type31_family_owner.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::entity {
class EntityManager;
}

namespace qel_game::entity::native_type105_construction {

// What the split asks for.
struct NativeType31FamilyChildRequest {
  std::uint32_t requested_native_handle = 0;  // must be 0: the constructor allocates its own
  std::uint32_t child_type = 0;               // 105, 73 or 109
  std::uint32_t position_xy = 0;              // raw x (bits 0-15) and y (bits 16-31)
  std::uint16_t position_z = 0;
  std::uint32_t velocity_xy = 0;
  std::uint16_t velocity_z = 0;
  std::uint16_t heading_word = 0;
  std::uint16_t pitch_word = 0;
  std::uint16_t roll_word = 0;
  std::uint8_t flag_byte = 0;  // becomes bits 24 and up of the state word
};

// A child type's place in the family, the model it needs and its state policy.
struct Type31FamilyChild {
  std::uint8_t family_slot = 0;
  std::uint16_t required_model = 0;
  std::uint16_t state_policy = 0;
};
// The family child of `child_type`, or none for any other type (type 31 itself included).
std::optional<Type31FamilyChild> type31_family_child(std::uint32_t child_type);

// The child's state word before its family's birth: its water bits, its flag
// byte, the infection of its terrain cell (bit 4 of the cell's flag byte
// becomes bit 13), the family's constant bits, and its state policy (bit 2
// excepted).
std::uint32_t type31_child_initial_state(std::uint32_t surface_bits, std::uint8_t flag_byte, std::uint8_t cell_flags,
                                         std::uint16_t state_policy);

// Builds the child. On success one entity stands at the end of the store, the
// next entity id and the steering slot counter have moved on, and the result
// is the child's owner. A refusal leaves the store as it was, except that
// the allocation counter has moved once the allocation step passed.
std::expected<Type31FamilyOwner, Type31Block> construct_native_type31_family_child(
    EntityManager& manager, const NativeType31FamilyChildRequest& request, const resource_cache::ResourceCache& cache,
    world_fx::WorldFx& world_fx, std::uint32_t tick, LevelFamilyServices& families = shipped_family_services());

}  // namespace qel_game::entity::native_type105_construction
