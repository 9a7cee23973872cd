#pragma once

// An explosion's damage to every entity of the level that stands within its
// outer radius: the player craft, actors, people, hives, factories and the
// bodies the player holds. The plan reads the store and decides everything;
// it refuses to guess, so a runtime field it needs that is not known yet
// fails the whole plan, naming the field and the entity, and nothing is
// written. The commit writes the planned results back on the same,
// unchanged store. Live actors whose family must take the hit (and may die
// through its own death machinery) go through `live` (radial_live.hpp).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/player_craft/player_dying.hpp"
#include "qel_game/hits/radial_damage.hpp"
#include "qel_game/scheduler/playing_radial.hpp"

namespace qel_game::entity::radial {

using specialized_actor_task_production::playing_radial::DynamicRadialUnresolved;
using specialized_actor_task_production::playing_radial::DynamicRadialUnresolvedReason;
using PlayerHullState = player_hit::PlayerHullState;

inline constexpr std::uint32_t HOLD_MODIFIER = 0x4484A0;
inline constexpr std::uint32_t CAPTURE_PEOPLE_CLEANUP = 0x40D040;
inline constexpr std::uint32_t BASE_FACTORY_PROGRESSION = 0x419750;
inline constexpr std::uint32_t DEFENDER_BALL_STYLES = 0x4C83E0;
inline constexpr std::uint32_t DEFENDER_DRONE_STYLES = 0x4C8500;
inline constexpr std::uint32_t DIE_QUIETLY_STYLES = 0x4C7420;
inline constexpr std::int32_t PROGRESSIVE_DEATH_HEALTH = 10'000'000;

// What the bodies the player holds make of a hit the craft passes on.
enum class HoldContextState : std::uint8_t { Empty, NotEmpty, Unresolved };
HoldContextState hold_context_state(const EntityManager& store);

// The runtime fields a plan reads and writes of one entity; a caller may
// plan with them replaced for one entity.
struct RadialRuntimeState {
  RetailStateWord state;
  RetailRuntimeValue<std::uint32_t> health;
  RetailRuntimeValue<std::uint32_t> buffer;
  std::optional<std::array<std::uint32_t, 14>> damage_profile;
  RetailOptional<std::uint32_t> damage_modifier;
  RetailOptional<std::uint32_t> type_hit_callback;
  RetailOptional<std::uint16_t> generic_hit_sound;
  RetailOptional<std::uint16_t> death_sound;

  static RadialRuntimeState of(const Entity& entity);
  void write_to(Entity& entity) const;
  friend bool operator==(const RadialRuntimeState&, const RadialRuntimeState&) = default;
};

// One entity the commit writes.
struct DynamicRadialTarget {
  std::size_t entity_index = 0;
  std::uint32_t entity_id = 0;
  std::array<std::int16_t, 3> velocity_raw{};
  RadialRuntimeState runtime;
  main_base_runtime::BaseFactoryProgression base_factory{};
  bool hive_dying = false;
  bool type63_death_write = false;
  bool class11_install = false;
  friend bool operator==(const DynamicRadialTarget&, const DynamicRadialTarget&) = default;
};

struct DynamicRadialDamagePlan {
  std::vector<DynamicRadialTarget> targets;
  std::vector<std::uint64_t> sounds;       // sound id bits 0-15, raw x 16-31, raw y 32-47, low 16 bits of z 48-63
  std::vector<std::uint64_t> peer_damage;  // target id bits 0-31, damage 32-47, source 48-63
  std::vector<std::uint32_t> peer_impulses;
  std::optional<std::int32_t> player_damage;
  std::size_t accepted_targets = 0;
  PlayerHullState player_hull{};
  friend bool operator==(const DynamicRadialDamagePlan&, const DynamicRadialDamagePlan&) = default;
};

struct HiveDyingBurst {
  std::uint32_t entity_id = 0;
  std::uint64_t position_raw = 0;
  std::uint16_t dying_model = 0;
  friend constexpr bool operator==(const HiveDyingBurst&, const HiveDyingBurst&) = default;
};

struct DynamicRadialApplied {
  std::size_t accepted_targets = 0;
  std::vector<std::uint64_t> sounds;
  std::vector<HiveDyingBurst> hive_dying_bursts;
  std::vector<std::uint64_t> peer_damage;
  std::vector<std::uint32_t> peer_impulses;
  // The pad's vibration for a heavy blow to the craft; the caller submits it.
  std::optional<std::uint8_t> vibration_strength;
  // The class-11 installs that could not be made, one line each.
  std::vector<std::string> stopped_installs;
  friend bool operator==(const DynamicRadialApplied&, const DynamicRadialApplied&) = default;
};

// Applied, or Aborted with the report (nothing written).
using DynamicRadialDamageOutcome = std::expected<DynamicRadialApplied, DynamicRadialUnresolved>;

struct RuntimeOverride {
  std::uint32_t entity_id = 0;
  const RadialRuntimeState* runtime = nullptr;
};

// The planning routine over a run of the store's entities, the first at
// `first_index`. Pure.
std::expected<DynamicRadialDamagePlan, DynamicRadialUnresolved> plan_dynamic_radial_damage(
    std::span<const Entity> entities, std::size_t first_index, std::optional<std::uint32_t> player_id,
    HoldContextState hold, const PlayerHullState& hull, std::uint64_t origin_raw,
    const radial_damage::RadialDamageTemplate& blast, RuntimeOverride override_state = {});

DynamicRadialDamageOutcome apply_dynamic_radial_damage(EntityManager& store, PlayerHullState& hull,
                                                       std::uint64_t origin_raw,
                                                       const radial_damage::RadialDamageTemplate& blast);

// The plan for the entities whose id is `target_id` only; empty for none.
std::expected<DynamicRadialDamagePlan, DynamicRadialUnresolved> preflight_dynamic_radial_target(
    const EntityManager& store, const PlayerHullState& hull, std::uint64_t origin_raw,
    const radial_damage::RadialDamageTemplate& blast, std::uint32_t target_id);

struct OverrideTargetMissing {
  std::uint32_t id = 0;
  friend constexpr bool operator==(const OverrideTargetMissing&, const OverrideTargetMissing&) = default;
};
struct OverrideTargetDuplicated {
  std::uint32_t id = 0;
  friend constexpr bool operator==(const OverrideTargetDuplicated&, const OverrideTargetDuplicated&) = default;
};
using OverridePreflightFailure = std::variant<OverrideTargetMissing, OverrideTargetDuplicated, DynamicRadialUnresolved>;
std::expected<DynamicRadialDamagePlan, OverridePreflightFailure> preflight_dynamic_radial_damage_with_collision_override(
    const EntityManager& store, const PlayerHullState& hull, std::uint64_t origin_raw,
    const radial_damage::RadialDamageTemplate& blast, std::uint32_t override_id, const RadialRuntimeState& runtime);

// Writes a plan made on this store, unchanged since.
DynamicRadialApplied commit_preflighted_dynamic_radial_damage(EntityManager& store, PlayerHullState& hull,
                                                              DynamicRadialDamagePlan plan);

// The pad vibration a blow of `player_damage` to the craft asks for.
std::optional<std::uint8_t> radial_vibration_strength(std::optional<std::int32_t> player_damage);

// The radial distance of `at` from `origin` (16-bit wrapping differences, octagonal).
std::int32_t radial_distance_raw(std::uint64_t at, std::uint64_t origin);

}  // namespace qel_game::entity::radial
