#pragma once

// The fish mover's way in: one whole common-mover frame of a fish (Sub-D
// steering, Sub-F swimming, the K payload, the primary correction), with the
// fish's record lent to it for the frame. The fish family provides the mover
// and the type check it is run after (`SharedFishServices`); the flee step
// and the fish's other tasks hand it what it reads.

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/common/native_ground_actor/mover.hpp"
#include "qel_game/families/shared_fish/records.hpp"

namespace qel_game::shared_fish::mover {

namespace ecs = entity_collision_state;

// Everything a frame of the fish mover reads and moves. The words and the
// record's parts are the step's own for the frame; the mover changes them in
// place, and the entity as the frame proceeds.
struct FishMoverFrame {
  entity::Entity& entity;
  std::uint16_t& heading_raw;
  std::uint16_t& roll_raw;
  hover::Q31Axis& lateral;
  hover::Q31Axis& up;
  hover::Q31Axis& forward;
  common_mover::sub_d::Type9SubDRuntime& sub_d_runtime;
  common_mover::sub_d::Type9SubDFrameOwner& sub_d_owner;
  common_mover::sub_f::SubFSwimmingRuntime& swimming;
  std::array<std::int16_t, 64>& model_variables;
  std::int32_t& k_input;
  const ecs::CommonMoverComponentTopology& topology;
  const qel_formats::terrain::TerrainGrid& terrain;
  bool mover_mode = false;
  std::uint32_t elapsed_micros = 0;
  std::uint32_t second_word = 0;
  std::uint16_t third_word = 0;
  const std::optional<ecs::SubBLateralDescriptor>& sub_b;
  wander_near_location::WanderNearPrivateState* route = nullptr;  // none: the frame has no route
  const ecs::SubDSteeringDescriptor& steering;
  const native_ground_actor::mover::TrackedTargetSnapshot& target;
  qel_formats::world_random::WorldRandom& random;
  const ecs::SubFPayload& swimming_descriptor;
  const ecs::CommonMoverGklPayloads& k_payload;
};

using FishMoverResult = std::expected<bool, SharedFishBlock>;

// The fish family's services: the type check (5 when the metadata is a fish
// or shark mover's) and the mover itself (true when the frame ran to its end,
// false when its tracked target ended it at the prelude).
class SharedFishServices {
 public:
  static constexpr std::uint32_t METADATA_ACCEPTED = 5;
  virtual ~SharedFishServices() = default;
  virtual std::uint32_t authenticate_metadata(const ecs::EntityTypeRuntimeMetadata& metadata) const = 0;
  virtual FishMoverResult run(const FishMoverFrame& frame) = 0;
};

}  // namespace qel_game::shared_fish::mover
