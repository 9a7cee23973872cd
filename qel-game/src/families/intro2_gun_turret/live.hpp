/*
 * Passes the turret's owner by value around a loop: adopt makes one from the manager and an entity
 * id, tick_intro2_gun_turret reads it, and the outcome carries the owner to use for the next tick.
 * Failures come back as an Intro2GunTurretBlock, never as an owner. The manager keeps the entity,
 * so an owner can outlast its turret and then ticks as Missing.
 */
#pragma once

// The gun turret as the scheduler drives it: the owner's adoption, the
// per-frame tick with its checks, the idle task of the paired profiles, the
// end-of-frame world step and the reselection of a turret's behaviour.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_gun_turret/profile.hpp"
#include "qel_game/families/intro2_gun_turret/task.hpp"
#include "qel_game/scheduler/owners/intro2_gun_turret_owner.hpp"

namespace qel_game::intro2_gun_turret {

// kind tells which of the other fields carries the reason. Equality compares them all, so a field
// that kind does not use must stay at its default or two equal failures will differ.
struct Intro2GunTurretBlock {
  enum class Kind : std::uint8_t { Task, Allocation, Graph, Metadata, Runtime, Constructor } kind = Kind::Allocation;
  // A view, not a copy: the text must outlive the block, as a string literal does.
  std::string_view message;                                    // Runtime
  TurretTaskBlock task{};                                      // Task
  Intro2GunTurretError error = Intro2GunTurretError::Identity;  // Constructor
  friend constexpr bool operator==(const Intro2GunTurretBlock&, const Intro2GunTurretBlock&) = default;
};
std::string debug_text(const Intro2GunTurretBlock& block);

std::expected<Intro2GunTurretOwner, Intro2GunTurretBlock> adopt(const entity::EntityManager& manager, std::uint32_t id);
std::expected<Intro2GunTurretOwner, Intro2GunTurretBlock> adopt_blocked_prefix(const entity::EntityManager& manager,
                                                                               std::uint32_t id);

bool idle_graph_authenticates(const entity::Entity& entity);

// A default outcome means Missing and holds no owner, so test owner before dereferencing it.
struct Intro2GunTurretTickOutcome {
  enum class Kind : std::uint8_t { Idle, Advanced, Parked, Missing, Failed } kind = Kind::Missing;
  std::optional<Intro2GunTurretOwner> owner;
  std::uint32_t entity_id = 0;
  std::uint32_t elapsed = 0;
  bool bit17 = false;
  std::optional<Intro2GunTurretBlock> block;
  bool parked = false;
};

// Borrowed pointers, null by default, that must stay valid for the length of the tick.
struct Intro2GunTurretTickContext {
  world_fx::WorldFx* fx = nullptr;
  FiringFeedback* feedback = nullptr;
  std::uint32_t frame_step = 0;
  std::uint32_t tick = 0;
  bool network_session = false;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
};

// The owner passed in is const, so parking shows up only in outcome.owner. A caller that goes on
// with its old copy loses it.
Intro2GunTurretTickOutcome tick_intro2_gun_turret(entity::EntityManager& manager, const Intro2GunTurretOwner& owner,
                                                  const Intro2GunTurretTickContext& context);

TurretStep tick_flower_idle_task(entity::Entity& entity, std::uint32_t elapsed);

std::expected<void, Intro2GunTurretBlock> finish_world(entity::EntityManager& manager, std::uint32_t id,
                                                       const qel_formats::terrain::TerrainGrid* terrain,
                                                       std::uint32_t elapsed, std::uint32_t program_flags);

std::expected<TurretSelection, Intro2GunTurretError> reselect_intro2_gun_turret(
    entity::Entity& entity, const entity::EntityTypeRuntimeMetadata& metadata, qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::intro2_gun_turret
