#pragma once

// One whole common-mover frame of a native ground actor with the lift, drive
// and K/L components (the intro2 families of types 12, 30/33 and their
// kind): `run_intro2_common_mover` builds the frame machine's request from the
// actor's entity and type, drives the machine to its end and performs every
// action against the entity, its K/L components, its Sub-D runtime and
// owner and its movement target as it goes. `commit_snapshot` writes a
// machine snapshot back into the entity's float fields.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/common/common_mover/frame_machine.hpp"
#include "qel_game/families/common/common_mover/frame_script.hpp"
#include "qel_game/families/common/common_mover/sub_d.hpp"
#include "qel_game/families/common/intro2_common_mover/kl_components.hpp"

namespace qel_game::entity {
class TypeMetadataTable;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::intro2_common_mover {

using common_mover::frame_machine::CommonMoverFrameAction;
using common_mover::frame_machine::CommonMoverFrameAdvanceError;
using common_mover::frame_machine::CommonMoverFrameBlock;
using common_mover::frame_machine::CommonMoverFrameSnapshot;
using common_mover::sub_d::Type9SubDFrameOwner;
using common_mover::sub_d::Type9SubDOutcome;
using common_mover::sub_d::Type9SubDRuntime;
using common_mover::target_prelude::CommonMoverTrackedTargetLookup;
using entity_collision_state::CommonMoverComponentTopology;
using entity_collision_state::EntityTypeRuntimeMetadata;
using kl_components::Intro2KlComponents;
using wander_near_location::WanderNearPrivateState;

// What the caller lends for one frame.
struct Intro2CommonMoverContext {
  std::optional<std::int32_t> wave_clock;  // needed when the actor samples the water surface
  CommonMoverTrackedTargetLookup lookup{};
  const EntityTypeRuntimeMetadata& metadata;
  const qel_formats::terrain::TerrainGrid& terrain;
  Type9SubDRuntime& sub_d_runtime;
  Type9SubDFrameOwner& sub_d_owner;
  Intro2KlComponents* kl_components = nullptr;   // the actor's, when it has them
  WanderNearPrivateState* target = nullptr;      // the actor's movement target, when it has one
  std::uint32_t elapsed_micros = 0;
  std::uint32_t sub_d_time_micros = 0;  // the time Sub-D's yaw step is taken over (callers pass elapsed_micros)
  CommonMoverComponentTopology topology{};
  bool restricted_dispatch = false;
  // Whether the frame's target corrections may read their target's context:
  // for every frame of these movers, unlike a dying actor's.
  bool target_context_available = true;
  bool cues_allowed = false;  // whether Sub-H may sound its completed steps
  // The ground actors' frame plays the completed steps' sounds itself after
  // its primary step: their cues wait in the actor's Sub-H runtime instead of
  // its sound requests.
  bool cues_to_sub_h_runtime = false;
  // The heading enters the frame as the low 16 bits of the whole turn count
  // (so a heading below 0 or of a full turn reads as the same direction),
  // rather than clamped into one turn.
  bool wrapping_heading_word = false;
  // A fixed part to play instead of the frame machine; none in a real frame.
  common_mover::frame_machine::CommonMoverFrameScript* script = nullptr;
  // Where a frame that ran leaves the raw velocity the actor holds at its
  // end (the one its floats were last written from); null: nowhere.
  std::optional<hover::RawVelocity>* ended_velocity_raw = nullptr;
  // The table `metadata` may be a row of: what the frame works out from that
  // row is kept with the table (none: worked out each frame).
  const entity::TypeMetadataTable* rows = nullptr;
};

namespace outcome {
// An action this driver does not serve, whole.
struct MoverAction {
  CommonMoverFrameAction action;
};
// The topology of the frame or of the type is not one the driver runs.
struct Metadata {};
// A missing runtime or descriptor, or a frame that does not end; the text names it.
struct Runtime {
  std::string_view message;
};
// The actor's Sub-D owner is unresolved; its stagger counter.
struct SubDFirstQuery {
  std::uint8_t stagger_counter = 0;
};
struct SubD {
  Type9SubDOutcome outcome;
};
struct SubH {
  sub_h_external_frame::SubHUpdateError error;
};
struct Mover {
  CommonMoverFrameBlock block;
};
struct MoverAdvance {
  CommonMoverFrameAdvanceError error;
};
// True when the frame completed, false when it ended at the prelude.
struct Completed {
  bool completed = false;
};
}  // namespace outcome

using Intro2CommonMoverOutcome =
    std::variant<outcome::MoverAction, outcome::Metadata, outcome::Runtime, outcome::SubDFirstQuery, outcome::SubD,
                 outcome::SubH, outcome::Mover, outcome::MoverAdvance, outcome::Completed>;

// A frame that needs more resumes than this did not terminate.
inline constexpr std::uint32_t INTRO2_COMMON_MOVER_RESUMES = 24;

// Runs one frame. Nothing changes before the machine starts; what the frame
// committed before a failure stays committed. Allocates only the sound
// requests of Sub-H's completed steps.
Intro2CommonMoverOutcome run_intro2_common_mover(entity::Entity& entity, const Intro2CommonMoverContext& context,
                                                 qel_formats::world_random::WorldRandom& random);

// Hands the actor's queued sound requests to the world effects, in order, as
// networked positional sounds at their own rates, and empties the queue: the
// caller drains it where the actor's frame ends, so that no request outlives
// its frame. A request without a sound (id 0) is dropped with a `--verbose`
// line.
void drain_sound_requests(entity::Entity& entity, world_fx::WorldFx& fx);

// Writes the snapshot's heading, roll, position, velocity and Sub-A runtime
// into the entity.
void commit_snapshot(entity::Entity& entity, const CommonMoverFrameSnapshot& snapshot);
// Writes a frame's Sub-A runtime into the entity's drive: its target speed
// once resolved, its direction and gain. A missing or unresolved runtime, or
// an entity without a drive, changes nothing.
void commit_sub_a_runtime(entity::Entity& entity, const common_mover::target_prelude::CommonMoverSubARuntime& sub_a);

// The entity's state as a frame machine snapshot starts from: its Sub-A
// runtime, its body basis (from its angle words while it has none), its
// position, velocity, heading and roll; everything else as a default
// snapshot has it, for the caller.
CommonMoverFrameSnapshot entity_snapshot(const entity::Entity& entity);
// The same with the body basis the caller gives. Built whole where the
// caller keeps it (a request's snapshot), field by field, with nothing
// cleared first.
CommonMoverFrameSnapshot entity_snapshot(const entity::Entity& entity, const hover::HoverBasis& basis);
// The same for a caller that has just read the entity's raw position and
// its heading word.
CommonMoverFrameSnapshot entity_snapshot(const entity::Entity& entity, const hover::HoverBasis& basis,
                                         const entity::RawPosition& position, std::uint16_t heading_raw);

// A heading in radians as a 16-bit angle word: round half away from zero of
// heading / 2π × 65536 in single precision, saturated to 32 bits (NaN: 0),
// its low 16 bits.
std::uint16_t wrapping_heading_word(float heading);

}  // namespace qel_game::intro2_common_mover
