#pragma once

// The opening world with its meteor type (34) and model (560), and one
// meteor as the level's construction leaves it, at spawn index 31's place.
// Header only.

#include <array>
#include <cstdint>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_meteors/meteors.hpp"
#include "testkit/cache_models.hpp"
#include "testkit/class49_death_world.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/meteor_type.hpp"

namespace testkit {

inline constexpr std::uint32_t METEOR_ID = 7;
inline constexpr std::uint16_t METEOR_SIZE = 512;

inline qel_formats::collision::CollisionEntry meteor_entry() {
  auto model = qel_formats::collision::parse_collision(
      testkit::CollisionWriter().entry(testkit::meteor_type()).section().payload);
  return model.value().entries.at(0);
}

// The opening world with its meteor type and model, and one meteor as the
// level's construction leaves it, at spawn index 31's place.
struct MeteorWorld : Class49DeathWorld {
  using Entity = qel_game::entity::Entity;
  MeteorWorld() {
    types().entries[qel_game::intro2_meteors::METEOR_TYPE] = meteor_entry();
    store.type_metadata[qel_game::intro2_meteors::METEOR_TYPE] =
        qel_game::entity::EntityTypeRuntimeMetadata::from_section12(meteor_entry());
    change_cache_model(cache, qel_game::intro2_meteors::METEOR_MODEL, [](qel_formats::models::ModelEntry& model) {
      model.collision_program = std::vector<std::uint8_t>{static_cast<std::uint8_t>(METEOR_SIZE & 0xFF),
                                                          static_cast<std::uint8_t>(METEOR_SIZE >> 8)};
    });
  }

  static Entity constructed(std::uint64_t spawn_index = 31) {
    Entity e;
    e.id = METEOR_ID;
    e.entity_type = qel_game::intro2_meteors::METEOR_TYPE;
    e.creation_kind = 1;
    e.authored_spawn_index = spawn_index;
    e.model_slots = {qel_game::intro2_meteors::METEOR_MODEL, qel_game::intro2_meteors::METEOR_MODEL,
                     qel_game::intro2_meteors::METEOR_MODEL, qel_game::intro2_meteors::METEOR_MODEL};
    const auto at = qel_game::intro2_meteors::meteor_table_position(spawn_index)
                        .value_or(std::array<std::uint16_t, 3>{0x8700, 0x1900, 0x9000});
    e.set_position_raw(qel_game::entity::RawPosition{at[0], static_cast<std::int16_t>(at[1]), at[2]}.packed());
    e.state_flags = {0, 0xFFFFFFFF};
    return e;
  }

  Entity& meteor() { return *store.find_entity(METEOR_ID); }

  // A live actor of `type` beside the meteor, every state bit known, `state` set.
  Entity& plain_actor(std::uint32_t id, std::uint32_t type, std::uint32_t state = 0) {
    Entity e;
    e.id = id;
    e.entity_type = type;
    e.live = 1;
    e.state_flags = {state, 0xFFFFFFFF};
    store.append_live_entity(std::move(e));
    return *store.find_entity(id);
  }

  // A published meteor in the store, its behaviour bits as `bits`.
  qel_game::Intro2MeteorOwner publish(std::uint32_t bits = 0) {
    Entity e = constructed();
    auto owner = qel_game::intro2_meteors::publish_intro2_meteor(
        e, store.type_metadata[qel_game::intro2_meteors::METEOR_TYPE], fx.random);
    e.state_flags.value |= bits;
    store.append_live_entity(std::move(e));
    return owner.value();
  }

  qel_game::BoulderRollingTaskState& rolling() {
    auto* runtime = const_cast<qel_game::entity::ActorTaskRuntime*>(
        meteor().actor_task_state(qel_game::entity::ActorTaskSlot::Primary));
    return *runtime->get_if<qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily::BoulderRolling>();
  }

  qel_game::intro2_meteors::MeteorTick tick(const qel_game::Intro2MeteorOwner& owner, std::uint32_t micros = 125000) {
    return qel_game::intro2_meteors::tick_intro2_meteor_with_random(
        store, owner, {.cache = cache, .fx = fx, .elapsed_micros = micros});
  }

  qel_game::intro2_radial::Intro2RadialRequest radial_request() {
    return {.store = store, .cache = cache, .world_fx = fx, .static_damage = scheduler, .live_targets = live};
  }
};

}  // namespace testkit
