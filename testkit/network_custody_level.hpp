#pragma once

// The receiving side's level of a peer's cargo custody: the network world's
// level with a person at a completed visit of its task and a class-0 body,
// both owned here, the materialiser's type known, and the task owners that
// must let go of them before a peer's craft takes them.

#include <cstdint>
#include <cstdlib>
#include <variant>

#include "qel_game/families/cargo/type93_materialiser.hpp"
#include "qel_game/families/class0_actor/live.hpp"
#include "qel_game/families/class0_actor/zero_record.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_current_task.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/class0_types.hpp"
#include "testkit/network_world.hpp"
#include "testkit/person_world.hpp"
#include "testkit/type93_materialiser_type.hpp"

namespace testkit::network_world {

inline constexpr std::uint16_t CUSTODY_PERSON_X = 0x4E80;
inline constexpr std::uint16_t CUSTODY_PERSON_Z = 0x3E40;

struct CustodyLevel {
  static constexpr std::uint32_t CUSTODY_BITS = 1u << 12 | 1u << 31;  // carried, and the guard
  LevelWorld world;
  std::uint32_t person = 0;
  std::uint32_t device = 0;  // the class-0 body

  CustodyLevel() {
    constexpr auto MATERIALISER = static_cast<std::uint16_t>(entity::type93_materialiser::MATERIALISER_TYPE);
    constexpr std::uint16_t PERSON_TYPE = 9, CLASS0_TYPE = 68;
    entity::EntityManager& store = world.entities;
    auto types = entity::test_world::authored_types(
        130, {{CLASS0_TYPE, class0_zero_record_type()}, {MATERIALISER, type93_materialiser_type()}});
    types[61] = store.type_metadata[61];
    person = store.take_next_entity_id();
    entity::EntityManager people = built_person_store(person, CUSTODY_PERSON_X, CUSTODY_PERSON_Z);
    types[PERSON_TYPE] = people.type_metadata[PERSON_TYPE];
    store.type_metadata = std::move(types);
    entity::Entity walker = *people.find_entity(person);
    walker.state_flags.commit(CUSTODY_BITS, 0);
    store.append_live_entity(std::move(walker));
    const entity::class0_actor::ZeroRecordContext context{
        .model_height = nullptr, .terrain = &world.terrain, .wave_clock = 0, .wave_flag = false};
    if (auto made = entity::class0_actor::append_native_zero_record_type68(store, context, world.random)) {
      device = made->entity_id;
      store.find_entity(device)->state_flags.commit(CUSTODY_BITS, 0);
    }
    if (device == 0) std::abort();
  }
  CustodyLevel(const CustodyLevel&) = delete;
  CustodyLevel& operator=(const CustodyLevel&) = delete;

  // The owners of the store's owned bodies, in `scheduler`: the person's at
  // its completed visit, and the class-0 body's.
  void adopt_owners(qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler) {
    namespace task = qel_game::ordinary_type9_current_task;
    entity::EntityManager& store = world.entities;
    auto authority =
        task::from_completed_native_visit(*store.find_entity(person), task::OrdinaryType9PlainCompletion{});
    if (!authority || scheduler.adopt_type9_current_task(store, std::move(*authority))) std::abort();
    for (auto& owner : scheduler.owners) {
      std::visit(
          [](auto& record) {
            if constexpr (requires { record.visit_completed; }) record.visit_completed = true;
          },
          owner.storage());
    }
    auto owner = entity::class0_actor::live::adopt(store, device);
    if (!owner) std::abort();
    scheduler.register_class0_actor(std::move(*owner));
  }
};

}  // namespace testkit::network_world
