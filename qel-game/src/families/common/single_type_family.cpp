/*
 * Gives the task scheduler its view of the single-type creatures: one constant entry per type,
 * through which a table recognises the type's actors, and the registration of an actor's task
 * owner. The entry is made of small per-type functions that read the entity and keep no state.
 */
#include "qel_game/families/common/single_type_family.hpp"

#include <cstdint>
#include <limits>

namespace qel_game::single_type_ground {

namespace {

template <std::uint32_t TYPE>
std::optional<std::uint8_t> single_type_slot(const entity::Entity& e) {
  if (!SingleTypeDescription<TYPE>::allocation_authenticates(e)) return std::nullopt;
  return std::uint8_t{0};
}

template <std::uint32_t TYPE>
bool single_type_state(const entity::Entity& e) {
  return (e.*block_member<TYPE>()).has_value();
}

// The family word's bit of the type's block, when the block is a family box
// whose bit the family table's state bits hold (the word's low 32 bits); 0
// otherwise, and the table asks the block itself.
template <std::uint32_t TYPE>
constexpr std::uint32_t single_type_state_bit() {
  // A box bit that fits in 32 bits is passed on as it is, 1 << 5 as 0x20; 1 << 35 would be cut to
  // nothing, so it gives 0 and the block is asked instead.
  if constexpr (requires { SingleTypeBlock<TYPE>::bit; }) {
    constexpr std::uint64_t bit = SingleTypeBlock<TYPE>::bit;
    if constexpr (bit <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(bit);
    return 0;
  } else {
    return 0;
  }
}

}  // namespace

template <std::uint32_t TYPE>
const SingleTypeEntry<TYPE>& shipped_single_type_entry() {
  // One entry exists per type, built on first use, so the reference stays valid and is the same on
  // every call.
  static const SingleTypeEntry<TYPE> ENTRY(&single_type_slot<TYPE>, true, &single_type_state<TYPE>,
                                           single_type_state_bit<TYPE>());
  return ENTRY;
}

template <std::uint32_t TYPE>
void register_owner(std::vector<sat::SpecializedActorTaskOwner>& owners, const SingleTypeOwner<TYPE>& view) {
  constexpr sat::SpecializedActorTaskFamily FAMILY = SingleTypeScheduling<TYPE>::FAMILY;
  const std::uint32_t id = view.entity_id;
  // Both refusals come before the removal below, which would otherwise drop a parked owner or one
  // holding a blocked prefix. Past them, the old owners go first so that registering again
  // replaces and does not add.
  if (sat::find_entity_owners(owners, id).parked) return;
  for (const sat::SpecializedActorTaskOwner& owner : owners) {
    const auto* held = owner.get_if<FAMILY>();
    if (owner.entity_id() == id && held != nullptr && held->blocked_prefix) return;
  }
  sat::remove_entity_owners(owners, id);
  owners.push_back(sat::SpecializedActorTaskOwner::make<FAMILY>(view));
}

// The template bodies are in this source file, so other sources can link only the types
// instantiated here; a new type needs its own line.
template void register_owner<40>(std::vector<sat::SpecializedActorTaskOwner>&, const SingleTypeOwner<40>&);
template void register_owner<56>(std::vector<sat::SpecializedActorTaskOwner>&, const SingleTypeOwner<56>&);

template const SingleTypeEntry<18>& shipped_single_type_entry<18>();
template const SingleTypeEntry<28>& shipped_single_type_entry<28>();
template const SingleTypeEntry<40>& shipped_single_type_entry<40>();
template const SingleTypeEntry<56>& shipped_single_type_entry<56>();
template const SingleTypeEntry<122>& shipped_single_type_entry<122>();
template const SingleTypeEntry<53>& shipped_single_type_entry<53>();
template const SingleTypeEntry<26>& shipped_single_type_entry<26>();

}  // namespace qel_game::single_type_ground
