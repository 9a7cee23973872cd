#pragma once

// The player's craft with a hold of its own in a small class-0 level, and
// what a pass over the hold borrows: the scheduler, the notifications and the
// pass's cargo callbacks. Header only: the test kit itself does not link the
// game component.

#include <cstddef>
#include <cstdint>

#include "qel_game/families/cargo/cargo_attachment.hpp"
#include "testkit/class0_world.hpp"

namespace testkit {

// Appends the player's craft with a hold of `rows` slots, each row led by
// `lead_byte`, configured with `player_hold`, and makes it the player: its id.
inline std::uint32_t append_player_craft(qel_game::entity::EntityManager& m, std::uint32_t craft_type,
                                         std::size_t rows = 4, std::uint8_t lead_byte = 1,
                                         std::uint64_t player_hold = 0) {
  namespace ecs = qel_game::entity_collision_state;
  using qel_game::entity::Entity;
  ecs::SubJAttachmentDescriptor j;
  for (std::size_t i = 0; i < rows; ++i) j.attachment_slots.push_back({lead_byte, {}});
  m.type_metadata[craft_type].sub_j = ecs::RetailOptional<ecs::SubJAttachmentDescriptor>::known(j);
  const std::uint32_t craft = m.take_next_entity_id();
  Entity e = Entity::unresolved_port_entity(craft, 0, craft_type, craft_type);
  e.live = 1;
  e.capability_flags = 0x1;  // the beam's effects
  e.state_flags = {0, 0xFFFFFFFF};
  e.sub_j_runtime = qel_game::entity::sub_j_attachment_runtime_from_constructor(m.type_metadata[craft_type].sub_j);
  (*e.sub_j_runtime.known_value())->reserved_word = player_hold;
  m.append_live_entity(std::move(e));
  m.player_id = craft;
  return craft;
}

struct PlayerHoldWorld {
  static constexpr std::uint32_t CRAFT_TYPE = 46;
  static constexpr std::uint32_t BOX_TYPE = 5;  // no kind of its own: the carrying relation is the whole attach

  Class0World level;
  qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  qel_game::gameplay_notifications::GameplayNotifications notifications;
  std::uint32_t craft = 0;

  // A hold of `rows` slots, each row led by `lead_byte`, configured with `player_hold`.
  explicit PlayerHoldWorld(std::size_t rows = 4, std::uint8_t lead_byte = 1, std::uint64_t player_hold = 0)
      : craft(append_player_craft(level.store(), CRAFT_TYPE, rows, lead_byte, player_hold)) {}
  std::uint32_t add_box(std::uint32_t capabilities = 0x1000) {
    using qel_game::entity::Entity;
    qel_game::entity::EntityManager& m = level.store();
    const std::uint32_t id = m.take_next_entity_id();
    Entity e = Entity::unresolved_port_entity(id, 5, BOX_TYPE, BOX_TYPE);
    e.live = 1;
    e.capability_flags = capabilities;
    e.state_flags = {0x40800, 0xFFFFFFFF};
    e.set_position_raw(0x0000'3000'0100'2000);
    m.append_live_entity(std::move(e));
    return id;
  }
  qel_game::entity::cargo_attachment::LiveCargoCallbacks callbacks() {
    return {scheduler, qel_game::specialized_actor_task_production::shipped_family_table(), level.world.world_fx,
            notifications, 77};
  }
  qel_game::entity::cargo_attachment::PlayerCargoContext attach_context() {
    return {scheduler, qel_game::specialized_actor_task_production::shipped_family_table(), level.world.world_fx,
            notifications, 77};
  }
  qel_game::sub_j_attachment::SubJAttachmentRuntime& hold() {
    return **level.store().find_entity(craft)->sub_j_runtime.known_value();
  }
  qel_game::entity::Entity& entity(std::uint32_t id) { return level.entity(id); }
};

}  // namespace testkit
