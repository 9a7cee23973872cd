/*
 * Connects the beam's own functions to the scheduler's family interface. Adoption wraps a checked
 * beam owner in the scheduler's general owner type; each tick unwraps it, runs the beam's tick
 * with the frame's effects and random generator, and wraps the fresh owner and a translated
 * outcome for the way back. The entry keeps no state of its own, so everything that lasts between
 * frames is in the store or the owner.
 */
#include "qel_game/families/native_type69/type69_family.hpp"

#include <fmt/format.h>

#include "qel_core/verbose.hpp"
#include "qel_game/families/native_type69/tractor_beam.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_type69 {

namespace {

namespace sched = specialized_actor_task_production;
using sched::CommonFamilyOutcome;
using sched::FamilyTickResult;
using sched::SpecializedActorTaskFamily;
using sched::SpecializedActorTaskOwner;
constexpr SpecializedActorTaskFamily TYPE69_FAMILY = SpecializedActorTaskFamily::NativeType69;

// Only a block carries its details across, as text with its prefix flag; whether an advanced beam
// died is not passed on here. Dropped leaves the switch for the final return, so every path yields
// an outcome.
CommonFamilyOutcome common_outcome(const Type69Outcome& o) {
  switch (o.kind) {
    case Type69Outcome::Kind::Waiting: return CommonFamilyOutcome::waiting(o.entity_id);
    case Type69Outcome::Kind::Advanced: return CommonFamilyOutcome::advanced(o.entity_id);
    case Type69Outcome::Kind::Blocked:
      return CommonFamilyOutcome::blocked(o.entity_id, debug_text(o.reason), o.prefix_committed);
    case Type69Outcome::Kind::Dropped: break;
  }
  return CommonFamilyOutcome::dropped(o.entity_id);
}

}  // namespace

SpecializedActorTaskFamily Type69Family::family() const { return TYPE69_FAMILY; }

// The result is optional, so a refusal arrives as no owner and its reason is not passed on.
std::optional<SpecializedActorTaskOwner> Type69Family::adopt(const entity::EntityManager& store,
                                                             const entity::Entity& entity) const {
  return sched::held_owner<TYPE69_FAMILY>(Type69Owner::adopt(store, entity.id));
}

bool Type69Family::manager_allocation_authenticates(const entity::EntityManager& store,
                                                    const entity::Entity& entity) const {
  // The namespace is needed: the bare name would find this member, which takes an entity and not
  // an id.
  return native_type69::manager_allocation_authenticates(store, entity.id);
}

// Looks at type and published behaviour alone, so a beam whose dead bit is set can still answer
// true although adopt refuses it.
bool Type69Family::carries_state(const entity::Entity& entity) const {
  return entity.entity_type == TRACTOR_BEAM_TYPE && !entity.initial_behavior.is_unresolved();
}

FamilyTickResult Type69Family::tick(entity::EntityManager& store, SpecializedActorTaskOwner&& owner,
                                    sched::FamilyTickContext& context) const {
  const auto* held = owner.get_if<TYPE69_FAMILY>();
  const std::uint32_t id = owner.entity_id();
  // Without an owner of this family or the effects the tick cannot run; the owner is given up and
  // the beam in the store is left untouched.
  if (held == nullptr || context.world_fx == nullptr) {
    return sched::family_tick_result<TYPE69_FAMILY>(std::nullopt, CommonFamilyOutcome::dropped(id));
  }
  Type69TickResult ticked = tick_type69(store, *held, context.world_fx->random, *context.world_fx, context.frame_micros);
  if (ticked.outcome.kind == Type69Outcome::Kind::Blocked && qel_core::verbose()) {
    fmt::print(stderr, "Tractor beam {} blocked: {}\n", id, debug_text(ticked.outcome.reason));
  }
  // The owner is moved out while the outcome, a separate member, is only read, so the order in
  // which the arguments are evaluated does not matter.
  return sched::family_tick_result<TYPE69_FAMILY>(std::move(ticked.owner), common_outcome(ticked.outcome));
}

bool Type69Family::completed_boundary(const SpecializedActorTaskOwner& owner, const entity::EntityManager& store) const {
  const auto* held = owner.get_if<TYPE69_FAMILY>();
  if (held == nullptr) return false;
  const auto readopted = Type69Owner::adopt(store, held->entity_id);
  // Adopts again and compares, so a beam that can no longer be adopted, or that now yields a
  // different owner, is not at a completed boundary.
  return readopted && *readopted == *held;
}

const Type69Family& shipped_type69_family() {
  static const Type69Family FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::native_type69
