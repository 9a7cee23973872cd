/*
 * Runs a dying person's explosion frame by frame, up to the transition that ends it. A tick first
 * settles a transition left pending in the owner. Otherwise it checks owner and person without
 * changing them, advances the task clock, may pick a new target, plans a mover frame on copies and
 * commits the result. When the mover ends or the clock passes the lifetime, it records a
 * transition and tries to complete it at once. Failures take two forms: a drop gives the owner up,
 * a block keeps it for a later frame.
 */
#include "qel_game/families/main_base_abort/main_base_type9_production.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "qel_core/fatal.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_live.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_units.hpp"
#include "qel_game/families/ordinary_type9/selected_wander_adapter.hpp"
#include "qel_game/scheduler/task_states/shared_retarget_task_state.hpp"

namespace qel_game::main_base_type9_production {

namespace {

namespace abdi = common_mover::actor_abdi;
namespace tx = common_mover::type9_transaction;
namespace prelude = common_mover::target_prelude;
namespace units = ordinary_type9_units;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using Drop = MainBaseType9ExplodingProductionDrop;
using Block = MainBaseType9ExplodingProductionBlock;
using DropKind = Drop::Kind;
using BlockKind = Block::Kind;

// The type number is also the index into type_metadata, so the list must have at least 10 records
// before the person's can be read.
constexpr std::uint32_t PERSON_TYPE = 9;
// Compared whole, not bit by bit: one more bit, as in 0x1814, drops the owner.
constexpr std::uint32_t PERSON_CAPABILITY_FLAGS = 0x1804;
constexpr std::uint32_t DYING_BIT = 0x4000;
constexpr std::uint32_t DEFERRED_DESTROY_BIT = 0x100000;

// Indexed by the numeric value of the Kind, so the entries have to follow the enum's declaration
// order. A kind inserted in the middle without its name here would shift the text of the kinds
// after it; one added at the end would read Unknown until the table grows.
constexpr std::array<std::string_view, 23> DROP_NAMES = {
    "EntityUnavailable",          "ActorLeaseMismatch",
    "NotFreshNewGameFirstWorld",  "EntityInactive",
    "WrongEntityType",            "UnexpectedCapabilityFlags",
    "CurrentBehaviorContextMismatch", "DyingStateCleared",
    "DeferredDestroyAlreadyPending",  "DeferredDestroyAlreadyQueued",
    "PrimaryTaskMissingOrReplaced",   "WrongTaskFamily",
    "TaskLifetimeMismatch",           "TrackedEntityHandleMismatch",
    "AdditionalPublishedTask",        "TaskWrapperNotRunnable",
    "DeathComponentRuntimeUnavailable", "SubARuntimeUnavailable",
    "ActorAnimationRuntimeUnavailable", "ActorAnimationDescriptorMismatch",
    "ActorAnimationSpecialStateMismatch", "ExpectedVisitNotTicked",
    "TerminalTransition"};

constexpr std::array<std::string_view, 33> BLOCK_NAMES = {
    "ElapsedExceedsRetailCap",
    "GlobalElapsedExceedsRetailCap",
    "PhysicalBodyBasisUnresolved",
    "TypeMetadataUnavailable",
    "TypeMetadataMismatch",
    "Topology",
    "CurrentBehaviorContextUnresolved",
    "DyingStateUnresolved",
    "DeferredDestroyStateUnresolved",
    "TaskAlreadyInCallback",
    "SubARuntimeUnresolved",
    "SubATargetSpeedUnresolved",
    "ActorAnimationRuntimeUnresolved",
    "TaskFramePreflight",
    "FrameBlocked",
    "CommitBlocked",
    "TerminalTransition",
    "PendingTransitionOutsideOriginalFrame",
    "RemoteSchedulerOwnerUnsupported",
    "SchedulerCallbackDisabled",
    "DetailedViewOwnerUnsupported",
    "OwnerTransitionSuppressed",
    "UnexpectedRelationAttachment",
    "OuterOwnerStateUnresolved",
    "SchedulerStateUnresolved",
    "AnimationOffsetUnresolved",
    "UnexpectedCallbackMass",
    "ActiveModelUnavailable",
    "ActiveModelMismatch",
    "SurfaceLifetimeTimerUnresolved",
    "SurfaceLifetimeInvariantMismatch",
    "SurfaceLifetimeEscapesClass14",
    "OuterOwner"};

std::unexpected<ExplodingOwnerFailure> dropped(DropKind kind, std::uint64_t actual = 0) {
  return std::unexpected(ExplodingOwnerFailure{Drop::of(kind, actual)});
}
std::unexpected<ExplodingOwnerFailure> blocked(BlockKind kind, std::uint64_t actual = 0) {
  return std::unexpected(ExplodingOwnerFailure{Block::of(kind, actual)});
}

// The flag word has a mask of the bits that are known and a separate value. Ask marked before set:
// a value bit outside the mask answers nothing, and the checks turn an unknown bit into a block
// but a known wrong one into a drop.
bool marked(const entity::Entity& e, std::uint32_t bit) { return (e.state_flags.known_mask & bit) != 0; }
bool set(const entity::Entity& e, std::uint32_t bit) { return (e.state_flags.value & bit) != 0; }

// The person's animation as its death left it: the people's descriptor and
// the one-shot (exploding) mode.
bool exploding_descriptor(const actor_animation::ActorAnimationController& a) {
  const auto& d = a.descriptor;
  return d[0] == 72 && d[1] == 0 && d[4] == 72 && d[6] == 1 && d[7] == 4;
}
bool exploding_animation_state(const actor_animation::ActorAnimationController& a) {
  return !a.linked_handle && a.special_mode == 1;
}

// Null stands for both an empty primary slot and a task of another family. Code that runs after
// validate_running_owner may dereference the answer, since that check has already turned null into
// a drop.
const SharedRetargetTaskState* exploding_task(const entity::Entity& e) {
  const ActorTaskRuntime* state = e.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
  return state != nullptr ? state->get_if<ActorTaskRuntimeFamily::SharedRetarget>() : nullptr;
}

std::array<std::uint16_t, 3> raw_triple(const std::array<float, 3>& v) {
  return {units::raw_coordinate_word(v[0]), units::raw_coordinate_word(v[1]), units::raw_coordinate_word(v[2])};
}
// Reads the words as two's complement: 0xFF00 becomes -256, which the commit's factor of 1/256
// makes -1.0. Without this step a negative velocity would reach the mover as a large positive one.
common_mover::type9_tail::RawPositionWords signed_triple(const std::array<std::uint16_t, 3>& v) {
  return {static_cast<std::int16_t>(v[0]), static_cast<std::int16_t>(v[1]), static_cast<std::int16_t>(v[2])};
}

// Gathers the person's component runtimes into one value that the mover can change freely, as they
// are copies; the commit writes results back. An unknown target speed reads as 0 here, but
// validate_running_owner blocks such a person before a frame is built from it.
abdi::ActorAbdiFrameState frame_components(const entity::SubAPropulsionRuntime& sub_a,
                                           const actor_animation::ActorAnimationController& sub_i,
                                           const entity::OrdinaryType9PendingInitialSelection& death) {
  abdi::ActorAbdiFrameState components;
  const std::int32_t* speed = sub_a.target_speed_raw.known_value();
  components.sub_a_runtime = {prelude::sub_a_state::RESOLVED, speed != nullptr ? *speed : 0,
                              static_cast<std::int32_t>(sub_a.direction_multiplier), sub_a.drive_scale_percent};
  components.actor_animation = sub_i;
  components.sub_d_frame_owner = ordinary_type9_wander_production::sub_d_owner_of(death);
  components.sub_d_runtime = {static_cast<std::int32_t>(death.sub_d_turn_rate),
                              static_cast<std::int16_t>(death.sub_d_turn_step)};
  return components;
}

// The mover's input for the person as it stands, toward `target`.
abdi::ActorAbdiFrameInput frame_motion(const entity::Entity& e, const abdi::ActorAbdiTopology& topology,
                                       const qel_formats::terrain::TerrainGrid& terrain,
                                       const wander_near_location::WanderNearPrivateState& target,
                                       std::uint32_t elapsed_micros) {
  // The tracked target is not looked up, which agrees with the zero entity handle the validation
  // demands: the person heads for a point. The default axes for a missing body basis and the time
  // cap are second guards, as the preflight has already blocked both cases.
  return {.lookup = prelude::CommonMoverTrackedTargetLookup::not_looked_up(),
          .target = target,
          .topology = topology,
          .terrain = terrain,
          .position_raw = signed_triple(raw_triple(e.position)),
          .heading_raw = units::angle_word(e.heading),
          .velocity_raw = signed_triple(raw_triple(e.velocity)),
          .drive_axis_q31 = e.body_basis ? e.body_basis->forward : hover::Q31Axis{},
          .lateral_axis_q31 = e.body_basis ? e.body_basis->lateral : hover::Q31Axis{},
          .elapsed_micros = std::min(elapsed_micros, RETAIL_ELAPSED_CAP_MICROS)};
}

ExplodingStepResult step_result(ExplodingStepResult::Kind kind, std::uint32_t id) {
  ExplodingStepResult r;
  r.kind = kind;
  r.entity_id = id;
  return r;
}
// Fills the drop or the block, never both, so a reader must look at the kind first. std::get
// relies on the failure having no third alternative; holding one, it would throw.
ExplodingStepResult failure_result(std::uint32_t id, const ExplodingOwnerFailure& failure) {
  ExplodingStepResult r;
  r.entity_id = id;
  if (const auto* d = std::get_if<Drop>(&failure)) {
    r.kind = ExplodingStepResult::Kind::Dropped;
    r.drop = *d;
  } else {
    r.kind = ExplodingStepResult::Kind::Blocked;
    r.block = std::get<Block>(failure);
  }
  return r;
}

// Completes the owner's pending transition and maps the answer: completed
// ends the owner, suppressed returns it to running, a task still in a
// callback or a flag word not yet known keeps it pending (blocked); any
// other answer drops it.
ExplodingStepResult complete_pending(entity::EntityManager& store, MainBaseType9ExplodingProductionOwner& owner) {
  const ExplodingTransitionRecord record = *owner.pending_transition;
  const entity::ExplodingTransitionOutcome answer = entity::complete_main_base_abort_type9_exploding_transition(
      store, {owner.frame_token, owner.entity_id, owner.exploding_task_id},
      {.task_id = record.task_id,
       .duration = record.lifetime_ms,
       .phase = record.kind,
       .elapsed = record.elapsed_ms,
       .routine = record.callback_address,
       .tag = record.callback_tag,
       .expected_payload = std::nullopt});
  using Answer = entity::ExplodingTransitionOutcome::Kind;
  // Starts out as completed; the other answers overwrite the kind. The reported time is that of
  // the recorded frame, so a retry on a later tick still gives the moment the transition was
  // decided.
  ExplodingStepResult r = step_result(ExplodingStepResult::Kind::TransitionCompleted, owner.entity_id);
  r.elapsed_ms = record.elapsed_ms;
  switch (answer.kind) {
    case Answer::Completed:
      owner.pending_transition.reset();
      return r;
    // With the record gone the next tick takes the full path again. Nothing here winds the task
    // clock back, so if the lifetime was what ran out, that tick finds it exceeded again and
    // records a new transition.
    case Answer::Bit12Set:
      owner.pending_transition.reset();
      r.kind = ExplodingStepResult::Kind::TransitionSuppressed;
      return r;
    // The record stays in the owner, so the next tick comes straight back here and asks again,
    // without moving the clock, choosing a target or drawing a number.
    case Answer::TaskInCallback:
    case Answer::Bit12Unknown:
    case Answer::Bit20Unknown: {
      r.kind = ExplodingStepResult::Kind::Blocked;
      Block b = Block::of(BlockKind::TerminalTransition);
      b.terminal = answer;
      r.block = b;
      return r;
    }
    default: {
      r.kind = ExplodingStepResult::Kind::Dropped;
      Drop d = Drop::of(DropKind::TerminalTransition);
      d.terminal = answer;
      r.drop = d;
      return r;
    }
  }
}

}  // namespace

std::string_view name(MainBaseType9ExplodingProductionDrop::Kind kind) {
  const auto at = static_cast<std::size_t>(kind);
  return at < DROP_NAMES.size() ? DROP_NAMES[at] : "Unknown";
}
std::string_view name(MainBaseType9ExplodingProductionBlock::Kind kind) {
  const auto at = static_cast<std::size_t>(kind);
  return at < BLOCK_NAMES.size() ? BLOCK_NAMES[at] : "Unknown";
}

// The doubled braces print as single ones: a lifetime of 900 gives Drop(TaskLifetimeMismatch {
// actual: 900 }). Lease values are printed in hexadecimal with the 0x prefix, 255 as 0xff.
std::string debug_text(const MainBaseType9ExplodingProductionDrop& drop) {
  switch (drop.kind) {
    case DropKind::ActorLeaseMismatch:
      return fmt::format("Drop(ActorLeaseMismatch {{ expected: {:#x}, actual: {:#x} }})", drop.expected, drop.actual);
    case DropKind::WrongEntityType:
    case DropKind::UnexpectedCapabilityFlags:
    case DropKind::TaskLifetimeMismatch:
    case DropKind::TrackedEntityHandleMismatch:
      return fmt::format("Drop({} {{ actual: {} }})", name(drop.kind), drop.actual);
    case DropKind::AdditionalPublishedTask:
      return fmt::format("Drop(AdditionalPublishedTask {{ slot: {} }})", drop.actual);
    case DropKind::TaskWrapperNotRunnable:
      return fmt::format("Drop(TaskWrapperNotRunnable {{ visit: {} }})", drop.actual);
    case DropKind::TerminalTransition:
      return fmt::format("Drop(TerminalTransition({}))", entity::debug_text(drop.terminal));
    default:
      return fmt::format("Drop({})", name(drop.kind));
  }
}

// Kinds are grouped by the fields they fill. A new kind that carries a number needs a case here,
// or it falls to the default and its number is lost from the message. The tests compare some of
// this text word for word.
std::string debug_text(const MainBaseType9ExplodingProductionBlock& block) {
  switch (block.kind) {
    case BlockKind::ElapsedExceedsRetailCap:
    case BlockKind::GlobalElapsedExceedsRetailCap:
    case BlockKind::UnexpectedRelationAttachment:
    case BlockKind::UnexpectedCallbackMass:
      return fmt::format("Block({} {{ actual: {} }})", name(block.kind), block.actual);
    case BlockKind::TaskAlreadyInCallback:
      return fmt::format("Block(TaskAlreadyInCallback {{ visit: {} }})", block.visit);
    case BlockKind::TaskFramePreflight:
      return fmt::format("Block(TaskFramePreflight {{ visit: {}, reason: {} }})", block.visit, block.reason);
    case BlockKind::FrameBlocked:
    case BlockKind::CommitBlocked:
      return fmt::format("Block({} {{ visit: {}, committed_prefix: {}, reason: {} }})", name(block.kind), block.visit,
                         block.committed_prefix, block.reason);
    case BlockKind::TerminalTransition:
      return fmt::format("Block(TerminalTransition({}))", entity::debug_text(block.terminal));
    case BlockKind::SurfaceLifetimeInvariantMismatch:
      return fmt::format("Block(SurfaceLifetimeInvariantMismatch {{ timer_ms: {}, task_elapsed_ms: {} }})",
                         block.timer_ms, block.task_elapsed_ms);
    case BlockKind::SurfaceLifetimeEscapesClass14:
      return fmt::format("Block(SurfaceLifetimeEscapesClass14 {{ maximum_timer_ms: {} }})", block.maximum_timer_ms);
    case BlockKind::Topology:
    case BlockKind::OuterOwner:
      return fmt::format("Block({}({}))", name(block.kind), block.reason);
    default:
      return fmt::format("Block({})", name(block.kind));
  }
}

std::string debug_text(const ExplodingOwnerFailure& failure) {
  return std::visit([](const auto& f) { return debug_text(f); }, failure);
}

// The rule behind the answers: a fact that is known and wrong drops the owner, one that is not
// known yet blocks it and may be asked again next frame. Nothing is changed. On success the
// primary slot's visit comes back, and callers may then dereference the task, the death
// components, Sub-A with its target speed, and the animation without further checks.
std::expected<actor_task_owner::ActorTaskVisit, ExplodingOwnerFailure> validate_running_owner(
    const entity::Entity& e, actor_task_owner::ActorTaskId task_id) {
  if (e.live == 0) return dropped(DropKind::EntityInactive);
  // Three states are told apart: a null pointer means unknown and blocks, a known but empty
  // context drops, and a known one must also pass the exploding person's check.
  const auto* context = e.behavior_context.known_value();
  if (context != nullptr && !*context) return dropped(DropKind::CurrentBehaviorContextMismatch);
  if (context == nullptr) return blocked(BlockKind::CurrentBehaviorContextUnresolved);
  if (!main_base_type9_abort::has_exploding_person_terminal_context(**context)) {
    return dropped(DropKind::CurrentBehaviorContextMismatch);
  }
  if (!marked(e, DYING_BIT)) return blocked(BlockKind::DyingStateUnresolved);
  if (!set(e, DYING_BIT)) return dropped(DropKind::DyingStateCleared);
  if (!marked(e, DEFERRED_DESTROY_BIT)) return blocked(BlockKind::DeferredDestroyStateUnresolved);
  if (set(e, DEFERRED_DESTROY_BIT)) return dropped(DropKind::DeferredDestroyAlreadyPending);
  // An empty slot compares unequal to any id, so a missing task and a replaced one give the same
  // drop.
  if (e.actor_tasks.task_in_slot(ActorTaskSlot::Primary) != task_id) return dropped(DropKind::PrimaryTaskMissingOrReplaced);
  const SharedRetargetTaskState* task = exploding_task(e);
  if (task == nullptr) return dropped(DropKind::WrongTaskFamily);
  if (task->lifetime_ms != EXPLODING_LIFETIME_MS) return dropped(DropKind::TaskLifetimeMismatch, task->lifetime_ms);
  if (task->private_state.tracked_entity_handle != 0) {
    return dropped(DropKind::TrackedEntityHandleMismatch, task->private_state.tracked_entity_handle);
  }
  if (e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary)) return dropped(DropKind::AdditionalPublishedTask, 1);
  if (e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) return dropped(DropKind::AdditionalPublishedTask, 2);
  const auto* wrapper = e.actor_tasks.wrappers().find(task_id);
  if (wrapper == nullptr || !wrapper->flags.alive) return dropped(DropKind::TaskWrapperNotRunnable, task_id);
  // A block rather than a drop, since a task inside its callback is still alive. Going on would
  // open a second callback window on a task that is already in one.
  if (wrapper->flags.in_callback) {
    Block b = Block::of(BlockKind::TaskAlreadyInCallback);
    b.visit = task_id;
    return std::unexpected(ExplodingOwnerFailure{b});
  }
  if (!e.type9_death_components) return dropped(DropKind::DeathComponentRuntimeUnavailable);
  switch (entity::sub_a_phase_of(e.propulsion_runtime)) {
    case entity::sub_a_phase::CONSTRUCTED:
      if ((*e.propulsion_runtime.known_value())->target_speed_raw.known_value() == nullptr) {
        return blocked(BlockKind::SubATargetSpeedUnresolved);
      }
      break;
    case entity::sub_a_phase::UNCONSTRUCTED: return blocked(BlockKind::SubATargetSpeedUnresolved);
    case entity::sub_a_phase::ABSENT: return dropped(DropKind::SubARuntimeUnavailable);
    default: return blocked(BlockKind::SubARuntimeUnresolved);
  }
  const auto* animation = e.actor_animation_runtime.known_value();
  if (animation == nullptr) return blocked(BlockKind::ActorAnimationRuntimeUnresolved);
  if (!*animation) return dropped(DropKind::ActorAnimationRuntimeUnavailable);
  if (!exploding_descriptor(**animation)) return dropped(DropKind::ActorAnimationDescriptorMismatch);
  if (!exploding_animation_state(**animation)) return dropped(DropKind::ActorAnimationSpecialStateMismatch);
  return actor_task_owner::ActorTaskVisit{ActorTaskSlot::Primary, task_id};
}

namespace {

using MbPeopleTopology = std::expected<common_mover::type9::OrdinaryType9Topology, common_mover::type9::OrdinaryType9TopologyError>;

// The mover topology of a record that is exactly the people's level-one
// record. That check holds every group the topology is built from to the
// first release's values, so every such record gives the same topology:
// it is derived once, from the first record asked about.
const MbPeopleTopology& mb_level_one_people_topology(const entity::EntityTypeRuntimeMetadata& metadata) {
  // A function-local static is initialized on the first call and ignores the argument of later
  // ones. A record that had not passed the exact level-one check would silently get this topology,
  // or become the source of it for the whole run.
  static const MbPeopleTopology TOPOLOGY = common_mover::type9::OrdinaryType9Topology::from_metadata(metadata);
#ifndef NDEBUG
  // Debug builds derive it again on each call and stop the program if the result differs. Presence
  // is compared first, so that the values, or the errors, are read only when both sides have one.
  const MbPeopleTopology derived = common_mover::type9::OrdinaryType9Topology::from_metadata(metadata);
  if (derived.has_value() != TOPOLOGY.has_value() ||
      (derived ? !(derived->shared == TOPOLOGY->shared) : !(derived.error() == TOPOLOGY.error()))) {
    qel_core::fatal_stop("the people's level-one record gives another mover topology");
  }
#endif
  return TOPOLOGY;
}

// The person that passed the preflight's checks, and the people's mover
// topology the checks derived from their record.
struct MbExplodingCheckedPerson {
  const entity::Entity* person;
  const abdi::ActorAbdiTopology* topology;
};

// The checks shared by the tick and the dry run. The store and owner are const, so a failure at
// any step leaves both as they were, and the first failing check is the one reported. The sequence
// matters where a later step reads what an earlier one proved, such as the metadata record behind
// the size test.
std::expected<MbExplodingCheckedPerson, ExplodingOwnerFailure> mb_exploding_preflight_checks(
    const entity::EntityManager& store, const MainBaseType9ExplodingProductionOwner& owner,
    const ExplodingFrameTimes& frame) {
  // 1. Identity.
  const entity::Entity* found = store.find_entity(owner.entity_id);
  if (found == nullptr) return dropped(DropKind::EntityUnavailable);
  const entity::Entity& e = *found;
  if (const std::uint64_t live = store.actor_lease(owner.entity_id); live != owner.frame_token) {
    return std::unexpected(ExplodingOwnerFailure{Drop{DropKind::ActorLeaseMismatch, live, owner.frame_token, {}}});
  }
  // 2. Provenance: its construction receipt, or the first world's own people.
  // (The native allocation check of a person with a receipt is the receipt
  // itself and its token against the live lease, checked just above.)
  const bool authentic =
      e.type9_native_receipt
          ? ordinary_type9_construction::authenticates_entity(*e.type9_native_receipt, e) &&
                e.type9_native_receipt->entity_id == e.id && e.type9_native_receipt->frame_token == owner.frame_token
          : intro2_type9::intro2_type9_allocation_authenticates(e) || store.fresh_level_one_construction;
  // A person with a receipt is judged by the receipt alone: if that fails, the fresh-world flag
  // does not make up for it. The flag and the allocation check count only for a person without
  // one.
  if (!authentic) return dropped(DropKind::NotFreshNewGameFirstWorld);
  // 3. Kind.
  if (e.entity_type != PERSON_TYPE) return dropped(DropKind::WrongEntityType, e.entity_type);
  if (e.capability_flags != PERSON_CAPABILITY_FLAGS) return dropped(DropKind::UnexpectedCapabilityFlags, e.capability_flags);
  if (std::ranges::find(store.actor_terminal_queue, e.id) != store.actor_terminal_queue.end()) {
    return dropped(DropKind::DeferredDestroyAlreadyQueued);
  }
  // 4. The people's record.
  if (store.type_metadata.size() <= PERSON_TYPE) return blocked(BlockKind::TypeMetadataUnavailable);
  const entity::EntityTypeRuntimeMetadata& metadata = store.type_metadata[PERSON_TYPE];
  // Has to come ahead of the topology: that is derived once and kept, so an unchecked record must
  // not reach it.
  if (!main_base_type9_abort::exact_level_one_type9_metadata(metadata)) return blocked(BlockKind::TypeMetadataMismatch);
  const MbPeopleTopology& topology = mb_level_one_people_topology(metadata);
  if (!topology) {
    Block b = Block::of(BlockKind::Topology);
    b.reason = static_cast<std::uint32_t>(topology.error().kind);
    return std::unexpected(ExplodingOwnerFailure{b});
  }
  // 5. The person's own state.
  const auto visit = validate_running_owner(e, owner.exploding_task_id);
  if (!visit) return std::unexpected(visit.error());
  // 6. The frame.
  if (frame.actor_micros > RETAIL_ELAPSED_CAP_MICROS) return blocked(BlockKind::ElapsedExceedsRetailCap, frame.actor_micros);
  // A frame exactly at the cap passes; one microsecond more blocks. The two times are tested
  // separately, and the mover is given the actor's.
  if (frame.global_micros > RETAIL_ELAPSED_CAP_MICROS) {
    return blocked(BlockKind::GlobalElapsedExceedsRetailCap, frame.global_micros);
  }
  if (!e.body_basis) return blocked(BlockKind::PhysicalBodyBasisUnresolved);
  return MbExplodingCheckedPerson{&e, &topology->shared};
}

}  // namespace

// Takes copies of what a frame needs, so the result stays valid when the person changes. With
// dry_run it also puts one mover frame through such copies; without it the terrain is not looked
// at and may be null.
std::expected<RunningOwnerPreflight, ExplodingOwnerFailure> preflight_running_owner(
    const entity::EntityManager& store, const MainBaseType9ExplodingProductionOwner& owner,
    const ExplodingFrameTimes& frame, bool dry_run) {
  const auto checked = mb_exploding_preflight_checks(store, owner, frame);
  if (!checked) return std::unexpected(checked.error());
  const entity::Entity& e = *checked->person;
  const SharedRetargetTaskState& task = *exploding_task(e);
  RunningOwnerPreflight ok{.task_id = owner.exploding_task_id,
                           .visit_word = 0,
                           .sub_a = **e.propulsion_runtime.known_value(),
                           .sub_i = **e.actor_animation_runtime.known_value(),
                           .death_components = *e.type9_death_components,
                           .elapsed_ms = task.elapsed_ms,
                           .target = task.private_state};
  // 7. A dry run plans one mover frame without effect.
  if (dry_run) {
    if (frame.terrain == nullptr) {
      Block b = Block::of(BlockKind::TaskFramePreflight);
      b.visit = owner.exploding_task_id;
      return std::unexpected(ExplodingOwnerFailure{b});
    }
    abdi::ActorAbdiFrameState copy = frame_components(ok.sub_a, ok.sub_i, ok.death_components);
    // Aims at the target the task holds now. The tick may choose another before it moves, so
    // passing here does not promise that the coming frame will move.
    const abdi::ActorAbdiFrameInput motion = frame_motion(e, *checked->topology, *frame.terrain, ok.target, frame.actor_micros);
    const abdi::ActorAbdiFrameOutcome planned =
        common_mover::type9::advance_ordinary_type9_common_mover_with_animation_policy(copy, motion);
    // Just a blocked plan fails; one that ends at its prelude passes, as that is a regular way for
    // the explosion to finish. Reason 1 marks the mover's refusal, while missing terrain leaves
    // the reason as it was created.
    if (std::holds_alternative<abdi::abdi_outcome::Blocked>(planned)) {
      Block b = Block::of(BlockKind::TaskFramePreflight);
      b.visit = owner.exploding_task_id;
      b.reason = 1;
      return std::unexpected(ExplodingOwnerFailure{b});
    }
  }
  return ok;
}

std::expected<std::uint32_t, ExplodingOwnerFailure> preflight_main_base_type9_exploding_owner(
    const entity::EntityManager& store, const MainBaseType9ExplodingProductionOwner& owner,
    const ExplodingFrameTimes& frame) {
  // A pending transition is for the tick to finish, so there is no new frame to plan. On success
  // the answer is the task's clock before the frame, not after it.
  if (owner.pending_transition) return blocked(BlockKind::PendingTransitionOutsideOriginalFrame);
  auto ok = preflight_running_owner(store, owner, frame, true);
  if (!ok) return std::unexpected(ok.error());
  return ok->elapsed_ms;
}

// Holds pointers into the person, not copies, and leaves one null where the component is unknown
// or absent. It must not outlive the person, and snapshot stops the program on a null.
ExplodingFrameContext ExplodingFrameContext::of(const entity::Entity& person) {
  ExplodingFrameContext c;
  c.death_components = person.type9_death_components ? &*person.type9_death_components : nullptr;
  if (const auto* drive = person.propulsion_runtime.known_value(); drive != nullptr && *drive) c.sub_a = &**drive;
  if (const auto* animation = person.actor_animation_runtime.known_value(); animation != nullptr && *animation) {
    c.sub_i = &**animation;
  }
  c.heading = person.heading;
  c.velocity = person.velocity;
  return c;
}

tx::OrdinaryType9AppliedState ExplodingFrameContext::snapshot(
    const ExplodingFrameContext& context, const wander_near_location::WanderNearPrivateState& private_state) {
  if (context.death_components == nullptr) {
    qel_core::fatal_stop("prevalidated class-14 component custody must survive the callback");
  }
  if (context.sub_a == nullptr) {
    qel_core::fatal_stop("internal error: entered unreachable code: prevalidated Type-9 runtime must retain Sub-A");
  }
  if (context.sub_i == nullptr) {
    qel_core::fatal_stop("internal error: entered unreachable code: prevalidated Type-9 runtime must retain Sub-I");
  }
  return {frame_components(*context.sub_a, *context.sub_i, *context.death_components), private_state,
          hover::saturating_heading_word_from_radians(context.heading), signed_triple(raw_triple(context.velocity))};
}

// A preflight failure or missing terrain returns before anything changes. After that the receipt,
// the task clock, the retarget and its draws stand even if the mover frame is then blocked, so the
// next tick goes on from them and does not replay this one.
ExplodingStepResult tick_main_base_type9_exploding_owner(entity::EntityManager& store,
                                                         MainBaseType9ExplodingProductionOwner& owner,
                                                         const ExplodingFrameTimes& frame,
                                                         qel_formats::world_random::WorldRandom& random) {
  using Kind = ExplodingStepResult::Kind;
  const std::uint32_t id = owner.entity_id;
  // 1. A transition decided before is completed first, and alone.
  if (owner.pending_transition) return complete_pending(store, owner);
  // 2. The preflight.
  const auto checked = mb_exploding_preflight_checks(store, owner, frame);
  if (!checked) return failure_result(id, checked.error());
  if (frame.terrain == nullptr) {
    Block b = Block::of(BlockKind::TaskFramePreflight);
    b.visit = owner.exploding_task_id;
    return failure_result(id, b);
  }
  // 3. The receipt.
  owner.state_word = next_receipt_sequence(owner.state_word);
  // 4. The task clock; the task stays in its callback until the visit ends.
  entity::Entity& e = *store.find_entity(id);
  const actor_task_owner::ActorTaskId task_id = owner.exploding_task_id;
  {
    const auto* wrapper = e.actor_tasks.wrappers().find(task_id);
    if (e.actor_tasks.task_in_slot(ActorTaskSlot::Primary) != task_id || wrapper == nullptr || !wrapper->flags.alive ||
        wrapper->flags.in_callback || !wrapper->state) {
      return failure_result(id, Drop::of(DropKind::ExpectedVisitNotTicked));
    }
  }
  const auto task_state = [&]() -> SharedRetargetTaskState& {
    ActorTaskRuntime* state = e.actor_tasks.state_mut(task_id);
    if (state == nullptr) qel_core::fatal_stop("the executing shared-retarget wrapper must retain its state");
    auto* task = state->get_if<ActorTaskRuntimeFamily::SharedRetarget>();
    if (task == nullptr) {
      qel_core::fatal_stop("internal error: entered unreachable code: the exact shared-retarget visit was prevalidated");
    }
    return *task;
  };
  // Whole milliseconds only: 20,000 us adds 20, and 1,999 us adds 1 with the remainder dropped.
  // The addition comes first so that the lifetime test at the end sees this frame's time.
  task_state().elapsed_ms += frame.actor_micros / 1000;
  (void)e.actor_tasks.open_callback_window(task_id);

  // 5. The retarget, written into the task at once.
  ExplodingStepResult r = step_result(Kind::Continued, id);
  {
    SharedRetargetTaskState& task = task_state();
    // Draws from the real generator, ahead of the mover. The plan's copy of the generator is made
    // later and so starts after these draws.
    r.retarget = shared_retarget_mover::stage_shared_retarget_callback(task.private_state, e.position_raw(), random).first;
    r.elapsed_ms = task.elapsed_ms;
  }
  const std::uint32_t lifetime = task_state().lifetime_ms;

  // 6. to 8. One mover frame, settled through the person's frame
  // transaction: acknowledged when the person is still as planned.
  const abdi::ActorAbdiTopology& topology = *checked->topology;
  const wander_near_location::WanderNearPrivateState target = task_state().private_state;
  const tx::OrdinaryType9AppliedState before = ExplodingFrameContext::snapshot(ExplodingFrameContext::of(e), target);
  abdi::ActorAbdiFrameState components = before.frame;
  const abdi::ActorAbdiFrameInput motion = frame_motion(e, topology, *frame.terrain, target, frame.actor_micros);
  // Set when the mover ends at its prelude, which finishes the explosion even before its lifetime
  // is over.
  bool callback_result = false;
  std::optional<Block> frame_block;
  {
    // The plan runs on copies of the state, the components and the generator. Until the commit
    // nothing outside can see it, and a plan that blocks leaves no draws behind.
    tx::OrdinaryType9AppliedState planned = before;
    abdi::ActorAbdiFrameState copy = components;
    qel_formats::world_random::WorldRandom draws = random;
    const auto outcome = abdi::advance_actor_abdi_common_mover_with_animation_policy(
        copy, motion, abdi::ActorAbdiAnimationPolicy::ExplodingExact, prelude::TargetPreludeRandom::reference(draws));
    const auto* moved = std::get_if<abdi::abdi_outcome::Moved>(&outcome);
    if (moved != nullptr) {
      planned = {copy, moved->target, moved->heading_raw, moved->velocity_raw};
    } else if (std::holds_alternative<abdi::abdi_outcome::EndedAtPrelude>(outcome)) {
      planned.frame = copy;
      callback_result = true;
    }
    // 8. The commit: the person takes exactly the planned state; its
    // position moves in the tail that follows.
    const auto commit = [&](const tx::OrdinaryType9AppliedState& applied) {
      // Of the Sub-A runtime just the target speed is written back; the direction multiplier and
      // drive scale are input to the mover and keep the person's values.
      entity::SubAPropulsionRuntime& sub_a = **e.propulsion_runtime.known_value();
      sub_a.target_speed_raw = entity_collision_state::RetailRuntimeValue<std::int32_t>::known(
          applied.frame.sub_a_runtime.target_speed_raw);
      **e.actor_animation_runtime.known_value() = applied.frame.actor_animation;
      entity::OrdinaryType9PendingInitialSelection& death = *e.type9_death_components;
      ordinary_type9_wander_production::store_sub_d_owner(applied.frame.sub_d_frame_owner, death);
      death.sub_d_turn_rate = static_cast<std::uint32_t>(applied.frame.sub_d_runtime.yaw_rate_raw);
      death.sub_d_turn_step = static_cast<std::uint16_t>(applied.frame.sub_d_runtime.last_yaw_step_raw);
      ActorTaskRuntime* state = e.actor_tasks.state_mut(task_id);
      auto* task = state != nullptr ? state->get_if<ActorTaskRuntimeFamily::SharedRetarget>() : nullptr;
      if (task == nullptr) {
        qel_core::fatal_stop(
            "internal error: entered unreachable code: the validated shared-retarget task survives its synchronous "
            "commit");
      }
      task->private_state = applied.wander;
      e.heading = units::heading_of_angle_word(applied.heading_raw);
      // Raw velocity counts in steps of 1/256, so 384 becomes 1.5. The factor is a power of two,
      // so the scaling itself loses nothing.
      e.velocity = {static_cast<float>(applied.velocity_raw[0]) * (1.0f / 256.0f),
                    static_cast<float>(applied.velocity_raw[1]) * (1.0f / 256.0f),
                    static_cast<float>(applied.velocity_raw[2]) * (1.0f / 256.0f)};
    };
    const tx::OrdinaryType9FrameLease lease{{ActorTaskSlot::Primary, task_id}, id};
    const auto live_frame = [&](qel_formats::world_random::WorldRandom& live_random) {
      tx::OrdinaryType9Transaction transaction =
          tx::OrdinaryType9Transaction::awaiting_commit(owner.state_word, lease, 1, planned);
      return ordinary_type9_live::run_selected_ordinary_type9_common_mover_with_animation_policy(
          {components, motion, lease, transaction}, ordinary_type9_live::LiveAnimationPolicy::ExplodingPerson,
          live_random);
    };
    if (moved != nullptr) {
      // The live frame runs the same mover over the same components, input
      // and draws as the plan (its animation check is the one the plan
      // passed), and nothing in the person has changed since `before`: it
      // acknowledges the plan, so the plan is committed as it stands.
#ifndef NDEBUG
      qel_formats::world_random::WorldRandom checked_draws = random;
      // Debug builds run the live frame beside the plan and require the acknowledgement, the same
      // computed state, the same generator state and an unchanged person. A mover change that
      // breaks the match stops here, whereas a release build commits the plan without this
      // comparison.
      const ordinary_type9_live::OrdinaryType9LiveFrameOutcome out = live_frame(checked_draws);
      if (out.code != static_cast<std::uint32_t>(ordinary_type9_live::LiveFrameCode::CommittedAcknowledged) ||
          !(out.computed == planned) || !(checked_draws == draws) ||
          !(ExplodingFrameContext::snapshot(ExplodingFrameContext::of(e), target) == before)) {
        qel_core::fatal_stop("the exploding person's live frame departs from its plan");
      }
#endif
      // Hands the plan's draws on to the world. Left out, the next user of the generator would get
      // the same numbers again.
      random = draws;
      commit(planned);
    } else if (!callback_result) {
      // The plan was blocked. The live frame is run on the world's generator to learn the exact
      // code: a refusal to commit becomes FrameBlocked, and a commit that is blocked or finds the
      // person changed since the snapshot becomes CommitBlocked.
      const ordinary_type9_live::OrdinaryType9LiveFrameOutcome out = live_frame(random);
      if (!out.committed()) {
        Block b = Block::of(BlockKind::FrameBlocked);
        b.visit = task_id;
        b.reason = out.code;
        frame_block = b;
      } else if (out.code == static_cast<std::uint32_t>(ordinary_type9_live::LiveFrameCode::CommittedBlocked) ||
                 !(ExplodingFrameContext::snapshot(ExplodingFrameContext::of(e), target) == before)) {
        Block b = Block::of(BlockKind::CommitBlocked);
        b.visit = task_id;
        b.reason = out.code;
        frame_block = b;
      } else {
        commit(out.computed);
      }
    }
  }

  // 9. The end of the visit, then what the frame decided.
  if (!e.actor_tasks.close_callback_window(task_id)) return failure_result(id, Drop::of(DropKind::ExpectedVisitNotTicked));
  // Looked at after the window is closed. Returning earlier would leave the task marked as in its
  // callback, and the next preflight would then answer TaskAlreadyInCallback.
  if (frame_block) {
    r.kind = Kind::Blocked;
    r.block = *frame_block;
    return r;
  }
  const std::uint32_t elapsed = r.elapsed_ms;
  // A clock equal to the lifetime goes on: 1000 against 1000 continues, 1020 ends. An end at the
  // mover's prelude does not wait for the clock.
  if (!callback_result && elapsed <= lifetime) return r;
  ExplodingTransitionRecord record;
  if (r.retarget && r.retarget->kind == shared_retarget_mover::SharedRetargetDecision::Kind::Replaced) {
    record.retargeted = 1;
    record.trigger = static_cast<std::uint8_t>(r.retarget->trigger);
    record.target_x = r.retarget->target_position_raw[0];
    record.target_y = r.retarget->target_position_raw[1];
    record.target_z = r.retarget->target_position_raw[2];
  }
  record.elapsed_ms = elapsed;
  record.lifetime_ms = lifetime;
  record.task_id = task_id;
  // 0 says that the mover ended the visit, 1 that the lifetime ran out. When both happen in one
  // frame the mover's end wins.
  record.kind = callback_result ? 0 : 1;
  // Stored before it is completed, because complete_pending reads it from the owner, and because a
  // blocked answer must leave it there for the next tick.
  owner.pending_transition = record;
  ExplodingStepResult completed = complete_pending(store, owner);
  completed.retarget = r.retarget;
  return completed;
}

// True when the owner stands between frames with nothing pending: its token is the live lease, and
// the task lease found afresh among the entities names the same token, entity and task. A lease
// that cannot be found gives false.
bool completed_hit_boundary(const MainBaseType9ExplodingProductionOwner& owner,
                            std::span<const entity::Entity> entities, std::uint64_t live_lease) {
  if (owner.pending_transition || live_lease != owner.frame_token) return false;
  const auto lease =
      ordinary_type9_outer_tail::outer_tail_class14_exploding_task_lease(entities, owner.frame_token, owner.entity_id);
  return lease && lease->frame_token == owner.frame_token && lease->entity_id == owner.entity_id &&
         lease->exploding_task_id == owner.exploding_task_id;
}

}  // namespace qel_game::main_base_type9_production
