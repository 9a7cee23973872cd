#pragma once

// The three task graphs a type-13 gunner can carry and the adoption of a
// published gunner into its scheduler owner:
//  - aimless ("Move About Aimlessly"): a retarget of 5,000 ms in Primary;
//  - acquiring ("Search And Attack Target", the B6C0 graph): a retarget of
//    500 ms in Primary and the target search in Secondary;
//  - pursuing: the chase in Primary and the aim in Tertiary, both on the
//    context's target.

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_game/actors/entity.hpp"
#include "qel_game/scheduler/owners/intro2_type13_world_owner.hpp"

namespace qel_game::intro2_type13 {

// 2 accepted, 1 rejected.
std::uint32_t authenticate_published_type13_class5_aimless_tasks(const entity::Entity& entity);
// 3 accepted, 2 rejected.
std::uint32_t authenticate_published_type13_class7_b6c0_tasks(const entity::Entity& entity);
// 2 accepted, 1 rejected, 0 not type 13.
std::uint32_t authenticate_published_type13_class7_pursuing_graph(const entity::Entity& entity);
// 3 accepted, 2 rejected, 1 not type 13.
std::uint32_t authenticate_published_type13_class7_b6c0_graph(const entity::Entity& entity);

// The context conditions of each graph, with its tasks.
bool aimless_graph_holds(const entity::Entity& entity);
bool b6c0_graph_holds(const entity::Entity& entity);
bool pursuing_graph_holds(const entity::Entity& entity);

// The graph the gunner holds now, if any (B6C0 first, then pursuing, then aimless).
std::optional<Type13PublishedGraph> current_graph(const entity::Entity& entity);

struct Type13AdoptionError {
  std::uint32_t code = 1;
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const Type13AdoptionError&, const Type13AdoptionError&) = default;
};

// Checks one published gunner and builds its scheduler owner.
std::expected<Intro2Type13SchedulerOwner, Type13AdoptionError> adopt_published(const entity::Entity& entity);

// The context's target handle, when it holds one.
std::optional<std::uint32_t> context_target(const entity::Entity& entity);
// The context's active style, or the fallback style without a style-table index.
std::optional<std::uint32_t> active_style(const entity::Entity& entity);

}  // namespace qel_game::intro2_type13
