/*
 * Runs one frame of a factory as a state machine that asks its caller to perform outside effects
 * one at a time. poll() hands out an action with a numbered receipt and a record of the state so
 * far; resume() takes the answer and picks the next step. A nonzero clock leads into the death
 * sequence. Otherwise health loss is settled first, then staffing, repair and status, while a
 * staffed, undamaged factory is passed to a nested production machine. The free functions near the
 * end build the inputs from the factory's block and write records back while the lease still
 * matches.
 */
#include "qel_game/families/factory_production/factory_production_owner.hpp"

#include <algorithm>
#include <limits>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/common/base_factory_progression.hpp"

namespace qel_game::factory_production_owner {

namespace {

using factory_production::FactoryProductionPhase;
using factory_production_live::add_elapsed;
using factory_production_live::count_down;
using factory_production_live::FactoryAcknowledged;
using factory_production_live::FactoryBlockedBy;
using factory_production_live::status_flag::DELIVERING;
using factory_production_live::status_flag::REPAIRING;
using factory_production_live::status_flag::STAFFED;
using qel_formats::fixed_math::saturating_add;
using qel_formats::fixed_math::saturating_sub;
using qel_formats::fixed_math::wrap_div;
using qel_formats::fixed_math::wrap_sub;
using OwnerPhase = FactoryProductionOwnerActionPhase;
using OwnerBlock = FactoryProductionOwnerExternalBlock;

using factory_production_live::production_word::CAPACITY_HUD_EVENT;
using factory_production_live::production_word::CAPACITY_TEXT;
using factory_production_live::production_word::UNDERSTAFFED_TEXT;
// Health that the record carries after the understaffed death callback has been acknowledged.
constexpr std::int32_t UNDERSTAFFED_DEATH_HEALTH = 10'000'000;
constexpr std::int32_t MICROS_PER_SECOND = 1'000'000;
// Repair progress is kept in 1/4096ths of a health point, so short frames still add up to whole
// points instead of being rounded away.
constexpr std::int32_t REPAIR_FRACTION_BITS = 12;
constexpr std::int32_t REPAIR_FRACTION_MASK = (1 << REPAIR_FRACTION_BITS) - 1;

// Widens the smaller error variant into the owner's larger one. This compiles only while each
// alternative of the first converts to the second.
FactoryProductionOwnerResumeError owner_error(const FactoryProductionResumeError& error) {
  return std::visit([](const auto& e) -> FactoryProductionOwnerResumeError { return e; }, error);
}

// Clamps rather than wraps, so an elapsed time of 3,000,000,000 becomes 2,147,483,647 and not a
// negative number.
std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// Tells whether a blocking reason can belong to the phase being blocked. resume() rejects the
// response when it does not, so a new owner phase that can be blocked needs an entry here as well.
bool matches_owner_phase(OwnerBlock reason, OwnerPhase phase) {
  switch (reason) {
    // A failed state commit can happen around any action, so this reason fits every phase.
    case OwnerBlock::FactoryStateCommitUnavailable:
      return true;
    case OwnerBlock::ProgressiveModelEffectUnavailable:
      return phase == OwnerPhase::ProgressiveModelEffect;
    case OwnerBlock::EntityDestructionUnavailable:
      return phase == OwnerPhase::QueueProgressivePickupDeferredDestroy;
    case OwnerBlock::ProgressiveDeathPresentationUnavailable:
      return phase == OwnerPhase::DispatchProgressiveDeathPresentation;
    case OwnerBlock::DirectTextUnavailable:
      return phase == OwnerPhase::EmitUnderstaffedDirectText || phase == OwnerPhase::EmitDamageLossCapacityDirectText ||
             phase == OwnerPhase::EmitRepairCapacityDirectText;
    case OwnerBlock::DeathCallbackUnavailable:
      return phase == OwnerPhase::InvokeProgressiveFactoryDeath || phase == OwnerPhase::InvokeUnderstaffedDeath;
    case OwnerBlock::CountdownPublicationUnavailable:
      return phase == OwnerPhase::PublishUnderstaffedCountdown ||
             phase == OwnerPhase::PublishDamageLossCapacityCountdown ||
             phase == OwnerPhase::PublishRepairCompleteCountdown;
    case OwnerBlock::HudResourceUnavailable:
      return phase == OwnerPhase::QueueDamageLossCapacityHudResource ||
             phase == OwnerPhase::QueueRepairCapacityHudResource;
    case OwnerBlock::AnimationUnavailable:
      return phase == OwnerPhase::ApplyAnimationTransition;
    case OwnerBlock::StatusPublicationUnavailable:
      return phase == OwnerPhase::PublishStatus;
  }
  // Reached only when the reason holds a value outside the cases above, which then matches no
  // phase.
  return false;
}

// Checks the inputs before a machine exists, so the methods below can rely on distinct transaction
// ids and on a usable loss threshold.
std::expected<FactoryProductionOwnerMachine, FactoryProductionOwnerAdmissionError> FactoryProductionOwnerMachine::admit(
    const FactoryProductionOwnerInputs& inputs) {
  // Owner and production receipts each carry their own machine's id, and equal ids would leave the
  // kind field as the only thing telling them apart.
  if (inputs.transaction_id == inputs.production_transaction_id)
    return std::unexpected(FactoryProductionOwnerAdmissionError::TransactionIdsMustBeDistinct);
  const auto& r = inputs.runtime;
  // Works out the loss that start() would accumulate, but in 64 bits, so the sum cannot overflow
  // before it is compared.
  const std::int64_t pending_loss =
      std::int64_t{r.health_loss_accumulator_raw} + std::int64_t{r.cached_health_raw} - std::int64_t{inputs.health};
  // These conditions mirror the path through start() into damage_loss(). With a threshold of 0 and
  // a loss of 50, each subtraction would leave 50, and a single hit would cost the whole staff.
  // Such inputs are refused only when that path would really be taken; an unchanged health or a
  // running clock lets them through.
  if (inputs.clock == 0 && r.current_scientists_raw != 0 && inputs.health != r.cached_health_raw &&
      r.health_per_scientist_raw <= 0 && r.health_per_scientist_raw < pending_loss)
    return std::unexpected(FactoryProductionOwnerAdmissionError::NonPositiveHealthLossThreshold);
  return FactoryProductionOwnerMachine(inputs);
}

FactoryProductionOwnerMachine::FactoryProductionOwnerMachine(const FactoryProductionOwnerInputs& inputs)
    : inputs_(inputs),
      runtime_(inputs.runtime),
      clock_(inputs.clock),
      flag_byte_(inputs.flag_byte),
      health_(inputs.health),
      published_flags_(inputs.published_flags) {}

// Combines state from either machine with the clock, flag byte and health, which this owner keeps
// itself. Change bit 1 means that status was published and bit 2 that the entity is dirty, so both
// together give 3.
FactoryProductionOwnerRecord FactoryProductionOwnerMachine::record_of(const FactoryProductionRuntime& runtime,
                                                                      std::uint32_t published, bool status_published,
                                                                      bool dirty) const {
  return {.factory = inputs_.factory,
          .runtime = runtime,
          .clock = clock_,
          .flag_byte = flag_byte_,
          .health = health_,
          .published_flags = published,
          .change_bits = static_cast<std::uint8_t>((status_published ? 1 : 0) | (dirty ? 2 : 0))};
}

FactoryProductionOwnerRecord FactoryProductionOwnerMachine::record() const {
  // While the nested machine lives, its runtime is ahead of runtime_, which is not refreshed until
  // take_child_result(). Reading the owner's copy here would report stale progress.
  if (production_)
    return record_of(production_->runtime(), production_->published_flags(), production_->status_published(),
                     production_->entity_marked_dirty());
  return record_of(runtime_, published_flags_, status_published_, entity_marked_dirty_);
}

// Makes a phase current without handing it out. Clearing outstanding_ is what lets the next poll()
// give the action a fresh sequence number.
void FactoryProductionOwnerMachine::issue(OwnerPhase phase, const FactoryProductionOwnerPayload& payload) {
  stage_ = Stage::Action;
  action_phase_ = phase;
  payload_ = payload;
  outstanding_.reset();
}

// Drives the frame. The caller polls, performs the action, answers through resume() and polls
// again until it gets a finished or blocked result. Only the first call does the frame's opening
// work; later polls do not apply the elapsed time again.
FactoryProductionOwnerPoll FactoryProductionOwnerMachine::poll() {
  // Every path through start() ends in another stage, which is why finding Stage::Start in the
  // switch below is fatal.
  if (stage_ == Stage::Start) start();
  switch (stage_) {
    case Stage::Start:
      qel_core::fatal_stop("an owner action stage exposes a phase");
    case Stage::Action: {
      // An action is handed out once. Polling again before it is answered reports it as pending,
      // so the caller does not perform the effect twice.
      if (outstanding_) return FactoryProductionOwnerPending{action_phase_};
      const std::uint64_t sequence = factory_production_live::take_sequence(
          next_sequence_, "one factory owner frame cannot issue u64::MAX actions");
      // Remembers the sequence and phase so that resume() can match the answer against exactly
      // this action.
      outstanding_ = factory_production_live::IssuedAction{sequence, static_cast<std::uint8_t>(action_phase_)};
      return FactoryProductionOwnerAction{
          action_phase_,
          payload_,
          {inputs_.transaction_id, sequence, inputs_.factory, FactoryProductionOwnerReceipt::OWNER_KIND},
          record()};
    }
    case Stage::Production: {
      // Child results are passed on with the child's own transaction id and sequence but marked
      // PRODUCTION_KIND, so that resume() can route the answer back. The record is still the
      // owner's combined one.
      const auto polled = production_->poll();
      if (const auto* action = std::get_if<FactoryProductionAction>(&polled))
        return FactoryProductionOwnerAction{production_phase(action->phase),
                                            *action,
                                            {action->receipt.transaction_id, action->receipt.action_sequence,
                                             action->receipt.factory, FactoryProductionOwnerReceipt::PRODUCTION_KIND},
                                            record()};
      if (const auto* pending = std::get_if<factory_production_live::FactoryProductionPending>(&polled))
        return FactoryProductionOwnerPending{production_phase(pending->phase)};
      if (const auto* blocked = std::get_if<factory_production_live::FactoryProductionBlocked>(&polled))
        return FactoryProductionOwnerBlocked{production_phase(blocked->phase), blocked->reason, record()};
      // None of the three results above means that the child is done. Its state is taken over and
      // the same call goes on to report the finished frame.
      take_child_result();
      break;
    }
    case Stage::Blocked:
      // No step leads out of this stage, so each further poll repeats the same phase and reason
      // along with the state reached so far.
      return FactoryProductionOwnerBlocked{action_phase_, blocked_reason_, record()};
    case Stage::Finished:
      break;
  }
  return FactoryProductionOwnerFinished{record(), status_published_, entity_marked_dirty_};
}

// Copies the child's results into the owner. The copies must come before production_.reset(),
// which destroys their source, and record() reads the owner's fields from then on.
void FactoryProductionOwnerMachine::take_child_result() {
  runtime_ = production_->runtime();
  published_flags_ = production_->published_flags();
  status_published_ = production_->status_published();
  entity_marked_dirty_ = production_->entity_marked_dirty();
  production_.reset();
  stage_ = Stage::Finished;
}

// Does the frame's opening work and stops at the first outside effect, or at the end of the frame
// if there is none.
void FactoryProductionOwnerMachine::start() {
  const std::uint32_t e = inputs_.elapsed_micros;
  // A running clock takes over the whole frame: staffing, repair and production are not reached.
  if (clock_ != 0) {
    const auto advanced =
        base_factory_progression::ProgressiveDeathState::advance(clock_, flag_byte_, saturate(std::int64_t{e}));
    stage_codes_ = advanced.stage_codes;
    next_code_ = 0;
    // A finished sequence keeps the raw sum of clock and elapsed time for the records sent with
    // its stage codes. next_stage_code_or_end() replaces it with the spent value once the codes
    // are done.
    clock_ = advanced.finished
                 ? qel_formats::fixed_math::wrap_add(clock_, qel_formats::fixed_math::wrap_cast<std::int32_t>(e))
                 : advanced.elapsed_micros_raw;
    finished_ = advanced.finished;
    if (!stage_codes_.empty()) {
      issue(OwnerPhase::ProgressiveModelEffect, FactoryStageCode{stage_codes_[0]});
      return;
    }
    next_stage_code_or_end();
    return;
  }
  // Must be set before any branch below, since the staffing, repair and status steps all read it.
  // Health above the maximum also counts as damaged.
  damaged_ = health_ != inputs_.maximum_health;
  auto& r = runtime_;
  // Unchanged health means that there is no new loss to charge, so the accumulator is left alone
  // for this frame.
  if (health_ == r.cached_health_raw) {
    enter_staffing_branch();
    return;
  }
  const std::int32_t old_cached = r.cached_health_raw;
  // The new health is cached at once so that the same drop is not charged again next frame; the
  // old value lives on in old_cached for the subtraction below.
  r.cached_health_raw = health_;
  // With nobody inside there is no one to lose, so the change only refreshes the capacity. A
  // maximum health of 1000 at 100 per scientist gives room for 10.
  if (r.current_scientists_raw == 0) {
    // A quotient that does not fit wraps instead of trapping.
    if (r.health_per_scientist_raw != 0)
      r.scientist_capacity_raw = wrap_div(inputs_.maximum_health, r.health_per_scientist_raw);
    enter_staffing_branch();
    return;
  }
  // Adds the drop to what earlier hits left over: 30 in the accumulator, with health going from
  // 500 to 420, gives 110. A rise in health gives a negative amount and lowers the total.
  r.health_loss_accumulator_raw = saturating_add(r.health_loss_accumulator_raw, saturating_sub(old_cached, health_));
  damage_loss();
}

// After the stage codes of this frame: a spent clock destroys the factory,
// otherwise the voices fall silent.
void FactoryProductionOwnerMachine::next_stage_code_or_end() {
  // next_code_ moves on only when a model effect is acknowledged, so the codes go out one at a
  // time and in order.
  if (next_code_ < stage_codes_.size()) {
    issue(OwnerPhase::ProgressiveModelEffect, FactoryStageCode{stage_codes_[next_code_]});
    return;
  }
  if (finished_) {
    // The clock is marked spent before the action is issued, so the record sent with the destroy
    // request already shows it.
    clock_ = base_factory_progression::SPENT_CLOCK;
    issue(OwnerPhase::QueueProgressivePickupDeferredDestroy, FactoryPickupHandle{runtime_.spawned_pickup_handle});
    return;
  }
  end_without_work();
}

// Ends a dying factory's frame without publishing status. Flags that are still set are first
// cleared by a transition to 0, and final_transition_ makes its acknowledgement finish the frame
// instead of going on to the status tail.
void FactoryProductionOwnerMachine::end_without_work() {
  if (published_flags_ != 0) {
    final_transition_ = true;
    issue(OwnerPhase::ApplyAnimationTransition, FactoryAnimationTransition::between(published_flags_, 0));
    return;
  }
  stage_ = Stage::Finished;
}

// The accumulated loss (in the accumulator) costs scientists, one per
// scientist's worth of health.
void FactoryProductionOwnerMachine::damage_loss() {
  // This method is entered again after the capacity HUD action, so it must take its values from
  // the runtime each time and not from an earlier call.
  auto& r = runtime_;
  const std::int32_t h = r.health_per_scientist_raw;
  std::int32_t loss = r.health_loss_accumulator_raw;
  // The comparison is strict: at 100 health per scientist, a loss of exactly 100 costs nobody and
  // stays in the accumulator.
  if (loss <= h) {
    enter_staffing_branch();
    return;
  }
  // Handles staff above capacity. With 7 scientists, capacity 5, a loss of 250 and 100 each, the
  // staff is cut to 5 and the loss to 150. The HUD acknowledgement then removes one more and calls
  // this method again, where the loop takes the staff from 4 to 3 and leaves 50. The subtraction
  // is done in 64 bits so that it cannot overflow.
  if (std::int64_t{r.current_scientists_raw} - 1 >= r.scientist_capacity_raw) {
    r.current_scientists_raw = r.scientist_capacity_raw;
    r.health_loss_accumulator_raw = saturating_sub(loss, h);
    // A factory with an understaffed limit first publishes a zero countdown and emits the capacity
    // text. Without a limit those steps are skipped, and both routes meet at the HUD action.
    if (r.understaffed_limit_micros_raw != 0)
      issue(OwnerPhase::PublishDamageLossCapacityCountdown, FactoryCountdown{0});
    else
      issue(OwnerPhase::QueueDamageLossCapacityHudResource, FactoryHudEvent{CAPACITY_HUD_EVENT});
    return;
  }
  // With 5 scientists, capacity 5, a loss of 250 and 100 each, two passes leave 3 scientists and a
  // loss of 50, which is carried into later frames.
  do {
    r.current_scientists_raw = wrap_sub(r.current_scientists_raw, 1);
    loss = saturating_sub(loss, h);
    // Each lost scientist also shifts the understaffed time by the configured step, held at zero
    // or above so that a negative step cannot push it below the start.
    if (r.understaffed_limit_micros_raw > 0)
      r.understaffed_countdown_micros_raw =
          std::max(0, saturating_add(r.understaffed_countdown_micros_raw, r.understaffed_step_per_scientist_raw));
    // Once the staff is gone the remaining loss is dropped, so it is not charged to scientists who
    // enter later.
    if (r.current_scientists_raw <= 0) {
      loss = 0;
      break;
    }
  } while (loss > h);
  r.health_loss_accumulator_raw = loss;
  enter_staffing_branch();
}

// Chooses the rest of the frame from staffing and damage. It must run after damage_loss() has
// settled the head count, because staffed_ is fixed here and later decides the status flag.
void FactoryProductionOwnerMachine::enter_staffing_branch() {
  auto& r = runtime_;
  const std::uint32_t e = inputs_.elapsed_micros;
  staffed_ = r.current_scientists_raw >= r.scientist_capacity_raw;
  // A full staff winds the understaffed time back down while repairs go on; production does not
  // run in such a frame.
  if (staffed_ && damaged_) {
    r.understaffed_countdown_micros_raw = count_down(r.understaffed_countdown_micros_raw, e);
    repair_damaged_factory();
    return;
  }
  if (staffed_) {
    // start() has already ruled out a running clock and brought the cached health up to date, and
    // an undamaged factory is at maximum health. The check stops the program if a later change
    // breaks one of these, since the child is built on them.
    if (clock_ != 0 || r.cached_health_raw != health_ || health_ != inputs_.maximum_health)
      qel_core::fatal_stop("the outer owner admits a child only after proving its invariants");
    const factory_production_live::FactoryProductionFrameInputs frame{.health = health_,
                                                                      .maximum_health = inputs_.maximum_health,
                                                                      .published_flags = published_flags_,
                                                                      .elapsed_micros = e,
                                                                      .conversion_kind = inputs_.conversion_kind,
                                                                      .position_xy = inputs_.position_xy,
                                                                      .position_z = inputs_.position_z,
                                                                      .spawn_offset = inputs_.spawn_offset,
                                                                      .presentation = inputs_.presentation,
                                                                      .status_suppressed = inputs_.status_suppressed};
    // From here the child works on the runtime, so the owner's runtime_ must not be changed until
    // the result is taken back.
    production_.emplace(r, frame, inputs_.factory, inputs_.production_transaction_id);
    stage_ = Stage::Production;
    return;
  }
  // A limit of 0 turns the understaffed timer off, and the factory goes straight on to repair or
  // status.
  if (r.understaffed_limit_micros_raw != 0) {
    r.understaffed_countdown_micros_raw = add_elapsed(r.understaffed_countdown_micros_raw, e);
    // Reaching the limit exactly is enough to start the understaffed death, which begins with the
    // text action.
    if (r.understaffed_countdown_micros_raw >= r.understaffed_limit_micros_raw) {
      issue(OwnerPhase::EmitUnderstaffedDirectText, FactoryDirectText{UNDERSTAFFED_TEXT, 0});
      return;
    }
    // The published number is whole seconds left, rounded toward zero: a limit of 60,000,000 with
    // 12,500,000 elapsed shows 47.
    issue(OwnerPhase::PublishUnderstaffedCountdown,
          FactoryCountdown{wrap_sub(r.understaffed_limit_micros_raw, r.understaffed_countdown_micros_raw) /
                           MICROS_PER_SECOND});
    return;
  }
  if (damaged_) {
    repair_damaged_factory();
    return;
  }
  status_check();
}

// Turns elapsed time into repaired health through the remainder. With 16,640 microseconds the
// slice is 65; 4 scientists at a rate of 20 add 5200, which is 1 health point with 1104 left over.
// It leads to status_check() either directly or after the capacity actions.
void FactoryProductionOwnerMachine::repair_damaged_factory() {
  auto& r = runtime_;
  repairing_ = true;
  const std::int64_t slice = inputs_.elapsed_micros >> 8;
  // A capacity of 0 takes the head count out of the product, so such a factory repairs itself at
  // the plain rate.
  if (r.scientist_capacity_raw == 0) {
    r.repair_rate_remainder_raw = saturate(r.repair_rate_remainder_raw + slice * r.repair_rate_raw);
  } else if (r.current_scientists_raw == 0) {
    // Posts exist but nobody fills them, so no progress is added and the repairing flag will not
    // be shown.
    repairing_ = false;
  } else {
    r.repair_rate_remainder_raw =
        saturate(r.repair_rate_remainder_raw + std::int64_t{r.current_scientists_raw} * slice * r.repair_rate_raw);
  }
  if (r.repair_rate_remainder_raw < (1 << REPAIR_FRACTION_BITS)) {
    status_check();
    return;
  }
  const std::int32_t amount = r.repair_rate_remainder_raw >> REPAIR_FRACTION_BITS;
  // Keeps the part below one health point for the next frame; it must follow the shift that took
  // out the whole points.
  r.repair_rate_remainder_raw &= REPAIR_FRACTION_MASK;
  // Repaired health also pays off loss that has not yet cost a scientist, but never below zero.
  r.health_loss_accumulator_raw = std::max(0, saturating_sub(r.health_loss_accumulator_raw, amount));
  health_ = saturating_add(health_, amount);
  if (health_ < inputs_.maximum_health) {
    // The cache follows the repaired value; otherwise the next frame would take the repair for an
    // outside change in health.
    r.cached_health_raw = health_;
    status_check();
    return;
  }
  // Overshoot is cut to the maximum in both copies, and damaged_ is cleared before status_check()
  // so that the repairing flag goes away in this same frame.
  health_ = r.cached_health_raw = inputs_.maximum_health;
  damaged_ = false;
  // Trims any staff above capacity when repairs finish. A factory still short of staff skips the
  // capacity actions and keeps its understaffed time.
  if (r.current_scientists_raw >= r.scientist_capacity_raw) {
    r.current_scientists_raw = r.scientist_capacity_raw;
    if (r.understaffed_limit_micros_raw != 0)
      issue(OwnerPhase::PublishRepairCompleteCountdown, FactoryCountdown{0});
    else
      issue(OwnerPhase::QueueRepairCapacityHudResource, FactoryHudEvent{CAPACITY_HUD_EVENT});
    return;
  }
  status_check();
}

// Works out the flags the factory should show and asks for an animation transition only when they
// differ from the published ones. Repairing takes precedence over delivering, and the staffed flag
// is combined with either.
void FactoryProductionOwnerMachine::status_check() {
  const bool delivering =
      runtime_.phase == FactoryProductionPhase::Delivering || runtime_.phase == FactoryProductionPhase::Cooldown;
  const std::uint32_t flags = (staffed_ ? STAFFED : 0u) | (damaged_ && repairing_ ? REPAIRING
                                                           : delivering           ? DELIVERING
                                                                                  : 0u);
  if (flags != published_flags_) {
    // Marks this as an ordinary transition, whose acknowledgement goes on to the status tail.
    final_transition_ = false;
    issue(OwnerPhase::ApplyAnimationTransition, FactoryAnimationTransition::between(published_flags_, flags));
    return;
  }
  enter_status_tail();
}

// Last step of an ordinary owner frame. With status suppressed the frame ends here, and
// status_published_ stays as it was.
void FactoryProductionOwnerMachine::enter_status_tail() {
  if (inputs_.status_suppressed) {
    stage_ = Stage::Finished;
    return;
  }
  issue(OwnerPhase::PublishStatus, factory_production_live::published_status(runtime_));
}

// Accepts the answer to an issued action. A refusal hands the receipt back with the error, so the
// caller can tell which answer was refused.
std::expected<void, FactoryProductionOwnerResumeFailure> FactoryProductionOwnerMachine::resume(
    const FactoryProductionOwnerReceipt& receipt, const FactoryProductionOwnerResponse& response) {
  const auto fail = [&](FactoryProductionOwnerResumeError error) {
    return std::unexpected(FactoryProductionOwnerResumeFailure{receipt, std::move(error)});
  };
  const factory_production_live::FactoryProductionReceipt plain{receipt.transaction_id, receipt.action_sequence,
                                                                receipt.factory};
  // The receipt kind alone decides which machine gets the answer, and a production receipt is
  // accepted only while the child is running.
  if (receipt.kind == FactoryProductionOwnerReceipt::PRODUCTION_KIND) {
    if (stage_ != Stage::Production || !production_)
      return fail(factory_production_live::NoOutstandingAction{receipt.transaction_id, receipt.action_sequence});
    // The phase goes back to the child by number, so every phase the child issues must have the
    // same value in both enums.
    factory_production_live::FactoryProductionResponse child{
        .phase = static_cast<FactoryProductionActionPhase>(static_cast<std::uint8_t>(response.phase))};
    const bool converted = std::visit(
        [&](const auto& body) {
          using Body = std::decay_t<decltype(body)>;
          // A blocking reason has to be narrowed to the child's own type. An owner reason sent
          // with a production receipt cannot be, and is reported as a kind mismatch before the
          // child sees it.
          if constexpr (std::is_same_v<Body, FactoryBlockedBy<FactoryProductionOwnerBlockReason>>) {
            const auto* reason = std::get_if<FactoryProductionExternalBlock>(&body.reason);
            if (reason == nullptr) return false;
            child.body = FactoryBlockedBy<FactoryProductionExternalBlock>{*reason};
          } else {
            child.body = body;
          }
          return true;
        },
        response.body);
    if (!converted)
      return fail(
          ChildProtocol{factory_production_live::ResponseKindMismatch{static_cast<std::uint8_t>(response.phase)}});
    if (auto resumed = production_->resume(plain, child); !resumed) return fail(ChildProtocol{resumed.error()});
    return {};
  }
  // The transaction, factory, sequence and phase must be checked before the body is read, so a
  // late answer to an earlier action cannot move the machine on.
  if (auto error = factory_production_live::check_receipt(outstanding_, inputs_.transaction_id, inputs_.factory, plain,
                                                          static_cast<std::uint8_t>(response.phase)))
    return fail(owner_error(*error));
  if (stage_ != Stage::Action)
    qel_core::fatal_stop(
        "internal error: entered unreachable code: only an owner action stage accepts an owner acknowledgement");
  const OwnerPhase phase = action_phase_;
  if (const auto* blocked = std::get_if<FactoryBlockedBy<FactoryProductionOwnerBlockReason>>(&response.body)) {
    const auto* reason = std::get_if<OwnerBlock>(&blocked->reason);
    if (reason == nullptr || !matches_owner_phase(*reason, phase))
      return fail(factory_production_live::ResponseKindMismatch{static_cast<std::uint8_t>(phase)});
    // Cleared only once the reason has been found to fit the phase; a mismatched reason returns
    // above without changing the stage.
    outstanding_.reset();
    stage_ = Stage::Blocked;
    blocked_reason_ = *reason;
    return {};
  }
  if (!std::holds_alternative<FactoryAcknowledged>(response.body))
    return fail(factory_production_live::ResponseKindMismatch{static_cast<std::uint8_t>(phase)});
  // Cleared before advancing, because the next step may issue a new action or end the frame.
  outstanding_.reset();
  advance_after_owner_ack(phase);
  return {};
}

// Applies what an acknowledged action means for the state and issues the next one. State changes
// placed here, and not at issue time, do not show in a record until the effect has really
// happened.
void FactoryProductionOwnerMachine::advance_after_owner_ack(OwnerPhase phase) {
  auto& r = runtime_;
  switch (phase) {
    case OwnerPhase::ProgressiveModelEffect:
      ++next_code_;
      next_stage_code_or_end();
      return;
    case OwnerPhase::QueueProgressivePickupDeferredDestroy:
      issue(OwnerPhase::InvokeProgressiveFactoryDeath, FactoryNoPayload{});
      return;
    case OwnerPhase::InvokeProgressiveFactoryDeath:
      // The death callback has run, so health, staff and capacity all drop to zero and the status
      // counts as published even when the presentation is suppressed.
      health_ = 0;
      r.current_scientists_raw = 0;
      r.scientist_capacity_raw = 0;
      status_published_ = true;
      if (inputs_.status_suppressed) {
        end_without_work();
        return;
      }
      issue(OwnerPhase::DispatchProgressiveDeathPresentation, FactoryNoPayload{});
      return;
    case OwnerPhase::DispatchProgressiveDeathPresentation:
      end_without_work();
      return;
    case OwnerPhase::EmitUnderstaffedDirectText:
      issue(OwnerPhase::InvokeUnderstaffedDeath, FactoryNoPayload{});
      return;
    case OwnerPhase::InvokeUnderstaffedDeath:
      // Starts the clock if it is not running. Once this record is stored, the next frame finds a
      // nonzero clock and enters the death sequence.
      if (clock_ == 0) clock_ = 1;
      health_ = UNDERSTAFFED_DEATH_HEALTH;
      // The limit has been reached, so this is zero or slightly past it: 500,000 microseconds over
      // gives -0.5, which rounds to 0.
      issue(OwnerPhase::PublishUnderstaffedCountdown,
            FactoryCountdown{wrap_sub(r.understaffed_limit_micros_raw, r.understaffed_countdown_micros_raw) /
                             MICROS_PER_SECOND});
      return;
    case OwnerPhase::PublishUnderstaffedCountdown:
      if (damaged_)
        repair_damaged_factory();
      else
        status_check();
      return;
    case OwnerPhase::PublishDamageLossCapacityCountdown:
      issue(OwnerPhase::EmitDamageLossCapacityDirectText, FactoryDirectText{CAPACITY_TEXT, 0});
      return;
    case OwnerPhase::EmitDamageLossCapacityDirectText:
      r.understaffed_countdown_micros_raw = 0;
      issue(OwnerPhase::QueueDamageLossCapacityHudResource, FactoryHudEvent{CAPACITY_HUD_EVENT});
      return;
    case OwnerPhase::QueueDamageLossCapacityHudResource:
      // Takes the scientist whose share of the loss damage_loss() already subtracted before the
      // HUD action, then returns there for what remains.
      r.current_scientists_raw = wrap_sub(r.current_scientists_raw, 1);
      if (r.current_scientists_raw == 0) r.health_loss_accumulator_raw = 0;
      damage_loss();
      return;
    case OwnerPhase::PublishRepairCompleteCountdown:
      issue(OwnerPhase::EmitRepairCapacityDirectText, FactoryDirectText{CAPACITY_TEXT, 0});
      return;
    case OwnerPhase::EmitRepairCapacityDirectText:
      r.understaffed_countdown_micros_raw = 0;
      issue(OwnerPhase::QueueRepairCapacityHudResource, FactoryHudEvent{CAPACITY_HUD_EVENT});
      return;
    case OwnerPhase::QueueRepairCapacityHudResource:
      status_check();
      return;
    case OwnerPhase::ApplyAnimationTransition: {
      const auto& transition = std::get<FactoryAnimationTransition>(payload_);
      // payload_ still holds the transition that issue() stored, so the flags applied here are the
      // ones the caller was shown.
      transition.apply_to(r);
      published_flags_ = transition.new_flags;
      // Separates the two sources of this phase: end_without_work() finishes the frame here, while
      // status_check() still has status to publish.
      if (final_transition_) {
        stage_ = Stage::Finished;
        return;
      }
      enter_status_tail();
      return;
    }
    case OwnerPhase::PublishStatus:
      status_published_ = true;
      stage_ = Stage::Finished;
      return;
  }
  qel_core::fatal_stop(
      "internal error: entered unreachable code: the outer phase was validated before nested resumption");
}

namespace {

// The next free bit after the two that record_of() sets, so a finished frame that was also
// published and dirty adds up to 7.
constexpr std::uint8_t FRAME_FINISHED_CHANGE = 4;

// The lease holds only when the entity, the allocation and the state version all agree and the
// block's tag is 1. This keeps a record made for an earlier state from overwriting a newer one.
bool block_holds_lease(const BaseFactoryRuntimeState& block, std::uint32_t entity_id,
                       const FactoryProductionEntityVersion& lease) {
  return entity_id == lease.entity_id && block.block_tag == 1 &&
         block.live_owner_allocation_identity == lease.allocation_identity &&
         block.live_owner_state_version == lease.state_version;
}

}  // namespace

// What a factory turns a scientist into once its production threshold is
// reached: a type-8 worker. The factory's block keeps no conversion kind of
// its own, so every factory converts alike.
constexpr std::uint32_t WORKER_CONVERSION_KIND = 1;

// Takes a snapshot of the block for one frame. The position has x and y in the low 32 bits and z
// in the next 16, so 0x000500030002 gives 0x00030002 and 5. The counter supplies two ids, n for
// the owner and n + 1 for production, which keeps them distinct for admit(). Inputs not named
// here, such as the spawn offset, keep their default values.
FactoryProductionOwnerInputs inputs_from_block(const BaseFactoryRuntimeState& block, std::uint32_t entity_id,
                                               std::int32_t health, std::uint64_t packed_position,
                                               std::uint32_t elapsed_micros) {
  return {.factory = {.entity_id = entity_id,
                      .allocation_identity = block.live_owner_allocation_identity,
                      .state_version = block.live_owner_state_version},
          .runtime = block.runtime,
          .clock = block.progressive_death_clock,
          .flag_byte = block.flag_byte,
          .published_flags = block.published_flags,
          .maximum_health = block.maximum_health_raw,
          .health = health,
          .elapsed_micros = elapsed_micros,
          .conversion_kind = WORKER_CONVERSION_KIND,
          .position_xy = static_cast<std::uint32_t>(packed_position & 0xFFFF'FFFFu),
          .position_z = static_cast<std::uint16_t>(packed_position >> 32),
          .transaction_id = block.transaction_counter,
          .production_transaction_id = block.transaction_counter + 1};
}

// Stores progress in the middle of a frame. The version is not advanced, so the same lease can be
// used for the next write. Health is not part of the block and is written by
// persist_factory_record().
bool persist_owner_prefix(BaseFactoryRuntimeState& block, std::uint32_t entity_id,
                          const FactoryProductionEntityVersion& lease, const FactoryProductionOwnerRecord& record) {
  // The record must come from the same lease that the block still holds; a mismatch returns false
  // with nothing written.
  if (record.factory != lease || !block_holds_lease(block, entity_id, lease)) return false;
  block.runtime = record.runtime;
  block.progressive_death_clock = record.clock;
  block.flag_byte = record.flag_byte;
  block.published_flags = record.published_flags;
  // Bits are added and not replaced, so changes noted by earlier writes stay visible.
  block.change_byte |= record.change_bits;
  return true;
}

// Stores the final record and closes the frame.
bool finish_owner_frame(BaseFactoryRuntimeState& block, std::uint32_t entity_id,
                        const FactoryProductionEntityVersion& lease, const FactoryProductionOwnerRecord& record) {
  if (!persist_owner_prefix(block, entity_id, lease, record)) return false;
  if (block.live_owner_state_version == std::numeric_limits<std::uint64_t>::max())
    qel_core::fatal_stop("bounded live factory version cannot overflow");
  if (block.transaction_counter > std::numeric_limits<std::uint64_t>::max() - 2)
    qel_core::fatal_stop("bounded live factory transaction counter cannot overflow");
  // The new version ends the lease, so a second finish or a late write with the old one returns
  // false.
  ++block.live_owner_state_version;
  // A frame that used ids 10 and 11 is followed by one that uses 12 and 13.
  block.transaction_counter += 2;  // one for the owner machine, one for the production machine
  block.change_byte |= FRAME_FINISHED_CHANGE;
  return true;
}

// Puts the transition into the stored block. The runtime and flag changes match those the machine
// makes on acknowledgement, so later records agree with the block. A voice absent from the
// transition keeps its gain and rate.
bool apply_owner_animation(BaseFactoryRuntimeState& block, std::uint32_t entity_id,
                           const FactoryProductionEntityVersion& lease, const FactoryAnimationTransition& transition) {
  if (!block_holds_lease(block, entity_id, lease)) return false;
  if (transition.primary) {
    block.primary_voice_gain_raw_16_16 = transition.primary->gain_raw_16_16;
    block.primary_voice_rate_raw_16_16 = transition.primary->rate_raw_16_16;
  }
  if (transition.secondary) {
    block.secondary_voice_gain_raw_16_16 = transition.secondary->gain_raw_16_16;
    block.secondary_voice_rate_raw_16_16 = transition.secondary->rate_raw_16_16;
  }
  transition.apply_to(block.runtime);
  block.published_flags = transition.new_flags;
  return true;
}

bool apply_owner_status(BaseFactoryRuntimeState& block, std::uint32_t entity_id,
                        const FactoryProductionEntityVersion& lease, const FactoryProductionStatus& status) {
  if (!block_holds_lease(block, entity_id, lease)) return false;
  store_published_status(block, status);
  return true;
}

namespace {
// Shared by the two entity-level writers below. Health lives on the entity, so it is updated only
// after the block has accepted the record; a stale lease changes neither.
bool persist_factory_record(entity::Entity& factory, const FactoryProductionEntityVersion& lease,
                            const FactoryProductionOwnerRecord& record, bool finished) {
  if (!factory.factory_block) return false;
  const bool written = finished ? finish_owner_frame(*factory.factory_block, factory.id, lease, record)
                                : persist_owner_prefix(*factory.factory_block, factory.id, lease, record);
  if (written) {
    factory.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(
        static_cast<std::uint32_t>(record.health));
  }
  return written;
}
}  // namespace

bool persist_factory_production_owner_prefix(entity::Entity& factory, const FactoryProductionEntityVersion& lease,
                                             const FactoryProductionOwnerRecord& record) {
  return persist_factory_record(factory, lease, record, false);
}

bool finish_factory_production_owner_frame(entity::Entity& factory, const FactoryProductionEntityVersion& lease,
                                           const FactoryProductionOwnerRecord& record) {
  return persist_factory_record(factory, lease, record, true);
}

// An entity without a factory block gives false, the same answer as a lease that no longer
// matches.
bool apply_factory_production_owner_animation(entity::Entity& factory, const FactoryProductionEntityVersion& lease,
                                              const FactoryAnimationTransition& transition) {
  return factory.factory_block && apply_owner_animation(*factory.factory_block, factory.id, lease, transition);
}

bool apply_factory_production_owner_status(entity::Entity& factory, const FactoryProductionEntityVersion& lease,
                                           const FactoryProductionStatus& status) {
  return factory.factory_block && apply_owner_status(*factory.factory_block, factory.id, lease, status);
}

// Copies a status into the block without checking a lease. apply_owner_status() makes that check
// first, and any other caller has to make sure that the block is still the right one.
void store_published_status(BaseFactoryRuntimeState& block, const FactoryProductionStatus& status) {
  block.published_output_kind = static_cast<std::uint8_t>(status.output_kind);
  block.published_status_capacity = status.capacity;
  block.published_status_current_scientists = status.current;
  block.published_delivery_fraction = status.delivery_fraction;
  block.published_production_fraction = status.production_fraction;
  block.published_understaffed_fraction = status.understaffed_fraction;
  // The places it shows follow with the status.
  block.published_capacity = status.capacity;
  block.published_current = status.current;
}

}  // namespace qel_game::factory_production_owner
