#pragma once

// One born flyer of types 14 or 41 (or any flyer type) in a small store, put
// into the behaviour class a test names as its reselection would publish
// it, with the frame inputs its task machine takes.

#include <cstdint>
#include <functional>
#include <stdexcept>

#include "qel_formats/terrain.hpp"
#include "qel_game/families/intro2_flyers/family.hpp"
#include "qel_game/families/intro2_flyers/selection.hpp"
#include "qel_game/families/intro2_flyers/tasks.hpp"
#include "qel_game/families/intro2_flyers/type41.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/flyer_birth_world.hpp"

namespace testkit {

struct FlyerClassWorld {
  static constexpr std::uint32_t FLYER_ID = 5;
  FlyerBirthWorld world;
  qel_game::world_fx::WorldFx fx;
  qel_formats::terrain::TerrainGrid terrain = qel_game::entity::test_world::land_with_bay();

  explicit FlyerClassWorld(std::uint32_t type, std::array<float, 3> position = {100.0f, 20.0f, 50.0f}) {
    // The type rows as a level's loading states them.
    qel_game::intro2_flyers::type41::state_type41_type(world.store.type_metadata);
    world.add_flying(type, FLYER_ID, position);
    flyer().body_basis = qel_game::hover::HoverBasis::from_angle_words(0, 0, 0);
  }

  qel_game::entity::Entity& flyer() { return *world.store.find_entity(FLYER_ID); }
  const qel_game::entity_collision_state::EntityTypeRuntimeMetadata& metadata() {
    return world.store.type_metadata[flyer().entity_type];
  }

  // The flyer's behaviour becomes `class_id`'s, its graph published.
  void enter(std::uint32_t class_id) {
    namespace eb = qel_game::entity_behavior;
    const eb::BehaviorProgram* program = eb::behavior_program(class_id);
    const auto* current = flyer().behavior_context.known_value();
    if (program == nullptr || current == nullptr || !current->has_value()) throw std::runtime_error("no behaviour");
    const auto context = eb::BehaviorContextRuntime::reselect_named_own_list(
        **current, *program, program->initial_style_table_index_raw, program->initial_style);
    if (!context) throw std::runtime_error("no context");
    if (!qel_game::intro2_flyers::publish_flyer_selection(flyer(), *flyer().flyer_body, metadata(),
                                                          {*context, class_id}, world.random)) {
      throw std::runtime_error("not published");
    }
  }

  // A task of the flyer's slot, as its state.
  qel_game::actor_task_dispatcher::ActorTaskRuntime& state(qel_game::actor_task_owner::ActorTaskSlot slot) {
    auto& tasks = flyer().actor_tasks;
    return *tasks.state_mut(*tasks.task_in_slot(slot));
  }

  qel_game::intro2_flyers::FlyerTaskFrameInputs frame(std::uint32_t elapsed_micros = 20000, bool detailed = true) {
    return {.metadata = metadata(),
            .terrain = terrain,
            .elapsed_micros = elapsed_micros,
            .current_tick = 1000,
            .detailed_sound_off = !detailed,
            .effects = &fx};
  }

  qel_game::Intro2FlyerSchedulerOwner owner() { return *qel_game::intro2_flyers::adopt_published_flyer_owner(flyer()); }

  // The generator stands where its next draw satisfies `wanted`.
  void draw_next(const std::function<bool(std::uint32_t)>& wanted) {
    for (std::uint32_t seed = 1;; ++seed) {
      qel_formats::world_random::WorldRandom r{seed};
      if (wanted(r.next())) {
        world.random.state = seed;
        return;
      }
    }
  }
};

}  // namespace testkit
