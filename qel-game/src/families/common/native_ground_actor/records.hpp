#pragma once

// The records a ground actor's frame hands between its stages: the context a
// family tick lends one actor's frame, the frame's two out parameters, the
// inputs of the primary steps, the surface environment of the world step,
// the capture root's context, how the actor came to exist, and the one error
// every stage reports. They are plain values and borrowed references that
// live for one frame of one actor; only the block outlives it, in the family
// tick's outcome.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity_collision_state.hpp"
#include "qel_game/actors/sub_h_external_frame.hpp"
#include "qel_game/families/common/common_mover/frame_machine.hpp"
#include "qel_game/families/common/intro2_common_dying/intro2_common_dying.hpp"
#include "qel_game/families/common/native_ground_actor/written_velocity.hpp"
#include "qel_game/scheduler/owners/actor_lease.hpp"
#include "qel_game/scheduler/owners/intro2_common_dying_owner.hpp"
#include "qel_game/world_fx/terrain_collision_context.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::entity {
class TypeMetadataTable;
}
namespace qel_game::specialized_actor_task_production {
class PassLevel;
}
namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::class49_terminal {
class Class49DeathServices;
}
namespace qel_game::class49_death {
class ExplosionSourceFamilies;
}
namespace qel_game::static_damage {
class StaticDamageScheduler;
}
namespace qel_game::player {
struct PlayerWorld;
}
namespace qel_game::infection_listeners {
class InfectionWriter;
}
namespace qel_game::specialized_actor_task_production {
class SpecializedActorTaskScheduler;
class SpecializedActorTaskFamilyTable;
class CaptureTaskCustody;
namespace native_ground {
class NativeGroundTaskCustody;
}
}  // namespace qel_game::specialized_actor_task_production

namespace qel_game::native_ground_actor {

using entity_collision_state::EntityTypeRuntimeMetadata;
using intro2_common_dying::Intro2CommonDyingBlock;
using specialized_actor_task_production::CaptureTaskCustody;
using specialized_actor_task_production::native_ground::NativeGroundTaskCustody;
// The lease an actor's allocation records: (allocation word << 32) | id, and the id.
using MainBaseAbortActorLease = ActorLease;

// --- custody ---------------------------------------------------------------------

// The custody kind a family tick lends its frames; each profile accepts one.
enum class GroundCustodyKind : std::uint8_t {
  NoCustody = 0,
  NativeGroundCustody = 1,
  CaptureCustody = 2,
  TurretCustody = 3,
};

// --- how an actor came to exist -------------------------------------------------

class NativeGroundAllocationOrigin;

namespace allocation_origin {
// Built from the level's authored spawn record with this index.
struct Authored {
  std::uint64_t spawn_index = 0;
  friend constexpr bool operator==(const Authored&, const Authored&) = default;
};
// Allocated at run time under this lease.
struct Dynamic {
  MainBaseAbortActorLease allocation;
  friend constexpr bool operator==(const Dynamic&, const Dynamic&) = default;
};
}  // namespace allocation_origin

}  // namespace qel_game::native_ground_actor

namespace qel_game::entity {
class EntityManager;
struct Entity;
}  // namespace qel_game::entity

namespace qel_game::native_ground_actor {

class NativeGroundAllocationOrigin {
 public:
  using Value = std::variant<allocation_origin::Authored, allocation_origin::Dynamic>;

  constexpr NativeGroundAllocationOrigin() : value_(allocation_origin::Authored{}) {}
  constexpr explicit NativeGroundAllocationOrigin(Value value) : value_(value) {}
  static constexpr NativeGroundAllocationOrigin authored(std::uint64_t spawn_index) {
    return NativeGroundAllocationOrigin(allocation_origin::Authored{spawn_index});
  }
  static constexpr NativeGroundAllocationOrigin dynamic(MainBaseAbortActorLease allocation) {
    return NativeGroundAllocationOrigin(allocation_origin::Dynamic{allocation});
  }

  const Value& value() const { return value_; }

  // Whether the origin agrees with the entity and the store that holds it:
  // an authored origin names the entity's own authored spawn index; a
  // dynamic one belongs to an entity without one, names its id, and carries
  // the identity the store forms for that id now.
  bool authenticates(const entity::EntityManager& manager, const entity::Entity& entity) const;

  friend constexpr bool operator==(const NativeGroundAllocationOrigin&, const NativeGroundAllocationOrigin&) = default;

 private:
  Value value_;
};
std::string debug_text(const NativeGroundAllocationOrigin& origin);

// --- the step error ----------------------------------------------------------------

// A mover step's Sub-D step that did not apply.
struct SubDStepOutcome {
  enum class Kind : std::uint16_t {
    Applied = 0,
    UnsupportedDescriptor = 1,
    UnresolvedTargetProjection = 2,
    UnresolvedClassifierCache = 3,
    ClassifierEvidenceMismatch = 4,
    UnresolvedTerrainHeights = 5,
  };
  Kind kind = Kind::Applied;
  std::int16_t yaw_step_raw = 0;  // Applied
  friend constexpr bool operator==(const SubDStepOutcome&, const SubDStepOutcome&) = default;
};

// Why a target or threat acquisition failed.
struct NativeGroundAcquisitionError {
  enum class Kind : std::uint8_t {
    CandidateStateUnresolved,  // the three Selection kinds carry a candidate's id
    CandidateCapabilityUnresolved,
    RecentRelationUnresolved,
    SuccessWithoutOutput,
    HandoffContextUnavailable,
    NotClass7Variant0,
    PursuingStyleUnavailable,
    Ade0TopologyUnresolved,
    Ade0SubARuntimeUnavailable,
    Ade0SubFUnsupported,
    Ade0AimPrepare,
    Ade0ChasePrepare,
    Ade0AimAudioUnresolved,
    Ade0PreludeAudioUnresolved,
  };
  Kind kind = Kind::SuccessWithoutOutput;
  std::uint32_t id = 0;  // the Selection kinds

  constexpr bool is_selection() const { return kind <= Kind::RecentRelationUnresolved; }
  friend constexpr bool operator==(const NativeGroundAcquisitionError&, const NativeGroundAcquisitionError&) = default;
};

// Failures of the neighbours' steps that the frame carries as they came: the
// aim step's, the turret task's and a capture carry task's. Their owners
// give them their detail; the frame only names, compares and hands them on.
struct NativeBallisticAimError {
  std::string_view reason;
  friend constexpr bool operator==(const NativeBallisticAimError&, const NativeBallisticAimError&) = default;
};
struct TurretTaskBlock {
  std::string_view reason;
  friend constexpr bool operator==(const TurretTaskBlock&, const TurretTaskBlock&) = default;
};
struct NativeGroundActorBlock;
struct CaptureTaskBlock {
  std::string_view reason;
  // A ground-actor block the carry task met in a step of its own (none or one).
  std::vector<NativeGroundActorBlock> inner;
  friend bool operator==(const CaptureTaskBlock&, const CaptureTaskBlock&);
};

// The capture branch's failure, and whether it had changed the world before.
struct CaptureBlock {
  std::string_view reason;
  bool committed_prefix = false;
  friend constexpr bool operator==(const CaptureBlock&, const CaptureBlock&) = default;
};

namespace ground_block {
struct Surface {
  Intro2CommonDyingBlock block;
  friend bool operator==(const Surface&, const Surface&) = default;
};
struct Allocation {
  friend constexpr bool operator==(Allocation, Allocation) = default;
};
struct Graph {
  friend constexpr bool operator==(Graph, Graph) = default;
};
struct Metadata {
  friend constexpr bool operator==(Metadata, Metadata) = default;
};
// A named consistency condition failed; static text.
struct Runtime {
  std::string_view message;
  friend constexpr bool operator==(const Runtime&, const Runtime&) = default;
};
struct SubDFirstQuery {
  NativeGroundAllocationOrigin origin;
  std::uint8_t seed = 0;
  friend constexpr bool operator==(const SubDFirstQuery&, const SubDFirstQuery&) = default;
};
struct SubD {
  SubDStepOutcome outcome;
  friend constexpr bool operator==(const SubD&, const SubD&) = default;
};
struct SubH {
  sub_h_external_frame::SubHUpdateError error;
  friend bool operator==(const SubH&, const SubH&) = default;
};
struct Mover {
  common_mover::frame_machine::CommonMoverFrameBlock block;
  friend bool operator==(const Mover&, const Mover&) = default;
};
struct MoverAction {
  common_mover::frame_machine::CommonMoverFrameAction action;
  friend bool operator==(const MoverAction&, const MoverAction&) = default;
};
struct MoverAdvance {
  common_mover::frame_machine::CommonMoverFrameAdvanceError error;
  friend bool operator==(const MoverAdvance&, const MoverAdvance&) = default;
};
struct Acquisition {
  NativeGroundAcquisitionError error;
  friend constexpr bool operator==(const Acquisition&, const Acquisition&) = default;
};
struct Aim {
  NativeBallisticAimError error;
  friend constexpr bool operator==(const Aim&, const Aim&) = default;
};
struct Turret {
  TurretTaskBlock block;
  friend constexpr bool operator==(const Turret&, const Turret&) = default;
};
struct Capture {
  CaptureBlock block;
  friend constexpr bool operator==(const Capture&, const Capture&) = default;
};
// The carry task's block in a box of its own: a clone boxes a clone.
struct CaptureTask {
  std::vector<CaptureTaskBlock> boxed;  // exactly one
  friend bool operator==(const CaptureTask&, const CaptureTask&) = default;
};
// The Primary slot is set but the task map is empty while a behaviour is selected.
struct BehaviorTransition {
  std::uint8_t class_id = 0;
  std::uint32_t variant = 0;
  friend constexpr bool operator==(const BehaviorTransition&, const BehaviorTransition&) = default;
};
}  // namespace ground_block

// The step error of every stage of the ground-actor module. Its tag word is
// the inner common-dying block's own for `Surface` (0 to 23), then 24 to 39
// for the module's own variants, in the order of the alternatives below.
struct NativeGroundActorBlock {
  using Value =
      std::variant<ground_block::Surface, ground_block::Allocation, ground_block::Graph, ground_block::Metadata,
                   ground_block::Runtime, ground_block::SubDFirstQuery, ground_block::SubD, ground_block::SubH,
                   ground_block::Mover, ground_block::MoverAction, ground_block::MoverAdvance,
                   ground_block::Acquisition, ground_block::Aim, ground_block::Turret, ground_block::Capture,
                   ground_block::CaptureTask, ground_block::BehaviorTransition>;
  Value value;

  static NativeGroundActorBlock surface(Intro2CommonDyingBlock block) {
    return {ground_block::Surface{std::move(block)}};
  }
  static NativeGroundActorBlock allocation() { return {ground_block::Allocation{}}; }
  static NativeGroundActorBlock graph() { return {ground_block::Graph{}}; }
  static NativeGroundActorBlock metadata() { return {ground_block::Metadata{}}; }
  static NativeGroundActorBlock runtime(std::string_view message) { return {ground_block::Runtime{message}}; }
  static NativeGroundActorBlock capture_task(CaptureTaskBlock block);

  template <class Variant>
  const Variant* get_if() const {
    return std::get_if<Variant>(&value);
  }
  // The tag word: 0 to 23 the common-dying block's, 24 to 39 the module's own.
  std::uint32_t tag() const;

  friend bool operator==(const NativeGroundActorBlock&, const NativeGroundActorBlock&) = default;
};
// The variant's name and its payload: `Graph`, `Runtime("state bits")`,
// `Surface(Runtime("surface release context"))`, ...
std::string debug_text(const NativeGroundActorBlock& block);

// The tag word of a common-dying block: the mover action's own number (0 to
// 12), then 13 `Terminal` to 23 `MoverAdvance`.
std::uint32_t common_dying_block_tag(const Intro2CommonDyingBlock& block);

// --- the frame's out parameters ------------------------------------------------------

// The actor's terminal record: empty (kind 3) on entry; kind 2 a common-dying
// owner the scheduler installs as the actor's new owner; kinds 0 and 1 the
// other records of the deaths, which end with the actor's id.
class NativeGroundTerminalSlot {
 public:
  static constexpr std::uint32_t RECORD0 = 0;
  static constexpr std::uint32_t RECORD1 = 1;
  static constexpr std::uint32_t COMMON_DYING = 2;
  static constexpr std::uint32_t EMPTY = 3;

  NativeGroundTerminalSlot() = default;
  static NativeGroundTerminalSlot common_dying(Intro2CommonDyingOwner owner) {
    NativeGroundTerminalSlot slot;
    slot.kind_ = COMMON_DYING;
    slot.entity_id_ = owner.entity_id;
    slot.owner_ = owner;
    return slot;
  }
  // A death's own record (`kind` 0 or 1) for the actor `entity_id`.
  static NativeGroundTerminalSlot record(std::uint32_t kind, std::uint32_t entity_id) {
    NativeGroundTerminalSlot slot;
    slot.kind_ = kind == RECORD1 ? RECORD1 : RECORD0;
    slot.entity_id_ = entity_id;
    return slot;
  }

  std::uint32_t kind() const { return kind_; }
  bool empty() const { return kind_ == EMPTY; }
  // Kind 2's owner, else null.
  const Intro2CommonDyingOwner* dying_owner() const { return kind_ == COMMON_DYING ? &owner_ : nullptr; }
  std::uint32_t entity_id() const { return entity_id_; }

  friend bool operator==(const NativeGroundTerminalSlot&, const NativeGroundTerminalSlot&) = default;

 private:
  std::uint32_t kind_ = EMPTY;
  std::uint32_t entity_id_ = 0;
  Intro2CommonDyingOwner owner_{};
};
std::string debug_text(const NativeGroundTerminalSlot& slot);

// --- the frame context ------------------------------------------------------------------

// The type-38 family's lent world. Tag 2: none, whatever the other fields hold.
struct NativeGroundLentWorld {
  static constexpr std::uint8_t WITHOUT_PLAYING = 0;
  static constexpr std::uint8_t WITH_PLAYING = 1;
  static constexpr std::uint8_t ABSENT = 2;

  std::uint8_t tag = ABSENT;
  std::uint8_t playing_marker = 2;
  std::uint8_t playing_flag = 0;
  player::PlayerWorld* playing_world = nullptr;
  specialized_actor_task_production::SpecializedActorTaskScheduler* scheduler = nullptr;
  // The world the terminal death writes into, handed on untouched: the level's
  // resource cache (the frame's own, lent for writing), its static damage and
  // the scheduler's family table.
  resource_cache::ResourceCache* resource_cache = nullptr;
  static_damage::StaticDamageScheduler* static_damage = nullptr;
  const specialized_actor_task_production::SpecializedActorTaskFamilyTable* families = nullptr;
  // The exploding death's neighbours; none: the shipped ones.
  class49_terminal::Class49DeathServices* death_services = nullptr;
  const class49_death::ExplosionSourceFamilies* explosion_sources = nullptr;

  bool present() const { return tag != ABSENT; }
};

// What a family tick lends one actor's frame, on the tick's stack.
struct NativeGroundFrameContext {
  std::uint64_t lends_world = 0;  // bit 0: a terminal death may use the lent world
  const resource_cache::ResourceCache& resource_cache;
  NativeGroundLentWorld lent_world{};
  GroundCustodyKind custody = GroundCustodyKind::NoCustody;
  std::uint8_t custody_flag = 0;  // handed to the turret step
  // Kind 1: the scheduler's native ground custody; kind 2: its capture custody.
  NativeGroundTaskCustody* native_custody = nullptr;
  CaptureTaskCustody* capture_custody = nullptr;
  const void* scheduler_record = nullptr;  // kinds 1 and 2: handed on untouched
  world_fx::WorldFx& world_fx;
  std::uint32_t elapsed_micros = 0;
  std::uint32_t game_tick = 0;  // the wave clock, in 20 ms ticks
  // The level's road for infection writes; none: a coarse infecting frame
  // cannot write its cell and blocks.
  infection_listeners::InfectionWriter* terrain_writer = nullptr;
  // The mover's allocation check of the frame's profile when the family tick
  // has just made it of the actor (its manager check implies it); null: none
  // was made.
  bool (*allocation_accepted_by)(const entity::Entity&) = nullptr;
  // The velocity the frame's last mover run left in the actor, for the world
  // step; none before a mover has run this frame.
  mutable std::optional<WrittenVelocity> mover_velocity{};
  // What the pass worked out of the level (none: looked up each frame).
  const specialized_actor_task_production::PassLevel* level = nullptr;

  bool lends_world_bit() const { return (lends_world & 1) != 0; }
  bool has_lent_world() const { return lent_world.present(); }
};

// The frame's two out parameters.
struct NativeGroundFrameOut {
  bool prefix_committed = false;  // the scheduler prefix is written into the entity
  NativeGroundTerminalSlot terminal_slot{};
};

// --- the steps' inputs -------------------------------------------------------------------

// The shared-retarget, infection-wander, guard-wander and chase steps' input.
struct NativeGroundStepInput {
  std::optional<std::uint32_t> wave_clock;  // always the frame's game tick
  const EntityTypeRuntimeMetadata& metadata;  // the type's row, not a copy
  const qel_formats::terrain::TerrainGrid& terrain;
  std::uint32_t step_micros = 0;
  std::uint32_t elapsed_micros = 0;
  bool draw = false;
  // The metadata check that already accepted `metadata` this frame (the
  // frame's own, for its profile); null: the steps check it themselves.
  bool (*metadata_accepted_by)(const EntityTypeRuntimeMetadata&) = nullptr;
  // The allocation check the family tick made of the actor before the frame
  // (as the frame context's). Nothing it reads is written from then until a
  // walking step's mover runs straight after the step opens its task, so
  // only those steps hand it on (`opened_task_mover_input`).
  bool (*allocation_accepted_by)(const entity::Entity&) = nullptr;
  // Where a mover run of the step leaves the velocity it ended with (the
  // frame context's); null: nowhere.
  std::optional<WrittenVelocity>* mover_velocity = nullptr;
  // The type table `metadata` is a row of (none: a row of its own).
  const entity::TypeMetadataTable* rows = nullptr;
};

// The run-away, follow-beacons and trash-furniture steps' input.
struct NativeGroundStepEnvironment {
  const EntityTypeRuntimeMetadata& metadata;
  const qel_formats::terrain::TerrainGrid& terrain;
  bool draw = false;
  std::uint32_t step_micros = 0;
  world_fx::WorldFx* world_fx = nullptr;  // follow beacons only
  std::uint32_t elapsed_micros = 0;
  std::uint32_t game_tick = 0;
  bool (*metadata_accepted_by)(const EntityTypeRuntimeMetadata&) = nullptr;  // as the step input's
};

// An actor is drawn (and exempt from the scheduler's random timing) while bit
// 25 of its state value is clear.
constexpr bool draw_flag(std::uint32_t state_value) { return (state_value & (1u << 25)) == 0; }

// The world step's surface environment, for the surface passes and the
// common surface head.
struct ActorSurfaceEnvironment {
  static constexpr std::uint32_t TERRAIN = 2;

  std::uint32_t kind = TERRAIN;
  world_fx::TerrainCollisionContext collision{};
  const EntityTypeRuntimeMetadata& metadata;
  const qel_formats::terrain::TerrainGrid& terrain;
  std::uint32_t elapsed_micros = 0;
  std::uint32_t wave_clock = 0;
  std::uint16_t model_height = 0;
};

// The capture root step's context, and the captor deaths'.
struct CaptureRootContext {
  CaptureTaskCustody* task_custody = nullptr;
  const resource_cache::ResourceCache* resource_cache = nullptr;
  world_fx::WorldFx* world_fx = nullptr;
  const void* scheduler_record = nullptr;  // handed on untouched
  std::uint64_t word64 = 0;                // not read by the capture root
  std::uint16_t word16 = 0;                // not read by the capture root
  std::uint32_t game_tick = 0;
  bool flag = true;
};
// The context a frame builds for its capture root and captor death.
CaptureRootContext capture_root_context(const NativeGroundFrameContext& context);

}  // namespace qel_game::native_ground_actor
