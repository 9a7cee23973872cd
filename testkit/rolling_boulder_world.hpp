#pragma once

// A store holding one published rolling boulder (type 3, or type 27 in its
// flagged form) on the every-frame gate, with the retail boulder types at 3
// and 27 and a cache whose global models 647 and 648 have their own number as
// extent, for the boulder's tests. Header only.

#include <array>
#include <cstdint>
#include <map>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/rolling_boulder/native.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/byte_writer.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/extent_models.hpp"

namespace testkit {

// The first release's boulder type record of either kind.
inline CollisionSpec rolling_boulder_type(std::uint8_t flagged) {
  namespace rb = qel_game::rolling_boulder;
  CollisionSpec e;
  for (std::size_t i = 0; i < 4; ++i) e.u16_at(12 + 2 * i, rb::boulder_model(flagged));
  e.u16_at(4, rb::boulder_base_mass(flagged)).u32_at(8, rb::BOULDER_TYPE_FLAGS);
  e.u32_at(20, flagged != 0 ? rb::FLAGGED_BOULDER_HEALTH : rb::BOULDER_HEALTH);
  const std::array<std::uint32_t, 14> mover = {0, flagged != 0 ? 10000u : 8000u, 4000, 10000, 200, 0, 0, 0,
                                               256, 256, 0, 128, 0, 0};
  for (std::size_t i = 0; i < mover.size(); ++i) e.u32_at(24 + 4 * i, mover[i]);
  e.u32_at(0xa8, flagged != 0 ? rb::FLAGGED_BOULDER_DEATH_CLASS : rb::BOULDER_DEATH_CLASS);
  e.u32_at(0xa4, rb::ENVIRONMENT_COMPANION);
  e.u32_at(0xc0, rb::ROLLING_ENVIRONMENT);
  e.trailer = {{1, 1, rb::BOULDER_PROGRAM}};
  return e;
}

inline qel_game::entity::EntityTypeRuntimeMetadata authored_metadata_of(const CollisionSpec& record) {
  return qel_game::entity::test_world::authored_types(1, {{0, record}}).front();
}
inline qel_game::entity::EntityTypeRuntimeMetadata rolling_boulder_metadata(std::uint8_t flagged) {
  return authored_metadata_of(rolling_boulder_type(flagged));
}

struct RollingBoulderWorld {
  qel_game::entity::EntityManager manager;
  qel_game::resource_cache::ResourceCache cache{extent_model_overlays(649)};
  qel_formats::world_random::WorldRandom random{};

  explicit RollingBoulderWorld(std::uint8_t flagged = 0, std::array<std::uint16_t, 3> at = {0x8000, 0x200, 0x8000}) {
    namespace rb = qel_game::rolling_boulder;
    manager.type_metadata = qel_game::entity::test_world::authored_types(
        28, {{3, rolling_boulder_type(0)}, {27, rolling_boulder_type(1)}});
    manager.lease_high_word = 7;
    qel_game::entity::Entity e;
    e.id = 1;
    e.entity_type = rb::boulder_type(flagged);
    e.model_slots.fill(rb::boulder_model(flagged));
    e.active_model = rb::boulder_model(flagged);
    e.set_position_raw(std::uint64_t{at[0]} | std::uint64_t{at[1]} << 16 | std::uint64_t{at[2]} << 32);
    e.state_flags = {rb::boulder_bit::ROLLING | rb::boulder_bit::TASK_DRIVEN | rb::boulder_bit::EVERY_FRAME, 0xFFFFFFFFu};
    e.scheduler_clock = qel_game::entity::RetailRuntimeValue<std::uint32_t>::known(0);
    e.scheduler_step_timer = qel_game::entity::RetailRuntimeValue<std::uint32_t>::known(0);
    e.scheduler_secondary_timer = qel_game::entity::RetailRuntimeValue<std::uint32_t>::known(0);
    e.scheduler_mode = {.tag = 0, .unit_step = 0};
    e.body_basis = qel_game::hover::HoverBasis::from_angle_words(0, 0, 0);
    e.behavior_context = qel_game::entity::RetailOptional<qel_game::entity_behavior::BehaviorContextRuntime>::known(
        *qel_game::entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(
            *qel_game::entity_behavior::audited_behavior_program(rb::BOULDER_PROGRAM)));
    e.rolling_boulder = rb::RollingBoulderNative{.state = rb::RollingBoulderNative::State::Published,
                                                 .native_handle = manager.actor_lease(1),
                                                 .entity_id = 1,
                                                 .birth_raw = at,
                                                 .flagged = flagged};
    rb::install_style_tasks(e, rb::RollingBoulderStyle::Rolling);
    manager.append_live_entity(std::move(e));
  }

  std::uint32_t id() const { return 1; }
  qel_game::entity::Entity& boulder() { return *manager.find_entity(1); }
  qel_game::RollingBoulderOwner owner() { return *qel_game::rolling_boulder::adopt(manager, 1); }
};

}  // namespace testkit
