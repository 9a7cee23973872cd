/*
 * Connects the type-13 gunner to the common scheduler of specialized actor tasks. It adopts an
 * entity into a world owner, answers questions about that owner, and turns each world tick into
 * one of four results: advanced, waiting, blocked or dropped. The frame's work itself is done by
 * the world owner's tick; this code compares the owner before and after it and puts the outcome
 * into words. A result without a successor owner is reported as dropped.
 */
#include "qel_game/families/intro2_type13/family.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "qel_core/verbose.hpp"
#include "qel_game/families/intro2_type13/live.hpp"
#include "qel_game/families/intro2_type13/world.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type13 {

namespace {

namespace sched = specialized_actor_task_production;
using sched::CommonFamilyOutcome;
using sched::FamilyTickResult;
using sched::SpecializedActorTaskFamily;
using sched::SpecializedActorTaskOwner;
using WKind = Intro2Type13WorldTickOutcome::Kind;
using SKind = Intro2Type13SchedulerProductionOutcome::Kind;

constexpr SpecializedActorTaskFamily FAMILY = SpecializedActorTaskFamily::Intro2Type13SearchAttack;

FamilyTickResult result_of(std::optional<Intro2Type13WorldOwner> successor, CommonFamilyOutcome outcome) {
  return sched::family_tick_result<FAMILY>(std::move(successor), std::move(outcome));
}

// The outcome's text for a block, and whether it parks the gunner.
std::optional<std::string> blocked_text(const Intro2Type13WorldTickOutcome& o) {
  // No text means no block, which is how `tick` reads it, so an outcome without a scheduler part
  // counts as unblocked.
  if (o.kind == WKind::WorldBlocked) return fmt::format("World({})", debug_name(o.block));
  if (o.kind != WKind::Scheduler || !o.scheduler) return std::nullopt;
  const Intro2Type13SchedulerProductionOutcome& s = *o.scheduler;
  switch (s.kind) {
    case SKind::CallbackFailure:
      return s.mover_block ? fmt::format("CallbackFailure(CommonMover({}, {}))", s.mover_block->code,
                                         s.mover_block->detail)
                           : std::string("CallbackFailure");
    case SKind::C690Blocked:
    case SKind::PursuingC690Blocked: return fmt::format("{}({})", debug_name(s.kind), s.block_text);
    case SKind::PursuingChaseBlocked:
    case SKind::PostTaskBasisBlocked: return fmt::format("{}({})", debug_name(s.kind), s.reason);
    case SKind::PrimaryBlocked: return fmt::format("PrimaryBlocked({})", s.block_text);
    default: break;
  }
  // Reached only when the scheduler's kind is none of the blocked ones above. An aim stopped with
  // code 3 gives "Aim(3)"; code 17 means it ran and gives no text.
  if (s.aim && !s.aim->ran()) return fmt::format("Aim({})", s.aim->block);
  return std::nullopt;
}

}  // namespace

SpecializedActorTaskFamily Intro2Type13Family::family() const { return FAMILY; }

std::optional<SpecializedActorTaskOwner> Intro2Type13Family::adopt(const entity::EntityManager& store,
                                                                   const entity::Entity& e) const {
  if (e.entity_type != TYPE13) return std::nullopt;
  auto owner = adopt_entity(store, e.id);
  if (!owner) return std::nullopt;
  return sched::held_owner<FAMILY>(std::move(owner));
}

bool Intro2Type13Family::manager_allocation_authenticates(const entity::EntityManager& store,
                                                          const entity::Entity& e) const {
  return type13_manager_allocation_authenticates(store, e.id);
}

// Tests presence alone; the stricter check is manager_allocation_authenticates.
bool Intro2Type13Family::carries_state(const entity::Entity& e) const { return e.intro2_type13.has_value(); }

bool Intro2Type13Family::completed_boundary(const SpecializedActorTaskOwner& owner,
                                            const entity::EntityManager& store) const {
  // An owner of another family yields null here and so is never at a completed boundary.
  const auto* record = owner.get_if<FAMILY>();
  return record != nullptr && completed_contact_boundary(*record, store);
}

FamilyTickResult Intro2Type13Family::tick(entity::EntityManager& store, SpecializedActorTaskOwner&& owner,
                                          sched::FamilyTickContext& context) const {
  const auto* record = owner.get_if<FAMILY>();
  const std::uint32_t id = owner.entity_id();
  if (record == nullptr) return result_of(std::nullopt, CommonFamilyOutcome::dropped(id));
  // Without world effects the record goes back unchanged and the gunner waits. The test also
  // guards the use of `context.world_fx->random` below.
  if (context.world_fx == nullptr) return result_of(*record, CommonFamilyOutcome::waiting(id));
  // Both flags are read before the tick, so that only a change is reported: a visit held before
  // and after the frame prints nothing more.
  const bool was_parked = record->scheduler && record->scheduler->state == Intro2Type13SchedulerState::CallbackFailureParked;
  const bool was_held = record->pending_visit && record->pending_visit->phase == Type13VisitPhase::Held;
  const std::optional<Type13FrameRecord> frame = Type13FrameRecord{context.frame_micros};
  Type13WorldTickResult r = tick_intro2_type13_world_owner_with_random(store, context.world_fx, context.terrain, *record,
                                                                       frame, context.world_fx->random);
  if (!r.owner) return result_of(std::nullopt, CommonFamilyOutcome::dropped(id));
  const std::optional<std::string> why = blocked_text(r.outcome);
  const bool parked = r.owner->scheduler && r.owner->scheduler->state == Intro2Type13SchedulerState::CallbackFailureParked;
  const bool held = r.owner->pending_visit && r.owner->pending_visit->phase == Type13VisitPhase::Held;
  // A park or a held visit says why once, when it begins.
  if (qel_core::verbose() && ((parked && !was_parked) || (held && !was_held))) {
    // When the owner is both parked and held, the line says "parked". A held visit that brings no
    // block text falls back to "held visit".
    fmt::print(stderr, "Entity {}: type-13 gunner {}: {}\n", id, parked ? "parked" : "held", why.value_or("held visit"));
  }
  // A block text outranks the idle test below. Whether the block parks is taken from the
  // successor's scheduler state, not from the text, so a gunner can be blocked and still not be
  // parked.
  if (why) return result_of(std::move(r.owner), CommonFamilyOutcome::blocked(id, *why, parked));
  // An idle prefix keeps its owner but must not be counted as progress.
  if (r.outcome.kind == WKind::PrefixIdle) return result_of(std::move(r.owner), CommonFamilyOutcome::waiting(id));
  return result_of(std::move(r.owner), CommonFamilyOutcome::advanced(id));
}

const Intro2Type13Family& shipped_intro2_type13_family() {
  static const Intro2Type13Family FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::intro2_type13
