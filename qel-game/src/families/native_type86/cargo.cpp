/*
 * Binds the shared person-cargo templates to the four-choice persons through `FourChoiceCargo`;
 * each prepare call only reads the store, and its plan goes to the matching commit before the
 * person changes.
 */
#include "qel_game/families/native_type86/cargo.hpp"

namespace qel_game::native_type86::cargo {


// An unlisted class makes `prepare_attach` refuse, even for an exploding person, whose context
// doesn't use the index.
std::optional<std::uint8_t> carrying_style(std::uint32_t class_id) {
  switch (class_id) {
    case 6:
    case 14:
    case 54: return 1;
    case 10:
    case 45: return 2;
    default: return std::nullopt;
  }
}

// False for an interrupted owner or a stale lease; otherwise the owner's graph must equal the
// person's current one, or its task and context the recorded relation graph.
bool completed_hit_boundary(const Type86Owner& owner, const entity::EntityManager& store) {
  return person_cargo::completed_hit_boundary<FourChoiceCargo>(owner, store);
}

std::expected<Type86AttachPlan, Type86Block> prepare_attach(const entity::EntityManager& store, std::uint32_t child_id,
                                                           std::uint32_t parent_id) {
  return person_cargo::prepare_attach<FourChoiceCargo>(store, child_id, parent_id);
}

// True means the person was attached exploding, which clears its relation graph instead of
// recording one.
bool commit_attach(entity::EntityManager& store, std::uint32_t child_id, const Type86AttachPlan& plan,
                   world_fx::WorldFx& world_fx) {
  return person_cargo::commit_attach<FourChoiceCargo>(store, child_id, plan, world_fx);
}

// `carrier_id` must be the current carrier, unless an exploding person has already been dropped.
std::expected<Type86ReleasePlan, Type86Block> prepare_release(const entity::EntityManager& store, std::uint32_t child_id,
                                                             std::uint32_t carrier_id,
                                                             std::optional<std::uint64_t> release_position_raw) {
  return person_cargo::prepare_release<FourChoiceCargo>(store, child_id, carrier_id, release_position_raw);
}

// Stops fatally if the context or Primary task differs from the plan; an exploding person keeps
// its graph, a carried one gets a reselected root.
Type86Owner commit_release(entity::EntityManager& store, std::uint32_t child_id, const Type86ReleasePlan& plan,
                           world_fx::WorldFx& world_fx) {
  return person_cargo::commit_release<FourChoiceCargo>(store, child_id, plan, world_fx);
}

}  // namespace qel_game::native_type86::cargo
