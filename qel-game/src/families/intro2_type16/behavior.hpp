#pragma once

// The weighted behaviour reselection of the walking families 16/128, 58 and
// 94: the actor proved, its state bits and components checked, the evidence
// about it gathered afresh, one draw over the family's evaluator rows, then
// the chosen behaviour published. Nothing is written before the publication;
// a call that reaches the choice takes exactly one draw.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/ground_family_birth.hpp"
#include "qel_game/families/intro2_type16/walkers.hpp"

namespace qel_game::intro2_type16 {

// Why a reselection (or an owner view) refused: the first five variants of
// each family's block, the same for the three families.
struct WalkerBlock {
  enum class Kind : std::uint8_t { Allocation, Graph, Metadata, Runtime, Behavior };
  Kind kind = Kind::Allocation;
  std::string_view text{};  // Runtime, Behavior
  static constexpr WalkerBlock of(Kind kind) { return {kind}; }
  static constexpr WalkerBlock behavior(std::string_view text) { return {Kind::Behavior, text}; }
  static constexpr WalkerBlock runtime(std::string_view text) { return {Kind::Runtime, text}; }
  friend constexpr bool operator==(const WalkerBlock&, const WalkerBlock&) = default;
};

// `Allocation`, `Behavior("last hit tick")`, `Runtime("common axis")`.
std::string debug_text(const WalkerBlock& block);

namespace walkers {

// What a family's reselection states: its proof of the actor, its type's
// metadata check, its limb frames, its evidence in query order (with the
// ranges) and its constant evaluator rows, each with the evidence it needs.
struct ReselectionRule {
  bool (*identity)(const entity::EntityManager&, const entity::Entity&) = nullptr;
  bool (*metadata)(const entity::Entity&, const ecs::EntityTypeRuntimeMetadata&) = nullptr;
  std::size_t limb_frames = 8;
  bool under_attack_counts = false;  // types 16/128: evidence 0 is the recent hit
  std::span<const Evidence> evidence{};
  std::span<const std::uint32_t> ranges{};  // 0: the actor's own query radius
  std::span<const entity_behavior::BehaviorChoice> rows{};
  std::span<const std::optional<std::uint8_t>> row_evidence{};
  std::uint32_t acquisition_filter = 0;
};

// The under-attack evidence: the game tick is at least 250 and the last hit
// fewer than 250 ticks ago.
constexpr bool under_attack(std::uint32_t tick, std::uint32_t last_hit_tick) {
  return static_cast<std::int32_t>(tick) >= 250 && tick - last_hit_tick < 250;
}

// The reselection of the store's actor `id`. `furniture`: the level's
// furniture search (type 58; null where the family looks for none).
std::expected<void, WalkerBlock> reselect(entity::EntityManager& manager, std::uint32_t id, std::uint32_t tick,
                                          const ReselectionRule& rule, const ground_family_birth::FurnitureSearch* furniture,
                                          qel_formats::world_random::WorldRandom& random, bool forced);

}  // namespace walkers

// A checked snapshot of one live actor of the three families, taken before a
// caller acts on it: its task slots, a copy of its behaviour context, the
// store's lease of it now and its id; `blocked_prefix` when it was taken of
// an actor whose birth stopped before its first behaviour.
struct WalkerOwnerView {
  std::array<std::optional<actor_task_owner::ActorTaskId>, 3> task_slots{};
  std::optional<entity_behavior::BehaviorContextRuntime> behavior_context;
  std::uint64_t lease_stamp = 0;
  std::uint32_t entity_id = 0;
  bool blocked_prefix = false;
  friend bool operator==(const WalkerOwnerView&, const WalkerOwnerView&) = default;
};

namespace walkers {

// What a family's owner views state: its manager lookup, its allocation
// check alone and the behaviour classes it admits.
struct OwnerRule {
  bool (*manager_lookup)(const entity::EntityManager&, std::uint32_t) = nullptr;
  bool (*allocation)(const entity::EntityManager&, const entity::Entity&) = nullptr;
  std::span<const std::uint32_t> classes{};
};
std::expected<WalkerOwnerView, WalkerBlock> adopt(const entity::EntityManager& manager, std::uint32_t id,
                                                  const OwnerRule& rule);
std::expected<WalkerOwnerView, WalkerBlock> adopt_blocked_prefix(const entity::EntityManager& manager,
                                                                 std::uint32_t id, const OwnerRule& rule);

}  // namespace walkers

// The views of types 16/128 (classes 4, 5, 7 and 9).
struct Intro2Type16Owner {
  static std::expected<WalkerOwnerView, WalkerBlock> adopt(const entity::EntityManager& manager, std::uint32_t id);
  static std::expected<WalkerOwnerView, WalkerBlock> adopt_blocked_prefix(const entity::EntityManager& manager,
                                                                               std::uint32_t id);
};

namespace behavior {

// Types 16/128 at game tick `tick`.
std::expected<void, WalkerBlock> reselect(entity::EntityManager& manager, std::uint32_t id, std::uint32_t tick,
                                                qel_formats::world_random::WorldRandom& random, bool forced);

}  // namespace behavior

}  // namespace qel_game::intro2_type16
