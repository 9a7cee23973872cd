#pragma once

// The actor a ground creature's frame runs for, as the tick found it in its
// store and checked it just before the frame. The tick's check needs the
// store's entity anyway; the frame then starts from that entity instead of
// finding it a second time. The handle is built only from the store's own
// answer for the id, by the check it stands for; a checked build finds the
// actor again on every read and stops when the handle no longer names it.

#include <cstdint>
#include <optional>
#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::native_ground_actor {

class ConfirmedActor {
 public:
  // The store's actor `id` when `holds(actor)` accepts it; none when the
  // store has no such actor or the check fails.
  template <class Check>
  static std::optional<ConfirmedActor> confirm(entity::EntityManager& manager, std::uint32_t id, Check&& holds) {
    entity::Entity* actor = manager.find_entity(id);
    if (actor == nullptr || !std::forward<Check>(holds)(std::as_const(*actor))) return std::nullopt;
    return ConfirmedActor(manager, *actor, id);
  }
  // The store's actor `id`, which its caller has confirmed by other means:
  // its absence stops the program with `absent`.
  static ConfirmedActor found(entity::EntityManager& manager, std::uint32_t id, const char* absent) {
    entity::Entity* actor = manager.find_entity(id);
    if (actor == nullptr) qel_core::fatal_stop(absent);
    return ConfirmedActor(manager, *actor, id);
  }

  // The actor. Valid until a step may add to or remove from the store.
  entity::Entity& actor() const {
#ifndef NDEBUG
    if (manager_->find_entity(id_) != actor_) {
      qel_core::fatal_stop("a confirmed actor is still the store's actor of its id");
    }
#endif
    return *actor_;
  }
  std::uint32_t id() const { return id_; }

 private:
  ConfirmedActor(entity::EntityManager& manager, entity::Entity& actor, std::uint32_t id) : actor_(&actor), id_(id) {
#ifndef NDEBUG
    manager_ = &manager;
#else
    (void)manager;
#endif
  }

  entity::Entity* actor_;
  std::uint32_t id_;
#ifndef NDEBUG
  const entity::EntityManager* manager_ = nullptr;
#endif
};

}  // namespace qel_game::native_ground_actor
