#pragma once

// A small world for the static contacts: the exploding deaths' level (flat
// ground, objects n showing models 4n to 4n + 3, entity-type records), with
// the actors' model and the models of object 5 made collision spheres, the
// scheduler, and the families scripted. An actor built by `ground_actor`
// stands on a cell with every state bit known, at rest, ready to take a
// contact, healthy enough to survive any impact. Header only.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/cache_models.hpp"
#include "testkit/class49_death_world.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/doubles/static_contact_families.hpp"

namespace testkit {

struct StaticContactWorld : Class49DeathWorld {
  static constexpr std::uint8_t OBJECT = 5;  // shows models 20 to 23
  static constexpr std::uint32_t ACTOR = 7;

  qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler tasks;
  StaticContactFamiliesDouble contact_families;

  StaticContactWorld() {
    std::vector<CacheModel> spheres = {{SOURCE_MODEL, sphere(200)}};
    for (std::uint16_t m = 4 * OBJECT; m < 4 * OBJECT + 4; ++m) spheres.push_back({m, sphere(100)});
    replace_cache_models(cache, std::move(spheres));
  }

  // A static kind the catalogue admits whose objects burn at once.
  static std::uint32_t burning_kind() {
    for (std::uint32_t kind = 0; kind < qel_game::static_damage::STATIC_KIND_COUNT; ++kind) {
      const auto row = qel_game::static_damage::admitted_static_catalog(kind);
      if (row && row->program == 0) return kind;
    }
    return 0;
  }

  // A model that is one collision sphere of `radius` around its origin.
  static qel_formats::models::ModelEntry sphere(std::uint16_t radius) {
    return collision_model(CollisionProgramWriter().sphere(radius, slot_id(0)).end().bytes(), {slots::point(0, 0, 0)},
                           radius);
  }
  void sphere_model(std::uint16_t model, std::uint16_t radius) { replace_cache_models(cache, {{model, sphere(radius)}}); }

  qel_game::native_ground_actor::contact::NativeContactWorld world() { return world(contact_families); }
  // The same with `families` answering for the families.
  qel_game::native_ground_actor::contact::NativeContactWorld world(
      const qel_game::native_ground_actor::contact::StaticContactFamilies& families) {
    return {.manager = store,
            .cache = cache,
            .fx = fx,
            .static_damage = scheduler,
            .scheduler = tasks,
            .presentation_time = 40,
            .families = families};
  }

  // A local ground actor of `type` on cell (x, z), class bits 8, policy
  // `policy`, its style's frame address `identity`, with the type's metadata
  // (no mover component unless `topology` says) and a rest velocity.
  qel_game::entity::Entity& ground_actor(std::uint32_t type, std::uint32_t identity, std::uint32_t policy,
                                         std::uint8_t x = 10, std::uint8_t z = 20) {
    using namespace qel_game;
    entity::Entity& e = actor(ACTOR, type, entity_behavior::behavior_class::WANDER_NEAR_LOCATION, x, z);
    e.capability_flags = type == 3 || type == 27 ? 8192 : 8;
    e.effective_flags = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(policy);
    e.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
    e.mass = 100;
    std::array<std::uint32_t, 14> profile{};  // every channel passes whole
    for (std::size_t i = 7; i < 14; ++i) profile[i] = 256;
    e.damage_profile = profile;
    e.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(1000000);
    e.propulsion_runtime = entity::RetailOptional<entity::SubAPropulsionRuntime>::known(std::nullopt);
    auto& context = **e.behavior_context.known_value();
    entity_behavior::BehaviorStyle style;
    style.class_id = 2;
    style.frame_address = identity;
    context.active_style.style = style;
    store.type_metadata[type].topology =
        entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonMoverComponentTopology>::known({});
    return e;
  }
  qel_game::entity::Entity& the_actor() { return *store.find_entity(ACTOR); }

  // Publishes `state` in `slot` of the actor.
  void task(qel_game::actor_task_owner::ActorTaskSlot slot, qel_game::actor_task_dispatcher::ActorTaskRuntime state) {
    (void)the_actor().actor_tasks.replace_prepared_with_retirement(slot, std::move(state));
  }
};

}  // namespace testkit
