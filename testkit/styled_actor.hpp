#pragma once

// An actor of a type whose behaviour context runs one style, named by its
// callback identity, and nothing else: what the tables of the contact task
// hooks read. Header only.

#include <cstdint>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_behavior.hpp"

namespace testkit {

// Identity 0: the fallback style of a failed initializer.
inline qel_game::entity::Entity actor_with_style(std::uint32_t id, std::uint32_t type, std::uint32_t identity) {
  namespace eb = qel_game::entity_behavior;
  qel_game::entity::Entity e;
  e.id = id;
  e.entity_type = type;
  auto context = eb::BehaviorContextRuntime::from_fresh_weighted_selection(
      *eb::behavior_program(eb::behavior_class::WANDER_NEAR_LOCATION));
  if (identity == 0) {
    context->active_style.style = eb::InitializerFailureFallback{};
  } else {
    eb::BehaviorStyle style;
    style.class_id = 2;
    style.frame_address = identity;
    context->active_style.style = style;
  }
  e.behavior_context = qel_game::entity::RetailOptional<eb::BehaviorContextRuntime>::known(context);
  return e;
}

}  // namespace testkit
