#pragma once

// The profiles of the native ground families (12, 30, 31 and 76), written
// once over a family's description. A family describes its runtime block
// (where the entity keeps it, which slot it names), its allocation check and
// its metadata check; `GroundFamilyProfile<Family, SLOT>` turns that into the
// ground-actor module's profile of the family member in `SLOT`, so that each
// of the ten member profiles is a zero-sized type with the same hooks.

#include <cstdint>
#include <optional>

#include "qel_game/families/common/ground_family_checks.hpp"
#include "qel_game/families/common/native_ground_actor/mover.hpp"
#include "qel_game/families/common/native_ground_actor/profiles.hpp"

namespace qel_game::ground_family_profile {

namespace nga = native_ground_actor;

// What a family description gives (see the four families' `profile.hpp`):
//   TYPES, CUSTODY (per slot), ENVIRONMENT_FLAGS (per slot), WANDER (per slot);
//   block(e) -> const std::optional<Runtime>&, block(e) -> std::optional<Runtime>& (mutable);
//   slot_of(runtime) -> std::uint8_t; anchor_of(runtime) -> where the birth placed the actor;
//   allocation_authenticates(e) (family conditions, any slot);
//   metadata_authenticates(slot, metadata) -> bool.
template <class Family, std::uint8_t SLOT>
struct GroundFamilyProfile {
  using Description = Family;
  static constexpr std::uint32_t ENTITY_TYPE = Family::TYPES[SLOT];
  static constexpr nga::GroundCustodyKind CUSTODY_KIND = Family::CUSTODY[SLOT];
  static constexpr std::uint32_t ENVIRONMENT_FLAGS = Family::ENVIRONMENT_FLAGS[SLOT];
  static constexpr bool HAS_WANDER_ANCHOR = Family::WANDER[SLOT];
  static constexpr std::uint8_t FAMILY_SLOT = SLOT;

  static bool metadata_authenticates(const entity_collision_state::EntityTypeRuntimeMetadata& metadata) {
    return Family::metadata_authenticates(SLOT, metadata);
  }
  // The family's conditions with this profile's slot.
  static bool allocation_authenticates(const entity::Entity& e) {
    return Family::allocation_authenticates(e) && Family::slot_of(*Family::block(e)) == SLOT;
  }
  // The manager check: the actor found by id, its family conditions, the
  // lease its block recorded is the store's, and then the slot.
  static bool manager_authenticates(const entity::EntityManager& manager, std::uint32_t id) {
    const entity::Entity* e = manager.find_entity(id);
    return e != nullptr && manager_authenticates(manager, *e);
  }
  // The same check of an actor the caller has just found in `manager`.
  static bool manager_authenticates(const entity::EntityManager& manager, const entity::Entity& e) {
    if (!Family::allocation_authenticates(e)) return false;
    const auto& block = *Family::block(e);
    bool leased = true;
    if constexpr (requires { Family::lease_retained(block); }) leased = Family::lease_retained(block);
    if (leased && !ground_family_checks::lease_holds(manager, e.id, block.allocation_handle)) return false;
    return Family::slot_of(block) == SLOT;
  }
  // An actor the level placed is authored by its spawn record; a split or
  // hive child by the lease it was born under.
  static std::optional<nga::NativeGroundFamilyRecord> family_record(const entity::Entity& e) {
    const auto& block = Family::block(e);
    if (!block) return std::nullopt;
    if (const std::optional<std::uint64_t> spawn = ground_family_checks::spawn_index_of(e)) {
      return nga::NativeGroundFamilyRecord{.kind = nga::NativeGroundFamilyRecord::Kind::Authored, .spawn_index = *spawn};
    }
    return nga::NativeGroundFamilyRecord{.kind = nga::NativeGroundFamilyRecord::Kind::Dynamic,
                                         .lease = {block->allocation_handle, block->allocation_entity_id}};
  }
  static std::optional<nga::mover::NativeGroundMoverRecord> mover_record(entity::Entity& e) {
    auto& block = Family::block(e);
    if (!block) return std::nullopt;
    return nga::mover::NativeGroundMoverRecord{&block->sub_d_runtime, &block->sub_d_owner,
                                               e.kl_mover ? &*e.kl_mover : nullptr};
  }
  // The gun's cadence word in the block; null without a block.
  static std::int32_t* cadence_word(entity::Entity& e) {
    auto& block = Family::block(e);
    return block ? &block->emitter_cadence : nullptr;
  }
  static std::optional<wander_near_location::RawPositionWords> wander_anchor(const entity::Entity& e) {
    const auto& block = Family::block(e);
    if (!block) return std::nullopt;
    return Family::anchor_of(*block);
  }
};

}  // namespace qel_game::ground_family_profile
