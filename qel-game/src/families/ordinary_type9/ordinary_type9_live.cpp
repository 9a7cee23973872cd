/*
 * Decides whether a person's entity still holds the exact state that a freshly chosen class-6
 * wander leaves, issues the owner that ties that entity to its Primary task, and runs one mover
 * frame for such a person as a commit that is either acknowledged or blocked. Issuing an owner
 * runs the validation in Mint mode, which wants the body basis still unresolved; the other modes
 * want it rebuilt and hand it back with the anchor. The frame runner does not validate the owner
 * itself: it takes a fresh transaction and compares the mover's result with the one planned there.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_live.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/families/ordinary_type9/person_record.hpp"
#include "qel_game/scheduler/task_states/ordinary_type9_wander_task_state.hpp"

namespace qel_game::ordinary_type9_live {

namespace {

namespace person = ordinary_type9_person;
using E = OrdinaryType9SelectedWanderLivePreflightError;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

constexpr std::uint32_t BODY_BASIS_REBUILT = 0x4;
constexpr std::uint32_t WANDER_CLASS = 6;
// Authored spawn indices accepted for a person that carries no native receipt: index 10 passes,
// index 11 is refused.
constexpr std::uint64_t SPAWN_LIST_PEOPLE[] = {9, 10, 14, 15, 16, 22};

// `detail` qualifies the error where one number helps: the entity's id, the runtime kind found, or
// the number of the extra task's slot. Elsewhere it stays 0.
std::unexpected<LivePreflightFailure> refuse(E error, std::uint32_t detail = 0) {
  return std::unexpected(LivePreflightFailure{error, detail});
}

namespace abdi = common_mover::actor_abdi;
namespace tx = common_mover::type9_transaction;


// `computed` keeps its default here, since a blocked mover yields no frame to commit. A caller
// must look at `code` before using it.
OrdinaryType9LiveFrameOutcome live_blocked(const abdi::abdi_outcome::Blocked& b) {
  using K = abdi::abdi_outcome::Blocked::Kind;
  OrdinaryType9LiveFrameOutcome out;
  switch (b.kind) {
    case K::TargetPrelude:
      // The prelude's own kind number goes out as the code, so `code` carries prelude kinds and
      // `LiveFrameCode` values in one field. Renumbering either enum changes what callers read.
      out.code = static_cast<std::uint32_t>(b.prelude.kind);
      out.prelude = b.prelude;
      return out;
    case K::UnresolvedSubATargetSpeed:
      out.code = static_cast<std::uint32_t>(LiveFrameCode::UnresolvedSubATargetSpeed);
      return out;
    case K::ActorAnimationDescriptorMismatch:
      out.code = static_cast<std::uint32_t>(LiveFrameCode::ActorAnimationDescriptorMismatch);
      return out;
    case K::NonNeutralActorAnimationRequiresOwner:
      out.code = static_cast<std::uint32_t>(LiveFrameCode::NonNeutralActorAnimationRequiresOwner);
      return out;
    case K::ExplodingPersonAnimationStateMismatch:
      out.code = static_cast<std::uint32_t>(LiveFrameCode::ExplodingPersonAnimationStateMismatch);
      return out;
    case K::AttractAttentionAnimationStateMismatch:
      out.code = static_cast<std::uint32_t>(LiveFrameCode::AttractAttentionAnimationStateMismatch);
      return out;
    case K::SubD:
      out.code = static_cast<std::uint32_t>(LiveFrameCode::SubD);
      out.sub_d = b.sub_d;
      return out;
  }
  // Reached just for a kind outside the enumerators; the outcome then keeps its default code.
  return out;
}

}  // namespace

common_mover::actor_abdi::ActorAbdiAnimationPolicy live_mover_policy(LiveAnimationPolicy policy) {
  switch (policy) {
    case LiveAnimationPolicy::Neutral:
      return common_mover::actor_abdi::ActorAbdiAnimationPolicy::Neutral;
    case LiveAnimationPolicy::ExplodingPerson:
      return common_mover::actor_abdi::ActorAbdiAnimationPolicy::Exploding;
    case LiveAnimationPolicy::AttractAttention:
      return common_mover::actor_abdi::ActorAbdiAnimationPolicy::AttractAttention;
  }
  return common_mover::actor_abdi::ActorAbdiAnimationPolicy::Neutral;
}

// An empty optional compares unequal to the published kind, so a person without a selected runtime
// gets Neutral. ExplodingPerson does not come from here; a caller has to pass that policy itself.
LiveAnimationPolicy live_animation_policy_of(std::optional<entity::OrdinaryType9SelectedRuntimeKind> kind) {
  return kind == entity::OrdinaryType9SelectedRuntimeKind::AttractAttentionPublished
             ? LiveAnimationPolicy::AttractAttention
             : LiveAnimationPolicy::Neutral;
}

// The checks run in order and the first mismatch is the one reported, so moving a check changes
// which error a caller sees. Later checks also lean on earlier ones for their dereferences.
// Contact mode leaves out the task checks, and Mint differs from the rest in the body basis it
// expects. Nothing is written to the entity.
std::expected<LiveBinding, LivePreflightFailure> validate_selected_wander_live_owner(
    const OrdinaryType9SelectedWanderLiveOwner& owner, const entity::Entity& e,
    const entity::EntityTypeRuntimeMetadata& metadata, ValidationMode mode) {
  if (owner.entity_id != e.id) return refuse(E::OwnerEntityMismatch, e.id);
  if (e.live != 1) return refuse(E::EntityInactive);
  const entity_collision_state::CommonAxisDescriptor axis{person::PERSON_AXIS_LIMIT, person::PERSON_AXIS_WORD};
  if (e.entity_type != person::PERSON_TYPE || !main_base_type9_abort::exact_level_one_type9_metadata(metadata) ||
      e.actor_common_axis !=
          entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known(axis)) {
    return refuse(E::MetadataContractMismatch);
  }

  // Stays 0 for a spawn-list person, who must therefore have both provenance bits clear. With a
  // receipt it becomes the receipt's model slot.
  std::uint64_t expected_provenance = 0;
  if (!e.type9_native_receipt) {
    const auto index = intro2_type9::authored_spawn_index(e);
    if (!index || std::ranges::find(SPAWN_LIST_PEOPLE, *index) == std::end(SPAWN_LIST_PEOPLE)) {
      return refuse(E::SpawnOrModelProvenanceMismatch);
    }
  } else {
    if (!ordinary_type9_construction::authenticates_entity(*e.type9_native_receipt, e)) {
      return refuse(E::SpawnOrModelProvenanceMismatch);
    }
    expected_provenance = e.type9_native_receipt->active_model_slot;
  }
  const std::uint32_t state = e.state_flags.value;
  // The two bits are read in swapped weight: 0x2000 counts 2 and 0x4000 counts 1. A state of
  // 0x2000 gives 2, 0x4000 gives 1 and 0x6000 gives 3, so a receipt slot above 3 cannot match. The
  // result counts only if the known mask covers both bits, which the next test demands.
  const std::uint64_t provenance = ((state & 0x2000) != 0 ? 2u : 0u) + ((state & 0x4000) != 0 ? 1u : 0u);
  if (!person::wears_person_model(e) || (e.state_flags.known_mask & 0x6000) != 0x6000 ||
      provenance != expected_provenance || e.active_model != person::PERSON_MODEL) {
    return refuse(E::SpawnOrModelProvenanceMismatch);
  }

  // Birth custody must be gone and the pending selection and runtime kind must both be there, so a
  // person caught between birth and selection is refused. The dereferences of both further down
  // rely on this.
  if (e.type9_birth_custody) return refuse(E::PendingComponentCustodyPresent);
  if (!e.type9_pending_initial_selection || !e.type9_selected_runtime_kind) {
    return refuse(E::SelectedComponentCustodyUnavailable);
  }
  if (*e.type9_selected_runtime_kind != entity::OrdinaryType9SelectedRuntimeKind::WanderNearPublished) {
    return refuse(E::UnexpectedSelectedRuntimeKind, static_cast<std::uint32_t>(*e.type9_selected_runtime_kind));
  }
  const entity_behavior::BehaviorProgram* wander = entity_behavior::behavior_program(WANDER_CLASS);
  // A missing class-6 program does not depend on the entity being checked, so it stops the program
  // instead of refusing the person.
  if (wander == nullptr) qel_core::fatal_stop("class-6 Wander Near is statically audited");

  // Two layers can be empty: the value may not be known, and the known value may hold no
  // selection. The programs are compared by content, not by address, hence the null test before
  // the dereference.
  const auto* initial = e.initial_behavior.known_value();
  if (initial == nullptr || !*initial || (*initial)->choice_index != 3 || (*initial)->program == nullptr ||
      !(*(*initial)->program == *wander)) {
    return refuse(E::InitialSelectionMismatch);
  }
  const auto* context = e.behavior_context.known_value();
  if (context == nullptr || !*context ||
      !(entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*wander) == **context)) {
    return refuse(E::BehaviorContextMismatch);
  }

  // Stays null in Contact mode; the later use of it sits under the same mode test.
  const actor_task_dispatcher::ActorTaskRuntime* primary = nullptr;
  if (mode != ValidationMode::Contact) {
    // The state is fetched inside the condition, after the slot and task id have matched. An empty
    // Primary slot, a replaced task and a missing state all report a changed lease.
    if (owner.slot != ActorTaskSlot::Primary || e.actor_tasks.task_in_slot(ActorTaskSlot::Primary) != owner.task_id ||
        (primary = e.actor_tasks.state_in_slot(ActorTaskSlot::Primary)) == nullptr) {
      return refuse(E::TaskLeaseChanged);
    }
    if (primary->family() != ActorTaskRuntimeFamily::OrdinaryType9Wander) return refuse(E::TaskFamilyMismatch);
    const auto* wrapper = e.actor_tasks.wrappers().find(owner.task_id);
    if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback) {
      return refuse(E::TaskWrapperNotRunnable);
    }
    // A selected wanderer may hold no task beside its Primary one; detail 1 stands for Secondary
    // and 2 for Tertiary.
    if (e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary)) return refuse(E::AdditionalPublishedTask, 1);
    if (e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) return refuse(E::AdditionalPublishedTask, 2);
  }

  const auto* drive = e.propulsion_runtime.known_value();
  if (drive == nullptr || !*drive) return refuse(E::SubARuntimeUnavailable);
  // Phases from ABSENT upwards count as no runtime at all. An earlier phase other than
  // CONSTRUCTED, or an unresolved speed, gets the separate error below.
  if ((*drive)->phase >= entity::sub_a_phase::ABSENT) return refuse(E::SubARuntimeUnavailable);
  if ((*drive)->phase != entity::sub_a_phase::CONSTRUCTED || (*drive)->target_speed_raw.is_unresolved()) {
    return refuse(E::SubATargetSpeedUnresolved);
  }
  const auto* animation = e.actor_animation_runtime.known_value();
  if (animation == nullptr || !*animation) return refuse(E::ActorAnimationRuntimeUnavailable);
  const entity::OrdinaryType9PendingInitialSelection& components = *e.type9_pending_initial_selection;
  // The anchor is packed only after its state is seen to be 0, because it is both compared with
  // the task's target and returned in the binding.
  if (components.anchor_state != 0) return refuse(E::ImmutableAnchorUnavailable);
  const std::uint64_t anchor = components.anchor_packed();

  if (mode != ValidationMode::Contact) {
    const auto* wander_state = primary->get_if<ActorTaskRuntimeFamily::OrdinaryType9Wander>();
    if (wander_state == nullptr) {
      qel_core::fatal_stop("internal error: entered unreachable code: the selected Wander task family was already validated");
    }
    const auto& s = wander_state->private_state;
    // Packs the three raw coordinates 16 bits apart to match the anchor's layout: (1, 2, 3)
    // becomes 0x300020001. Each is narrowed to 16 bits first, so that -1 adds 0xFFFF to its own
    // lane and does not spill sign bits into the lanes above.
    const std::uint64_t target = std::uint64_t{static_cast<std::uint16_t>(s.target_position_raw[0])} |
                                 std::uint64_t{static_cast<std::uint16_t>(s.target_position_raw[1])} << 16 |
                                 std::uint64_t{static_cast<std::uint16_t>(s.target_position_raw[2])} << 32;
    // The wander must not have started: nothing tracked, direction 1, no reversal timer, no
    // elapsed lifetime and a target still at the anchor. This holds in every mode but Contact, so
    // a task whose lifetime has advanced is refused there too.
    if (s.tracked_entity_handle != 0 || s.direction != 1 || s.reversal_timer_ms != 0 || target != anchor ||
        wander_state->lifetime.elapsed_ms != 0) {
      return refuse(E::MintTaskStateMismatch);
    }
  }

  // The rebuilt bit has three states: unknown, known clear and known set. Mint needs it known
  // clear with no basis stored; the other modes need it known set with a basis present. The value
  // says nothing while the mask bit is clear.
  const bool basis_bit_known = (e.state_flags.known_mask & BODY_BASIS_REBUILT) != 0;
  const bool basis_bit_set = (e.state_flags.value & BODY_BASIS_REBUILT) != 0;
  if (mode == ValidationMode::Mint) {
    if (e.body_basis) return refuse(E::MintPhysicalBodyBasisAlreadyResolved);
    if (!basis_bit_known || basis_bit_set) return refuse(E::MintBodyBasisRebuiltStateBitNotKnownClear);
    return LiveBinding{std::nullopt, anchor};
  }
  if (!e.body_basis) return refuse(E::PhysicalBodyBasisUnavailable);
  if (!basis_bit_known) return refuse(E::BodyBasisRebuiltStateBitUnresolved);
  if (!basis_bit_set) return refuse(E::BodyBasisRebuiltStateBitClear);
  return LiveBinding{e.body_basis, anchor};
}

// Call this right after the class-6 publication, before the task runs or the body basis is
// rebuilt. Any mismatch is fatal, so the caller gets no failure to handle.
OrdinaryType9SelectedWanderLiveOwner issue_selected_wander_live_owner(const entity::Entity& e,
                                                                      const entity::EntityTypeRuntimeMetadata& metadata) {
  const auto task = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  if (!task) qel_core::fatal_stop("successful class-6 publication retains its Primary wrapper");
  auto topology = common_mover::actor_abdi::ActorAbdiTopology::from_metadata(person::PERSON_TYPE, metadata);
  if (!topology) qel_core::fatal_stop("the selected initializer authenticated exact Type-9 topology");
  OrdinaryType9SelectedWanderLiveOwner owner{*task, ActorTaskSlot::Primary, e.id, *topology};
  // Slot, task id and entity id were just copied from this entity, so the check is really about
  // the rest of its state. The binding it returns is dropped.
  if (!validate_selected_wander_live_owner(owner, e, metadata, ValidationMode::Mint)) {
    qel_core::fatal_stop("successful class-6 publication must mint one exact live owner");
  }
  return owner;
}

OrdinaryType9LiveFrameOutcome run_selected_ordinary_type9_common_mover_with_animation_policy(
    const OrdinaryType9LiveFrame& frame, LiveAnimationPolicy policy, qel_formats::world_random::WorldRandom& random) {
  tx::OrdinaryType9Transaction& transaction = frame.transaction;
  // A fresh transaction starts with its one commit outstanding.
  if (!transaction.outstanding ||
      !std::holds_alternative<tx::transaction_phase::AwaitingCommitApplied>(transaction.phase)) {
    qel_core::fatal_stop("internal error: entered unreachable code: a fresh transaction has exactly one initial poll state");
  }

  // The frame runs on a copy: the components take its state only once the
  // transaction acknowledges it. The target speed's renewal at the end of a
  // countdown, terrain following, the animation and the Sub-A and Sub-B
  // components are the people's mover frame.
  abdi::ActorAbdiFrameState computed = frame.components;
  const abdi::ActorAbdiFrameInput& motion = frame.motion;
  const abdi::ActorAbdiFrameOutcome moved = abdi::advance_actor_abdi_common_mover_with_animation_policy(
      computed, motion, live_mover_policy(policy), common_mover::target_prelude::TargetPreludeRandom::reference(random));
  // A blocked mover returns before the transaction is resumed: it stays outstanding and the
  // frame's components keep their old state. The random source was passed by reference, so
  // dropping the copy does not restore it.
  if (const auto* blocked = std::get_if<abdi::abdi_outcome::Blocked>(&moved)) return live_blocked(*blocked);

  OrdinaryType9LiveFrameOutcome out;
  if (const auto* m = std::get_if<abdi::abdi_outcome::Moved>(&moved)) {
    out.computed = {computed, m->target, m->heading_raw, m->velocity_raw};
  } else {
    // A tracked target that has finished ends the frame before any motion.
    out.computed = {computed, motion.target, motion.heading_raw, motion.velocity_raw};
  }

  // `planned` points into the transaction's phase, so the comparison is finished and kept as a
  // bool before `resume` can change that phase.
  const auto* planned = std::get_if<tx::transaction_phase::AwaitingCommitApplied>(&transaction.phase);
  const bool acknowledged = planned->expected == out.computed;
  // The receipt repeats the frame's lease and the transaction's current id and sequence, so it is
  // built before resuming.
  const tx::OrdinaryType9Receipt receipt{frame.lease, transaction.transaction_id, transaction.action_sequence};
  const tx::OrdinaryType9Response response =
      acknowledged ? tx::OrdinaryType9Response(out.computed) : tx::OrdinaryType9Response(tx::OrdinaryType9CommitBlocked{LIVE_FRAME_DIVERGED});
  if (!transaction.resume(receipt, response)) {
    qel_core::fatal_stop("the selected live binding resumes its own unmodified linear receipt");
  }
  // The end phase must fit the answer given: Complete for an acknowledged frame, Blocked for a
  // diverged one. The other pairing is fatal, as is a commit still outstanding.
  const bool terminal = acknowledged ? std::holds_alternative<tx::transaction_phase::Complete>(transaction.phase)
                                     : std::holds_alternative<tx::transaction_phase::Blocked>(transaction.phase);
  if (transaction.outstanding || !terminal) {
    qel_core::fatal_stop(
        "internal error: entered unreachable code: acknowledged and blocked selected commits have exact terminal "
        "transaction states");
  }
  // The one write to the frame's components, placed after every fatal check. A diverged frame
  // leaves them as they were, though `out.computed` still shows what the mover produced.
  if (acknowledged) frame.components = computed;
  out.code = static_cast<std::uint32_t>(acknowledged ? LiveFrameCode::CommittedAcknowledged
                                                     : LiveFrameCode::CommittedBlocked);
  return out;
}

}  // namespace qel_game::ordinary_type9_live
