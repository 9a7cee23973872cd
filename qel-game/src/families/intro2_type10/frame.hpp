#pragma once

// The airborne frame driver as both airborne kinds run it: the type-10
// family and type 57 fly one frame through the same steps, each with its own
// allocation check, metadata, task steps, reselection, aim and world finish.

#include <cstdint>
#include <optional>

#include "qel_game/families/intro2_type10/aim.hpp"
#include "qel_game/families/intro2_type10/live.hpp"

namespace qel_game::intro2_type10 {

// How a kind adopts its actors: the allocation test of the adoption (with
// the lease where the kind tests it), that of the parked path, and whether
// a behaviour class is one of the actor's.
struct AirborneAdoption {
  const entity::Entity* (*authenticated)(const entity::EntityManager&, std::uint32_t) = nullptr;
  bool (*allocation)(const entity::Entity&) = nullptr;
  bool (*behaves)(const entity::Entity&, std::uint32_t behavior_class) = nullptr;
};

// The owner view of an actor of the kind: `Allocation` or `Graph` otherwise.
Type10Step<Intro2Type10Owner> adopt_with(const AirborneAdoption& kind, const entity::EntityManager& manager,
                                         std::uint32_t entity_id);
// The same view parked; for an actor that has no behaviour yet, a parked view
// of its Main-Base-abort observation.
Type10Step<Intro2Type10Owner> adopt_blocked_prefix_with(const AirborneAdoption& kind,
                                                        const entity::EntityManager& manager, std::uint32_t entity_id);

// What a kind brings to the frame.
struct AirborneFrameTwin {
  // The actor under its allocation check and lease; null: the view is dropped.
  entity::Entity* (*authenticated)(entity::EntityManager&, std::uint32_t) = nullptr;
  // The kind's callback word on a proved actor.
  std::uint32_t* (*callback_word)(entity::Entity&) = nullptr;
  // The type's metadata as the frame takes it, proved (with any further
  // allocation test of the kind before it).
  Type10Step<const ecs::EntityTypeRuntimeMetadata*> (*metadata)(const entity::EntityManager&,
                                                                const entity::Entity&) = nullptr;
  // The slot whose metadata the frame has proved, for the mover to trust.
  std::optional<Intro2Type10Slot> (*audited_slot)(const entity::Entity&) = nullptr;
  bool reads_world_wave = false;
  AirborneMoverRun mover = nullptr;
  Type10Step<bool> (*tick_primary)(entity::EntityManager&, entity::Entity&, const Intro2Type10FrameContext&,
                                   WorldRandom&) = nullptr;
  Type10Step<void> (*reselect)(entity::EntityManager&, std::uint32_t, const ecs::EntityTypeRuntimeMetadata&,
                               std::uint32_t, WorldRandom&) = nullptr;
  Type10Step<void> (*acquire)(entity::EntityManager&, const entity::Entity&, const ecs::EntityTypeRuntimeMetadata&,
                              world_fx::WorldFx*, WorldRandom&) = nullptr;
  // The aim, told the slot the frame proved the metadata for.
  std::expected<NativeBallisticAimOutcome, NativeBallisticAimError> (*aim)(
      bool, entity::EntityManager&, world_fx::WorldFx&, std::uint32_t, std::uint32_t,
      const ecs::EntityTypeRuntimeMetadata&, std::optional<Intro2Type10Slot>) = nullptr;
  Type10Step<void> (*finish)(entity::EntityManager&, std::uint32_t, const ecs::EntityTypeRuntimeMetadata&,
                             const resource_cache::ResourceCache*, world_fx::WorldFx*,
                             const qel_formats::terrain::TerrainGrid*, std::uint32_t, std::uint32_t,
                             std::uint32_t) = nullptr;
  Type10Step<std::uint32_t> (*effective_flags)(const entity::Entity&) = nullptr;
  Type10Step<Intro2Type10Owner> (*adopt)(const entity::EntityManager&, std::uint32_t) = nullptr;
  Type10Step<Intro2Type10Owner> (*adopt_blocked_prefix)(const entity::EntityManager&, std::uint32_t) = nullptr;
};

// One frame of the actor that `view` names, by the steps of `twin`.
Intro2Type10TickResult tick_airborne(const AirborneFrameTwin& twin, entity::EntityManager& manager,
                                     const Intro2Type10Owner& view, const Intro2Type10TickInput& input,
                                     WorldRandom& random);

}  // namespace qel_game::intro2_type10
