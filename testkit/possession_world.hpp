#pragma once

// A small level for the possession's frame: the mind ball's type (or not),
// a flat landscape, the player's craft and a type-17 body already possessed.
// `drivable()` gives the level a descriptor and the body's type the drive
// components it is moved by. Header only, like the in-play level it extends.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "qel_game/families/player_craft/possession/advance.hpp"
#include "testkit/in_play_world.hpp"
#include "testkit/terrain_grid.hpp"

namespace testkit {

struct PossessionWorld {
  static constexpr std::uint32_t CRAFT = 9;
  static constexpr std::uint32_t BODY = 12;
  static constexpr std::uint32_t FIRST_FREE_ID = 20;
  static constexpr std::uint16_t MODEL = 5;
  static constexpr std::int8_t GROUND_STEP = 4;  // the flat landscape stands at 4 × 32 raw
  static constexpr std::uint32_t MOTION_ENABLED = 0x40000;  // the state bit that lets the body's motion commit

  InPlayWorld level;
  qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  qel_game::possession::MindBallFlight ball;
  std::optional<std::uint32_t> focus;
  std::set<std::string, std::less<>> reported;
  qel_game::craft_steering::MotionChannels channels;
  bool craft_alive = true;
  bool release_requested = false;
  bool beam_commands = false;
  qel_game::possession::CaptorHold* captors = &qel_game::possession::no_captured_bodies();

  explicit PossessionWorld(bool mind_ball_type = true)
      // Without the mind ball's type the type table ends before it.
      : level(mind_ball_type ? 99 : 60,
              mind_ball_type ? std::map<std::uint32_t, CollisionSpec>{{98, single_choice_type(MODEL, 5)}}
                             : std::map<std::uint32_t, CollisionSpec>{},
              terrain_grid(flat_terrain(GROUND_STEP, -2000))) {
    auto& craft = level.add_actor(CRAFT, 46);
    craft.position = {40.0f, 3.0f, 40.0f};
    level.manager.player_id = CRAFT;
    auto& body = level.add_actor(BODY, 17);
    body.position = {50.0f, 2.0f, 40.0f};
    body.sub_j_runtime =
        qel_game::entity::RetailOptional<qel_game::sub_j_attachment::SubJAttachmentRuntime>::known(std::nullopt);
    body.active_model = MODEL;
    body.state_flags = {0, 0xFFFF'FFFFu};  // takes no checked damage: it meets no static object
    level.manager.next_entity_id = FIRST_FREE_ID;
    scheduler.possession = qel_game::possession::live::Possession{.possessed_entity_id = BODY, .controller = CRAFT};
  }

  qel_game::entity::Entity& body() { return *level.manager.find_entity(BODY); }

  // The level's descriptor, the type's four drive components, and a body
  // that can be driven by them.
  void drivable() {
    namespace ecs = qel_game::entity_collision_state;
    auto with_descriptor = level.cache.level_layer()->level;
    with_descriptor.level_desc.emplace();
    level.cache.append_level(std::move(with_descriptor));
    auto& row = level.manager.type_metadata[17];
    row.propulsion = ecs::RetailOptional<ecs::SubAPropulsionDescriptor>::known(
        ecs::SubAPropulsionDescriptor{.acceleration_raw = 64, .target_speed_base_raw = 200});
    row.lateral_correction = ecs::RetailOptional<ecs::SubBLateralDescriptor>::known(ecs::SubBLateralDescriptor{});
    row.lift = ecs::RetailOptional<ecs::SubCLiftDescriptor>::known(ecs::SubCLiftDescriptor{});
    row.steering = ecs::RetailOptional<ecs::SubDSteeringDescriptor>::known(
        ecs::SubDSteeringDescriptor{.steering_divisor_raw = 64});
    auto& b = body();
    b.effective_flags = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    b.state_flags.value |= MOTION_ENABLED;
    b.body_basis = qel_game::hover::HoverBasis::from_angle_words(0, 0, 0);
    b.propulsion_runtime =
        ecs::RetailOptional<qel_game::entity::SubAPropulsionRuntime>::known(qel_game::entity::SubAPropulsionRuntime{});
  }

  std::optional<std::uint32_t> frame(std::uint32_t dt_us = 20'000) {
    qel_game::possession::PossessionFrame f{.store = level.manager,
                                            .scheduler = scheduler,
                                            .cache = level.cache,
                                            .fx = level.world_fx,
                                            .ball = ball,
                                            .camera_focus = focus,
                                            .reported = reported,
                                            .channels = channels,
                                            .dt_us = dt_us,
                                            .now = 100,
                                            .craft_alive = craft_alive,
                                            .release_requested = release_requested,
                                            .beam_commands = beam_commands,
                                            .captors = *captors};
    return qel_game::possession::advance_possession(f);
  }
};

// A type-17 body `body` at (50, 2, 40) that the craft `craft` possesses: it
// takes checked damage on `health` through a profile that passes every
// channel whole, and carries nothing.
inline qel_game::entity::Entity& add_hurtable_possessed_body(
    InPlayWorld& level, qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
    std::uint32_t craft, std::uint32_t body, std::uint16_t model, std::uint32_t health) {
  auto& b = level.add_actor(body, 17);
  b.position = {50.0f, 2.0f, 40.0f};
  b.state_flags = {1u << 15, 0xFFFF'FFFFu};
  std::array<std::uint32_t, 14> profile{};
  for (unsigned i = 7; i < 14; ++i) profile[i] = 256;
  b.damage_profile = profile;
  b.health_state = qel_game::entity::RetailRuntimeValue<std::uint32_t>::known(health);
  b.model_slots = {model, model, model, model};
  b.active_model = model;
  b.sub_j_runtime =
      qel_game::entity::RetailOptional<qel_game::sub_j_attachment::SubJAttachmentRuntime>::known(std::nullopt);
  level.manager.type_metadata[17].common_dying.death_sound_tag = 0;
  scheduler.possession = qel_game::possession::live::Possession{.possessed_entity_id = body, .controller = craft};
  return b;
}

}  // namespace testkit
