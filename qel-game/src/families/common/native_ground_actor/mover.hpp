#pragma once

// The error of the shared mover step as a ground actor's steps meet it, and
// the one mapping that turns it into the module's step error. Every use of
// the mover step (the primary steps, the flee and beacon movers, the trash
// furniture step, the target route and the carry tasks) ends its error path
// here, so that a mover failure reads the same whoever ran the mover.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/common_mover/frame_script.hpp"
#include "qel_game/families/common/common_mover/sub_d.hpp"
#include "qel_game/families/common/intro2_common_mover.hpp"
#include "qel_game/families/common/intro2_common_mover/kl_components.hpp"
#include "qel_game/families/common/native_ground_actor/profiles.hpp"
#include "qel_game/families/common/native_ground_actor/records.hpp"
#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game::entity {
class TypeMetadataTable;
}

namespace qel_game::native_ground_actor {

namespace mover_error {
// The kinds the step error carries as they are.
using Metadata = ground_block::Metadata;
using Runtime = ground_block::Runtime;
using SubD = ground_block::SubD;
using SubH = ground_block::SubH;
using Mover = ground_block::Mover;
using Advance = ground_block::MoverAdvance;
// A frame-machine action the step does not serve.
using Action = ground_block::MoverAction;
// The first Sub-D query failed; the mapping adds the step's origin.
struct SubDFirstQuery {
  std::uint8_t seed = 0;
  friend constexpr bool operator==(const SubDFirstQuery&, const SubDFirstQuery&) = default;
};
}  // namespace mover_error

struct NativeGroundMoverError {
  using Value = std::variant<mover_error::Metadata, mover_error::Runtime, mover_error::SubDFirstQuery,
                             mover_error::SubD, mover_error::SubH, mover_error::Mover, mover_error::Advance,
                             mover_error::Action>;
  Value value;
  friend bool operator==(const NativeGroundMoverError&, const NativeGroundMoverError&) = default;
};

namespace mover {

// The step error of a mover failure; `origin` is the allocation origin the
// mover step was started with (a first-query failure names it).
NativeGroundActorBlock map_mover_error(const NativeGroundAllocationOrigin& origin, const NativeGroundMoverError& error);

// The step error a failed common-mover frame of a ground creature names (a
// completed frame is none).
NativeGroundMoverError mover_error_of(const intro2_common_mover::Intro2CommonMoverOutcome& outcome);

// --- the ground mover step ----------------------------------------------------------------
//
// One frame of the common mover for a walking ground creature, toward the
// target its task keeps: the profile's checks, then the frame machine driven
// to its end (at most 24 actions), every commit written into the creature as
// it goes, and the creature's Sub-D state and K/L components kept in its
// runtime record. Success carries the machine's flag: true when the frame
// ran to its end, false when a tracked target ended it before any motion.

using common_mover::sub_d::Type9SubDFrameOwner;
using common_mover::sub_d::Type9SubDRuntime;
using entity_collision_state::CommonMoverComponentTopology;
using intro2_common_mover::kl_components::Intro2KlComponents;
using wander_near_location::RawPositionWords;
using wander_near_location::WanderNearPrivateState;

// The tracked entity as the caller found it this frame (the beacon of a
// follower); `present` 0 tells the machine there is none.
struct TrackedTargetSnapshot {
  static constexpr std::uint32_t ABSENT = 0;
  static constexpr std::uint32_t FOUND = 1;
  static constexpr std::uint32_t UNRESOLVED = 2;

  std::uint32_t present = ABSENT;
  std::uint32_t state_flags = 0;
  std::uint32_t status_flags = 0;  // which bits of `state_flags` are known
  RawPositionWords position_raw{};
  RawPositionWords velocity_raw{};
  friend constexpr bool operator==(const TrackedTargetSnapshot&, const TrackedTargetSnapshot&) = default;
};

// The machine's view of the tracked entity: found, unresolved, or not looked up.
common_mover::target_prelude::CommonMoverTrackedTargetLookup tracked_target_lookup(const TrackedTargetSnapshot& target);

// What the frame hands the step.
struct NativeGroundMoverInput {
  std::optional<std::uint32_t> wave_clock;  // the frame's game tick; needed only for the wave surface
  const EntityTypeRuntimeMetadata& metadata;
  const qel_formats::terrain::TerrainGrid& terrain;
  std::uint32_t elapsed_micros = 0;  // the creature's step time
  std::uint32_t frame_micros = 0;    // the frame's capped elapsed time, Sub-D's time base
  bool start_flag = false;           // bit 25 of the state word is clear
  // A fixed part to play instead of the frame machine; none in a real frame.
  common_mover::frame_machine::CommonMoverFrameScript* script = nullptr;
  // The metadata check that already accepted `metadata` this frame; the step
  // does not repeat a check that is its own profile's.
  bool (*metadata_accepted_by)(const EntityTypeRuntimeMetadata&) = nullptr;
  // The same for the creature's allocation: a check that accepted it with
  // nothing it reads written since. Checked builds make the check all the same
  // and stop the program when it fails.
  bool (*allocation_accepted_by)(const entity::Entity&) = nullptr;
  // Where the step leaves the velocity the creature holds once its frame has
  // run (the world step reads it from there); null: nowhere.
  std::optional<WrittenVelocity>* mover_velocity = nullptr;
  // The table `metadata` may be a row of (as the mover context's).
  const entity::TypeMetadataTable* rows = nullptr;
};

// Which model-variable components a profile has; it decides which post-Sub-D
// plans the step accepts.
enum class KlKind : std::uint8_t { None, Both, SubKOnly, SubLOnly };

// The component shape of one profile.
struct GroundMoverRow {
  std::uint32_t entity_type = 0;
  CommonMoverComponentTopology topology{};
  KlKind kl = KlKind::None;
};
// The row of a ground creature's entity type, or null.
const GroundMoverRow* find_ground_mover_row(std::uint32_t entity_type);

// The part of the creature's runtime record the step works on.
struct NativeGroundMoverRecord {
  Type9SubDRuntime* sub_d_runtime = nullptr;
  Type9SubDFrameOwner* sub_d_owner = nullptr;
  Intro2KlComponents* kl_components = nullptr;  // null: the record holds none
};

// A profile that keeps its mover state somewhere of its own.
template <class P>
concept HasMoverRecord = requires(entity::Entity& e) {
  { P::mover_record(e) } -> std::same_as<std::optional<NativeGroundMoverRecord>>;
};

// The type-30 family's record (types 30 and 33): the steering state of its
// runtime and its K/L components. Other families keep theirs through their
// profile's `mover_record`.
std::optional<NativeGroundMoverRecord> type30_family_mover_record(entity::Entity& e);

// The guard profiles' wander anchor, from the profile runtime record (none
// without one); a profile whose family keeps it elsewhere says where.
template <class P>
concept HasWanderAnchor = requires(const entity::Entity& e) {
  { P::wander_anchor(e) } -> std::same_as<std::optional<RawPositionWords>>;
};
// The type-30 family's anchor: where the birth placed the actor.
std::optional<RawPositionWords> type30_family_wander_anchor(const entity::Entity& e);

// What the step needs of one profile, bound once.
struct GroundMoverProfile {
  GroundMoverRow row{};
  bool (*metadata_authenticates)(const EntityTypeRuntimeMetadata&) = nullptr;
  bool (*allocation_authenticates)(const entity::Entity&) = nullptr;
  std::optional<NativeGroundFamilyRecord> (*family_record)(const entity::Entity&) = nullptr;
  std::optional<NativeGroundMoverRecord> (*runtime_record)(entity::Entity&) = nullptr;
  std::optional<RawPositionWords> (*wander_anchor)(const entity::Entity&) = nullptr;
};

template <sealed::Sealed P>
const GroundMoverProfile& ground_mover_profile() {
  static const GroundMoverProfile profile = [] {
    GroundMoverProfile g;
    const GroundMoverRow* row = find_ground_mover_row(P::ENTITY_TYPE);
    if (row == nullptr) qel_core::fatal_stop("a ground profile's entity type has its mover row");
    g.row = *row;
    g.metadata_authenticates = [](const EntityTypeRuntimeMetadata& m) { return P::metadata_authenticates(m); };
    g.allocation_authenticates = [](const entity::Entity& e) { return P::allocation_authenticates(e); };
    g.family_record = [](const entity::Entity& e) { return P::family_record(e); };
    if constexpr (HasMoverRecord<P>) {
      g.runtime_record = [](entity::Entity& e) { return P::mover_record(e); };
    } else {
      g.runtime_record = &type30_family_mover_record;
    }
    if constexpr (HasWanderAnchor<P>) {
      g.wander_anchor = [](const entity::Entity& e) { return P::wander_anchor(e); };
    } else {
      g.wander_anchor = &type30_family_wander_anchor;
    }
    return g;
  }();
  return profile;
}

using GroundMoverResult = std::expected<bool, NativeGroundActorBlock>;

// The step with its profile bound at run time; `run<P>` is the way in.
GroundMoverResult run_with(const GroundMoverProfile& profile, entity::Entity& creature, world_fx::WorldFx& world_fx,
                           const NativeGroundMoverInput& input, WanderNearPrivateState& private_state,
                           const TrackedTargetSnapshot& target);

template <sealed::Sealed P>
GroundMoverResult run(entity::Entity& creature, world_fx::WorldFx& world_fx, const NativeGroundMoverInput& input,
                      WanderNearPrivateState& private_state, const TrackedTargetSnapshot& target = {}) {
  return run_with(ground_mover_profile<P>(), creature, world_fx, input, private_state, target);
}

}  // namespace mover

}  // namespace qel_game::native_ground_actor
