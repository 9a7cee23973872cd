#pragma once

// The part of a walker family's frame traits that types 58 and 94 share:
// their owners lend nothing and their rows need no check of their own; they
// are adopted through their owner rule `Rule`, their owner's actor is the one
// the store's allocation check `ManagerAuthenticates` accepts, their metadata
// is their type's, `Type`, and a missing Sub-J stops them.

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_game/families/intro2_type16/behavior.hpp"
#include "qel_game/families/intro2_type16/walker_live.hpp"

namespace qel_game::intro2_type16 {

template <const walkers::OwnerRule& Rule, std::uint32_t Type,
          bool (*ManagerAuthenticates)(const entity::EntityManager&, std::uint32_t)>
struct PlainWalkerTraits {
  static bool lends_owners(const entity::Entity&) { return false; }
  static std::expected<WalkerOwnerView, WalkerBlock> adopt_view(const entity::EntityManager& m, std::uint32_t id) {
    return walkers::adopt(m, id, Rule);
  }
  static std::expected<WalkerOwnerView, WalkerBlock> adopt_blocked_view(const entity::EntityManager& m,
                                                                        std::uint32_t id) {
    return walkers::adopt_blocked_prefix(m, id, Rule);
  }
  static bool owner_actor(const entity::EntityManager& m, const entity::Entity& e) {
    return ManagerAuthenticates(m, e.id);
  }
  static std::optional<WalkerFrameBlock> row_check(const entity::Entity&) { return std::nullopt; }
  static std::optional<std::uint32_t> metadata_type(const entity::Entity&) { return Type; }
  static std::optional<WalkerFrameBlock> sub_j_check(const entity::Entity& e) { return walker_live::absent_sub_j(e); }
};

// The allocation check of an owner rule over a store check by id.
template <bool (*ManagerAuthenticates)(const entity::EntityManager&, std::uint32_t)>
bool allocation_of(const entity::EntityManager& m, const entity::Entity& e) {
  return ManagerAuthenticates(m, e.id);
}

}  // namespace qel_game::intro2_type16
