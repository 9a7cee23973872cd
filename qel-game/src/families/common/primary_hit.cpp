/*
 * Walks one hit through a chain of phases: poll() hands out the action for the current phase, and
 * resume() feeds the answer to HitStep::run(), which picks the next stage. The walk ends in a
 * block, when something needed is absent, unknown or changed, or in a completion. Between the two
 * calls an action is outstanding, and poll() keeps answering that it waits until resume() accepts
 * a result. The entry given to begin() is the reference for the whole run: snapshots taken after
 * damage and after the sound must show its identities before the run goes on.
 */
#include "qel_game/families/common/primary_hit.hpp"

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_game::primary_hit {

namespace {

using Phase = PrimaryHitPhase;
using BK = PrimaryHitBlockKind;
using RK = PrimaryHitResultKind;

// Bit 14 of state_flags_at_0x08. The checked-damage child sets the same bit in its death commit,
// so a killing hit goes without the accepted-hit sound once the next snapshot shows it.
constexpr std::uint32_t HIT_DYING_FLAG = 0x4000;

PrimaryHitActiveStage stage_at(Phase phase, PrimaryHitStageData data = {}) { return {phase, data}; }
PrimaryHitBlock hit_block(BK kind) { return {.kind = kind}; }

// The kind resume() demands for a phase. External is returned for none of them, so resume() must
// deal with external results before asking here. The default covers the five phases that bring no
// data back.
RK result_kind_of(Phase phase) {
  switch (phase) {
    case Phase::ImpactReaction:
      return RK::ImpactReaction;
    case Phase::CheckedDamageDelivery:
      return RK::CheckedDamage;
    case Phase::SampleCachedTargetAfterCheckedDamage:
    case Phase::SampleCachedTargetAfterAcceptedHitSound:
      return RK::CachedTargetSample;
    default:
      return RK::Performed;
  }
}

struct HitStep {
  PrimaryHitMachine& m;

  const PrimaryHitCachedEntry& entry(const char* text) const {
    if (m.cached_entry.state != SampleState::Present) qel_core::fatal_stop(text);
    return m.cached_entry.value;
  }

  // Zero damage cannot complete as accepted. run() stores the value without testing it when
  // checked_damage_kind is 2, so a zero is caught here, at the end of the path.
  PrimaryHitStage accepted() const {
    if (m.accepted_damage_raw == 0) qel_core::fatal_stop("accepted suffix retains nonzero helper return");
    return PrimaryHitCompletion{PrimaryHitCompletion::Kind::Accepted, m.accepted_damage_raw};
  }

  PrimaryHitStage after_tick_stamp() const {
    const auto& callback = entry("tick action requires cached entry").type_callback_address;
    if (callback.state == SampleState::Unresolved) return hit_block(BK::UnresolvedTypeImpactCallback);
    // A type without a callback goes straight on to the reaction. An unresolved one blocks,
    // because skipping it could drop a call the type has. Another address than the supported one
    // also blocks, with the found address in expected.
    if (callback.state == SampleState::Missing) return stage_at(Phase::ImpactReaction);
    if (callback.value != SUPPORTED_TYPE_IMPACT_CALLBACK) {
      return PrimaryHitBlock{.kind = BK::UnsupportedTypeImpactCallback, .expected = callback.value};
    }
    PrimaryHitStageData data;
    data.callback = callback.value;
    return stage_at(Phase::TypeImpactCallback, data);
  }

  // Returns nothing if the snapshot passes, else the block that ends the hit. The phase selects
  // the block kind, so the caller can tell which of the two samples failed. The state is tested
  // before the value is read, and a block leaves final_cached_target as it was.
  std::optional<PrimaryHitBlock> accept_snapshot(Phase phase, const Resolved<PrimaryHitCachedTargetSnapshot>& s) {
    const bool after_damage = phase == Phase::SampleCachedTargetAfterCheckedDamage;
    if (!after_damage && phase != Phase::SampleCachedTargetAfterAcceptedHitSound) {
      qel_core::fatal_stop("internal error: entered unreachable code: cached-target snapshots have dedicated phases");
    }
    if (s.state == SampleState::Missing) {
      return hit_block(after_damage ? BK::MissingCachedOuterTargetAfterAcceptedDamage
                                    : BK::MissingCachedOuterTargetAfterAcceptedHitSound);
    }
    if (s.state == SampleState::Unresolved) {
      return hit_block(after_damage ? BK::UnresolvedCachedOuterTargetAfterAcceptedDamage
                                    : BK::UnresolvedCachedOuterTargetAfterAcceptedHitSound);
    }
    const PrimaryHitCachedEntry& e = entry("accepted path has cached entry");
    // The allocation is compared first, so it is the one reported when both identities differ.
    // With 10 in the entry and 12 in the snapshot, the block carries expected 10 and actual 12.
    if (s.value.target_allocation_identity != e.target_allocation_identity) {
      return PrimaryHitBlock{.kind = BK::CachedTargetAllocationIdentityMismatch,
                             .expected = e.target_allocation_identity,
                             .actual = s.value.target_allocation_identity};
    }
    if (s.value.cached_type_record_identity != e.type_record_identity) {
      return PrimaryHitBlock{.kind = BK::CachedTypeRecordIdentityMismatch,
                             .expected = e.type_record_identity,
                             .actual = s.value.cached_type_record_identity};
    }
    // The sample after the sound replaces the one after damage, so the follow-up uses the newer
    // flags, position and models.
    m.final_cached_target = s.value;
    return std::nullopt;
  }

  PrimaryHitStage capability_follow_up() const {
    if (!m.final_cached_target) qel_core::fatal_stop("capability suffix requires cached target");
    const PrimaryHitCachedTargetSnapshot& t = *m.final_cached_target;
    if ((t.capability_flags_at_0x64 & 8u) == 0) return accepted();
    const std::uint32_t flags = t.state_flags_at_0x08;
    // Bit 13 becomes slot bit 1 and bit 14 becomes slot bit 0: 0x2000 gives 2, 0x4000 gives 1 and
    // 0x6000 gives 3. Two bits cannot exceed 3, which keeps the index inside the four-entry model
    // array.
    const auto slot = static_cast<std::uint8_t>(((flags >> 12) & 2u) | ((flags >> 14) & 1u));
    const auto& binding = t.model_by_state_slot[slot];
    if (binding.state == SampleState::Unresolved) {
      return PrimaryHitBlock{.kind = BK::UnresolvedSelectedModel, .model_slot = slot};
    }
    if (binding.state == SampleState::Missing) {
      return PrimaryHitBlock{.kind = BK::MissingSelectedModel, .model_slot = slot};
    }
    const PrimaryHitCachedEntry& e = entry("capability suffix has cached entry");
    PrimaryHitStageData data;
    // The particle class and scale are left out here and keep their defaults. The model's base is
    // taken off the height: z 1000 with base_z_raw -200 becomes 1200, while x and y pass through.
    // owner_sign is bit 31 of the flags.
    data.emission = {.target_handle = m.request.target_handle,
                     .target_allocation_identity = e.target_allocation_identity,
                     .selected_model_slot = slot,
                     .selected_global_model_id = binding.value.global_model_id,
                     .position_raw = {t.position_raw[0], t.position_raw[1],
                                      qel_formats::fixed_math::wrap_sub(t.position_raw[2], binding.value.base_z_raw)},
                     .owner_sign = (flags & 0x80000000u) != 0};
    return stage_at(Phase::CapabilityFollowUp, data);
  }

  PrimaryHitStage accepted_hit_sound() const {
    if (!m.final_cached_target) qel_core::fatal_stop("accepted suffix requires cached target");
    const PrimaryHitCachedTargetSnapshot& t = *m.final_cached_target;
    // With the dying bit set the sound id is not looked at, so an unresolved id blocks the hit on
    // a living target but not on a dying one. A missing id means no sound, and the follow-up comes
    // next.
    if ((t.state_flags_at_0x08 & HIT_DYING_FLAG) == 0) {
      if (t.accepted_hit_sound_id.state == SampleState::Unresolved) return hit_block(BK::UnresolvedAcceptedHitSound);
      if (t.accepted_hit_sound_id.state == SampleState::Present) {
        PrimaryHitStageData data;
        data.sound_id = t.accepted_hit_sound_id.value;
        data.position_raw = t.position_raw;
        return stage_at(Phase::AcceptedHitSound, data);
      }
    }
    return capability_follow_up();
  }

  PrimaryHitStage run(const PrimaryHitActiveStage& current, const PrimaryHitActionResult& r) {
    switch (current.phase) {
      case Phase::CommitTickStamp:
        return after_tick_stamp();
      case Phase::TypeImpactCallback:
        return stage_at(Phase::ImpactReaction);
      case Phase::ImpactReaction: {
        // Kind 1 puts the network step in before damage and 3 ends the hit in a block. The
        // remaining values, 0 and 2 among them, go directly to damage.
        if (r.reaction_kind == 1) {
          PrimaryHitStageData data;
          data.network = r.network;
          return stage_at(Phase::ImpactReactionNetwork, data);
        }
        if (r.reaction_kind == 3) return hit_block(BK::TargetMissingDuringImpactReaction);
        PrimaryHitStageData data;
        data.reaction_kind = r.reaction_kind;
        return stage_at(Phase::CheckedDamageDelivery, data);
      }
      case Phase::ImpactReactionNetwork: {
        PrimaryHitStageData data;
        data.reaction_kind = 1;
        return stage_at(Phase::CheckedDamageDelivery, data);
      }
      case Phase::CheckedDamageDelivery:
        // The damage has to be stored now, because later results do not repeat it and accepted()
        // reads it at the very end. A value other than 1 or 2 reaches the last return and counts
        // as a missing target.
        if (r.checked_damage_kind == 2) {
          m.accepted_damage_raw = r.accepted_damage_raw;
          return stage_at(Phase::SampleCachedTargetAfterCheckedDamage);
        }
        if (r.checked_damage_kind == 1)
          return PrimaryHitCompletion{PrimaryHitCompletion::Kind::CheckedDamageReturnedZero};
        return PrimaryHitCompletion{PrimaryHitCompletion::Kind::TargetMissingDuringCheckedDamage};
      case Phase::SampleCachedTargetAfterCheckedDamage:
        if (auto b = accept_snapshot(current.phase, r.snapshot)) return *b;
        return accepted_hit_sound();
      case Phase::AcceptedHitSound:
        return stage_at(Phase::SampleCachedTargetAfterAcceptedHitSound);
      case Phase::SampleCachedTargetAfterAcceptedHitSound:
        if (auto b = accept_snapshot(current.phase, r.snapshot)) return *b;
        return capability_follow_up();
      case Phase::CapabilityFollowUp:
        return accepted();
    }
    return accepted();
  }
};

}  // namespace

PrimaryHitMachine PrimaryHitMachine::begin(PrimaryHitTransactionId id, const PrimaryHitRequest& request,
                                           const Resolved<PrimaryHitCachedEntry>& entry) {
  PrimaryHitMachine m;
  m.transaction_id = id;
  m.request = request;
  m.cached_entry = entry;
  // Unresolved and Missing both start the machine blocked, so the first poll() returns the block
  // and no action goes out. Active stages can therefore rely on a Present entry.
  if (entry.state == SampleState::Unresolved) {
    m.stage = hit_block(BK::UnresolvedInitialCachedEntry);
  } else if (entry.state == SampleState::Missing) {
    m.stage = hit_block(BK::MissingInitialCachedTarget);
  } else {
    m.stage = stage_at(Phase::CommitTickStamp);
  }
  return m;
}

PrimaryHitPoll PrimaryHitMachine::poll() {
  // Polling again before a resume() must not issue a second action; the caller just learns which
  // phase is open.
  if (issued_action_sequence) {
    const PrimaryHitActiveStage* current = active();
    if (current == nullptr) qel_core::fatal_stop("an issued action always has an active phase");
    return PrimaryHitAwaiting{current->phase};
  }
  if (const auto* b = std::get_if<PrimaryHitBlock>(&stage)) return *b;
  if (const auto* c = std::get_if<PrimaryHitCompletion>(&stage)) return *c;
  const PrimaryHitActiveStage& current = std::get<PrimaryHitActiveStage>(stage);
  PrimaryHitAction action{.phase = current.phase, .target_handle = request.target_handle};
  switch (current.phase) {
    case Phase::CommitTickStamp:
      if (cached_entry.state != SampleState::Present) qel_core::fatal_stop("entry exists for active stage");
      action.kind = PrimaryHitActionKind::CommitTickStamp;
      action.retail_tick = request.retail_tick;
      action.target_allocation_identity = cached_entry.value.target_allocation_identity;
      break;
    case Phase::TypeImpactCallback:
      action.kind = PrimaryHitActionKind::InvokeTypeImpactCallback;
      action.callback_address = current.data.callback;
      action.impact_sum_raw = request.impact_sum_raw;
      action.source_provenance = request.source_provenance;
      action.direction_q15 = request.direction_q15;
      break;
    case Phase::ImpactReaction:
      action.kind = PrimaryHitActionKind::ApplyImpactReaction;
      action.impact_sum_raw = request.impact_sum_raw;
      action.direction_q15 = request.direction_q15;
      break;
    case Phase::ImpactReactionNetwork:
      action.kind = PrimaryHitActionKind::SubmitImpactReactionNetwork;
      action.network = current.data.network;
      break;
    case Phase::CheckedDamageDelivery:
      action.kind = PrimaryHitActionKind::DeliverCheckedDamage;
      action.delivery = request.delivery;
      action.ratio_numerator = request.ratio_numerator;
      action.ratio_denominator = request.ratio_denominator;
      break;
    case Phase::SampleCachedTargetAfterCheckedDamage:
    case Phase::SampleCachedTargetAfterAcceptedHitSound:
      if (cached_entry.state != SampleState::Present) {
        qel_core::fatal_stop("cached-target sampling requires the entry-time identities");
      }
      action.kind = PrimaryHitActionKind::SampleCachedOuterTarget;
      action.target_allocation_identity = cached_entry.value.target_allocation_identity;
      action.cached_type_record_identity = cached_entry.value.type_record_identity;
      break;
    case Phase::AcceptedHitSound:
      action.kind = PrimaryHitActionKind::PlayAcceptedHitSound;
      action.sound_id = current.data.sound_id;
      action.position_raw = current.data.position_raw;
      break;
    case Phase::CapabilityFollowUp:
      action.kind = PrimaryHitActionKind::EmitCapabilityFollowUp;
      action.emission = current.data.emission;
      break;
  }
  // Taken once the action is complete. The sequence goes out in the receipt, and resume() checks
  // the answer against issued_action_sequence.
  const std::uint64_t sequence = checked_damage::issue_action_sequence(next_action_sequence, issued_action_sequence,
                                                                       "one transaction cannot issue u64::MAX actions");
  return IssuedPrimaryHitAction{{transaction_id, sequence}, action};
}

std::expected<void, PrimaryHitResumeFailure> PrimaryHitMachine::resume(PrimaryHitTransactionId id,
                                                                       std::uint64_t sequence,
                                                                       const PrimaryHitActionResult& result) {
  const PrimaryHitReceipt receipt{id, sequence};
  // The receipt is checked before the result is looked at. A refusal here or below leaves the
  // stage and the outstanding sequence alone, so the right answer can still follow.
  if (auto refused = checked_damage::receipt_refusal(transaction_id, issued_action_sequence, id, sequence)) {
    return std::unexpected(PrimaryHitResumeFailure{receipt, refused->error, refused->expected, refused->actual});
  }
  const PrimaryHitActiveStage* current = active();
  if (current == nullptr) qel_core::fatal_stop("an outstanding receipt always belongs to an active stage");
  // This has to precede the kind test, which would refuse External for whatever phase is active.
  // An external result with the wrong phase falls through to PhaseMismatch.
  if (result.kind == RK::External && result.phase == current->phase) {
    stage = PrimaryHitBlock{.kind = BK::External, .phase = current->phase, .reason = result.external_reason};
    issued_action_sequence.reset();
    return {};
  }
  if (result.phase != current->phase) {
    return std::unexpected(PrimaryHitResumeFailure{receipt, ResumeErrorKind::PhaseMismatch,
                                                   static_cast<std::uint64_t>(current->phase),
                                                   static_cast<std::uint64_t>(result.phase)});
  }
  // Here expected holds the phase and actual the result kind, from two different enums: a
  // Performed answer to CheckedDamageDelivery reports 4 and 0.
  if (result.kind != result_kind_of(current->phase)) {
    return std::unexpected(PrimaryHitResumeFailure{receipt, ResumeErrorKind::UnexpectedResumeKind,
                                                   static_cast<std::uint64_t>(current->phase),
                                                   static_cast<std::uint64_t>(result.kind)});
  }
  // Copied because current points into stage, which the result of run() overwrites.
  const PrimaryHitActiveStage taken = *current;
  HitStep step{*this};
  stage = step.run(taken, result);
  issued_action_sequence.reset();
  return {};
}

}  // namespace qel_game::primary_hit
