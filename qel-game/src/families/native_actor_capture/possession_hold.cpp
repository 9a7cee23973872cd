/*
 * Passes a captor's hold on to the capture row code: asking only reads the store, while letting go
 * runs a release through the custody and then frees the row on the captor's body.
 */
#include "qel_game/families/native_actor_capture/possession_hold.hpp"

#include "qel_game/families/native_actor_capture/capture_row.hpp"

namespace qel_game::native_actor_capture {

std::optional<std::uint32_t> CapturePossessionHold::held_child(const entity::EntityManager& store,
                                                               std::uint32_t captor) const {
  const HeldChild held = native_actor_capture::held_child(store, captor, *kinds_);
  if (!held) return std::nullopt;
  return *held;
}

std::optional<std::string> CapturePossessionHold::release_child(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                                std::uint32_t captor, std::uint32_t child,
                                                                std::uint32_t clock) {
  const CaptureHost host{.task_custody = custody_, .world_fx = &fx, .game_tick = clock};
  PopChild pop(captor, child);
  const auto released = custody_->mutate_capture_child(
      store, capture_mutation(CaptureChildMutation::Kind::Release, false, captor, child, host), pop);
  if (!released) return std::string(released.error().message);
  // The row is freed only once the custody has accepted the release, so a refusal returns before
  // this line. A captor no longer in the store is passed over and still counts as success.
  if (entity::Entity* body = store.find_entity(captor)) body->capture_row.reset();
  return std::nullopt;
}

}  // namespace qel_game::native_actor_capture
