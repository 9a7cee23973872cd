#pragma once

// A delivered person keeps its owner, wrapped, until the frame in which its
// deferred destruction runs; every replacement of that owner in between keeps
// the wrapper.

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/scheduler/owner.hpp"

namespace qel_game::specialized_actor_task_production {

// Whether `owner` is a delivered person's wrapper that still holds: the person
// is queued for deferred destruction under the wrapper's token, is a person
// marked for destruction, and the held owner (not itself a wrapper of this
// kind) is the person's under the same lease.
bool delivered_type9_contact_authenticates(const SpecializedActorTaskOwner& owner, const entity::EntityManager& store);

namespace delivered_type9_contact {

// `replacement` wrapped like the delivered contact among `previous` that it
// replaces (same entity, and the replacement's type-9 lease under the
// wrapper's id and token); otherwise `replacement` unchanged.
SpecializedActorTaskOwner preserve_retirement(std::span<const SpecializedActorTaskOwner> previous,
                                              SpecializedActorTaskOwner replacement);

// Runs `inner` on the delivered person's held owner alone: the wrapper at
// `index` (which must be one) is taken out of `owners`, `inner` gets a list
// holding just the held owner, and whatever single owner the list holds
// afterwards is wrapped again with the wrapper's token and id and put back
// at `index` (an owner that is itself that wrapper goes back as it is). An
// emptied list leaves the wrapper out. Returns what `inner` returned.
template <class Inner>
auto run_unwrapped(std::vector<SpecializedActorTaskOwner>& owners, std::size_t index, std::uint32_t entity_id,
                   Inner&& inner) {
  SpecializedActorTaskOwner removed = std::move(owners[index]);
  owners.erase(owners.begin() + static_cast<std::ptrdiff_t>(index));
  DeliveredType9Contact* wrapper = removed.delivered_contact();
  if (wrapper == nullptr) {
    qel_core::fatal_stop("internal error: entered unreachable code: preflight retained the delivered receipt");
  }
  const std::uint64_t token = wrapper->frame_token;
  const std::uint32_t wrapper_id = wrapper->entity_id;

  std::vector<SpecializedActorTaskOwner> alone;
  alone.push_back(std::move(wrapper->held).take());
  auto result = inner(alone);

  if (alone.size() > 1) qel_core::fatal_stop("one retained child graph per allocation");
  if (alone.empty()) return result;
  SpecializedActorTaskOwner back = std::move(alone.front());
  if (back.entity_id() != entity_id) qel_core::fatal_stop("the retained child graph drives its allocation");
  if (const DeliveredType9Contact* again = back.delivered_contact()) {
    if (again->entity_id != wrapper_id || again->frame_token != token) {
      qel_core::fatal_stop("the retained child graph keeps its delivered receipt");
    }
  } else {
    back = SpecializedActorTaskOwner::delivered_type9_contact(std::move(back), token, wrapper_id);
  }
  owners.insert(owners.begin() + static_cast<std::ptrdiff_t>(index), std::move(back));
  return result;
}

}  // namespace delivered_type9_contact

}  // namespace qel_game::specialized_actor_task_production
