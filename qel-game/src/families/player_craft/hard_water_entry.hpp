#pragma once

// The live craft's hard entry into the sea, committed after the surface
// contacts: nothing about the craft may have changed since the entry was
// planned; then the splash (a type-60 exploding ring), its sound and the
// craft's planned vertical speed.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "qel_game/population/player_motion.hpp"
#include "qel_game/population/type60_exploding_ring_live.hpp"

namespace qel_game::player_hard_water_entry {

namespace block {
struct PlayerBindingChanged {
  std::uint32_t expected = 0;
  std::optional<std::uint32_t> actual{};
  friend constexpr bool operator==(const PlayerBindingChanged&, const PlayerBindingChanged&) = default;
};
struct PlayerEntityUnavailable {
  friend constexpr bool operator==(PlayerEntityUnavailable, PlayerEntityUnavailable) = default;
};
struct ActorLeaseMismatch {
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
  friend constexpr bool operator==(const ActorLeaseMismatch&, const ActorLeaseMismatch&) = default;
};
struct WrongEntityType {
  std::uint32_t actual = 0;
  friend constexpr bool operator==(const WrongEntityType&, const WrongEntityType&) = default;
};
struct BodyPositionChanged {
  std::array<std::uint16_t, 3> expected{};
  std::array<std::uint16_t, 3> actual{};
  friend constexpr bool operator==(const BodyPositionChanged&, const BodyPositionChanged&) = default;
};
struct VelocityChanged {
  std::array<std::int16_t, 3> expected{};
  std::array<std::int16_t, 3> actual{};
  friend constexpr bool operator==(const VelocityChanged&, const VelocityChanged&) = default;
};
struct CollisionStateChanged {
  friend constexpr bool operator==(CollisionStateChanged, CollisionStateChanged) = default;
};
}  // namespace block

using PlayerHardWaterEntryCommitBlock =
    std::variant<block::PlayerBindingChanged, block::PlayerEntityUnavailable, block::ActorLeaseMismatch,
                 block::WrongEntityType, block::BodyPositionChanged, block::VelocityChanged,
                 block::CollisionStateChanged>;
// "BodyPositionChanged { expected: [1, 2, 3], actual: [1, 2, 4] }", ...
std::string debug_text(const PlayerHardWaterEntryCommitBlock& block);

// The committed entry: its ring to register, or none when no ring could be
// built (the splash sound and the new speed stand all the same).
struct HardWaterEntry {
  std::optional<entity::type60_exploding_ring_live::Type60ExplodingRingReceipt> ring{};
};

std::expected<HardWaterEntry, PlayerHardWaterEntryCommitBlock> commit_player_hard_water_entry(
    entity::EntityManager& store, const entity::PlayerHardWaterEntryPlan& plan, const level::LevelState* level_record,
    world_fx::WorldFx& fx, entity::LevelFamilyServices& families = entity::shipped_family_services());

}  // namespace qel_game::player_hard_water_entry
