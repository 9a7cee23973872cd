#pragma once

// The steps a ground actor's frame hands its task slots to, where they are
// not the profile's own operations: the primary movers (trash furniture,
// run away, infection wander, guard wander, chase, follow beacons, shared
// retarget), the Tertiary slot's terrain infection, and the capture side's
// carry step and capture root. The frame reaches them through this one
// interface; a step whose owner has not landed answers `Graph`, which ends
// the actor's frame blocked as an unknown task would.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "qel_formats/anim_frames.hpp"

#include "qel_game/families/common/native_ground_actor/mover.hpp"
#include "qel_game/families/common/native_ground_actor/records.hpp"
#include "qel_game/scheduler/owners/intro2_common_dying_owner.hpp"

namespace qel_game::native_ground_actor::live {

// The Primary-slot steps that are not the profile's.
enum class GroundPrimaryStep : std::uint8_t {
  TrashFurniture,  // tag 26
  RunAway,         // tag 22
  DefecateWander,  // tag 24
  GuardWander,     // tag 4, profiles with a wander anchor
  Chase,           // tag 16
  FollowBeacons,   // tag 19
  SharedRetarget,  // any other tag, or an empty slot
};

// What a primary step is handed; each step takes the part it needs.
struct GroundPrimaryCall {
  entity::EntityManager& manager;
  std::uint32_t entity_id = 0;
  const NativeGroundStepInput& input;
  const NativeGroundStepEnvironment& environment;
  world_fx::WorldFx& world_fx;
  std::uint32_t step_micros = 0;
  bool draw = false;
  // Trash furniture: the actor's common axis (resolved; the frame checked it).
  const entity_collision_state::CommonAxisDescriptor* common_axis = nullptr;
  // The profile's part of the ground mover step, for the walking steps.
  const mover::GroundMoverProfile* mover = nullptr;
  // Trash furniture: the level's static-object table (null: the level has none).
  const std::vector<qel_formats::anim_frames::AnimFrameRecord>* static_objects = nullptr;
  // The actor `entity_id` as the frame found it (null: the step looks it up).
  entity::Entity* actor = nullptr;
};

// A primary step's answer in its own terms; the frame maps it.
struct GroundPrimaryAnswer {
  enum class Kind : std::uint8_t {
    Reselect,             // `reselect` as the step asks
    FollowBeacons,        // the next following callback's identity
    FollowBeaconsFailed,  // one of the follow-beacons step's own failures
    TrashFurniture,       // the step's state byte
    TrashFurnitureGraph,
    TrashFurnitureTarget,
  };
  Kind kind = Kind::Reselect;
  bool reselect = false;
  std::uint32_t callback_identity = 0;
  std::uint8_t state_byte = 0;

  static GroundPrimaryAnswer reselect_flag(bool flag) { return {.kind = Kind::Reselect, .reselect = flag}; }
  static GroundPrimaryAnswer following(std::uint32_t identity) {
    return {.kind = Kind::FollowBeacons, .callback_identity = identity};
  }
  static GroundPrimaryAnswer furniture(std::uint8_t state) { return {.kind = Kind::TrashFurniture, .state_byte = state}; }
  static GroundPrimaryAnswer failed(Kind kind) { return {.kind = kind}; }
};
using GroundPrimaryResult = std::expected<GroundPrimaryAnswer, NativeGroundActorBlock>;

// The Tertiary slot's terrain infection is handed this.
struct GroundTertiaryCall {
  entity::EntityManager& manager;
  std::uint32_t entity_id = 0;
  const NativeGroundFrameContext& context;
  world_fx::WorldFx& world_fx;
  bool draw = false;
  std::uint32_t step_micros = 0;
  // The profile's check of the actor in its store, made in front of the emission.
  bool (*manager_authenticates)(const entity::EntityManager&, std::uint32_t) = nullptr;
};
// Success: whether the behaviour is to be chosen again.
using GroundTertiaryResult = std::expected<bool, NativeGroundActorBlock>;

// The carry step's input: the step input without the wave clock.
struct CarryStepInput {
  const EntityTypeRuntimeMetadata& metadata;
  const qel_formats::terrain::TerrainGrid& terrain;
  std::uint32_t step_micros = 0;
  std::uint32_t elapsed_micros = 0;
  bool draw = false;
  // The frame's game tick, for the sea's surface a carrying ground actor
  // walks beside; none where the carry's mover never samples it.
  std::optional<std::uint32_t> wave_clock{};
};
// Success: the carry has reached its end and the capture root runs now.
using CarryStepResult = std::expected<bool, CaptureTaskBlock>;
// Success: the common-dying owner the root hands back, if any.
using CaptureRootResult = std::expected<std::optional<Intro2CommonDyingOwner>, CaptureBlock>;

class NativeGroundFrameSteps {
 public:
  virtual ~NativeGroundFrameSteps() = default;
  virtual GroundPrimaryResult primary(GroundPrimaryStep step, const GroundPrimaryCall& call);
  virtual GroundTertiaryResult infection_terrain(const GroundTertiaryCall& call);
  // The actor's behaviour is one of the four carry variants of the Capture People behaviour.
  virtual bool carrying_variant(const entity::Entity& actor);
  virtual CarryStepResult carry_step(entity::EntityManager& manager, std::uint32_t entity_id,
                                     const CarryStepInput& input, world_fx::WorldFx& world_fx);
  virtual CaptureRootResult capture_root(entity::EntityManager& manager, std::uint32_t entity_id, bool force,
                                         const CaptureRootContext& context);
};

// The steps of this build: the shared retarget, the guard wander, the chase,
// the flee, the furniture search and the beacon follower walk the actor; the
// carry variants take the captors' carry step, and its end their capture
// root; every step still to land answers `Graph`.
NativeGroundFrameSteps& shipped_frame_steps();

inline constexpr std::string_view CARRY_STEP_UNAVAILABLE = "capture carry task";
inline constexpr std::string_view CAPTURE_ROOT_UNAVAILABLE = "capture root";

}  // namespace qel_game::native_ground_actor::live
