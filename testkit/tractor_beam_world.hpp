#pragma once

// A store with a tractor beam on its search, its shooter and a target for
// the tests and the benchmark of the beam: type 69's metadata read back from
// the beam's record, a beam built the way the constructor builds one (a
// fresh class-58 context and the search publication), and `fill` more
// entities to scan. Header only.

#include <cstdint>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/native_type69/tractor_beam.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/level_one_types.hpp"
#include "testkit/tractor_beam_type.hpp"

namespace testkit {

namespace tractor_beam_kit {
namespace ecs = qel_game::entity_collision_state;
namespace eb = qel_game::entity_behavior;
}  // namespace tractor_beam_kit

// The metadata the game derives from the beam's record.
inline qel_game::entity_collision_state::EntityTypeRuntimeMetadata tractor_beam_metadata() {
  return metadata_from_entry(tractor_beam_type());
}

struct TractorBeamWorld {
  static constexpr std::uint32_t BEAM = 20;
  static constexpr std::uint32_t SHOOTER = 5;
  static constexpr std::uint32_t TARGET = 7;
  // Callback enabled, detailed, moving: what a beam in flight shows.
  static constexpr std::uint32_t FLYING = 0x20000 | 0x2000000 | 0x40000;

  qel_game::entity::EntityManager manager;
  qel_game::world_fx::WorldFx fx;

  explicit TractorBeamWorld(std::size_t fill = 0) {
    manager.lease_high_word = 3;
    manager.type_metadata.assign(130, {});
    manager.type_metadata[qel_game::native_type69::TRACTOR_BEAM_TYPE] = tractor_beam_metadata();
    body(SHOOTER, 38, {100.0f, 5.0f, 100.0f});
    body(TARGET, 78, {104.0f, 5.0f, 100.0f});
    for (std::size_t i = 0; i < fill; ++i) {
      body(static_cast<std::uint32_t>(100 + i), 9, {10.0f + static_cast<float>(i % 200), 5.0f, 30.0f});
    }
    manager.append_live_entity(beam_at({101.0f, 5.0f, 100.0f}));
    fx.random.state = 1;
  }

  // A living body: every state bit known, only bit 0 set.
  void body(std::uint32_t id, std::uint32_t type, std::array<float, 3> at, std::uint32_t capability = 8) {
    qel_game::entity::Entity e = qel_game::entity::Entity::unresolved_port_entity(id, 5, type, type);
    e.position = at;
    e.capability_flags = capability;
    e.state_flags = {0x1, 0xFFFFFFFFu};
    manager.append_live_entity(e);
  }

  qel_game::entity::Entity beam_at(std::array<float, 3> at) const {
    namespace ecs = tractor_beam_kit::ecs;
    namespace eb = tractor_beam_kit::eb;
    qel_game::entity::Entity e = qel_game::entity::Entity::unresolved_port_entity(BEAM, 5, 69, 69);
    e.position = at;
    e.model_slots = {78, 78, 78, 78};
    e.capability_flags = 0;
    e.state_flags = {FLYING, 0xFFFFFFFFu};
    e.effective_flags = ecs::RetailRuntimeValue<std::uint32_t>::known(133);
    e.actor_common_axis = ecs::RetailRuntimeValue<ecs::CommonAxisDescriptor>::known({512, 0});
    e.recorded_source_id = SHOOTER;
    e.beam_lease = qel_game::ActorLease{manager.actor_lease(BEAM), BEAM};
    e.scheduler_mode.tag = 0;  // the scheduler prefix runs
    e.scheduler_clock = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    e.scheduler_step_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    e.scheduler_secondary_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    const auto context = eb::BehaviorContextRuntime::from_fresh_weighted_selection(*eb::audited_behavior_program(58));
    qel_game::native_type69::publish_search(e, *context);
    return e;
  }

  qel_game::entity::Entity& beam() { return *manager.find_entity(BEAM); }
  qel_game::entity::Entity& at(std::uint32_t id) { return *manager.find_entity(id); }
  qel_game::Type69Owner owner() { return qel_game::Type69Owner::adopt(manager, BEAM).value(); }
};

}  // namespace testkit
