#pragma once

// A K/L ground mover with everything its frame needs (its type, a flat
// landscape, its entity, Sub-D state, K/L components and a movement target),
// for the tests and the benchmark of the K/L ground mover's frame: A to E and
// L (no H, no K), with the payload set of L alone.

#include <optional>

#include "qel_game/families/common/gkl_common_mover.hpp"
#include "qel_game/families/common/intro2_common_mover.hpp"
#include "testkit/terrain_grid.hpp"

namespace testkit {

template <class T>
qel_game::entity_collision_state::RetailOptional<T> present(T value) {
  return qel_game::entity_collision_state::RetailOptional<T>::known(std::optional<T>(value));
}

namespace kl_walker {
namespace ecs = qel_game::entity_collision_state;
namespace icm = qel_game::intro2_common_mover;
}  // namespace kl_walker

// Steering without terrain classes, and steering that classifies (flags 17).
inline constexpr kl_walker::ecs::SubDSteeringDescriptor CLASSIFIER_FREE_STEERING = {
    .steering_divisor_raw = 64, .forward_probe_raw = 512, .lateral_probe_raw = 256};
inline constexpr kl_walker::ecs::SubDSteeringDescriptor CLASSIFYING_STEERING = {
    .steering_divisor_raw = 64, .forward_probe_raw = 256, .lateral_probe_raw = 128, .classifier_flags = 17};

struct KlWalker {
  kl_walker::ecs::CommonMoverComponentTopology topology{
      .sub_a = true, .sub_b = true, .sub_c = true, .sub_d = true, .sub_e = true, .sub_l = true};
  kl_walker::ecs::EntityTypeRuntimeMetadata metadata;
  qel_formats::terrain::TerrainGrid terrain = terrain_grid(flat_terrain(10, -2000));
  qel_game::entity::Entity entity;
  kl_walker::icm::Type9SubDRuntime sub_d_runtime;
  kl_walker::icm::Type9SubDFrameOwner sub_d_owner;
  kl_walker::icm::Intro2KlComponents components;
  kl_walker::icm::WanderNearPrivateState target{.target_position_raw = {0x5000, 0, 0x4000}, .direction = 1};

  explicit KlWalker(const kl_walker::ecs::SubDSteeringDescriptor& steering = CLASSIFIER_FREE_STEERING) {
    namespace ecs = kl_walker::ecs;
    metadata.topology = ecs::RetailRuntimeValue<ecs::CommonMoverComponentTopology>::known(topology);
    metadata.propulsion = present(ecs::SubAPropulsionDescriptor{5243, -2622, 300});
    metadata.lateral_correction = present(ecs::SubBLateralDescriptor{5243, 2622});
    metadata.lift = present(ecs::SubCLiftDescriptor{.base_clearance_raw = 64,
                                                    .lift_range_raw = 128,
                                                    .strength_raw = 0x100000,
                                                    .near_boost_range_raw = 32,
                                                    .damping_range_raw = 64});
    metadata.steering = present(steering);
    metadata.gkl_payloads = ecs::RetailRuntimeValue<ecs::CommonMoverGklPayloads>::known(
        {std::nullopt, std::nullopt, qel_game::gkl_common_mover::GklLPayload{1, 2, 8000, 8000}.descriptor()});
    metadata.model_variable_count = 4;
    components = *kl_walker::icm::Intro2KlComponents::from_native_constructor(metadata);

    entity.id = 30;
    entity.entity_type = 30;
    entity.position = {64.0f, 1.5f, 64.0f};  // raw (0x4000, 384, 0x4000): the clearance above the ground at 320
    entity.propulsion_runtime = present(qel_game::entity::SubAPropulsionRuntime{
        .target_speed_raw = ecs::RetailRuntimeValue<std::int32_t>::known(300),
        .direction_multiplier = 1.0f,
        .drive_scale_percent = 100});
    sub_d_owner.cache.origin.kind = qel_game::common_mover::sub_d::GenericSubDClassifierOrigin::Kind::NativeFirstQueryReset;
  }

  kl_walker::icm::Intro2CommonMoverContext context() {
    return {.wave_clock = std::nullopt,
            .lookup = {},
            .metadata = metadata,
            .terrain = terrain,
            .sub_d_runtime = sub_d_runtime,
            .sub_d_owner = sub_d_owner,
            .kl_components = &components,
            .target = &target,
            .elapsed_micros = 20000,
            .sub_d_time_micros = 20000,
            .topology = topology,
            .restricted_dispatch = false,
            .cues_allowed = false};
  }
};

}  // namespace testkit
