/*
 * Decides whether an actor's block, the manager's lease and a type's metadata belong to types 76
 * and 77, and publishes the acquiring behavior for them. The block names its slot, and the slot
 * picks the expected type, descriptor, class list and root class parameter from tables held here
 * and in the family description.
 */
#include "qel_game/families/native_type76/profile.hpp"

#include <algorithm>

#include "qel_game/families/common/native_ground_actor/publication.hpp"

namespace qel_game::native_type76 {

namespace {

namespace gfc = ground_family_checks;
using entity_behavior::BehaviorChoice;

// The last number of each row is repeated in the class lists below: 33, 26 and 7, with 4 and 5
// added for type 77. A class missing from its list is refused by publish_type76_acquiring.
constexpr std::array<BehaviorChoice, 3> TYPE76_CHOICES{{{1, 1, 33}, {8, 5, 26}, {2, 10, 7}}};
constexpr std::array<BehaviorChoice, 5> TYPE77_CHOICES{{{1, 10, 33}, {8, 5, 26}, {2, 20, 7}, {1, 1, 4}, {1, 2, 5}}};
// The six limbs' links by node, the same for both members.
constexpr std::array<std::array<std::uint8_t, 4>, 6> TYPE76_LIMB_LINKS{
    {{1, 2, 3, 4}, {0, 2, 3, 5}, {0, 1, 4, 5}, {0, 1, 4, 5}, {0, 2, 3, 5}, {1, 2, 3, 4}}};

// 57 and 1081 are the description's environment flags 0x39 and 0x439 in decimal, and 7 and 261
// equal its root class parameters, so the tables have to stay in step.
constexpr std::array<gfc::IdentifyingMetadata, 2> TYPE76_IDENTITIES{{
    {type76_descriptor(0), 57, 3584, 7, TYPE76_CHOICES,
     {.count = 6, .first_word = 1u << 29, .second_word = 3u << 28, .links = TYPE76_LIMB_LINKS}, false},
    {type76_descriptor(1), 1081, 3584, 261, TYPE77_CHOICES,
     {.count = 6, .first_word = 1u << 29, .second_word = 1u << 29, .links = TYPE76_LIMB_LINKS}, false},
}};

constexpr std::array<std::uint8_t, 3> TYPE76_CLASSES{7, 26, 33};
constexpr std::array<std::uint8_t, 5> TYPE77_CLASSES{4, 5, 7, 26, 33};

}  // namespace

bool allocation_authenticates(const entity::Entity& e) {
  if (!e.type76_runtime) return false;
  const Type76Runtime& block = *e.type76_runtime;
  // The expected values follow from the block's own claim: a set flag asks the shared check for
  // type 77 and descriptor 271, a clear one for type 76 and 269.
  const std::uint8_t slot = Type76FamilyDescription::slot_of(block);
  return gfc::allocation_common_holds(e, Type76FamilyDescription::TYPES[slot], block.allocation_entity_id,
                                      type76_descriptor(slot)) &&
         gfc::spawn_mirror_holds(e, block.origin) && block.entity_id == block.allocation_entity_id;
}

bool manager_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t id) {
  const entity::Entity* e = manager.find_entity(id);
  // The order of the tests matters: the handle may be read once the middle test has shown that the
  // block exists.
  return e != nullptr && allocation_authenticates(*e) && gfc::lease_holds(manager, id, e->type76_runtime->allocation_handle);
}

// Masking folds any slot to 0 or 1, so 2 would give type 76's row. That is why
// authenticate_metadata refuses slots above 1 before it asks for a row.
const gfc::IdentifyingMetadata& identifying_metadata(std::uint8_t slot) { return TYPE76_IDENTITIES.at(slot & 1); }

std::expected<void, Type76Error> authenticate_metadata(std::uint8_t slot, const EntityTypeRuntimeMetadata& metadata) {
  if (slot > 1 || !gfc::metadata_identifies(metadata, identifying_metadata(slot))) {
    return std::unexpected(Type76Error::of(Type76Error::Kind::Metadata));
  }
  return {};
}

bool publish_type76_acquiring(entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                              const entity_behavior::BehaviorProgram& program,
                              const entity_behavior::BehaviorContextRuntime& context,
                              qel_formats::world_random::WorldRandom& random) {
  if (!creature.type76_runtime) return false;
  const std::uint8_t slot = Type76FamilyDescription::slot_of(*creature.type76_runtime);
  const bool accepted = slot == 0 ? std::ranges::find(TYPE76_CLASSES, program.class_id) != TYPE76_CLASSES.end()
                                  : std::ranges::find(TYPE77_CLASSES, program.class_id) != TYPE77_CLASSES.end();
  // A class outside the member's list ends here, before the creature is written to or the
  // generator is passed on.
  if (!accepted) return false;
  // Type 77's infection leaves no terrain task lifetime of its own.
  const native_ground_actor::publication::RootClassType type{
      metadata, entity_collision_state::RetailRuntimeValue<std::uint16_t>::known(0)};
  return native_ground_actor::publication::publish_shared_root_class(
      creature, type, program, context, Type76FamilyDescription::ROOT_CLASS_PARAMETER[slot], random);
}

}  // namespace qel_game::native_type76
