#pragma once

// What one tick of an entity weapon (grenade, depth charge, rocket, meteor,
// proximity mine, guided missile) reports, and the blocks it can report.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qel_core/debug_form.hpp"
#include "qel_game/craft/native_entity_weapons.hpp"
#include "qel_game/scheduler/owner.hpp"

namespace qel_game::specialized_actor_task_production {

using native_entity_weapons::entity_weapon_kind;
using native_entity_weapons::entity_weapon_type;
using native_entity_weapons::EntityWeaponKind;

// A check of an entity weapon that failed; `Runtime` names the condition.
struct EntityWeaponBlock {
  enum class Kind : std::uint8_t { SourceAllocation, Metadata, Terrain, Allocation, Graph, TaskChanged, Runtime };
  Kind kind = Kind::Allocation;
  std::string_view message;  // Runtime: a static text

  static EntityWeaponBlock of(Kind kind) { return {kind, {}}; }
  static EntityWeaponBlock runtime(std::string_view message) { return {Kind::Runtime, message}; }
  friend constexpr bool operator==(const EntityWeaponBlock&, const EntityWeaponBlock&) = default;
};
// `Allocation`, `Runtime("body state")`.
std::string debug_text(const EntityWeaponBlock& block);

// Why a weapon's standard death could not complete; its form belongs to the
// standard death, which hands it over in its debug form.
struct Class49TerminalBlock {
  qel_core::DebugVerbatim text;
  friend bool operator==(const Class49TerminalBlock&, const Class49TerminalBlock&) = default;
};
inline std::string debug_text(const Class49TerminalBlock& block) { return block.text.text; }

// `Owned(...)` a failed weapon check, `Terminal(...)` a failed death.
struct NativeWeaponProductionBlock {
  std::variant<EntityWeaponBlock, HeapCopy<Class49TerminalBlock>> value;

  static NativeWeaponProductionBlock owned(EntityWeaponBlock block) { return {block}; }
  static NativeWeaponProductionBlock terminal(Class49TerminalBlock block) {
    return {HeapCopy<Class49TerminalBlock>(std::move(block))};
  }
  const EntityWeaponBlock* owned_block() const { return std::get_if<EntityWeaponBlock>(&value); }
  friend bool operator==(const NativeWeaponProductionBlock&, const NativeWeaponProductionBlock&) = default;
};
std::string debug_text(const NativeWeaponProductionBlock& block);

// The result of one weapon tick. Every kind names the weapon's entity and kind.
struct NativeWeaponProductionOutcome {
  enum class Kind : std::uint8_t {
    Waiting,   // the scheduler prefix held the weapon back this frame
    Advanced,  // it ran
    Terminal,  // it ended this frame
    Blocked,   // a check failed; the owner is parked
    Dropped,   // its entity is gone or its lease is stale; the owner is discarded
  };
  Kind kind = Kind::Waiting;
  std::uint32_t entity_id = 0;
  EntityWeaponKind weapon_kind = EntityWeaponKind::Grenade;
  std::uint32_t callback_elapsed_micros = 0;            // Advanced
  std::uint32_t trail_attempts = 0;                     // Advanced
  std::optional<NativeWeaponProductionBlock> reason{};  // Blocked
  bool prefix_committed = false;                        // Blocked: the world was already changed this frame

  // Without a kind (an owner dropped at the end of a walk) the kind reads Grenade.
  static NativeWeaponProductionOutcome dropped(std::uint32_t id, EntityWeaponKind kind = EntityWeaponKind::Grenade) {
    return {Kind::Dropped, id, kind, 0, 0, std::nullopt, false};
  }
  static NativeWeaponProductionOutcome blocked(std::uint32_t id, EntityWeaponKind kind,
                                               NativeWeaponProductionBlock reason, bool prefix_committed) {
    return {Kind::Blocked, id, kind, 0, 0, std::move(reason), prefix_committed};
  }
  friend bool operator==(const NativeWeaponProductionOutcome&, const NativeWeaponProductionOutcome&) = default;
};
inline std::uint32_t family_result_entity_id(const NativeWeaponProductionOutcome& outcome) { return outcome.entity_id; }
std::string debug_text(const NativeWeaponProductionOutcome& outcome);

}  // namespace qel_game::specialized_actor_task_production
