/*
 * Binds the cargo steps shared with the four-choice persons to type-123 persons: each function
 * passes its arguments unchanged to the person_cargo template of the same name, with Type123Cargo
 * supplying the type's own answers. Only the table of carrying styles is decided here.
 */
#include "qel_game/families/native_type123/cargo.hpp"

namespace qel_game::native_type123::cargo {


// Classes 6 and 14 share style 1 and class 45 has style 2. A class without a style cannot be
// carried: for class 10, prepare_attach answers with the "Type123 carrying class" refusal.
std::optional<std::uint8_t> carrying_style(std::uint32_t class_id) {
  switch (class_id) {
    case 6:
    case 14: return 1;
    case 45: return 2;
    default: return std::nullopt;
  }
}

bool completed_hit_boundary(const Type123Owner& owner, const entity::EntityManager& store) {
  return native_type86::person_cargo::completed_hit_boundary<Type123Cargo>(owner, store);
}

std::expected<Type86AttachPlan, Type86Block> prepare_attach(const entity::EntityManager& store, std::uint32_t child_id,
                                                           std::uint32_t parent_id) {
  return native_type86::person_cargo::prepare_attach<Type123Cargo>(store, child_id, parent_id);
}

bool commit_attach(entity::EntityManager& store, std::uint32_t child_id, const Type86AttachPlan& plan,
                   world_fx::WorldFx& world_fx) {
  return native_type86::person_cargo::commit_attach<Type123Cargo>(store, child_id, plan, world_fx);
}

std::expected<Type86ReleasePlan, Type86Block> prepare_release(const entity::EntityManager& store, std::uint32_t child_id,
                                                             std::uint32_t carrier_id,
                                                             std::optional<std::uint64_t> release_position_raw) {
  return native_type86::person_cargo::prepare_release<Type123Cargo>(store, child_id, carrier_id, release_position_raw);
}

// Returns the owner directly, with no error value, so a release that may be refused has to be
// found out in prepare_release.
Type123Owner commit_release(entity::EntityManager& store, std::uint32_t child_id, const Type86ReleasePlan& plan,
                            world_fx::WorldFx& world_fx) {
  return native_type86::person_cargo::commit_release<Type123Cargo>(store, child_id, plan, world_fx);
}

}  // namespace qel_game::native_type123::cargo
