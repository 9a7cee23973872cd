#pragma once

// The pursuit of a type-10-family actor: the pursuing graph it holds while it
// chases a target (a Chase Target primary and an Aim And Fire tertiary task on
// the target its behaviour names, nothing in the secondary slot), and the
// search primary that flies the chase one mover frame at a time.

#include <cstdint>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_type10/live.hpp"

namespace qel_game::intro2_type10::search {

// The callback identity of the searching style.
inline constexpr std::uint32_t SEARCHING_STYLE = 0x4C7A50;
// The callback identities of the two pursuing styles.
inline constexpr std::uint32_t PURSUING_STYLE = 0x4C7C00;
inline constexpr std::uint32_t PURSUING_STYLE_ALTERNATE = 0x4C7A98;

bool pursuing_graph_authenticates(const entity::Entity& entity);

// The tasks of a pursuit on the target that `context` names: a Chase Target
// primary and an Aim And Fire tertiary task on it, nothing in the secondary
// slot. Type 57 pursues with the same tasks.
bool holds_pursuit_tasks(const entity::Entity& entity, const entity_behavior::BehaviorContextRuntime& context);

// What a searcher's acquisition proves of it: its family's allocation check,
// the frame of its active style (0 without one) and, once it has taken a
// target, its pursuing graph.
struct SearcherChecks {
  bool (*allocation_authenticates)(const entity::Entity&) = nullptr;
  std::uint32_t (*style_frame)(const entity::Entity&) = nullptr;
  bool (*pursuing_graph_authenticates)(const entity::Entity&) = nullptr;
};

// One frame of the search for a target of a searcher that `checks` prove.
Type10Step<bool> acquire_with(const SearcherChecks& checks, entity::EntityManager& manager, std::uint32_t entity_id,
                              world_fx::WorldFx& world);

// One frame of the chase: true when the behaviour is to be reselected (the
// chase ended, or it has run for more than 5000 ms).
Type10Step<bool> tick_primary(entity::EntityManager& manager, std::uint32_t entity_id,
                              const Intro2Type10FrameContext& frame, WorldRandom& random);

// The same chase of a searcher whose pursuing graph `pursuing` proves; the
// frame's mover flies it.
Type10Step<bool> tick_primary_with(bool (*pursuing)(const entity::Entity&), entity::EntityManager& manager,
                                   std::uint32_t entity_id, const Intro2Type10FrameContext& frame, WorldRandom& random);

// One frame of the search for a target in the secondary slot: true when a
// target was acquired and the pursuing graph now stands.
Type10Step<bool> acquire(entity::EntityManager& manager, std::uint32_t entity_id, world_fx::WorldFx& world);

}  // namespace qel_game::intro2_type10::search
