/*
 * Turns store entities into the plain records the root hooks read, builds the guard candidate list
 * on first request, and stops the program for a refused task family.
 */
#include "qel_game/families/ordinary_type9/selected_root_adapter.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_game/families/ordinary_type9/selected_wander_served_hooks.hpp"

namespace qel_game::selected_root_adapter {

PersonNearbyActor person_nearby_actor(const entity::Entity& e) {
  // Three signed 16-bit words are packed lowest first and the top 16 bits are dropped:
  // 0x00000003FFFF0001 gives {1, -1, 3}.
  const std::uint64_t raw = e.position_raw();
  return {.id = e.id,
          .entity_type = e.entity_type,
          .kind_word = e.capability_flags,
          .carried = {},
          .flags_first = e.state_flags.value,
          .flags_second = e.state_flags.known_mask,
          .position = {static_cast<std::int16_t>(raw), static_cast<std::int16_t>(raw >> 16),
                       static_cast<std::int16_t>(raw >> 32)},
          .live = e.live};
}

// The result points into the caller's storage, so it must not outlive `actors`.
const PersonNearbyActor* find_nearby_actor(std::span<const PersonNearbyActor> actors, std::uint32_t id) {
  for (const PersonNearbyActor& actor : actors) {
    if (actor.id == id) return &actor;
  }
  return nullptr;
}

std::span<const guard_location_owner::acquisition::GuardLocationEntityRef> StoreGuardCandidates::guard_candidates() {
  if (!built_) {
    // Entities added since construction are left out, and the clamp keeps `first` in range if the
    // store has shrunk.
    guard_location_owner::acquisition::guard_location_candidates(
        store_.entities().first(std::min(count_, store_.entities().size())), list_);
    // Overwrites the entry just built from the person's current state; this relies on list order
    // matching store order.
    if (own_index_ < list_.size()) list_[own_index_] = own_;
    built_ = true;
  }
  return list_;
}

void selected_root_rejects(std::string_view refusal, ActorTaskRuntimeFamily family) {
  qel_core::fatal_stop(fmt::format("internal error: entered unreachable code: {} {}", refusal,
                                   selected_wander_served_hooks::selected_wander_family_words(family)));
}

}  // namespace qel_game::selected_root_adapter
