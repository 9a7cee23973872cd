/*
 * Runs a type-123 person's step on the type-86 step code: the graph's kind is mapped to its
 * namesake there, the step runs, and its end is applied to the owner with this family's own
 * adoption and reselection.
 */
#include "qel_game/families/native_type123/task.hpp"

#include "qel_game/families/native_type86/person_step_end.hpp"

namespace qel_game::native_type123::task {

native_type86::TaskKind step_kind(TaskKind kind) {
  switch (kind) {
    case TaskKind::AttractAcquiring: return native_type86::TaskKind::AttractAcquiring;
    case TaskKind::AttractTarget: return native_type86::TaskKind::AttractTarget;
    case TaskKind::Wander: return native_type86::TaskKind::Wander;
    case TaskKind::Exploding: return native_type86::TaskKind::Exploding;
    // With no default label, a compiler can warn when a new kind is left unmapped.
    case TaskKind::Carried: break;
  }
  return native_type86::TaskKind::Carried;
}

std::expected<TaskVisitOutcome, Type86Block> run_task(entity::EntityManager& store, Type123Owner& owner,
                                                      const TaskStepContext& context, world_fx::WorldFx& fx) {
  const auto ended = native_type86::run_person_step(
      store, owner.entity_id, {owner.graph.context, owner.graph.task_id, step_kind(owner.graph.kind)}, context, fx);
  // The lambdas pick this family's adopt_published and reselect, so a rebuilt or newly rooted
  // owner is again a type-123 one.
  return native_type86::apply_person_step_end(
      store, owner, ended, [](const entity::Entity& e) { return adopt_published(e); },
      [](entity::EntityManager& s, std::uint32_t id, world_fx::WorldFx& f) { return reselect(s, id, f); },
      "attract variant publication", fx);
}

}  // namespace qel_game::native_type123::task
