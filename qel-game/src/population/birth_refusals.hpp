#pragma once

// Why a birth during play did not happen: the refusal values of the family
// children of type 31, the type-69 tractor beam and the entity weapons, as
// the constructors give them back and as their families' checks answer. Each
// prints in the debug form that diagnostics and failure texts carry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qel_core/debug_form.hpp"
#include "qel_game/craft/native_entity_weapons.hpp"

namespace qel_game::entity {

// The type-31 family's answer. `Published` is the family's success value (48):
// its checks hold, its publication went through.
struct Type31Block {
  enum class Kind : std::uint8_t {
    Identity,
    Metadata,
    Allocation,
    Terrain,
    ComponentStorage,
    Prefix,
    AlreadyPublished,
    Runtime,  // with a message
    Ground,   // a ground-actor block, in its own debug form
    Published,
  };
  Kind kind = Kind::Published;
  std::string detail;  // Runtime: the message; Ground: the block's debug form

  static Type31Block of(Kind kind) { return {kind, {}}; }
  static Type31Block published() { return of(Kind::Published); }
  static Type31Block runtime(std::string message) { return {Kind::Runtime, std::move(message)}; }
  static Type31Block ground(std::string debug_form) { return {Kind::Ground, std::move(debug_form)}; }
  bool holds() const { return kind == Kind::Published; }

  friend bool operator==(const Type31Block&, const Type31Block&) = default;
};
// `Identity`, `Runtime("nonzero requested native handle")`, `Ground(<block>)`.
std::string debug_text(const Type31Block& block);

// The tractor beam's refusals.
struct Type69Error {
  enum class Kind : std::uint8_t {
    Identity,
    Metadata,
    Allocation,
    Graph,
    Selection,
    Terrain,
    SourceAllocation,
    Runtime,               // with a message
    RetailCrashOwnerGone,  // with the beam's and the shooter's ids
    Family,                // a further value of the family, in its own debug form
  };
  Kind kind = Kind::Metadata;
  std::string detail;  // Runtime: the message; Family: the value's debug form
  std::uint32_t beam_id = 0;
  std::uint32_t shooter_id = 0;

  static Type69Error of(Kind kind) { return {kind, {}, 0, 0}; }
  static Type69Error runtime(std::string message) { return {Kind::Runtime, std::move(message), 0, 0}; }
  static Type69Error family(std::string debug_form) { return {Kind::Family, std::move(debug_form), 0, 0}; }

  friend bool operator==(const Type69Error&, const Type69Error&) = default;
};
// `SourceAllocation`, `Runtime("native body stamp lineage")`,
// `RetailCrashOwnerGone { beam_id: 4, shooter_id: 2 }`.
std::string debug_text(const Type69Error& error);

using native_entity_weapons::EntityWeaponKind;

// Why a weapon was not born. The kind's metadata check may answer with a
// further value of the weapon families, handed back as it came.
struct EntityWeaponBlock {
  enum class Kind : std::uint8_t {
    SourceAllocation = 0,
    Metadata = 1,
    Terrain = 2,  // with the surface-bits failure, when there was one
    Allocation = 3,
    Graph = 4,
    TaskChanged = 5,
    Runtime = 6,  // with a message
    Family = 7,   // a further value of the weapon families, in its own debug form
  };
  Kind kind = Kind::Metadata;
  std::string detail;

  static EntityWeaponBlock of(Kind kind) { return {kind, {}}; }
  static EntityWeaponBlock runtime(std::string message) { return {Kind::Runtime, std::move(message)}; }
  static EntityWeaponBlock family(std::string debug_form) { return {Kind::Family, std::move(debug_form)}; }

  friend bool operator==(const EntityWeaponBlock&, const EntityWeaponBlock&) = default;
};
// `Metadata`, `Terrain(None)`, `Terrain(Some(<failure>))`, `Runtime("native body stamp lineage")`.
std::string debug_text(const EntityWeaponBlock& block);

}  // namespace qel_game::entity
