/*
 * Connects the type-10 family to the scheduler through two table entries, one for actors in flight
 * and one for bodies tumbling down. Adoption turns a stored entity into an owner record held under
 * the entry's family constant. A tick then passes that record, with input drawn from the
 * scheduler's context, to the family's own frame code and translates the outcome into the
 * scheduler's common form. The completed-boundary tests adopt the actor anew and compare the
 * result with the held record, so what an owner holds must be derivable from the store, apart from
 * the parked and pending state that the flight test carries over.
 */
#include "qel_game/families/intro2_type10/family.hpp"

#include <fmt/format.h>

#include "qel_core/verbose.hpp"

#include "qel_game/families/intro2_type10/death.hpp"
#include "qel_game/families/intro2_type10/identity.hpp"
#include "qel_game/families/intro2_type10/live.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type10 {

namespace {

namespace sched = specialized_actor_task_production;
using sched::CommonFamilyOutcome;
using sched::FamilyTickResult;
using sched::SpecializedActorTaskFamily;
using sched::SpecializedActorTaskOwner;
constexpr SpecializedActorTaskFamily FAMILY = SpecializedActorTaskFamily::Intro2Type10;

}  // namespace

// Translates kind for kind. A blocked frame also carries its reason as text, empty when none was
// given, and the flag telling whether its prefix was already committed.
CommonFamilyOutcome airborne_common_outcome(const Intro2Type10TickOutcome& o) {
  using Kind = Intro2Type10TickOutcome::Kind;
  switch (o.kind) {
    case Kind::Waiting: return CommonFamilyOutcome::waiting(o.entity_id);
    case Kind::Advanced: return CommonFamilyOutcome::advanced(o.entity_id);
    case Kind::Pending: return CommonFamilyOutcome::pending(o.entity_id);
    case Kind::Dropped: return CommonFamilyOutcome::dropped(o.entity_id);
    case Kind::Blocked:
      return CommonFamilyOutcome::blocked(o.entity_id, o.reason ? debug_text(*o.reason) : std::string(),
                                          o.prefix_committed);
  }
  // Reached when the kind is none of the listed values; such an outcome lets the owner go.
  return CommonFamilyOutcome::dropped(o.entity_id);
}

// Runs after each airborne frame, so the conditions do the filtering: a block whose prefix was not
// committed prints nothing, and neither does one without a reason.
void report_airborne_park(std::uint32_t entity_id, std::string_view owner_kind, const Intro2Type10TickOutcome& outcome) {
  if (outcome.kind == Intro2Type10TickOutcome::Kind::Blocked && outcome.prefix_committed && qel_core::verbose() &&
      outcome.reason) {
    // A park says why once, when it parks: the parked owner waits unticked.
    fmt::print(stderr, "Entity {}: {} parked: {}\n", entity_id, owner_kind, debug_text(*outcome.reason));
  }
}

namespace {

// None of the actor's tasks is inside its callback.
bool tasks_at_rest(const entity::Entity& e) {
  // An empty slot, or one naming a task the map does not hold, counts as at rest; a wrapper
  // flagged as in its callback ends the search at once.
  for (const auto slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    const auto id = e.actor_tasks.task_in_slot(slot);
    const auto* wrapper = id ? e.actor_tasks.wrappers().find(*id) : nullptr;
    if (wrapper != nullptr && wrapper->flags.in_callback) return false;
  }
  return true;
}

}  // namespace

bool airborne_completed_boundary(const Intro2Type10Owner& held, const entity::EntityManager& store,
                                 Type10Step<Intro2Type10Owner> (*adopt)(const entity::EntityManager&, std::uint32_t)) {
  const entity::Entity* e = store.find_entity(held.entity_id);
  if (e == nullptr || !tasks_at_rest(*e)) return false;
  // A failed adoption means the actor no longer matches the family's view, which answers false
  // rather than raising an error.
  auto again = adopt(store, held.entity_id);
  if (!again) return false;
  // These two fields are taken from the held view before the comparison, so a parked or pending
  // owner is not refused for them. With `pending` set in `held` and clear in the fresh view, the
  // copy makes them agree, and the remaining fields decide.
  again->blocked_prefix = held.blocked_prefix;
  again->pending = held.pending;
  return *again == held;
}

SpecializedActorTaskFamily Intro2Type10Family::family() const { return FAMILY; }

// The reason for a refused adoption is discarded here: the scheduler sees an empty result and no
// error.
std::optional<SpecializedActorTaskOwner> Intro2Type10Family::adopt(const entity::EntityManager& store,
                                                                   const entity::Entity& entity) const {
  auto adopted = intro2_type10::adopt(store, entity.id);
  if (!adopted) return std::nullopt;
  return sched::held_owner<FAMILY>(std::optional<Intro2Type10Owner>(std::move(*adopted)));
}

// Differs from `adopt` in the view it asks for, a parked one, and in taking the id alone; the
// record is held under the same family constant.
std::optional<SpecializedActorTaskOwner> Intro2Type10Family::adopt_blocked_prefix(const entity::EntityManager& store,
                                                                                  std::uint32_t entity_id) const {
  auto adopted = intro2_type10::adopt_blocked_prefix(store, entity_id);
  if (!adopted) return std::nullopt;
  return sched::held_owner<FAMILY>(std::optional<Intro2Type10Owner>(std::move(*adopted)));
}

bool Intro2Type10Family::manager_allocation_authenticates(const entity::EntityManager& store,
                                                          const entity::Entity& entity) const {
  // The body is tested first because the check beside it dereferences it; an entity without one
  // answers false.
  return entity.type10_body && type10_manager_allocation_authenticates(store, entity.id, *entity.type10_body);
}

bool Intro2Type10Family::carries_state(const entity::Entity& entity) const { return entity.type10_body.has_value(); }
std::uint32_t Intro2Type10Family::state_bit() const { return entity::family_bit::TYPE10; }

// `owner` arrives as an rvalue but is passed on by name; the shared driver moves from it when it
// builds the kept result. Nothing may use it after that call.
FamilyTickResult Intro2Type10Family::tick(entity::EntityManager& store, SpecializedActorTaskOwner&& owner,
                                          sched::FamilyTickContext& context) const {
  return airborne_family_tick<FAMILY>(owner, context, "type-10 family owner",
                                      [&](const Intro2Type10Owner& held, const Intro2Type10TickInput& input) {
                                        // The dereference of `world_fx` relies on the driver,
                                        // which drops the owner before calling this lambda when
                                        // the context has no world.
                                        return tick_intro2_type10(store, held, input, context.world_fx->random);
                                      });
}

bool Intro2Type10Family::completed_boundary(const SpecializedActorTaskOwner& owner,
                                            const entity::EntityManager& store) const {
  // An owner held for another family gives null here and so is never at this family's boundary.
  const auto* held = owner.get_if<FAMILY>();
  return held != nullptr && airborne_completed_boundary(*held, store, &intro2_type10::adopt);
}

const Intro2Type10Family& shipped_intro2_type10_family() {
  // Built on the first call and alive until the program ends, so callers may keep the reference.
  static const Intro2Type10Family FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

namespace {
constexpr SpecializedActorTaskFamily TUMBLE = SpecializedActorTaskFamily::Intro2Type10Tumble;
}  // namespace

SpecializedActorTaskFamily Intro2Type10TumbleFamily::family() const { return TUMBLE; }

std::optional<SpecializedActorTaskOwner> Intro2Type10TumbleFamily::adopt(const entity::EntityManager& store,
                                                                         const entity::Entity& entity) const {
  // An autobot's body falls under its own family.
  if (!entity.type10_body) return std::nullopt;
  auto adopted = death::adopt(store, entity.id);
  if (!adopted) return std::nullopt;
  return sched::held_owner<TUMBLE>(std::optional<Intro2Type10TumbleOwner>(*adopted));
}

// Unlike the flight entry, this one reads the held owner and builds a new result from the
// successor, without keeping the old owner's block.
FamilyTickResult Intro2Type10TumbleFamily::tick(entity::EntityManager& store, SpecializedActorTaskOwner&& owner,
                                                sched::FamilyTickContext& context) const {
  return tumble_family_tick<TUMBLE>(owner, context, "type-10 family",
                                    [&](const Intro2Type10TumbleOwner& held, const Intro2Type10TickInput& input) {
                                      return death::tick_intro2_type10_tumble(store, held, input,
                                                                              context.world_fx->random);
                                    });
}

// Does for tumbles both jobs that flight splits in two, translation and the park report. A
// committed block without a reason still prints its line here, with nothing after the colon,
// whereas the flight report stays silent.
CommonFamilyOutcome tumble_common_outcome(const death::Intro2Type10TumbleOutcome& o, std::string_view body_kind) {
  const std::uint32_t id = o.entity_id;
  using Kind = Intro2Type10TickOutcome::Kind;
  switch (o.kind) {
    case Kind::Waiting: return CommonFamilyOutcome::waiting(id);
    case Kind::Advanced: return CommonFamilyOutcome::advanced(id);
    case Kind::Pending: return CommonFamilyOutcome::pending(id);
    // Leaves the switch for the shared return at the end, which also takes a kind outside the
    // listed values.
    case Kind::Dropped: break;
    case Kind::Blocked: {
      const std::string why = o.reason ? death::debug_text(*o.reason) : std::string();
      if (o.prefix_committed && qel_core::verbose()) {
        fmt::print(stderr, "Entity {}: {} tumble owner parked: {}\n", id, body_kind, why);
      }
      return CommonFamilyOutcome::blocked(id, why, o.prefix_committed);
    }
  }
  return CommonFamilyOutcome::dropped(id);
}

bool Intro2Type10TumbleFamily::completed_boundary(const SpecializedActorTaskOwner& owner,
                                                  const entity::EntityManager& store) const {
  // The pointer may be null; the template tests that first. No field is copied over before the
  // comparison, so a fresh adoption must equal the held owner in full.
  return tumble_completed_boundary(owner.get_if<TUMBLE>(), store, &death::adopt);
}

const Intro2Type10TumbleFamily& shipped_intro2_type10_tumble_family() {
  static const Intro2Type10TumbleFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::intro2_type10
