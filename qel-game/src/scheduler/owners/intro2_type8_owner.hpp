#pragma once

#include <cstdint>
#include <optional>

#include "qel_game/families/intro2_type8/worker_runtime.hpp"

namespace qel_game {

namespace entity {
struct Entity;
class EntityManager;
}

// The scheduler owner record of the `Intro2Type8` family: the worker it
// drives (its lease words, which the scheduler reads of every owner), a copy
// of the worker's record and the graph the worker showed when the owner was
// built. `pending`: a frame failed once its scheduler prefix was written, or
// an outside change committed that the owner has not taken in; a pending
// owner is not run again.
struct Intro2Type8Owner {
  std::uint64_t frame_token = 0;  // the actor's frame token when the owner was built
  std::uint32_t entity_id = 0;
  bool pending = false;
  intro2_type8::Intro2Type8Runtime allocation{};
  actor_task_owner::ActorTaskId task_id = 0;
  entity_behavior::BehaviorContextRuntime context;
  intro2_type8::TaskKind kind = intro2_type8::TaskKind::Wander;

  // The graph the worker shows now, or none when its slots and its active
  // style do not form one of the four root shapes.
  static std::optional<intro2_type8::Intro2Type8Graph> published_graph(const entity::Entity& worker);
  // An owner from the worker as it stands, or none.
  static std::optional<Intro2Type8Owner> adopt_published(const entity::Entity& worker);
  // The first owner of a newborn worker: as `adopt_published`, and the birth
  // must be pending and the graph the one its birth (or its last put-down)
  // published. Clears the pending birth when it accepts; changes nothing
  // otherwise, so a birth is taken once.
  static std::optional<Intro2Type8Owner> take_birth(entity::Entity& worker);

  // The owner still describes its worker exactly and is not pending: what
  // every change to the worker from outside its own frame checks first.
  static bool completed_hit_boundary(const Intro2Type8Owner& owner, const entity::EntityManager& store);

  friend bool operator==(const Intro2Type8Owner&, const Intro2Type8Owner&) = default;
};

}  // namespace qel_game
