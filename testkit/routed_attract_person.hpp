#pragma once

// The first world's Attract Attention person after its Candidate accepted
// someone, standing in its store, with the Target Route it walks as the
// owner driving that route holds it.

#include <cstdint>
#include <memory>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/ordinary_type9/attract_attention.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_current_task.hpp"
#include "testkit/attract_person.hpp"

namespace testkit {

struct RoutedAttractPerson {
  static constexpr std::uint32_t CALLED = 4;
  AttractPerson p = attract_person(false);
  qel_game::entity::EntityManager store;
  qel_game::OrdinaryType9TargetRoute route;

  RoutedAttractPerson() {
    p.built.entity = with_target_route(p.built.entity, CALLED, p.built.entity.position_raw());
    stand_attract_person_in(store, p);
    const qel_game::entity::Entity& e = person();
    route.owner = std::make_shared<const qel_game::attract_attention::OrdinaryType9AttractAttentionTargetRouteOwner>(
        qel_game::attract_attention::OrdinaryType9AttractAttentionTargetRouteOwner{
            e.id, *e.actor_tasks.task_in_slot(qel_game::actor_task_owner::ActorTaskSlot::Primary), CALLED,
            (**e.behavior_context.known_value()).auxiliary_word_at_0x0c});
  }
  qel_game::entity::Entity& person() { return *store.find_entity(ATTRACT_PERSON); }
};

}  // namespace testkit
