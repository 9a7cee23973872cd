/*
 * Moves one factory's production cycle on by a frame, working on the machine's own copy of the
 * runtime and handing effects on the world to the caller as actions. The first poll() applies the
 * elapsed time and picks an action or finishes; while an action is unanswered, further polls
 * report it as pending. resume() checks the receipt and the kind of response, changes the runtime,
 * then picks the next action. Paths that are not blocked meet in the status check, which changes
 * the voices if the flags moved, publishes the status if wanted, and ends the frame. The caller
 * reads the result back from runtime() and the flag getters.
 */
#include "qel_game/families/factory_production/factory_production_live.hpp"

#include <algorithm>
#include <limits>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/common/base_factory_progression.hpp"

namespace qel_game::factory_production_live {

namespace {

using qel_formats::fixed_math::wrap_add;
using qel_formats::fixed_math::wrap_sub;
using Phase = FactoryProductionActionPhase;
using Block = FactoryProductionExternalBlock;

// Waiting time beyond the production threshold, not from zero; the wait must exceed it, so exactly
// 3.5 seconds does not convert yet.
constexpr std::int32_t CONVERSION_DELAY_MICROS = 3'500'000;
constexpr std::int32_t HIGH_THRESHOLD_MICROS = 4'000'000;
constexpr std::uint16_t CONVERSION_DROP_RAW = 250;
using production_word::PICKUP_TYPE;
using production_word::MATERIALISER_TYPE;
using production_word::HIGH_THRESHOLD_TEXT;
using production_word::CONVERSION_HUD_EVENT;
using production_word::LIFETIME_CLEAR_VALUE;
using production_word::DIRTY_FLAG_VALUE;
using production_word::CONVERSION_SOUND;

// The unit a scientist turns into, by the factory's conversion kind.
std::uint32_t converted_type(std::uint32_t conversion_kind) {
  // An unlisted kind gives type 0, and the spawn request still goes out with that type.
  switch (conversion_kind) {
    case 1:
      return 8;
    case 2:
      return 91;
    case 3:
      return 90;
    case 4:
      return 79;
    case 5:
      return 116;
    case 6:
      return 7;
    default:
      return 0;
  }
}

// Cooldown shares the DELIVERING flag with delivery, so the secondary voice sounds through both
// phases but not while waiting for the pickup.
bool delivering_or_cooling(FactoryProductionPhase phase) {
  return phase == FactoryProductionPhase::Delivering || phase == FactoryProductionPhase::Cooldown;
}

// No value means "leave the voice as it is", which differs from a change with gain 0, which turns
// the voice down to nothing.
std::optional<FactoryVoiceChange> voice_change(bool changed, std::int32_t gain, std::uint32_t rate) {
  if (!changed) return std::nullopt;
  return FactoryVoiceChange{.gain_raw_16_16 = gain, .rate_raw_16_16 = rate};
}

// Positions pack x in the low 16 bits and y in the high 16.
std::uint16_t low_half(std::uint32_t word) { return static_cast<std::uint16_t>(word & 0xFFFFu); }
std::uint16_t high_half(std::uint32_t word) { return static_cast<std::uint16_t>(word >> 16); }

}  // namespace

// Keeps a host from answering an action with a reason that belongs to another one; resume()
// refuses such a response and the action stays outstanding.
bool matches_phase(Block reason, Phase phase) {
  switch (reason) {
    case Block::FactoryStateCommitUnavailable:
      // A failed commit of factory state can interrupt any action, so it fits every phase.
      return true;
    case Block::EntitySpawnUnavailable:
      return phase == Phase::SpawnPickup || phase == Phase::SpawnConvertedOutput || phase == Phase::SpawnMaterialiser;
    case Block::EntityMutationUnavailable:
      return phase == Phase::LinkPickupOwner || phase == Phase::LinkConvertedOutputOwner;
    case Block::DirectTextUnavailable:
      return phase == Phase::EmitHighThresholdDirectText;
    case Block::LifetimeWriteUnavailable:
      return phase == Phase::ClearFactoryLifetime;
    case Block::PresentationUnavailable:
      return phase == Phase::DispatchPhase1Presentation;
    case Block::PickupLookupUnavailable:
      return phase == Phase::QueryPickupPresence;
    case Block::HudResourceUnavailable:
      return phase == Phase::QueueConversionHudResource;
    case Block::MaterialiserLinkUnavailable:
      return phase == Phase::LinkMaterialiserOutput;
    case Block::PositionalSoundUnavailable:
      return phase == Phase::PlayConversionPositionalSound;
    case Block::AnimationUnavailable:
      return phase == Phase::ApplyAnimationTransition;
    case Block::StatusPublicationUnavailable:
      return phase == Phase::PublishStatus;
    case Block::DirtyFlagUnavailable:
      return phase == Phase::MarkEntityDirty;
  }
  return false;
}

// Going from flags 1 to 3 changes bit 2 alone: the primary voice is left out and the secondary
// gets full gain. Going from 1 to 4 changes bits 1 and 4: the primary stays at full gain but its
// rate becomes 0x18000, which is 1.5, and the secondary is left out.
FactoryAnimationTransition FactoryAnimationTransition::between(std::uint32_t previous_flags, std::uint32_t new_flags) {
  const std::uint32_t changed = previous_flags ^ new_flags;
  // The flags are 1, 2 and 4, so a value above 3 has REPAIRING set; the hum then plays at full
  // gain whether or not the factory is staffed.
  const bool fast = new_flags > 3;
  const std::int32_t primary_gain = fast ? UNIT_16_16 : static_cast<std::int32_t>(new_flags & 1u) * UNIT_16_16;
  const std::uint32_t primary_rate = fast ? FAST_RATE_16_16 : UNIT_16_16;
  const std::int32_t secondary_gain = (new_flags & status_flag::DELIVERING) != 0 ? UNIT_16_16 : 0;
  // 5 is STAFFED and REPAIRING together, the two bits that decide the primary voice.
  return {.primary = voice_change((changed & 5u) != 0, primary_gain, primary_rate),
          .secondary = voice_change((changed & status_flag::DELIVERING) != 0, secondary_gain, UNIT_16_16),
          .previous_flags = previous_flags,
          .new_flags = new_flags};
}

// Writes nothing unless the transition has a change and the runtime has the voice, so applying it
// never creates one.
void FactoryAnimationTransition::apply_to(FactoryProductionRuntime& runtime) const {
  if (primary && runtime.primary_voice) {
    runtime.primary_voice->gain_raw_16_16 = primary->gain_raw_16_16;
    runtime.primary_voice->rate_raw_16_16 = primary->rate_raw_16_16;
  }
  if (secondary && runtime.secondary_voice) {
    runtime.secondary_voice->gain_raw_16_16 = secondary->gain_raw_16_16;
    runtime.secondary_voice->rate_raw_16_16 = secondary->rate_raw_16_16;
  }
}

FactoryProductionStatus published_status(const FactoryProductionRuntime& r) {
  using base_factory_progression::progress_ratio;
  const auto ratio = [](std::int32_t v, std::int32_t total) {
    return progress_ratio(static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(total));
  };
  // During cooldown both the production and the delivery fraction show the cooldown, since the two
  // progress timers were set to 0 when it began.
  const bool cooling = r.phase == FactoryProductionPhase::Cooldown;
  const std::uint16_t cooldown = ratio(r.cooldown_remaining_micros_raw, r.cooldown_duration_micros_raw);
  // The counts are cut to their low 16 bits, and the output kind is the low byte of the packed
  // payload.
  return {
      .current = static_cast<std::uint16_t>(r.current_scientists_raw),
      .capacity = static_cast<std::uint16_t>(r.scientist_capacity_raw),
      .output_kind = static_cast<std::uint16_t>(r.output_payload_packed & 0xFFu),
      .production_fraction =
          cooling ? cooldown : ratio(r.production_progress_micros_raw, r.production_threshold_micros_raw),
      .delivery_fraction = cooling ? cooldown : ratio(r.delivery_progress_micros_raw, r.delivery_duration_micros_raw),
      .understaffed_fraction = ratio(r.understaffed_countdown_micros_raw, r.understaffed_limit_micros_raw)};
}

std::optional<FactoryProductionResumeError> check_receipt(const std::optional<IssuedAction>& outstanding,
                                                          std::uint64_t transaction_id,
                                                          const FactoryProductionEntityVersion& factory,
                                                          const FactoryProductionReceipt& receipt,
                                                          std::uint8_t response_phase) {
  // The first check that fails is the one reported. Nothing is consumed here, so after a refusal
  // the caller can still answer the same action with the right receipt.
  if (!outstanding) return NoOutstandingAction{receipt.transaction_id, receipt.action_sequence};
  if (receipt.transaction_id != transaction_id)
    return ReceiptTransactionMismatch{transaction_id, receipt.transaction_id};
  if (receipt.factory != factory) return ReceiptFactoryMismatch{factory, receipt.factory};
  if (receipt.action_sequence != outstanding->sequence)
    return ReceiptSequenceMismatch{outstanding->sequence, receipt.action_sequence};
  if (response_phase != outstanding->phase) return PhaseMismatch{outstanding->phase, response_phase};
  return std::nullopt;
}

std::int32_t add_elapsed(std::int32_t timer, std::uint32_t elapsed_micros) {
  // The sum is taken in 64 bits because a signed 32-bit overflow would be undefined: 2,147,483,000
  // plus 1,000 stops at 2,147,483,647.
  const std::int64_t sum = std::int64_t{timer} + std::int64_t{elapsed_micros};
  return static_cast<std::int32_t>(std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()));
}

std::int32_t count_down(std::int32_t timer, std::uint32_t elapsed_micros) {
  // The 64-bit difference can go below zero before it is cut off: 500 left with 800 elapsed gives
  // 0, and 1,000 with 400 gives 600.
  const std::int64_t rest = std::int64_t{timer} - std::int64_t{elapsed_micros};
  return rest < 0 ? 0 : static_cast<std::int32_t>(rest);
}

std::uint64_t take_sequence(std::uint64_t& next_sequence, const char* exhausted) {
  // Stops before the counter could wrap and hand out a sequence number a second time.
  if (next_sequence == std::numeric_limits<std::uint64_t>::max()) qel_core::fatal_stop(exhausted);
  return next_sequence++;
}

FactoryProductionMachine::FactoryProductionMachine(const FactoryProductionRuntime& runtime,
                                                   const FactoryProductionFrameInputs& inputs,
                                                   const FactoryProductionEntityVersion& factory,
                                                   std::uint64_t transaction_id)
    : runtime_(runtime),
      inputs_(inputs),
      factory_(factory),
      published_flags_(inputs.published_flags),
      publication_requested_(!inputs.status_suppressed),
      transaction_id_(transaction_id) {}

// The comparison includes equality, so a factory with capacity 0 and no scientists counts as
// staffed.
std::uint32_t FactoryProductionMachine::staffed_bit() const {
  return runtime_.current_scientists_raw >= runtime_.scientist_capacity_raw ? status_flag::STAFFED : 0;
}

// Clearing the outstanding record makes the next poll hand this action out under a new sequence
// number. The payload is kept because the answer to an animation transition reads it again.
void FactoryProductionMachine::issue(Phase phase, const FactoryProductionPayload& payload) {
  stage_ = Stage::Action;
  action_phase_ = phase;
  payload_ = payload;
  outstanding_.reset();
}

FactoryProductionPoll FactoryProductionMachine::poll() {
  // start() runs once per machine: each of its paths ends in an issued action or in Done, so the
  // Polling stage is never entered again.
  if (stage_ == Stage::Polling) start();
  switch (stage_) {
    case Stage::Polling:
      qel_core::fatal_stop("internal error: entered unreachable code: internal stages are exhausted before polling");
    case Stage::Action: {
      // An action is handed out once; polling again before the answer reports it as pending, so
      // the host does not perform it twice.
      if (outstanding_) return FactoryProductionPending{action_phase_};
      const std::uint64_t sequence = take_sequence(next_sequence_, "one factory frame cannot issue u64::MAX actions");
      outstanding_ = IssuedAction{sequence, static_cast<std::uint8_t>(action_phase_)};
      return FactoryProductionAction{action_phase_, payload_, {transaction_id_, sequence, factory_}};
    }
    case Stage::Blocked:
      return FactoryProductionBlocked{action_phase_, blocked_reason_};
    case Stage::Done:
      break;
  }
  return FactoryProductionDone{};
}

// The polling stage: one step of the cycle for the frame's elapsed time.
void FactoryProductionMachine::start() {
  const std::uint32_t e = inputs_.elapsed_micros;
  auto& r = runtime_;
  // The understaffed countdown runs in whatever phase the factory is in.
  r.understaffed_countdown_micros_raw = count_down(r.understaffed_countdown_micros_raw, e);
  switch (r.phase) {
    case FactoryProductionPhase::Producing:
      // Remembers that this frame advanced a timed phase; after a publication it decides whether
      // the entity is also marked dirty.
      work_seen_ = true;
      // The pickup is requested in the frame that carries progress from below the threshold to it
      // or beyond. With a threshold of 3,000,000, progress 2,990,000 and 16,000 elapsed give
      // 3,006,000 and a spawn. Progress already at the threshold on entry requests nothing.
      if (r.production_progress_micros_raw < r.production_threshold_micros_raw) {
        r.production_progress_micros_raw = add_elapsed(r.production_progress_micros_raw, e);
        if (r.production_progress_micros_raw >= r.production_threshold_micros_raw) {
          const auto xy = inputs_.position_xy;
          const auto& offset = inputs_.spawn_offset;
          // The two halves are offset separately and packed again afterwards; the shift binds
          // tighter than the bitwise or.
          const std::uint32_t x = wrap_add(low_half(xy), offset[0]);
          const std::uint32_t y = wrap_add(high_half(xy), offset[1]);
          issue(Phase::SpawnPickup, FactorySpawnRequest{.kind = 0,
                                                        .entity_type = PICKUP_TYPE,
                                                        .output_payload_packed = r.output_payload_packed,
                                                        .position_xy = x | y << 16,
                                                        .position_z = wrap_add(inputs_.position_z, offset[2])});
          return;
        }
      }
      status_check();
      return;
    case FactoryProductionPhase::Delivering:
      work_seen_ = true;
      if (r.delivery_progress_micros_raw < r.delivery_duration_micros_raw) {
        r.delivery_progress_micros_raw = add_elapsed(r.delivery_progress_micros_raw, e);
        if (r.delivery_progress_micros_raw >= r.delivery_duration_micros_raw) {
          // Dropping the overshoot keeps the delivery timer at exactly its duration. The phase
          // change also makes the status check of this same frame clear DELIVERING.
          r.delivery_progress_micros_raw = r.delivery_duration_micros_raw;
          r.phase = FactoryProductionPhase::WaitingForPickup;
        }
      }
      if (inputs_.presentation) {
        issue(Phase::DispatchPhase1Presentation, FactoryNoPayload{});
        return;
      }
      status_check();
      return;
    case FactoryProductionPhase::WaitingForPickup:
      // With stock left, the factory waits for its pickup to be taken; with none left, it waits to
      // convert its staff instead.
      if (r.remaining_stock_raw != 0) {
        // The field holds the pickup's id, stored when the spawn was answered, and the query goes
        // by that id.
        issue(Phase::QueryPickupPresence, FactoryPickupQuery{r.spawned_pickup_handle});
        return;
      }
      if (r.current_scientists_raw == 0) {
        // Progress restarts from 0, so if scientists come back the wait covers the whole threshold
        // as well as the conversion delay.
        r.phase = FactoryProductionPhase::IdleEmpty;
        r.production_progress_micros_raw = 0;
      } else if (wrap_sub(r.production_progress_micros_raw, r.production_threshold_micros_raw) >
                 CONVERSION_DELAY_MICROS) {
        // Progress doubles as the waiting timer here. With a threshold of 3,000,000, conversion
        // starts once progress is above 6,500,000, tested before this frame's time is added.
        issue(Phase::QueueConversionHudResource, FactoryHudEvent{CONVERSION_HUD_EVENT});
        return;
      } else {
        r.production_progress_micros_raw = add_elapsed(r.production_progress_micros_raw, e);
      }
      status_check();
      return;
    case FactoryProductionPhase::Cooldown:
      work_seen_ = true;
      // Time left over at the end of the cooldown is not carried into production: 10,000 remaining
      // with 16,000 elapsed switches to Producing and drops the extra 6,000.
      if (std::int64_t{r.cooldown_remaining_micros_raw} - std::int64_t{e} <= 0) {
        r.phase = FactoryProductionPhase::Producing;
        r.cooldown_remaining_micros_raw = 0;
      } else {
        r.cooldown_remaining_micros_raw = count_down(r.cooldown_remaining_micros_raw, e);
      }
      status_check();
      return;
    case FactoryProductionPhase::IdleEmpty:
      // Returning staff lead back to waiting, not straight to production, so the stock is looked
      // at again first.
      if (r.current_scientists_raw != 0) r.phase = FactoryProductionPhase::WaitingForPickup;
      status_check();
      return;
  }
  status_check();
}

void FactoryProductionMachine::status_check() {
  // REPAIRING is never set here. If the frame came in with flags 4 and the factory is staffed and
  // producing, the new flags are 1 and the transition brings the hum back to its normal rate.
  const std::uint32_t flags = staffed_bit() | (delivering_or_cooling(runtime_.phase) ? status_flag::DELIVERING : 0u);
  if (flags != published_flags_) {
    issue(Phase::ApplyAnimationTransition, FactoryAnimationTransition::between(published_flags_, flags));
    return;
  }
  status_tail();
}

// Kept apart from the flag comparison so that an answered transition can go straight on to
// publication.
void FactoryProductionMachine::status_tail() {
  if (publication_requested_) {
    // The snapshot is taken now, after the frame's changes to the runtime, so the display shows
    // the new state.
    issue(Phase::PublishStatus, published_status(runtime_));
    return;
  }
  stage_ = Stage::Done;
}

std::expected<void, FactoryProductionResumeError> FactoryProductionMachine::resume(
    const FactoryProductionReceipt& receipt, const FactoryProductionResponse& response) {
  // On a refusal the machine is left exactly as it was.
  if (auto error =
          check_receipt(outstanding_, transaction_id_, factory_, receipt, static_cast<std::uint8_t>(response.phase)))
    return std::unexpected(*error);
  if (stage_ != Stage::Action)
    qel_core::fatal_stop(
        "internal error: entered unreachable code: response kind was checked before consuming its receipt");
  const Phase phase = action_phase_;
  const bool spawn =
      phase == Phase::SpawnPickup || phase == Phase::SpawnConvertedOutput || phase == Phase::SpawnMaterialiser;
  // A blocked answer is judged by its reason; otherwise the three spawns need a spawn result, the
  // pickup query needs a presence, and the remaining actions need a plain acknowledgement.
  bool fits = false;
  if (const auto* blocked = std::get_if<FactoryBlockedBy<Block>>(&response.body)) {
    fits = matches_phase(blocked->reason, phase);
  } else if (spawn) {
    fits = std::holds_alternative<FactorySpawned>(response.body);
  } else if (phase == Phase::QueryPickupPresence) {
    fits = std::holds_alternative<FactoryPickupPresence>(response.body);
  } else {
    fits = std::holds_alternative<FactoryAcknowledged>(response.body);
  }
  if (!fits) return std::unexpected(ResponseKindMismatch{static_cast<std::uint8_t>(phase)});
  // Consumed only after the kind check, so a response of the wrong kind leaves the action open,
  // while a second answer to a finished one is refused.
  outstanding_.reset();
  if (const auto* blocked = std::get_if<FactoryBlockedBy<Block>>(&response.body)) {
    // A block ends the frame for good: later polls repeat the phase and reason, and the runtime
    // keeps the changes made up to that point.
    stage_ = Stage::Blocked;
    blocked_reason_ = blocked->reason;
    return {};
  }
  advance_after_response(phase, response);
  return {};
}

void FactoryProductionMachine::advance_after_response(Phase phase, const FactoryProductionResponse& response) {
  auto& r = runtime_;
  // std::get cannot throw here, because resume() has already matched the response's kind to the
  // phase.
  const auto spawned = [&] { return std::get<FactorySpawned>(response.body); };
  const std::uint32_t converted_xy = inputs_.position_xy;
  // The unit, its materialiser and the sound share this one lowered position; a factory at height
  // 1,000 puts them at 750.
  const std::uint16_t converted_z = wrap_sub(inputs_.position_z, CONVERSION_DROP_RAW);
  switch (phase) {
    case Phase::SpawnPickup: {
      const FactorySpawned s = spawned();
      // Without a pickup the stock and the stored pickup id stay as they were, and the owner link
      // and the text are skipped. The cycle still moves on to Delivering once the lifetime write
      // is answered.
      if (s.id == 0) {
        r.production_progress_micros_raw = r.production_threshold_micros_raw;
        issue(Phase::ClearFactoryLifetime, FactoryLifetimeWrite{LIFETIME_CLEAR_VALUE, factory_});
        return;
      }
      // The runtime takes the product in at once, so that a frame that fails
      // after the spawn leaves a prefix that does not spawn it again.
      r.spawned_pickup_handle = s.id;
      r.remaining_stock_raw = wrap_sub(r.remaining_stock_raw, 1);
      // Overshoot is dropped so that the later conversion wait is measured from exactly the
      // threshold.
      r.production_progress_micros_raw = r.production_threshold_micros_raw;
      r.phase = FactoryProductionPhase::Delivering;
      issue(Phase::LinkPickupOwner, FactoryEntityLink{s.handle, s.id});
      return;
    }
    case Phase::LinkPickupOwner:
      // The text is an extra step for thresholds above four seconds; exactly 4,000,000 skips it,
      // and both routes continue with the lifetime write.
      if (r.production_threshold_micros_raw > HIGH_THRESHOLD_MICROS) {
        issue(Phase::EmitHighThresholdDirectText, FactoryDirectText{HIGH_THRESHOLD_TEXT, 0});
        return;
      }
      issue(Phase::ClearFactoryLifetime, FactoryLifetimeWrite{LIFETIME_CLEAR_VALUE, factory_});
      return;
    case Phase::EmitHighThresholdDirectText:
      issue(Phase::ClearFactoryLifetime, FactoryLifetimeWrite{LIFETIME_CLEAR_VALUE, factory_});
      return;
    case Phase::ClearFactoryLifetime:
      // Repeats what a successful spawn has already set, but the route without a pickup depends on
      // it to leave Producing.
      r.phase = FactoryProductionPhase::Delivering;
      status_check();
      return;
    case Phase::DispatchPhase1Presentation:
      // A presentation forces the status out even when the frame's inputs suppressed it.
      publication_requested_ = true;
      status_check();
      return;
    case Phase::QueryPickupPresence:
      // While the pickup is still there nothing changes, and the next frame in this phase asks
      // again.
      if (std::get<FactoryPickupPresence>(response.body).gone) {
        r.cooldown_remaining_micros_raw = r.cooldown_duration_micros_raw;
        r.production_progress_micros_raw = 0;
        r.delivery_progress_micros_raw = 0;
        r.phase = FactoryProductionPhase::Cooldown;
      }
      status_check();
      return;
    // The HUD event comes before the spawn, so it has been queued even if no unit appears.
    case Phase::QueueConversionHudResource:
      issue(Phase::SpawnConvertedOutput, FactorySpawnRequest{.kind = 1,
                                                             .entity_type = converted_type(inputs_.conversion_kind),
                                                             .position_xy = converted_xy,
                                                             .position_z = converted_z});
      return;
    case Phase::SpawnConvertedOutput: {
      const FactorySpawned s = spawned();
      // No unit means nobody leaves: the counts and the progress stay, so a later frame starting
      // from this runtime takes the conversion branch again.
      if (s.id == 0) {
        status_check();
        return;
      }
      // The converted scientist leaves for good the moment its unit exists.
      r.current_scientists_raw = wrap_sub(r.current_scientists_raw, 1);
      // Capacity shrinks with the staff, so the conversion does not make a full factory
      // understaffed: 5 of 5 becomes 4 of 4.
      r.scientist_capacity_raw = wrap_sub(r.scientist_capacity_raw, 1);
      // Kept in the machine because the materialiser request, one answer later, must name this
      // unit.
      converted_output_ = {s.handle, s.id};
      issue(Phase::LinkConvertedOutputOwner, converted_output_);
      return;
    }
    case Phase::LinkConvertedOutputOwner:
      issue(Phase::SpawnMaterialiser, FactorySpawnRequest{.kind = 2,
                                                          .entity_type = MATERIALISER_TYPE,
                                                          .position_xy = converted_xy,
                                                          .position_z = converted_z,
                                                          .source_handle = converted_output_.handle,
                                                          .source_id = converted_output_.id});
      return;
    case Phase::SpawnMaterialiser: {
      const FactorySpawned s = spawned();
      // The unit and the staff change stand without a materialiser; just its link and the sound
      // are left out.
      if (s.id == 0) {
        status_check();
        return;
      }
      issue(Phase::LinkMaterialiserOutput, FactoryEntityLink{s.handle, s.id});
      return;
    }
    case Phase::LinkMaterialiserOutput:
      issue(Phase::PlayConversionPositionalSound,
            FactoryPositionalSound{CONVERSION_SOUND, UNIT_16_16, UNIT_16_16, converted_xy, converted_z});
      return;
    case Phase::PlayConversionPositionalSound:
      status_check();
      return;
    case Phase::ApplyAnimationTransition: {
      // The payload is still the transition that was handed out, since nothing has been issued in
      // between.
      const auto& transition = std::get<FactoryAnimationTransition>(payload_);
      transition.apply_to(r);
      // Updated only once the host has applied the transition, so a blocked one leaves the old
      // flags to be reported.
      published_flags_ = transition.new_flags;
      status_tail();
      return;
    }
    case Phase::PublishStatus:
      status_published_ = true;
      // A frame that merely waited or idled publishes without the dirty mark, and a frame that
      // publishes nothing never reaches this point.
      if (work_seen_) {
        issue(Phase::MarkEntityDirty, FactoryDirtyMark{DIRTY_FLAG_VALUE, factory_});
        return;
      }
      stage_ = Stage::Done;
      return;
    case Phase::MarkEntityDirty:
      entity_marked_dirty_ = true;
      stage_ = Stage::Done;
      return;
  }
}

}  // namespace qel_game::factory_production_live
