/*
 * Carries common dying between the scheduler's family-neutral types and this family's own. An
 * owner comes in wrapped, is unwrapped to the dying record, and goes through the world-level tick;
 * the successor and a translated outcome go back wrapped. Adoption and the boundary check share
 * the namespace's `adopt`, so both judge an actor by the same rules. The entry itself holds only a
 * pointer to its family checks: what lasts from frame to frame is in the store, in the owner and
 * in the storage the context may lend.
 */
#include "qel_game/families/intro2_common_dying/family.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "qel_core/verbose.hpp"

namespace qel_game::intro2_common_dying {

namespace {

namespace sched = specialized_actor_task_production;
using sched::CommonFamilyOutcome;
using sched::FamilyTickResult;
using sched::SpecializedActorTaskFamily;
using sched::SpecializedActorTaskOwner;
using OutcomeKind = world::Intro2CommonDyingOutcome::Kind;

constexpr SpecializedActorTaskFamily DYING_FAMILY = SpecializedActorTaskFamily::Intro2CommonDying;

FamilyTickResult dying_tick_result(std::optional<SpecializedActorTaskOwner> successor, CommonFamilyOutcome outcome) {
  return {std::move(successor), sched::SpecializedActorTaskProductionOutcome::make<DYING_FAMILY>(std::move(outcome))};
}

}  // namespace

// A block's `pending` flag travels on as the third argument of `blocked`, so the scheduler can
// tell a frame that stopped part way. `Detached` leaves the switch and is recorded as dropped: the
// family has nothing more to tick.
CommonFamilyOutcome scheduler_outcome(const world::Intro2CommonDyingOutcome& o) {
  switch (o.kind) {
    case OutcomeKind::Blocked:
      return CommonFamilyOutcome::blocked(o.entity_id, o.block ? debug_text(*o.block) : std::string{}, o.pending);
    case OutcomeKind::Deferred:
      return CommonFamilyOutcome::waiting(o.entity_id);
    case OutcomeKind::Advanced:
      return CommonFamilyOutcome::advanced(o.entity_id);
    case OutcomeKind::Pending:
      return CommonFamilyOutcome::pending(o.entity_id);
    case OutcomeKind::Detached:
      break;
  }
  return CommonFamilyOutcome::dropped(o.entity_id);
}

std::expected<Intro2CommonDyingOwner, qel_core::DebugVerbatim> adopt_intro2_common_dying(
    const entity::EntityManager& store, std::uint32_t entity_id, const CommonDyingFamilyChecks& checks) {
  auto adopted = adopt(store, entity_id, checks);
  if (!adopted) return std::unexpected(qel_core::DebugVerbatim{debug_text(adopted.error())});
  return *adopted;
}

SpecializedActorTaskFamily Intro2CommonDyingFamily::family() const { return DYING_FAMILY; }

std::optional<SpecializedActorTaskOwner> Intro2CommonDyingFamily::adopt(const entity::EntityManager& store,
                                                                        const entity::Entity& e) const {
  // The qualified name is needed: inside the member, a plain `adopt` would find the member itself
  // and hide the namespace's function.
  return sched::held_owner<DYING_FAMILY>(intro2_common_dying::adopt(store, e.id, *checks_));
}

bool Intro2CommonDyingFamily::manager_allocation_authenticates(const entity::EntityManager& store,
                                                               const entity::Entity& e) const {
  return checks_->manager_allocation(store, e);
}

bool Intro2CommonDyingFamily::completed_boundary(const SpecializedActorTaskOwner& owner,
                                                 const entity::EntityManager& store) const {
  const auto* record = owner.get_if<DYING_FAMILY>();
  // A record of another family, or one parked in mid-frame, is at no boundary, whatever the store
  // holds.
  if (record == nullptr || record->pending) return false;
  // Adopts the actor afresh and compares: the boundary holds only if the store would yield this
  // very record again.
  auto adopted = intro2_common_dying::adopt(store, record->entity_id, *checks_);
  return adopted && *adopted == *record;
}

FamilyTickResult Intro2CommonDyingFamily::tick(entity::EntityManager& store, SpecializedActorTaskOwner&& owner,
                                               sched::FamilyTickContext& context) const {
  const auto* record = owner.get_if<DYING_FAMILY>();
  // Copied out now because the returns below move `owner`; `record` points into it and must not be
  // read after such a move.
  const std::uint32_t id = owner.entity_id();
  if (record == nullptr) return dying_tick_result(std::nullopt, CommonFamilyOutcome::dropped(id));
  // Without the cache or the effects no frame can run. The owner goes back untouched, so the same
  // frame can be tried on a later tick.
  if (context.resource_cache == nullptr || context.world_fx == nullptr) {
    return dying_tick_result(std::move(owner), CommonFamilyOutcome::waiting(id));
  }
  // The frame works in the storage the world keeps, when the context lends it.
  world::DyingFrameScratch* scratch = context.storage != nullptr ? &context.storage->dying_frame() : nullptr;
  const world::LentWorld lent{*context.resource_cache, *context.world_fx, context.frame_micros, context.tick, scratch};
  world::Intro2CommonDyingTick ticked = world::tick_intro2_common_dying(store, *record, lent, *checks_);
  const world::Intro2CommonDyingOutcome& o = ticked.outcome;
  // A parked owner stays parked; it says why once, when it parks.
  if (o.kind == OutcomeKind::Blocked && o.pending && qel_core::verbose()) {
    fmt::print(stderr, "Entity {}: common dying parked: {}\n", id, o.block ? debug_text(*o.block) : std::string{});
  }
  // Only the successor is moved out of `ticked`; `o` refers to its outcome, which stays intact for
  // the translation.
  return sched::family_tick_result<DYING_FAMILY>(std::move(ticked.successor), scheduler_outcome(o));
}

const Intro2CommonDyingFamily& shipped_intro2_common_dying_family() {
  // Built on the first call and kept to the end of the program, so the address is stable; the test
  // compares it with the table's entry.
  static const Intro2CommonDyingFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::intro2_common_dying
