/*
 * Runs one frame of the shared mover for a walking ground creature and turns its failures into the
 * module's step errors. The checks come first and write nothing here: metadata, then allocation,
 * then an origin that agrees with the creature, then the runtime record holding its mover state.
 * The shared mover then works directly on that record, on the creature and on the caller's private
 * target state, so what it wrote before a failure stays. A failure passes through two mappings,
 * first to a mover error and then to a step error, where the origin found earlier is added if
 * needed. A fixed table supplies the component shape for each entity type.
 */
#include "qel_game/families/common/native_ground_actor/mover.hpp"

#include <array>
#include <type_traits>

#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_game/families/common/intro2_common_mover.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_ground_actor::mover {

namespace {

namespace icm = intro2_common_mover;
using target_lookup = common_mover::target_prelude::CommonMoverTrackedTargetLookup;

// Topologies by the letters that are set.
constexpr CommonMoverComponentTopology ground_topology(bool e, bool h, bool j, bool k, bool l, bool d_only = false) {
  CommonMoverComponentTopology t{};
  t.sub_a = t.sub_b = t.sub_c = t.sub_d = true;
  t.sub_e = e && !d_only;
  t.sub_h = h;
  t.sub_j = j;
  t.sub_k = k;
  t.sub_l = l;
  return t;
}
// The arguments run e, h, j, k, l, and A to D are set in each shape. ABCDHJ below is (false, true,
// true, false, false): no E, but H and J.
constexpr CommonMoverComponentTopology ABCDEHKL = ground_topology(true, true, false, true, true);
constexpr CommonMoverComponentTopology ABCDEHK = ground_topology(true, true, false, true, false);
constexpr CommonMoverComponentTopology ABCDEL = ground_topology(true, false, false, false, true);
constexpr CommonMoverComponentTopology ABCDEH = ground_topology(true, true, false, false, false);
constexpr CommonMoverComponentTopology ABCDE = ground_topology(true, false, false, false, false);
constexpr CommonMoverComponentTopology ABCD = ground_topology(false, false, false, false, false);
constexpr CommonMoverComponentTopology ABCDEHJ = ground_topology(true, true, true, false, false);
constexpr CommonMoverComponentTopology ABCDHJ = ground_topology(false, true, true, false, false);
constexpr CommonMoverComponentTopology ABCDH = ground_topology(false, true, false, false, false);

// The last column has to agree with the K and L letters of the shape, because run_with hands over
// K/L components by that column and not by the topology. The array size is explicit: with fewer
// than 24 rows, the rest would be filled with entity type 0, which a lookup of type 0 would then
// find.
constexpr std::array<GroundMoverRow, 24> GROUND_MOVER_ROWS{{
    {33, ABCDEHKL, KlKind::Both},    {30, ABCDEHKL, KlKind::Both},    {12, ABCDEHKL, KlKind::Both},
    {127, ABCDEHKL, KlKind::Both},   {38, ABCDEHKL, KlKind::Both},    {129, ABCDEHKL, KlKind::Both},
    {119, ABCDEHKL, KlKind::Both},   {32, ABCDEHKL, KlKind::Both},    {2, ABCDEHK, KlKind::SubKOnly},
    {107, ABCDEL, KlKind::SubLOnly}, {121, ABCDEL, KlKind::SubLOnly}, {31, ABCDEH, KlKind::None},
    {105, ABCDE, KlKind::None},      {73, ABCD, KlKind::None},        {109, ABCDE, KlKind::None},
    {76, ABCDEH, KlKind::None},      {77, ABCDEH, KlKind::None},      {40, ABCDEH, KlKind::None},
    {56, ABCDEH, KlKind::None},      {18, ABCDEHJ, KlKind::None},     {28, ABCDHJ, KlKind::None},
    {122, ABCDEHJ, KlKind::None},    {53, ABCDHJ, KlKind::None},      {26, ABCDH, KlKind::None},
}};

// The profile's allocation check of the creature, unless the input names it
// as already made (checked builds make it all the same, and a check that no
// longer holds stops the program).
bool mover_allocation_holds(const GroundMoverProfile& profile, const entity::Entity& creature,
                            const NativeGroundMoverInput& input) {
  // Function addresses are compared, not results. Only the very pointer held in this profile skips
  // the check; another function applying the same rule does not match, and null means nothing was
  // accepted beforehand.
  if (input.allocation_accepted_by == nullptr || input.allocation_accepted_by != profile.allocation_authenticates) {
    return profile.allocation_authenticates(creature);
  }
#ifndef NDEBUG
  if (!profile.allocation_authenticates(creature)) {
    qel_core::fatal_stop("an allocation the frame's tick accepted holds until the walking step's mover");
  }
#endif
  return true;
}

// The origin the family record names, when the creature agrees with it: an
// authored record names the creature's own spawn index; a run-time one
// belongs to a creature built from no spawn record.
std::optional<NativeGroundAllocationOrigin> checked_origin(const NativeGroundFamilyRecord& record,
                                                           const entity::Entity& creature) {
  const bool spawned = creature.creation_kind == 1;
  if (record.kind == NativeGroundFamilyRecord::Kind::Authored) {
    // A record for spawn index 7 fits only a spawned creature whose own index is 7; with index 8
    // there is no origin, and run_with reports an allocation block.
    if (!spawned || creature.authored_spawn_index != record.spawn_index) return std::nullopt;
    return NativeGroundAllocationOrigin::authored(record.spawn_index);
  }
  if (spawned) return std::nullopt;
  return NativeGroundAllocationOrigin::dynamic(record.lease);
}

}  // namespace

NativeGroundMoverError mover_error_of(const icm::Intro2CommonMoverOutcome& outcome) {
  namespace o = icm::outcome;
  using Kind = SubDStepOutcome::Kind;
  // There is no catch-all arm, so a new outcome type needs its own arm before this compiles. The
  // Completed arm completes the set; run_with returns on a completed frame before it calls this.
  return std::visit(
      qel_core::Overloaded{
          [](const o::MoverAction& a) -> NativeGroundMoverError { return {mover_error::Action{a.action}}; },
          [](const o::Metadata&) -> NativeGroundMoverError { return {mover_error::Metadata{}}; },
          [](const o::Runtime& r) -> NativeGroundMoverError { return {mover_error::Runtime{r.message}}; },
          [](const o::SubDFirstQuery& q) -> NativeGroundMoverError {
            return {mover_error::SubDFirstQuery{q.stagger_counter}};
          },
          [](const o::SubD& d) -> NativeGroundMoverError {
            // The cast carries the number over unchecked, so the outcome's codes and the
            // enumerators of Kind must keep the same numbering.
            return {mover_error::SubD{{static_cast<Kind>(d.outcome.code), d.outcome.yaw_step_raw}}};
          },
          [](const o::SubH& h) -> NativeGroundMoverError { return {mover_error::SubH{h.error}}; },
          [](const o::Mover& m) -> NativeGroundMoverError { return {mover_error::Mover{m.block}}; },
          [](const o::MoverAdvance& a) -> NativeGroundMoverError { return {mover_error::Advance{a.error}}; },
          [](const o::Completed&) -> NativeGroundMoverError { return {mover_error::Runtime{"completed"}}; },
      },
      outcome);
}

NativeGroundActorBlock map_mover_error(const NativeGroundAllocationOrigin& origin, const NativeGroundMoverError& error) {
  return std::visit(
      [&](const auto& e) -> NativeGroundActorBlock {
        // Only this error lacks something the step error needs, the origin. The other alternatives
        // are aliases of ground_block types and pass through unchanged below.
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, mover_error::SubDFirstQuery>) {
          return {ground_block::SubDFirstQuery{origin, e.seed}};
        } else {
          return {e};
        }
      },
      error.value);
}

target_lookup tracked_target_lookup(const TrackedTargetSnapshot& target) {
  switch (target.present) {
    case TrackedTargetSnapshot::FOUND:
      return target_lookup::found({target.state_flags, target.status_flags}, target.position_raw, target.velocity_raw);
    case TrackedTargetSnapshot::UNRESOLVED:
      return target_lookup::unresolved();
    // Takes ABSENT and also any value outside the three constants: a `present` of 7 reads as not
    // looked up, and the flags and positions are ignored.
    default:
      return target_lookup::not_looked_up();
  }
}

const GroundMoverRow* find_ground_mover_row(std::uint32_t entity_type) {
  // The first match wins, so a second row for the same type would have no effect. The pointer
  // leads into the constant table and stays valid for the whole program.
  for (const GroundMoverRow& row : GROUND_MOVER_ROWS) {
    if (row.entity_type == entity_type) return &row;
  }
  return nullptr;
}

std::optional<NativeGroundMoverRecord> type30_family_mover_record(entity::Entity& e) {
  if (!e.type30_runtime) return std::nullopt;
  // The pointers lead into the creature and own nothing; they dangle once its runtime or K/L
  // components are reset. Missing K/L components do not fail the lookup, they only leave that
  // pointer null.
  return NativeGroundMoverRecord{&e.type30_runtime->sub_d_runtime, &e.type30_runtime->sub_d_owner,
                                 e.kl_mover ? &*e.kl_mover : nullptr};
}

std::optional<RawPositionWords> type30_family_wander_anchor(const entity::Entity& e) {
  if (!e.type30_runtime) return std::nullopt;
  return e.type30_runtime->anchor_position_raw;
}

GroundMoverResult run_with(const GroundMoverProfile& profile, entity::Entity& creature, world_fx::WorldFx& world_fx,
                           const NativeGroundMoverInput& input, WanderNearPrivateState& private_state,
                           const TrackedTargetSnapshot& target) {
  // The checks that change nothing: the profile's metadata, its allocation
  // and the record the allocation names.
  if (input.metadata_accepted_by != profile.metadata_authenticates && !profile.metadata_authenticates(input.metadata)) {
    return std::unexpected(NativeGroundActorBlock::metadata());
  }
  // From here each lookup runs only if the one before it gave a value, so an empty result at any
  // stage falls through to the single allocation block below.
  const std::optional<NativeGroundFamilyRecord> family =
      mover_allocation_holds(profile, creature, input) ? profile.family_record(creature) : std::nullopt;
  const std::optional<NativeGroundAllocationOrigin> origin =
      family ? checked_origin(*family, creature) : std::nullopt;
  const std::optional<NativeGroundMoverRecord> record = origin ? profile.runtime_record(creature) : std::nullopt;
  // Both Sub-D pointers are dereferenced to build the frame, so null is refused here. A null K/L
  // pointer is let through, and the mover refuses it for a profile that has such components.
  if (!record || record->sub_d_runtime == nullptr || record->sub_d_owner == nullptr) {
    return std::unexpected(NativeGroundActorBlock::allocation());
  }

  // The frame works on the record's own Sub-D state and K/L components: they
  // are what the end of the step would write back, and a block keeps what the
  // frame had done to them, as it keeps its commits.
  std::optional<hover::RawVelocity> ended_velocity;
  // The clock keeps its bits when it becomes signed: tick 0x80000000 arrives as -2147483648. A
  // profile of kind None gets null K/L components even if the creature holds some.
  const icm::Intro2CommonMoverContext frame{
      .wave_clock = input.wave_clock ? std::optional<std::int32_t>(static_cast<std::int32_t>(*input.wave_clock))
                                     : std::nullopt,
      .lookup = tracked_target_lookup(target),
      .metadata = input.metadata,
      .terrain = input.terrain,
      .sub_d_runtime = *record->sub_d_runtime,
      .sub_d_owner = *record->sub_d_owner,
      .kl_components = profile.row.kl == KlKind::None ? nullptr : record->kl_components,
      .target = &private_state,
      .elapsed_micros = input.elapsed_micros,
      .sub_d_time_micros = input.frame_micros,
      .topology = profile.row.topology,
      .restricted_dispatch = false,
      .cues_allowed = true,
      .cues_to_sub_h_runtime = true,
      .wrapping_heading_word = true,
      .script = input.script,
      .ended_velocity_raw = input.mover_velocity != nullptr ? &ended_velocity : nullptr,
      .rows = input.rows,
  };
  const icm::Intro2CommonMoverOutcome moved = icm::run_intro2_common_mover(creature, frame, world_fx.random);
  // This comes before the outcome is examined, so a failed frame can report a velocity too. The
  // mover gets somewhere to put one only when `mover_velocity` is non-null, which is why the
  // dereference needs no test of its own.
  if (ended_velocity) *input.mover_velocity = WrittenVelocity::held(creature, *ended_velocity);
  // A false flag is still a success, so callers must tell has_value() from the flag: the result
  // itself tests true for a frame that returned false.
  if (const auto* completed = std::get_if<icm::outcome::Completed>(&moved)) return completed->completed;
  // The origin is present here, since without one there would be no record and the function would
  // have returned earlier.
  return std::unexpected(map_mover_error(*origin, mover_error_of(moved)));
}

}  // namespace qel_game::native_ground_actor::mover
