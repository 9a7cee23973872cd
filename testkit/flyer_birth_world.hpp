#pragma once

// A small store for the flyer families' tests and benchmarks: the flyer
// types' entries read back through the section reader, blank flyer bodies as
// the construction paths leave them, and native births of them.

#include <cstdint>
#include <expected>
#include <array>
#include <map>
#include <stdexcept>
#include <vector>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_flyers/birth.hpp"
#include "qel_game/families/intro2_flyers/types.hpp"
#include "qel_game/population/instance_body.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/flyer_types.hpp"

namespace testkit {

struct FlyerBirthWorld {
  static constexpr std::uint32_t EPOCH = 7;
  qel_game::entity::EntityManager store;
  qel_formats::world_random::WorldRandom random{0x1234};
  std::uint8_t birth_counter = 0;

  // Types 0 to 108, the flyer types (and the craft) with their own records;
  // `changed` replaces one type's record.
  explicit FlyerBirthWorld(const std::map<std::uint16_t, CollisionSpec>& changed = {}) {
    std::map<std::uint16_t, CollisionSpec> given;
    for (const auto& row : qel_game::intro2_flyers::flyer_type_rows()) {
      given[static_cast<std::uint16_t>(row.type)] = flyer_collision_type(row.type);
    }
    for (const auto& [type, blueprint] : changed) given[type] = blueprint;
    store.type_metadata = qel_game::entity::test_world::authored_types(109, given);
    store.lease_high_word = EPOCH;
  }

  // A flyer body as construction appends it: its type's models and drone, in
  // the air.
  static qel_game::entity::Entity blank(std::uint32_t type, std::uint32_t id) {
    qel_game::entity::Entity e;
    e.id = id;
    e.entity_type = type;
    const auto* row = qel_game::intro2_flyers::flyer_type_row(type);
    for (std::size_t i = 0; i < 4; ++i) e.model_slots[i] = row->descriptor_words[i];
    e.active_model = row->descriptor_words[0];
    if (const auto drone = qel_game::intro2_flyers::flyer_constructor_sound(type)) {
      e.constructor_sound = qel_game::entity_positional_audio::ConstructorSound{.constructor_sound = 1,
                                                                                .constructor_sound_kind = *drone};
    }
    e.position = {100.0f, 20.0f, 50.0f};
    e.state_flags = {0, 0x5000};
    return e;
  }

  std::expected<qel_game::intro2_flyers::birth::NativeFlyerBorn, qel_game::intro2_flyers::Intro2FlyerPublicationError>
  born(qel_game::entity::Entity& e) {
    const qel_game::intro2_flyers::birth::NativeFlyerBirthRequest request{
        .allocation_lease = store.actor_lease(e.id),
        .entity_id = e.id,
        .entity = e,
        .metadata = store.type_metadata[e.entity_type],
        .authored_spawn_index = std::nullopt};
    return qel_game::intro2_flyers::birth::publish_native_flyer(request, random, birth_counter);
  }

  // A flyer of `type` born at `position` and standing in the store as its
  // world's construction leaves it to the scheduler: active with its
  // detailed sound, every state bit known, environment flags 8, its
  // scheduler block at zero, its type's class bits, health and damage
  // profile, its drive known absent when its type has none. Throws when the
  // birth refuses.
  qel_game::entity::Entity& add_flying(std::uint32_t type, std::uint32_t id, std::array<float, 3> position) {
    namespace ecs = qel_game::entity_collision_state;
    qel_game::entity::Entity e = blank(type, id);
    e.position = position;
    auto birth = born(e);
    if (!birth) throw std::runtime_error("the flyer is not born");
    e.flyer_body = std::move(birth->body);
    e.state_flags = {FLYING_STATE, 0xFFFFFFFFu};
    e.effective_flags = ecs::RetailRuntimeValue<std::uint32_t>::known(8);
    e.scheduler_clock = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    e.scheduler_step_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    e.scheduler_secondary_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    e.scheduler_mode = {.tag = 0, .unit_step = 0};
    const ecs::EntityTypeRuntimeMetadata& row = store.type_metadata[type];
    e.capability_flags = row.capability_flags;
    if (row.initial_health) e.health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(*row.initial_health);
    e.damage_profile = row.raw_block_at_0x18;
    if (const auto* drive = row.propulsion.known_value(); drive != nullptr && !*drive) {
      e.propulsion_runtime = decltype(e.propulsion_runtime)::known(std::nullopt);
    }
    store.append_live_entity(std::move(e));
    return *store.find_entity(id);
  }
  // Active (bit 17) with its detailed sound (bit 25).
  static constexpr std::uint32_t FLYING_STATE = 0x2020000;
};

}  // namespace testkit
