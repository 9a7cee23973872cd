#pragma once

// Type 14, the flyer that spreads the infection and flies in flocks. Besides
// the aimless graph every flyer flies, it runs three of its own: the
// defecate graph ("Defecate Morbex": it cruises between random points near
// itself and drops infection below), the flocking graph ("Flocking": it
// cruises the same way looking for a mate of its kind) and the route graph
// (it follows the mate it joined). The task machine recognises the graph and
// calls the steps here; type 41 reaches the defecate graph too, through its
// own reselection, and its step runs the same infection step.

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_flyers/graphs.hpp"
#include "qel_game/families/intro2_flyers/identity.hpp"
#include "qel_game/families/intro2_flyers/records.hpp"
#include "qel_game/families/intro2_flyers/tasks.hpp"
#include "qel_game/world_fx/infection_listeners.hpp"

namespace qel_game::intro2_flyers::type14 {

// The styles of type 14's own graphs, by their routine identities.
inline constexpr std::uint32_t DEFECATE_STYLE = 0x4C7E88;
inline constexpr std::uint32_t FLOCKING_STYLE = 0x4C7DF8;
inline constexpr std::uint32_t ROUTE_STYLE = 0x4C7E40;
// A route lives at least this long unless the mate is reached or lost.
inline constexpr std::uint32_t ROUTE_LIFETIME_MS = 5000;
// A defecate wander is over once its counter reaches this.
inline constexpr std::uint32_t DEFECATE_WANDER_DUE_MS = 2001;

// The graph checks (none of them looks at the entity's type).
bool defecate_graph_authenticates(const entity::Entity& entity, const FlyerBody* body,
                                  FlyerIdentity identity = FlyerIdentity::Unchecked);
bool flocking_graph_authenticates(const entity::Entity& entity, const FlyerBody* body,
                                  FlyerIdentity identity = FlyerIdentity::Unchecked);
bool route_graph_authenticates(const entity::Entity& entity, const FlyerBody* body,
                               FlyerIdentity identity = FlyerIdentity::Unchecked);

// A behaviour context a type-14 flyer may hold besides the common ones:
// defecating, flocking or following a mate.
bool context_authenticates(const entity::Entity& entity);

// Installs `selection` as the flyer's behaviour and merges its class's
// flags into the state word.
std::expected<void, Intro2FlyerPublicationError> enter_class(entity::Entity& flyer, std::uint32_t class_id,
                                                             const entity_behavior::BehaviorContextRuntime& selection);

// The defecate graph's Primary step: one mover frame toward a point near
// the flyer, due at 2001 ms or when the frame did not end plainly.
struct DefecateWanderVisit {
  FlyerRetargetDecision retarget = FlyerRetargetDecision::Retained;
  bool plain_commit = false;
  bool due = false;
  friend constexpr bool operator==(const DefecateWanderVisit&, const DefecateWanderVisit&) = default;
};
std::expected<DefecateWanderVisit, Intro2FlyerRuntimeBlock> tick_defecate_wander(entity::EntityManager& store,
                                                                                 std::uint32_t flyer_id,
                                                                                 const FlyerTaskFrameInputs& frame,
                                                                                 WorldRandom& random);

// The flock search of a flocking flyer: one step in four looks for the
// first mate in the box; a mate found turns the flyer to its route. True
// when a route was published.
std::expected<bool, Intro2FlyerRuntimeBlock> acquire_flock_target(
    entity::EntityManager& store, std::uint32_t flyer_id,
    const entity_collision_state::EntityTypeRuntimeMetadata& metadata, WorldRandom& random);

// The route graph toward the mate `target_id`.
std::expected<void, Intro2FlyerRuntimeBlock> publish_route(
    entity::Entity& flyer, FlyerBody& body, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
    std::uint32_t target_id, WorldRandom& random);

// The route graph's Primary step: one mover frame toward the mate, led by
// its velocity; due when the mate is lost, reached with the flyer at rest,
// out of the box, or the route ran past its lifetime.
struct RouteVisit {
  bool transition_due = false;
  std::optional<std::uint32_t> reason;  // the route callback's result, none: the route goes on
  friend constexpr bool operator==(const RouteVisit&, const RouteVisit&) = default;
};
std::expected<RouteVisit, Intro2FlyerRuntimeBlock> tick_route(entity::EntityManager& store, std::uint32_t flyer_id,
                                                              const FlyerTaskFrameInputs& frame, WorldRandom& random);

// The infection step of a defecating flyer: out of detail it names a cell
// within a world unit of the flyer for the scheduler to infect; in detail it
// drops a visible burst now and then instead.
std::expected<std::optional<infection_listeners::InfectionCellWrite>, Intro2FlyerRuntimeBlock> tick_morbex(
    entity::Entity& flyer, const resource_cache::ResourceCache* resources, std::uint32_t elapsed_micros,
    world_fx::WorldFx* effects, WorldRandom& random);

}  // namespace qel_game::intro2_flyers::type14
