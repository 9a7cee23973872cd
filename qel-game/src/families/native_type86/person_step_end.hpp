#pragma once

// What a person family does with the end of its step: nothing, rebuild its
// owner from the person after a hand-off, or choose a new root; an exploding
// person's end is the step's outcome.

#include <expected>
#include <string_view>

#include "qel_game/families/native_type86/task.hpp"

namespace qel_game::native_type86 {

template <class Owner, class Adopt, class Reselect>
std::expected<TaskVisitOutcome, Type86Block> apply_person_step_end(
    entity::EntityManager& store, Owner& owner, const std::expected<PersonStepEnd, Type86Block>& ended, Adopt adopt,
    Reselect reselect, std::string_view republish_refusal, world_fx::WorldFx& fx) {
  if (!ended) return std::unexpected(ended.error());
  switch (*ended) {
    case PersonStepEnd::Continue: return TaskVisitOutcome{};
    case PersonStepEnd::Destroyed: return TaskVisitOutcome{true};
    case PersonStepEnd::Republished: {
      const entity::Entity* e = store.find_entity(owner.entity_id);
      auto rebuilt = e != nullptr ? adopt(*e) : std::nullopt;
      if (!rebuilt) return std::unexpected(Type86Block::runtime(republish_refusal));
      owner = std::move(*rebuilt);
      return TaskVisitOutcome{};
    }
    case PersonStepEnd::Reselect: break;
  }
  auto next = reselect(store, owner.entity_id, fx);
  if (!next) return std::unexpected(next.error());
  owner = std::move(*next);
  return TaskVisitOutcome{};
}

}  // namespace qel_game::native_type86
