#pragma once

// The audited record of what a person's root owner published (the current
// task authority), and the checks every later touch of the person runs
// against it: same identity, same behaviour context and selected kind, the
// same tasks in the same slots, each runnable and of the families the kind
// requires. Checks never change the person.

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>
#include <vector>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_current_task.hpp"

namespace qel_game::ordinary_type9_current_task {

using Authority = qel_game::OrdinaryType9CurrentTaskAuthority;
using Visits = actor_task_owner::ActorTaskVisits;

// The occupied slots of the person, in slot order.
Visits task_visits_of(const entity::Entity& entity);

bool authenticates_identity(const Authority& authority, const entity::Entity& entity);
bool authenticates_graph(const Authority& authority, const entity::Entity& entity,
                         const entity_behavior::BehaviorContextRuntime& context,
                         entity::OrdinaryType9SelectedRuntimeKind kind, const Visits& visits);
// The same with the authority's own context, kind and visits (an authority
// that recorded no context holds nothing).
bool authenticates_graph(const Authority& authority, const entity::Entity& entity);
bool authenticates_task_family(std::optional<std::uint32_t> go_to_job_target, const entity::Entity& entity,
                               const entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>& target,
                               entity::OrdinaryType9SelectedRuntimeKind kind);

// The checks the root applications make of their own publications (the
// Wander, Run Away and Go To Job publication owners, the Attract Attention
// publication's, and the target route's validation). The initial owners an
// Attract Attention publication carries are checked here, after them.
class OrdinaryType9PublicationChecks {
 public:
  virtual ~OrdinaryType9PublicationChecks() = default;
  virtual bool authenticates_publication(const OrdinaryType9CurrentTaskPublication& publication,
                                         const entity::Entity& entity) const = 0;
};

// The authority over what a root publication started, or the publication
// handed back when it does not stand on the person.
std::expected<Authority, OrdinaryType9CurrentTaskPublication> from_publication(
    const entity::Entity& entity, OrdinaryType9CurrentTaskPublication publication,
    const OrdinaryType9PublicationChecks& checks);

// Whether the person's slots hold exactly the tasks the initial owners name.
bool attract_initial_owners_match(const entity::Entity& entity, const OrdinaryType9AttractInitialOwners& owners);

// What a root owner hands over when a hit interrupts its frame: a plain
// completion, the Attract Attention initial owners, or its Target Route.
struct OrdinaryType9PlainCompletion {
  friend constexpr bool operator==(const OrdinaryType9PlainCompletion&, const OrdinaryType9PlainCompletion&) = default;
};
// An Attract Attention person walking its Target Route hands over the route's
// task, which must still be its Primary task.
struct OrdinaryType9TargetRouteCompletion {
  std::uint32_t entity_id = 0;
  std::uint64_t route_task_id = 0;
  friend constexpr bool operator==(const OrdinaryType9TargetRouteCompletion&,
                                   const OrdinaryType9TargetRouteCompletion&) = default;
};
using OrdinaryType9CompletedNativeVisit =
    std::variant<OrdinaryType9PlainCompletion, OrdinaryType9AttractInitialOwners, OrdinaryType9TargetRouteCompletion>;

// `graph_proved`: `authenticates_graph` of an authority of the person accepted
// it just now, with nothing written since, so the person's slots are not
// walked again (checked builds walk them and compare).
std::expected<Authority, OrdinaryType9CompletedNativeVisit> from_completed_native_visit(
    const entity::Entity& entity, OrdinaryType9CompletedNativeVisit completed, bool graph_proved = false);
// Whether from_completed_native_visit would accept a plain completion of
// the person and give an authority equal to `authority`, without building
// one: a person asked again, unchanged since, is answered by its own record.
bool plain_completion_gives(const Authority& authority, const entity::Entity& entity);
// The same for a person that `authenticates_graph(authority, entity)` has
// just accepted, with nothing written since: what that check proved is not
// asked again (checked builds ask it all and compare).
bool plain_completion_gives_after_graph(const Authority& authority, const entity::Entity& entity);

// What a root production owner holds: the initial production of a newly
// born person, or a current-task authority.
using OrdinaryType9ProductionAuthority = std::variant<entity::FreshLevel1Type9InitialProductionOwner, Authority>;

bool authenticates_retained_entity(const OrdinaryType9ProductionAuthority& authority, const entity::Entity& entity);
// Follows a Run Away from acquiring to fleeing; true while the person still
// runs what the authority says (after the update).
bool synchronize_run_away_task_visits(OrdinaryType9ProductionAuthority& authority, const entity::Entity& entity);

}  // namespace qel_game::ordinary_type9_current_task
