/*
 * Connects type 57 to the scheduler through two stateless adapters, one for the live actor and one
 * for its fall. Adoption reads the entity store and, when the proof holds, wraps the resulting
 * view in an owner tagged with the family. A tick unwraps that owner through the type-10 helpers
 * and runs type 57's own step with the random source of the world effects. The boundary check
 * afterwards adopts from the store again, so an owner counts as completed only against what the
 * store holds now. The adapters keep no data between calls; state lives in the store, the owner
 * and the tick context.
 */
#include "qel_game/families/intro2_type57/family.hpp"

#include "qel_game/families/intro2_type10/family.hpp"
#include "qel_game/families/intro2_type57/death.hpp"
#include "qel_game/families/intro2_type57/identity.hpp"
#include "qel_game/families/intro2_type57/live.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type57 {

namespace {

namespace sched = specialized_actor_task_production;
using sched::CommonFamilyOutcome;
using sched::FamilyTickResult;
using sched::SpecializedActorTaskFamily;
using sched::SpecializedActorTaskOwner;
// Used as a template argument below, so wrapping, unwrapping and ticking agree on one tag at
// compile time.
constexpr SpecializedActorTaskFamily FAMILY = SpecializedActorTaskFamily::Intro2Type57;

// Gives the shared boundary check a fresh type-57 view in the type-10 owner's form. An adoption
// error is passed on unchanged, so the check can tell a refused actor from one whose view differs.
Type10Step<Intro2Type10Owner> f57_view(const entity::EntityManager& store, std::uint32_t id) {
  auto adopted = intro2_type57::adopt(store, id);
  if (!adopted) return std::unexpected(adopted.error());
  return static_cast<Intro2Type10Owner>(*adopted);
}

}  // namespace

SpecializedActorTaskFamily Intro2Type57Family::family() const { return FAMILY; }

// The reason for a refusal is dropped here: the scheduler gets an empty optional and no error. A
// caller that needs the cause has to call the free adopt function.
std::optional<SpecializedActorTaskOwner> Intro2Type57Family::adopt(const entity::EntityManager& store,
                                                                   const entity::Entity& entity) const {
  auto adopted = intro2_type57::adopt(store, entity.id);
  if (!adopted) return std::nullopt;
  return sched::held_owner<FAMILY>(std::optional<Intro2Type57Owner>(std::move(*adopted)));
}

// Takes only the id, not an entity reference, and yields an owner under the same tag as a normal
// adoption. Parked and running actors therefore share one family; what separates them is the
// view's own blocked_prefix mark.
std::optional<SpecializedActorTaskOwner> Intro2Type57Family::adopt_blocked_prefix(const entity::EntityManager& store,
                                                                                  std::uint32_t entity_id) const {
  auto adopted = intro2_type57::adopt_blocked_prefix(store, entity_id);
  if (!adopted) return std::nullopt;
  return sched::held_owner<FAMILY>(std::optional<Intro2Type57Owner>(std::move(*adopted)));
}

// The presence test must come first, because the body is dereferenced for the second check. An
// entity without a type-57 body gives false. The store is not consulted.
bool Intro2Type57Family::manager_allocation_authenticates(const entity::EntityManager&,
                                                          const entity::Entity& entity) const {
  return entity.type57_body && intro2_type57_allocation_authenticates(entity, *entity.type57_body);
}

// Looks only at whether the body exists, not at whether it is consistent; the allocation check
// above answers that stricter question.
bool Intro2Type57Family::carries_state(const entity::Entity& entity) const { return entity.type57_body.has_value(); }
std::uint32_t Intro2Type57Family::state_bit() const { return entity::family_bit::TYPE57; }

// The helper unpacks the owner and builds the step's input; the lambda adds what is particular to
// type 57. The random source is reached through context.world_fx, so that pointer must be set by
// the time the step runs. The draws advance the shared generator, so the order in which actors
// tick affects later results.
FamilyTickResult Intro2Type57Family::tick(entity::EntityManager& store, SpecializedActorTaskOwner&& owner,
                                          sched::FamilyTickContext& context) const {
  return intro2_type10::airborne_family_tick<FAMILY>(
      owner, context, "type-57 owner", [&](const Intro2Type57Owner& held, const Intro2Type10TickInput& input) {
        return tick_intro2_type57(store, held, input, context.world_fx->random);
      });
}

// An owner of another family makes get_if return null, which answers false before anything is
// dereferenced. Otherwise the held view is judged against the one f57_view adopts from the store.
bool Intro2Type57Family::completed_boundary(const SpecializedActorTaskOwner& owner,
                                            const entity::EntityManager& store) const {
  const auto* held = owner.get_if<FAMILY>();
  return held != nullptr && intro2_type10::airborne_completed_boundary(*held, store, &f57_view);
}

// The function-local static is built on the first call and lives until the program ends, so the
// reference can be kept and each call names the same object.
const Intro2Type57Family& shipped_intro2_type57_family() {
  static const Intro2Type57Family FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

namespace {
constexpr SpecializedActorTaskFamily F57_TUMBLE = SpecializedActorTaskFamily::Intro2Type57Tumble;
}  // namespace

SpecializedActorTaskFamily Intro2Type57TumbleFamily::family() const { return F57_TUMBLE; }

// Goes through the death module's adoption, so the proof is that of a falling actor, and the owner
// carries the tumble tag. A refusal again becomes an empty optional.
std::optional<SpecializedActorTaskOwner> Intro2Type57TumbleFamily::adopt(const entity::EntityManager& store,
                                                                         const entity::Entity& entity) const {
  auto adopted = death::adopt(store, entity.id);
  if (!adopted) return std::nullopt;
  return sched::held_owner<F57_TUMBLE>(std::optional<Intro2Type57TumbleOwner>(*adopted));
}

FamilyTickResult Intro2Type57TumbleFamily::tick(entity::EntityManager& store, SpecializedActorTaskOwner&& owner,
                                                sched::FamilyTickContext& context) const {
  return intro2_type10::tumble_family_tick<F57_TUMBLE>(
      owner, context, "type-57", [&](const Intro2Type57TumbleOwner& held, const Intro2Type10TickInput& input) {
        return death::tick_intro2_type57_tumble(store, held, input, context.world_fx->random);
      });
}

// Hands over the get_if result as it is, null included when the owner belongs to another family,
// together with the adoption function used to read the fall from the store again.
bool Intro2Type57TumbleFamily::completed_boundary(const SpecializedActorTaskOwner& owner,
                                                  const entity::EntityManager& store) const {
  return intro2_type10::tumble_completed_boundary(owner.get_if<F57_TUMBLE>(), store, &death::adopt);
}

const Intro2Type57TumbleFamily& shipped_intro2_type57_tumble_family() {
  static const Intro2Type57TumbleFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::intro2_type57
