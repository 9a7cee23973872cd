#pragma once

// The fish mover's way in: one whole common-mover frame of a fish (Sub-D
// steering, Sub-F swimming, the K payload, the primary correction), with the
// fish's record lent to it for the frame. The fish family provides the mover
// and the type check it is run after (`SharedFishServices`); the flee step
// and the fish's other tasks hand it what it reads.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/common/native_ground_actor/mover.hpp"
#include "qel_game/families/shared_fish/records.hpp"

namespace qel_game::shared_fish {
// The box a fish keeps its record in.
using SharedFishBox = decltype(entity::Entity::fish_runtime);
}  // namespace qel_game::shared_fish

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

namespace qel_game::shared_fish::mover {

// The shipped fish mover: the frame machine driven through Sub-D steering,
// Sub-F swimming and the K payload (at most 24 resumes), each commit written
// into the fish as it goes. Its type check is `shared_fish::authenticate_metadata`.
class ShippedFishMover final : public SharedFishServices {
 public:
  std::uint32_t authenticate_metadata(const ecs::EntityTypeRuntimeMetadata& metadata) const override;
  FishMoverResult run(const FishMoverFrame& frame) override;
};

// The one shipped instance (it keeps no state of its own).
ShippedFishMover& shipped_fish_mover();

// What a frame of the fish mover takes besides the fish and its record.
struct FishMoverInputs {
  const ecs::EntityTypeRuntimeMetadata& metadata;
  const qel_formats::terrain::TerrainGrid& terrain;
  std::uint32_t elapsed_micros = 0;
  std::uint32_t second_word = 0;
  std::uint16_t third_word = 0;  // the current model's extent word
  bool mover_mode = false;       // bit 25 of the fish's state is clear
  SharedFishServices& services;
  qel_formats::world_random::WorldRandom& random;
};

inline constexpr std::string_view FISH_PHYSICAL_BASIS = "fish physical basis";

// One frame of the fish mover toward `route` (none: no target): the type
// check, the descriptors the mover needs, a usable body basis, then the
// mover with the fish's record (`record`, left empty while the mover runs
// and always given back, with whatever the mover made of it). The checks
// change nothing; a fish without a record fails with `Allocation`.
FishMoverResult run_with_record(entity::Entity& fish, SharedFishBox& record,
                                const FishMoverInputs& inputs, wander_near_location::WanderNearPrivateState* route,
                                const native_ground_actor::mover::TrackedTargetSnapshot& target);

// The K payload of a frame: P and Q are the model variables the K binding
// names, K the fish's turn input and VY its raw vertical velocity.
void apply_k_payload(std::int16_t& p, std::int16_t& q, std::int32_t k, std::int16_t vy);

}  // namespace qel_game::shared_fish::mover
